// Shared platform records of Functions (listings, configuration, HTTP
// descriptors, runs), executions and their logs, Agents with their sessions
// and durable conversations, and the Tenant's administration: users, roles,
// billing, usage and problem reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "ports/records_identity.h"
#include "timeutil/time.h"

namespace vexamoor::ports {

// --- Functions ----------------------------------------------------------------

struct FunctionSummary {
    std::string ItemID;  // a ULID
    std::string Name;
    std::string AccessMode;  // public, api_key or private
    std::string RunAsMode;   // assigned or caller
    std::string WorkspaceID;
    std::string Description;
    bool HasHTTP = false;
    bool HasAction = false;
    bool HasSync = false;
    bool MCPExposed = false;  // exposed to agents as a tool
    VX_FIELDS(FunctionSummary, VX_F(ItemID, "item_id"), VX_F(Name, "name"), VX_F(AccessMode, "access_mode"),
              VX_F(RunAsMode, "run_as_mode"), VX_F(WorkspaceID, "workspace_id"), VX_F(Description, "description"),
              VX_F(HasHTTP, "has_http"), VX_F(HasAction, "has_action"), VX_F(HasSync, "has_sync"),
              VX_F(MCPExposed, "mcp_exposed"))
};

struct FunctionConfig {
    std::string ItemID;
    std::string Path;  // functions/<slug>/function.py
    std::string DisplayName;
    std::string AccessMode;
    std::string RunAsMode;
    bool HasHTTP = false;
    bool HasAction = false;
    bool HasSync = false;
    std::optional<int64_t> TimeoutSeconds;  // absent when the platform default applies
    int64_t TriggerCount = 0;
    std::string Description;
    VX_FIELDS(FunctionConfig, VX_F(ItemID, "item_id"), VX_F(Path, "path"), VX_F(DisplayName, "display_name"),
              VX_F(AccessMode, "access_mode"), VX_F(RunAsMode, "run_as_mode"), VX_F(HasHTTP, "has_http"),
              VX_F(HasAction, "has_action"), VX_F(HasSync, "has_sync"), VX_F(TimeoutSeconds, "timeout_seconds"),
              VX_F(TriggerCount, "trigger_count"), VX_F(Description, "description"))
};

// What is needed to invoke a Function over HTTP.
struct FunctionDescriptor {
    std::string ItemID;
    std::string WorkspaceID;
    std::string Path;
    bool HasHTTP = false;
    bool HasAction = false;
    bool HasSync = false;
    json::Value OpenAPI;  // an OpenAPI document (object)
    VX_FIELDS(FunctionDescriptor, VX_F(ItemID, "item_id"), VX_F(WorkspaceID, "workspace_id"), VX_F(Path, "path"),
              VX_F(HasHTTP, "has_http"), VX_F(HasAction, "has_action"), VX_F(HasSync, "has_sync"),
              VX_F(OpenAPI, "openapi"))
};

// Input that enqueues a Function Run.
struct FunctionRunRequest {
    std::string ItemID;
    std::string Branch;   // default main
    std::string Reason;   // manual, schedule, event or ai_agent
    std::string Handler;  // action or sync; empty when the Function declares only one
    json::Value Input;    // the run input object
    VX_FIELDS(FunctionRunRequest, VX_F(ItemID, "item_id"), VX_F(Branch, "branch"), VX_F(Reason, "reason"),
              VX_F(Handler, "handler"), VX_F(Input, "input"))
};

struct FunctionRun {
    std::string ID;
    std::string ItemID;
    std::string WorkspaceID;
    std::string ExecutionID;
    std::string Status;          // queued, running, completed, failed, cancelled, skipped or timed_out
    std::string TerminalReason;  // completed, error, timeout, lease_lost or heartbeat_lost; empty while running
    std::string RunReason;       // manual, schedule, event or ai_agent
    timeutil::Time CreatedAt;
    std::string ErrorMessage;
    json::Value Result;  // the result object of a finished run
    VX_FIELDS(FunctionRun, VX_F(ID, "id"), VX_F(ItemID, "item_id"), VX_F(WorkspaceID, "workspace_id"),
              VX_F(ExecutionID, "execution_id"), VX_F(Status, "status"), VX_F(TerminalReason, "terminal_reason"),
              VX_F(RunReason, "run_reason"), VX_F(CreatedAt, "created_at"), VX_F(ErrorMessage, "error_message"),
              VX_F(Result, "result"))
};

// The answer of an HTTP invocation. Body is raw bytes and is not part of the
// record's JSON or YAML.
struct FunctionHTTPResponse {
    int64_t StatusCode = 0;
    std::string ContentType;
    std::string Body;
    VX_FIELDS(FunctionHTTPResponse, VX_F(StatusCode, "status_code"), VX_F(ContentType, "content_type"),
              VX_F(Body, "body", json::kNoJson | json::kNoYaml))
};

// --- executions -------------------------------------------------------------------

struct Execution {
    std::string ID;
    std::string Type;     // job, invoke and the like
    std::string Status;   // queued, running, completed, failed or cancelled
    std::string Trigger;  // user, system, ai_agent, schedule or dependency
    timeutil::Time CreatedAt;
    std::optional<int64_t> DurationMS;
    std::optional<int64_t> RecordsRead;
    std::optional<int64_t> RecordsWritten;
    VX_FIELDS(Execution, VX_F(ID, "id"), VX_F(Type, "type"), VX_F(Status, "status"), VX_F(Trigger, "trigger"),
              VX_F(CreatedAt, "created_at"), VX_F(DurationMS, "duration_ms"), VX_F(RecordsRead, "records_read"),
              VX_F(RecordsWritten, "records_written"))
};

using ExecutionPage = PageOf<Execution>;

struct ExecutionLog {
    timeutil::Time Timestamp;
    std::string Level;  // debug, info, warning or error
    std::string Message;
    VX_FIELDS(ExecutionLog, VX_F(Timestamp, "timestamp"), VX_F(Level, "level"), VX_F(Message, "message"))
};

struct ExecutionLogPage {
    std::vector<ExecutionLog> Items;
    std::optional<int64_t> NextOffset;  // absent after the last page
    VX_FIELDS(ExecutionLogPage, VX_F(Items, "items"), VX_F(NextOffset, "next_offset"))
};

// --- Agents -----------------------------------------------------------------------

struct Agent {
    std::string ID;
    std::string WorkspaceID;
    std::string OwnerTenantUserID;
    bool OwnedByCurrentUser = false;
    std::string Title;
    std::string Status;
    std::string Trigger;  // interactive, on_demand, schedule, code or mcp
    bool Private = false;  // hidden from the other Workspace members
    timeutil::Time CreatedAt;
    timeutil::Time UpdatedAt;
    timeutil::Time LastActivityAt;
    std::string LastMessagePreview;
    std::optional<timeutil::Time> LastMessageAt;
    VX_FIELDS(Agent, VX_F(ID, "id"), VX_F(WorkspaceID, "workspace_id"), VX_F(OwnerTenantUserID, "owner_tenant_user_id"),
              VX_F(OwnedByCurrentUser, "owned_by_current_user"), VX_F(Title, "title"), VX_F(Status, "status"),
              VX_F(Trigger, "trigger"), VX_F(Private, "private"), VX_F(CreatedAt, "created_at"),
              VX_F(UpdatedAt, "updated_at"), VX_F(LastActivityAt, "last_activity_at"),
              VX_F(LastMessagePreview, "last_message_preview"), VX_F(LastMessageAt, "last_message_at"))
};

// Input of a new Agent.
struct AgentCreateRequest {
    std::optional<std::string> Title;  // absent lets the platform choose
    bool Private = false;
    VX_FIELDS(AgentCreateRequest, VX_F(Title, "title"), VX_F(Private, "private"))
};

// A live Sandbox Session of an Agent, reached over WebSocket.
struct AgentSession {
    std::string SessionID;
    std::string AgentID;
    std::string Status;
    bool BridgeReady = false;
    std::string BridgeError;  // why the bridge is not ready
    std::string WSURL;
    std::string WSPath;
    std::string WSToken;  // secret, never printed
    std::optional<timeutil::Time> WSTokenExpiresAt;
    VX_FIELDS(AgentSession, VX_F(SessionID, "session_id"), VX_F(AgentID, "agent_id"), VX_F(Status, "status"),
              VX_F(BridgeReady, "bridge_ready"), VX_F(BridgeError, "bridge_error"), VX_F(WSURL, "ws_url"),
              VX_F(WSPath, "ws_path"), VX_F(WSToken, "ws_token"), VX_F(WSTokenExpiresAt, "ws_token_expires_at"))
};

struct AgentConversationDiagnostic {
    std::string Code;
    std::string Severity;  // info, warning or error
    std::optional<int64_t> RecordIndex;
    VX_FIELDS(AgentConversationDiagnostic, VX_F(Code, "code"), VX_F(Severity, "severity"),
              VX_F(RecordIndex, "record_index"))
};

struct AgentConversationMessage {
    std::string ID;
    int64_t Sequence = 0;
    std::string Role;  // user, assistant, custom, branch_summary or compaction_summary
    std::string Content;
    std::optional<std::string> Reasoning;
    std::optional<timeutil::Time> CreatedAt;
    std::optional<std::string> CustomType;
    std::optional<bool> Display;
    VX_FIELDS(AgentConversationMessage, VX_F(ID, "id"), VX_F(Sequence, "sequence"), VX_F(Role, "role"),
              VX_F(Content, "content"), VX_F(Reasoning, "reasoning"), VX_F(CreatedAt, "created_at"),
              VX_F(CustomType, "custom_type"), VX_F(Display, "display"))
};

struct AgentConversationToolCall {
    std::string ID;
    int64_t Sequence = 0;
    std::string MessageID;
    std::string Name;
    json::Value Arguments;  // as sent
    std::optional<timeutil::Time> CreatedAt;
    VX_FIELDS(AgentConversationToolCall, VX_F(ID, "id"), VX_F(Sequence, "sequence"), VX_F(MessageID, "message_id"),
              VX_F(Name, "name"), VX_F(Arguments, "arguments"), VX_F(CreatedAt, "created_at"))
};

struct AgentConversationToolResult {
    std::string ID;
    int64_t Sequence = 0;
    std::string ToolCallID;
    std::string ToolName;
    std::optional<std::string> Content;
    json::Value Details;  // as sent
    bool IsError = false;
    std::optional<timeutil::Time> CreatedAt;
    VX_FIELDS(AgentConversationToolResult, VX_F(ID, "id"), VX_F(Sequence, "sequence"),
              VX_F(ToolCallID, "tool_call_id"), VX_F(ToolName, "tool_name"), VX_F(Content, "content"),
              VX_F(Details, "details"), VX_F(IsError, "is_error"), VX_F(CreatedAt, "created_at"))
};

// The durable conversation of an Agent.
struct AgentConversation {
    std::string SchemaVersion;  // v1
    std::string SourceKind;     // pi_session: the Agent runtime's session log
    std::string Completeness;   // complete, or tail when only the last part was returned
    std::optional<int64_t> PiFormatVersion;
    std::optional<std::string> PiSessionID;
    std::optional<std::string> Cursor;  // where a continued read would start
    std::vector<AgentConversationDiagnostic> Diagnostics;
    std::vector<AgentConversationMessage> Messages;
    std::vector<AgentConversationToolCall> ToolCalls;
    std::vector<AgentConversationToolResult> ToolResults;
    VX_FIELDS(AgentConversation, VX_F(SchemaVersion, "schema_version"), VX_F(SourceKind, "source_kind"),
              VX_F(Completeness, "completeness"), VX_F(PiFormatVersion, "pi_format_version"),
              VX_F(PiSessionID, "pi_session_id"), VX_F(Cursor, "cursor"), VX_F(Diagnostics, "diagnostics"),
              VX_F(Messages, "messages"), VX_F(ToolCalls, "tool_calls"), VX_F(ToolResults, "tool_results"))
};

// --- administration and support -----------------------------------------------------

struct User {
    std::string ID;
    std::string Email;
    std::string FirstName;
    std::string LastName;
    bool Active = false;    // may sign in to the Tenant
    bool Verified = false;  // e-mail address verified
    VX_FIELDS(User, VX_F(ID, "id"), VX_F(Email, "email"), VX_F(FirstName, "first_name"), VX_F(LastName, "last_name"),
              VX_F(Active, "active"), VX_F(Verified, "verified"))
};

using UserPage = PageOf<User>;

// Input that provisions a Tenant user.
struct UserCreate {
    std::string Email;
    std::string Password;  // secret
    std::string FirstName;
    std::string LastName;
    VX_FIELDS(UserCreate, VX_F(Email, "email"), VX_F(Password, "password"), VX_F(FirstName, "first_name"),
              VX_F(LastName, "last_name"))
};

struct Role {
    std::string ID;
    std::string Name;
    std::string Description;
    VX_FIELDS(Role, VX_F(ID, "id"), VX_F(Name, "name"), VX_F(Description, "description"))
};

using RolePage = PageOf<Role>;

// Usage of one billed resource in the current period; resource ids and meter
// codes are the platform's own values.
struct BillingResourceUsage {
    std::string Resource;
    std::string Meter;
    std::string Unit;    // seconds, tokens, bytes, count or pages
    std::string Period;  // month, minute, request or concurrent
    int64_t Used = 0;
    int64_t Limit = 0;
    int64_t Remaining = 0;
    int64_t Overage = 0;
    VX_FIELDS(BillingResourceUsage, VX_F(Resource, "resource"), VX_F(Meter, "meter"), VX_F(Unit, "unit"),
              VX_F(Period, "period"), VX_F(Used, "used"), VX_F(Limit, "limit"), VX_F(Remaining, "remaining"),
              VX_F(Overage, "overage"))
};

struct BillingSummary {
    std::string Tenant;  // the Tenant's slug
    std::string PlanID;  // free, starter, pro or enterprise
    std::string PlanName;
    std::string Status;  // active, suspended or past_due
    bool Blocked = false;
    std::string BlockReason;
    std::string PeriodStart;  // as the platform sends it
    std::string PeriodEnd;
    std::vector<BillingResourceUsage> Resources;
    VX_FIELDS(BillingSummary, VX_F(Tenant, "tenant"), VX_F(PlanID, "plan_id"), VX_F(PlanName, "plan_name"),
              VX_F(Status, "status"), VX_F(Blocked, "blocked"), VX_F(BlockReason, "block_reason"),
              VX_F(PeriodStart, "period_start"), VX_F(PeriodEnd, "period_end"), VX_F(Resources, "resources"))
};

// Filters of a usage ledger read.
struct UsageFilters {
    std::string Meter;     // empty for all
    std::string Resource;  // empty for all
    std::optional<timeutil::Time> Since;  // entries at or after
    std::optional<timeutil::Time> Until;  // entries before
    int64_t Limit = 0;
    int64_t Offset = 0;
    VX_FIELDS(UsageFilters, VX_F(Meter, "meter"), VX_F(Resource, "resource"), VX_F(Since, "since"),
              VX_F(Until, "until"), VX_F(Limit, "limit"), VX_F(Offset, "offset"))
};

struct UsageGrant {
    std::string CreatedAt;  // as the platform sends it
    std::string Resource;
    std::string Meter;
    std::string Unit;
    int64_t Quantity = 0;
    std::string Reason;
    VX_FIELDS(UsageGrant, VX_F(CreatedAt, "created_at"), VX_F(Resource, "resource"), VX_F(Meter, "meter"),
              VX_F(Unit, "unit"), VX_F(Quantity, "quantity"), VX_F(Reason, "reason"))
};

struct UsageLedgerEntry {
    std::string ObservedAt;  // as the platform sends it
    std::string Resource;
    std::string Meter;
    std::string Unit;
    int64_t Quantity = 0;
    std::string Source;
    VX_FIELDS(UsageLedgerEntry, VX_F(ObservedAt, "observed_at"), VX_F(Resource, "resource"), VX_F(Meter, "meter"),
              VX_F(Unit, "unit"), VX_F(Quantity, "quantity"), VX_F(Source, "source"))
};

// A problem report to the platform's support.
struct ReportCreate {
    std::string Subject;
    std::string Body;  // optional Markdown details
    VX_FIELDS(ReportCreate, VX_F(Subject, "subject"), VX_F(Body, "body"))
};

struct ReportReceipt {
    std::string Identifier;
    std::string URL;  // where the report can be followed
    VX_FIELDS(ReportReceipt, VX_F(Identifier, "identifier"), VX_F(URL, "url"))
};

}  // namespace vexamoor::ports
