// The build command: the build service writes the step logs and diagnostics
// on standard error and the Build Manifest on standard output; a failed build
// exits 1 without another message, another engine status is a failure.
#include "command/build_commands.h"

#include "clierr/clierr.h"
#include "command/exit.h"
#include "command/tree_tables.h"
#include "domains/build/build.h"

namespace vexamoor::command {

namespace {
using namespace tables;
constexpr Arg kBuildArgs[] = {
    {.name = "root", .help = "Workspace root directory to build.", .required = false, .def = ".", .local = true}};
constexpr Flag kBuildFlags[] = {
    {.name = "out", .help = "Write artifacts and the Build Manifest to this directory instead of <root>/.vexamoor/build.",
     .local = true},
    {.name = "source-sha", .help = "Record this exact Git revision identity in the Build Manifest."},
    {.name = "offline",
     .help = "Use only the verified managed toolchain cache and local pnpm store; do not acquire or mutate managed packages.",
     .kind = K::kBool},
};
}  // namespace

constexpr Leaf kBuild =
    make_leaf<kBuildFields, run_build>({LeafId::kBuild, "buildCommand", kBuildArgs, kBuildFlags});

errs::Status run_build(RuntimeContext& rt, build::Service& svc, buildCommand cmd) {
    // The scaffold service's App dependency warnings ("warning: %s" lines on
    // standard error) come first here once that service is wired in.
    const build::Request request{cmd.root, cmd.out, cmd.source_sha, cmd.offline};
    VX_ASSIGN_OR_RETURN(const int status, svc.Run(rt.context, request, rt.output, rt.errors));
    if (status == 0) return errs::ok();
    if (status == 1) return process_exit(1);  // the build already printed its failed diagnostics
    return clierr::New(clierr::kFailure, "the Build Engine exited with status " +
                                             errs::Message::own(std::to_string(status)) + "; see the log output above");
}

}  // namespace vexamoor::command
