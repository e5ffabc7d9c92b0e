// Publish attempts and rollback, executions and their logs, sandbox sessions
// and problem reports through the gateway over real loopback HTTP against the
// fake platform: requests, record mapping, identifier checks, the publication
// refusal and the general failure mapping.
#include <gtest/gtest.h>

#include "adapters/httpclient/client.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/gateway_testutil.h"
#include "clierr/clierr.h"
#include "json/value.h"
#include "ports/failure.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "timeutil/time.h"
#include "uuid/uuid.h"

namespace vexamoor::platformapi {
namespace {
namespace gateway_publications {

using testsupport::Exchange;
using testsupport::FakePlatform;
using testsupport::RecordedRequest;

// Token the fixture registers with the fake, so requests bearing it are accepted.
const char* kToken = "token-publish";
// The two workspaces the fixture adds to the fake; kWs is the one every publish route here
// targets.
const char* kWs = "3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d";
const char* kWs2 = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";
const char* kRunning = "e1000000-6b0d-4c55-9a2e-1d2f3a4b5c6d";  // the fake's executions of kWs
// The finished execution of kWs; its log holds the five entries read page by page below.
const char* kDone = "e2000000-6b0d-4c55-9a2e-1d2f3a4b5c6d";
// The manifest id in canonical lower-case form, which the rollback request body carries even when
// the caller passed another spelling.
const char* kManifest = "4d3c2b1a-0f9e-4d8c-b7a6-5f4e3d2c1b0a";
// Not a workspace on the fake, so a latest read with it is refused as workspace_not_found. It also
// fills requested_by in the mapping test.
const char* kOwner = "0d5e8c1a-2b3c-4d5e-8f90-a1b2c3d4e5f6";
// The tenant user of the fake's Tenant, who requests every rollback it records.
const char* kRequester = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
// Used in several roles: an attempt and an execution the fake does not know, the sandbox the fake
// holds, and the id of the scripted attempt records.
const char* kOther = "5c4b3a29-1807-4f6e-9d5c-4b3a29180716";
// An origin carrying user info, which client_with rejects before any request with the text of
// kBadOriginText.
const char* kBadOrigin = "https://user@h.example";
const char* kBadOriginText = "platform host \"https://user@h.example\" is not an absolute HTTP(S) URL";

// Each test gets the base fixture's fake platform, with the token accepted and both workspaces
// present. The gateway talks to it over loopback HTTP.
struct PublicationsFixture : testutil::StrictPlatformTest {
    std::unique_ptr<httpclient::Client> http = httpclient::New(std::chrono::seconds(10));
    // All three HTTP dependencies of the gateway are the same client, with a ten-second timeout.
    Gateway gw{*http, *http, *http};
    ctx::Context c = ctx::Context::background();

    PublicationsFixture() {
        platform.accept_token(kToken);
        platform.add_workspace({kWs, "finance", "Finance", "", 1});
        platform.add_workspace({kWs2, "ops", "Ops", "", 1});
    }
    // Gives one method and path a fixed answer. The values are captured by copy so the handler
    // outlives this call. The tests rescript the same route and expect the newest answer.
    void script(const std::string& method, const std::string& path, int status, const std::string& body,
                const std::string& type = "application/json") {
        platform.handle(method, path, [status, body, type](Exchange& ex) {
            ex.respond(status, {{"Content-Type", type}}, body);
        });
    }
    // The most recent request the fake received; it needs at least one recorded request.
    RecordedRequest last() { return platform.server().requests().back(); }
};

using testutil::expect_failure;

// Passes only for a ports::PublishRefusal with the given code, class and message, and also checks
// that the CLI exit code equals the class. A failed ASSERT here ends this helper, not the calling
// test.
void expect_refusal(const errs::Error& e, const std::string& code, int cls, const std::string& message) {
    ASSERT_TRUE(e) << "expected refusal: " << message;
    auto* r = errs::as<ports::PublishRefusal>(e);
    ASSERT_NE(r, nullptr) << e->message();
    EXPECT_EQ(r->code(), code);
    EXPECT_EQ(r->cls(), cls);
    EXPECT_EQ(e->message(), message);
    EXPECT_EQ(clierr::ExitCode(e), cls);
}

// Builds a minimal attempt with id kOther, workspace kWs, kind push and an unknown state. Extra is
// spliced in before the closing brace, so it must start with a comma or be empty.
std::string attempt_body(const std::string& extra) {
    return std::string(R"({"id":")") + kOther + R"(","workspace_id":")" + kWs +
           R"(","kind":"push","state":"somewhere-new","created_at":"2024-01-02T03:04:05Z",)"
           R"("updated_at":"2024-01-02T03:04:06Z")" +
           extra + "}";
}

// Follows one rollback through the fake's own state: no attempt at first, then the accepted
// rollback, a refused second one, and the attempt read until it finishes.
TEST_F(PublicationsFixture, RollbackAndFollowTheAttempt) {
    const std::string base = std::string("/api/workspaces/") + kWs + "/publish/";
    auto none = gw.LatestWorkspacePublishAttempt(c, platform.url(), kToken, kWs);
    ASSERT_TRUE(none.ok()) << none.error()->message();
    EXPECT_EQ(last().path, base + "latest");
    EXPECT_EQ(last().header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_FALSE(none->has_value());

    // The manifest id is given in upper case without hyphens; the request body checked below shows
    // it sent in canonical lower-case, hyphenated form.
    auto out = gw.RollbackWorkspacePublication(c, platform.url(), kToken, kWs, "4D3C2B1A0F9E4D8CB7A65F4E3D2C1B0A");
    ASSERT_TRUE(out.ok()) << out.error()->message();
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().path, base + "rollback");
    EXPECT_EQ(last().body, std::string(R"({"deployment_manifest_id":")") + kManifest + "\"}");
    const ports::WorkspacePublishAttempt& a = out->Attempt;
    EXPECT_EQ(a.WorkspaceID, kWs);
    EXPECT_EQ(a.Kind, "rollback");
    EXPECT_EQ(a.State, "activating");
    EXPECT_EQ(a.DeploymentManifestID, std::optional<std::string>(kManifest));
    // The fake records its tenant user as requester and starts the pointer generation at 1. An
    // attempt still activating has no finish time.
    EXPECT_EQ(a.RequestedBy, std::optional<std::string>(kRequester));
    EXPECT_EQ(a.PointerGeneration, std::optional<int64_t>(1));
    EXPECT_FALSE(a.FinishedAt);

    // A second rollback while the first is under way is refused with the
    // platform's code and message.
    expect_refusal(gw.RollbackWorkspacePublication(c, platform.url(), kToken, kWs, kManifest).error(),
                   "publish_in_progress", 1, "a publication of this Workspace is already in progress");

    // After the rollback, latest names the same attempt the rollback returned.
    auto latest = gw.LatestWorkspacePublishAttempt(c, platform.url(), kToken, kWs);
    ASSERT_TRUE(latest.ok());
    ASSERT_TRUE(latest->has_value());
    EXPECT_EQ((*latest)->ID, a.ID);

    // The fake moves the attempt on when it is read.
    auto first = gw.WorkspacePublishAttempt(c, platform.url(), kToken, kWs, a.ID);
    ASSERT_TRUE(first.ok()) << first.error()->message();
    EXPECT_EQ(last().path, base + a.ID);
    EXPECT_EQ(first->State, "activating");
    // The second read finds the attempt finished, with state succeeded and the fake's finish time.
    auto done = gw.WorkspacePublishAttempt(c, platform.url(), kToken, kWs, a.ID);
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done->State, "succeeded");
    ASSERT_TRUE(done->FinishedAt);
    EXPECT_EQ(done->FinishedAt->rfc3339(), "2024-01-02T03:05:00Z");

    // An unknown attempt and an unknown workspace are both 404 refusals of class 4 that keep the
    // platform's distinct codes.
    expect_refusal(gw.WorkspacePublishAttempt(c, platform.url(), kToken, kWs, kOther).error(),
                   "publish_attempt_not_found", 4, "publish attempt not found");
    expect_refusal(gw.LatestWorkspacePublishAttempt(c, platform.url(), kToken, kOwner).error(), "workspace_not_found",
                   4, "Workspace not found");
}

// Feeds scripted records to the latest read to pin down the mapping of each field, of absent and
// null optionals, and of a null body.
TEST_F(PublicationsFixture, AttemptRecordMapping) {
    const std::string latest = std::string("/api/workspaces/") + kWs + "/publish/latest";
    // Every field carried over, optional identifiers as text.
    script("GET", latest, 200,
           attempt_body(std::string(R"(,"requested_by":")") + kOwner + R"(","draft_sha":"d","base_sha":"b",)" +
                        R"("accepted_sha":"a","build_id":")" + kManifest + R"(","deployment_manifest_id":")" +
                        kManifest + R"(","publication_id":")" + kOther +
                        R"(","pointer_generation":7,"conflict_paths":["apps/x","functions/y"],)" +
                        R"("failure_code":"fc","failure_reason":"fr","finished_at":"2024-01-02T03:04:07Z")"));
    auto full = gw.LatestWorkspacePublishAttempt(c, platform.url(), kToken, kWs);
    ASSERT_TRUE(full.ok()) << full.error()->message();
    ASSERT_TRUE(full->has_value());
    const ports::WorkspacePublishAttempt& a = **full;
    EXPECT_EQ(a.ID, kOther);
    EXPECT_EQ(a.Kind, "push");
    EXPECT_EQ(a.State, "somewhere-new");  // not compared with the enumeration
    EXPECT_EQ(a.RequestedBy, std::optional<std::string>(kOwner));
    EXPECT_EQ(a.DraftSHA, std::optional<std::string>("d"));
    EXPECT_EQ(a.BaseSHA, std::optional<std::string>("b"));
    EXPECT_EQ(a.AcceptedSHA, std::optional<std::string>("a"));
    EXPECT_EQ(a.BuildID, std::optional<std::string>(kManifest));
    EXPECT_EQ(a.PublicationID, std::optional<std::string>(kOther));
    EXPECT_EQ(a.PointerGeneration, std::optional<int64_t>(7));
    // Conflict paths keep their order.
    EXPECT_EQ(a.ConflictPaths, (std::vector<std::string>{"apps/x", "functions/y"}));
    EXPECT_EQ(a.FailureCode, std::optional<std::string>("fc"));
    EXPECT_EQ(a.FailureReason, std::optional<std::string>("fr"));
    EXPECT_EQ(a.UpdatedAt.rfc3339(), "2024-01-02T03:04:06Z");
    ASSERT_TRUE(a.FinishedAt);

    // Absent and null optionals stay absent; a missing id is the zero UUID.
    script("GET", latest, 200,
           R"({"workspace_id":")" + std::string(kWs) +
               R"(","kind":"publish","state":"failed","requested_by":null,"conflict_paths":[],)"
               R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})");
    auto sparse = gw.LatestWorkspacePublishAttempt(c, platform.url(), kToken, kWs);
    ASSERT_TRUE(sparse.ok()) << sparse.error()->message();
    ASSERT_TRUE(sparse->has_value());
    EXPECT_EQ((*sparse)->ID, "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE((*sparse)->RequestedBy);
    EXPECT_FALSE((*sparse)->BuildID);
    EXPECT_FALSE((*sparse)->PointerGeneration);
    EXPECT_FALSE((*sparse)->FinishedAt);
    EXPECT_EQ((*sparse)->ConflictPaths, std::optional<std::vector<std::string>>(std::vector<std::string>{}))
        << "an empty list stays a list";

    // "null" with surrounding white space is no attempt.
    script("GET", latest, 200, " \n\tnull\r\n ");
    auto none = gw.LatestWorkspacePublishAttempt(c, platform.url(), kToken, kWs);
    ASSERT_TRUE(none.ok()) << none.error()->message();
    EXPECT_FALSE(none->has_value());
}

TEST_F(PublicationsFixture, RefusalsKeepThePlatformsCodeAndDetail) {
    const std::string latest = std::string("/api/workspaces/") + kWs + "/publish/latest";
    const std::string rollback = std::string("/api/workspaces/") + kWs + "/publish/rollback";
    const std::string envelope = R"({"error":{"code":"manifest_unknown","message":"no such manifest"}})";
    // Rows of status and body against the expected code, exit class and message. A top-level
    // message beats detail and error.message, while the code still comes from error.code. A detail
    // that is a list is no text, so the status wording is used. 409 has no wording beyond its HTTP
    // number. A 200 answer to rollback is refused because only 202 is accepted.
    const struct {
        const char* name;
        int status;
        std::string body;
        std::string code;
        int cls;
        std::string message;
    } cases[] = {
        {"404 with an error record", 404, envelope, "manifest_unknown", 4, "no such manifest"},
        {"404 empty", 404, "", "", 4, "resource not found"},
        {"top-level message first", 400, R"({"message":"m","detail":"d","error":{"code":"c","message":"e"}})", "c", 2,
         "m"},
        {"detail", 422, R"({"detail":"bad manifest"})", "", 2, "bad manifest"},
        {"list detail is no text", 422, R"({"detail":[{"msg":"x"}]})", "", 2, "the server rejected the request"},
        {"401", 401, "{}", "", 3, "not authenticated -- run `vexamoor auth login`"},
        {"403", 403, envelope, "manifest_unknown", 5, "no such manifest"},
        {"409 has no wording of its own", 409, "", "", 1, "the server returned HTTP 409"},
        {"409 with a detail", 409, R"({"detail":"busy"})", "", 1, "busy"},
        {"503", 503, "", "", 6, "the VexaMoor platform is temporarily unavailable"},
        {"500", 500, "oops", "", 1, "the server returned HTTP 500"},
        {"rollback answered 200", 200, "{}", "", 1, "the server returned HTTP 200"},
    };
    // The rollback route is scripted afresh in each pass, so each case sees only its own answer.
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        script("POST", rollback, cs.status, cs.body);
        expect_refusal(gw.RollbackWorkspacePublication(c, platform.url(), kToken, kWs, kManifest).error(), cs.code,
                       cs.cls, cs.message);
    }
    // A rejection envelope is not examined: its message is the detail.
    const std::string rejection =
        R"({"error":{"code":"policy_denied","kind":"authorization","correlation_id":"c-1","message":"rejected: x — )"
        R"(where: w — fix: f — more: vexamoor explain policy_denied — correlation: c-1 [code=policy_denied]"}})";
    // The rejection's message is passed on whole, separators and correlation included, with class
    // 5 from the 403.
    script("GET", latest, 403, rejection);
    auto r = gw.LatestWorkspacePublishAttempt(c, platform.url(), kToken, kWs);
    expect_refusal(r.error(), "policy_denied", 5,
                   "rejected: x — where: w — fix: f — more: vexamoor explain policy_denied — correlation: c-1 "
                   "[code=policy_denied]");
    // A 200 without a JSON type is a refusal; one whose body does not decode
    // is the network failure.
    script("GET", latest, 200, R"({"message":"plain"})", "text/plain");
    expect_refusal(gw.LatestWorkspacePublishAttempt(c, platform.url(), kToken, kWs).error(), "", 1, "plain");
    // A JSON null under a non-JSON type yields no decoded record, so it is a refusal with the
    // status wording rather than no attempt.
    script("GET", latest, 200, "null", "text/plain");
    expect_refusal(gw.LatestWorkspacePublishAttempt(c, platform.url(), kToken, kWs).error(), "", 1,
                   "the server returned HTTP 200");
    // An id that is a number fails to decode. That surfaces as the general network failure with
    // class 6, not as a refusal.
    script("GET", latest, 200, R"({"id":5})");
    auto broken = gw.LatestWorkspacePublishAttempt(c, platform.url(), kToken, kWs);
    expect_failure(broken.error(), 6, "could not reach the VexaMoor platform");
    EXPECT_EQ(errs::as<ports::PublishRefusal>(broken.error()), nullptr);
    // The same holds for an accepted rollback whose attempt is a list instead of an object.
    script("POST", rollback, 202, R"({"attempt":[]})");
    expect_failure(gw.RollbackWorkspacePublication(c, platform.url(), kToken, kWs, kManifest).error(), 6,
                   "could not reach the VexaMoor platform");
}

// Every call gets an invalid origin as well, so the expected message shows which check runs first.
// All are class 2, none is a refusal, and the unchanged request count shows none reached the fake.
TEST_F(PublicationsFixture, IdentifiersAreCheckedInOrderBeforeAnyRequest) {
    // Taken before the table, because each call in the initialiser runs right there, in the order
    // written. The executions list spells Workspace with a capital W. An empty workspace id passes
    // on to the origin check, since for that call it means no filter.
    const size_t before = platform.server().request_count();
    const struct {
        const char* name;
        errs::Error err;
        const char* message;
    } cases[] = {
        {"latest", gw.LatestWorkspacePublishAttempt(c, kBadOrigin, kToken, "w").error(),
         "workspace id \"w\" is not a UUID"},
        {"latest: origin", gw.LatestWorkspacePublishAttempt(c, kBadOrigin, kToken, kWs).error(), kBadOriginText},
        {"rollback: workspace first", gw.RollbackWorkspacePublication(c, kBadOrigin, kToken, "w", "m").error(),
         "workspace id \"w\" is not a UUID"},
        {"rollback: manifest", gw.RollbackWorkspacePublication(c, kBadOrigin, kToken, kWs, "m").error(),
         "Deployment Manifest id \"m\" is not a UUID"},
        {"rollback: origin", gw.RollbackWorkspacePublication(c, kBadOrigin, kToken, kWs, kManifest).error(),
         kBadOriginText},
        {"attempt: workspace", gw.WorkspacePublishAttempt(c, kBadOrigin, kToken, "w", "a").error(),
         "workspace id \"w\" is not a UUID"},
        {"attempt: attempt", gw.WorkspacePublishAttempt(c, kBadOrigin, kToken, kWs, "a").error(),
         "delivery attempt id \"a\" is not a UUID"},
        {"executions", gw.ListExecutions(c, kBadOrigin, kToken, "w", 1, 10).error(),
         "Workspace id \"w\" is not a UUID"},
        {"executions: origin", gw.ListExecutions(c, kBadOrigin, kToken, "", 1, 10).error(), kBadOriginText},
        {"execution", gw.Execution(c, kBadOrigin, kToken, "x").error(), "execution id \"x\" is not a UUID"},
        {"cancel execution", gw.CancelExecution(c, kBadOrigin, kToken, "x").error(),
         "execution id \"x\" is not a UUID"},
        {"logs", gw.ExecutionLogs(c, kBadOrigin, kToken, "x", 10, 0).error(), "execution id \"x\" is not a UUID"},
        {"logs: origin", gw.ExecutionLogs(c, kBadOrigin, kToken, kDone, 10, 0).error(), kBadOriginText},
        {"sandbox", gw.CancelSandbox(c, kBadOrigin, kToken, "s").error(), "sandbox id \"s\" is not a UUID"},
        {"sandbox: origin", gw.CancelSandbox(c, kBadOrigin, kToken, kOther).error(), kBadOriginText},
        {"report: origin", gw.SubmitReport(c, kBadOrigin, kToken, {"s", ""}).error(), kBadOriginText},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        expect_failure(cs.err, 2, cs.message);
        EXPECT_EQ(errs::as<ports::PublishRefusal>(cs.err), nullptr);
    }
    EXPECT_EQ(platform.server().request_count(), before);
}

// Lists, reads and cancels the fake's executions, and reads a finished execution's log in pages.
TEST_F(PublicationsFixture, ExecutionsAndTheirLogs) {
    // Page and size 0 are sent unchanged, and an empty workspace id adds no workspace_id
    // parameter.
    auto all = gw.ListExecutions(c, platform.url(), kToken, "", 0, 0);
    ASSERT_TRUE(all.ok()) << all.error()->message();
    EXPECT_EQ(last().target, "/api/executions?page=0&size=0");
    EXPECT_EQ(all->Items.size(), 4u);
    EXPECT_EQ(all->Total, 4);

    // An upper-case workspace id is sent as the filter in canonical lower-case form.
    auto mine = gw.ListExecutions(c, platform.url(), kToken, "3F1C2A8E-6B0D-4C55-9A2E-1D2F3A4B5C6D", 1, 10);
    ASSERT_TRUE(mine.ok());
    EXPECT_EQ(last().target, std::string("/api/executions?page=1&size=10&workspace_id=") + kWs);
    ASSERT_EQ(mine->Items.size(), 2u);
    const ports::Execution& running = mine->Items[0];
    EXPECT_EQ(running.ID, kRunning);
    EXPECT_EQ(running.Type, "job");
    EXPECT_EQ(running.Status, "running");
    EXPECT_EQ(running.Trigger, "user");
    // A running execution has no duration or record counts; the finished one below has all three.
    EXPECT_FALSE(running.DurationMS);
    EXPECT_FALSE(running.RecordsRead);
    EXPECT_FALSE(running.RecordsWritten);
    const ports::Execution& done = mine->Items[1];
    EXPECT_EQ(done.DurationMS, std::optional<int64_t>(1200));
    EXPECT_EQ(done.RecordsRead, std::optional<int64_t>(10));
    EXPECT_EQ(done.RecordsWritten, std::optional<int64_t>(5));
    EXPECT_EQ(done.Trigger, "schedule");
    EXPECT_EQ(mine->Page, 1);
    EXPECT_EQ(mine->Pages, 1);
    EXPECT_EQ(mine->Size, 10);

    // Cancelling a running execution, then the same again, and a finished one.
    ASSERT_TRUE(gw.CancelExecution(c, platform.url(), kToken, kRunning).ok());
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().path, std::string("/api/executions/") + kRunning + "/cancel");
    EXPECT_EQ(last().body, "");
    auto one = gw.Execution(c, platform.url(), kToken, kRunning);
    ASSERT_TRUE(one.ok()) << one.error()->message();
    EXPECT_EQ(last().path, std::string("/api/executions/") + kRunning);
    EXPECT_EQ(one->Status, "cancelled");
    // A repeated cancel is a 409 from the fake. Outside the publication calls the general failure
    // mapping applies, with its own longer wording and no platform code.
    expect_failure(gw.CancelExecution(c, platform.url(), kToken, kRunning).error(), 1,
                   "the server returned HTTP 409 without a usable rejection; retry once, then contact VexaMoor "
                   "support if it persists");
    // The general not-found text appends the status text, unlike the publication refusal.
    expect_failure(gw.Execution(c, platform.url(), kToken, kOther).error(), 4, "resource not found: Not Found");

    // A whole log read page by page from each answer's next offset.
    std::vector<std::string> messages;
    // The loop runs while the optional holds a value, so a present 0 would keep it going; only an
    // absent next offset ends it. The page bound stops a run that never ends.
    std::optional<int64_t> offset = 0;
    int pages = 0;
    while (offset) {
        auto page = gw.ExecutionLogs(c, platform.url(), kToken, kDone, 2, *offset);
        ASSERT_TRUE(page.ok()) << page.error()->message();
        EXPECT_EQ(last().target, std::string("/api/execution-logs?execution_id=") + kDone +
                                     "&limit=2&offset=" + std::to_string(*offset));
        for (const auto& l : page->Items) messages.push_back(l.Level + ":" + l.Message);
        offset = page->NextOffset;
        ASSERT_LT(++pages, 10);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"info:step 1", "debug:step 2", "warning:step 3", "error:step 4",
                                                  "info:step 5"}));
    // Limit 1 from offset 0 gives just the first entry, with its timestamp kept to the second.
    auto first = gw.ExecutionLogs(c, platform.url(), kToken, kDone, 1, 0);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first->Items.size(), 1u);
    EXPECT_EQ(first->Items[0].Timestamp.rfc3339(), "2024-01-02T03:04:00Z");
    // Limit 0 is sent as it is; the fake refuses it.
    expect_failure(gw.ExecutionLogs(c, platform.url(), kToken, kDone, 0, 0).error(), 2,
                   "the server rejected the request");
    // The request still carries limit=0 as given.
    EXPECT_EQ(last().target, std::string("/api/execution-logs?execution_id=") + kDone + "&limit=0&offset=0");
    // "next_offset" 0 is present, and no items is an empty list.
    script("GET", "/api/execution-logs", 200, R"({"items":[],"total_count":0,"next_offset":0})");
    auto zero = gw.ExecutionLogs(c, platform.url(), kToken, kDone, 5, 0);
    ASSERT_TRUE(zero.ok());
    EXPECT_TRUE(zero->Items.empty());
    // next_offset 0 stays a present 0, distinct from an absent offset.
    EXPECT_EQ(zero->NextOffset, std::optional<int64_t>(0));
}

// Malformed, failing and unusual answers to the execution, list and cancel calls.
TEST_F(PublicationsFixture, ExecutionFailures) {
    const std::string one = std::string("/api/executions/") + kDone;
    // A 200 whose type is not JSON decodes nothing and is reported with the status wording, class
    // 1.
    script("GET", one, 200, "{}", "text/plain");
    expect_failure(gw.Execution(c, platform.url(), kToken, kDone).error(), 1, "the server returned HTTP 200");
    // An id that is not a UUID fails decoding and is reported as the network failure, class 6.
    script("GET", one, 200, R"({"id":"not-a-uuid"})");
    expect_failure(gw.Execution(c, platform.url(), kToken, kDone).error(), 6, "could not reach the VexaMoor platform");
    // A success answer that names no execution is malformed (code 6): a watch
    // would otherwise poll an empty status until its deadline.
    const std::string no_id = R"({"type":"job","status":"running","trigger_source":"user",)"
                              R"("created_at":"2024-01-02T03:04:05Z"})";
    for (const std::string& body : {std::string("null"), no_id}) {
        script("GET", one, 200, body);
        expect_failure(gw.Execution(c, platform.url(), kToken, kDone).error(), 6,
                       "the VexaMoor platform returned a malformed answer");
    }
    // One item without an id makes the whole list malformed.
    script("GET", "/api/executions", 200, R"({"items":[)" + no_id + R"(],"page":1,"pages":1,"size":10,"total":1})");
    expect_failure(gw.ListExecutions(c, platform.url(), kToken, "", 1, 10).error(), 6,
                   "the VexaMoor platform returned a malformed answer");
    // For 503 the body's detail follows the status wording after a colon.
    script("GET", "/api/executions", 503, R"({"detail":"maintenance"})");
    expect_failure(gw.ListExecutions(c, platform.url(), kToken, "", 1, 10).error(), 6,
                   "the VexaMoor platform is temporarily unavailable: maintenance");
    const std::string cancel = one + "/cancel";
    const std::string sandbox = std::string("/api/sandboxes/") + kOther;
    // Any of 200, 202 and 204 counts as success for cancelling an execution and deleting a
    // sandbox, whatever the body holds, even text that is not JSON or a lone brace.
    for (int status : {200, 202, 204}) {
        script("POST", cancel, status, status == 204 ? "" : "not json");
        script("DELETE", sandbox, status, status == 204 ? "" : "{");
        EXPECT_TRUE(gw.CancelExecution(c, platform.url(), kToken, kDone).ok()) << status;
        EXPECT_TRUE(gw.CancelSandbox(c, platform.url(), kToken, kOther).ok()) << status;
    }
    // With an empty body the 404 text has no suffix.
    script("POST", cancel, 404, "");
    script("DELETE", sandbox, 409, "");
    expect_failure(gw.CancelExecution(c, platform.url(), kToken, kDone).error(), 4, "resource not found");
    expect_failure(gw.CancelSandbox(c, platform.url(), kToken, kOther).error(), 1,
                   "the server returned HTTP 409 without a usable rejection; retry once, then contact VexaMoor "
                   "support if it persists");
    // A handler that closes the connection without answering is reported as the network failure.
    platform.handle("GET", one, [](Exchange& ex) { ex.close(); });
    expect_failure(gw.Execution(c, platform.url(), kToken, kDone).error(), 6, "could not reach the VexaMoor platform");
}

// Cancels a sandbox of the fake and submits problem reports.
TEST_F(PublicationsFixture, SandboxesAndReports) {
    // The upper-case spelling of kOther; the request path shows it sent in lower case.
    const std::string upper = "5C4B3A29-1807-4F6E-9D5C-4B3A29180716";
    ASSERT_TRUE(gw.CancelSandbox(c, platform.url(), kToken, upper).ok());
    EXPECT_EQ(last().method, "DELETE");
    EXPECT_EQ(last().path, std::string("/api/sandboxes/") + kOther);
    // Once deleted, the sandbox is gone, so the same cancel is not found.
    expect_failure(gw.CancelSandbox(c, platform.url(), kToken, kOther).error(), 4, "resource not found: Not Found");

    auto r = gw.SubmitReport(c, platform.url(), kToken, {"CLI crashes", "## Steps\n1. run"});
    ASSERT_TRUE(r.ok()) << r.error()->message();
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().path, "/api/report");
    // The body holds both subject and body. The next report shows an empty body left out of the
    // request.
    EXPECT_EQ(last().body, R"({"body":"## Steps\n1. run","subject":"CLI crashes"})");
    // The fake numbers reports in order and builds each link from its own origin.
    EXPECT_EQ(r->Identifier, "RPT-0001");
    EXPECT_EQ(r->URL, platform.url("/support/reports/RPT-0001"));
    auto second = gw.SubmitReport(c, platform.url(), kToken, {"only a subject", ""});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(last().body, R"({"subject":"only a subject"})");
    EXPECT_EQ(second->Identifier, "RPT-0002");
    // An empty subject is rejected by the fake with class 2.
    expect_failure(gw.SubmitReport(c, platform.url(), kToken, {"", ""}).error(), 2,
                   "the server rejected the request");
    // A scripted 200 is not an answer the report call accepts, so it fails with the status
    // wording.
    script("POST", "/api/report", 200, R"({"identifier":"x","url":"u"})");
    expect_failure(gw.SubmitReport(c, platform.url(), kToken, {"s", ""}).error(), 1, "the server returned HTTP 200");
}

}  // namespace gateway_publications
}  // namespace
}  // namespace vexamoor::platformapi
