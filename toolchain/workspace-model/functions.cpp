// Function resolution: the scan of functions/, the declaration extractor
// and the identity checks of contract 2. Not read yet: the Model's
// functions list stays empty, so Apps that name a Function in their
// capability ceiling are removed as unresolved.
#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {

errs::Status resolver::resolveFunctions() { return errs::ok(); }

}  // namespace vexamoor::workspacemodel
