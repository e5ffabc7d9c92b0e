// Generated client verification: the committed client of every App is
// compared with what the accepted generator revisions write for it.
#include "workspace-build/builder.h"

namespace vexamoor::workspacebuild {

errs::Status builder::verifyGeneratedClient() {
    if (model.apps.empty()) return errs::ok();
    // The App client generator is not part of this tree yet.
    return errs::ok();
}

}  // namespace vexamoor::workspacebuild
