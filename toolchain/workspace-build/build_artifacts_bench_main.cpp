// build_artifacts_bench collect DIR: collects DIR as one App's artifact
// (manifest version 2, default limits) and prints its digest, file count and
// total size. build_artifacts_bench capture BYTES: runs a child that writes
// BYTES to standard output and standard error each through the runner and
// prints the sizes the captures kept. bench/build-artifacts.sh drives both.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "adapters/filesystem/os.h"
#include "adapters/process/process.h"
#include "workspace-build/builder.h"

namespace wb = vexamoor::workspacebuild;

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode == "collect") {
        vexamoor::filesystem::OS os;
        wb::builder b;
        b.ports.fs = &os;
        b.ports.tree = &os;
        b.ports.opener = &os;
        b.limits = wb::withDefaults({});
        b.manifest.BuildManifestVersion = 2;
        b.diagnostics = &b.manifest.Diagnostics;
        auto got = b.collectArtifact("apps/bench", argv[2]);
        if (!got.ok()) {
            std::fprintf(stderr, "%s\n", vexamoor::errs::text(got.error()).c_str());
            return 1;
        }
        for (const auto& d : b.manifest.Diagnostics) std::fprintf(stderr, "%s: %s\n", d.code.value.c_str(), d.message.c_str());
        if (!*got) return 1;
        std::printf("%s %zu files %lld bytes\n", (*got)->Digest.c_str(), (*got)->Files.size(),
                    static_cast<long long>((*got)->TotalSizeBytes));
        return 0;
    }
    if (mode == "capture") {
        vexamoor::process::OS proc;
        wb::ExecRunner runner(proc, proc, std::vector<std::string>{"PATH=/usr/bin:/bin"}, {});
        wb::Command cmd;
        cmd.Name = "sh";
        const std::string n = argv[2];
        cmd.Args = {"-c", "head -c " + n + " /dev/zero; head -c " + n + " /dev/zero >&2"};
        cmd.CaptureStdout = true;
        wb::CommandResult r;
        if (auto st = runner.Run(vexamoor::ctx::Context::background(), cmd, r); !st.ok()) {
            std::fprintf(stderr, "%s\n", vexamoor::errs::text(st.error()).c_str());
            return 1;
        }
        std::printf("output %zu truncated %d stdout %zu truncated %d\n", r.Output.size(), r.OutputTruncated ? 1 : 0,
                    r.Stdout.size(), r.StdoutTruncated ? 1 : 0);
        return 0;
    }
    std::fprintf(stderr, "usage: build_artifacts_bench collect DIR | capture BYTES\n");
    return 2;
}
