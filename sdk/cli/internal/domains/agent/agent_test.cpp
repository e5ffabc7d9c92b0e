// The agent service over a recording Workspace selector and platform: the
// records it hands out, the conversation projection, the WebSocket URL of a
// session and the prepared prompt.
#include "domains/agent/agent.h"

#include <gtest/gtest.h>

#include "domains/agent/agent_testing.h"
#include "redact/redact.h"

namespace vexamoor::agent {
namespace {

using namespace testing;

// Turns a well-formed RFC 3339 literal into a Time for the fixtures.
timeutil::Time at(std::string_view text) { return *timeutil::parse_rfc3339(text); }

// Serialises a record to compact JSON text, so expectations compare whole strings, key order
// included.
std::string json_of(const auto& v) { return json::compact(json::to_json(v)); }

// Whether err is a failure with this code and message, public or not.
::testing::AssertionResult Failed(const errs::Error& err, int code, const std::string& message, bool is_public) {
    // A failure counts as public when its safe message equals its text. With no safe message the
    // empty fallback never matches a non-empty message, so is_public false passes.
    if (!err) return ::testing::AssertionFailure() << "no failure";
    const std::string safe = errs::find_safe_message(err).value_or("");
    if (clierr::ExitCode(err) != code || errs::text(err) != message || (safe == message) != is_public) {
        return ::testing::AssertionFailure() << clierr::ExitCode(err) << " " << errs::text(err) << " safe=" << safe;
    }
    return ::testing::AssertionSuccess();
}

TEST(WebSocketURL, SessionReferencesBecomeOneTokenURL) {
    // One case per row: want is the expected URL when code is 0, otherwise the failure's message
    // with its exit code and publicity.
    const struct {
        std::string name, origin, ws_url, ws_path, token;
        std::string want;  // the URL, or the failure's message
        int code = 0;      // 0: success
        bool is_public = false;
    } cases[] = {
        {"https ws_url: wss, query sorted, token last by name", "https://platform.test",
         "https://edge.test:8443/bridge/ws?b=2&a=1", "/ignored", "T", "wss://edge.test:8443/bridge/ws?a=1&b=2&token=T"},
        {"token parameters of the ws_url give way to exactly one", "https://platform.test",
         "wss://edge.test/ws?token=old&x=1&token=older", "", "fresh", "wss://edge.test/ws?token=fresh&x=1"},
        {"http ws_url and an upper-case scheme", "https://platform.test", "HTTP://edge.test/ws", "", "T",
         "ws://edge.test/ws?token=T"},
        {"fragment and other parts kept", "https://platform.test", "ws://u@edge.test/a%20b?z=%2F#frag", "", "T",
         "ws://u@edge.test/a%20b?token=T&z=%2F#frag"},
        {"token form-encoded", "https://platform.test", "wss://edge.test/ws", "", "a b+/&=",
         "wss://edge.test/ws?token=a+b%2B%2F%26%3D"},
        {"absolute ws_path drops the origin's path", "http://127.0.0.1:8080/base/path?q=1#f", "",
         "/api/workspaces/w/agent/ws?session=s", "T", "ws://127.0.0.1:8080/api/workspaces/w/agent/ws?session=s&token=T"},
        {"relative ws_path from the root", "https://platform.test/deep/er", "", "agent/ws", "T",
         "wss://platform.test/agent/ws?token=T"},
        {"host-relative ws_path brings its host", "https://platform.test", "", "//edge.test:9/ws", "T",
         "wss://edge.test:9/ws?token=T"},
        {"ftp ws_url", "https://platform.test", "ftp://edge.test/ws", "", "T",
         "session sess-1 returned an invalid WebSocket scheme", 1},
        {"ftp origin for a relative reference", "ftp://platform.test", "", "/ws", "T",
         "session sess-1 returned an invalid WebSocket scheme", 1},
        {"no token, checked before the URL", "https://platform.test", "ftp://edge.test/ws", "", "",
         "session sess-1 did not include a WebSocket token", 1},
        {"no reference", "https://platform.test", "", "", "T", "session sess-1 did not include a WebSocket URL", 1},
        {"reference that does not parse", "https://platform.test", "wss://edge.test:x/ws", "", "T",
         "session sess-1 returned an invalid WebSocket URL", 1},
        {"origin without a host", "platform.test", "", "/ws", "T",
         "the selected profile has an invalid platform origin", 1, true},
    };
    // Every case uses session id sess-1, which the failure messages name.
    for (const auto& c : cases) {
        ports::AgentSession s;
        s.SessionID = "sess-1";
        s.WSURL = c.ws_url;
        s.WSPath = c.ws_path;
        s.WSToken = c.token;
        auto got = WebSocketURL(c.origin, s);
        if (c.code == 0) {
            ASSERT_TRUE(got.ok()) << c.name << ": " << errs::text(got.error());
            EXPECT_EQ(*got, c.want) << c.name;
        } else {
            // A failing case must not yield a URL, and its error must match code, text and
            // publicity exactly.
            ASSERT_FALSE(got.ok()) << c.name << ": " << *got;
            EXPECT_TRUE(Failed(got.error(), c.code, c.want, c.is_public)) << c.name;
        }
    }
}

// The fixture times cover an offset with a trailing-zero fraction, a whole second in UTC, and nine
// fraction digits. These show how rfc3339_nano keeps offsets and trims zeros.
ports::Agent platform_agent() {
    ports::Agent a;
    a.ID = kAgentID;
    a.WorkspaceID = kWorkspaceID;
    a.OwnerTenantUserID = "0d5e8c1a-2b3c-4d5e-8f90-a1b2c3d4e5f6";
    a.Title = "Quarterly numbers";
    a.Status = "idle";
    a.Trigger = "interactive";
    a.Private = true;
    a.CreatedAt = at("2024-05-01T12:30:00.500+02:00");
    a.UpdatedAt = at("2024-05-01T10:30:00Z");
    a.LastActivityAt = at("2024-05-01T10:30:00.123456789Z");
    return a;
}

TEST(Records, SummaryAndDetailViews) {
    // The eight fields both views share, with created_at expected as 12:30:00.5+02:00: the .500
    // fraction is trimmed and the offset kept.
    const std::string common = R"({"id":")" + kAgentID +
                               R"(","title":"Quarterly numbers","status":"idle","trigger":"interactive","private":true,)"
                               R"("created_at":"2024-05-01T12:30:00.5+02:00","updated_at":"2024-05-01T10:30:00Z",)"
                               R"("last_activity_at":"2024-05-01T10:30:00.123456789Z")";
    ports::Agent a = platform_agent();
    EXPECT_EQ(json_of(SummaryRecord(a)), common + "}");
    // The detail view adds only workspace and owner here, since the preview is empty and no last
    // message time is set.
    EXPECT_EQ(json_of(DetailRecord(a)), common + R"(,"workspace_id":")" + kWorkspaceID +
                                            R"(","owner_tenant_user_id":"0d5e8c1a-2b3c-4d5e-8f90-a1b2c3d4e5f6"})");
    a.LastMessagePreview = "Revenue is up";
    a.LastMessageAt = at("2024-05-02T00:00:00-05:30");
    // DetailRecord assigns WorkspaceID unconditionally, and kOmitEmpty drops only an unset
    // optional, so an empty Workspace still appears as "".
    a.WorkspaceID.clear();  // present even when empty
    EXPECT_EQ(json_of(DetailRecord(a)), common + R"(,"workspace_id":"",)"
                                                 R"("owner_tenant_user_id":"0d5e8c1a-2b3c-4d5e-8f90-a1b2c3d4e5f6",)"
                                                 R"("last_message_preview":"Revenue is up",)"
                                                 R"("last_message_at":"2024-05-02T00:00:00-05:30"})");
}

// First a session with no token or bridge error, then one whose token leaked into its ws_url.
TEST(Records, SessionShowsTheTokenAsPresent) {
    ports::AgentSession s;
    s.SessionID = "sess-1";
    s.AgentID = kAgentID;
    s.Status = "running";
    s.WSPath = "/ws";
    // An empty BridgeError and an absent expiry show as null, and an empty token shows as "".
    EXPECT_EQ(json_of(ToSession(s)), R"({"session_id":"sess-1","agent_id":")" + kAgentID +
                                         R"(","status":"running","bridge_ready":false,"bridge_error":null,)"
                                         R"("ws_url":"","ws_path":"/ws","ws_token":"","ws_token_expires_at":null})");
    s.BridgeReady = true;
    s.BridgeError = "warming up";
    s.WSToken = "s3cr3t-token";
    s.WSURL = "wss://edge.test/ws?token=s3cr3t-token";  // a platform that leaks it into its URL
    s.WSTokenExpiresAt = at("2030-01-02T03:04:05Z");
    const std::string shown = json_of(ToSession(s));
    // The leaked token is replaced inside the URL, and ws_token only says "present".
    EXPECT_EQ(shown, R"({"session_id":"sess-1","agent_id":")" + kAgentID +
                         R"(","status":"running","bridge_ready":true,"bridge_error":"warming up",)"
                         R"("ws_url":"wss://edge.test/ws?token=[redacted]","ws_path":"/ws","ws_token":"present",)"
                         R"("ws_token_expires_at":"2030-01-02T03:04:05Z"})");
}

// An empty conversation first, then one exercising ordering, nulls and diagnostics.
TEST(Records, ConversationEntriesFollowTheSequence) {
    ports::AgentConversation c;
    c.SchemaVersion = "v1";
    c.SourceKind = "pi_session";
    c.Completeness = "tail";
    // Absent optionals serialise as null, and empty diagnostics and entries as empty arrays.
    EXPECT_EQ(json_of(ProjectConversation(c)),
              R"({"schema_version":"v1","source_kind":"pi_session","completeness":"tail","pi_format_version":null,)"
              R"("pi_session_id":null,"cursor":null,"diagnostics":[],"entries":[]})");

    c.PiFormatVersion = 3;
    c.PiSessionID = "pi-1";
    c.Cursor = "c-9";
    // The second diagnostic has no record index, which the projection turns into null.
    c.Diagnostics = {{"truncated", "warning", 4}, {"gap", "info", std::nullopt}};
    c.Messages.resize(2);
    c.Messages[0].ID = "m1";
    c.Messages[0].Sequence = 1;
    c.Messages[0].Role = "user";
    c.Messages[0].Content = "Hi";
    c.Messages[1].ID = "m3";
    c.Messages[1].Sequence = 3;
    c.Messages[1].Role = "assistant";
    c.Messages[1].Content = "Done";
    c.Messages[1].Reasoning = "because";
    // Expected back as 03:04:05.25Z, with the trailing zero trimmed.
    c.Messages[1].CreatedAt = at("2024-01-02T03:04:05.250Z");
    c.Messages[1].CustomType = "note";
    // A false display is kept as false, not turned into null.
    c.Messages[1].Display = false;
    // A tool call at sequence 2 must not appear among the entries.
    c.ToolCalls.resize(1);  // never an entry
    c.ToolCalls[0].ID = "call-1";
    c.ToolCalls[0].Sequence = 2;
    // Out of order, as a platform may send them; the second has no tool name.
    c.ToolResults.resize(2);
    // t3 has no tool name, content or details, so those keys show as null, and IsError makes its
    // status "error".
    c.ToolResults[0].ID = "t3";
    c.ToolResults[0].Sequence = 3;
    c.ToolResults[0].ToolCallID = "call-2";
    c.ToolResults[0].IsError = true;
    c.ToolResults[1].ID = "t2";
    c.ToolResults[1].Sequence = 2;
    c.ToolResults[1].ToolCallID = "call-1";
    c.ToolResults[1].ToolName = "sql";
    c.ToolResults[1].Content = "3 rows";
    // Details pass through as parsed JSON, and its object comes out as the nested value
    // {"rows":3}.
    c.ToolResults[1].Details = *json::parse(R"({"rows":3})");
    // Expected order m1, t2, m3, t3: m3 precedes t3 although both are at sequence 3. Each entry's
    // keys are alphabetical.
    EXPECT_EQ(json_of(ProjectConversation(c)),
              R"({"schema_version":"v1","source_kind":"pi_session","completeness":"tail","pi_format_version":3,)"
              R"("pi_session_id":"pi-1","cursor":"c-9",)"
              R"("diagnostics":[{"code":"truncated","record_index":4,"severity":"warning"},)"
              R"({"code":"gap","record_index":null,"severity":"info"}],"entries":[)"
              R"({"content":"Hi","created_at":null,"custom_type":null,"display":null,"id":"m1","kind":"message",)"
              R"("reasoning":null,"role":"user","sequence":1},)"
              R"({"content":"3 rows","created_at":null,"details":{"rows":3},"id":"t2","is_error":false,)"
              R"("kind":"tool_result","sequence":2,"status":"success","tool_call_id":"call-1","tool_name":"sql"},)"
              R"({"content":"Done","created_at":"2024-01-02T03:04:05.25Z","custom_type":"note","display":false,)"
              R"("id":"m3","kind":"message","reasoning":"because","role":"assistant","sequence":3},)"
              R"({"content":null,"created_at":null,"details":null,"id":"t3","is_error":true,"kind":"tool_result",)"
              R"("sequence":3,"status":"error","tool_call_id":"call-2","tool_name":null}]})");
}

// The service over the recording fakes.
struct Fixture {
    // One call log shared by the selector, platform and dialer fakes, so tests can check the order
    // of every call across them.
    std::vector<std::string> calls;
    RecordingSelector selector{calls};
    RecordingAPI api{calls};
    ScriptedDialer dialer{calls};
    // The registry the service remembers tokens into; tests read it back with Values.
    redact::Registry held;
    Service service{&selector, &api, &dialer, &held};
    Fixture() {
        api.agents = {platform_agent()};
        api.session.SessionID = "sess-1";
        api.session.Status = "running";
        // A relative ws_path and a token, so the prepared URL is resolved against the selected
        // host.
        api.session.WSPath = "/api/ws";
        api.session.WSToken = "ws-secret";
    }
};

// Covers the four read calls in turn, then failures of the platform and of the selection.
TEST(Service, ReadsSelectTheWorkspaceAndPassArgumentsThrough) {
    Fixture f;
    const auto bg = ctx::Context::background();
    // The limit is passed as given, even 0, and the log records it as limit=0.
    auto listed = f.service.List(bg, "work", "finance", 0);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    // A listing uses the summary view, so no Workspace is set.
    EXPECT_FALSE((*listed)[0].WorkspaceID.has_value());
    // An empty Workspace reference is passed through to the selector as is, logged as "select ".
    auto shown = f.service.View(bg, "work", "", kAgentID);
    ASSERT_TRUE(shown.ok());
    EXPECT_EQ(shown->WorkspaceID, kWorkspaceID);
    ASSERT_TRUE(f.service.ReadConversation(bg, "work", "finance", kAgentID).ok());
    auto ensured = f.service.Ensure(bg, "work", "finance", kAgentID);
    ASSERT_TRUE(ensured.ok());
    EXPECT_EQ(ensured->WSToken, "present");
    // Only the session token from Ensure is held; the reads remember nothing and Ensure skips the
    // access token.
    EXPECT_EQ(f.held.Values(), std::vector<std::string>{"ws-secret"});
    EXPECT_EQ(f.calls, (std::vector<std::string>{"select finance", "list limit=0", "select ", "agent " + kAgentID,
                                                 "select finance", "conversation " + kAgentID, "select finance",
                                                 "session " + kAgentID}));

    // Failures of the selection and of the platform pass through unchanged.
    f.calls.clear();
    f.api.failure = ports::NewPublicFailure(clierr::kPermissionDenied, "permission denied");
    // The platform failure keeps its exit code 5 and stays public.
    EXPECT_TRUE(Failed(f.service.View(bg, "work", "finance", kAgentID).error(), 5, "permission denied", true));
    f.selector.failure = ports::NewPublicFailure(clierr::kInvalidArgument, "a Workspace is required");
    // api.failure is still set, but the selection fails first, so no list call appears in the log.
    EXPECT_TRUE(Failed(f.service.List(bg, "work", "", 100).error(), 2, "a Workspace is required", true));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"select finance", "agent " + kAgentID, "select "}));
}

TEST(Service, PrepareSend) {
    const auto bg = ctx::Context::background();
    {
        // No agent and no title: an Agent is created without a title; private is always sent.
        Fixture f;
        // An empty AgentID leads to a create call, and the prompt keeps its surrounding spaces.
        auto p = f.service.PrepareSend(bg, {.Prompt = "  hi ", .Workspace = "finance", .Profile = "work"});
        ASSERT_TRUE(p.ok()) << errs::text(p.error());
        EXPECT_EQ(f.calls, (std::vector<std::string>{"select finance", "create title=- private=false",
                                                     "session " + kCreatedID}));
        EXPECT_EQ(p->WorkspaceID, kWorkspaceID);
        EXPECT_EQ(p->AgentID, kCreatedID);
        EXPECT_EQ(p->Prompt, "  hi ");
        // The ws_path /api/ws resolves against the selected host with wss and one token parameter.
        EXPECT_EQ(p->WebSocketURL, "wss://platform.test/api/ws?token=ws-secret");
        EXPECT_EQ(p->Session.WSToken, "present");
        EXPECT_EQ(p->Session.AgentID, kCreatedID);
        // The access token is remembered first, then the session token.
        EXPECT_EQ(f.held.Values(), (std::vector<std::string>{"access-token", "ws-secret"}));
    }
    {
        Fixture f;
        // A given title and Private true reach the create call. With no Workspace the selection is
        // logged as "select ".
        auto p = f.service.PrepareSend(bg, {.Prompt = "hi", .Title = "Q3", .Private = true});
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(f.calls[1], "create title=\"Q3\" private=true");
    }
    {
        // An existing Agent: nothing is created.
        Fixture f;
        // A named Agent skips creation, and the title is then ignored.
        auto p = f.service.PrepareSend(bg, {.Prompt = "hi", .AgentID = kAgentID, .Title = "ignored"});
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(f.calls, (std::vector<std::string>{"select ", "session " + kAgentID}));
    }
    {
        // A failure after the creation is returned; the Agent stays created.
        Fixture f;
        // The session step fails after the create call succeeded, and the created Agent is not
        // removed.
        f.api.session_failure = ports::NewPublicFailure(clierr::kNetwork, "could not reach the VexaMoor platform");
        auto p = f.service.PrepareSend(bg, {.Prompt = "hi"});
        EXPECT_TRUE(Failed(p.error(), 6, "could not reach the VexaMoor platform", true));
        EXPECT_EQ(f.calls, (std::vector<std::string>{"select ", "create title=- private=false",
                                                     "session " + kCreatedID}));
    }
    {
        Fixture f;
        // With no session token, URL building fails with code 1 and a message that is not public,
        // after both platform calls.
        f.api.session.WSToken.clear();
        EXPECT_TRUE(Failed(f.service.PrepareSend(bg, {.Prompt = "hi", .AgentID = kAgentID}).error(), 1,
                           "session sess-1 did not include a WebSocket token", false));
    }
}

}  // namespace
}  // namespace vexamoor::agent
