// Linking and cloning checkouts: the clone destination derived from a clone
// URL, path segments, the order of the link steps (the link file last), a
// destination bound elsewhere, a reused checkout, and a clone preserved when
// its link fails. The link file goes through a real profile store; one case
// links a real git checkout through the real git service.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/git/native.h"
#include "adapters/process/process.h"
#include "domains/profile/profile.h"
#include "domains/workspace/fixture_test.h"
#include "errs/syserr.h"
#include "testsupport/git_http.h"

namespace vexamoor::workspace {
namespace {

using namespace fixture;
using Lines = std::vector<std::string>;

// Each case expects either the destination or "<code>: <message>". Here code 2 is kInvalidArgument
// and code 1 is kFailure.
TEST(CloneDestination, FromTheCloneURL) {
    struct Case {
        std::string directory, url;
        std::string want;  // the directory, or "<code>: <message>"
    };
    const std::string bad_name =
        "2: could not derive a directory name from the Workspace remote; pass an explicit directory";
    // These cases trace the rules: a trailing slash is ignored, "%2F" decodes to a slash and
    // "%2e%2e" to "..", "bad%zz" cannot be decoded, a host-only URL yields ".", "///" yields "/",
    // "given" skips URL parsing entirely, and a blank "  " falls back to the URL.
    const Case cases[] = {
        {"", "https://h.example/git/acme/sales.git", "sales"},
        {"", "https://h.example/git/acme/Sales%20Ops.git", "Sales Ops"},
        {"", "https://h.example/git/acme/sales.git/", "sales"},
        {"", "https://h.example/git/acme/sales", "sales"},
        {"", "https://h.example/git/acme/a+b.git", "a+b"},
        {"", "https://h.example/git/acme/.hidden.git", bad_name},
        {"", "https://h.example/git/acme/.git", bad_name},
        {"", "https://h.example/git/acme/%2F", bad_name},
        {"", "https://h.example/git/acme/%2e%2e.git", bad_name},
        {"", "https://h.example/git/acme/bad%zz.git", bad_name},
        // A NUL would cut the name short where it reaches the file system.
        {"", "https://h.example/git/acme/evil%00.git", bad_name},
        {"", "https://h.example", bad_name},
        {"", "https://h.example///", bad_name},
        {"", "not a url", "1: the platform advertised an unusable clone URL"},
        {"given", "not a url", "given"},
        {"  ", "https://h.example/git/acme/sales.git", "sales"},
    };
    for (const auto& c : cases) {
        auto got = cloneDestination(c.directory, c.url);
        EXPECT_EQ(got.ok() ? *got : outcome(got), c.want) << c.url;
        // Every failure from cloneDestination must be public.
        EXPECT_TRUE(got.ok() || is_public(got.error())) << c.url;
    }
}

TEST(PathSegment, DecodesOneSegment) {
    const std::pair<std::string, std::string> cases[] = {
        {"sales", "sales"}, {"Sales%20Ops", "Sales Ops"}, {"a+b", "a+b"},
        {"%2F", "error"},   {"a%2fb", "error"},           {"", "error"},
        {"%zz", "error"},   {"nul%00", "error"},          {"%41cme", "Acme"},
    };
    for (const auto& [in, want] : cases) {
        auto got = pathSegment(in);
        // The expected message maps to "error" and any other failure maps to "?", so an error with
        // the wrong text fails the case.
        EXPECT_EQ(got.ok() ? *got : got.error()->message() == "invalid path segment" ? "error" : "?", want) << in;
    }
}

TEST(SplitPath, SegmentsBetweenSlashes) {
    // A trailing slash adds no segment, and ".git" stays on the last segment because splitPath
    // does no stripping.
    EXPECT_EQ(splitPath("/git/acme/sales.git/"), (Lines{"git", "acme", "sales.git"}));
    EXPECT_EQ(splitPath("git//x"), (Lines{"git", "", "x"}));
    EXPECT_EQ(splitPath("///"), Lines{});
    EXPECT_EQ(splitPath(""), Lines{});
}

TEST(FinishLinkCommand, QuotesEveryValue) {
    EXPECT_EQ(finishLinkCommand("/home/a/Sales Ops", kID1, "work"),
              "cd '/home/a/Sales Ops' && vexamoor workspace link '" + std::string(kID1) + "' --profile 'work'");
    // Quotes in both the path and the profile go through the close, double-quote, reopen sequence.
    EXPECT_EQ(finishLinkCommand("/tmp/it's", "id", "o'neil"),
              "cd '/tmp/it'\"'\"'s' && vexamoor workspace link 'id' --profile 'o'\"'\"'neil'");
}

// Real profile store files live under tmp/config. The API, git and resolver fakes all append to
// the one calls vector, so a test can assert the order of steps across all three.
class CheckoutTest : public ::testing::Test {
protected:
    CheckoutTest() {
        api.workspaces = {ws(kID1, "finance", "Finance"), ws(kID2, "sales", "Sales")};
        base = tmp.path() + "/work";
        std::filesystem::create_directories(base);
        svc = std::make_unique<Service>(
            &resolver, &api, &git, &store, &os,
            std::vector<Option>{WithCloneDirectoryResolver([this](const std::string& p) -> errs::Result<std::string> {
                if (dir_failure) return dir_failure;
                if (p == ".") return base;
                return p[0] == '/' ? p : base + "/" + p;
            })});
    }

    // Reads the link file's raw bytes, so a test can prove that a file was left unrewritten.
    std::string link_file(const std::string& root) const {
        std::ifstream in(root + "/.vexamoor/link.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    profile::Link link_for(const std::string& id) const {
        // The link that expected_link should produce for the fake session under profile "work".
        // Its Version of 2 matches kLinkVersion.
        return profile::Link{id, "acme", resolver.session.TenantID, "work", kHost, 2};
    }

    const ctx::Context bg = ctx::Context::background();
    filesystem::testutil::TempDir tmp;
    std::string base;
    filesystem::OS os;
    filesystem::Locker locker{std::chrono::milliseconds(10)};
    profile::Store store{tmp.path() + "/config", &os, &locker, nullptr};
    std::vector<std::string> calls;
    RecordingAPI api{calls};
    RecordingGit git{calls};
    FakeResolver resolver{calls};
    // Null means the clone directory resolver succeeds.
    errs::Error dir_failure;
    std::unique_ptr<Service> svc;
};

TEST_F(CheckoutTest, LinkRunsItsStepsInOrderAndWritesTheLinkLast) {
    // Outside a checkout: nothing reaches the platform.
    auto outside = svc->Link(bg, "finance", "work");
    EXPECT_EQ(outcome(outside),
              "4: not inside a Git checkout -- run `vexamoor workspace clone <workspace>`, or clone with `git clone`, "
              "enter the checkout, and run `vexamoor workspace link <workspace>`");
    EXPECT_TRUE(is_public(outside.error()));
    // Only the session was resolved; the Workspace list was never fetched.
    EXPECT_EQ(calls, Lines{"resolve work"});

    const std::string root = tmp.path() + "/checkout";
    resolver.session.WorkspaceRoot = root;
    calls.clear();
    // "Finance" is matched to kID1 after the fake lists Workspaces ("list 1/100").
    auto linked = svc->Link(bg, "Finance", "work");
    ASSERT_TRUE(linked.ok()) << outcome(linked);
    EXPECT_EQ(linked->WorkspaceID, kID1);
    EXPECT_EQ(linked->Root, root);
    // The store is real and records no call, so the write is checked by reading the file back.
    EXPECT_EQ(calls, (Lines{"resolve work", "list 1/100", "repo " + std::string(kID1),
                            "verify " + root + " " + clone_url_of("finance"),
                            "metadata " + root + " .vexamoor/link.json", "exclude " + root + " .vexamoor/"}));
    auto written = store.ReadLink(root);
    ASSERT_TRUE(written.ok() && written->has_value());
    EXPECT_EQ(**written, link_for(kID1));

    // An existing link is replaced without comparison; a failed step writes nothing.
    ASSERT_TRUE(svc->Link(bg, kID2, "work").ok());
    EXPECT_EQ((*store.ReadLink(root))->WorkspaceID, kID2);
    // Each failing git step ends the link before WriteLink, so the kID2 link from the previous
    // call remains.
    for (const char* step : {"verify", "metadata", "exclude"}) {
        git.failures = {{step, clierr::New(3, std::string(step) + " refused")}};
        EXPECT_EQ(outcome(svc->Link(bg, kID1, "work")), "3: " + std::string(step) + " refused");
        EXPECT_EQ((*store.ReadLink(root))->WorkspaceID, kID2) << step;
    }
}

TEST_F(CheckoutTest, CloneDerivesTheDestinationClonesAndLinks) {
    const std::string dest = base + "/finance";
    auto r = svc->Clone(bg, "finance", "", "work");
    ASSERT_TRUE(r.ok()) << outcome(r);
    EXPECT_TRUE(r->Linked);
    EXPECT_FALSE(r->Reused);
    EXPECT_EQ(r->Root, dest);
    EXPECT_EQ(r->RemoteURL, clone_url_of("finance"));
    const std::string id = kID1;
    // "repo" appears twice: Clone fetches the repository for its URL, and linkCheckout fetches it
    // again. The destination is inspected before the clone.
    EXPECT_EQ(calls, (Lines{"resolve work", "list 1/100", "repo " + id, "destination " + dest,
                            "clone " + clone_url_of("finance") + " " + dest + " " + id + " work", "repo " + id,
                            "verify " + dest + " " + clone_url_of("finance"),
                            "metadata " + dest + " .vexamoor/link.json", "exclude " + dest + " .vexamoor/"}));
    EXPECT_EQ(**store.ReadLink(dest), link_for(kID1));

    // A blank directory is no directory; a percent-encoded name is decoded.
    api.repos[kID2] = ports::WorkspaceRepo{kID2, std::string(kHost) + "/git/acme/Sales%20Ops.git", "main", ""};
    // " \t" is blank, so the name comes from the URL and is decoded. With NoLink set, no link file
    // is written.
    r = svc->Clone(bg, kID2, " \t", "work", {CloneOptions{.NoLink = true}});
    ASSERT_TRUE(r.ok()) << outcome(r);
    EXPECT_EQ(r->Root, base + "/Sales Ops");
    EXPECT_FALSE(r->Linked);
    EXPECT_EQ(calls.back(), "clone " + std::string(kHost) + "/git/acme/Sales%20Ops.git " + base + "/Sales Ops " +
                                kID2 + " work");
    // NoLink leaves the new checkout without any link file.
    EXPECT_FALSE(store.ReadLink(base + "/Sales Ops")->has_value());

    // A given directory is the destination itself.
    r = svc->Clone(bg, "finance", "elsewhere/deep", "work", {CloneOptions{.NoLink = true}});
    ASSERT_TRUE(r.ok());
    // The relative directory is resolved under base, and no name is derived from the URL.
    EXPECT_EQ(r->Root, base + "/elsewhere/deep");
}

TEST_F(CheckoutTest, ADestinationAlreadyLinkedIsReusedOrRefused) {
    const std::string dest = base + "/finance";
    // This is the same link Clone would write, so the next clone finds it identical.
    ASSERT_TRUE(store.WriteLink(bg, dest, link_for(kID1)).ok());
    const std::string before = link_file(dest);

    // The identical link: git confirms the checkout, nothing is written.
    git.clone_runs = false;
    auto r = svc->Clone(bg, "finance", "", "work");
    ASSERT_TRUE(r.ok()) << outcome(r);
    EXPECT_TRUE(r->Linked);
    EXPECT_TRUE(r->Reused);
    // git still runs for the reused checkout, while linkCheckout is skipped.
    EXPECT_EQ(calls.back(), "clone " + clone_url_of("finance") + " " + dest + " " + kID1 + " work");
    // The identical link is left byte for byte as it was.
    EXPECT_EQ(link_file(dest), before);

    // Any other binding is refused by its first differing item, before git runs.
    struct Case {
        std::function<void(profile::Link&)> change;
        std::string item;
    };
    const Case cases[] = {
        {[](profile::Link& l) { l.WorkspaceID = kID2; }, "Workspace"},
        {[](profile::Link& l) { l.Profile = "other"; }, "profile"},
        {[](profile::Link& l) { l.Profile = "other", l.Host = "https://x.example"; }, "profile"},
        {[](profile::Link& l) { l.TenantID = "c3b2a190-8f7e-4d6c-9b5a-4f3e2d1c0b9a"; }, "Tenant"},
        {[](profile::Link& l) { l.TenantSlug = "globex"; }, "Tenant slug"},
        {[](profile::Link& l) { l.Host = "https://x.example"; }, "host"},
        {[](profile::Link& l) { l.Version = 1; }, "link format"},
    };
    for (const auto& c : cases) {
        profile::Link l = link_for(kID1);
        c.change(l);
        // Each case overwrites the previous case's link at the same destination.
        ASSERT_TRUE(store.WriteLink(bg, dest, l).ok());
        calls.clear();
        auto refused = svc->Clone(bg, "finance", "", "work");
        EXPECT_EQ(outcome(refused), "3: workspace clone: destination is bound to Workspace \"" + l.WorkspaceID +
                                        "\" with a different " + c.item + "; choose another directory");
        ASSERT_FALSE(refused.ok());
        // The refusal comes from clierr::New, so it is not public.
        EXPECT_FALSE(is_public(refused.error()));
        // The last call is the destination inspection: git clone was never reached.
        EXPECT_EQ(calls.back(), "destination " + dest) << c.item;
    }
}

TEST_F(CheckoutTest, AFailedLinkKeepsTheCloneAndSaysHowToFinish) {
    // A quote in the profile and in the directory exercises the quoting of the finish command.
    resolver.session.ProfileName = "o'neil";
    // verify fails inside linkCheckout after the clone has already run.
    git.failures = {{"verify", clierr::New(3, "no Git remote matches")}};
    auto r = svc->Clone(bg, "finance", "it's here", "o'neil");
    ASSERT_FALSE(r.ok());
    const std::string dest = base + "/it's here";
    const std::string finish = "cd '" + base + "/it'\"'\"'s here' && vexamoor workspace link '" + kID1 +
                               "' --profile 'o'\"'\"'neil'";
    EXPECT_EQ(outcome(r), "3: no Git remote matches; checkout preserved at " + dest + "; finish linking with: " + finish);
    // The hint carries the same finish command as the message, in its own wording.
    EXPECT_EQ(errs::find_safe_hint(r.error()).value_or(""), "Checkout preserved. Finish linking with: " + finish);
    EXPECT_EQ(calls.back(), "verify " + dest + " " + clone_url_of("finance"));
    // The failed link leaves no link file in the preserved checkout.
    EXPECT_FALSE(store.ReadLink(dest)->has_value());
}

TEST_F(CheckoutTest, FailuresBeforeTheClone) {
    // The test asserts that the resolver failure EACCES ends with exit code 5, and ENOENT below
    // with code 2.
    dir_failure = errs::sys(EACCES);
    auto r = svc->Clone(bg, "finance", "", "work");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(clierr::ExitCode(r.error()), 5);
    EXPECT_EQ(r.error()->message().rfind("workspace clone: could not inspect current directory \".\": ", 0), 0u)
        << r.error()->message();
    EXPECT_NE(r.error()->message().find("; pass an absolute destination"), std::string::npos);
    // The directory is resolved first, so neither the session nor the platform was reached.
    EXPECT_TRUE(calls.empty());
    dir_failure = errs::sys(ENOENT);
    EXPECT_EQ(clierr::ExitCode(svc->Clone(bg, "finance", "", "work").error()), 2);

    dir_failure = nullptr;
    // A destination failure stops the clone before git clones anything.
    git.failures = {{"destination", clierr::New(2, "clone destination must be an ordinary directory")}};
    EXPECT_EQ(outcome(svc->Clone(bg, "finance", "", "work")), "2: clone destination must be an ordinary directory");
    git.failures = {{"clone", clierr::New(1, "fatal: repository not found")}};
    calls.clear();
    EXPECT_EQ(outcome(svc->Clone(bg, "finance", "", "work")), "1: fatal: repository not found");
    EXPECT_EQ(calls.back().rfind("clone ", 0), 0u);
    // A failed clone never reaches linkCheckout, so no link file exists.
    EXPECT_FALSE(store.ReadLink(base + "/finance")->has_value());
}

// The link flow against a real checkout and the real git service.
TEST_F(CheckoutTest, LinksARealCheckout) {
    process::OS process;
    adapters_git::Native runner(process);
    git::Service real(&runner, &os, testsupport::process_environment());
    Service live(&resolver, &api, &real, &store, &os);
    const std::string root = tmp.path() + "/real";
    // Runs a script in the checkout under "set -e", so any failing command fails the test.
    auto sh = [&](const std::string& script) {
        ports::ProcessRequest req;
        req.Executable = "/bin/sh";
        req.Args = {"-c", "set -e\n" + script};
        req.Dir = root;
        auto out = process.Run(bg, req);
        ASSERT_TRUE(out.ok());
        ASSERT_EQ(out->ExitCode, 0) << out->Stderr;
    };
    std::filesystem::create_directories(root);
    // The checkout's origin is the finance repository, which is what the real VerifyRemote checks
    // against.
    sh("git init -q . && git remote add origin " + clone_url_of("finance"));
    resolver.session.WorkspaceRoot = root;

    // A checkout whose remote is another repository is refused.
    EXPECT_EQ(outcome(live.Link(bg, "sales", "work")),
              "3: no Git remote in this checkout has both fetch and push URLs matching Workspace remote \"" +
                  clone_url_of("sales") + "\"");
    // VerifyRemote refused before the metadata step, so not even the .vexamoor directory was
    // created.
    EXPECT_FALSE(std::filesystem::exists(root + "/.vexamoor"));

    ASSERT_TRUE(live.Link(bg, "finance", "work").ok());
    EXPECT_EQ(**store.ReadLink(root), link_for(kID1));
    std::ifstream exclude(root + "/.git/info/exclude");
    const std::string text(std::istreambuf_iterator<char>(exclude), {});
    // The exclude step added ".vexamoor/" to .git/info/exclude as a line of its own.
    EXPECT_NE(text.find("\n.vexamoor/\n"), std::string::npos) << text;

    // A link file tracked by git is never overwritten.
    sh("git add -f .vexamoor/link.json");
    const std::string tracked = link_file(root);
    // The real metadata step refuses a tracked link file, and the file's bytes stay unchanged.
    EXPECT_EQ(outcome(live.Link(bg, "finance", "work")),
              "3: refusing to overwrite tracked machine-local metadata .vexamoor/link.json; remove it from Git before "
              "linking");
    EXPECT_EQ(link_file(root), tracked);
}

}  // namespace
}  // namespace vexamoor::workspace
