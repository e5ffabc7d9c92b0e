// workspace-build: the Build engine as a program of its own, the external
// engine that `vexamoor build` hands a build to when VEXAMOOR_WORKSPACE_BUILD
// names it. It builds with the node, pnpm, python and uv found on PATH, which
// its tools get without the platform credentials; the step logs and failures
// go to standard error, the Build Manifest alone to standard output.
// Usage: workspace-build build [--offline] [--out DIR] [--source-sha SHA] [ROOT]
#include <string>
#include <string_view>
#include <vector>

#include "adapters/filesystem/os.h"
#include "adapters/process/process.h"
#include "clierr/clierr.h"
#include "ctx/context.h"
#include "domains/build/build.h"
#include "iox/io.h"

extern char** environ;

namespace {

using namespace vexamoor;
namespace wb = workspacebuild;

constexpr std::string_view kUsage =
    "usage: workspace-build build [--offline] [--out DIR] [--source-sha SHA] [ROOT]\n";

}  // namespace

int main(int argc, char** argv) {
    iox::FdWriter out(1), err(2);
    const std::vector<std::string> args(argv + 1, argv + argc);
    build::Request req;
    bool usage = args.empty() || args[0] != "build";
    for (size_t i = 1; !usage && i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--offline") {
            req.Offline = true;
        } else if ((a == "--out" || a == "--source-sha") && i + 1 < args.size()) {
            (a == "--out" ? req.Out : req.SourceSHA) = args[++i];
        } else if (!a.starts_with("-") && req.Root.empty()) {
            req.Root = a;
        } else {
            usage = true;
        }
    }
    if (usage) {
        (void)err.write(kUsage);
        return 2;
    }
    if (req.Root.empty()) req.Root = ".";

    std::vector<std::string> environment;
    for (char** e = environ; e && *e; ++e) environment.emplace_back(*e);
    filesystem::OS files;
    process::OS processes;
    wb::Ports ports{&files, &files, &files, &files, &processes, &processes, environment,
                   {&files, &processes, &processes, &files}};
    const ctx::Context c = ctx::Context::with_signals();

    auto status = [&]() -> errs::Result<int> {
        wb::ExecRunner runner(processes, processes, build::withoutPlatformCredentials(environment), {});
        wb::Request engine_req;
        engine_req.Root = req.Root;
        engine_req.SourceSHA = req.SourceSHA;
        engine_req.OutputDir = req.Out;
        engine_req.Runner = &runner;
        engine_req.Offline = req.Offline;
        engine_req.AssumeLegacyContractWhenBootstrapMissing = true;
        build::engineFunc engine([&ports](const ctx::Context& cc, const wb::Request& r, wb::Result& result) {
            return wb::Build(cc, ports, r, result);
        });
        return build::RunEngine(c, engine, engine_req, out, err);
    }();
    if (!status.ok()) {
        (void)err.write("workspace-build: " + errs::text(status.error()) + "\n");
        return clierr::ExitCode(status.error());
    }
    return *status;
}
