// Workspace operations of the gateway over real loopback HTTP against the fake
// platform: reads, changes, accepted creations and deletions with their
// polling location and hint, operation reads, viewer, repository and Git
// sessions, and the identifier checks before anything is sent.
#include <gtest/gtest.h>

#include "adapters/httpclient/client.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/gateway_testutil.h"
#include "clierr/clierr.h"
#include "testsupport/fakeplatform/fake_platform.h"

namespace vexamoor::platformapi {
namespace {
namespace gateway_workspace {

using namespace std::chrono_literals;
using testsupport::FakePlatform;
using testsupport::HeaderList;

// The token the fake platform is told to accept; every call below sends it as a bearer token.
const char* kToken = "token-abc";
// Lower-case ids: the gateway sends ids in this form, so recorded targets and polling locations
// are compared with these strings.
const char* kWs = "3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d";
const char* kOp = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";
// The only Location the gateway accepts for the operation kOp.
const std::string kOpPath = std::string("/api/workspace-operations/") + kOp;

// With full set to false, description and member_count are left out. This checks the defaults the
// gateway fills in: empty text and 0.
std::string workspace_body(bool full = true) {
    std::string s = std::string(R"({"id":")") + kWs +
                    R"(","name":"finance","display_name":"Finance","lifecycle_state":"active",)"
                    R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z")";
    if (full) s += R"(,"description":"money","member_count":3)";
    return s + "}";
}

// extra is pasted before the closing brace, so it must start with a comma, as the failure field in
// OperationReadHintAndFailure does.
std::string operation_body(const std::string& kind, const std::string& extra = "") {
    return std::string(R"({"id":")") + kOp + R"(","workspace_id":")" + kWs +
           R"(","tenant_id":"0d1e2f30-4152-4637-8849-5a6b7c8d9eaf","kind":")" + kind +
           R"(","status":"queued","requester":{"kind":"system","id":"system"},"retry_count":0,)"
           R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z")" +
           extra + "}";
}

// The body of an accepted change: the queued operation of the given kind, plus the full Workspace
// with 3 members.
std::string accepted_body(const std::string& kind) {
    return R"({"operation":)" + operation_body(kind) + R"(,"workspace":)" + workspace_body() + "}";
}

// gtest builds a new fixture for each test, so every test gets a fresh fake platform seeded with
// one Workspace, and overrides do not leak between tests.
struct WorkspaceGateway : testutil::StrictPlatformTest {
    // A real HTTP client with a 10 second timeout, so requests go over loopback to the fake
    // platform.
    std::unique_ptr<httpclient::Client> http = httpclient::New(std::chrono::seconds(10));
    Gateway gw{*http, *http, *http};
    ctx::Context c = ctx::Context::background();

    WorkspaceGateway() {
        platform.accept_token(kToken);
        platform.add_workspace({kWs, "finance", "Finance", "money", 3});
    }
    std::string origin() { return platform.url(); }
    // The most recent request the fake server recorded; used only after a gateway call has sent
    // one.
    testsupport::RecordedRequest last() { return platform.server().requests().back(); }
};

TEST_F(WorkspaceGateway, ReadChangeViewerRepositoryAndGitSession) {
    // The id is given in upper case, and the target check below expects the lower-case form, so
    // the gateway normalises it.
    auto w = gw.Workspace(c, origin(), kToken, "3F1C2A8E-6B0D-4C55-9A2E-1D2F3A4B5C6D");
    ASSERT_TRUE(w.ok()) << w.error()->message();
    EXPECT_EQ(w->ID, kWs);
    EXPECT_EQ(w->Name, "finance");
    EXPECT_EQ(w->Description, "money");
    EXPECT_EQ(w->Members, 3);
    // workspace_record never sets a clone URL, so the read leaves it empty.
    EXPECT_EQ(w->CloneURL, "");
    EXPECT_EQ(last().target, std::string("/api/workspaces/") + kWs);
    EXPECT_EQ(last().header("Authorization"), std::string("Bearer ") + kToken);

    // Only the fields given are sent; a given empty text is sent as such.
    struct Change {
        ports::WorkspaceUpdate in;
        const char* body;
    };
    // Applied in order to the same Workspace. The last change, with nothing set, sends an empty
    // object and leaves the first three changes in place.
    const Change changes[] = {
        {{std::string("Money"), std::nullopt, std::nullopt}, R"({"display_name":"Money"})"},
        {{std::nullopt, std::string(""), std::nullopt}, R"({"description":""})"},
        {{std::nullopt, std::nullopt, std::string("chart")}, R"({"icon":"chart"})"},
        {{}, "{}"},
    };
    for (const auto& ch : changes) {
        auto u = gw.UpdateWorkspace(c, origin(), kToken, kWs, ch.in);
        ASSERT_TRUE(u.ok()) << u.error()->message();
        EXPECT_EQ(last().method, "PATCH");
        EXPECT_EQ(last().body, ch.body);
    }
    // The fake keeps the changes: the display name from the first, and the given empty description
    // from the second.
    EXPECT_EQ(gw.Workspace(c, origin(), kToken, kWs)->DisplayName, "Money");
    EXPECT_EQ(gw.Workspace(c, origin(), kToken, kWs)->Description, "");

    auto v = gw.WorkspaceViewer(c, origin(), kToken, kWs);
    ASSERT_TRUE(v.ok()) << v.error()->message();
    EXPECT_EQ(v->AccessLevel, "owner");
    EXPECT_EQ(v->TenantUserID, "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d");
    EXPECT_EQ(last().target, std::string("/api/workspaces/") + kWs + "/viewer");

    auto repo = gw.WorkspaceRepo(c, origin(), kToken, kWs);
    ASSERT_TRUE(repo.ok()) << repo.error()->message();
    EXPECT_EQ(repo->WorkspaceID, kWs);
    EXPECT_EQ(repo->CloneURL, platform.url("/git/acme/finance.git"));
    EXPECT_EQ(repo->DefaultBranch, "main");
    // The fake's repository reports a full 40-character head SHA.
    EXPECT_EQ(repo->HeadSHA.size(), 40u);
    // Without head_sha in the answer, the gateway fills in an empty SHA.
    platform.override_route("GET", std::string("/api/workspaces/") + kWs + "/repo", 200,
                            std::string(R"({"workspace_id":")") + kWs +
                                R"(","clone_url":"https://git.example/f.git","default_branch":"trunk"})");
    EXPECT_EQ(gw.WorkspaceRepo(c, origin(), kToken, kWs)->HeadSHA, "");

    auto git = gw.MintGitSession(c, origin(), kToken, kWs);
    ASSERT_TRUE(git.ok()) << git.error()->message();
    // rfind at position 0 checks that the token starts with "git-".
    EXPECT_EQ(git->Token.rfind("git-", 0), 0u);
    EXPECT_EQ(git->ExpiresAt.rfc3339(), "2030-01-01T00:00:00Z");
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().target, std::string("/api/workspaces/") + kWs + "/repo/git-session");
    // The session is minted with a POST that has no body.
    EXPECT_EQ(last().body, "");

    // A Workspace without description or member count.
    platform.override_route("GET", std::string("/api/workspaces/") + kWs, 200, workspace_body(false));
    auto bare = gw.Workspace(c, origin(), kToken, kWs);
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare->Description, "");
    EXPECT_EQ(bare->Members, 0);

    // A well-formed id the fake does not know maps to exit status 4.
    auto missing = gw.Workspace(c, origin(), kToken, "00000000-0000-4000-8000-000000000000");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(clierr::ExitCode(missing.error()), 4);
}

TEST_F(WorkspaceGateway, IdentifiersAreCheckedBeforeAnythingIsSent) {
    using Call = std::function<errs::Error()>;
    // Turns a result into its error, or into an empty error on success, so a call that wrongly
    // succeeds fails ASSERT_TRUE(e) below.
    auto err = [](auto r) { return r.ok() ? errs::Error() : r.error(); };
    // Each entry pairs the noun expected in the message with a call given the same malformed id.
    const std::pair<const char*, Call> calls[] = {
        {"workspace", [&] { return err(gw.Workspace(c, origin(), kToken, "ws-1")); }},
        {"workspace", [&] { return err(gw.WorkspaceViewer(c, origin(), kToken, "ws-1")); }},
        {"workspace", [&] { return err(gw.UpdateWorkspace(c, origin(), kToken, "ws-1", {})); }},
        {"workspace", [&] { return err(gw.DeleteWorkspace(c, origin(), kToken, "ws-1")); }},
        {"workspace", [&] { return err(gw.WorkspaceRepo(c, origin(), kToken, "ws-1")); }},
        {"workspace", [&] { return err(gw.MintGitSession(c, origin(), kToken, "ws-1")); }},
        {"Workspace operation", [&] { return err(gw.ReadWorkspaceOperation(c, origin(), kToken, "ws-1")); }},
    };
    for (const auto& [noun, call] : calls) {
        errs::Error e = call();
        ASSERT_TRUE(e) << noun;
        EXPECT_EQ(e->message(), std::string(noun) + " id \"ws-1\" is not a UUID");
        EXPECT_EQ(clierr::ExitCode(e), 2);
    }
    // No request reached the server, which shows that each check happened before sending.
    EXPECT_EQ(platform.server().request_count(), 0u);
}

TEST_F(WorkspaceGateway, CreationAcceptedThenPolledToCompletion) {
    // The icon is absent, so it must not appear in the request body.
    ports::WorkspaceCreate in{"Sales Team", std::string("deals"), std::nullopt};
    auto m = gw.CreateWorkspace(c, origin(), kToken, in, "key-1");
    ASSERT_TRUE(m.ok()) << m.error()->message();
    auto req = last();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/workspaces");
    EXPECT_EQ(req.header("Idempotency-Key"), "key-1");
    EXPECT_EQ(req.body, R"({"description":"deals","display_name":"Sales Team"})");
    // The fake answers with the name "sales-team" for the display name "Sales Team".
    EXPECT_EQ(m->Workspace.Name, "sales-team");
    ASSERT_TRUE(m->Operation);
    EXPECT_EQ(m->Operation->Kind, "provision");
    EXPECT_EQ(m->Operation->Status, "queued");
    EXPECT_EQ(m->Operation->WorkspaceID, m->Workspace.ID);
    // The fake's 202 carries a hint of 1 second, read through the typed header.
    EXPECT_EQ(m->RetryAfter, 1s);

    std::vector<std::string> seen;
    // Capped at 5 reads, so a fake that never finishes fails on the seen check instead of looping.
    // The fake advances from queued to running to succeeded, hinting 50ms on each read until the
    // last one, which carries no hint.
    for (int i = 0; i < 5; ++i) {
        auto p = gw.ReadWorkspaceOperation(c, origin(), kToken, m->Operation->ID);
        ASSERT_TRUE(p.ok()) << p.error()->message();
        seen.push_back(p->Operation.Status);
        if (p->Operation.Status == "succeeded") {
            EXPECT_EQ(p->RetryAfter, 0ns);
            break;
        }
        EXPECT_EQ(p->RetryAfter, 50ms);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"queued", "running", "succeeded"}));
    EXPECT_EQ(last().target, "/api/workspace-operations/" + m->Operation->ID);

    // The same key with another body is refused; an empty key is still sent.
    auto reused = gw.CreateWorkspace(c, origin(), kToken, {"Other", std::nullopt, std::nullopt}, "key-1");
    ASSERT_FALSE(reused.ok());
    EXPECT_EQ(clierr::ExitCode(reused.error()), 1);
    EXPECT_NE(reused.error()->message().find("[code=IDEMPOTENCY_KEY_REUSED]"), std::string::npos);
    // An empty key still goes out as an empty Idempotency-Key header. An empty icon is sent, while
    // the absent description is not.
    ASSERT_TRUE(gw.CreateWorkspace(c, origin(), kToken, {"Other", std::nullopt, std::string("")}, "").ok());
    EXPECT_TRUE(last().has_header("Idempotency-Key"));
    EXPECT_EQ(last().header("Idempotency-Key"), "");
    EXPECT_EQ(last().body, R"({"display_name":"Other","icon":""})");

    // Deleting through the fake is accepted the same way.
    auto d = gw.DeleteWorkspace(c, origin(), kToken, kWs);
    ASSERT_TRUE(d.ok()) << d.error()->message();
    EXPECT_EQ(d->Operation->Kind, "delete");
    EXPECT_EQ(last().method, "DELETE");
}

TEST_F(WorkspaceGateway, CreationCompletedAtOnce) {
    // A 201 with Retry-After and Location headers: the gateway ignores both, returning no
    // operation and no hint.
    platform.override_route("POST", "/api/workspaces", 201, workspace_body(false),
                            {{"Content-Type", "application/json"}, {"Retry-After", "9"}, {"Location", kOpPath}});
    auto m = gw.CreateWorkspace(c, origin(), kToken, {"Finance", std::nullopt, std::nullopt}, "k");
    ASSERT_TRUE(m.ok()) << m.error()->message();
    EXPECT_EQ(m->Workspace.ID, kWs);
    // The short body lacks member_count, so Members is 0.
    EXPECT_EQ(m->Workspace.Members, 0);
    EXPECT_FALSE(m->Operation);
    EXPECT_EQ(m->RetryAfter, 0ns);
}

// Both accepted changes read the 202 headers the same way.
TEST_F(WorkspaceGateway, AcceptedChangesCheckTheLocationAndReadTheHint) {
    struct Case {
        const char* name;
        std::optional<std::string> location;
        std::optional<std::string> retry_after;
        std::chrono::nanoseconds hint;  // when accepted
        bool ok;
    };
    const std::string upper = "/api/workspace-operations/5E6F7A8B-9C0D-4E1F-8A2B-3C4D5E6F7A8B";
    // Traced hints: "+4" reads as 4. "-2" is parsed and clamped to 0. A date, "1.5" or an empty
    // value is dropped before parsing, giving 0. The int64 maximum is capped at 9223372036 seconds
    // so its nanoseconds still fit. Every location other than exactly kOpPath fails, including the
    // upper-case id.
    const Case cases[] = {
        {"hint 3", kOpPath, "3", 3s, true},
        {"hint +4", kOpPath, "+4", 4s, true},
        {"hint 0", kOpPath, "0", 0s, true},
        {"negative hint", kOpPath, "-2", 0s, true},
        {"no hint", kOpPath, std::nullopt, 0s, true},
        // A hint the typed answer cannot hold does not turn an accepted
        // change into an unreachable platform.
        {"HTTP date hint", kOpPath, "Wed, 21 Oct 2015 07:28:00 GMT", 0s, true},
        {"fractional hint", kOpPath, "1.5", 0s, true},
        {"empty hint", kOpPath, "", 0s, true},
        {"hint beyond a duration", kOpPath, "9223372036854775807", std::chrono::seconds(9223372036), true},
        {"absolute location", "http://127.0.0.1" + kOpPath, "3", 0s, false},
        {"upper-case id", upper, "3", 0s, false},
        {"trailing slash", kOpPath + "/", "3", 0s, false},
        {"query", kOpPath + "?x=1", "3", 0s, false},
        {"no location", std::nullopt, "3", 0s, false},
    };
    // Every case runs against both creation and deletion.
    for (const bool deletion : {false, true}) {
        for (const auto& cs : cases) {
            HeaderList headers = {{"Content-Type", "application/json"}};
            if (cs.location) headers.push_back({"Location", *cs.location});
            if (cs.retry_after) headers.push_back({"Retry-After", *cs.retry_after});
            const std::string what = std::string(deletion ? "delete: " : "create: ") + cs.name;
            // Starts as a failure; each branch below overwrites it with the gateway's answer.
            errs::Result<ports::WorkspaceLifecycleMutation> m = errs::make("unset");
            if (deletion) {
                platform.override_route("DELETE", std::string("/api/workspaces/") + kWs, 202,
                                        accepted_body("delete"), headers);
                m = gw.DeleteWorkspace(c, origin(), kToken, kWs);
            } else {
                platform.override_route("POST", "/api/workspaces", 202, accepted_body("provision"), headers);
                m = gw.CreateWorkspace(c, origin(), kToken, {"Finance", std::nullopt, std::nullopt}, "k");
            }
            // A refused location fails the whole change with exit status 1, whatever the hint.
            if (!cs.ok) {
                ASSERT_FALSE(m.ok()) << what;
                EXPECT_EQ(m.error()->message(), "the platform returned an invalid Workspace operation polling location")
                    << what;
                EXPECT_EQ(clierr::ExitCode(m.error()), 1) << what;
                continue;
            }
            ASSERT_TRUE(m.ok()) << what << ": " << m.error()->message();
            EXPECT_EQ(m->RetryAfter, cs.hint) << what;
            ASSERT_TRUE(m->Operation) << what;
            EXPECT_EQ(m->Operation->ID, kOp) << what;
            EXPECT_EQ(m->Operation->Kind, deletion ? "delete" : "provision") << what;
            EXPECT_EQ(m->Workspace.ID, kWs) << what;
            // The full Workspace from accepted_body is returned alongside the operation.
            EXPECT_EQ(m->Workspace.Members, 3) << what;
        }
    }
}

TEST_F(WorkspaceGateway, UnsuccessfulLifecycleAnswers) {
    const std::string ws_path = std::string("/api/workspaces/") + kWs;
    struct Case {
        const char* method;
        int status;
        std::string body;
        HeaderList headers;
        std::string message;
        int code;
    };
    const HeaderList json = {{"Content-Type", "application/json"}};
    // Traced cases: a 202 that is not JSON leaves no decoded body and falls to the generic HTTP
    // message. Deletion accepts only 202, so 204 and 200 fail the same way. A 403 with a detail
    // gives permission denied, exit 5. A 202 body that does not decode fails the parse and is
    // reported as unreachable, exit 6. A 409 without a known code gives the retry advice, exit 1.
    const Case cases[] = {
        {"POST", 202, accepted_body("provision"), {{"Content-Type", "text/plain"}, {"Location", kOpPath}},
         "the server returned HTTP 202", 1},
        {"DELETE", 202, accepted_body("delete"), {{"Content-Type", "text/plain"}, {"Location", kOpPath}},
         "the server returned HTTP 202", 1},
        {"DELETE", 204, "", {}, "the server returned HTTP 204", 1},
        {"DELETE", 200, accepted_body("delete"), json, "the server returned HTTP 200", 1},
        {"DELETE", 403, R"({"detail":"no"})", json, "permission denied for this operation: no", 5},
        // An accepted answer whose body does not decode fails the parse.
        {"POST", 202, R"({"operation":{"id":12}})", json, "could not reach the VexaMoor platform", 6},
        {"POST", 409, R"({"error":{"code":"OTHER"}})", json,
         "the server returned HTTP 409 without a usable rejection; retry once, then contact VexaMoor support if it "
         "persists",
         1},
    };
    for (const auto& cs : cases) {
        // Creation posts to the collection, while deletion targets the Workspace itself.
        const std::string path = std::string(cs.method) == "POST" ? "/api/workspaces" : ws_path;
        platform.override_route(cs.method, path, cs.status, cs.body, cs.headers);
        auto m = std::string(cs.method) == "POST"
                     ? gw.CreateWorkspace(c, origin(), kToken, {"Finance", std::nullopt, std::nullopt}, "k")
                     : gw.DeleteWorkspace(c, origin(), kToken, kWs);
        ASSERT_FALSE(m.ok()) << cs.method << " " << cs.status;
        EXPECT_EQ(m.error()->message(), cs.message) << cs.method << " " << cs.status;
        EXPECT_EQ(clierr::ExitCode(m.error()), cs.code) << cs.method << " " << cs.status;
    }
}

TEST_F(WorkspaceGateway, OperationReadHintAndFailure) {
    struct Case {
        std::optional<std::string> retry_after;
        std::chrono::nanoseconds hint;
    };
    // Operation reads accept fractions: "2.5" gives 2500ms, and " 3 " is trimmed to 3s. Zero, a
    // negative value, an empty value, a date, an absent header and a number beyond int64 all give
    // 0.
    const Case cases[] = {
        {"2.5", 2500ms}, {" 3 ", 3s},         {"0", 0s}, {"-1", 0s},
        {"", 0s},        {"Wed, 21 Oct 2015 07:28:00 GMT", 0s}, {std::nullopt, 0s},
        {"99999999999999999999", 0s},
    };
    for (const auto& cs : cases) {
        HeaderList headers = {{"Content-Type", "application/json"}};
        if (cs.retry_after) headers.push_back({"Retry-After", *cs.retry_after});
        platform.override_route("GET", kOpPath, 200, operation_body("restore"), headers);
        auto p = gw.ReadWorkspaceOperation(c, origin(), kToken, kOp);
        ASSERT_TRUE(p.ok()) << p.error()->message();
        EXPECT_EQ(p->RetryAfter, cs.hint) << cs.retry_after.value_or("(none)");
        EXPECT_EQ(p->Operation.Kind, "restore");
        // None of these bodies has a failure field.
        EXPECT_FALSE(p->Operation.Failure);
    }

    // The extra failure field is copied into Failure with its code, message and retryable flag.
    platform.override_route(
        "GET", kOpPath, 200,
        operation_body("purge", R"(,"failure":{"code":"quota","message":"too many","retryable":true})"));
    auto failed = gw.ReadWorkspaceOperation(c, origin(), kToken, kOp);
    ASSERT_TRUE(failed.ok()) << failed.error()->message();
    ASSERT_TRUE(failed->Operation.Failure);
    EXPECT_EQ(failed->Operation.Failure->Code, "quota");
    EXPECT_EQ(failed->Operation.Failure->Message, "too many");
    EXPECT_TRUE(failed->Operation.Failure->Retryable);

    // An unknown operation gives not found, with exit status 4.
    platform.override_route("GET", kOpPath, 404, R"({"detail":"gone"})");
    auto gone = gw.ReadWorkspaceOperation(c, origin(), kToken, kOp);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error()->message(), "resource not found: gone");
    EXPECT_EQ(clierr::ExitCode(gone.error()), 4);
}

TEST_F(WorkspaceGateway, UnreachablePlatform) {
    // With the server stopped, both lifecycle changes fail as unreachable with exit status 6.
    platform.server().stop();
    auto d = gw.DeleteWorkspace(c, origin(), kToken, kWs);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error()->message(), "could not reach the VexaMoor platform");
    EXPECT_EQ(clierr::ExitCode(d.error()), 6);
    auto m = gw.CreateWorkspace(c, origin(), kToken, {"Finance", std::nullopt, std::nullopt}, "k");
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(clierr::ExitCode(m.error()), 6);
}

}  // namespace gateway_workspace
}  // namespace
}  // namespace vexamoor::platformapi
