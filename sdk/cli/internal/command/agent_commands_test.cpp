// The agent group in two tables: command lines decoded into leaf records, and
// records run against the real agent service over a recording platform and a
// scripted WebSocket.
#include "command/agent_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "command/leaf_testing.h"
#include "command/mutation.h"
#include "domains/agent/agent_testing.h"
#include "redact/redact.h"

namespace vexamoor::command {
namespace {
namespace agent_commands {

using namespace agent::testing;
using testing::describe;
using testing::LeafRun;
using testing::parse_line;

// ---- argv -> record ----

TEST(AgentCommands, CommandLinesDecodeIntoRecords) {
    // Each describer is the address of one template instance per field table. It prints a decoded
    // record as name=value pairs in table order, with strings quoted, bools as true or false and
    // integers bare. A case expecting "error" must fail to decode.
    const auto list = &describe<kAgentListFields>;
    const auto view = &describe<kAgentViewFields>;
    const auto messages = &describe<kAgentMessagesFields>;
    const auto send = &describe<kAgentSendFields>;
    const auto ensure = &describe<kAgentSessionEnsureFields>;
    const auto logs = &describe<kAgentSessionLogsFields>;
    // The cases pin down the defaults (limit=100 with no flag), a negative limit being accepted,
    // the retired "view" decoding to the same record as "show", and an explicit empty prompt after
    // the flags. They also pin down the rejections: --private together with --shared, a missing
    // positional, and a non-numeric limit.
    const testing::DecodeCase cases[] = {
        {{"agent", "list"}, list, "limit=100"},
        {{"agent", "list", "--limit", "-1"}, list, "limit=-1"},
        {{"agent", "show", "A1"}, view, R"(agent-id="A1")"},
        {{"agent", "view", "A1"}, view, R"(agent-id="A1")"},
        {{"agent", "messages", "A1"}, messages, R"(agent-id="A1")"},
        {{"agent", "send", "hi there"}, send, R"(prompt="hi there" agent="" title="" private=false shared=false)"},
        {{"agent", "send", "--agent", "A1", "--title=Q3", "--private", ""}, send,
         R"(prompt="" agent="A1" title="Q3" private=true shared=false)"},
        {{"agent", "send", "hi", "--shared"}, send, R"(prompt="hi" agent="" title="" private=false shared=true)"},
        {{"agent", "session", "ensure", "A1"}, ensure, R"(agent-id="A1")"},
        {{"agent", "session", "logs", "A1"}, logs, R"(agent-id="A1")"},
        {{"agent", "send", "hi", "--private", "--shared"}, send, "error"},
        {{"agent", "send"}, send, "error"},
        {{"agent", "show"}, view, "error"},
        {{"agent", "list", "--limit", "ten"}, list, "error"},
    };
    // Every row is checked here, so a new field on a record changes the expected describe string
    // of each row that uses that table.
    testing::expect_decodes(cases);
    // Covers each leaf of the group, including the one that serves both show and view.
    for (const Leaf* l : {&kAgentList, &kAgentView, &kAgentMessages, &kAgentSend, &kAgentSessionEnsure,
                          &kAgentSessionLogs}) {
        // Streaming the record name makes a failure say which leaf has no run function.
        EXPECT_NE(l->run, nullptr) << l->record;
    }
}

// ---- record -> run ----

ports::Agent agent_of(const std::string& id, const std::string& title) {
    // Builds one fixed Agent. The same values reappear verbatim in the expected list, show and
    // JSON output, so any change here must be mirrored in those strings.
    ports::Agent a;
    a.ID = id;
    a.WorkspaceID = kWorkspaceID;
    // This owner id shows up only in the YAML show output; the list table and list JSON leave out
    // both owner and workspace.
    a.OwnerTenantUserID = "0d5e8c1a-2b3c-4d5e-8f90-a1b2c3d4e5f6";
    a.Title = title;
    a.Status = "idle";
    a.Trigger = "interactive";
    // Dereferencing is fine because the literal is a well-formed RFC 3339 time. UpdatedAt copies
    // it, so both print "2024-01-02T03:04:05Z".
    a.CreatedAt = *timeutil::parse_rfc3339("2024-01-02T03:04:05Z");
    a.UpdatedAt = a.CreatedAt;
    // A fractional second and a +01:00 offset. Every output expects "2024-01-03T00:00:00.5+01:00"
    // unchanged, so the time is not normalised to UTC or trimmed.
    a.LastActivityAt = *timeutil::parse_rfc3339("2024-01-03T00:00:00.5+01:00");
    return a;
}

// Holds two messages at sequences 1 and 3 and a tool result at sequence 2, kept in separate
// vectors. The messages table and the session logs expect them merged by sequence as 1, 2, 3, not
// grouped by kind.
ports::AgentConversation conversation() {
    ports::AgentConversation c;
    c.SchemaVersion = "v1";
    c.SourceKind = "pi_session";
    c.Completeness = "complete";
    // Positional: code, severity, record index. The output renders this as
    // {"code":"truncated","record_index":2,"severity":"warning"}, with keys in alphabetical order
    // rather than in this order.
    c.Diagnostics = {{"truncated", "warning", 2}};
    c.Messages.resize(2);
    c.Messages[0].ID = "m1";
    c.Messages[0].Sequence = 1;
    c.Messages[0].Role = "user";
    c.Messages[0].Content = "How many orders?";
    c.Messages[1].ID = "m3";
    c.Messages[1].Sequence = 3;
    c.Messages[1].Role = "assistant";
    c.Messages[1].Content = "42";
    // No field marks this result as failed. The expected output gives it status success and
    // is_error false, with a null tool_name because none is set.
    c.ToolResults.resize(1);
    c.ToolResults[0].ID = "t2";
    c.ToolResults[0].Sequence = 2;
    c.ToolResults[0].ToolCallID = "call-1";
    c.ToolResults[0].Content = "42 rows";
    return c;
}

std::string delta(const std::string& text) {
    return R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":")" + text + R"("}})";
}
// A finished assistant message. In plain text it only ends an open line, or prints the reply when
// no delta came before it.
std::string end_of_message(const std::string& text) {
    return R"({"type":"message_end","message":{"role":"assistant","content":")" + text + R"("}})";
}
// The turn-ending frame whose content becomes the v1 "assistant" event. The plain renderer does
// not print it again when deltas already showed the text.
std::string end_of_turn(const std::string& text) {
    return R"({"type":"agent_end","messages":[{"role":"assistant","content":")" + text + R"("}]})";
}

// The agent service over the recording fakes; every platform call and every
// step of the socket lands in `calls`.
struct Platform {
    // One log shared by the selector, the API and the dialer, so their relative order is checked,
    // not just each fake's calls.
    std::vector<std::string> calls;
    // Member order matters because members are initialised in declaration order. calls must exist
    // before the fakes bind to it, and the fakes before service takes their addresses.
    RecordingSelector selector{calls};
    RecordingAPI api{calls};
    ScriptedDialer dialer{calls};
    // The registry handed to the service. The token cases expect both the selector's access token
    // and the session's WS token to come out as [redacted].
    redact::Registry held;
    agent::Service service{&selector, &api, &dialer, &held};
};

// Seeds one agent, the conversation and a ready session. Cases change only what they test, either
// inside their run lambda or through send.
void prepare(Platform& p) {
    p.api.agents = {agent_of(kAgentID, "Quarterly numbers")};
    p.api.conversation = conversation();
    p.api.session.SessionID = "sess-1";
    p.api.session.Status = "running";
    p.api.session.BridgeReady = true;
    // The URL carries token=stale while WSToken is ws-secret. Every dial is expected at
    // token=ws-secret, so the session token replaces the URL's. Legacy session-ensure JSON still
    // prints this URL with token=stale.
    p.api.session.WSURL = "wss://edge.test/ws?token=stale";
    p.api.session.WSToken = "ws-secret";
}

using Case = testing::RunCase<Platform>;

// A run of `agent send` whose socket plays `messages` (then hangs, with `hang`).
auto send(agentSendCommand cmd, std::vector<std::string> messages, bool hang = false) {
    // Captures by value so each Case owns its script. The script is set before the run, because
    // the dialer plays it only once the socket opens.
    return [cmd, messages, hang](RuntimeContext& rt, Platform& p) {
        p.dialer.messages = messages;
        p.dialer.hang = hang;
        return run_agent_send(rt, p.service, cmd);
    };
}

// The calls of a turn on an Agent: its session, then the socket.
std::vector<std::string> turn_calls(const std::string& agent, std::vector<std::string> before) {
    // `before` holds the calls that precede the turn, such as selection and creation. Then come
    // the session lookup, the dial with the session token, one prompt frame whose id is recorded
    // as <id>, and a normal close with code 1000.
    before.push_back("session " + agent);
    before.push_back("dial wss://edge.test/ws?token=ws-secret");
    before.push_back(R"(send {"id":"<id>","message":"hi","type":"prompt"})");
    before.push_back("close 1000 turn complete");
    return before;
}
// Without --agent, a send selects the workspace, creates an Agent (an empty title is recorded as
// title=-) and runs the turn on kCreatedID.
const std::vector<std::string> kNewAgentTurn = turn_calls(kCreatedID, {"select finance", "create title=- private=false"});

// The plain-text header printed before any streamed text. It names the created Agent, the session
// with its status, and a follow-up command that reuses the workspace reference.
const std::string kHeader = "Agent: " + kCreatedID + "\nSession: sess-1 (running)\nContinue: vexamoor agent send "
                            "'<next prompt>' --workspace finance --agent " + kCreatedID + "\n\n";
// The hint carried by every CLI_NETWORK_FAILED event: a dropped stream, an interrupted stream and
// a refused handshake with status 500.
const std::string kNetworkHint = "Check connectivity and retry; increase --timeout if the operation needs more time.";

// One line of the v1 typed stream in a fixed key order, ending in a newline. Empty text or tool
// becomes JSON null, and error is always null. The ids are always kCreatedID and sess-1, so it
// fits only new-agent turns.
std::string v1_event(const std::string& kind, const std::string& text, const std::string& tool, bool terminal) {
    // Like the frame helpers, the value is quoted but not escaped.
    auto nullable = [](const std::string& s) { return s.empty() ? std::string("null") : "\"" + s + "\""; };
    return R"({"schema_version":1,"kind":")" + kind + R"(","agent_id":")" + kCreatedID +
           R"(","session_id":"sess-1","text":)" + nullable(text) + R"(,"tool_name":)" + nullable(tool) +
           R"(,"terminal":)" + (terminal ? "true" : "false") + R"(,"error":null})" "\n";
}

// The terminal error event: text and tool_name are null, terminal is true, the hint is null when
// empty and docs_url is always null.
std::string v1_error(const std::string& code, const std::string& message, const std::string& hint) {
    return R"({"schema_version":1,"kind":"error","agent_id":")" + kCreatedID +
           R"(","session_id":"sess-1","text":null,"tool_name":null,"terminal":true,"error":{"code":")" + code +
           R"(","message":")" + message + R"(","hint":)" + (hint.empty() ? "null" : "\"" + hint + "\"") +
           R"(,"docs_url":null}})" "\n";
}

// A platform that echoes the access token (the selector's) and the session's
// token, the latter split over two deltas.
const std::vector<std::string> kEchoedTokens = {R"({"type":"error","message":"upstream rejected Bearer access-token"})",
                                                delta("key ws-se"), delta("cret ok"), end_of_turn("ws-secret")};

// A refused handshake under the typed stream, by HTTP status.
Case refused(int status, int exit, const std::string& code, const std::string& message, const std::string& hint) {
    // Only the handshake fails, so the recorded calls stop at the dial, with no prompt frame and
    // no close. The output is the started event followed by a single error.
    return {.name = "v1: a handshake refused with " + std::to_string(status),
            .run =
                [status](RuntimeContext& rt, Platform& p) {
                    // The mapping the four refused cases expect: 401 gives exit 3 (auth), 403
                    // gives 5, 404 gives 4 and 500 gives 6.
                    p.dialer.handshake_status = status;
                    return run_agent_send(rt, p.service, {.prompt = "hi"});
                },
            .output = "json",
            .result_schema = "v1",
            .exit = exit,
            .out = v1_event("started", "", "", false) + v1_error(code, message, hint),
            .calls = {"select finance", "create title=- private=false", "session " + kCreatedID,
                      "dial wss://edge.test/ws?token=ws-secret"}};
}

// Each case runs against a fresh Platform seeded by prepare, and compares exit code, stdout,
// stderr and the ordered call log.
TEST(AgentCommands, RecordsRunAgainstTheService) {
    // The recorded lookup of one Agent, shared by the show case and the failed-show case.
    const std::string show_calls = "agent " + kAgentID;
    const Case cases[] = {
        {.name = "list as a table",
         .run = [](RuntimeContext& rt, Platform& p) { return run_agent_list(rt, p.service, {.limit = 7}); },
         .out = "id                                    title              status  trigger      private  "
                "last_activity_at\n" + kAgentID + "  Quarterly numbers  idle    interactive  no       "
                "2024-01-03T00:00:00.5+01:00\n",
         .calls = {"select finance", "list limit=7"}},
        {.name = "list as JSON",
         .run = [](RuntimeContext& rt, Platform& p) { return run_agent_list(rt, p.service, {.limit = 0}); },
         .output = "json",
         .out = R"([{"created_at":"2024-01-02T03:04:05Z","id":")" + kAgentID +
                R"(","last_activity_at":"2024-01-03T00:00:00.5+01:00","private":false,"status":"idle",)"
                R"("title":"Quarterly numbers","trigger":"interactive","updated_at":"2024-01-02T03:04:05Z"}])" "\n",
         .calls = {"select finance", "list limit=0"}},
        {.name = "show as YAML",
         .run = [](RuntimeContext& rt, Platform& p) { return run_agent_view(rt, p.service, {.agent_id = kAgentID}); },
         .output = "yaml",
         .out = "id: " + kAgentID + "\ntitle: Quarterly numbers\nstatus: idle\ntrigger: interactive\nprivate: false\n"
                "created_at: \"2024-01-02T03:04:05Z\"\nupdated_at: \"2024-01-02T03:04:05Z\"\n"
                "last_activity_at: \"2024-01-03T00:00:00.5+01:00\"\nworkspace_id: " + kWorkspaceID +
                "\nowner_tenant_user_id: 0d5e8c1a-2b3c-4d5e-8f90-a1b2c3d4e5f6\n",
         .calls = {"select finance", show_calls}},
        {.name = "a platform failure ends the command unchanged",
         .run =
             [](RuntimeContext& rt, Platform& p) {
                 // The injected failure makes the run return the platform's status. The expected
                 // result is exit 5 with no output, while the lookup is still recorded.
                 p.api.failure = ports::NewPublicFailure(clierr::kPermissionDenied, "permission denied");
                 return run_agent_view(rt, p.service, {.agent_id = kAgentID});
             },
         .exit = 5,
         .calls = {"select finance", show_calls}},
        {.name = "messages as a table",
         .run = [](RuntimeContext& rt, Platform& p) {
             // The table prints the conversation's metadata as aligned key/value rows, with "-"
             // for unset fields, before the merged entries.
             return run_agent_messages(rt, p.service, {.agent_id = kAgentID});
         },
         .out = "schema_version     v1\nsource_kind        pi_session\ncompleteness       complete\n"
                "pi_format_version  -\npi_session_id      -\ncursor             -\n"
                R"(diagnostics        [{"code":"truncated","record_index":2,"severity":"warning"}])" "\n"
                "sequence  kind         role       tool_name  content           status\n"
                "1         message      user       -          How many orders?  -\n"
                "2         tool_result  -          -          42 rows           success\n"
                "3         message      assistant  -          42                -\n",
         .calls = {"select finance", "conversation " + kAgentID}},
        {.name = "session logs put the agent first",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Under JSON, agent_id is the first key, ahead of the conversation's own fields;
             // unset optional fields appear as null.
             return run_agent_session_logs(rt, p.service, {.agent_id = kAgentID});
         },
         .output = "json",
         .out = R"({"agent_id":")" + kAgentID +
                R"(","schema_version":"v1","source_kind":"pi_session","completeness":"complete",)"
                R"("pi_format_version":null,"pi_session_id":null,"cursor":null,)"
                R"("diagnostics":[{"code":"truncated","record_index":2,"severity":"warning"}],"entries":[)"
                R"({"content":"How many orders?","created_at":null,"custom_type":null,"display":null,"id":"m1",)"
                R"("kind":"message","reasoning":null,"role":"user","sequence":1},)"
                R"({"content":"42 rows","created_at":null,"details":null,"id":"t2","is_error":false,)"
                R"("kind":"tool_result","sequence":2,"status":"success","tool_call_id":"call-1","tool_name":null},)"
                R"({"content":"42","created_at":null,"custom_type":null,"display":null,"id":"m3","kind":"message",)"
                R"("reasoning":null,"role":"assistant","sequence":3}]})" "\n",
         .calls = {"select finance", "conversation " + kAgentID}},
        {.name = "session logs in a table start with the agent",
         .run =
             [](RuntimeContext& rt, Platform& p) {
                 // An empty conversation still prints every metadata row as "-" and diagnostics as
                 // [], then the empty-entries sentence instead of an entry table.
                 p.api.conversation = {};
                 return run_agent_session_logs(rt, p.service, {.agent_id = kAgentID});
             },
         .out = "agent_id           " + kAgentID + "\nschema_version     -\nsource_kind        -\n"
                "completeness       -\npi_format_version  -\npi_session_id      -\ncursor             -\n"
                "diagnostics        []\nNo messages for this agent yet.\n",
         .calls = {"select finance", "conversation " + kAgentID}},
        {.name = "session ensure under v1 YAML: five keys",
         .run = [](RuntimeContext& rt, Platform& p) {
             // v1 keeps five keys in alphabetical order, with schema_version as the number 1. The
             // ws_url and token do not appear.
             return run_agent_session_ensure(rt, p.service, {.agent_id = kAgentID});
         },
         .output = "yaml",
         .result_schema = "v1",
         .out = "agent_id: " + kAgentID + "\nbridge_ready: true\nschema_version: 1\nsession_id: sess-1\n"
                "status: running\n",
         .calls = {"select finance", "session " + kAgentID}},
        {.name = "session ensure under legacy JSON: the notice and the whole session",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Without a result schema, the legacy notice goes to stderr and stdout gets the whole
             // session. ws_token is printed as "present", never as its value.
             return run_agent_session_ensure(rt, p.service, {.agent_id = kAgentID});
         },
         .output = "json",
         .out = R"({"session_id":"sess-1","agent_id":")" + kAgentID +
                R"(","status":"running","bridge_ready":true,"bridge_error":null,)"
                R"("ws_url":"wss://edge.test/ws?token=stale","ws_path":"","ws_token":"present",)"
                R"("ws_token_expires_at":null})" "\n",
         .err = kLegacyResultNotice,
         .calls = {"select finance", "session " + kAgentID}},

        // agent send, plain text.
        {.name = "deltas print as they come and the final events only end the line",
         .run = send({.prompt = "hi"}, {delta("Hel"), delta("lo"), end_of_message("Hello"), end_of_turn("Hello")}),
         .out = kHeader + "Hello\n",
         .calls = kNewAgentTurn},
        {.name = "legacy JSON prints the notice, then the same plain text",
         .run = send({.prompt = "hi"}, {delta("Hel"), end_of_turn("Hel")}),
         .output = "json",
         .out = kHeader + "Hel\n",
         .err = kLegacyResultNotice,
         .calls = kNewAgentTurn},
        {.name = "v1 with a table prints plain text without the notice; a reply without deltas prints once",
         .run = send({.prompt = "hi"}, {end_of_message("Once"), end_of_message("Twice"), end_of_turn("Twice")}),
         .result_schema = "v1",
         .out = kHeader + "Once\n",
         .calls = kNewAgentTurn},
        {.name = "a tool starting while a line is open gets its own line; controls show escaped",
         .run = send({.prompt = "hi"}, {delta("Looking"), R"({"type":"tool_execution_start","toolName":"sql"})",
                                        R"({"type":"tool_execution_update","toolName":"sql","output":"50%"})",
                                        R"({"type":"tool_execution_end"})", R"({"type":"agent_end","willRetry":true})",
                                        delta("Done\\u001b[2J"), end_of_turn("")}),
         .out = kHeader + "Looking\ntool sql: started\ntool sql: 50%\ntool tool: completed\nAgent retrying...\n"
                          "Done\\x1b[2J\n",
         .calls = kNewAgentTurn},
        {.name = "the access and session tokens never show, not even split over deltas",
         .run = send({.prompt = "hi"}, kEchoedTokens),
         .out = kHeader + "error: upstream rejected Bearer [redacted]\nkey [redacted] ok\n",
         .calls = kNewAgentTurn},
        {.name = "an aborted turn prints its text and exits 0",
         .run = send({.prompt = "hi"}, {delta("Par"), R"({"type":"aborted","error":"model overloaded"})"}),
         .out = kHeader + "Par\naborted: model overloaded\n",
         .calls = kNewAgentTurn},
        {.name = "a dropped connection exits 0 after what arrived",
         .run = send({.prompt = "hi"}, {delta("Par")}),
         .out = kHeader + "Par\n",
         .calls = kNewAgentTurn},
        {.name = "a deadline ends the open line before the failure",
         .run =
             [](RuntimeContext& rt, Platform& p) {
                 // With a 50 ms deadline and a socket that hangs after "Par", the context expires
                 // mid-turn. The expected output still ends that line with a newline.
                 rt.context = rt.context.with_timeout(std::chrono::milliseconds(50));
                 return send({.prompt = "hi"}, {delta("Par")}, true)(rt, p);
             },
         .exit = 1,  // the context's own error; the application maps it to 6
         .out = kHeader + "Par\n",
         .calls = kNewAgentTurn},
        {.name = "a Workspace reference is quoted for the shell",
         .run =
             [](RuntimeContext& rt, Platform& p) {
                 // The reference mixes &, a single quote and $( ). The header must single-quote
                 // it, closing the quote, adding "'" and reopening it, while selection receives
                 // the raw text.
                 rt.flags.workspace_ref = "R&D it's $(x)";
                 // With an existing Agent there is no create call, and the header names kAgentID.
                 return send({.prompt = "hi", .agent_id = kAgentID}, {end_of_turn("ok")})(rt, p);
             },
         .out = "Agent: " + kAgentID + "\nSession: sess-1 (running)\nContinue: vexamoor agent send '<next prompt>' "
                "--workspace 'R&D it'\"'\"'s $(x)' --agent " + kAgentID + "\n\nok\n",
         .calls = turn_calls(kAgentID, {"select R&D it's $(x)"})},
        {.name = "without --workspace the selected Workspace is named",
         .run =
             [](RuntimeContext& rt, Platform& p) {
                 // An empty reference still calls selection (recorded as "select ") and the header
                 // falls back to the selected Workspace's id.
                 rt.flags.workspace_ref.clear();
                 return send({.prompt = "hi", .agent_id = kAgentID}, {end_of_turn("ok")})(rt, p);
             },
         .out = "Agent: " + kAgentID + "\nSession: sess-1 (running)\nContinue: vexamoor agent send '<next prompt>' "
                "--workspace " + kWorkspaceID + " --agent " + kAgentID + "\n\nok\n",
         .calls = turn_calls(kAgentID, {"select "})},
        {.name = "a failed preparation prints nothing",
         .run =
             [](RuntimeContext& rt, Platform& p) {
                 // Creation fails, so no header and no stream are printed and the recorded calls
                 // end at the create.
                 p.api.failure = ports::NewPublicFailure(clierr::kPermissionDenied, "permission denied");
                 return run_agent_send(rt, p.service, {.prompt = "hi"});
             },
         .exit = 5,
         .calls = {"select finance", "create title=- private=false"}},

        // agent send, the typed stream.
        {.name = "v1 JSON: started, the events, completed",
         .run = send({.prompt = "hi"}, {R"({"type":"heartbeat"})", delta("Hi"),
                                        R"({"type":"tool_execution_start","name":"sql"})", end_of_turn("Hi")}),
         .output = "json",
         .result_schema = "v1",
         .out = v1_event("started", "", "", false) + v1_event("assistant_delta", "Hi", "", false) +
                v1_event("tool_start", "", "sql", false) + v1_event("assistant", "Hi", "", true) +
                v1_event("completed", "", "", true),
         .calls = kNewAgentTurn},
        {.name = "v1 YAML: one document per event",
         .run = send({.prompt = "hi"}, {end_of_turn("")}),
         .output = "yaml",
         .result_schema = "v1",
         .out = "---\nschema_version: 1\nkind: started\nagent_id: " + kCreatedID +
                "\nsession_id: sess-1\ntext: null\ntool_name: null\nterminal: false\nerror: null\n"
                "---\nschema_version: 1\nkind: assistant\nagent_id: " + kCreatedID +
                "\nsession_id: sess-1\ntext: null\ntool_name: null\nterminal: true\nerror: null\n"
                "---\nschema_version: 1\nkind: completed\nagent_id: " + kCreatedID +
                "\nsession_id: sess-1\ntext: null\ntool_name: null\nterminal: true\nerror: null\n",
         .calls = kNewAgentTurn},
        {.name = "v1: the access and session tokens never show, not even split over deltas",
         .run = send({.prompt = "hi"}, kEchoedTokens),
         .output = "json",
         .result_schema = "v1",
         .out = v1_event("started", "", "", false) +
                v1_event("status", "error: upstream rejected Bearer [redacted]", "", false) +
                v1_event("assistant_delta", "key ", "", false) + v1_event("assistant_delta", "[redacted] ok", "", false) +
                v1_event("assistant", "[redacted]", "", true) + v1_event("completed", "", "", true),
         .calls = kNewAgentTurn},
        {.name = "v1: a failed preparation is one error event without ids",
         .run =
             [](RuntimeContext& rt, Platform& p) {
                 // The failure comes before any Agent or session exists. The only event carries
                 // null agent_id and session_id, and exit 5 matches the plain case.
                 p.api.failure = ports::NewPublicFailure(clierr::kPermissionDenied, "permission denied");
                 return run_agent_send(rt, p.service, {.prompt = "hi"});
             },
         .output = "json",
         .result_schema = "v1",
         .exit = 5,
         .out = R"({"schema_version":1,"kind":"error","agent_id":null,"session_id":null,"text":null,)"
                R"("tool_name":null,"terminal":true,"error":{"code":"CLI_PERMISSION_DENIED",)"
                R"("message":"permission denied","hint":null,"docs_url":null}})" "\n",
         .calls = {"select finance", "create title=- private=false"}},
        {.name = "v1: an aborted turn is an error event and exit 1",
         .run = send({.prompt = "hi"}, {R"({"type":"aborted","error":"model overloaded"})"}),
         .output = "json",
         .result_schema = "v1",
         .exit = 1,
         .out = v1_event("started", "", "", false) +
                v1_error("CLI_OPERATION_FAILED", "Agent turn failed; inspect agent messages for the recorded outcome",
                         ""),
         .calls = kNewAgentTurn},
        {.name = "v1: a drop before the end is exit 6",
         .run = send({.prompt = "hi"}, {delta("Hi")}),
         .output = "json",
         .result_schema = "v1",
         .exit = 6,
         .out = v1_event("started", "", "", false) + v1_event("assistant_delta", "Hi", "", false) +
                v1_error("CLI_NETWORK_FAILED",
                         "Agent stream disconnected before a terminal result; inspect agent messages before retrying",
                         kNetworkHint),
         .calls = kNewAgentTurn},
        {.name = "v1: a deadline is the interrupted stream",
         .run =
             [](RuntimeContext& rt, Platform& p) {
                 // An empty script that hangs yields only the started event before the deadline.
                 // Its message says interrupted, not the disconnect message of the drop case,
                 // though both exit 6.
                 rt.context = rt.context.with_timeout(std::chrono::milliseconds(50));
                 return send({.prompt = "hi"}, {}, true)(rt, p);
             },
         .output = "json",
         .result_schema = "v1",
         .exit = 6,
         .out = v1_event("started", "", "", false) +
                v1_error("CLI_NETWORK_FAILED", "Agent stream interrupted; inspect agent messages before retrying",
                         kNetworkHint),
         .calls = kNewAgentTurn},
        refused(401, 3, "CLI_AUTH_REQUIRED", "the Agent WebSocket token was rejected",
                "Run vexamoor auth status, or sign in yourself with vexamoor auth login."),
        refused(403, 5, "CLI_PERMISSION_DENIED", "permission denied for the Agent WebSocket", ""),
        refused(404, 4, "CLI_NOT_FOUND", "the Agent WebSocket session was not found", ""),
        refused(500, 6, "CLI_NETWORK_FAILED", "could not connect to the Agent WebSocket", kNetworkHint),
    };
    // prepare seeds each Platform before its case runs, so every case starts from the same agent,
    // conversation and session.
    testing::expect_runs<Platform>(cases, prepare);
}

}  // namespace agent_commands
}  // namespace
}  // namespace vexamoor::command
