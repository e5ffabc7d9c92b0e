// workspace-model-json [--legacy] CHECKOUT [GOLDEN]: prints the canonical
// JSON of the checkout's Workspace Model. Given GOLDEN, compares with it
// instead and exits 1 when they differ; VX_UPDATE_GOLDEN=1 rewrites it.
// A tool for tests and for people changing the resolver, not a command.
#include <cstdio>
#include <string>
#include <vector>

#include "adapters/filesystem/os.h"
#include "adapters/process/process.h"
#include "testsupport/golden.h"
#include "workspace-model/workspacemodel.h"

int main(int argc, char** argv) {
    using namespace vexamoor;
    std::vector<std::string> args(argv + 1, argv + argc);
    workspacemodel::Options opts;
    if (!args.empty() && args.front() == "--legacy") {
        opts.AssumeLegacyContractWhenBootstrapMissing = true;
        args.erase(args.begin());
    }
    if (args.empty() || args.size() > 2) {
        std::fputs("usage: workspace-model-json [--legacy] CHECKOUT [GOLDEN]\n", stderr);
        return 2;
    }
    filesystem::OS files;
    process::OS processes;
    const workspacemodel::Ports ports{.files = &files, .processes = &processes, .executables = &processes, .temp = &files};
    auto model = workspacemodel::ResolveWithOptions(ctx::Context::background(), ports, args[0], opts);
    if (!model.ok()) {
        std::fprintf(stderr, "%s\n", errs::text(model.error()).c_str());
        return 1;
    }
    const std::string text = *workspacemodel::CanonicalJSON(*model);
    if (args.size() == 1) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    const std::string diff = testsupport::CheckGolden(args[1], text);
    if (diff.empty()) return 0;
    std::fprintf(stderr, "%s\n", diff.c_str());
    return 1;
}
