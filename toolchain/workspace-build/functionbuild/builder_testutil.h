// Test support for the Function steps: a scratch Workspace with a bin
// directory holding the fake uv, and a Builder wired to the real file adapter
// and to real child processes.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "workspace-build/functionbuild/builder.h"
#include "workspace-build/functionbuild/runner_testutil.h"

namespace vexamoor::functionbuild::testutil {

// A file of this package's testdata directory in the source tree (CTest sets
// VX_SOURCE_DIR; __FILE__ may be relative to the build directory under ccache).
inline std::string test_data(const std::string& name) {
    const char* src = std::getenv("VX_SOURCE_DIR");
    return std::string(src ? src : ".") + "/toolchain/workspace-build/functionbuild/testdata/" + name;
}

struct BuildFixture {
    filesystem::testutil::TempDir dir;
    filesystem::OS os;
    std::vector<Diagnostic> diagnostics;
    std::unique_ptr<ProcessRunner> runner;
    Builder b;

    std::string workspace() const { return dir / "ws"; }
    std::string bin() const { return dir / "bin"; }

    // extra_env: KEY=VALUE entries beside PATH (bin, then the system's).
    explicit BuildFixture(std::vector<std::string> extra_env = {}) {
        filesystem::testutil::mkdir_p(workspace());
        filesystem::testutil::mkdir_p(bin());
        filesystem::testutil::write_file(bin() + "/uv", filesystem::testutil::read_file(test_data("fake-uv")), 0755);
        use_env(std::move(extra_env));
        b.root = workspace();
        b.output_dir = workspace() + "/.vexamoor/build";
        b.files = {&os, &os};
        b.diagnostics = &diagnostics;
    }

    void use_env(std::vector<std::string> extra_env) {
        extra_env.insert(extra_env.begin(), "PATH=" + bin() + ":/usr/bin:/bin");
        runner = std::make_unique<ProcessRunner>(std::move(extra_env));
        b.runner = runner.get();
    }

    // A shell script at path that runs body.
    void script(const std::string& path, const std::string& body) const {
        filesystem::testutil::write_file(path, "#!/bin/sh\n" + body + "\n", 0755);
    }

    std::vector<std::string> log_commands() const {
        std::vector<std::string> out;
        for (const auto& l : b.logs) out.push_back(l.Step + ": " + l.Command);
        return out;
    }
};

inline std::string describe(const std::vector<Diagnostic>& ds) {
    std::string out;
    for (const auto& d : ds) out += d.code.value + " [" + d.path + "] " + d.message + "\n";
    return out;
}

}  // namespace vexamoor::functionbuild::testutil
