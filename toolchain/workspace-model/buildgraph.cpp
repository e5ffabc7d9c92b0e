// The build graph derived from what resolution kept. Not derived yet: the
// Model's build_graph.targets stays empty.
#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {

void resolver::resolveBuildGraph() {}

}  // namespace vexamoor::workspacemodel
