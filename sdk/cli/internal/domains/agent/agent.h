// The agent service: lists and shows a Workspace's Agents, reads an Agent's
// durable conversation in sequence order, ensures an Agent's sandbox session,
// prepares one prompt (Workspace, Agent, session and the WebSocket URL that
// carries the session's token) and runs one turn over that WebSocket, handing
// each event in a normalised form to a callback. The session token travels
// only inside the prepared URL: records show it as "present".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "domains/agent/api.h"
#include "errs/result.h"
#include "json/record.h"
#include "ports/records_functions.h"
#include "ports/websocket.h"

namespace vexamoor::redact {
class Registry;
}
namespace vexamoor::workspace {
class Selector;
}

namespace vexamoor::agent {

// One Agent. The summary view (listings) leaves out the last four fields;
// the detail view always sets the Workspace and owner, and the last message
// fields when the platform gave them. Times are RFC 3339 texts.
struct Record {
    std::string ID;
    std::string Title;
    std::string Status;
    std::string Trigger;
    bool Private = false;
    std::string CreatedAt;
    std::string UpdatedAt;
    std::string LastActivityAt;
    std::optional<std::string> WorkspaceID;
    std::optional<std::string> OwnerTenantUserID;
    std::optional<std::string> LastMessagePreview;
    std::optional<std::string> LastMessageAt;
    VX_FIELDS(Record, VX_F(ID, "id"), VX_F(Title, "title"), VX_F(Status, "status"), VX_F(Trigger, "trigger"),
              VX_F(Private, "private"), VX_F(CreatedAt, "created_at"), VX_F(UpdatedAt, "updated_at"),
              VX_F(LastActivityAt, "last_activity_at"), VX_F(WorkspaceID, "workspace_id", json::kOmitEmpty),
              VX_F(OwnerTenantUserID, "owner_tenant_user_id", json::kOmitEmpty),
              VX_F(LastMessagePreview, "last_message_preview", json::kOmitEmpty),
              VX_F(LastMessageAt, "last_message_at", json::kOmitEmpty))
};

// One sandbox session; WSToken is "present" when the platform issued a token,
// else empty, never the token itself.
struct Session {
    std::string SessionID;
    std::string AgentID;
    std::string Status;
    bool BridgeReady = false;
    std::optional<std::string> BridgeError;  // null when the platform's is empty
    std::string WSURL;
    std::string WSPath;
    std::string WSToken;
    std::optional<std::string> WSTokenExpiresAt;
    VX_FIELDS(Session, VX_F(SessionID, "session_id"), VX_F(AgentID, "agent_id"), VX_F(Status, "status"),
              VX_F(BridgeReady, "bridge_ready"), VX_F(BridgeError, "bridge_error"), VX_F(WSURL, "ws_url"),
              VX_F(WSPath, "ws_path"), VX_F(WSToken, "ws_token"), VX_F(WSTokenExpiresAt, "ws_token_expires_at"))
};

// An open key-value map: a diagnostic or a conversation entry.
using Entry = std::map<std::string, json::Any>;

// One Agent's durable conversation: messages and tool results as entries,
// ordered by sequence (a message before a tool result of the same sequence).
struct Conversation {
    std::string SchemaVersion;
    std::string SourceKind;
    std::string Completeness;
    std::optional<int64_t> PiFormatVersion;
    std::optional<std::string> PiSessionID;
    std::optional<std::string> Cursor;
    std::vector<Entry> Diagnostics;
    std::vector<Entry> Entries;
    VX_FIELDS(Conversation, VX_F(SchemaVersion, "schema_version"), VX_F(SourceKind, "source_kind"),
              VX_F(Completeness, "completeness"), VX_F(PiFormatVersion, "pi_format_version"),
              VX_F(PiSessionID, "pi_session_id"), VX_F(Cursor, "cursor"), VX_F(Diagnostics, "diagnostics"),
              VX_F(Entries, "entries"))
};

// What a command asks of PrepareSend.
struct SendRequest {
    std::string Prompt{};
    std::string Workspace{};  // the reference as given; may be empty
    std::string Profile{};
    std::string AgentID{};  // empty: create an Agent
    std::string Title{};    // for a created Agent; empty: none
    bool Private = false;
};

// One prompt ready to send. WebSocketURL carries the session token: it is
// dialled and never shown.
struct PreparedSend {
    std::string WorkspaceID{};
    std::string AgentID{};
    agent::Session Session{};
    std::string WebSocketURL{};
    std::string Prompt{};
};

// One event of a turn, in one of eight kinds: "assistant", "assistant_delta",
// "retry", "status", "error", "tool_start", "tool_end", "tool_update".
struct StreamEvent {
    std::string Kind;
    std::string Text;
    std::string ToolName;  // the three tool kinds only
    bool Terminal = false;  // the turn is over after this event
    friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

// Receives each event of a turn; an error ends the turn and is returned.
using EventCallback = std::function<errs::Status(const StreamEvent&)>;

// The collaborators; the wiring fills every field.
struct Service {
    workspace::Selector* workspaces = nullptr;
    API* api = nullptr;
    ports::WebSocketDialer* websocket = nullptr;
    // The access and session tokens of a turn join the credentials kept out
    // of failure presentation; every credential it holds is kept out of the
    // events of a turn.
    redact::Registry* secrets = nullptr;

    // The Workspace's Agents in the platform's order (summary view); the
    // limit goes to the platform as given.
    errs::Result<std::vector<Record>> List(const ctx::Context& c, const std::string& profile,
                                           const std::string& workspace_ref, int64_t limit) const;
    errs::Result<Record> View(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                              const std::string& agent_id) const;
    errs::Result<Conversation> ReadConversation(const ctx::Context& c, const std::string& profile,
                                                const std::string& workspace_ref,
                                                const std::string& agent_id) const;
    // Ensures the session; builds no WebSocket URL.
    errs::Result<Session> Ensure(const ctx::Context& c, const std::string& profile,
                                 const std::string& workspace_ref, const std::string& agent_id) const;
    // Selects the Workspace, creates an Agent when none is named, ensures its
    // session and builds the WebSocket URL. An Agent created before a later
    // step fails stays on the platform.
    errs::Result<PreparedSend> PrepareSend(const ctx::Context& c, const SendRequest& request) const;

    // One turn. Lenient: a dropped connection ends the turn quietly and a
    // failed turn's terminal event reaches the callback. Strict: both are
    // failures (6 and 1). A context that ends returns its own error. The
    // events carry "[redacted]" where they held a credential of `secrets`;
    // the end of a text delta that could begin one is handed on with the
    // next delta, or as a delta of its own before any other event.
    errs::Status Stream(const ctx::Context& c, const PreparedSend& prepared, const EventCallback& on_event) const;
    errs::Status StreamUntilTerminal(const ctx::Context& c, const PreparedSend& prepared,
                                     const EventCallback& on_event) const;

private:
    errs::Status turn(const ctx::Context& c, const PreparedSend& prepared, const EventCallback& on_event,
                      bool strict) const;
    void remember(const std::string& token) const;
};

// The records of a platform Agent, session and conversation.
Record SummaryRecord(const ports::Agent& a);
Record DetailRecord(const ports::Agent& a);
Session ToSession(const ports::AgentSession& s);
Conversation ProjectConversation(const ports::AgentConversation& c);

// The URL to dial for a session: its ws_url (else ws_path, resolved against
// the profile's origin), with a WebSocket scheme and exactly one token
// parameter holding the session's token.
errs::Result<std::string> WebSocketURL(const std::string& origin, const ports::AgentSession& s);

// The event a WebSocket message carries, if any.
std::optional<StreamEvent> MapEvent(std::string_view message);

// The one frame a turn sends: {"id":<32 hex digits>,"message":<prompt>,"type":"prompt"}.
std::string PromptFrame(std::string_view prompt);

}  // namespace vexamoor::agent
