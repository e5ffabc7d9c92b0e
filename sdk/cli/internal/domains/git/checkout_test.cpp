// Inside real checkouts: which remotes prove a Workspace's remote, the guard
// of the machine-local metadata path, and git's local exclude file.
#include <gtest/gtest.h>

#include <cerrno>

#include "domains/git/fixture_test.h"

namespace vexamoor::git {
namespace {

using testing::Bed;
using testing::bg;
using testing::outcome;
using testing::sh;
namespace testutil = filesystem::testutil;

// Flattens a result to "ok <name> <url>" or to the error's outcome text, so each case compares as
// one string.
std::string remote_outcome(const errs::Result<Remote>& r) {
    return r.ok() ? "ok " + r->Name + " " + r->URL : outcome(r.error());
}

TEST(VerifyRemote, WhichRemotesMatch) {
    Bed b;
    const std::string mismatch =
        "3: no Git remote in this checkout has both fetch and push URLs matching Workspace remote \"{remote}\"";
    // Drops the scheme to get "host:port"; the next line cuts at the last colon to keep only the
    // host name.
    const std::string host = b.server->origin().substr(std::string("http://").size());
    const std::string hostname = host.substr(0, host.rfind(':'));
    struct Case {
        std::string setup, expected, want;
    };
    // Each case starts from a fresh checkout, runs its setup there, then verifies against the
    // expanded expected remote. A case passes when the outcome matches: an upper-case scheme with
    // trailing slashes still matches, an embedded username is refused on either side, and an extra
    // URL, a local path or a removed origin leaves nothing that matches.
    const Case cases[] = {
        {"", "{remote}", "ok origin {remote}"},
        {"git remote set-url origin HTTP://" + host + "/ws.git//", "{remote}",
         "ok origin HTTP://" + host + "/ws.git//"},
        {"git remote set-url origin http://me:pw@" + host + "/ws.git", "{remote}",
         "3: Git remotes must not embed usernames or credentials"},
        {"git remote set-url origin https://me@elsewhere.test/ws.git", "{remote}", mismatch},
        {"git remote set-url --add origin https://elsewhere.test/ws.git", "{remote}", mismatch},
        {"git remote set-url origin /srv/ws.git", "{remote}", mismatch},
        {"git remote remove origin", "{remote}", mismatch},
        {"", "not a url", "3: Git remote \"not a url\" is not a usable URL"},
        {"", "http://me@" + host + "/ws.git", "3: Git remotes must not embed usernames or credentials"},
        // A remote of the Workspace's host that does not parse is named
        // without its password.
        {"git remote set-url origin http://me:pw@" + hostname + ":bad/ws.git", "{remote}",
         "3: Git remote \"http://me:***@" + hostname + ":bad/ws.git\" is not a usable URL"},
    };
    // The counter names each case's checkout c0, c1 and so on, so no case sees another's setup.
    int n = 0;
    for (const auto& tc : cases) {
        const std::string dir = b.checkout("c" + std::to_string(n++));
        if (!tc.setup.empty()) sh(tc.setup, dir);
        EXPECT_EQ(remote_outcome(b.svc.VerifyRemote(bg(), dir, b.expand(tc.expected))), b.expand(tc.want))
            << tc.setup;
    }
    // git's own words (which vary with where the scratch directory lies).
    EXPECT_EQ(remote_outcome(b.svc.VerifyRemote(bg(), b.tmp.path(), b.remote)).rfind("1: fatal: not a git repository", 0),
              0u);
    // With the recorder answering exit status 1, the failure falls back to the generic "list Git
    // remotes failed" text.
    b.git.answer(1);
    EXPECT_EQ(remote_outcome(b.svc.VerifyRemote(bg(), b.tmp.path(), b.remote)), "1: list Git remotes failed");

    // The checkout status stops at the first failure.
    const std::string dir = b.checkout("status");
    // A mismatching origin makes Inspect fail with VerifyRemote's message, before any later git
    // query matters.
    sh("git remote set-url origin https://elsewhere.test/ws.git", dir);
    EXPECT_EQ(outcome(b.svc.Inspect(bg(), dir, b.remote, "main").error()), b.expand(mismatch));
}

TEST(MachineLocalMetadata, RefusesPathsThatLeaveOrEscapeTheCheckout) {
    Bed b;
    // FailingFiles injects errno failures for chosen paths while serving the rest from the real
    // filesystem.
    testing::FailingFiles files;
    // The service is built over the failing files with an empty environment, so only lstat is
    // faked and git still runs in the checkouts.
    Service svc(&b.git, &files, {});
    const std::string inside = "3: machine-local metadata path must stay inside the checkout";
    struct Case {
        std::string setup, path, want;
    };
    // Paths that escape are refused before any filesystem access. The "locked" paths do not exist
    // on disk; their permission errors come only from the injected failures.
    const Case cases[] = {
        {"", ".vexamoor/link.json", "ok"},
        {"mkdir .vexamoor && echo {} > .vexamoor/link.json", "./.vexamoor//link.json", "ok"},
        {"", "../link.json", inside},
        {"", "a/../../link.json", inside},
        {"", "/etc/link.json", inside},
        {"", ".", inside},
        {"", "", inside},
        {"", "..", inside},
        {"echo x > a", "a/b/c.json", "3: machine-local metadata directory a/b is not a directory"},
        {"mkdir -p a real && ln -s ../real a/b", "a/b/c.json", "3: machine-local metadata directory a/b must not be a symlink"},
        {"mkdir .vexamoor && ln -s /etc/hostname .vexamoor/link.json", ".vexamoor/link.json",
         "3: machine-local metadata file .vexamoor/link.json must not be a symlink"},
        {"mkdir .vexamoor && echo {} > .vexamoor/link.json && git add .vexamoor && git commit -qm link",
         ".vexamoor/link.json",
         "3: refusing to overwrite tracked machine-local metadata .vexamoor/link.json; remove it from Git before "
         "linking"},
        {"", "locked/link.json", "1: inspect machine-local metadata: lstat {dir}/locked: permission denied"},
        {"", "dir/locked", "1: inspect machine-local metadata: lstat {dir}/dir/locked: permission denied"},
    };
    int n = 0;
    for (const auto& tc : cases) {
        const std::string dir = b.checkout("m" + std::to_string(n++));
        if (!tc.setup.empty()) sh(tc.setup, dir);
        // The failure map is rebuilt per case because each case has its own checkout directory.
        files.failures = {{dir + "/locked", EACCES}, {dir + "/dir/locked", EACCES}};
        std::string want = tc.want;
        // Substitutes the checkout path for the first "{dir}"; each expected text holds at most
        // one.
        if (const size_t at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir);
        EXPECT_EQ(outcome(svc.EnsureMachineLocalMetadata(bg(), dir, tc.path)), want) << tc.path;
    }
    // The scratch directory holds no x.json and x.json has no directory part, so the filesystem
    // checks pass and git's exit status 128 with no output becomes the generic ls-files failure.
    b.git.answer(128, "", "");
    EXPECT_EQ(outcome(svc.EnsureMachineLocalMetadata(bg(), b.tmp.path(), "x.json")), "1: inspect tracked files failed");
}

TEST(LocalExclude, CreatesOrExtendsGitsExcludeFileOnce) {
    // Every read and write here goes through FailingFiles, so the later injected read failure
    // reaches EnsureLocalExclude.
    Bed b;
    testing::FailingFiles files;
    Service svc(&b.git, &files, {});

    // No exclude file yet: a private one holding the pattern; a second run adds nothing.
    const std::string dir = b.checkout("plain");
    // Removing git's template exclude file exercises the path where the file is missing.
    sh("rm .git/info/exclude", dir);
    ASSERT_EQ(outcome(svc.EnsureLocalExclude(bg(), dir, ".vexamoor/")), "ok");
    // The second call finds the pattern and writes nothing, so the file below holds it exactly
    // once.
    ASSERT_EQ(outcome(svc.EnsureLocalExclude(bg(), dir, ".vexamoor/")), "ok");
    EXPECT_EQ(testutil::read_file(dir + "/.git/info/exclude"), ".vexamoor/\n");
    EXPECT_EQ(testutil::perm_of(dir + "/.git/info/exclude"), 0600u);
    // With nothing yet created under .vexamoor/, status stays empty even when ignored files are
    // listed.
    EXPECT_EQ(sh("git status --porcelain --ignored", dir), "") << "nothing to see once excluded";
    sh("mkdir .vexamoor && echo {} > .vexamoor/link.json", dir);
    // Files created later under the excluded directory stay invisible to plain status.
    EXPECT_EQ(sh("git status --porcelain", dir), "");

    // A linked worktree's exclude file is the main checkout's; git names it absolutely.
    sh("git worktree add -q ../linked", dir);
    // Run from the linked worktree, the pattern is appended to the main checkout's exclude file
    // after the earlier line.
    ASSERT_EQ(outcome(svc.EnsureLocalExclude(bg(), b.tmp / "linked", "build/")), "ok");
    EXPECT_EQ(testutil::read_file(dir + "/.git/info/exclude"), ".vexamoor/\nbuild/\n");

    // The read fails with EACCES rather than "not exist", so the call stops instead of treating
    // the file as empty.
    files.read_failures[dir + "/.git/info/exclude"] = EACCES;
    EXPECT_EQ(outcome(svc.EnsureLocalExclude(bg(), dir, "x")),
              "1: read Git exclude file: open " + dir + "/.git/info/exclude: permission denied");
    // The recorder's whitespace-only answer stands in for git's output and trims to an empty path.
    b.git.answer(0, "  \n");
    EXPECT_EQ(outcome(svc.EnsureLocalExclude(bg(), dir, "x")), "1: Git returned an empty local exclude path");
    // Outside a repository rev-parse fails, and git's own stderr becomes the error text.
    EXPECT_EQ(outcome(svc.EnsureLocalExclude(bg(), b.tmp.path(), "x")).rfind("1: fatal: not a git repository", 0), 0u);
}

}  // namespace
}  // namespace vexamoor::git
