// Storing and reporting Models resolved from real checkouts, and the git
// identity the loop keeps over real repositories.
#include "domains/dev/lifecycle.h"

#include <gtest/gtest.h>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/process/process.h"
#include "domains/dev/generation.h"
#include "workspace-model/checkout_testing.h"

namespace vexamoor::dev {
namespace {
namespace lifecycle {

using workspacemodel::testing::Checkout;

// A loop wired to the real filesystem and the real process runner, with its output captured in
// memory.
struct Rig {
    Rig(const std::string& root) {
        l.root = root;
        l.output = std::make_unique<lineOutput>(&out);
        l.tree = &files;
        l.runner = &processes;
    }
    // Returns the output so far and empties the buffer, so the next check sees only new lines.
    std::string lines() {
        std::string s = out.str();
        out.clear();
        return s;
    }
    filesystem::OS files;
    process::OS processes;
    iox::StringWriter out;
    loop l;
};

TEST(StoreModel, PlanGenerationMemoAndSelection) {
    Checkout co;
    // alpha, the first slug, lacks a vite.config.ts, and the test expects beta to be selected
    // rather than alpha.
    co.contract(1)
        .file("apps/zeta/src/main.tsx", "export {}\n")
        .file("apps/zeta/vite.config.ts", "export default {}\n")
        .file("apps/alpha/src/main.tsx", "export {}\n")
        .file("apps/beta/src/main.tsx", "export {}\n")
        .file("apps/beta/vite.config.ts", "export default {}\n")
        .query("daily");
    const auto model = co.model();
    Rig r(co.root());
    // A prior runtime error is set so the test can show that storing a Model clears it.
    r.l.runtimeError = errs::make("an earlier preparation failure");
    storeModel(r.l, model);
    reportModel(r.l, model);
    const std::string printed = r.lines();
    EXPECT_NE(printed.find("model: 3 app(s), 0 function(s), 1 query\n"), std::string::npos) << printed;
    EXPECT_EQ(r.l.plan.Apps.size(), 3u);
    EXPECT_EQ(r.l.runtimeError, nullptr);
    EXPECT_EQ(r.l.generation, 1);
    EXPECT_EQ(r.l.generationDigest, digest(r.l.modelJSON, 1, {}));
    EXPECT_NE(r.l.modelJSON, "");
    EXPECT_EQ(r.l.selectedApp, "beta");  // the first supported slug, not the first slug

    // A later Model keeps the generation and the selection.
    r.l.generation = 4;
    r.l.selectedApp = "zeta";
    storeModel(r.l, model);
    EXPECT_EQ(r.l.generation, 4);
    EXPECT_EQ(r.l.generationDigest, digest(r.l.modelJSON, 4, {}));
    EXPECT_EQ(r.l.selectedApp, "zeta");
}

TEST(ReportModel, DiagnosticsBeforeTheModelLine) {
    Checkout co;
    // A Python file that does not parse yields at least one diagnostic, and the Model has no Apps,
    // Functions or Queries.
    co.contract(1).file("functions/broken/function.py", "this is not python(\n");
    const auto model = co.model();
    ASSERT_FALSE(model.diagnostics.empty());
    Rig r(co.root());
    storeModel(r.l, model);
    reportModel(r.l, model);
    const std::string printed = r.lines();
    const auto& d = model.diagnostics.front();
    // rfind at position 0 checks that the output starts with the first diagnostic, so the
    // diagnostics come before the model line.
    EXPECT_EQ(printed.rfind("diagnostic [" + d.severity.value + "] " + d.code.value + " " + d.path + ": ", 0), 0u)
        << printed;
    EXPECT_NE(printed.find("\nmodel: 0 app(s), 0 function(s), 0 queries\n"), std::string::npos) << printed;
}

TEST(NotifyEvent, PrintsWhatTheLoopShows) {
    Rig r("/nowhere");
    // The starting event prints nothing, and the halted problem prints its detail in parentheses.
    notifyEvent(r.l, Event{"app", "web", kStateReady, "", false});
    notifyEvent(r.l, Event{"function", "f", kStateStarting, "", false});
    notifyEvent(r.l, Event{"function", "f", kStateProblem, "exit 1", true});
    EXPECT_EQ(r.lines(), "app web: ready\nfunction f: problem (exit 1)\n");
}

TEST(RefreshGitIdentity, KeepsWhatItCannotRead) {
    namespace fsutil = filesystem::testutil;
    fsutil::TempDir repo;
    Rig r(repo.path());
    const auto bg = ctx::Context::background();
    // Before git init, HEAD cannot be read, so the SHA stays empty and dirty stays unknown.
    refreshGitIdentity(bg, r.l);  // no repository yet
    EXPECT_EQ(r.l.sourceSHA, "");
    EXPECT_FALSE(r.l.dirty.has_value());

    // The same git invocation used elsewhere: a throwaway author and signing turned off, so commit
    // works without user configuration.
    auto gitIn = [&](std::vector<std::string> args) {
        ports::ProcessRequest req;
        req.Executable = "git";
        req.Args = {"-C", repo.path(), "-c", "user.name=t", "-c", "user.email=t@example.com",
                    "-c", "commit.gpgsign=false"};
        req.Args.insert(req.Args.end(), args.begin(), args.end());
        auto res = r.processes.Run(bg, req);
        ASSERT_TRUE(res.ok() && res.value().ExitCode == 0);
    };
    gitIn({"init", "-q", "-b", "main"});
    fsutil::write_file(repo / "vexamoor.toml", "x = 1\n");
    gitIn({"add", "-A"});
    gitIn({"commit", "-q", "-m", "first"});
    refreshGitIdentity(bg, r.l);
    EXPECT_EQ(r.l.sourceSHA.size(), 40u);
    EXPECT_EQ(r.l.dirty, std::optional<bool>(false));
    // An untracked file turns dirty to true on the next refresh.
    fsutil::write_file(repo / "new.txt", "n\n");
    refreshGitIdentity(bg, r.l);
    EXPECT_EQ(r.l.dirty, std::optional<bool>(true));
}

}  // namespace lifecycle
}  // namespace
}  // namespace vexamoor::dev
