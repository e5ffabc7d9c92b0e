// The git runner: a request passed through as a git run over a recording
// runner, and the real git with an inherited or an explicit environment.
#include "adapters/git/native.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "adapters/process/process.h"

namespace vexamoor::adapters_git {
namespace {

namespace fs = std::filesystem;

class RecordingRunner final : public ports::ProcessRunner {
public:
    errs::Result<ports::ProcessResult> Run(const ctx::Context&, const ports::ProcessRequest& req) override {
        seen = req;
        return ports::ProcessResult{"out", "err", 1};
    }
    ports::ProcessRequest seen;
};

TEST(Native, PassesTheRequestThroughAsGit) {
    RecordingRunner runner;
    Native git(runner);
    ports::GitRequest req{"/repo", {"status", "--porcelain"}, "input", {"A=1"}};
    auto r = git.Run(ctx::Context::background(), req);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->ExitCode, 1);
    EXPECT_EQ(r->Stdout, "out");
    EXPECT_EQ(runner.seen.Executable, "git");
    EXPECT_EQ(runner.seen.Args, req.Args);
    EXPECT_EQ(runner.seen.Dir, "/repo");
    EXPECT_EQ(runner.seen.Stdin, "input");
    EXPECT_EQ(runner.seen.Env, req.Env);
    EXPECT_EQ(runner.seen.Stdout, nullptr);
    EXPECT_EQ(runner.seen.Stderr, nullptr);
}

TEST(Native, RunsRealGitWithInheritedOrExplicitEnvironment) {
    process::OS os;
    Native git(os);
    std::string tmpl = (fs::temp_directory_path() / "vx-git-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());

    auto v = git.Run(ctx::Context::background(), {"", {"--version"}, "", {}});
    ASSERT_TRUE(v.ok()) << errs::text(v.error());
    EXPECT_EQ(v->ExitCode, 0);
    EXPECT_TRUE(v->Stdout.starts_with("git version ")) << v->Stdout;

    // Outside a repository git fails: a result, not an error.
    auto bad = git.Run(ctx::Context::background(), {dir.string(), {"rev-parse", "HEAD"}, "", {"PATH=/usr/bin:/bin",
                                                     "GIT_CEILING_DIRECTORIES=" + dir.parent_path().string()}});
    ASSERT_TRUE(bad.ok());
    EXPECT_EQ(bad->ExitCode, 128);
    EXPECT_NE(bad->Stderr.find("not a git repository"), std::string::npos) << bad->Stderr;

    // An empty environment list inherits ours; a given one is the whole environment.
    ::setenv("GIT_CONFIG_PARAMETERS", "'vx.mark'='inherited'", 1);
    auto inh = git.Run(ctx::Context::background(), {"", {"config", "vx.mark"}, "", {}});
    auto own = git.Run(ctx::Context::background(), {"", {"config", "vx.mark"}, "", {"PATH=/usr/bin:/bin"}});
    ::unsetenv("GIT_CONFIG_PARAMETERS");
    ASSERT_TRUE(inh.ok());
    EXPECT_EQ(inh->Stdout, "inherited\n");
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(own->ExitCode, 1);

    // Input reaches git.
    auto hash = git.Run(ctx::Context::background(), {"", {"hash-object", "--stdin"}, "hello\n", {}});
    ASSERT_TRUE(hash.ok());
    EXPECT_EQ(hash->Stdout, "ce013625030ba8dba906f756967f9e9ca394464a\n");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vexamoor::adapters_git
