// Queries: not read yet.
#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {

errs::Status resolver::resolveQueries() { return errs::ok(); }

}  // namespace vexamoor::workspacemodel
