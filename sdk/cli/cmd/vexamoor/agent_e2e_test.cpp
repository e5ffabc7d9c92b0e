// End-to-end runs of the agent commands: the built executable against the
// standalone fake platform with an environment token. The fake's session
// WebSockets play scripted turns chosen by the prompt and record each turn
// (what was dialled, the prompt frame, the client's close); one case dials
// wss:// against a loopback TLS server whose test CA the child trusts through
// SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "adapters/httpclient/client.h"
#include "json/value.h"
#include "testsupport/e2e/e2e_expect.h"
#include "testsupport/e2e/e2e_support.h"
#include "testsupport/tls_websocket_server.h"
#include "testsupport/waits.h"

namespace vexamoor::e2e {
namespace {

constexpr const char* kEnvironmentToken = "vxe2e-agent-environment-token";
constexpr const char* kFinance = "f1a2b3c4-0000-4000-8000-000000000001";
constexpr const char* kResearch = "f1a2b3c4-0000-4000-8000-000000000002";
constexpr const char* kQuiet = "f1a2b3c4-0000-4000-8000-000000000003";  // never has an Agent
constexpr const char* kKnownAgent = "a9e00000-0000-4000-8000-000000000001";  // its session is scripted (wss)

std::string seed_for(const std::string& wss_url) {
    const std::string session = R"({"session_id":"sess-tls","agent_id":")" + std::string(kKnownAgent) +
                                R"(","status":"running","bridge_ready":true,"ws_url":")" + wss_url +
                                R"(?token=stale","ws_path":"","ws_token":"tls-session-token"})";
    return R"({"tokens":[")" + std::string(kEnvironmentToken) + R"("],"workspaces":[)" +
           R"({"id":")" + kFinance + R"(","name":"finance","display_name":"Finance"},)" +
           R"({"id":")" + kResearch + R"(","name":"R&D","display_name":"Research"},)" +
           R"({"id":")" + kQuiet + R"(","name":"quiet","display_name":"Quiet"}],"overrides":[)" +
           R"({"method":"POST","path":"/api/workspaces/)" + kFinance + "/agent/agents/" + kKnownAgent +
           R"(/sessions","status":200,"body":)" + session + "}]}";
}

// The agent id of a plain-text turn's header ("Agent: <id>").
std::string header_agent(const std::string& out) {
    const std::string prefix = "Agent: ";
    if (out.rfind(prefix, 0) != 0) return "";
    return out.substr(prefix.size(), out.find('\n') - prefix.size());
}

std::string header(const std::string& agent, const std::string& workspace_word) {
    return "Agent: " + agent + "\nSession: sess-" + agent.substr(0, 8) +
           " (running)\nContinue: vexamoor agent send '<next prompt>' --workspace " + workspace_word + " --agent " +
           agent + "\n\n";
}

// One line of the typed stream, in JSON.
std::string v1_line(const std::string& agent, const std::string& kind, const std::string& text, bool terminal) {
    const std::string text_json = text.empty() ? "null" : "\"" + text + "\"";
    return R"({"schema_version":1,"kind":")" + kind + R"(","agent_id":")" + agent + R"(","session_id":"sess-)" +
           agent.substr(0, 8) + R"(","text":)" + text_json + R"(,"tool_name":null,"terminal":)" +
           (terminal ? "true" : "false") + R"(,"error":null})" "\n";
}

std::string v1_error(const std::string& agent, const std::string& code, const std::string& message,
                     const std::string& hint) {
    return R"({"schema_version":1,"kind":"error","agent_id":")" + agent + R"(","session_id":"sess-)" +
           agent.substr(0, 8) + R"(","text":null,"tool_name":null,"terminal":true,"error":{"code":")" + code +
           R"(","message":")" + message + R"(","hint":)" + (hint.empty() ? "null" : "\"" + hint + "\"") +
           R"(,"docs_url":null}})" "\n";
}

// The agent id of a typed stream's first line.
std::string stream_agent(const std::string& out) {
    auto v = json::parse(out.substr(0, out.find('\n')));
    if (!v.ok() || !v->is_object() || !v->find("agent_id") || !v->find("agent_id")->is_string()) return "";
    return v->find("agent_id")->as_string();
}

// A member of a recorded turn as text ("" when missing).
std::string text_of(const json::Value& turn, std::string_view key) {
    const json::Value* v = turn.is_object() ? turn.find(key) : nullptr;
    if (v == nullptr) return "";
    if (v->is_number()) return v->as_number().text;
    return v->is_string() ? v->as_string() : "";
}

// The agent id of a YAML stream's first document.
std::string stream_agent_yaml(const std::string& out) {
    const std::string key = "\nagent_id: ";
    const size_t at = out.find(key);
    if (at == std::string::npos) return "";
    return out.substr(at + key.size(), out.find('\n', at + 1) - at - key.size());
}

// Whether frame is the prompt frame of message: a fresh id of 32 lower-case
// hex digits, then the message, then the type.
bool prompt_frame(const std::string& frame, const std::string& message) {
    const std::string head = R"({"id":")";
    const std::string tail = R"(","message":")" + message + R"(","type":"prompt"})";
    if (frame.size() != head.size() + 32 + tail.size() || frame.rfind(head, 0) != 0 ||
        frame.substr(head.size() + 32) != tail) {
        return false;
    }
    const std::string id = frame.substr(head.size(), 32);
    return id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The "limit" turn's one message without its padding.
const std::string kLimitFrame = R"({"type":"agent_end","messages":[{"role":"assistant","content":""}]})";

constexpr const char* kNetworkHint = "Check connectivity and retry; increase --timeout if the operation needs more time.";

// The wss:// side: a per-run CA, and a TLS server whose turn answers once
// and keeps each prompt frame it saw.
testsupport::TestCertificateAuthority& test_ca() {
    static testsupport::TestCertificateAuthority ca;
    return ca;
}
struct TlsFrames {
    std::mutex mu;
    std::vector<std::string> frames;
};
TlsFrames& tls_frames() {
    static TlsFrames frames;
    return frames;
}
testsupport::TlsWebSocketServer& tls_server() {
    TlsFrames& seen = tls_frames();  // made first, so it outlives the server
    static testsupport::TlsWebSocketServer server(
        test_ca(), [&seen](const testsupport::RecordedRequest&, testsupport::WebSocketPeer& peer) {
            auto frame = peer.read();
            {
                std::lock_guard lk(seen.mu);
                seen.frames.push_back(frame ? frame->data : "");
            }
            peer.send_text(R"({"type":"agent_end","messages":[{"role":"assistant","content":"Over TLS"}]})");
            while (peer.read()) {
            }
        });
    return server;
}

struct AgentSeed {
    static constexpr const char* kToken = kEnvironmentToken;
    static constexpr const char* kTenant = "7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6";
    static std::string seed() { return seed_for(tls_server().wss_url("/ws")); }
};

class AgentE2E : public PlatformSuite<AgentSeed> {
protected:
    // The fake's record of the turns so far.
    static json::Value turns() {
        httpclient::Client http(std::chrono::seconds(10), httpclient::RedirectPolicy::Never);
        ports::HTTPRequest req;
        req.URL = platform_->url() + "/_fake/agent-turns";
        auto r = http.Do(ctx::Context::background(), req);
        if (!r.ok()) return {};
        auto v = json::parse(r->Body);
        return v.ok() ? *v : json::Value();
    }
    // The recorded turn of an Agent (null when there is none), once its
    // close has been seen when `closed` is asked for.
    static json::Value turn_of(const std::string& agent, bool closed = true) {
        json::Value found;
        testsupport::wait_until([&] {
            const json::Value all = turns();
            if (!all.is_array()) return false;
            for (const auto& t : all.as_array()) {
                if (text_of(t, "agent_id") == agent && (!closed || text_of(t, "close_code") != "0")) {
                    found = t;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    static std::string recorded_frame(const std::string& agent) { return text_of(turn_of(agent, false), "frame"); }
};

TEST_F(AgentE2E, SendInPlainJSONAndYAML) {
    Batch b = batch();
    auto& plain = b.add({"agent", "send", "--workspace", "finance", "hello"});
    auto& legacy_json = b.add({"-o", "json", "agent", "send", "--workspace", "finance", "hello"});
    auto& v1_table = b.add({"--result-schema", "v1", "agent", "send", "--workspace", "R&D", "hello"});
    auto& v1_json = b.add({"--result-schema", "v1", "-o", "json", "agent", "send", "--workspace", "finance", "hello"});
    auto& v1_yaml = b.add({"--result-schema", "v1", "-o", "yaml", "agent", "send", "--workspace", "finance", "tools"});
    b.run();

    const std::string a = header_agent(plain.out);
    EXPECT_OUTCOME(plain, 0, header(a, "finance") + "Hello\n", "");
    const std::string l = header_agent(legacy_json.out);
    EXPECT_OUTCOME(legacy_json, 0, header(l, "finance") + "Hello\n", kLegacyResultNotice);
    // The Workspace reference is quoted for the shell.
    const std::string t = header_agent(v1_table.out);
    EXPECT_OUTCOME(v1_table, 0, header(t, "'R&D'") + "Hello\n", "");

    const std::string j = stream_agent(v1_json.out);
    EXPECT_OUTCOME(v1_json, 0,
                   v1_line(j, "started", "", false) + v1_line(j, "assistant_delta", "Hel", false) +
                       v1_line(j, "assistant_delta", "lo", false) + v1_line(j, "assistant", "Hello", false) +
                       v1_line(j, "assistant", "Hello", true) + v1_line(j, "completed", "", true),
                   "");

    // YAML: a document per event, each after a line "---".
    ASSERT_EQ(v1_yaml.status, 0) << v1_yaml.err;
    const std::string y = stream_agent_yaml(v1_yaml.out);
    std::string want_yaml;
    for (const auto& [kind, text, tool, terminal] :
         std::vector<std::tuple<std::string, std::string, std::string, bool>>{
             {"started", "null", "null", false},
             {"assistant_delta", "Checking", "null", false},
             {"tool_start", "null", "sql", false},
             {"tool_update", "3 rows", "sql", false},
             {"tool_end", "null", "sql", false},
             {"assistant", "There are 3 rows.", "null", false},
             {"assistant", "There are 3 rows.", "null", true},
             {"completed", "null", "null", true}}) {
        want_yaml += "---\nschema_version: 1\nkind: " + kind + "\nagent_id: " + y + "\nsession_id: sess-" +
                     y.substr(0, 8) + "\ntext: " + text + "\ntool_name: " + tool +
                     "\nterminal: " + (terminal ? "true" : "false") + "\nerror: null\n";
    }
    EXPECT_OUTCOME(v1_yaml, 0, want_yaml, "");

    // What the platform saw: one token (the session's, not the URL's stale
    // one), the session parameter kept, the prompt frame, and the close.
    for (const std::string& agent : {a, j}) {
        const json::Value turn = turn_of(agent);
        EXPECT_EQ(text_of(turn, "target"), "/api/workspaces/" + std::string(kFinance) + "/agent/agents/" + agent +
                                               "/ws?session=sess-" + agent.substr(0, 8) + "&token=ws-token-" +
                                               agent.substr(0, 8));
        EXPECT_TRUE(prompt_frame(text_of(turn, "frame"), "hello")) << text_of(turn, "frame");
        EXPECT_EQ(text_of(turn, "close_code"), "1000");
        EXPECT_EQ(text_of(turn, "close_reason"), "turn complete");
    }
    for (const Outcome* o : {&plain, &legacy_json, &v1_table, &v1_json, &v1_yaml}) {
        EXPECT_EQ(o->out.find("ws-token-"), std::string::npos);
        EXPECT_EQ(o->err.find("ws-token-"), std::string::npos);
    }
}

// A platform that echoes the access token in an event and the session's
// token split over two deltas: neither shows, in the plain view or the
// typed stream.
TEST_F(AgentE2E, EchoedTokensNeverShow) {
    Batch b = batch();
    auto& plain = b.add({"agent", "send", "--workspace", "finance", "echo-tokens"});
    auto& typed = b.add({"--result-schema", "v1", "-o", "json", "agent", "send", "--workspace", "finance",
                         "echo-tokens"});
    b.run();
    const std::string a = header_agent(plain.out);
    EXPECT_OUTCOME(plain, 0,
                   header(a, "finance") + "error: upstream rejected Bearer [redacted]\nsession [redacted] in use\n",
                   "");
    const std::string t = stream_agent(typed.out);
    EXPECT_OUTCOME(typed, 0,
                   v1_line(t, "started", "", false) +
                       v1_line(t, "status", "error: upstream rejected Bearer [redacted]", false) +
                       v1_line(t, "assistant_delta", "session ", false) +
                       v1_line(t, "assistant_delta", "[redacted] in use", false) +
                       v1_line(t, "assistant", "done with [redacted]", true) + v1_line(t, "completed", "", true),
                   "");
    for (const Outcome* o : {&plain, &typed}) {
        for (const std::string& secret : {std::string(kEnvironmentToken), std::string("ws-token-")}) {
            EXPECT_EQ(o->out.find(secret), std::string::npos) << o->out;
            EXPECT_EQ(o->err.find(secret), std::string::npos) << o->err;
        }
    }
}

// How each scripted turn ends in the plain view and in the typed stream.
TEST_F(AgentE2E, TurnEndingsInBothOutputs) {
    const std::string disconnected =
        "Agent stream disconnected before a terminal result; inspect agent messages before retrying";
    const std::string failed = "Agent turn failed; inspect agent messages for the recorded outcome";
    const struct {
        std::string prompt;
        std::string plain;  // after the header
        int v1_status;
        std::string v1_code, v1_message;  // of the last event ("" for completed)
        int close_code;                   // what the platform saw
    } cases[] = {
        {"abort", "Part\naborted: model overloaded\n", 1, "CLI_OPERATION_FAILED", failed, 1000},
        {"not-ready", "sandbox failed to start\n", 1, "CLI_OPERATION_FAILED", failed, 1000},
        {"drop", "Part\n", 6, "CLI_NETWORK_FAILED", disconnected, 1011},
        {"limit", std::string(32768 - kLimitFrame.size(), 'x') + "\n", 0, "", "", 1000},
        {"over-limit", "Part\n", 6, "CLI_NETWORK_FAILED", disconnected, 1009},
    };
    Batch b = batch();
    std::vector<const Outcome*> plain, typed;
    for (const auto& c : cases) {
        plain.push_back(&b.add({"agent", "send", "--workspace", "finance", c.prompt}));
        typed.push_back(&b.add({"--result-schema", "v1", "-o", "json", "agent", "send", "--workspace", "finance",
                                c.prompt}));
    }
    b.run();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string a = header_agent(plain[i]->out);
        EXPECT_OUTCOME(*plain[i], 0, header(a, "finance") + c.plain, "") << c.prompt;
        const std::string last = typed[i]->out.substr(typed[i]->out.rfind('\n', typed[i]->out.size() - 2) + 1);
        const std::string t = stream_agent(typed[i]->out);
        if (c.v1_status == 0) {
            EXPECT_EQ(typed[i]->status, 0) << c.prompt << typed[i]->err;
            EXPECT_EQ(last, v1_line(t, "completed", "", true)) << c.prompt;
        } else {
            EXPECT_EQ(typed[i]->status, c.v1_status) << c.prompt;
            EXPECT_EQ(last, v1_error(t, c.v1_code, c.v1_message, c.v1_status == 6 ? kNetworkHint : ""));
            EXPECT_EQ(typed[i]->err, c.v1_message + "\n") << c.prompt;
        }
        if (c.prompt != "drop") {
            EXPECT_EQ(text_of(turn_of(a), "close_code"), std::to_string(c.close_code)) << c.prompt;
        }
    }
}

TEST_F(AgentE2E, ADeadlineEndsAWaitingTurn) {
    // The deadline passes while the turn waits: long enough for the turn to
    // begin on a loaded machine (start-up, discovery and the handshake come
    // out of the same budget), and the turn never ends by itself.
    Batch b = batch();
    auto& plain = b.add({"--deadline", "20s", "agent", "send", "--workspace", "finance", "hang"});
    auto& typed = b.add({"--deadline", "20s", "--result-schema", "v1", "-o", "json", "agent", "send", "--workspace",
                         "finance", "hang"});
    b.run();
    const std::string a = header_agent(plain.out);
    EXPECT_OUTCOME(plain, 6, header(a, "finance") + "Thinking\n",
                   "overall command deadline exceeded; increase --deadline and retry\n");
    const std::string t = stream_agent(typed.out);
    const std::string interrupted = "Agent stream interrupted; inspect agent messages before retrying";
    EXPECT_OUTCOME(typed, 6,
                   v1_line(t, "started", "", false) + v1_line(t, "assistant_delta", "Thinking", false) +
                       v1_error(t, "CLI_NETWORK_FAILED", interrupted, kNetworkHint),
                   interrupted + "\n");
    // The turn reached the platform; the deadline cut the connection.
    EXPECT_TRUE(prompt_frame(recorded_frame(a), "hang")) << recorded_frame(a);
}

TEST_F(AgentE2E, RefusedHandshakes) {
    const struct {
        std::string title;
        int status;
        std::string message;
    } cases[] = {
        {"refuse-401", 3, "the Agent WebSocket token was rejected"},
        {"refuse-403", 5, "permission denied for the Agent WebSocket"},
        {"refuse-404", 4, "the Agent WebSocket session was not found"},
        {"refuse-500", 6, "could not connect to the Agent WebSocket"},
    };
    Batch b = batch();
    std::vector<const Outcome*> runs;
    for (const auto& c : cases) {
        runs.push_back(&b.add({"agent", "send", "--workspace", "finance", "--title", c.title, "--private", "hi"}));
    }
    b.run();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string a = header_agent(runs[i]->out);
        EXPECT_OUTCOME(*runs[i], cases[i].status, header(a, "finance"), cases[i].message + "\n") << cases[i].title;
    }
}

TEST_F(AgentE2E, ListShowMessagesAndSessions) {
    // An Agent to look at, and a Workspace with none.
    const Outcome made = vx({"agent", "send", "--workspace", "finance", "--title", "Quarterly", "--private", "hi"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string a = header_agent(made.out);

    Batch b = batch();
    auto& none_table = b.add({"agent", "list", "--workspace", "quiet"});
    auto& none_json = b.add({"agent", "list", "--workspace", kQuiet, "-o", "json"});
    auto& listed = b.add({"agent", "list", "--workspace", "finance", "--limit", "500", "-o", "json"});
    auto& shown = b.add({"agent", "show", "--workspace", "finance", a, "-o", "json"});
    auto& viewed = b.add({"agent", "view", "--workspace", "finance", a, "-o", "json"});
    auto& bad_id = b.add({"agent", "show", "--workspace", "finance", "not-a-uuid"});
    auto& messages = b.add({"agent", "messages", "--workspace", "finance", a, "-o", "yaml"});
    auto& logs = b.add({"agent", "session", "logs", "--workspace", "finance", a, "-o", "json"});
    auto& ensure_v1 = b.add({"--result-schema", "v1", "-o", "yaml", "agent", "session", "ensure", "--workspace",
                             "finance", a});
    auto& ensure_legacy = b.add({"-o", "json", "agent", "session", "ensure", "--workspace", "finance", a});
    b.run();

    EXPECT_OUTCOME(none_table, 0, "No agents yet.\n", "");
    EXPECT_OUTCOME(none_json, 0, "[]\n", "");
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find(R"({"created_at":"2024-01-02T03:04:05Z","id":")" + a +
                              R"(","last_activity_at":"2024-01-02T03:04:05Z","private":true,"status":"idle",)"
                              R"("title":"Quarterly","trigger":"interactive","updated_at":"2024-01-02T03:04:05Z"})"),
              std::string::npos)
        << listed.out;
    const std::string detail = R"({"id":")" + a +
                               R"(","title":"Quarterly","status":"idle","trigger":"interactive","private":true,)"
                               R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z",)"
                               R"("last_activity_at":"2024-01-02T03:04:05Z","workspace_id":")" +
                               kFinance + R"(","owner_tenant_user_id":"0d5e8c1a-2b3c-4d5e-8f90-a1b2c3d4e5f6"})" "\n";
    EXPECT_OUTCOME(shown, 0, detail, "");
    EXPECT_OUTCOME(viewed, 0, detail, deprecated_spelling("agent view", "agent show"));
    EXPECT_EQ(bad_id.status, 2) << bad_id.err;
    EXPECT_NE(bad_id.err.find("agent id \"not-a-uuid\" is not a UUID"), std::string::npos) << bad_id.err;
    ASSERT_EQ(messages.status, 0) << messages.err;
    EXPECT_EQ(messages.out.rfind("schema_version: v1\nsource_kind: pi_session\ncompleteness: complete\n"
                                 "pi_format_version: 3\n",
                                 0),
              0u)
        << messages.out;
    ASSERT_EQ(logs.status, 0) << logs.err;
    EXPECT_EQ(logs.out.rfind(R"({"agent_id":")" + a + R"(","schema_version":"v1","source_kind")", 0), 0u) << logs.out;
    EXPECT_OUTCOME(ensure_v1, 0,
                   "agent_id: " + a + "\nbridge_ready: true\nschema_version: 1\nsession_id: sess-" + a.substr(0, 8) +
                       "\nstatus: running\n",
                   "");
    ASSERT_EQ(ensure_legacy.status, 0) << ensure_legacy.err;
    EXPECT_EQ(ensure_legacy.err, kLegacyResultNotice);
    EXPECT_NE(ensure_legacy.out.find(R"("ws_token":"present")"), std::string::npos) << ensure_legacy.out;
    EXPECT_EQ(ensure_legacy.out.find("ws-token-"), std::string::npos) << ensure_legacy.out;
}

// wss:// with a certificate from a test CA that only the child trusts.
TEST_F(AgentE2E, SecureWebSocketWithATestCA) {
    const std::vector<std::string> args = {"agent", "send", "--workspace", "finance", "--agent", kKnownAgent,
                                           "over TLS"};
    // Without the CA the system's roots refuse the server.
    const Outcome untrusted = vx(args);
    const Outcome with_ca = run(vexamoor_path(), args,
                                {environment({"SSL_CERT_FILE=" + test_ca().ca_file()}), "", home_.path()});
    const std::string head = "Agent: " + std::string(kKnownAgent) + "\nSession: sess-tls (running)\nContinue: "
                             "vexamoor agent send '<next prompt>' --workspace finance --agent " + kKnownAgent + "\n\n";
    EXPECT_OUTCOME(untrusted, 6, head, "could not connect to the Agent WebSocket\n");
    EXPECT_OUTCOME(with_ca, 0, head + "Over TLS\n", "");
    const auto upgrades = tls_server().requests();
    ASSERT_FALSE(upgrades.empty());
    EXPECT_EQ(upgrades.back().target, "/ws?token=tls-session-token");
    std::lock_guard lk(tls_frames().mu);
    ASSERT_FALSE(tls_frames().frames.empty());
    EXPECT_TRUE(prompt_frame(tls_frames().frames.back(), "over TLS")) << tls_frames().frames.back();
}

}  // namespace
}  // namespace vexamoor::e2e
