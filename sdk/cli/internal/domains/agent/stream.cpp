// One Agent turn over the session's WebSocket: the prompt frame, then the
// platform's events reduced to eight kinds until a terminal one. Messages that
// carry no event (heartbeats, malformed JSON, unknown types without text) are
// skipped. No event carries a credential the process holds.
#include "clierr/clierr.h"
#include "domains/agent/agent.h"
#include "json/value.h"
#include "ports/failure.h"
#include "redact/redact.h"
#include "uuid/uuid.h"

namespace vexamoor::agent {
namespace {

// The string member of an object, or null when it is missing or not a string.
const std::string* string_member(const json::Value& o, std::string_view key) {
    const json::Value* v = o.is_object() ? o.find(key) : nullptr;
    return v && v->is_string() ? &v->as_string() : nullptr;
}

// The first non-empty string among the members keys, in order.
std::string first_text(const json::Value& o, std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) {
        const std::string* s = string_member(o, k);
        if (s && !s->empty()) return *s;
    }
    return {};
}

std::string event_text(const json::Value& e) {
    return first_text(e, {"message", "text", "delta", "log", "output", "error", "detail"});
}

std::string tool_name(const json::Value& e) {
    std::string name = first_text(e, {"toolName", "tool_name", "name"});
    return name.empty() ? "tool" : name;
}

// A string whole; of a list, the non-empty texts of its {"type":"text"} parts
// joined by newlines.
std::string content_text(const json::Value* v) {
    if (v == nullptr) return {};
    if (v->is_string()) return v->as_string();
    if (!v->is_array()) return {};
    std::string out;
    bool first = true;
    for (const auto& part : v->as_array()) {
        const std::string* type = string_member(part, "type");
        const std::string* text = string_member(part, "text");
        if (!type || *type != "text" || !text || text->empty()) continue;
        if (!first) out += '\n';
        out += *text;
        first = false;
    }
    return out;
}

std::string message_text(const json::Value& m) {
    std::string text = content_text(m.is_object() ? m.find("content") : nullptr);
    if (!text.empty()) return text;
    const std::string* err = string_member(m, "errorMessage");
    return err ? *err : std::string();
}

std::string last_assistant_text(const json::Value& e) {
    const json::Value* messages = e.find("messages");
    if (!messages || !messages->is_array()) return {};
    std::string last;
    for (const auto& m : messages->as_array()) {
        const std::string* role = string_member(m, "role");
        if (!role || *role != "assistant") continue;
        std::string text = message_text(m);
        if (!text.empty()) last = std::move(text);
    }
    return last;
}

bool boolean_member(const json::Value& o, std::string_view key, bool want) {
    const json::Value* v = o.find(key);
    return v && v->is_bool() && v->as_bool() == want;
}

std::optional<StreamEvent> map_object(const json::Value& e, const std::string& type) {
    if (type == "connected" || type == "heartbeat") return std::nullopt;
    if (type == "agent_end") {
        if (boolean_member(e, "willRetry", true)) return StreamEvent{"retry", "Agent retrying...", "", false};
        return StreamEvent{"assistant", last_assistant_text(e), "", true};
    }
    if (type == "message_end") {
        const json::Value* m = e.find("message");
        const std::string* role = m ? string_member(*m, "role") : nullptr;
        if (!role || *role != "assistant") return std::nullopt;
        std::string text = message_text(*m);
        if (text.empty()) return std::nullopt;
        return StreamEvent{"assistant", std::move(text), "", false};
    }
    if (type == "message_update") {
        const json::Value* ame = e.find("assistantMessageEvent");
        const std::string* kind = ame ? string_member(*ame, "type") : nullptr;
        const std::string* delta = ame ? string_member(*ame, "delta") : nullptr;
        if (!kind || *kind != "text_delta" || !delta || delta->empty()) return std::nullopt;
        return StreamEvent{"assistant_delta", *delta, "", false};
    }
    if (type == "backend_status") {
        const bool not_ready = boolean_member(e, "ready", false);
        std::string text = event_text(e);
        if (text.empty() && !not_ready) return std::nullopt;
        return StreamEvent{"status", std::move(text), "", not_ready};
    }
    if (type == "tool_execution_start") return StreamEvent{"tool_start", "", tool_name(e), false};
    if (type == "tool_execution_end" || type == "tool_execution_result") {
        return StreamEvent{"tool_end", "", tool_name(e), false};
    }
    if (type == "tool_execution_update") {
        std::string text = event_text(e);
        if (text.empty()) return std::nullopt;
        return StreamEvent{"tool_update", std::move(text), tool_name(e), false};
    }
    const std::string text = event_text(e);
    if (type == "aborted" || type == "agent_exit" || type == "backend_error") {
        return StreamEvent{"error", text.empty() ? std::string() : type + ": " + text, "", true};
    }
    if (text.empty()) return std::nullopt;
    return StreamEvent{"status", type + ": " + text, "", false};
}

// The failure of a refused or failed dial, by the handshake's HTTP status.
errs::Error dial_failure(const ports::DialResult& d) {
    const int status = d.handshake ? d.handshake->StatusCode : 0;
    switch (status) {
        case 401: return ports::NewPublicFailure(clierr::kAuthRequired, "the Agent WebSocket token was rejected");
        case 403: return ports::NewPublicFailure(clierr::kPermissionDenied, "permission denied for the Agent WebSocket");
        case 404: return ports::NewPublicFailure(clierr::kNotFound, "the Agent WebSocket session was not found");
        default: return ports::NewPublicFailure(clierr::kNetwork, "could not connect to the Agent WebSocket");
    }
}

// Keeps the credentials held for a turn (the access token, the session's
// token, whatever else the process holds) out of its events, whichever output
// shows them: a platform or a model may echo them. Text deltas pass through
// one stream, so that a credential split over several deltas is still taken
// out whole; what that stream holds back goes on as a delta of its own before
// any other event and when the turn ends.
class EventRedactor {
public:
    explicit EventRedactor(std::vector<std::string> secrets) : secrets_(std::move(secrets)), deltas_(secrets_) {}

    // The delta's text that may be shown now; empty: none yet.
    std::string delta(std::string_view text) { return deltas_.Push(text); }
    // The delta text held back, if any.
    std::optional<StreamEvent> held() {
        std::string text = deltas_.Flush();
        if (text.empty()) return std::nullopt;
        return StreamEvent{"assistant_delta", std::move(text), "", false};
    }
    StreamEvent other(StreamEvent e) const {
        e.Text = redact::Replace(e.Text, secrets_);
        e.ToolName = redact::Replace(e.ToolName, secrets_);
        return e;
    }

private:
    std::vector<std::string> secrets_;
    redact::StreamReplacer deltas_;
};

}  // namespace

std::optional<StreamEvent> MapEvent(std::string_view message) {
    auto v = json::parse(message);
    if (!v.ok() || !v->is_object()) return std::nullopt;
    const json::Value* event = &*v;
    if (const std::string* t = string_member(*event, "type"); t && *t == "agent_event") {
        event = event->find("event");
        if (!event || !event->is_object()) return std::nullopt;
    }
    const std::string* type = string_member(*event, "type");
    if (!type || type->empty()) return std::nullopt;
    return map_object(*event, *type);
}

std::string PromptFrame(std::string_view prompt) {
    std::string id;
    for (char c : uuid::random_string()) {
        if (c != '-') id += c;
    }
    json::Value frame = json::Value::object();
    frame.set("id", id);
    frame.set("message", std::string(prompt));
    frame.set("type", "prompt");
    return json::compact(frame);
}

errs::Status Service::Stream(const ctx::Context& c, const PreparedSend& prepared,
                             const EventCallback& on_event) const {
    return turn(c, prepared, on_event, false);
}

errs::Status Service::StreamUntilTerminal(const ctx::Context& c, const PreparedSend& prepared,
                                          const EventCallback& on_event) const {
    return turn(c, prepared, on_event, true);
}

errs::Status Service::turn(const ctx::Context& c, const PreparedSend& prepared, const EventCallback& on_event,
                           bool strict) const {
    ports::DialResult dialed = websocket->Dial(c, prepared.WebSocketURL, {});
    if (!dialed.socket) return dial_failure(dialed);
    ports::WebSocket& ws = *dialed.socket;
    // Whichever way the turn ends, the socket is closed; a failed close is ignored.
    struct Closer {
        ports::WebSocket& ws;
        ~Closer() { (void)ws.Close(1000, "turn complete"); }
    } closer{ws};

    if (!ws.Write(c, ports::MessageType::Text, PromptFrame(prepared.Prompt)).ok()) {
        return ports::NewPublicFailure(clierr::kNetwork, "could not send the Agent prompt");
    }
    EventRedactor redactor(secrets ? secrets->Values() : std::vector<std::string>{});
    auto hand_on = [&on_event](const StreamEvent& e) -> errs::Status { return on_event ? on_event(e) : errs::Status{}; };
    auto release_held = [&]() -> errs::Status {
        if (auto held = redactor.held()) return hand_on(*held);
        return {};
    };
    while (true) {
        auto message = ws.Read(c);
        if (!message.ok()) {
            if (c.done()) {
                (void)release_held();  // the context's end is the error that counts
                return c.err();
            }
            VX_RETURN_IF_ERROR(release_held());
            if (!strict) return {};
            return ports::NewPublicFailure(
                clierr::kNetwork,
                "Agent stream disconnected before a terminal result; inspect agent messages before retrying");
        }
        auto event = MapEvent(message->second);
        if (!event) continue;
        if (event->Kind == "assistant_delta") {
            // Never terminal; a delta held back whole shows nothing yet.
            event->Text = redactor.delta(event->Text);
            if (!event->Text.empty()) VX_RETURN_IF_ERROR(hand_on(*event));
            continue;
        }
        VX_RETURN_IF_ERROR(release_held());
        if (strict && event->Terminal && (event->Kind == "error" || event->Kind == "status")) {
            return ports::NewPublicFailure(clierr::kFailure,
                                           "Agent turn failed; inspect agent messages for the recorded outcome");
        }
        VX_RETURN_IF_ERROR(hand_on(redactor.other(*event)));
        if (event->Terminal) return {};
    }
}

}  // namespace vexamoor::agent
