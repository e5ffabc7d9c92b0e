// Cloning against git's http-backend behind Basic authentication: the
// per-clone helper is the one git asks, prompts never happen, shell text in
// the helper's arguments never reaches git, and the destination checks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "domains/git/fixture_test.h"

namespace vexamoor::git {
namespace {

using testing::Bed;
using testing::bg;
using testing::kWorkspace;
using testing::outcome;
using testing::safe;
using testing::RecordingGit;
using testing::sh;
namespace testutil = filesystem::testutil;

// A bed whose server wants Basic credentials and whose service finds a
// stand-in `vexamoor` first on its search path. The stand-in logs its
// arguments and answers with the given lines.
struct AuthBed : Bed {
    std::string log = tmp / "helper.log";

    // The default answer supplies exactly the credentials the server requires.
    explicit AuthBed(const std::string& answer = "username=x-token\npassword=secret\n") {
        server->require_basic("x-token", "secret");
        sh("mkdir bin", tmp.path());
        // The script logs its arguments, drains the request git writes on stdin, then prints the
        // answer lines.
        testutil::write_file(tmp / "bin/vexamoor",
                             "#!/bin/sh\necho \"$*\" >> " + log + "\ncat >/dev/null\nprintf '" + answer + "'\n", 0755);
        svc = testing::service(git, {"PATH=" + tmp / "bin" + ":" + std::getenv("PATH")});
    }
};

TEST(Clone, ThePerCloneHelperAnswersForTheWorkspace) {
    AuthBed b;
    // A global helper for the same origin would hand git wrong credentials;
    // the clone's empty helper entry shuts it out.
    sh("git config --global credential." + b.server->origin() +
       ".helper '!f() { echo username=wrong; echo password=wrong; }; f'");
    auto cloned = b.svc.Clone(bg(), b.remote, b.tmp / "ws", kWorkspace, "work");
    // Resetting before the assertion means a failed ASSERT cannot leave the wrong global helper
    // behind.
    testing::reset_global_config();
    ASSERT_EQ(outcome(cloned), "ok true");

    // A successful clone is exactly one git invocation.
    ASSERT_EQ(b.git.requests.size(), 1u);
    const auto& req = b.git.requests[0];
    const std::string key = "credential." + b.server->origin();
    EXPECT_EQ(req.Args, (std::vector<std::string>{
                            "clone", "--config", key + ".helper=", "--config",
                            key + ".helper=!vexamoor workspace git-credential --workspace " + kWorkspace +
                                " --profile work",
                            "--config", key + ".useHttpPath=true", "--", b.remote, b.tmp / "ws"}));
    // git ran in the scratch directory because "ws" did not exist yet.
    EXPECT_EQ(req.Dir, b.tmp.path());
    std::map<std::string, std::string> env;
    // Later entries overwrite earlier ones in the map; the size check proves no name appears
    // twice.
    for (const auto& e : req.Env) env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    EXPECT_EQ(env.size(), req.Env.size()) << "one entry per name";
    // These four entries keep git, credential managers and ssh from asking anyone for input.
    EXPECT_EQ(env["GIT_ASKPASS"], "");
    EXPECT_EQ(env["GIT_TERMINAL_PROMPT"], "0");
    EXPECT_EQ(env["GCM_INTERACTIVE"], "Never");
    EXPECT_EQ(env["SSH_ASKPASS"], "");
    EXPECT_EQ(env["PATH"].rfind(b.tmp / "bin:", 0), 0u) << "the later entry of a name wins";
    EXPECT_EQ(testutil::read_file(b.log).substr(0, testutil::read_file(b.log).find('\n')),
              "workspace git-credential --workspace " + kWorkspace + " --profile work get");

    // The checkout status of the new checkout; only ls-remote goes
    // non-interactive, and it authenticates through the same helper.
    b.git.requests.clear();
    auto d = b.svc.Inspect(bg(), b.tmp / "ws", b.remote, "main");
    ASSERT_TRUE(d.ok()) << errs::text(d.error());
    EXPECT_EQ(d->Remote, "origin");
    EXPECT_EQ(d->RemoteURL, b.remote);
    EXPECT_TRUE(d->RemoteReachable) << d->RemoteError;
    EXPECT_EQ(d->RemoteError, "");
    EXPECT_EQ(d->Branch, "main");
    EXPECT_EQ(d->Upstream, "origin/main");
    // A full object id is 40 hexadecimal characters.
    EXPECT_EQ(d->LocalHead.size(), 40u);
    // Nothing was committed after cloning, so the remote branch and the local HEAD match.
    EXPECT_EQ(d->RemoteHead, d->LocalHead);
    EXPECT_TRUE(d->Clean);
    EXPECT_TRUE(d->CredentialHelper);
    EXPECT_TRUE(d->CredentialUseHTTPPath);
    for (const auto& r : b.git.requests) {
        EXPECT_EQ(r.Dir, b.tmp / "ws");
        // Index 2 holds the subcommand because the probe's arguments start with "-c
        // core.askPass=".
        const bool probe = r.Args.size() > 2 && r.Args[2] == "ls-remote";
        EXPECT_EQ(r.Env.empty(), !probe) << r.Args[0];
        if (probe) {
            EXPECT_EQ(r.Args, (std::vector<std::string>{"-c", "core.askPass=", "ls-remote", "origin", "refs/heads/main"}));
        }
    }

    // Untracked files make it unclean; a stopped server makes it unreachable.
    testutil::write_file(b.tmp / "ws/new.txt", "x");
    // Stopping the server makes the next probe fail while every local query still succeeds.
    b.server->stop();
    d = b.svc.Inspect(bg(), b.tmp / "ws", b.remote, "main");
    ASSERT_TRUE(d.ok()) << errs::text(d.error());
    EXPECT_FALSE(d->Clean);
    EXPECT_FALSE(d->RemoteReachable);
    EXPECT_EQ(d->RemoteHead, "");
    // The probe's stderr explains why the remote was unreachable.
    EXPECT_NE(d->RemoteError, "");
}

TEST(Clone, NeverPromptsWhenTheHelperGivesNothing) {
    AuthBed b("");
    // The timeout bounds the clone in case git waited for input.
    const auto c = bg().with_timeout(std::chrono::seconds(60));
    auto r = b.svc.Clone(c, b.remote, b.tmp / "ws", kWorkspace, "work");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(clierr::ExitCode(r.error()), 1);
    EXPECT_NE(errs::text(r.error()).find("terminal prompts disabled"), std::string::npos) << errs::text(r.error());
    // safe() of the error is expected to be empty.
    EXPECT_EQ("", safe(r.error()));
    // The failed clone leaves no destination directory behind.
    EXPECT_FALSE(testutil::exists(b.tmp / "ws"));
}

TEST(Clone, ShellTextNeverReachesTheHelperCommand) {
    // The server asks for credentials, so without the refusal git would run
    // the helper's shell command and the injected command with it.
    AuthBed b;
    // The injected commands try to create this file, so its absence proves none of them ran.
    const std::string pwned = b.tmp / "pwned";
    struct Case {
        std::string remote, workspace, profile, want;
    };
    // Each case smuggles shell text or a non-canonical id into the helper's arguments. The last
    // case has an empty want and is judged by the host refusal instead.
    const Case cases[] = {
        {b.remote, kWorkspace, "x;touch " + pwned,
         "2: profile name \"x;touch " + pwned + "\" must use 1-64 letters, numbers, dots, underscores, or hyphens"},
        {b.remote, kWorkspace, "work --profile $(touch " + pwned + ")",
         "2: profile name \"work --profile $(touch " + pwned +
             ")\" must use 1-64 letters, numbers, dots, underscores, or hyphens"},
        {b.remote, "x;touch " + pwned, "work",
         "2: clone Workspace \"x;touch " + pwned + "\" is not a canonical Workspace id"},
        {b.remote, "0B9F1E2A-3C4D-4E5F-8A9B-0C1D2E3F4A5B", "work",
         "2: clone Workspace \"0B9F1E2A-3C4D-4E5F-8A9B-0C1D2E3F4A5B\" is not a canonical Workspace id"},
        {b.remote, "0b9f1e2a3c4d4e5f8a9b0c1d2e3f4a5b", "work",
         "2: clone Workspace \"0b9f1e2a3c4d4e5f8a9b0c1d2e3f4a5b\" is not a canonical Workspace id"},
        // git splits each --config text at its first "=".
        {"https://x.helper=!true/repo.git", kWorkspace, "work", ""},
    };
    // Requests are cleared per case, so the emptiness check below covers that case alone.
    for (const auto& tc : cases) {
        b.git.requests.clear();
        auto r = b.svc.Clone(bg(), tc.remote, b.tmp / "ws", tc.workspace, tc.profile);
        if (tc.want.empty()) {
            // The remote appears unredacted here because it carries no credentials.
            EXPECT_EQ(outcome(r), "2: Git host \"" + tc.remote + "\" is not a usable HTTP URL");
        } else {
            EXPECT_EQ(outcome(r), tc.want);
        }
        EXPECT_TRUE(b.git.requests.empty()) << "git ran for " << tc.profile;
        EXPECT_FALSE(testutil::exists(pwned));
        EXPECT_FALSE(testutil::exists(b.tmp / "ws"));
    }
}

// The destination checks are run against a mix of real entries and injected failures.
TEST(Clone, DestinationChecks) {
    Bed b;
    // The fixtures are a file, a non-empty directory, an empty directory and a symlink to the
    // non-empty one.
    sh("echo x > file && mkdir dir empty && ln -s dir dirlink && echo y > dir/kept", b.tmp.path());
    testing::FailingFiles files;
    files.failures[b.tmp / "locked"] = EACCES;
    files.failures[b.tmp / "guarded/.git"] = EACCES;
    files.failures[b.tmp / "up/lost"] = EIO;
    // "guarded" really exists, so only the lstat of its ".git" entry fails.
    sh("mkdir guarded", b.tmp.path());
    // Relative destinations are taken against the working directory.
    files.working_directory = b.tmp.path();
    Service svc(&b.git, &files, testsupport::process_environment());
    struct Case {
        std::string dest, want, ran_in;  // ran_in: where git cloned, for a clone
    };
    // ran_in is empty when git must not run. The tests expect code 5 for a permission failure but
    // code 2 for the I/O error.
    const Case cases[] = {
        {" \t", "2: a clone destination directory is required", ""},
        {"file", "2: clone destination \"{tmp}/file\" must be an ordinary directory", ""},
        {"dirlink", "2: clone destination \"{tmp}/dirlink\" must be an ordinary directory", ""},
        {"file/sub", "2: clone destination parent \"{tmp}/file\" is not a directory", ""},
        {"locked", "5: could not inspect clone destination \"{tmp}/locked\": permission denied", ""},
        {"locked/sub", "5: could not inspect clone destination parent \"{tmp}/locked\": permission denied", ""},
        {"guarded",
         "5: could not inspect clone destination \"{tmp}/guarded\": lstat {tmp}/guarded/.git: permission denied", ""},
        {"up/lost/x", "2: could not inspect clone destination parent \"{tmp}/up/lost\": input/output error", ""},
        {"dir", "1: fatal: destination path '{tmp}/dir' already exists and is not an empty directory.", "{tmp}"},
        {"empty", "ok true", "{tmp}"},
        {"dirlink/new/deeper", "ok true", "{tmp}/dirlink"},
    };
    for (const auto& tc : cases) {
        b.git.requests.clear();
        EXPECT_EQ(outcome(svc.Clone(bg(), b.remote, tc.dest, kWorkspace, "work")), b.expand(tc.want)) << tc.dest;
        // Compares the directory of the last git run, or "" when git never ran.
        EXPECT_EQ(b.git.requests.empty() ? "" : b.git.requests.back().Dir, b.expand(tc.ran_in)) << tc.dest;
    }
    EXPECT_EQ(testutil::read_file(b.tmp / "empty/README"), "hello\n");
    // The clone through "dirlink" landed inside "dir", the link's target.
    EXPECT_EQ(testutil::read_file(b.tmp / "dir/new/deeper/README"), "hello\n");

    // The package-level check, without a filesystem or any existing ancestor.
    EXPECT_EQ(outcome(InspectCloneDestination(nullptr, "/x")), "1: clone filesystem is unavailable");
    // With every lstat reporting missing, the climb reaches the root and finds no ancestor.
    files.missing_everywhere = true;
    EXPECT_EQ(outcome(InspectCloneDestination(&files, "/a/b")), "2: no existing ancestor for clone destination \"/a/b\"");
    // Empty workspace and profile skip the argument checks, so the missing filesystem is the first
    // failure.
    EXPECT_EQ(outcome(Service(&b.git, nullptr, {}).Clone(bg(), b.remote, "/x", "", "")),
              "1: clone filesystem is unavailable");
    files.missing_everywhere = false;
    // The working directory now fails, so a relative destination is refused before git runs.
    files.working_directory = errs::make("getwd: gone");
    b.git.requests.clear();
    EXPECT_EQ(outcome(svc.Clone(bg(), b.remote, "relative", "", "")),
              "2: could not inspect clone destination \"relative\": getwd: gone");
    EXPECT_EQ(b.git.requests.size(), 0u);
}

TEST(Clone, AnExistingCheckoutMustBeItsOwnRoot) {
    Bed b;
    const std::string dir = b.checkout("same");
    // "via" links to the scratch directory itself, so "via/same" reaches the same checkout under
    // another name.
    sh("ln -s . via && mkdir other", b.tmp.path());
    // Reached through a symbolic link, git names the real path: the same file.
    EXPECT_EQ(outcome(b.svc.Clone(bg(), b.remote, b.tmp / "via/same", kWorkspace, "work")), "ok false");

    // The recorder claims another directory as the checkout root; it exists but is not the same
    // file.
    b.git.answer(0, b.tmp / "other\n");
    EXPECT_EQ(outcome(b.svc.Clone(bg(), b.remote, dir, kWorkspace, "work")),
              b.expand("2: could not confirm clone destination \"{tmp}/same\" as the existing checkout root "
                       "\"{tmp}/other\""));
    // The claimed root does not exist, so its lstat fails.
    b.git.answer(0, b.tmp / "vanished\n");
    EXPECT_EQ(outcome(b.svc.Clone(bg(), b.remote, dir, kWorkspace, "work")),
              b.expand("2: could not inspect existing checkout root \"{tmp}/vanished\": no such file or directory"));
    // git's stderr, when present, becomes the error text.
    b.git.answer(128, "", "fatal: not a git repository\n");
    EXPECT_EQ(outcome(b.svc.Clone(bg(), b.remote, dir, kWorkspace, "work")), "1: fatal: not a git repository");
    // Without stderr, the message names the git command that failed.
    b.git.answer(128, "", "");
    EXPECT_EQ(outcome(b.svc.Clone(bg(), b.remote, dir, kWorkspace, "work")), "1: git rev-parse --show-toplevel failed");
}

}  // namespace
}  // namespace vexamoor::git
