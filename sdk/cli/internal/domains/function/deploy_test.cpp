// Function commits from a real checkout on disk: which files are read and
// how their paths are named (links resolved, containment), the comparison
// with the branch, the expected head and what reaches the platform.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "adapters/filesystem/os.h"
#include "clierr/clierr.h"
#include "domains/function/fixture_test.h"

namespace vexamoor::function {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A checkout with three Function files and, beside it, a file outside it.
class DeployTest : public ::testing::Test {
protected:
    // Sets up the checkout on disk. daily matches the branch, weekly differs from it, and fresh is
    // absent from it. escape.py links outside the checkout and alias.py links to daily inside it.
    // The branch list holds only "main" with head "head-main".
    void SetUp() override {
        char tmpl[] = "/tmp/vexamoor-deploy-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        // The temporary directory is made canonical so that root_ matches what Deploy's own
        // canonical resolution yields, for example when /tmp is a link.
        base_ = fs::canonical(tmpl).string();
        root_ = base_ + "/checkout";
        write("functions/daily/function.py", "print('daily')\n");
        write("functions/weekly/function.py", "print('weekly v2')\n");
        write("functions/fresh/function.py", "print('fresh')\n");
        std::ofstream(base_ + "/outside.py") << "secret\n";
        fs::create_symlink(base_ + "/outside.py", root_ + "/functions/escape.py");
        fs::create_symlink(root_ + "/functions/daily/function.py", root_ + "/functions/alias.py");
        old_cwd_ = fs::current_path();
        // Relative test paths resolve against the checkout root, because Deploy joins them to the
        // working directory.
        fs::current_path(root_);
        p.selector.session.WorkspaceRoot = root_;
        p.api.branches = {{"main", "head-main", true}};
        p.api.files = {{"functions/daily/function.py", "print('daily')\n"},
                       {"functions/weekly/function.py", "print('weekly v1')\n"}};
    }
    void TearDown() override {
        // The old directory is restored before the tree is removed, so later tests do not run
        // inside a deleted directory.
        fs::current_path(old_cwd_);
        fs::remove_all(base_);
    }
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
        std::ofstream(root_ + "/" + rel) << text;
    }
    // Every deploy uses profile "work", Workspace "finance" and the same message; only the paths
    // and the branch vary.
    errs::Result<DeployResult> deploy(const std::vector<std::string>& paths, const std::string& branch = "main") {
        return service.Deploy(bg, "work", "finance", branch, "Deploy functions via CLI", paths);
    }

    // One call log is shared by all fakes, so assertions see the order of calls across the
    // selector and the platform.
    struct Recorder {
        std::vector<std::string> calls;
        FakeResolver resolver{calls};
        FakeSelector selector{calls};
        FakeAPI api{calls};
    } p;
    filesystem::OS files;
    // Uses the real OS filesystem with no process runner and no environment, since Deploy only
    // reads files.
    Service service{&p.resolver, &p.selector, &p.api, nullptr, &files, {}};
    std::string base_, root_;
    fs::path old_cwd_;
};

// daily equals its branch copy, so no commit is written and commit_sha is the branch head read.
TEST_F(DeployTest, UnchangedFilesWriteNoCommit) {
    auto got = deploy({"functions/daily/function"});
    ASSERT_TRUE(got.ok()) << got.error()->message();
    EXPECT_EQ(json::compact(json::to_json(*got)), R"({"files":1,"changed":0,"branch":"main","commit_sha":"head-main"})");
    EXPECT_EQ(p.calls, (std::vector<std::string>{"select finance", "branches " + kWs,
                                                 "file " + kWs + " main:functions/daily/function.py"}));
}

TEST_F(DeployTest, NewAndChangedFilesGoInOneCommitInTheGivenOrder) {
    // Relative to the working directory, absolute, and through a link inside
    // the checkout (committed under its target's path).
    fs::current_path(root_ + "/functions");
    // fresh is new, daily is unchanged and weekly differs, so two files are committed in the given
    // order under checkout-relative paths.
    auto got = deploy({"fresh/function.py", root_ + "/functions/daily/function.py", "../functions/weekly/function.py"});
    ASSERT_TRUE(got.ok()) << got.error()->message();
    EXPECT_EQ(json::compact(json::to_json(*got)), R"({"files":3,"changed":2,"branch":"main","commit_sha":"c0ffee"})");
    EXPECT_EQ(p.calls.back(), "commit " + kWs +
                                  " main \"Deploy functions via CLI\" head=head-main functions/fresh/function.py "
                                  "functions/weekly/function.py");
    ASSERT_EQ(p.api.committed.size(), 2u);
    // The committed content is the local v2 text, not the branch's v1.
    EXPECT_EQ(p.api.committed[1].Content, "print('weekly v2')\n");

    // alias.py resolves to daily's real path, which is fetched and found equal, so the last call
    // is that fetch rather than a commit.
    auto alias = deploy({"alias.py"});
    ASSERT_TRUE(alias.ok());
    EXPECT_EQ(p.calls.back(), "file " + kWs + " main:functions/daily/function.py");
}

// "feature" is not among the listed branches, so no file is fetched and the commit expects no
// head.
TEST_F(DeployTest, ANewBranchTakesEveryFileWithoutAnExpectedHead) {
    auto got = deploy({"functions/daily/function.py", "functions/weekly/function.py"}, "feature");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(json::compact(json::to_json(*got)), R"({"files":2,"changed":2,"branch":"feature","commit_sha":"c0ffee"})");
    EXPECT_EQ(p.calls, (std::vector<std::string>{"select finance", "branches " + kWs,
                                                 "commit " + kWs + " feature \"Deploy functions via CLI\" head= "
                                                 "functions/daily/function.py functions/weekly/function.py"}));
}

// Each case must fail with only the select call recorded. Most exit with code 1, and the non-UTF-8
// file exits with 2. The second case shows that one valid path does not let a later bad one
// through, and that messages quote the path as given, without ".py".
TEST_F(DeployTest, LocalFailuresComeBeforeAnyPlatformCall) {
    write("functions/binary.py", std::string("\xff\xfe", 2));
    const struct {
        std::vector<std::string> paths;
        std::string want;
        int code;
    } cases[] = {
        {{"functions/daily"}, "no such file: functions/daily", 1},
        {{"functions/daily/function.py", "functions/none/function"}, "no such file: functions/none/function", 1},
        {{"functions/escape.py"}, "functions/escape.py is outside the Workspace checkout", 1},
        {{"../outside.py"}, "../outside.py is outside the Workspace checkout", 1},
        {{"/dev/null"}, "no such file: /dev/null", 1},
        {{"functions/binary.py"},
         "file \"functions/binary.py\" is not valid UTF-8 text and cannot be committed as a source file", 2},
    };
    for (const auto& c : cases) {
        // The log is cleared per case, so each check sees only that case's calls.
        p.calls.clear();
        auto got = deploy(c.paths);
        ASSERT_FALSE(got.ok()) << c.want;
        EXPECT_EQ(got.error()->message(), c.want);
        EXPECT_EQ(clierr::ExitCode(got.error()), c.code) << c.want;
        EXPECT_EQ(p.calls, std::vector<std::string>{"select finance"}) << c.want;
    }
}

TEST_F(DeployTest, OutsideACheckoutAndPlatformFailures) {
    // With an empty checkout root, Deploy refuses to run before touching any file.
    p.selector.session.WorkspaceRoot.clear();
    auto outside = deploy({"functions/daily/function.py"});
    EXPECT_EQ(outside.error()->message(), "deploy must run inside a Workspace checkout");
    // Without a Workspace the selection fails first.
    EXPECT_EQ(clierr::ExitCode(service.Deploy(bg, "work", "", "main", "m", {"x"}).error()), 2);

    p.selector.session.WorkspaceRoot = root_;
    p.calls.clear();
    // A failure with code 5 from the file fetch keeps its exit code, and nothing is committed.
    p.api.failures["WorkspaceFile"] = ports::NewFailure(5, "permission denied for this operation");
    auto denied = deploy({"functions/daily/function.py"});
    EXPECT_EQ(clierr::ExitCode(denied.error()), 5);
    EXPECT_TRUE(p.api.committed.empty());

    p.api.failures.clear();
    // A commit refusal's message reaches the caller unchanged.
    p.api.failures["WriteWorkspaceCommit"] = ports::NewFailure(4, "the branch moved on");
    auto refused = deploy({"functions/weekly/function.py"});
    EXPECT_EQ(refused.error()->message(), "the branch moved on");
}

}  // namespace
}  // namespace vexamoor::function
