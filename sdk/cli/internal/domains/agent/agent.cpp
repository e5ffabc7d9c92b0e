// The agent service's platform operations and the records it hands out.
#include "domains/agent/agent.h"

#include <algorithm>

#include "domains/workspace/api.h"
#include "redact/redact.h"

namespace vexamoor::agent {
namespace {

// Gives a time's RFC 3339 text at nanosecond precision, or nullopt when the time is absent. The
// tests expect a .500 fraction to come out as .5 with its +02:00 offset kept.
std::optional<std::string> time_text(const std::optional<timeutil::Time>& t) {
    if (!t) return std::nullopt;
    return t->rfc3339_nano();
}

// A default json::Any is JSON null, so an absent string or time shows as null rather than as an
// empty string, and every entry keeps all its keys.
json::Any optional_text(const std::optional<std::string>& s) { return s ? json::Any(*s) : json::Any(); }
json::Any optional_time(const std::optional<timeutil::Time>& t) { return optional_text(time_text(t)); }

}  // namespace

// Copies only the fields a listing shows. The four optional detail fields stay unset, so
// kOmitEmpty leaves them out of the JSON.
Record SummaryRecord(const ports::Agent& a) {
    Record r;
    r.ID = a.ID;
    r.Title = a.Title;
    r.Status = a.Status;
    r.Trigger = a.Trigger;
    r.Private = a.Private;
    r.CreatedAt = a.CreatedAt.rfc3339_nano();
    r.UpdatedAt = a.UpdatedAt.rfc3339_nano();
    r.LastActivityAt = a.LastActivityAt.rfc3339_nano();
    return r;
}

// Starts from the summary and always assigns the Workspace and owner, so an empty platform value
// still shows as "". The preview is set only when non-empty, and the last message time stays unset
// when the platform gave none.
Record DetailRecord(const ports::Agent& a) {
    Record r = SummaryRecord(a);
    r.WorkspaceID = a.WorkspaceID;
    r.OwnerTenantUserID = a.OwnerTenantUserID;
    if (!a.LastMessagePreview.empty()) r.LastMessagePreview = a.LastMessagePreview;
    r.LastMessageAt = time_text(a.LastMessageAt);
    return r;
}

// Copies the session without its token: WSToken becomes "present" or "", and an empty BridgeError
// stays null.
Session ToSession(const ports::AgentSession& s) {
    Session out;
    out.SessionID = s.SessionID;
    out.AgentID = s.AgentID;
    out.Status = s.Status;
    out.BridgeReady = s.BridgeReady;
    if (!s.BridgeError.empty()) out.BridgeError = s.BridgeError;
    // A platform that put the token into its URL must not have it shown.
    const std::vector<std::string> token{s.WSToken};
    out.WSURL = redact::Replace(s.WSURL, token);
    out.WSPath = redact::Replace(s.WSPath, token);
    out.WSToken = s.WSToken.empty() ? "" : "present";
    out.WSTokenExpiresAt = time_text(s.WSTokenExpiresAt);
    return out;
}

// Projects into open maps. Because Entry is a std::map, each entry's keys come out in alphabetical
// order in the JSON. Tool calls are never read, so they never become entries.
Conversation ProjectConversation(const ports::AgentConversation& c) {
    Conversation out;
    out.SchemaVersion = c.SchemaVersion;
    out.SourceKind = c.SourceKind;
    out.Completeness = c.Completeness;
    out.PiFormatVersion = c.PiFormatVersion;
    out.PiSessionID = c.PiSessionID;
    out.Cursor = c.Cursor;
    for (const auto& d : c.Diagnostics) {
        // Each diagnostic keeps its code and severity, and a missing record index becomes null.
        out.Diagnostics.push_back(Entry{{"code", d.Code},
                                        {"severity", d.Severity},
                                        {"record_index", d.RecordIndex ? json::Any(*d.RecordIndex) : json::Any()}});
    }
    // Sequence numbers sort the entries; equal ones keep messages first.
    struct Keyed {
        int64_t sequence;
        Entry entry;
    };
    // Messages are pushed before tool results, and the stable sort keys on sequence alone. That
    // keeps push order among equal sequences, which is what puts a message ahead of a tool result
    // of the same sequence: messages at 1 and 3 with tool results at 3 and 2 give m1, t2, m3, t3.
    std::vector<Keyed> entries;
    entries.reserve(c.Messages.size() + c.ToolResults.size());
    for (const auto& m : c.Messages) {
        entries.push_back({m.Sequence, Entry{{"kind", "message"},
                                             {"id", m.ID},
                                             {"sequence", m.Sequence},
                                             {"role", m.Role},
                                             {"content", m.Content},
                                             {"reasoning", optional_text(m.Reasoning)},
                                             {"created_at", optional_time(m.CreatedAt)},
                                             {"custom_type", optional_text(m.CustomType)},
                                             {"display", m.Display ? json::Any(*m.Display) : json::Any()}}});
    }
    for (const auto& t : c.ToolResults) {
        // An empty tool name shows as null. Status is derived from IsError: "error" when set, else
        // "success".
        entries.push_back({t.Sequence, Entry{{"kind", "tool_result"},
                                             {"id", t.ID},
                                             {"sequence", t.Sequence},
                                             {"tool_call_id", t.ToolCallID},
                                             {"tool_name", t.ToolName.empty() ? json::Any() : json::Any(t.ToolName)},
                                             {"content", optional_text(t.Content)},
                                             {"details", t.Details},
                                             {"is_error", t.IsError},
                                             {"status", t.IsError ? "error" : "success"},
                                             {"created_at", optional_time(t.CreatedAt)}}});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Keyed& a, const Keyed& b) { return a.sequence < b.sequence; });
    out.Entries.reserve(entries.size());
    // The entries are moved out of the keyed vector, which is not read again.
    for (auto& e : entries) out.Entries.push_back(std::move(e.entry));
    return out;
}

// With no registry wired nothing is recorded. The token is handed over as it is, even when empty.
void Service::remember(const std::string& token) const {
    if (secrets) secrets->Add(token);
}

errs::Result<std::vector<Record>> Service::List(const ctx::Context& c, const std::string& profile,
                                                const std::string& workspace_ref, int64_t limit) const {
    // Every service call starts with this selection. A failure here returns before the platform is
    // called, and the platform's own failures pass through unchanged.
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    VX_ASSIGN_OR_RETURN(auto agents,
                        api->ListAgents(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID, limit));
    std::vector<Record> out;
    out.reserve(agents.size());
    for (const auto& a : agents) out.push_back(SummaryRecord(a));
    return out;
}

errs::Result<Record> Service::View(const ctx::Context& c, const std::string& profile,
                                   const std::string& workspace_ref, const std::string& agent_id) const {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    VX_ASSIGN_OR_RETURN(auto a, api->Agent(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID, agent_id));
    return DetailRecord(a);
}

errs::Result<Conversation> Service::ReadConversation(const ctx::Context& c, const std::string& profile,
                                                     const std::string& workspace_ref,
                                                     const std::string& agent_id) const {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    VX_ASSIGN_OR_RETURN(auto conv,
                        api->AgentConversation(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID, agent_id));
    return ProjectConversation(conv);
}

errs::Result<Session> Service::Ensure(const ctx::Context& c, const std::string& profile,
                                      const std::string& workspace_ref, const std::string& agent_id) const {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    VX_ASSIGN_OR_RETURN(auto s,
                        api->EnsureAgentSession(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID, agent_id));
    // Only the session token is remembered here, never the access token of the selection.
    remember(s.WSToken);
    return ToSession(s);
}

errs::Result<PreparedSend> Service::PrepareSend(const ctx::Context& c, const SendRequest& request) const {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, request.Workspace, request.Profile, false));
    const std::string& host = sel.Session.Host;
    const std::string& token = sel.Session.Token;
    remember(token);  // the turn's events are kept clear of it too
    std::string agent_id = request.AgentID;
    // An Agent is created only when none is named, and a Title given together with an AgentID is
    // ignored. An Agent created here stays on the platform if a later step fails.
    if (agent_id.empty()) {
        ports::AgentCreateRequest in;
        // Title is set only when non-empty, while Private is always sent.
        if (!request.Title.empty()) in.Title = request.Title;
        in.Private = request.Private;
        VX_ASSIGN_OR_RETURN(auto created, api->CreateAgent(c, host, token, sel.WorkspaceID, in));
        agent_id = created.ID;
    }
    VX_ASSIGN_OR_RETURN(auto s, api->EnsureAgentSession(c, host, token, sel.WorkspaceID, agent_id));
    remember(s.WSToken);
    // Built only after the session is ensured and its token remembered, so a session without a
    // token fails at this step, after the platform calls. The prompt is carried through untrimmed.
    VX_ASSIGN_OR_RETURN(auto url, WebSocketURL(host, s));
    return PreparedSend{.WorkspaceID = sel.WorkspaceID,
                        .AgentID = agent_id,
                        .Session = ToSession(s),
                        .WebSocketURL = std::move(url),
                        .Prompt = request.Prompt};
}

}  // namespace vexamoor::agent
