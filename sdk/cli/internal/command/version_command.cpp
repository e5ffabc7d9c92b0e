/*
 * Runs the version command: with --check it returns an unsupported public error without touching
 * any service, and otherwise it renders the version service's current build value in the --output
 * format.
 */
#include "command/version_command.h"

#include "clierr/clierr.h"
#include "command/application.h"
#include "domains/version/version.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

errs::Status run_version_command(RuntimeContext& rc) {
    if (rc.version_check) {
        // The signed stable-release comparison needs the release service.
        return clierr::NewPublic(clierr::kUnsupported, "version --check is not available in this build");
    }
    presentation::Renderer r{rc.output, rc.flags.output};
    return r.value(version::Service().Current());
}

}  // namespace vexamoor::command
