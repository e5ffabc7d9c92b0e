// The git identity over real repositories (the modern git of the tests).
#include "domains/dev/git_identity.h"

#include <gtest/gtest.h>

#include "adapters/filesystem/testutil.h"
#include "adapters/process/process.h"

namespace vexamoor::dev {
namespace {

namespace fsutil = filesystem::testutil;

// Runs git in dir with a throwaway author and commit signing turned off, so commits succeed on a
// machine with no git configuration. A spawn failure or a nonzero exit fails the test and shows
// git's stderr or the spawn error.
void run_git(process::OS& os, const std::string& dir, std::vector<std::string> args) {
    ports::ProcessRequest req;
    req.Executable = "git";
    req.Args = {"-C", dir, "-c", "user.name=t", "-c", "user.email=t@example.com", "-c", "commit.gpgsign=false"};
    req.Args.insert(req.Args.end(), args.begin(), args.end());
    auto r = os.Run(ctx::Context::background(), req);
    ASSERT_TRUE(r.ok() && r.value().ExitCode == 0) << (r.ok() ? r.value().Stderr : errs::text(r.error()));
}

TEST(GitIdentity, CleanDirtyAndNoRepository) {
    process::OS os;
    const auto bg = ctx::Context::background();
    fsutil::TempDir repo;
    run_git(os, repo.path(), {"init", "-q", "-b", "main"});
    fsutil::write_file(repo / "vexamoor.toml", "x = 1\n");
    run_git(os, repo.path(), {"add", "-A"});
    run_git(os, repo.path(), {"commit", "-q", "-m", "first"});

    // HEAD is read through the same git helper the identity uses. A full SHA-1 id in hex is 40
    // characters, so the size shows the helper trimmed the trailing newline.
    auto head = git(bg, os, {}, repo.path(), {"rev-parse", "HEAD"});
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(head.value().size(), 40u);  // trimmed: no final newline

    auto clean = readGitIdentity(bg, os, {}, repo.path());
    EXPECT_TRUE(clean.headRead);
    EXPECT_EQ(clean.sourceSHA, head.value());
    EXPECT_TRUE(clean.statusRead);
    EXPECT_FALSE(clean.dirty);

    // One untracked file is enough to make the porcelain status non-empty, so the work tree reads
    // as dirty.
    fsutil::write_file(repo / "new.txt", "n\n");
    auto dirty = readGitIdentity(bg, os, {}, repo.path());
    EXPECT_TRUE(dirty.statusRead);
    EXPECT_TRUE(dirty.dirty);

    // A fresh temporary directory that is not a repository makes rev-parse fail. headRead stays
    // false, and the helper's error names the git subcommand that failed.
    fsutil::TempDir plain;
    auto none = readGitIdentity(bg, os, {}, plain.path());
    EXPECT_FALSE(none.headRead);
    auto failed = git(bg, os, {}, plain.path(), {"rev-parse", "HEAD"});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(errs::text(failed.error()), "git rev-parse HEAD failed");

    // A root that is gone fails the same way.
    auto missing = git(bg, os, {}, repo / "gone", {"status", "--porcelain"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(errs::text(missing.error()), "git status --porcelain failed");
}

}  // namespace
}  // namespace vexamoor::dev
