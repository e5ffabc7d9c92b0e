// The version gate (against the git on the search path and against scripts
// that print other version texts), origins, the global helper set-up in a
// scratch global configuration, and how git is run: which commands get the
// non-interactive environment, and runner failures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "domains/git/fixture_test.h"
#include "domains/git/git.h"

namespace vexamoor::git {
namespace testing {

namespace {

// Points git's user-level configuration at a scratch home for the whole
// test program, before any test starts a thread.
class ScratchHome final : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        ::setenv("HOME", home_->path().c_str(), 1);
        ::setenv("GIT_CONFIG_GLOBAL", (*home_ / ".gitconfig").c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("XDG_CONFIG_HOME", (*home_ / ".config").c_str(), 1);
        for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(name, "Test", 1);
        for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(name, "test@example.com", 1);
        for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_ASKPASS", "SSH_ASKPASS"}) {
            ::unsetenv(name);
        }
        reset_global_config();
    }

private:
    std::unique_ptr<TempDir> home_;
};

const auto* const kScratchHome = ::testing::AddGlobalTestEnvironment(new ScratchHome);

}  // namespace

std::string global_config() { return std::getenv("GIT_CONFIG_GLOBAL"); }

void reset_global_config() {
    filesystem::testutil::write_file(global_config(), "[init]\n\tdefaultBranch = main\n[protocol]\n\tversion = 2\n");
}

}  // namespace testing

namespace {

using testing::bg;
using testing::outcome;
using testing::safe;
using testing::RecordingGit;
using testing::sh;
using testing::TempDir;

constexpr std::string_view kTooOld =
    "2: ordinary Git authentication requires Git 2.49 or newer for ephemeral authtype credentials; found Git ";
constexpr std::string_view kUnknown =
    "2: could not determine the installed Git version; ordinary Git authentication requires Git 2.49 or newer";

TEST(Version, TheGitOnTheSearchPathIsNewEnough) {
    // The git-backed tests run the git of scripts/modern-git.sh; an older one
    // fails here rather than skipping anything.
    RecordingGit git;
    auto v = testing::service(git).Version(bg());
    ASSERT_TRUE(v.ok()) << errs::text(v.error());
    EXPECT_EQ(git.requests.size(), 1u);
    EXPECT_EQ(git.requests[0].Args, std::vector<std::string>{"--version"});
    EXPECT_TRUE(git.requests[0].Env.empty()) << "the version probe inherits the environment";
}

// Beyond the edge-case table: other exits, other lines, overflowing numbers.
TEST(Version, ReadsTheVersionLineOfScriptsStandingInForGit) {
    TempDir tmp;
    struct Case {
        std::string output;
        int exit_code;
        std::string want;
    };
    const Case cases[] = {
        {"git version 1.99.9", 0, std::string(kTooOld) + "1.99.9"},
        {"hub version 2.14.2\ngit version 2.51.0 (Apple Git-99)", 0, "ok 2.51.0"},
        {"git version 2.55.0", 1, std::string(kUnknown)},
        {"agit version 2.55.0", 0, std::string(kUnknown)},
        {"git version 99999999999999999999.1", 0, std::string(kUnknown)},
    };
    int n = 0;
    for (const auto& tc : cases) {
        const std::string script = tmp / ("git" + std::to_string(n++));
        filesystem::testutil::write_file(script, "#!/bin/sh\ncat <<'EOF'\n" + tc.output + "\nEOF\nexit " +
                                                     std::to_string(tc.exit_code) + "\n",
                                         0755);
        RecordingGit git;
        git.executable = script;
        EXPECT_EQ(outcome(testing::service(git).Version(bg())), tc.want) << tc.output;
    }
    // The version failure is public only when git's answer was unusable.
    RecordingGit git;
    git.answer(0, "git version 2.48.1\n");
    EXPECT_EQ("", safe(testing::service(git).Version(bg()).error()));
    git.answer(0, "nothing\n");
    EXPECT_NE("", safe(testing::service(git).Version(bg()).error()));
}

TEST(Run, ARunnerFailureIsCouldNotStartGit) {
    TempDir tmp;
    RecordingGit missing;
    missing.executable = tmp / "no-such-git";
    auto v = testing::service(missing).Version(bg());
    EXPECT_EQ(outcome(v), "1: could not start Git");
    EXPECT_EQ(errs::find_safe_message(v.error()).value_or(""), "could not start Git");

    // An ended context interrupts git, with the same answer.
    RecordingGit slow;
    slow.executable = tmp / "slow-git";
    filesystem::testutil::write_file(slow.executable, "#!/bin/sh\nexec sleep 30\n", 0755);
    auto c = bg().with_timeout(std::chrono::milliseconds(100));
    EXPECT_EQ(outcome(testing::service(slow).Version(c)), "1: could not start Git");
}

TEST(Origin, KeepsSchemeHostAndPortOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://git.example.com:8443/org/repo/?x=1#top", "ok https://git.example.com:8443"},
        {" HTTPS://Git.Example.COM/ ", "ok https://Git.Example.COM"},
        {"http://127.0.0.1:9/", "ok http://127.0.0.1:9"},
        {"http://[::1]:8080/x", "ok http://[::1]:8080"},
        // A password is never shown; a user name alone is.
        {"https://user:secret@git.example.com", "2: Git host \"https://user:***@git.example.com\" is not a usable HTTP URL"},
        {"https://user@git.example.com", "2: Git host \"https://user@git.example.com\" is not a usable HTTP URL"},
        {"git@git.example.com:org/repo.git", "2: Git host \"git@git.example.com:org/repo.git\" is not a usable HTTP URL"},
        {"https:///path", "2: Git host \"https:///path\" is not a usable HTTP URL"},
        {"", "2: Git host \"\" is not a usable HTTP URL"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(outcome(Origin(in)), want) << in;
}

TEST(Helper, CommandTextsAndRecognition) {
    const std::string& ws = testing::kWorkspace;
    EXPECT_EQ(CloneHelperCommand("", ""), "!vexamoor workspace git-credential");
    EXPECT_EQ(CloneHelperCommand(ws, ""), "!vexamoor workspace git-credential --workspace " + ws);
    EXPECT_EQ(CloneHelperCommand("", "work"), "!vexamoor workspace git-credential --profile work");
    EXPECT_EQ(CloneHelperCommand(ws, "work"),
              "!vexamoor workspace git-credential --workspace " + ws + " --profile work");

    const std::pair<std::string, bool> values[] = {
        {"!vexamoor workspace git-credential", true},
        {"  !vexamoor workspace git-credential --workspace x --profile y  ", true},
        {"cache\n\n!vexamoor workspace git-credential\n", true},
        {"!vexamoor workspace git-credentials", false},
        {"!vexamoor workspace git-credential-other", false},
        {"vexamoor workspace git-credential", false},
        {"", false},
    };
    for (const auto& [value, want] : values) EXPECT_EQ(ConfiguresVexaMoorHelper(value), want) << value;
}

// The global helper entries of an origin, one per line.
std::string global_helpers(const std::string& origin) {
    return sh("git config --global --get-all credential." + origin + ".helper; git config --global --get-all "
              "credential." + origin + ".useHttpPath");
}

TEST(Setup, InstallsOneHelperPairHoweverOftenItRuns) {
    testing::reset_global_config();
    const std::string origin = "https://git.platform.test:8443";
    sh("git config --global credential.helper cache\n"
       "git config --global credential." + origin + ".helper store\n"
       "git config --global --add credential." + origin + ".helper '!other'\n");
    RecordingGit git;
    Service svc = testing::service(git);
    ASSERT_EQ(outcome(svc.Setup(bg(), origin + "/org/repo.git/")), "ok");
    ASSERT_EQ(outcome(svc.Setup(bg(), origin)), "ok");
    EXPECT_EQ(global_helpers(origin), "\n!vexamoor workspace git-credential\ntrue\n");
    EXPECT_EQ(sh("git config --global --get-all credential.helper"), "cache\n") << "other helpers stay";

    // Three global commands per run, after the version probe, inheriting the environment.
    ASSERT_EQ(git.requests.size(), 8u);
    const std::vector<std::string> want = {
        "--version",
        "config --global --replace-all credential." + origin + ".helper ",
        "config --global --add credential." + origin + ".helper !vexamoor workspace git-credential",
        "config --global --replace-all credential." + origin + ".useHttpPath true",
    };
    const auto commands = git.commands();
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 4), want);
    EXPECT_EQ(std::vector<std::string>(commands.begin() + 4, commands.end()), want);
    for (const auto& r : git.requests) {
        EXPECT_TRUE(r.Env.empty());
        EXPECT_EQ(r.Dir, "");
    }

    // What the doctor reads back: the helper answers for URLs below the
    // origin, and only for them.
    auto h = svc.InspectHelper(bg(), "", origin + "/org/repo.git");
    ASSERT_TRUE(h.ok()) << errs::text(h.error());
    EXPECT_TRUE(h->Configured);
    EXPECT_TRUE(h->UseHTTPPath);
    auto other = svc.InspectHelper(bg(), "", "https://elsewhere.test/repo.git");
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other->Configured);
    EXPECT_FALSE(other->UseHTTPPath);
    EXPECT_EQ(outcome(svc.InspectHelper(bg(), "", "ftp://elsewhere.test/")),
              "2: Git host \"ftp://elsewhere.test/\" is not a usable HTTP URL");
}

TEST(Setup, RefusalsBeyondTheEdgeCaseTable) {
    const std::string origin = "https://git.platform.test";
    // git refuses without a word: a message of our own, no safe message.
    RecordingGit silent;
    silent.answer(0, "git version 2.55.0\n");
    silent.answer(0);
    silent.answer(0);
    silent.answer(255, "", "  \n");
    const auto got = testing::service(silent).Setup(bg(), origin);
    EXPECT_EQ(outcome(got), "1: could not configure the Git credential helper: Git rejected the global configuration");
    EXPECT_EQ("", safe(got.error()));

    // Too old a git, or an unusable origin: no configuration command runs.
    RecordingGit old;
    old.answer(0, "git version 2.39.5\n");
    EXPECT_EQ(outcome(testing::service(old).Setup(bg(), origin)), std::string(kTooOld) + "2.39.5");
    EXPECT_EQ(old.requests.size(), 1u);
    RecordingGit bad;
    EXPECT_EQ(outcome(testing::service(bad).Setup(bg(), "https://u@git.platform.test")),
              "2: Git host \"https://u@git.platform.test\" is not a usable HTTP URL");
    EXPECT_EQ(bad.commands(), std::vector<std::string>{"--version"});
}

}  // namespace
}  // namespace vexamoor::git
