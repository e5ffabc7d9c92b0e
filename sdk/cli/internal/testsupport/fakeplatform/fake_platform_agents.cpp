// The fake platform's Agents: creation, listing, reading, a fixed
// conversation, sandbox sessions, and each session's WebSocket. The socket
// checks the session token (exactly one "token" parameter holding the token
// the session was issued), refuses the handshake for Agents titled
// "refuse-<status>", and plays one scripted turn chosen by the prompt's text
// (see play_turn), which may echo the platform's credentials. Every turn is recorded (the target dialled, the prompt
// frame byte for byte, the client's close code and reason) and listed by
// GET /_fake/agent-turns.
#include <map>
#include <memory>
#include <mutex>

#include "json/value.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "testsupport/fakeplatform/fake_platform_util.h"
#include "uuid/uuid.h"

namespace vexamoor::testsupport {
namespace {

using namespace fakeutil;

// Serves each Agent's REST routes and its session WebSocket from one shared AgentsState, whose
// mutex guards both the Agent lists and the recorded turns. serve_agents handles listing,
// creation, reading, the fixed conversation and session start, and it leaves the "/ws" path to
// serve_agent_socket. The socket only accepts the token that a session start hands out, so a test
// must create an Agent, start a session and then dial. Each accepted socket reads one prompt
// frame, records it, plays a scripted turn, then drains until the client closes and stores the
// close code it sent. kMaxMessage is the size a client reads whole, and the "limit" and
// "over-limit" turns are sized against it.
constexpr size_t kMaxMessage = 32768;  // what a client reads whole

// One socket turn as recorded; close_code and close_reason stay 0 and empty until the client's
// close has been read after the turn.
struct AgentTurn {
    std::string agent_id, target, frame;
    int close_code = 0;
    std::string close_reason;
};

// Shared by both route handlers through a shared_ptr; every read or write of agents or turns
// happens under mu.
struct AgentsState {
    std::mutex mu;
    std::map<std::string, std::vector<json::Value>> agents;  // by Workspace id, in creation order
    std::vector<AgentTurn> turns;
};

// Each call draws a fresh random id and stamps every time field with kStamp; the object is stored
// as built, so later GETs return it unchanged.
json::Value agent_json(const std::string& workspace_id, const std::string& title, bool is_private) {
    json::Value v;
    v.set("id", uuid::random_string());
    v.set("workspace_id", workspace_id);
    v.set("owner_tenant_user_id", kOwner);
    v.set("owned_by_current_user", true);
    v.set("title", title);
    v.set("status", "idle");
    v.set("trigger", "interactive");
    v.set("is_private", is_private);
    v.set("created_at", kStamp);
    v.set("updated_at", kStamp);
    v.set("last_activity_at", kStamp);
    return v;
}

// Every Agent gets this same conversation: the tool call points at the message through message_id
// "m-1", the result points at the call through tool_call_id "t-1", and sequences 1 to 3 order the
// items across the three arrays.
json::Value conversation_json() {
    json::Value v;
    v.set("schema_version", "v1");
    v.set("source_kind", "pi_session");
    v.set("completeness", "complete");
    v.set("pi_format_version", 3);
    v.set("pi_session_id", "pi-1");
    v.set("diagnostics", json::Value::array());
    json::Value msg;
    msg.set("id", "m-1");
    msg.set("sequence", 1);
    msg.set("role", "user");
    msg.set("content", "How many orders?");
    msg.set("created_at", kStamp);
    json::Value msgs = json::Value::array();
    msgs.push_back(msg);
    v.set("messages", msgs);
    json::Value args;
    args.set("sql", "select count(*) from orders");
    json::Value call;
    call.set("id", "t-1");
    call.set("sequence", 2);
    call.set("message_id", "m-1");
    call.set("name", "query");
    call.set("arguments", args);
    json::Value calls = json::Value::array();
    calls.push_back(call);
    v.set("tool_calls", calls);
    json::Value result;
    result.set("id", "r-1");
    result.set("sequence", 3);
    result.set("tool_call_id", "t-1");
    result.set("tool_name", "query");
    result.set("content", "42");
    result.set("is_error", false);
    json::Value results = json::Value::array();
    results.push_back(result);
    v.set("tool_results", results);
    return v;
}

// Derived rather than stored, so issuing and checking agree without state; an agent id
// "0f1e2d3c-..." gives "ws-token-0f1e2d3c", and an id shorter than 8 characters is used whole.
std::string session_token(const std::string& agent_id) { return "ws-token-" + agent_id.substr(0, 8); }

// The Agent of a Workspace, or null.
json::Value find_agent(AgentsState& st, const std::string& workspace_id, const std::string& agent_id) {
    std::lock_guard lk(st.mu);
    // operator[] inserts an empty list for a Workspace seen for the first time; the match is
    // returned by copy so callers can use it after the lock is released.
    for (const auto& a : st.agents[workspace_id]) {
        if (str_member(a, "id") == agent_id) return a;
    }
    return {};
}

// "/api/workspaces/{w}/agent/agents[/{id}[/what]]" split into its parts;
// false for other paths.
bool split_agent_path(const std::string& path, std::string& workspace, std::string& agent, std::string& what) {
    const std::string prefix = "/api/workspaces/";
    if (path.rfind(prefix, 0) != 0) return false;
    const std::string rest = path.substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    workspace = rest.substr(0, slash);
    const std::string tail = rest.substr(slash);
    const std::string agents = "/agent/agents";
    // The tail must be exactly "/agent/agents" or start with "/agent/agents/", so "/agent/agentsX"
    // is rejected.
    if (tail != agents && tail.rfind(agents + "/", 0) != 0) return false;
    // "/api/workspaces/w1/agent/agents/a1/ws" gives workspace "w1", agent "a1", what "/ws"; both
    // the bare list path and a trailing "/agents/" leave agent empty, and what is left untouched,
    // so callers pass fresh strings.
    agent = tail.size() > agents.size() ? tail.substr(agents.size() + 1) : std::string();
    // what keeps its leading slash and everything after the agent id, so "/a1/x/y" gives "/x/y",
    // which no route matches.
    if (const size_t s = agent.find('/'); s != std::string::npos) {
        what = agent.substr(s);
        agent.resize(s);
    }
    return true;
}

// Returns false to let later handlers try and true once it has answered; "/ws" is declined so the
// socket handler gets it.
bool serve_agents(Exchange& ex, AgentsState& st, const FakeAreaView& view) {
    const RecordedRequest& req = ex.request();
    std::string workspace_id, agent_id, what;
    if (!split_agent_path(req.path, workspace_id, agent_id, what) || what == "/ws") return false;
    const FakeWorkspace* w = find_workspace(view.workspaces, workspace_id);
    // The comma expression answers the 404 and then reports the request as handled.
    if (!w) return missing(ex, "Workspace"), true;
    const std::string& m = req.method;
    if (agent_id.empty() && m == "GET") {
        // The list keeps creation order; a limit of 0 or less gives an empty array.
        const int64_t limit = int_param(req.target, "limit", 50);
        json::Value list = json::Value::array();
        std::lock_guard lk(st.mu);
        const auto& agents = st.agents[w->id];
        for (int64_t i = 0; i < int64_t(agents.size()) && i < limit; ++i) list.push_back(agents[size_t(i)]);
        respond_json(ex, 200, list);
        return true;
    }
    if (agent_id.empty() && m == "POST") {
        auto in = json::parse(req.body);
        if (!in.ok() || !in->is_object()) return validation_error(ex, "a JSON object is required"), true;
        const json::Value* priv = in->find("is_private");
        std::string title = str_member(*in, "title");
        // The default applies only when the key is absent; a title that is present is taken as
        // str_member gives it.
        if (!in->find("title")) title = "New agent";
        // is_private is true only for a JSON boolean true; a missing key or any other type gives
        // false.
        json::Value a = agent_json(w->id, title, priv && priv->is_bool() && priv->as_bool());
        {
            std::lock_guard lk(st.mu);
            st.agents[w->id].push_back(a);
        }
        respond_json(ex, 201, a);
        return true;
    }
    // The lookup is scoped to this Workspace, so an Agent id from another Workspace gets 404.
    const json::Value agent = find_agent(st, w->id, agent_id);
    if (agent.is_null()) return missing(ex, "Agent"), true;
    if (m == "GET" && what.empty()) {
        respond_json(ex, 200, agent);
    } else if (m == "GET" && what == "/conversation") {
        respond_json(ex, 200, conversation_json());
    } else if (m == "POST" && what == "/sessions") {
        auto in = json::parse(req.body);
        // Only a non-empty "branch" is checked; the short-circuit keeps *in from being read when
        // parsing failed.
        if (!in.ok() || str_member(*in, "branch").empty()) return validation_error(ex, "branch is required"), true;
        // The session's own WebSocket address; its stale token must give way.
        std::string ws_origin = view.origin;
        // Replacing the first four characters maps "http" to "ws" and "https" to "wss".
        if (ws_origin.rfind("http", 0) == 0) ws_origin.replace(0, 4, "ws");
        const std::string ws_path = "/api/workspaces/" + w->id + "/agent/agents/" + agent_id + "/ws";
        json::Value s;
        s.set("session_id", "sess-" + agent_id.substr(0, 8));
        s.set("agent_id", agent_id);
        s.set("status", "running");
        s.set("bridge_ready", true);
        // The URL already carries token=expired; the socket wants exactly one token parameter, so
        // a client that appends ws_token without replacing it sends two and gets 401.
        s.set("ws_url", ws_origin + ws_path + "?token=expired&session=sess-" + agent_id.substr(0, 8));
        s.set("ws_path", ws_path);
        s.set("ws_token", session_token(agent_id));
        s.set("ws_token_expires_at", "2030-01-02T03:04:05Z");
        // Nothing is stored: starting again returns the same session id and token, since both
        // derive from the agent id.
        respond_json(ex, 200, s);
    } else {
        method_not_allowed(ex);
    }
    return true;
}

// The values of every "token" parameter of a raw target.
std::vector<std::string> token_params(const std::string& target) {
    std::vector<std::string> out;
    const size_t q = target.find('?');
    if (q == std::string::npos) return out;
    std::string_view query(target);
    query.remove_prefix(q + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const size_t eq = piece.find('=');
        if (percent_decode(piece.substr(0, eq)) != "token") continue;
        out.push_back(eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1)));
    }
    return out;
}

// text is spliced in raw, not JSON-escaped, so callers pass only text without quotes or
// backslashes.
std::string delta(const std::string& text) {
    return R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":")" + text + R"("}})";
}
std::string message_end(const std::string& text) {
    return R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":")" + text +
           R"("}]}})";
}
std::string agent_end(const std::string& text) {
    return R"({"type":"agent_end","messages":[{"role":"user","content":"q"},{"role":"assistant","content":")" +
           text + R"("}]})";
}
// An agent_end whose whole message is exactly `size` bytes long.
std::string agent_end_of_size(size_t size) {
    const std::string head = R"({"type":"agent_end","messages":[{"role":"assistant","content":")";
    const std::string tail = R"("}]})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A JSON string literal of s.
std::string js(const std::string& s) { return json::compact(json::Value(s)); }

// The turn a prompt asks for:
//   "echo-tokens"     an error naming each accepted bearer token, the
//                     session's token split over two deltas, the answer
//                     naming the session's token
//   "tools"           a delta, a tool's start, update and end, the answer
//   "abort"           a delta, then the platform aborts the turn
//   "not-ready"       the backend reports it will not start
//   "drop"            a delta, then the connection closes mid-turn
//   "hang"            a delta, then nothing until the client gives up
//   "limit"           the answer in one message of exactly 32,768 bytes
//   "over-limit"      a delta, then a message of 32,769 bytes
//   anything else     a greeting: chatter, deltas (one binary), the answer
void play_turn(WebSocketPeer& p, const std::string& prompt, const std::string& session,
               const std::vector<std::string>& bearers) {
    // Frames go out in order, and the function returns as soon as the last one is sent; the caller
    // then waits for the client's close.
    if (prompt == "echo-tokens") {
        for (const auto& b : bearers) {
            p.send_text(R"({"type":"error","message":)" + js("upstream rejected Bearer " + b) + "}");
        }
        // For the 17-character "ws-token-0f1e2d3c", half is 8: "ws-token" ends the first delta and
        // "-0f1e2d3c" starts the second, so the token appears whole only when the deltas are
        // joined.
        const size_t half = session.size() / 2;
        p.send_text(delta("session " + session.substr(0, half)));
        p.send_text(delta(session.substr(half) + " in use"));
        p.send_text(agent_end("done with " + session));
    } else if (prompt == "tools") {
        p.send_text(delta("Checking"));
        // The start is wrapped in agent_event and the update and result are not, and the result
        // spells tool_name where the others use toolName, so both envelopes and both spellings are
        // exercised.
        p.send_text(R"({"type":"agent_event","event":{"type":"tool_execution_start","toolName":"sql"}})");
        p.send_text(R"({"type":"tool_execution_update","toolName":"sql","output":"3 rows"})");
        p.send_text(R"({"type":"tool_execution_result","tool_name":"sql"})");
        p.send_text(message_end("There are 3 rows."));
        p.send_text(agent_end("There are 3 rows."));
    } else if (prompt == "abort") {
        p.send_text(delta("Part"));
        p.send_text(R"({"type":"aborted","error":"model overloaded"})");
    } else if (prompt == "not-ready") {
        p.send_text(R"({"type":"backend_status","ready":false,"message":"sandbox failed to start"})");
    } else if (prompt == "drop") {
        p.send_text(delta("Part"));
        p.close(1011, "bridge lost");
    } else if (prompt == "hang") {
        // Nothing more is sent; the drain loop in the caller waits until the client closes.
        p.send_text(delta("Thinking"));
    } else if (prompt == "limit") {
        // Exactly kMaxMessage bytes, the largest message a client reads whole.
        p.send_text(agent_end_of_size(kMaxMessage));
    } else if (prompt == "over-limit") {
        p.send_text(delta("Part"));
        // One byte past the limit; the agent_end after it is still sent.
        p.send_text(agent_end_of_size(kMaxMessage + 1));
        p.send_text(agent_end("never read"));
    } else {
        p.send_text(R"({"type":"connected"})");
        p.send_text(R"({"type":"agent_event","event":{"type":"heartbeat"}})");
        // A ping between text frames, then a binary frame carrying a delta wrapped in agent_event.
        p.send_ping("keepalive");
        p.send_text(delta("Hel"));
        p.send_binary(R"({"type":"agent_event","event":)" + delta("lo") + "}");
        p.send_text(message_end("Hello"));
        p.send_text(agent_end("Hello"));
    }
}

// The checks run in order: route, Agent, token, refusal title, upgrade. So a bad token gets 401
// even for a "refuse-" Agent, and a "refuse-" Agent answers its status even without an upgrade.
// The Workspace id from the path is not checked against the view.
bool serve_agent_socket(Exchange& ex, AgentsState& st, const std::vector<std::string>& bearers) {
    const RecordedRequest& req = ex.request();
    std::string workspace_id, agent_id, what;
    if (!split_agent_path(req.path, workspace_id, agent_id, what) || what != "/ws" || req.method != "GET") {
        return false;
    }
    const json::Value agent = find_agent(st, workspace_id, agent_id);
    if (agent.is_null()) return missing(ex, "Agent session"), true;
    const auto tokens = token_params(req.target);
    // Zero parameters and duplicate parameters are both rejected, as is a single wrong value.
    if (tokens.size() != 1 || tokens[0] != session_token(agent_id)) {
        return detail_error(ex, 401, "invalid session token"), true;
    }
    const std::string title = str_member(agent, "title");
    if (title.rfind("refuse-", 0) == 0) {
        // The status is the rest of the title, so "refuse-503" answers 503 before any handshake.
        return detail_error(ex, int(std::stol(title.substr(7))), "refused"), true;
    }
    if (!ex.is_websocket_upgrade()) return detail_error(ex, 400, "a WebSocket upgrade is required"), true;
    ex.accept_websocket([&](WebSocketPeer& peer) {
        const auto frame = peer.read();
        size_t index = 0;
        {
            std::lock_guard lk(st.mu);
            // The turn is recorded before it is played, so a dropped or hung turn still shows up,
            // with an empty frame if none arrived; the index is kept because later pushes can move
            // the vector's storage.
            st.turns.push_back({agent_id, req.target, frame ? frame->data : std::string(), 0, {}});
            index = st.turns.size() - 1;
        }
        std::string prompt;
        if (frame) {
            // The prompt is the frame's "message" member; a non-JSON frame, or one without that
            // member, gives an empty prompt and the greeting turn.
            if (auto v = json::parse(frame->data); v.ok()) prompt = str_member(*v, "message");
        }
        play_turn(peer, prompt, session_token(agent_id), bearers);
        // Reads until read() yields nothing, i.e. after the client's close or the end of the
        // connection; only then is the received close code available.
        while (peer.read()) {
        }
        std::lock_guard lk(st.mu);
        st.turns[index].close_code = peer.received_close_code();
        st.turns[index].close_reason = peer.received_close_reason();
    });
    return true;
}

// Turns are listed in recording order; a turn still in progress shows close_code 0.
void list_turns(Exchange& ex, AgentsState& st) {
    json::Value list = json::Value::array();
    std::lock_guard lk(st.mu);
    for (const auto& t : st.turns) {
        json::Value v;
        v.set("agent_id", t.agent_id);
        v.set("target", t.target);
        v.set("frame", t.frame);
        v.set("close_code", t.close_code);
        v.set("close_reason", t.close_reason);
        list.push_back(v);
    }
    respond_json(ex, 200, list);
}

}  // namespace

// Both handlers share one state: the REST routes go behind the bearer check through
// chain_bearer_area, while the socket and /_fake/agent-turns go through chain_area without one.
void FakePlatform::install_agent_routes() {
    auto state = std::make_shared<AgentsState>();
    chain_bearer_area([state](Exchange& ex, const FakeAreaView& view) { return serve_agents(ex, *state, view); });
    // The socket carries its session token in the URL, not a bearer token.
    chain_area([this, state](Exchange& ex, const Handler& next) {
        const RecordedRequest& req = ex.request();
        bool scripted = false;
        std::vector<std::string> bearers;
        {
            std::lock_guard lk(mu_);
            // Scripted routes answer first; the bearer list is copied under mu_ so play_turn can
            // echo it without holding the lock.
            scripted = scripted_locked(req);
            bearers = tokens_;
        }
        if (scripted) return next(ex);
        if (req.method == "GET" && req.path == "/_fake/agent-turns") return list_turns(ex, *state);
        // Anything that is not an Agent socket request goes to the next handler.
        if (!serve_agent_socket(ex, *state, bearers)) next(ex);
    });
}

}  // namespace vexamoor::testsupport
