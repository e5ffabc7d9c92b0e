// The agent and ask operations of the gateway over real loopback HTTP against
// the fake platform: Agents created, listed, read, their conversations and
// sessions; the identifier checks before anything is sent; and the Ask
// exchange with its own request, exact numbers and refusal mapping.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "adapters/httpclient/client.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/gateway_testutil.h"
#include "clierr/clierr.h"
#include "testsupport/fakeplatform/fake_platform.h"

namespace vexamoor::platformapi {
namespace {
namespace gateway_agents {

using testsupport::FakePlatform;

// Runs the gateway's agent and Ask operations over real loopback HTTP against a fake platform that
// accepts one token and knows one Workspace. Each test checks both the exact requests the fake
// records and the mapped results. The fixture wraps one real HTTP client in two counting clients:
// one is handed to the gateway as its general client and one as its Ask client, so tests can prove
// which path a call took and that rejected input sent nothing. override_route scripts statuses and
// bodies the fake would not produce on its own.
const char* kToken = "token-agents";
const char* kWs = "3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d";
// An agent id the fake platform never created, used for not-found answers and overridden routes.
const char* kAgent = "6a7b8c9d-0e1f-4a2b-8c3d-4e5f6a7b8c9d";

using testutil::CountingClient;

struct AgentsFixture : testutil::StrictPlatformTest {
    // Each request through the real client is bounded to ten seconds.
    std::unique_ptr<httpclient::Client> real = httpclient::New(std::chrono::seconds(10));
    CountingClient general{*real};
    CountingClient ask_client{*real};
    // The general client fills both of the first two slots and the Ask client the last, so
    // general.calls and ask_client.calls separate the two paths.
    Gateway gw{general, general, ask_client};
    ctx::Context c = ctx::Context::background();

    AgentsFixture() {
        platform.accept_token(kToken);
        platform.add_workspace({kWs, "finance", "Finance", "", 1});
    }
    std::string origin() { return platform.url(); }
    // The newest request the fake server recorded; it must follow a call that reached the server.
    testsupport::RecordedRequest last() { return platform.server().requests().back(); }
    std::string agents_path() { return std::string("/api/workspaces/") + kWs + "/agent/agents"; }
};

using testutil::code_of;
// Empty when the error carries no safe message.
std::string safe_of(const errs::Error& e) { return errs::find_safe_message(e).value_or(""); }

TEST_F(AgentsFixture, CreateListReadConversationAndSession) {
    // The title is sent only when given; "is_private" always, false included.
    struct Create {
        ports::AgentCreateRequest in;
        const char* body;
    };
    const Create creates[] = {
        {{std::nullopt, false}, R"({"is_private":false})"},
        {{std::string(""), true}, R"({"is_private":true,"title":""})"},
        {{std::string("Sales <review>"), false}, R"({"is_private":false,"title":"Sales \u003creview\u003e"})"},
    };
    std::vector<std::string> ids;
    // Each creation is checked against the recorded POST and against the fake's fixed answer
    // fields, such as the trigger and the creation time.
    for (const auto& cr : creates) {
        auto a = gw.CreateAgent(c, origin(), kToken, kWs, cr.in);
        ASSERT_TRUE(a.ok()) << a.error()->message();
        EXPECT_EQ(last().method, "POST");
        EXPECT_EQ(last().target, agents_path());
        EXPECT_EQ(last().body, cr.body);
        EXPECT_EQ(last().header("Authorization"), std::string("Bearer ") + kToken);
        EXPECT_EQ(a->WorkspaceID, kWs);
        EXPECT_EQ(a->Private, cr.in.Private);
        EXPECT_EQ(a->Trigger, "interactive");
        EXPECT_EQ(a->LastMessagePreview, "");
        EXPECT_FALSE(a->LastMessageAt);
        EXPECT_EQ(a->CreatedAt.rfc3339(), "2024-01-02T03:04:05Z");
        ids.push_back(a->ID);
    }

    // "limit" is always sent, zero included; "triggers" never.
    auto none = gw.ListAgents(c, origin(), kToken, kWs, 0);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    // The fake answers limit 0 with no agents, but the query is still sent.
    EXPECT_EQ(last().target, agents_path() + "?limit=0");
    // With limit 2, the first two created agents come back in creation order; the second was
    // created with an empty title.
    auto two = gw.ListAgents(c, origin(), kToken, kWs, 2);
    ASSERT_TRUE(two.ok());
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].ID, ids[0]);
    EXPECT_EQ((*two)[1].Title, "");
    EXPECT_EQ(last().target, agents_path() + "?limit=2");

    // Upper-case identifiers are sent in canonical form.
    std::string upper = ids[2];
    // Upper-casing the third id checks that it is still accepted and that the path carries the
    // lower-case canonical form.
    for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    auto one = gw.Agent(c, origin(), kToken, kWs, upper);
    ASSERT_TRUE(one.ok()) << one.error()->message();
    EXPECT_EQ(one->Title, "Sales <review>");
    EXPECT_EQ(last().target, agents_path() + "/" + ids[2]);

    // The transcript fields come from the fake platform's fixed conversation of one message, one
    // tool call and one tool result.
    auto conv = gw.AgentConversation(c, origin(), kToken, kWs, ids[0]);
    ASSERT_TRUE(conv.ok()) << conv.error()->message();
    EXPECT_EQ(last().target, agents_path() + "/" + ids[0] + "/conversation");
    EXPECT_EQ(conv->SchemaVersion, "v1");
    EXPECT_EQ(conv->PiFormatVersion, 3);
    EXPECT_FALSE(conv->Cursor);
    ASSERT_EQ(conv->Messages.size(), 1u);
    EXPECT_EQ(conv->Messages[0].Content, "How many orders?");
    ASSERT_EQ(conv->ToolCalls.size(), 1u);
    EXPECT_EQ(json::compact(conv->ToolCalls[0].Arguments), R"({"sql":"select count(*) from orders"})");
    ASSERT_EQ(conv->ToolResults.size(), 1u);
    EXPECT_EQ(conv->ToolResults[0].Content, "42");
    EXPECT_TRUE(conv->ToolResults[0].Details.is_null());

    auto session = gw.EnsureAgentSession(c, origin(), kToken, kWs, ids[0]);
    ASSERT_TRUE(session.ok()) << session.error()->message();
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().target, agents_path() + "/" + ids[0] + "/sessions");
    EXPECT_EQ(last().body, R"({"branch":"main"})");
    EXPECT_EQ(session->AgentID, ids[0]);
    EXPECT_TRUE(session->BridgeReady);
    // The fake builds the WebSocket token from the first eight characters of the agent id.
    EXPECT_EQ(session->WSToken, "ws-token-" + ids[0].substr(0, 8));
    ASSERT_TRUE(session->WSTokenExpiresAt);
    EXPECT_EQ(session->WSTokenExpiresAt->rfc3339(), "2030-01-02T03:04:05Z");

    // An Agent the platform does not know is a 404.
    auto gone = gw.Agent(c, origin(), kToken, kWs, kAgent);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(code_of(gone.error()), 4);
    EXPECT_EQ(gone.error()->message(), "resource not found: Agent not found");
}

TEST_F(AgentsFixture, IdentifiersAreCheckedBeforeAnythingIsSent) {
    using Op = std::function<errs::Error(const std::string& origin, const std::string& ws, const std::string& agent)>;
    struct Case {
        const char* name;
        Op op;
        bool has_agent;
    };
    const Case ops[] = {
        {"Agent", [&](auto& o, auto& w, auto& a) { return gw.Agent(c, o, kToken, w, a).error(); }, true},
        {"AgentConversation",
         [&](auto& o, auto& w, auto& a) { return gw.AgentConversation(c, o, kToken, w, a).error(); }, true},
        {"EnsureAgentSession",
         [&](auto& o, auto& w, auto& a) { return gw.EnsureAgentSession(c, o, kToken, w, a).error(); }, true},
        {"CreateAgent", [&](auto& o, auto& w, auto&) { return gw.CreateAgent(c, o, kToken, w, {}).error(); }, false},
        {"ListAgents", [&](auto& o, auto& w, auto&) { return gw.ListAgents(c, o, kToken, w, 5).error(); }, false},
    };
    // An origin with user info fails validation, so each stage passes only once the earlier
    // arguments are valid.
    const std::string bad_origin = "https://user@h.example";
    for (const auto& op : ops) {
        SCOPED_TRACE(op.name);
        // The Workspace id is looked at first, then the Agent id, then the origin.
        auto e = op.op(bad_origin, "12", "x");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->message(), "Workspace id \"12\" is not a UUID");
        EXPECT_EQ(code_of(e), 2);
        // CreateAgent and ListAgents take no agent id, so they go straight to the origin check.
        if (op.has_agent) {
            e = op.op(bad_origin, kWs, "not-an-agent");
            ASSERT_TRUE(e);
            EXPECT_EQ(e->message(), "agent id \"not-an-agent\" is not a UUID");
            EXPECT_EQ(code_of(e), 2);
        }
        e = op.op(bad_origin, kWs, kAgent);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->message(), "platform host \"https://user@h.example\" is not an absolute HTTP(S) URL");
        EXPECT_EQ(code_of(e), 2);
    }
    // No call at any stage reached the server or the general client.
    EXPECT_EQ(platform.server().request_count(), 0u);
    EXPECT_EQ(general.calls, 0);
}

TEST_F(AgentsFixture, AnswersOtherThanExpected) {
    const std::string agent_path = agents_path() + "/" + kAgent;
    const std::string agent_body = std::string(R"({"id":")") + kAgent + R"(","workspace_id":")" + kWs +
                                   R"(","owner_tenant_user_id":")" + kAgent +
                                   R"(","owned_by_current_user":false,"title":"t","status":"idle","trigger":"code",)"
                                   R"("is_private":false,"created_at":"2024-01-02T03:04:05Z",)"
                                   R"("updated_at":"2024-01-02T03:04:05Z","last_activity_at":"2024-01-02T03:04:05Z"})";
    // A creation answered 200 is not a success.
    platform.override_route("POST", agents_path(), 200, agent_body);
    auto created = gw.CreateAgent(c, origin(), kToken, kWs, {});
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(code_of(created.error()), 1);
    EXPECT_EQ(created.error()->message(), "the server returned HTTP 200");

    // The expected status with a body that does not decode is the network failure.
    platform.override_route("GET", agent_path, 200, R"({"id":"nope"})");
    auto broken = gw.Agent(c, origin(), kToken, kWs, kAgent);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(code_of(broken.error()), 6);
    EXPECT_EQ(broken.error()->message(), "could not reach the VexaMoor platform");

    // The 403 detail is appended to the permission-denied message.
    platform.override_route("GET", agents_path(), 403, R"({"detail":"not a member"})");
    auto denied = gw.ListAgents(c, origin(), kToken, kWs, 1);
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(code_of(denied.error()), 5);
    EXPECT_EQ(denied.error()->message(), "permission denied for this operation: not a member");

    // A null list is an empty list.
    platform.override_route("GET", agents_path(), 200, "null");
    auto empty = gw.ListAgents(c, origin(), kToken, kWs, 1);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());

    // Absent optional session fields.
    platform.override_route("POST", agent_path + "/sessions", 200,
                            std::string(R"({"session_id":"s","agent_id":")") + kAgent +
                                R"(","status":"starting","bridge_ready":false,"ws_url":"wss://x","ws_path":"/ws"})");
    // The session route answers without bridge_error, ws_token and ws_token_expires_at.
    auto session = gw.EnsureAgentSession(c, origin(), kToken, kWs, kAgent);
    ASSERT_TRUE(session.ok()) << session.error()->message();
    EXPECT_EQ(session->BridgeError, "");
    EXPECT_EQ(session->WSToken, "");
    EXPECT_FALSE(session->WSTokenExpiresAt);

    // Lists keep the answer's order; absent tool name and details stay empty.
    platform.override_route(
        "GET", agent_path + "/conversation", 200,
        R"({"schema_version":"v1","source_kind":"pi_session","completeness":"tail","cursor":"c-9",)"
        R"("diagnostics":[{"code":"truncated","severity":"warning","record_index":4}],)"
        R"("messages":[{"id":"b","sequence":9,"role":"assistant","content":"x","display":false},)"
        R"({"id":"a","sequence":2,"role":"user","content":"y"}],)"
        R"("tool_results":[{"id":"r","sequence":1,"tool_call_id":"t","is_error":true}]})");
    // Messages arrive with sequences 9 then 2 and stay in that order. There is no tool_calls list,
    // and the one tool result lacks tool_name, details and content.
    auto conv = gw.AgentConversation(c, origin(), kToken, kWs, kAgent);
    ASSERT_TRUE(conv.ok()) << conv.error()->message();
    EXPECT_EQ(conv->Completeness, "tail");
    EXPECT_EQ(conv->Cursor, "c-9");
    ASSERT_EQ(conv->Diagnostics.size(), 1u);
    EXPECT_EQ(conv->Diagnostics[0].RecordIndex, 4);
    ASSERT_EQ(conv->Messages.size(), 2u);
    EXPECT_EQ(conv->Messages[0].ID, "b");
    EXPECT_EQ(conv->Messages[0].Display, false);
    EXPECT_EQ(conv->Messages[1].Sequence, 2);
    EXPECT_TRUE(conv->ToolCalls.empty());
    ASSERT_EQ(conv->ToolResults.size(), 1u);
    EXPECT_EQ(conv->ToolResults[0].ToolName, "");
    EXPECT_TRUE(conv->ToolResults[0].Details.is_null());
    // Absent content leaves the optional Content unset, unlike ToolName, which becomes empty.
    EXPECT_FALSE(conv->ToolResults[0].Content);
    EXPECT_TRUE(conv->ToolResults[0].IsError);
}

// Answers that name no Agent or session are malformed (code 6), never an
// Agent with the all-zero id.
TEST_F(AgentsFixture, AnswersWithoutAnAgentAreMalformed) {
    const std::string agent_path = agents_path() + "/" + kAgent;
    // An Agent body with every listed field except the ids.
    const std::string no_id = R"({"title":"t","status":"idle","trigger":"code","is_private":false})";
    // Each case scripts one route and names the call that hits it.
    const struct {
        const char* name;
        std::string method, path;
        int status;
        std::string body;
        std::function<errs::Error()> call;
    } cases[] = {
        {"null Agent", "GET", agent_path, 200, "null", [&] { return gw.Agent(c, origin(), kToken, kWs, kAgent).error(); }},
        {"Agent without id", "GET", agent_path, 200, no_id,
         [&] { return gw.Agent(c, origin(), kToken, kWs, kAgent).error(); }},
        {"created Agent without id", "POST", agents_path(), 201, no_id,
         [&] { return gw.CreateAgent(c, origin(), kToken, kWs, {}).error(); }},
        {"listed Agent without id", "GET", agents_path(), 200, "[" + no_id + "]",
         [&] { return gw.ListAgents(c, origin(), kToken, kWs, 5).error(); }},
        {"null session", "POST", agent_path + "/sessions", 200, " null ",
         [&] { return gw.EnsureAgentSession(c, origin(), kToken, kWs, kAgent).error(); }},
    };
    // The session case's " null " body checks that white space around null still counts as a null
    // answer.
    for (const auto& cs : cases) {
        platform.override_route(cs.method, cs.path, cs.status, cs.body);
        const errs::Error e = cs.call();
        ASSERT_TRUE(e) << cs.name;
        EXPECT_EQ(e->message(), "the VexaMoor platform returned a malformed answer") << cs.name;
        EXPECT_EQ(code_of(e), 6) << cs.name;
    }
}

// --- Ask ---------------------------------------------------------------------

ports::AskRequest question(std::string workspace = "") {
    ports::AskRequest r;
    // The question holds <, > and & so that the sent body shows the html_safe escaping.
    r.Question = "How many <orders> & returns?";
    r.Workspace = std::move(workspace);
    r.MaxSteps = 8;
    // Later Ask calls that reuse this key with another question are refused by the fake as an
    // idempotency mismatch.
    r.IdempotencyKey = "key-1";
    return r;
}

TEST_F(AgentsFixture, AskSendsItsRequestOverTheAskClient) {
    // The trailing slash on the URL is dropped, and the padded Workspace reference is trimmed to
    // "finance".
    auto a = gw.Ask(c, platform.url("/api/ask/"), kToken, question("  finance\t"));
    ASSERT_TRUE(a.ok()) << a.error()->message();
    EXPECT_EQ(ask_client.calls, 1);
    // Ask reached the fake only through the Ask client.
    EXPECT_EQ(general.calls, 0);
    const auto req = last();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/ask");
    EXPECT_EQ(req.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Accept"), "application/json");
    EXPECT_EQ(req.header("Idempotency-Key"), "key-1");
    // 36 characters is the length of a hyphenated UUID string.
    EXPECT_EQ(req.header("X-Request-ID").size(), 36u);
    EXPECT_EQ(req.body,
              R"({"question":"How many \u003corders\u003e \u0026 returns?","workspace":"finance","max_steps":8})");

    EXPECT_EQ(a->Kind, "table");
    EXPECT_EQ(a->Model, "fake-ask-1");
    EXPECT_EQ(a->Workspace.Chosen, "finance");
    EXPECT_EQ(a->Workspace.How, "explicit");
    EXPECT_EQ(a->Workspace.Candidates, std::vector<std::string>{"finance"});
    EXPECT_EQ(a->Table.Columns, (std::vector<std::string>{"n", "big", "ratio"}));
    ASSERT_EQ(a->Table.Rows.size(), 1u);
    // Numbers keep their digits.
    EXPECT_EQ(a->Table.Rows[0][1].as_number().text, "12345678901234567890");
    EXPECT_EQ(a->Table.Rows[0][2].as_number().text, "0.10000000000000000000001");
    // Body starts with the raw response text.
    EXPECT_EQ(a->Body.substr(0, 15), R"({"kind":"table")");

    // A blank Workspace reference is sent as null; invalid UTF-8 becomes U+FFFD.
    auto blank = question(" \t ");
    blank.Question = "bad \xff byte";
    // A new key keeps this changed question from colliding with key-1.
    blank.IdempotencyKey = "key-2";
    ASSERT_TRUE(gw.Ask(c, platform.url("/api/ask"), kToken, blank).ok());
    EXPECT_EQ(last().body, R"({"question":"bad \ufffd byte","workspace":null,"max_steps":8})");

    // The same key with another question is refused by the platform.
    auto other = question();
    other.Question = "Another question";
    auto refused = gw.Ask(c, platform.url("/api/ask"), kToken, other);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(code_of(refused.error()), 1);
    EXPECT_EQ(refused.error()->message(),
              "Ask VexaMoor refused a retry identity that belongs to different request contents; run the command "
              "again");
    // The idempotency refusal is not public, so it has no safe message.
    EXPECT_EQ(safe_of(refused.error()), "");
}

TEST_F(AgentsFixture, AskAnswersAndRefusals) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        int code;           // 0: success
        std::string message;
        bool is_public;
    };
    const std::string quota = "the Ask VexaMoor question package for this billing period is used up";
    // Each case scripts the Ask route once. The expected code, message and public flag follow
    // ask_error, api_error and the decode path.
    const Case cases[] = {
        {"disabled, nested code", 403, R"({"code":"","error":{"code":"ask_vexamoor_disabled"}})", 7,
         "Ask VexaMoor is not enabled for this tenant", true},
        {"disabled, top-level code", 403, R"({"code":"ask_vexamoor_disabled","detail":"off"})", 7,
         "Ask VexaMoor is not enabled for this tenant", true},
        {"quota with message", 429, R"({"code":"ask_quota_exhausted","message":"resets on the 1st"})", 8,
         quota + ": resets on the 1st", false},
        {"quota without detail", 429, R"({"error":{"code":"ask_quota_exhausted"}})", 8, quota, false},
        {"quota code on 403", 403, R"({"code":"ask_quota_exhausted"})", 5, "permission denied for this operation",
         false},
        {"other 409", 409, R"({"code":"busy"})", 1,
         "the server returned HTTP 409 without a usable rejection; retry once, then contact VexaMoor support if it "
         "persists",
         true},
        {"created is not ok", 201, R"({"kind":"text"})", 1, "the server returned HTTP 201", false},
        {"unavailable", 503, "", 6, "the VexaMoor platform is temporarily unavailable", false},
        {"null answer", 200, "null", 0, "", false},
        {"trailing text after the answer", 200, R"({"kind":"text","text":"hi"} trailing)", 0, "", false},
        {"keys in other case", 200, R"({"KIND":"text","Answer":{"Columns":["a"]}})", 0, "", false},
        {"empty answer", 200, "", 1, "the Ask service returned an unreadable answer", true},
        {"malformed answer", 200, R"({"kind":)", 1, "the Ask service returned an unreadable answer", true},
        {"wrong type", 200, R"({"kind":1})", 1, "the Ask service returned an unreadable answer", true},
        {"row not a list", 200, R"({"answer":{"rows":[1]}})", 1, "the Ask service returned an unreadable answer",
         true},
    };
    // The "null answer" and "keys in other case" bodies succeed, and both are checked field by
    // field after the loop.
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        platform.override_route("POST", "/api/ask", cs.status, cs.body);
        auto a = gw.Ask(c, platform.url("/api/ask"), kToken, question());
        if (cs.code == 0) {
            ASSERT_TRUE(a.ok()) << a.error()->message();
            // A success keeps the raw body verbatim, trailing text included.
            EXPECT_EQ(a->Body, cs.body);
            continue;
        }
        ASSERT_FALSE(a.ok());
        EXPECT_EQ(code_of(a.error()), cs.code);
        EXPECT_EQ(a.error()->message(), cs.message);
        // Public failures expose their message as the safe message; the others expose none.
        EXPECT_EQ(safe_of(a.error()), cs.is_public ? cs.message : "");
    }

    // A null top-level answer is an empty answer with every field at its default.
    platform.override_route("POST", "/api/ask", 200, "null");
    auto null_answer = gw.Ask(c, platform.url("/api/ask"), kToken, question());
    ASSERT_TRUE(null_answer.ok());
    EXPECT_EQ(null_answer->Kind, "");
    EXPECT_TRUE(null_answer->Table.Columns.empty());
    EXPECT_EQ(null_answer->Body, "null");
    // Keys are matched ignoring ASCII case at both levels, so KIND and Answer.Columns are read.
    platform.override_route("POST", "/api/ask", 200, R"({"KIND":"text","Answer":{"Columns":["a"]}})");
    auto folded = gw.Ask(c, platform.url("/api/ask"), kToken, question());
    ASSERT_TRUE(folded.ok());
    EXPECT_EQ(folded->Kind, "text");
    EXPECT_EQ(folded->Table.Columns, std::vector<std::string>{"a"});
}

TEST_F(AgentsFixture, AskURLAndNetworkFailures) {
    // A query, user info or fragment each makes the Ask URL invalid before anything is sent.
    for (const char* bad : {"https://h.example/api/ask?x=1", "https://u@h.example/api/ask", "https://h#f"}) {
        auto a = gw.Ask(c, bad, kToken, question());
        ASSERT_FALSE(a.ok()) << bad;
        EXPECT_EQ(code_of(a.error()), 2);
        EXPECT_NE(a.error()->message().find("is not an absolute HTTP(S) URL"), std::string::npos);
        // The URL error is not public.
        EXPECT_EQ(safe_of(a.error()), "");
    }
    EXPECT_EQ(ask_client.calls, 0);

    // Starting and then stopping a server yields a loopback URL that nothing listens on.
    std::string closed;
    {
        testsupport::HttpServer gone;
        closed = gone.url("/api/ask");
        gone.stop();
    }
    auto a = gw.Ask(c, closed, kToken, question());
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(code_of(a.error()), 6);
    // The unreachable failure's safe message is the could-not-reach text.
    EXPECT_EQ(safe_of(a.error()), "could not reach the VexaMoor platform");
}

}  // namespace gateway_agents
}  // namespace
}  // namespace vexamoor::platformapi
