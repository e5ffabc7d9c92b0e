// git's credential helper: the actions, every check of a "get" request
// (origin, path prefix, Tenant, repository segment, authtype), the Workspace
// chosen from the reference, the checkout link or the path, the exact answer,
// and the cached discovery forgotten after a failed check.
#include <gtest/gtest.h>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "encoding/base64.h"
#include "domains/profile/profile.h"
#include "domains/workspace/fixture_test.h"
#include "redact/redact.h"
#include "text/text.h"

namespace vexamoor::workspace {
namespace {

using namespace fixture;
using Lines = std::vector<std::string>;

// Runs Service::GitCredential against a resolver, platform and git that append each call to one
// shared list, and compares each run as one "output|outcome" string. The tests also assert the
// exact order of recorded calls. kAnswer is the reply expected whenever a mint succeeds: the
// authtype capability, Basic with the base64 of "x-access-token:" plus the fake platform's minted
// token, and ephemeral=1. Every refused get in these tests is expected to print "quit=1" ahead of
// its error. The discovery test builds its own Service over a temporary profile store, because the
// shared one is given none.
const std::string kAnswer = "capability[]=authtype\nauthtype=Basic\ncredential=" +
                            encoding::EncodeBase64("x-access-token:git-minted-token") + "\nephemeral=1\n";

// Builds a request in git's key=value line form, ending with the blank line that closes it.
// Passing authtype=false drops the capability line, which the helper refuses with exit code 3.
std::string request(const std::string& path, const std::string& host = "h.example",
                    const std::string& protocol = "https", bool authtype = true) {
    return "protocol=" + protocol + "\nhost=" + host + "\npath=" + path + "\n" +
           (authtype ? "capability[]=authtype\n" : "") + "\n";
}

// Hands one calls list to all three fakes, so a test can assert the order of resolve, list and
// mint calls across them.
class CredentialTest : public ::testing::Test {
protected:
    // Sets the Workspaces and the Git origin that every test starts from; tests that change the
    // session edit resolver.session directly.
    CredentialTest() {
        // The first Workspace's display name is the second one's name: only
        // names count for a repository path.
        api.workspaces = {ws(kID1, "finance", "Sales"), ws(kID2, "sales", "Sales Team"), ws(kID3, "sales ops")};
        // The origin's path decides the prefix a request path must carry; TheProfilesGitEndpoint
        // shows "vcs/git" requiring "vcs/git/acme/...".
        resolver.session.GitOrigin = std::string(kHost) + "/git/";
        // Lets tests read which values the service registered as secrets after a mint.
        svc.secrets = &secrets;
    }
    // "<output>|<outcome>" of one helper run.
    std::string get(const std::string& req, const std::string& reference = "") {
        // Always the "get" action on profile "work"; the reference stays empty unless a test picks
        // a Workspace.
        auto r = svc.GitCredential(bg, "get", req, reference, "work");
        return r.Output + "|" + outcome(r.Err);
    }

    const ctx::Context bg = ctx::Context::background();
    std::vector<std::string> calls;
    RecordingAPI api{calls};
    RecordingGit git{calls};
    FakeResolver resolver{calls};
    redact::Registry secrets;
    // The two null arguments sit where the discovery test passes a profile store and an OS.
    Service svc{&resolver, &api, &git, nullptr, nullptr};
};

// Only the exact "capability" action produces text. Any other action, including upper-case "GET"
// and an empty one, prints nothing and succeeds.
TEST_F(CredentialTest, ActionsOtherThanGet) {
    auto cap = svc.GitCredential(bg, "capability", "anything at all", "", "work");
    EXPECT_EQ(cap.Output, "version 0\ncapability authtype\n");
    EXPECT_FALSE(cap.Err);
    for (const char* action : {"store", "erase", "GET", ""}) {
        auto r = svc.GitCredential(bg, action, request("git/acme/sales.git"), "", "work");
        EXPECT_EQ(r.Output, "") << action;
        EXPECT_FALSE(r.Err) << action;
    }
    // An empty list means neither the resolver nor the platform was reached for any of these
    // actions.
    EXPECT_TRUE(calls.empty()) << "no session is read";
}

TEST_F(CredentialTest, GetRequests) {
    const std::string quit = "quit=1\n|";
    const std::string not_repo = "4: Git credential path is not a VexaMoor Workspace repository";
    const std::string invalid = "4: Git credential path is invalid";
    struct Case {
        std::string name;
        std::string request;
        std::string want;
        std::string minted_for = "";  // the Workspace the helper minted for
    };
    const std::vector<Case> cases = {
        {"by the repository's name", request("git/acme/sales.git"), kAnswer + "|ok", kID2},
        {"a leading slash and other keys", "wwwauth[]=Basic realm=x\n" + request("/git/acme/sales.git"),
         kAnswer + "|ok", kID2},
        {"percent-encoded", request("git/acme/sales%20ops.git"), kAnswer + "|ok", kID3},
        {"a later line replaces an earlier one", "host=other.example\n" + request("git/acme/sales.git"),
         kAnswer + "|ok", kID2},
        {"a display name is no repository name", request("git/acme/Sales%20Team.git"),
         quit + "4: no Workspace name matches Git path \"Sales Team\""},
        {"without authtype", request("git/acme/sales.git", "h.example", "https", false),
         quit + "3: ordinary Git authentication requires Git 2.49+ authtype capability"},
        {"without .git", request("git/acme/sales"), quit + not_repo},
        {"another Tenant", request("git/other/sales.git"),
         quit + "3: Git repository Tenant \"other\" does not match the selected profile Tenant \"acme\""},
        {"a Tenant that does not decode", request("git/ac%zzme/sales.git"), quit + invalid},
        {"too many segments", request("git/acme/x/sales.git"), quit + not_repo},
        {"too few segments", request("git/sales.git"), quit + not_repo},
        {"another prefix", request("vcs/acme/sales.git"), quit + not_repo},
        {"an encoded slash in the name", request("git/acme/a%2Fb.git"), quit + invalid},
        {"nothing before .git", request("git/acme/.git"), quit + invalid},
        {"another host", request("git/acme/sales.git", "other.example"),
         quit + "3: Git requested credentials for https://other.example, not this profile's VexaMoor host "
                "https://h.example"},
        {"another scheme", request("git/acme/sales.git", "h.example", "http"),
         quit + "3: Git requested credentials for http://h.example, not this profile's VexaMoor host https://h.example"},
        {"another port", request("git/acme/sales.git", "h.example:8443"),
         quit + "3: Git requested credentials for https://h.example:8443, not this profile's VexaMoor host "
                "https://h.example"},
        {"carriage returns stay in the values",
         "protocol=https\r\nhost=h.example\r\npath=git/acme/sales.git\r\ncapability[]=authtype\r\n",
         quit + "2: Git host \"https\\r://h.example\\r\" is not a usable HTTP URL"},
        {"empty", " \n\t\n", quit + "3: Git credential request is empty"},
        {"without a path", "protocol=https\nhost=h.example\npath=\ncapability[]=authtype\n",
         quit + "3: Git credential request is incomplete; protocol, host, and path are required"},
    };
    for (const auto& c : cases) {
        // Clears the list per case, so the counts below reflect only this request.
        calls.clear();
        EXPECT_EQ(get(c.request), c.want) << c.name;
        // Counts the calls that begin with "mint ". A refused request must reach no mint, and an
        // accepted one exactly one.
        const auto mints = std::count_if(calls.begin(), calls.end(), [](auto& l) { return l.rfind("mint ", 0) == 0; });
        EXPECT_EQ(mints, c.minted_for.empty() ? 0 : 1) << c.name;
        // For an accepted case the single mint must name minted_for; for a refusal both counts are
        // zero, because "mint " alone is never recorded.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "mint " + c.minted_for), mints) << c.name;
    }
    // The minted credential is held as a secret.
    EXPECT_EQ(secrets.Values(), Lines{"git-minted-token"});
}

TEST_F(CredentialTest, TheWorkspaceFromTheReferenceOrTheLink) {
    // A reference alone decides, with the path checked against it.
    EXPECT_EQ(get(request("git/acme/sales.git"), "Sales Team"), kAnswer + "|ok");
    // The reference fixes Sales Team (kID2), so a path naming finance is refused rather than
    // switching Workspaces.
    EXPECT_EQ(get(request("git/acme/finance.git"), "Sales Team"),
              "quit=1\n|3: Git credential request does not match the selected Workspace");
    // A reference is looked up by name or display name: "sales" is finance's display name.
    EXPECT_EQ(get(request("git/acme/sales.git"), "sales"),
              "quit=1\n|3: Git credential request does not match the selected Workspace");
    // A UUID reference needs no lookup of its own.
    calls.clear();
    EXPECT_EQ(get(request("git/acme/sales.git"), kID2), kAnswer + "|ok");
    // Even with a UUID reference the listing is read once, page 1 of size 100, before the mint; no
    // separate get of the Workspace appears.
    EXPECT_EQ(calls, (Lines{"resolve work", "list 1/100", "mint " + std::string(kID2)}));

    // Inside a checkout linked to finance: only finance's repository.
    resolver.session.Link = profile::Link{kID1, "acme", resolver.session.TenantID, "work", kHost, 2};
    calls.clear();
    EXPECT_EQ(get(request("git/acme/finance.git")), kAnswer + "|ok");
    EXPECT_EQ(calls.back(), "mint " + std::string(kID1));
    EXPECT_EQ(get(request("git/acme/sales.git")),
              "quit=1\n|3: Git credential request does not match the selected Workspace");
    // An explicit reference outranks the link, so sales is accepted again.
    EXPECT_EQ(get(request("git/acme/sales.git"), "Sales Team"), kAnswer + "|ok");
}

// An empty origin falls back to the host's /git. A percent-encoded origin path is decoded before
// comparing. A query, a fragment or a non-HTTP scheme makes the endpoint unusable.
TEST_F(CredentialTest, TheProfilesGitEndpoint) {
    struct Case {
        std::string git_origin, path, want;
    };
    const std::vector<Case> cases = {
        {"", "git/acme/sales.git", kAnswer + "|ok"},  // the host's /git
        {"https://h.example/vcs/git", "vcs/git/acme/sales.git", kAnswer + "|ok"},
        {"https://h.example/vcs/git", "git/acme/sales.git",
         "quit=1\n|4: Git credential path is not a VexaMoor Workspace repository"},
        {"https://h.example/g%69t/", "git/acme/sales.git", kAnswer + "|ok"},
        {"https://h.example/git?tenant=acme", "git/acme/sales.git", "quit=1\n|3: the profile's Git endpoint is invalid"},
        {"https://h.example/git#x", "git/acme/sales.git", "quit=1\n|3: the profile's Git endpoint is invalid"},
        {"ssh://h.example/git", "git/acme/sales.git", "quit=1\n|2: Git host \"ssh://h.example/git\" is not a usable HTTP URL"},
    };
    for (const auto& c : cases) {
        // Changes the session the resolver hands out, so each case's origin reaches the helper.
        resolver.session.GitOrigin = c.git_origin;
        EXPECT_EQ(get(request(c.path)), c.want) << c.git_origin << " " << c.path;
    }
}

TEST_F(CredentialTest, FailuresOfTheSessionAndOfMinting) {
    // A failure scripted under the exact line "mint <kID2>" fails only that call; its code 5 and
    // message reach the output unchanged.
    api.failures["mint " + std::string(kID2)] = ports::NewFailure(5, "no access to this Workspace");
    EXPECT_EQ(get(request("git/acme/sales.git")), "quit=1\n|5: no access to this Workspace");
    resolver.failure = clierr::New(3, "not authenticated -- run `vexamoor auth login`");
    calls.clear();
    EXPECT_EQ(get(request("git/acme/sales.git")), "quit=1\n|3: not authenticated -- run `vexamoor auth login`");
    // When the session cannot be resolved, the list holds only the resolve call: the platform is
    // never contacted.
    EXPECT_EQ(calls, Lines{"resolve work"});
    // Neither run registered a secret: the first mint failed and the second was never attempted.
    EXPECT_TRUE(secrets.Values().empty());
}

// A failed check forgets the profile's cached discovery, so that the next
// command learns the platform's git origin afresh; environment credentials
// keep none to forget.
TEST_F(CredentialTest, AFailedCheckForgetsTheCachedDiscovery) {
    filesystem::testutil::TempDir tmp;
    filesystem::OS os;
    filesystem::Locker locker{std::chrono::milliseconds(10)};
    profile::Store store(tmp.path() + "/config", &os, &locker, nullptr);
    Service with_store(&resolver, &api, &git, &store, &os);
    const auto now = timeutil::Time::now();
    // A discovery counts as cached if the store still returns it for this profile and host, with
    // now minus one second (1,000,000,000 ns) as the time argument.
    const auto cached = [&] { return store.CachedDiscovery("work", kHost, now.add_nanos(-1000000000)).has_value(); };
    // Stores a discovery whose Git origin matches the session's, and asserts it is readable before
    // the test relies on it.
    auto remember = [&] {
        ports::PlatformDiscovery d;
        d.ControlPlane = kHost;
        d.Git = std::string(kHost) + "/git/";
        ASSERT_TRUE(store.RememberDiscovery(bg, "work", kHost, d, now).ok());
        ASSERT_TRUE(cached());
    };
    remember();
    EXPECT_TRUE(with_store.GitCredential(bg, "get", request("git/acme/sales.git"), "", "work").Output == kAnswer);
    EXPECT_TRUE(cached()) << "a request that passes keeps it";
    // A request without authtype fails, yet the stored discovery survives.
    EXPECT_TRUE(with_store.GitCredential(bg, "get", request("git/acme/sales.git", "h.example", "https", false), "", "work").Err);
    EXPECT_TRUE(cached()) << "so does one refused for its capabilities";
    // A host that differs from the profile's fails the origin check, and that failure removes the
    // stored discovery.
    EXPECT_TRUE(with_store.GitCredential(bg, "get", request("git/acme/sales.git", "moved.example"), "", "work").Err);
    EXPECT_FALSE(cached());

    remember();
    // With env credentials, even a Tenant mismatch leaves the stored discovery in place.
    resolver.session.CredentialKind = profile::CredentialKind("env");
    EXPECT_TRUE(with_store.GitCredential(bg, "get", request("git/other/sales.git"), "", "work").Err);
    EXPECT_TRUE(cached());
}

}  // namespace
}  // namespace vexamoor::workspace
