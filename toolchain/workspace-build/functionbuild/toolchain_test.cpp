// The Function toolchain probes and `uv sync`, against a fake uv and small
// private-Python scripts run as real child processes.
#include <gtest/gtest.h>

#include "workspace-build/functionbuild/builder.h"
#include "workspace-build/functionbuild/builder_testutil.h"

namespace vexamoor::functionbuild {
namespace {

using testutil::BuildFixture;
using testutil::describe;

// Table-driven. Each case gets a fresh fixture, a private-Python script body, extra environment
// for the fake uv, the expected diagnostic text and the expected command log.
TEST(ProbeFunctionToolchain, PinnedVersionsByLineAndBySpecVersion) {
    const std::string cpython = "build_toolchain_unavailable [] the selected Function schema runtime private Python is "
                                "not CPython 3.12.12\n";
    // `both` means both probes were logged. `python_only` means the Python check stopped the build
    // before uv was run.
    const std::vector<std::string> both = {"toolchain: python --version", "toolchain: uv --version"};
    const std::vector<std::string> python_only = {"toolchain: python --version"};
    struct Case {
        std::string name;
        uint32_t spec;
        std::string python;  // the script's body; empty: no private Python at all
        std::vector<std::string> env;
        std::string want;
        std::vector<std::string> logs;
    };
    // Cases with spec 4 check the token comparison and cases with spec 3 check the exact-line
    // comparison. The "no private Python" case expects no log entry at all.
    const std::vector<Case> cases = {
        {"pinned pair", 4, "echo 'Python 3.12.12'", {}, "", both},
        {"version on standard error only", 4, "echo 'Python 3.12.12' >&2", {}, "", both},
        {"banner before the version", 4, "echo 'starting'; echo 'Python 3.12.12'", {}, cpython, python_only},
        {"CPython 3.12.11", 4, "echo 'Python 3.12.11'", {}, cpython, python_only},
        {"trailing text", 4, "echo 'Python 3.12.12+'", {}, cpython, python_only},
        {"right line, failed", 4, "echo 'Python 3.12.12'; exit 1", {}, cpython, python_only},
        {"no private Python", 4, "", {},
         "build_toolchain_unavailable [] required build tool \"python\" is not available on this host\n", {}},
        {"uv missing", 4, "echo 'Python 3.12.12'", {"PATH=/nonexistent"},
         "build_toolchain_unavailable [] required build tool \"uv\" is not available on this host\n", python_only},
        {"uv --version fails", 4, "echo 'Python 3.12.12'", {"VX_FAKE_UV_VERSION_STATUS=3"},
         "build_toolchain_unavailable [] uv --version exited with status 3\n", both},
        {"build note, v4", 4, "echo 'Python 3.12.12'", {"VX_FAKE_UV_VERSION=uv 0.9.22 (0a1b2c3 2025-11-04)"}, "",
         both},
        {"older uv, v4", 4, "echo 'Python 3.12.12'", {"VX_FAKE_UV_VERSION=uv 0.9.21"},
         "build_toolchain_unavailable [] governed uv reports \"uv 0.9.21\", want semantic version \"0.9.22\"\n", both},
        {"no space, v4", 4, "echo 'Python 3.12.12'", {"VX_FAKE_UV_VERSION=uv0.9.22"},
         "build_toolchain_unavailable [] governed uv reports \"uv0.9.22\", want semantic version \"0.9.22\"\n", both},
        {"bare number, v4", 4, "echo 'Python 3.12.12'", {"VX_FAKE_UV_VERSION=0.9.22"},
         "build_toolchain_unavailable [] governed uv reports \"0.9.22\", want semantic version \"0.9.22\"\n", both},
        {"exact line, v3", 3, "echo 'Python 3.12.12'", {}, "", both},
        {"build note, v3", 3, "echo 'Python 3.12.12'", {"VX_FAKE_UV_VERSION=uv 0.9.22 (0a1b2c3)"},
         "build_toolchain_unavailable [] governed uv reports \"uv 0.9.22 (0a1b2c3)\", want \"uv 0.9.22\"\n", both},
    };
    for (const auto& c : cases) {
        BuildFixture fx;
        std::vector<std::string> env = c.env;
        // A case whose first entry sets PATH gets its own ProcessRunner built with that
        // environment, and the builder is pointed at it. Every other case passes its environment
        // through use_env.
        if (!env.empty() && env[0].starts_with("PATH=")) {
            fx.runner = std::make_unique<testutil::ProcessRunner>(env);
            fx.b.runner = fx.runner.get();
        } else {
            fx.use_env(env);
        }
        fx.b.spec_version = c.spec;
        // The path is set even when no script is written, so the "no private Python" case probes a
        // file that does not exist.
        fx.b.runtime.PythonExecutable = fx.dir / "runtime/venv/bin/python3";
        if (!c.python.empty()) {
            filesystem::testutil::mkdir_p(fx.dir / "runtime/venv/bin");
            fx.script(fx.b.runtime.PythonExecutable, c.python);
        }
        auto st = fx.b.probeFunctionToolchain();
        ASSERT_TRUE(st.ok()) << c.name << ": " << errs::text(st.error());
        EXPECT_EQ(describe(fx.diagnostics), c.want) << c.name;
        // Every case that expects a diagnostic must also leave stopped set, and every passing case
        // must leave it clear.
        EXPECT_EQ(fx.b.stopped, !c.want.empty()) << c.name;
        EXPECT_EQ(fx.log_commands(), c.logs) << c.name;
    }
}

// The file exists with mode 0755 but is not a runnable program, so runCommand fails.
// probeFunctionToolchain propagates that as an error Status rather than a diagnostic.
TEST(ProbeFunctionToolchain, PythonThatCannotBeStartedEndsTheBuild) {
    BuildFixture fx;
    fx.b.runtime.PythonExecutable = fx.dir / "python3";
    filesystem::testutil::write_file(fx.b.runtime.PythonExecutable, "\x7f" "ELF garbage", 0755);
    auto st = fx.b.probeFunctionToolchain();
    ASSERT_FALSE(st.ok());
    // rfind at position 0 checks that the error text starts with "run python: ".
    EXPECT_EQ(errs::text(st.error()).rfind("run python: ", 0), 0u) << errs::text(st.error());
    EXPECT_EQ(describe(fx.diagnostics), "");
}

TEST(InstallPythonDependencies, FrozenSyncWithThePrivatePythonAndClassedFailures) {
    // The output uses mixed letter case. "Connection Reset" still matches "connection reset" after
    // lowering, so under spec 4 it is classed as a proxy failure.
    const std::string reset = "error: Failed to fetch: `https://pypi.vexamoor.com/pypi/root/pypi/+simple/x/`\n"
                              "  Caused by: Connection Reset by peer (os error 104)";
    struct Case {
        std::string name;
        uint32_t spec;
        bool offline;
        std::string failure;
        std::string want_code;  // empty: success
    };
    // The v3 case sets offline to check two things: the --offline flag, and that specs before 4
    // ignore the network classification.
    const std::vector<Case> cases = {
        {"online", 4, false, "", ""},
        {"offline", 4, true, "", ""},
        {"network, v4", 4, false, reset, "build_python_dependency_proxy_unavailable"},
        {"resolution, v4", 4, false, "No solution found when resolving dependencies", "build_python_dependency_resolution_failed"},
        {"network, v3", 3, true, reset, "build_dependency_install_failed"},
        {"resolution, v2", 2, false, "No solution found", "build_dependency_install_failed"},
    };
    for (const auto& c : cases) {
        BuildFixture fx;
        // Only failing cases set the failure text. Successful cases expect site-packages to exist
        // under the workspace's .venv afterwards.
        if (!c.failure.empty()) fx.use_env({"VX_FAKE_UV_SYNC_FAILURE=" + c.failure});
        fx.b.spec_version = c.spec;
        fx.b.offline = c.offline;
        // A fixed path lets the expected command line be spelled out exactly below.
        fx.b.runtime.PythonExecutable = "/opt/runtime/venv/bin/python3";
        auto st = fx.b.installPythonDependencies();
        ASSERT_TRUE(st.ok()) << c.name << ": " << errs::text(st.error());
        const std::string line =
            "uv sync --python /opt/runtime/venv/bin/python3 --frozen" + std::string(c.offline ? " --offline" : "");
        // Whether sync succeeds or fails, exactly one log entry is recorded, under step "install".
        ASSERT_EQ(fx.b.logs.size(), 1u) << c.name;
        EXPECT_EQ(fx.b.logs[0].Step, "install");
        EXPECT_EQ(fx.b.logs[0].Command, line) << c.name;
        if (c.want_code.empty()) {
            EXPECT_EQ(describe(fx.diagnostics), "") << c.name;
            EXPECT_TRUE(fx.os.Lstat(fx.workspace() + "/.venv/lib/python3.12/site-packages").ok()) << c.name;
        } else {
            // Every failing case expects exit status 2 from the fake uv, with the diagnostic
            // attached to uv.lock.
            EXPECT_EQ(describe(fx.diagnostics), c.want_code + " [uv.lock] " + line + " exited with status 2\n") << c.name;
            EXPECT_EQ(fx.diagnostics[0].severity, workspacemodel::kError) << c.name;
            // The first 20 characters of the failure text must appear in the logged output, so
            // uv's output is kept even though the diagnostic names only the status.
            EXPECT_NE(fx.b.logs[0].Output.find(c.failure.substr(0, 20)), std::string::npos) << c.name;
        }
        EXPECT_EQ(fx.b.stopped, !c.want_code.empty()) << c.name;
    }
}

// One input per entry in kNetworkPhrases, in varied letter case and surrounded by other text.
TEST(PythonDependencyProxyUnavailable, TwelvePhrasesInAnyLetterCase) {
    for (const char* text : {"CONNECTION REFUSED", "read: connection reset by peer", "Connection timed out",
                             "operation timed out", "Network is unreachable (os error 101)",
                             "Temporary failure in name resolution", "error sending request for url",
                             "invalid peer certificate: UnknownIssuer", "SSL: CERTIFICATE VERIFY FAILED",
                             "HTTP status server error (502 Bad Gateway)", "server error (503 Service Unavailable)",
                             "Server Error (504 Gateway Timeout)"}) {
        EXPECT_TRUE(pythonDependencyProxyUnavailable(std::string("uv: ") + text + "\n")) << text;
    }
    // Near misses must not count as network failures: a 500 server error, "connection established"
    // and empty output.
    for (const char* text : {"No solution found when resolving dependencies", "server error (500 Internal)",
                             "connection established", ""}) {
        EXPECT_FALSE(pythonDependencyProxyUnavailable(text)) << text;
    }
}

// versionLine trims whitespace and skips blank lines; with several lines it gives "9.0.6" for the
// npm example, and whitespace-only output gives "". prefixedVersionToken needs the prefix followed
// by a version-like token, so "uv" alone, "uv latest" and a different prefix all fail.
TEST(VersionReaders, LinesAndPrefixedTokens) {
    EXPECT_EQ(versionLine("v20.11.1\n"), "v20.11.1");
    EXPECT_EQ(versionLine("\n  npm says hi 10.2\n9.0.6\n"), "9.0.6");
    EXPECT_EQ(versionLine("\n  This is pnpm 9.0.6  \n"), "This is pnpm 9.0.6");
    EXPECT_EQ(versionLine("1.2.3-rc.1+build.5"), "1.2.3-rc.1+build.5");
    EXPECT_EQ(versionLine(" \n\t\n"), "");
    std::string token;
    // The token stops at the first space, leaving out the parenthesised build note.
    EXPECT_TRUE(prefixedVersionToken("uv", "uv 0.9.22 (abc 2025-01-01)", token));
    EXPECT_EQ(token, "0.9.22");
    EXPECT_FALSE(prefixedVersionToken("uv", "uv", token));
    EXPECT_FALSE(prefixedVersionToken("uv", "uv latest", token));
    EXPECT_FALSE(prefixedVersionToken("uv", "pip 0.9.22", token));
}

}  // namespace
}  // namespace vexamoor::functionbuild
