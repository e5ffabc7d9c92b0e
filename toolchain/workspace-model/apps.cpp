// Apps: not read yet.
#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {

errs::Status resolver::resolveApps() { return errs::ok(); }
void resolver::rejectDuplicateAppIdentities() {}
void resolver::resolveCapabilities() {}

}  // namespace vexamoor::workspacemodel
