// The agent commands. Listing, showing and the conversation views follow the
// common leaf shape; `agent send` prints the turn live (plain text) or, under
// --result-schema v1 with JSON or YAML, as a typed stream of one document per
// event: "started", the turn's events, then "completed" or "error".
#include "command/agent_commands.h"

#include "clierr/clierr.h"
#include "command/errordoc.h"
#include "command/examples.h"
#include "command/leaf_output.h"
#include "command/mutation.h"
#include "command/tree_tables.h"
#include "domains/agent/agent.h"
#include "json/value.h"
#include "presentation/renderer.h"
#include "presentation/yaml_writer.h"
#include "text/text.h"

namespace vexamoor::command {

// ---- the tree's entries ----
namespace {
using namespace tables;

// The default of 100 reaches svc.List through cmd.limit in run_agent_list.
constexpr Flag kAgentListFlags[] = {
    {.name = "limit", .help = "Maximum Agents to return.", .kind = K::kInt, .def = "100"}};
constexpr Arg kAgentIDArg[] = {{.name = "agent-id", .help = kAgentIDHelp}};
constexpr Arg kSendArgs[] = {{.name = "prompt", .help = "Prompt to send to the Workspace Agent."}};
// Both privacy flags are in one xor_group, privacy.
constexpr Flag kSendFlags[] = {
    {.name = "agent", .help = "Existing Agent UUID to continue."},
    {.name = "title", .help = "Title for a newly-created Agent."},
    {.name = "private", .help = "Hide a newly-created Agent from other Workspace members.", .kind = K::kBool,
     .xor_group = "privacy"},
    {.name = "shared", .help = "Make a newly-created Agent visible to Workspace members.", .kind = K::kBool,
     .xor_group = "privacy"},
};
}  // namespace

// Each leaf binds a field table and a run function through make_leaf; every agent leaf gets kWs.
constexpr Leaf kAgentList =
    make_leaf<kAgentListFields, run_agent_list>({LeafId::kAgentList, "agentListCommand", {}, kAgentListFlags, kWs});
constexpr Leaf kAgentView =
    make_leaf<kAgentViewFields, run_agent_view>({LeafId::kAgentView, "agentViewCommand", kAgentIDArg, {}, kWs});
constexpr Leaf kAgentMessages = make_leaf<kAgentMessagesFields, run_agent_messages>(
    {LeafId::kAgentMessages, "agentMessagesCommand", kAgentIDArg, {}, kWs});
constexpr Leaf kAgentSend =
    make_leaf<kAgentSendFields, run_agent_send>({LeafId::kAgentSend, "agentSendCommand", kSendArgs, kSendFlags, kWs});
constexpr Leaf kAgentSessionEnsure = make_leaf<kAgentSessionEnsureFields, run_agent_session_ensure>(
    {LeafId::kAgentSessionEnsure, "agentSessionEnsureCommand", kAgentIDArg, {}, kWs});
constexpr Leaf kAgentSessionLogs = make_leaf<kAgentSessionLogsFields, run_agent_session_logs>(
    {LeafId::kAgentSessionLogs, "agentSessionLogsCommand", kAgentIDArg, {}, kWs});

// ---- rendering ----
namespace {

using presentation::Row;

// run_agent_list also puts created_at and updated_at in each row, but neither is among these
// columns.
const std::vector<std::string> kAgentListColumns = {"id", "title", "status", "trigger", "private", "last_activity_at"};
const std::vector<std::string> kEntryColumns = {"sequence", "kind", "role", "tool_name", "content", "status"};

// Every output format other than table counts as machine output.
bool machine_output(const RuntimeContext& rt) { return rt.flags.output != presentation::kTable; }
// Typed results need both --result-schema v1 and a machine format; v1 with table output still
// takes the plain path.
bool typed_results(const RuntimeContext& rt) { return rt.flags.result_schema == "v1" && machine_output(rt); }

// The deprecation notice of a legacy result in a machine format; a notice
// that cannot be written is not a failure.
void legacy_notice(RuntimeContext& rt) {
    // This is exactly the case where typed_results is false but the output is machine-readable;
    // the write status is discarded.
    if (rt.flags.result_schema != "v1" && machine_output(rt)) (void)rt.errors.write(kLegacyResultNotice);
}

json::Any optional_any(const std::optional<std::string>& s) { return s ? json::Any(*s) : json::Any(); }

// An empty agent_id (agent messages) renders the bare conversation value. A non-empty one (session
// logs) adds agent_id to the document or table.
errs::Status render_conversation(RuntimeContext& rt, const std::string& agent_id, const agent::Conversation& conv) {
    const auto r = renderer(rt);
    if (machine_output(rt)) {
        if (agent_id.empty()) return r.value(conv);
        // YAML and JSON output use different key spellings, chosen through json::Keys.
        const json::Keys keys = rt.flags.output == presentation::kYAML ? json::Keys::Yaml : json::Keys::Json;
        json::Value doc = json::Value::object();
        doc.set("agent_id", agent_id);
        const json::Value body = json::to_json(conv, keys);
        // The conversation's own fields are copied into doc after agent_id has been set.
        for (const auto& m : body.as_object()) doc.set(m.key, m.value);
        return rt.flags.output == presentation::kYAML ? r.write_yaml(doc) : r.write_json(doc);
    }
    // The table view shows the conversation head as one record, then its entries; absent optional
    // values become an empty json::Any.
    Row head{{"schema_version", conv.SchemaVersion},
             {"source_kind", conv.SourceKind},
             {"completeness", conv.Completeness},
             {"pi_format_version", conv.PiFormatVersion ? json::Any(*conv.PiFormatVersion) : json::Any()},
             {"pi_session_id", optional_any(conv.PiSessionID)},
             {"cursor", optional_any(conv.Cursor)},
             {"diagnostics", conv.Diagnostics}};
    std::vector<std::string> keys = {"schema_version", "source_kind", "completeness", "pi_format_version",
                                     "pi_session_id",  "cursor",      "diagnostics"};
    if (!agent_id.empty()) {
        head["agent_id"] = agent_id;
        // agent_id is added to the row and also put first in the key order.
        keys.insert(keys.begin(), "agent_id");
    }
    VX_RETURN_IF_ERROR(r.record(head, keys));
    return r.records(conv.Entries, "No messages for this agent yet.", kEntryColumns);
}

// Platform text for the terminal: line breaks and tabs pass, every other
// control is shown escaped so that a reply cannot drive the terminal.
std::string terminal_reply(std::string_view s) {
    // The text is split at each newline and tab. Each segment between them is escaped and the
    // separator itself is copied. The loop runs up to i == size so that the last segment is
    // flushed: "a\tb" gives escape("a"), a tab, then escape("b").
    std::string out;
    out.reserve(s.size());
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != '\n' && s[i] != '\t') continue;
        out += text::escape_controls(s.substr(start, i - start));
        if (i < s.size()) out += s[i];
        start = i + 1;
    }
    return out;
}

// ---- agent send: the typed event stream ----

constexpr std::string_view kInterrupted = "Agent stream interrupted; inspect agent messages before retrying";

// Writes one document per event for agent send under typed results. agent_id_ and session_id_ stay
// empty until PrepareSend succeeds, so the error event of a failed preparation carries null ids.
class EventStream {
public:
    EventStream(RuntimeContext& rt, agent::Service& svc) : rt_(rt), svc_(svc) {}

    errs::Status run(const agent::SendRequest& request) {
        auto prepared = svc_.PrepareSend(rt_.context, request);
        if (!prepared.ok()) return fail(prepared.error());
        agent_id_ = prepared->AgentID;
        session_id_ = prepared->Session.SessionID;
        // If the started event cannot be written, run returns that failure without writing an
        // error event.
        VX_RETURN_IF_ERROR(write(event("started", {}, {}, false)));
        errs::Error write_failure;
        // A write failure inside the callback is kept. If it comes back as the stream's error, run
        // returns it as is instead of writing an error event to the same failing output.
        auto st = svc_.StreamUntilTerminal(rt_.context, *prepared, [&](const agent::StreamEvent& e) -> errs::Status {
            auto w = write(event(e.Kind, e.Text, e.ToolName, e.Terminal));
            if (!w.ok()) write_failure = w.error();
            return w;
        });
        if (!st.ok()) {
            if (write_failure && errs::is(st.error(), write_failure)) return st;
            return fail(st.error());
        }
        // Only a stream that ended without error gets the completed event, marked terminal.
        return write(event("completed", {}, {}, true));
    }

private:
    json::Value id_or_null(const std::optional<std::string>& id) const {
        return id ? json::Value(*id) : json::Value(nullptr);
    }

    json::Value event(std::string_view kind, const std::string& text, const std::string& tool, bool terminal,
                      json::Value error = nullptr) const {
        json::Value ev = json::Value::object();
        ev.set("schema_version", 1);
        ev.set("kind", std::string(kind));
        ev.set("agent_id", id_or_null(agent_id_));
        ev.set("session_id", id_or_null(session_id_));
        // An empty text or tool name is written as null, not as an empty string.
        ev.set("text", text.empty() ? json::Value(nullptr) : json::Value(text));
        ev.set("tool_name", tool.empty() ? json::Value(nullptr) : json::Value(tool));
        ev.set("terminal", terminal);
        ev.set("error", std::move(error));
        return ev;
    }

    errs::Status write(const json::Value& ev) const {
        if (rt_.flags.output == presentation::kYAML) {
            // Each YAML document starts with a "---" marker; JSON is one compact object per line.
            return rt_.output.write("---\n" + presentation::yaml_document(ev));
        }
        return rt_.output.write(json::compact(ev) + "\n");
    }

    // Writes the error event of a failure and returns the failure (an ended
    // context becomes the interrupted-stream failure).
    errs::Status fail(errs::Error err) const {
        // Cancellation and a passed deadline both become the same public failure of class kNetwork
        // (6).
        if (errs::is(err, ctx::Canceled()) || errs::is(err, ctx::DeadlineExceeded())) {
            err = clierr::NewPublic(clierr::kNetwork, std::string(kInterrupted));
        }
        FailureContext fc;
        fc.route = "agent send";
        fc.held = svc_.secrets;
        // The error document is built from the error as possibly replaced above, with its ExitCode
        // and the release version.
        const ErrorDocument doc =
            version_error_document(fc.operation_document(err, clierr::ExitCode(err)), rt_.release_version);
        // If the error event cannot be written, that write failure is returned instead of err.
        VX_RETURN_IF_ERROR(write(event("error", {}, {}, true, doc.to_json())));
        return err;
    }

    RuntimeContext& rt_;
    agent::Service& svc_;
    std::optional<std::string> agent_id_;
    std::optional<std::string> session_id_;
};

}  // namespace

// ---- the plain-text turn view ----

errs::Status AgentStreamRenderer::line(std::string_view text) {
    // A line left open by assistant deltas is ended first, so the new text starts on its own line.
    if (line_open_) {
        line_open_ = false;
        VX_RETURN_IF_ERROR(out_.write("\n"));
    }
    return out_.write(terminal_reply(text) + "\n");
}

errs::Status AgentStreamRenderer::Render(const agent::StreamEvent& e) {
    // A tool event with no name is labelled "tool".
    const std::string label = e.ToolName.empty() ? "tool" : e.ToolName;
    if (e.Kind == "error" || e.Kind == "retry" || e.Kind == "status") {
        // An error, retry or status event with empty text prints nothing.
        if (e.Text.empty()) return {};
        return line(e.Text);
    }
    if (e.Kind == "tool_start") return line("tool " + label + ": started");
    if (e.Kind == "tool_end") return line("tool " + label + ": completed");
    if (e.Kind == "tool_update") return line("tool " + label + ": " + e.Text);
    if (e.Kind == "assistant_delta") {
        if (e.Text.empty()) return {};
        // A delta is printed without a newline and leaves the line open; assistant_shown_ records
        // that the reply has already appeared.
        VX_RETURN_IF_ERROR(out_.write(terminal_reply(e.Text)));
        line_open_ = true;
        assistant_shown_ = true;
        return {};
    }
    if (e.Kind == "assistant") {
        // The final assistant event prints its text only when no delta showed it; otherwise it
        // only ends the open line.
        if (!assistant_shown_ && !e.Text.empty()) {
            assistant_shown_ = true;
            return line(e.Text);
        }
        return Finish();
    }
    // Kinds not matched above are ignored.
    return {};
}

errs::Status AgentStreamRenderer::Finish() {
    // Repeated calls after the line is ended write nothing more.
    if (!line_open_) return {};
    line_open_ = false;
    return out_.write("\n");
}

// ---- run functions ----

errs::Status run_agent_list(RuntimeContext& rt, agent::Service& svc, agentListCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto agents, svc.List(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.limit));
    std::vector<Row> rows;
    rows.reserve(agents.size());
    for (const auto& a : agents) {
        rows.push_back(Row{{"id", a.ID},
                           {"title", a.Title},
                           {"status", a.Status},
                           {"trigger", a.Trigger},
                           {"private", a.Private},
                           {"created_at", a.CreatedAt},
                           {"updated_at", a.UpdatedAt},
                           {"last_activity_at", a.LastActivityAt}});
    }
    return renderer(rt).records(rows, "No agents yet.", kAgentListColumns);
}

errs::Status run_agent_view(RuntimeContext& rt, agent::Service& svc, agentViewCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto a, svc.View(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.agent_id));
    return renderer(rt).value(a);
}

errs::Status run_agent_messages(RuntimeContext& rt, agent::Service& svc, agentMessagesCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto conv, svc.ReadConversation(rt.context, rt.flags.profile_name, rt.flags.workspace_ref,
                                                        cmd.agent_id));
    // The empty agent id selects the bare conversation rendering.
    return render_conversation(rt, "", conv);
}

errs::Status run_agent_session_logs(RuntimeContext& rt, agent::Service& svc, agentSessionLogsCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto conv, svc.ReadConversation(rt.context, rt.flags.profile_name, rt.flags.workspace_ref,
                                                        cmd.agent_id));
    // Session logs pass the agent id so that it appears in the output.
    return render_conversation(rt, cmd.agent_id, conv);
}

errs::Status run_agent_session_ensure(RuntimeContext& rt, agent::Service& svc, agentSessionEnsureCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto s, svc.Ensure(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.agent_id));
    // The v1 record has schema_version 1 and lists its keys explicitly in a fixed order.
    if (typed_results(rt)) {
        return renderer(rt).record(Row{{"schema_version", 1},
                                       {"session_id", s.SessionID},
                                       {"agent_id", s.AgentID},
                                       {"status", s.Status},
                                       {"bridge_ready", s.BridgeReady}},
                                   {"schema_version", "session_id", "agent_id", "status", "bridge_ready"});
    }
    legacy_notice(rt);
    return renderer(rt).value(s);
}

errs::Status run_agent_send(RuntimeContext& rt, agent::Service& svc, agentSendCommand cmd) {
    const agent::SendRequest request{.Prompt = cmd.prompt,
                                     .Workspace = rt.flags.workspace_ref,
                                     .Profile = rt.flags.profile_name,
                                     .AgentID = cmd.agent_id,
                                     .Title = cmd.title,
                                     .Private = cmd.private_ && !cmd.shared};
    // The typed path writes neither the legacy notice nor the plain header.
    if (typed_results(rt)) return EventStream(rt, svc).run(request);
    legacy_notice(rt);
    VX_ASSIGN_OR_RETURN(auto prepared, svc.PrepareSend(rt.context, request));
    // The continue hint uses the --workspace given, or the prepared workspace ID when none was
    // given.
    const std::string workspace = rt.flags.workspace_ref.empty() ? prepared.WorkspaceID : rt.flags.workspace_ref;
    // The platform ids are escaped before they reach the terminal, and the workspace passes
    // through shell_word.
    const std::string agent_id = text::escape_controls(prepared.AgentID);
    VX_RETURN_IF_ERROR(rt.output.write("Agent: " + agent_id + "\nSession: " +
                                       text::escape_controls(prepared.Session.SessionID) + " (" +
                                       text::escape_controls(prepared.Session.Status) +
                                       ")\nContinue: vexamoor agent send '<next prompt>' --workspace " +
                                       shell_word(workspace) + " --agent " + agent_id + "\n\n"));
    AgentStreamRenderer view(rt.output);
    // The plain path calls Stream, while the typed path calls StreamUntilTerminal. Each event goes
    // to the renderer, whose status the callback returns.
    auto st = svc.Stream(rt.context, prepared, [&view](const agent::StreamEvent& e) { return view.Render(e); });
    if (!st.ok()) {
        (void)view.Finish();  // a line left open would run into the failure's text
        return st;
    }
    // Success also ends any line still left open by deltas.
    return view.Finish();
}

}  // namespace vexamoor::command
