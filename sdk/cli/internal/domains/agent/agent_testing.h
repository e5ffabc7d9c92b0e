// Test support for the agent service and its commands (header only): a
// recording Workspace selector and platform, and a dialer whose socket plays
// scripted messages and records what the client sent and how it closed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clierr/clierr.h"
#include "domains/agent/agent.h"
#include "domains/workspace/api.h"
#include "ports/failure.h"

namespace vexamoor::agent::testing {

inline const std::string kWorkspaceID = "11111111-1111-4111-8111-111111111111";
inline const std::string kAgentID = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
inline const std::string kCreatedID = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

// Selects kWorkspaceID for any reference (a linked checkout when empty) and
// records "select <ref>"; `failure`, when set, answers every selection.
class RecordingSelector final : public workspace::Selector {
public:
    explicit RecordingSelector(std::vector<std::string>& calls) : calls_(calls) {}
    std::string host = "https://platform.test";
    errs::Error failure;

    errs::Result<workspace::Selection> Select(const ctx::Context&, const std::string& ref, const std::string&,
                                              bool allow_none) override {
        calls_.push_back("select " + ref + (allow_none ? " (none allowed)" : ""));
        if (failure) return failure;
        workspace::Selection s;
        s.Session.Host = host;
        s.Session.Token = "access-token";
        s.WorkspaceID = kWorkspaceID;
        return s;
    }
    errs::Result<workspace::Selection> SelectOptional(const ctx::Context& c, const std::string& ref,
                                                      const std::string& profile) override {
        return Select(c, ref, profile, true);
    }
    errs::Status VerifySelection(const ctx::Context&, const workspace::Selection&) override { return {}; }

private:
    std::vector<std::string>& calls_;
};

// The platform's agent operations: each call is recorded as one line;
// `failure` answers every call, `session_failure` only the session.
class RecordingAPI final : public API {
public:
    explicit RecordingAPI(std::vector<std::string>& calls) : calls_(calls) {}
    std::vector<ports::Agent> agents;
    ports::AgentConversation conversation;
    ports::AgentSession session;
    errs::Error failure;
    errs::Error session_failure;

    errs::Result<ports::Agent> Agent(const ctx::Context&, const std::string& origin, const std::string& token,
                                     const std::string& ws, const std::string& id) override {
        calls_.push_back("agent " + id + on(origin, token, ws));
        if (failure) return failure;
        for (const auto& a : agents) {
            if (a.ID == id) return a;
        }
        return ports::NewPublicFailure(clierr::kNotFound, "agent not found");
    }
    errs::Result<ports::AgentConversation> AgentConversation(const ctx::Context&, const std::string& origin,
                                                             const std::string& token, const std::string& ws,
                                                             const std::string& id) override {
        calls_.push_back("conversation " + id + on(origin, token, ws));
        if (failure) return failure;
        return conversation;
    }
    errs::Result<ports::Agent> CreateAgent(const ctx::Context&, const std::string& origin, const std::string& token,
                                           const std::string& ws, const ports::AgentCreateRequest& in) override {
        calls_.push_back("create title=" + (in.Title ? "\"" + *in.Title + "\"" : std::string("-")) +
                         " private=" + (in.Private ? "true" : "false") + on(origin, token, ws));
        if (failure) return failure;
        ports::Agent a;
        a.ID = kCreatedID;
        a.WorkspaceID = ws;
        a.Title = in.Title.value_or("New agent");
        a.Private = in.Private;
        return a;
    }
    errs::Result<ports::AgentSession> EnsureAgentSession(const ctx::Context&, const std::string& origin,
                                                         const std::string& token, const std::string& ws,
                                                         const std::string& id) override {
        calls_.push_back("session " + id + on(origin, token, ws));
        if (failure) return failure;
        if (session_failure) return session_failure;
        ports::AgentSession s = session;
        s.AgentID = id;
        return s;
    }
    errs::Result<std::vector<ports::Agent>> ListAgents(const ctx::Context&, const std::string& origin,
                                                       const std::string& token, const std::string& ws,
                                                       int64_t limit) override {
        calls_.push_back("list limit=" + std::to_string(limit) + on(origin, token, ws));
        if (failure) return failure;
        return agents;
    }

private:
    static std::string on(const std::string& origin, const std::string& token, const std::string& ws) {
        return (origin == "https://platform.test" && token == "access-token" && ws == kWorkspaceID)
                   ? std::string()
                   : " (unexpected origin, token or Workspace)";
    }
    std::vector<std::string>& calls_;
};

// A dialer whose one socket plays `messages` and then fails every read like a
// dropped connection, or, with `hang`, waits until the context ends. A
// `handshake_status` other than 0 refuses the dial with that HTTP answer.
// What the client does is recorded in the shared calls: "dial <url>",
// "send <frame>" (a prompt frame's fresh id written as <id>) and
// "close <code> <reason>".
class ScriptedDialer final : public ports::WebSocketDialer {
public:
    explicit ScriptedDialer(std::vector<std::string>& calls) : calls_(calls) {}
    std::vector<std::string> messages;
    bool hang = false;
    int handshake_status = 0;

    ports::DialResult Dial(const ctx::Context&, const std::string& url, const ports::Headers&) override {
        calls_.push_back("dial " + url);
        ports::DialResult r;
        if (handshake_status != 0) {
            r.handshake = ports::HTTPResponse{handshake_status, {}, {}};
            r.error = errs::make("dial WebSocket: bad handshake");
            return r;
        }
        r.socket = std::make_unique<Socket>(*this);
        return r;
    }

    // A prompt frame with its id (32 lower-case hex digits) written as <id>.
    static std::string without_id(std::string frame) {
        const std::string head = R"({"id":")";
        if (frame.rfind(head, 0) != 0 || frame.size() < head.size() + 33 || frame[head.size() + 32] != '"') {
            return frame;
        }
        const std::string id = frame.substr(head.size(), 32);
        if (id.find_first_not_of("0123456789abcdef") != std::string::npos) return frame;
        return frame.replace(head.size(), 32, "<id>");
    }

private:
    class Socket final : public ports::WebSocket {
    public:
        explicit Socket(ScriptedDialer& d) : d_(d) {}
        errs::Status Close(int code, const std::string& reason) override {
            d_.calls_.push_back("close " + std::to_string(code) + " " + reason);
            return {};
        }
        errs::Result<std::pair<ports::MessageType, std::string>> Read(const ctx::Context& c) override {
            if (next_ < d_.messages.size()) return std::make_pair(ports::MessageType::Text, d_.messages[next_++]);
            if (d_.hang) {
                while (c.sleep_for(std::chrono::milliseconds(5))) {
                }
                return errs::wrap_prefix("read WebSocket message", c.err());
            }
            return errs::make("read WebSocket message: EOF");
        }
        errs::Status Write(const ctx::Context&, ports::MessageType, std::string_view data) override {
            d_.calls_.push_back("send " + without_id(std::string(data)));
            return {};
        }

    private:
        ScriptedDialer& d_;
        size_t next_ = 0;
    };
    std::vector<std::string>& calls_;
};

}  // namespace vexamoor::agent::testing
