// Identities of the root Node and Python manifests and lockfiles. Not read
// yet: dependencies.node and dependencies.python stay null.
#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {

errs::Status resolver::resolveDependencies() { return errs::ok(); }

}  // namespace vexamoor::workspacemodel
