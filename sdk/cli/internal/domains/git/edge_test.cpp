// The edge cases of the git service as one table, run against the real git
// (or, for the version gate, scripts that print other version texts) with a
// repository served over loopback HTTP by git's http-backend. Each row
// returns what happened as text; "{tmp}" and "{remote}" in the wanted text
// stand for the scratch directory and the repository's URL.
#include <gtest/gtest.h>

#include "domains/git/fixture_test.h"

namespace vexamoor::git {
namespace {

using testing::Bed;
using testing::bg;
using testing::kWorkspace;
using testing::outcome;
using testing::sh;
namespace testutil = filesystem::testutil;

// Runs Version against a shell script that echoes the given text whatever its arguments. The text
// sits between single quotes in the script, so it must not contain one.
std::string version_of(Bed& b, const std::string& output) {
    const std::string script = b.tmp / "fake-git";
    testutil::write_file(script, "#!/bin/sh\necho '" + output + "'\n", 0755);
    // With no answers queued and an executable other than "git", RecordingGit runs the script
    // through the process adapter rather than the native git adapter.
    testing::RecordingGit git;
    git.executable = script;
    return outcome(testing::service(git).Version(bg()));
}

// The helper values of the checkout's configuration for the server's origin.
std::string clone_helpers(Bed& b, const std::string& dir) {
    // The output keeps one line per value, with its final newline. A missing key makes git exit
    // nonzero, which sh reports as a failed test.
    return sh("git config --get-all credential." + b.server->origin() + ".helper", dir);
}

struct Row {
    const char* name;
    std::function<std::string(Bed&)> run;
    std::string want;
};

// In the version rows, "2.49" has no patch part, so it reads as 2.49.0. Git 2.48.1 fails on its
// minor number, 3.0 passes on its major alone, and text after the third number is ignored.
const Row kRows[] = {
    {"version 2.49 reads as 2.49.0", [](Bed& b) { return version_of(b, "git version 2.49"); }, "ok 2.49.0"},
    {"version 2.48.1 is too old and named",
     [](Bed& b) { return version_of(b, "git version 2.48.1"); },
     "2: ordinary Git authentication requires Git 2.49 or newer for ephemeral authtype credentials; found Git "
     "2.48.1"},
    {"version 3.0 passes", [](Bed& b) { return version_of(b, "git version 3.0"); }, "ok 3.0.0"},
    {"a vendor suffix is ignored", [](Bed& b) { return version_of(b, "git version 2.50.1.windows.1"); },
     "ok 2.50.1"},
    {"no version line",
     [](Bed& b) { return version_of(b, "this is not git"); },
     "2: could not determine the installed Git version; ordinary Git authentication requires Git 2.49 or newer"},

    {"an origin drops path and trailing slash",
     [](Bed&) { return outcome(Origin("https://git.example.com:8443/org/repo.git/")); },
     "ok https://git.example.com:8443"},
    {"an origin with user information is refused",
     [](Bed&) { return outcome(Origin("https://me@git.example.com")); },
     "2: Git host \"https://me@git.example.com\" is not a usable HTTP URL"},
    {"an origin of another scheme is refused",
     [](Bed&) { return outcome(Origin("ssh://git.example.com")); },
     "2: Git host \"ssh://git.example.com\" is not a usable HTTP URL"},

    {"setup: three commands in order; the first stays when the second fails",
     [](Bed& b) {
         // The global configuration belongs to the whole test process, so it is cleared before
         // this row reads it back.
         testing::reset_global_config();
         // Answers are taken in request order. The version check and the empty-helper replace-all
         // run the real git, and the --add gets exit 1, so the useHttpPath command never runs.
         b.git.answer_real();
         b.git.answer_real();
         b.git.answer(1, "", "error: refused\n");
         std::string out = outcome(b.svc.Setup(bg(), "https://git.example.com/"));
         // The replace-all line ends in a blank because its last argument is the empty helper
         // value. The global lookup then prints that empty value alone, which shows the first
         // command stayed.
         for (const auto& c : b.git.commands()) out += "\n" + c;
         return out + "\nglobal:" + sh("git config --global --get-all credential.https://git.example.com.helper");
     },
     "1: could not configure the Git credential helper: error: refused\n--version\n"
     "config --global --replace-all credential.https://git.example.com.helper \n"
     "config --global --add credential.https://git.example.com.helper !vexamoor workspace git-credential\n"
     "global:\n"},

    {"clone into a checkout of the same remote runs no clone and changes nothing",
     [](Bed& b) {
         // The checkout is made by sh rather than by the service, so the recorded commands are
         // only the service's own read-only questions.
         const std::string dir = b.checkout("same");
         const std::string config = testutil::read_file(dir + "/.git/config");
         std::string out = outcome(b.svc.Clone(bg(), b.remote, dir, kWorkspace, "work"));
         for (const auto& c : b.git.commands()) out += "\n" + c;
         if (testutil::read_file(dir + "/.git/config") != config) out += "\nconfiguration changed";
         return out;
     },
     "ok false\nrev-parse --show-toplevel\nremote\nremote get-url --all origin\n"
     "remote get-url --push --all origin"},
    {"clone into a checkout of another remote is refused",
     [](Bed& b) {
         const std::string dir = b.checkout("other");
         // Only origin's URL moves elsewhere, so the service must answer with the no-match
         // message.
         sh("git remote set-url origin https://elsewhere.test/repo.git", dir);
         return outcome(b.svc.Clone(bg(), b.remote, dir, kWorkspace, "work"));
     },
     "3: no Git remote in this checkout has both fetch and push URLs matching Workspace remote \"{remote}\""},
    {"clone three levels below the nearest directory runs git there",
     [](Bed& b) {
         // None of a, b or c exists yet. The last recorded request shows that git ran in tmp, the
         // nearest existing directory.
         std::string out = outcome(b.svc.Clone(bg(), b.remote, b.tmp / "a/b/c", kWorkspace, "work"));
         out += "\nran in " + b.git.requests.back().Dir;
         return out + "\n" + testutil::read_file(b.tmp / "a/b/c/README");
     },
     "ok true\nran in {tmp}\nhello\n"},
    {"the per-clone helper ends after the Workspace text without a profile",
     [](Bed& b) {
         // The empty line before our helper in the wanted text is an empty helper value configured
         // ahead of it. With no profile, nothing follows the Workspace text.
         const std::string out = outcome(b.svc.Clone(bg(), b.remote, b.tmp / "np", kWorkspace, ""));
         return out + "\n" + clone_helpers(b, b.tmp / "np");
     },
     "ok true\n\n!vexamoor workspace git-credential --workspace " + kWorkspace + "\n"},
    {"the per-clone helper is bare without Workspace and profile",
     [](Bed& b) {
         const std::string out = outcome(b.svc.Clone(bg(), b.remote, b.tmp / "bare", "", ""));
         return out + "\n" + clone_helpers(b, b.tmp / "bare");
     },
     "ok true\n\n!vexamoor workspace git-credential\n"},

    {"a remote matching only by fetch loses to one matching both ways",
     [](Bed& b) {
         const std::string dir = b.checkout("two");
         // origin keeps its fetch URL but pushes elsewhere, so only upstream matches both ways,
         // and it wins although it was added second.
         sh("git remote set-url --push origin https://elsewhere.test/repo.git\n"
            "git remote add upstream " + b.remote + "\n",
            dir);
         auto r = b.svc.VerifyRemote(bg(), dir, b.remote);
         return r.ok() ? "ok " + r->Name + " " + r->URL : outcome(r.error());
     },
     "ok upstream {remote}"},
    {"an scp-like remote of the expected host is an error",
     [](Bed& b) {
         const std::string dir = b.checkout("scp");
         // With the server's own host, the wanted message refuses the scp-like form as not a
         // usable URL. The next row's foreign host only fails to match.
         sh("git remote set-url origin git@127.0.0.1:org/ws.git", dir);
         return outcome(b.svc.VerifyRemote(bg(), dir, b.remote));
     },
     "3: Git remote \"git@127.0.0.1:org/ws.git\" is not a usable URL"},
    {"an scp-like remote of another host is only a mismatch",
     [](Bed& b) {
         const std::string dir = b.checkout("scp-other");
         sh("git remote set-url origin git@elsewhere.test:org/ws.git", dir);
         return outcome(b.svc.VerifyRemote(bg(), dir, b.remote));
     },
     "3: no Git remote in this checkout has both fetch and push URLs matching Workspace remote \"{remote}\""},

    {"an exclude line between blanks counts",
     [](Bed& b) {
         const std::string dir = b.checkout("ex1");
         // The file holds a comment line and then the pattern between blanks. It comes back
         // unchanged, so a trimmed match counts and nothing is appended.
         testutil::write_file(dir + "/.git/info/exclude", "# local\n   .vexamoor/  \n");
         const std::string out = outcome(b.svc.EnsureLocalExclude(bg(), dir, ".vexamoor/"));
         return out + "\n" + testutil::read_file(dir + "/.git/info/exclude");
     },
     "ok\n# local\n   .vexamoor/  \n"},
    {"a last exclude line without its newline gets one",
     [](Bed& b) {
         const std::string dir = b.checkout("ex2");
         // Without the added newline, the new pattern would join the old one as "*.log.vexamoor/".
         testutil::write_file(dir + "/.git/info/exclude", "*.log");
         const std::string out = outcome(b.svc.EnsureLocalExclude(bg(), dir, ".vexamoor/"));
         return out + "\n" + testutil::read_file(dir + "/.git/info/exclude");
     },
     "ok\n*.log\n.vexamoor/\n"},

    {"a symlinked metadata directory is refused by name",
     [](Bed& b) {
         const std::string dir = b.checkout("meta");
         // elsewhere is an ordinary directory inside the checkout, so only the link itself can
         // cause the refusal.
         sh("mkdir elsewhere && ln -s elsewhere .vexamoor", dir);
         return outcome(b.svc.EnsureMachineLocalMetadata(bg(), dir, ".vexamoor/link.json"));
     },
     "3: machine-local metadata directory .vexamoor must not be a symlink"},

    {"a default branch missing on the server is reachable with no remote head",
     [](Bed& b) {
         const std::string dir = b.checkout("gone");
         // The server's repository has only main, so trunk has no remote head. Reachability must
         // still be yes, with head and error both empty.
         auto d = b.svc.Inspect(bg(), dir, b.remote, "trunk");
         if (!d.ok()) return outcome(d.error());
         return std::string("reachable=") + (d->RemoteReachable ? "yes" : "no") + " head=" + d->RemoteHead +
                " error=" + d->RemoteError;
     },
     "reachable=yes head= error="},
};

TEST(EdgeCases, AgainstTheRealGit) {
    // Each row gets a fresh Bed, so scratch directories, servers and recorded requests never carry
    // over between rows. SCOPED_TRACE names the failing row.
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        Bed bed;
        // expand fills in this Bed's scratch path and URL, which differ on every run.
        EXPECT_EQ(row.run(bed), bed.expand(row.want));
    }
}

}  // namespace
}  // namespace vexamoor::git
