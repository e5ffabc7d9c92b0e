// The build command in two tables: command lines decoded into its record, and
// the record run against the real build service over a recording engine and
// a scripted external engine.
#include "command/build_commands.h"

#include <gtest/gtest.h>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/process/process.h"
#include "command/leaf_testing.h"
#include "domains/build/build.h"

namespace vexamoor::command {
namespace {
namespace build_commands {

using testing::describe;
using testing::LeafRun;

// The build record has a single optional positional, so the second positional in "build a b" is an
// error.
TEST(BuildCommands, CommandLinesDecodeIntoRecords) {
    constexpr auto L = Grammar::kLegacy;
    constexpr auto C = Grammar::kCanonical;
    const auto build = &describe<kBuildFields>;
    const testing::DecodeCase cases[] = {
        {{"build"}, build, R"(root="." out="" source-sha="" offline=false)", L},
        {{"build", "ws", "--out", "dist", "--source-sha", "abc", "--offline"}, build,
         R"(root="ws" out="dist" source-sha="abc" offline=true)", C},
        {{"build", "a", "b"}, build, "error", L},
    };
    testing::expect_decodes(cases);
    // Confirms run_build is bound to the tree's build leaf.
    EXPECT_NE(kBuild.run, nullptr);
}

class ScriptedEngine final : public build::Engine {
public:
    workspacebuild::Status status = workspacebuild::kSucceeded;
    errs::Status Build(const ctx::Context&, const workspacebuild::Request&, workspacebuild::Result& out) override {
        // The manifest JSON is what the service writes to standard output, so "succeeded" and
        // "failed" show up in the expected output.
        out.ManifestJSON = "{\"status\": \"" + status.value + "\"}\n";
        out.Manifest.Status = status;
        return errs::ok();
    }
};

// Reports the toolchain as already cached and resolves to an empty toolchain, so the build needs
// nothing acquired.
class CachedToolchain final : public build::ToolchainResolver {
public:
    errs::Result<release::BuildToolchainPlan> Plan() override {
        release::BuildToolchainPlan plan;
        plan.Cached = true;
        return plan;
    }
    errs::Result<release::BuildToolchain> Resolve(const ctx::Context&, const release::BuildToolchainOptions&) override {
        return release::BuildToolchain{};
    }
};

TEST(BuildCommands, EngineStatusesBecomeExitStatuses) {
    filesystem::testutil::TempDir dir;
    const std::string engine = dir / "engine";
    // Shell script used as an external engine: it writes one line to each stream and exits 3, a
    // status that is neither success nor the failed build.
    filesystem::testutil::write_file(engine, "#!/bin/sh\necho engine-out; echo engine-log >&2; exit 3\n", 0755);
    filesystem::OS os;
    process::OS proc;
    CachedToolchain toolchain;
    struct Case {
        std::string name;
        std::vector<std::string> env;
        workspacebuild::Status status;
        bool resolver;
        int exit;
        std::string out, err_tail;
    };
    const std::vector<Case> cases = {
        {"succeeded", {}, workspacebuild::kSucceeded, true, 0, "{\"status\": \"succeeded\"}\n", ""},
        {"failed: exit 1 after the listed failures", {}, workspacebuild::kFailed, true, 1,
         "{\"status\": \"failed\"}\n", "Build failed:\n"},
        {"another engine status is a failure", {"VEXAMOOR_WORKSPACE_BUILD=" + engine}, workspacebuild::kFailed, true,
         1, "engine-out\n", "engine-log\n"},
        {"no resolver", {}, workspacebuild::kFailed, false, 1, "", ""},
    };
    for (const auto& c : cases) {
        auto scripted = std::make_shared<ScriptedEngine>();
        scripted->status = c.status;
        std::vector<build::Option> opts = {build::WithEngine(scripted)};
        // Left out in the "no resolver" case, which fails before any manifest is written.
        if (c.resolver) opts.push_back(build::WithToolchainResolver(&toolchain));
        workspacebuild::Ports ports;
        ports.fs = &os;
        ports.finder = &proc;
        build::Service svc(&proc, c.env, ports, opts);
        LeafRun run;
        errs::Status st;
        // The status is kept so its message can be checked after the exit code is known.
        const int exit = run.run([&](RuntimeContext& rt) {
            st = run_build(rt, svc, buildCommand{});
            return st;
        });
        EXPECT_EQ(exit, c.exit) << c.name;
        EXPECT_EQ(run.out.str(), c.out) << c.name;
        // Only the tail of standard error is checked, because the build logs lines before it.
        EXPECT_TRUE(run.err.str().ends_with(c.err_tail)) << c.name << ": " << run.err.str();
        if (c.name == "another engine status is a failure") {
            EXPECT_EQ(errs::text(st.error()), "the Build Engine exited with status 3; see the log output above");
        }
        if (c.name == "failed: exit 1 after the listed failures") {
            // A failed build exits 1 with an empty message, since its diagnostics are already on
            // standard error.
            EXPECT_EQ(errs::text(st.error()), "");
        }
        if (c.name == "no resolver") {
            EXPECT_EQ(errs::text(st.error()), "managed Build toolchain resolution is not configured");
        }
    }
}

}  // namespace build_commands
}  // namespace
}  // namespace vexamoor::command
