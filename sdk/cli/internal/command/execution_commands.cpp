// The execution and sandbox commands. Each checks its own flags, calls one
// operation of the execution or sandbox service with the root profile (and,
// for the listing, the Workspace reference), and renders fixed-key rows or a
// mutation report.
#include "command/execution_commands.h"

#include "command/exit.h"
#include "command/flags.h"
#include "command/leaf_output.h"
#include "command/mutation.h"
#include "command/tree_tables.h"
#include "domains/execution/execution.h"
#include "domains/sandbox/sandbox.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

// ---- the tree's entries ----
namespace {
using namespace tables;

// The execution-id positional argument, shared by the view, watch, logs and cancel leaves.
constexpr Arg kExecutionArg[] = {{.name = "execution-id", .help = kExecutionIDHelp}};
// The default text "200" agrees with the initializer of executionLogsCommand::limit, so an omitted
// --limit decodes to 200 either way.
constexpr Flag kExecutionLogsFlags[] = {
    {.name = "limit", .help = "Maximum log lines per page.", .kind = K::kInt, .def = "200"}};
constexpr Arg kSandboxArg[] = {{.name = "sandbox-id", .help = "Sandbox Session UUID."}};
}  // namespace

// Only the list leaf passes the ParseContext to its run function, which lets it apply the --all
// rule. It takes no positional argument, uses the kPaging50 flag table and carries the kWs and
// kAggregateList traits.
constexpr Leaf kExecutionList = make_leaf<kExecutionListFields, run_execution_list>(
    {LeafId::kExecutionList, "executionListCommand", {}, kPaging50, kWs | kAggregateList});
constexpr Leaf kExecutionView = make_leaf<kExecutionViewFields, run_execution_view>(
    {LeafId::kExecutionView, "executionViewCommand", kExecutionArg});
constexpr Leaf kExecutionWatch = make_leaf<kExecutionWatchFields, run_execution_watch>(
    {LeafId::kExecutionWatch, "executionWatchCommand", kExecutionArg});
constexpr Leaf kExecutionLogs = make_leaf<kExecutionLogsFields, run_execution_logs>(
    {LeafId::kExecutionLogs, "executionLogsCommand", kExecutionArg, kExecutionLogsFlags});
constexpr Leaf kExecutionCancel = make_leaf<kExecutionCancelFields, run_execution_cancel>(
    {LeafId::kExecutionCancel, "executionCancelCommand", kExecutionArg});
constexpr Leaf kSandboxCancel = make_leaf<kSandboxCancelFields, run_sandbox_cancel>(
    {LeafId::kSandboxCancel, "sandboxCancelCommand", kSandboxArg});

// ---- rows ----
namespace {

using presentation::Row;

// An absent number becomes an empty json::Any. Tables render it as "-", and JSON and YAML render
// it as null.
json::Any optional_int(const std::optional<int64_t>& n) { return n ? json::Any(*n) : json::Any(); }

// The keys of every execution row; View adds the record counts.
Row execution_row(const execution::Record& r, bool with_counts) {
    Row row{{"id", r.ID},
            {"type", r.Type},
            {"status", r.Status},
            {"trigger", r.Trigger},
            {"created_at", r.CreatedAt},
            {"duration_ms", optional_int(r.DurationMS)}};
    // Because this is false for list and watch, their JSON rows have no records_read or
    // records_written keys at all, rather than null values.
    if (with_counts) {
        row["records_read"] = optional_int(r.RecordsRead);
        row["records_written"] = optional_int(r.RecordsWritten);
    }
    return row;
}

// The list table leaves out duration_ms even though each row carries it. JSON output of the same
// rows still includes duration_ms, because these names choose table columns only.
const std::vector<std::string> kExecutionListColumns = {"id", "type", "status", "trigger", "created_at"};
// Watch renders the final record with these keys in this order. The last key is duration_ms, since
// watch rows carry no counts.
const std::vector<std::string> kWatchKeys = {"id", "type", "status", "trigger", "created_at", "duration_ms"};
// Show's key order ends with the two counts, which only with_counts=true rows contain.
const std::vector<std::string> kExecutionShowKeys = {"id",         "type",        "status",       "trigger",
                                                     "created_at", "duration_ms", "records_read", "records_written"};
const std::vector<std::string> kLogColumns = {"timestamp", "level", "message"};

}  // namespace

// ---- run functions ----

errs::Status run_execution_list(RuntimeContext& rt, execution::Service& svc, const ParseContext& pc,
                                executionListCommand cmd) {
    // These are the flags that --all refuses. For example, "list --all --size 10" fails with
    // "--all cannot be combined with --size" and exit status 2, before the service is called.
    static constexpr std::string_view kPaging[] = {"page", "size"};
    VX_RETURN_IF_ERROR(validate_all_options(pc, cmd.all, kPaging));
    // With --all, ListAll fetches every page, and the cmd.page and cmd.size values are ignored.
    // Without it, exactly the requested page is fetched.
    auto got = cmd.all ? svc.ListAll(rt.context, rt.flags.profile_name, rt.flags.workspace_ref)
                       : svc.List(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.page, cmd.size);
    if (!got.ok()) return got.error();
    std::vector<Row> rows;
    rows.reserve(got->size());
    for (const auto& r : *got) rows.push_back(execution_row(r, false));
    // With no rows, only the text "No executions." is printed instead of a table.
    return renderer(rt).records(rows, "No executions.", kExecutionListColumns);
}

errs::Status run_execution_view(RuntimeContext& rt, execution::Service& svc, executionViewCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto r, svc.View(rt.context, rt.flags.profile_name, cmd.execution_id));
    return renderer(rt).record(execution_row(r, true), kExecutionShowKeys);
}

errs::Status run_execution_watch(RuntimeContext& rt, execution::Service& svc, const redact::Registry* held,
                                 executionWatchCommand cmd) {
    // Watch calls this once for each status change. The ID and status pass through progress_value
    // with the held registry, so registered secrets print as [redacted] and control bytes print as
    // escapes on standard error. A failed write is returned to Watch.
    auto on_change = [&rt, held](const execution::Record& r) {
        return rt.errors.write(progress_value(held, r.ID) + " -> " + progress_value(held, r.Status) + "\n");
    };
    VX_ASSIGN_OR_RETURN(auto got, svc.Watch(rt.context, rt.flags.profile_name, cmd.execution_id, on_change));
    // The final record is written before the failure check, so a failed execution still prints its
    // last state to standard output.
    VX_RETURN_IF_ERROR(renderer(rt).record(execution_row(got.Last, false), kWatchKeys));
    // A failed execution ends the process with status 1 through a ProcessExit error, which carries
    // no message text.
    if (got.Failed) return process_exit(1);
    return {};
}

errs::Status run_execution_logs(RuntimeContext& rt, execution::Service& svc, executionLogsCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto got, svc.Logs(rt.context, rt.flags.profile_name, cmd.execution_id, cmd.limit));
    std::vector<Row> rows;
    rows.reserve(got.size());
    // The message text is passed unchanged. The renderer shows an embedded newline as the two
    // characters \n, so each log line stays on one table row.
    for (const auto& l : got) rows.push_back(Row{{"timestamp", l.Timestamp}, {"level", l.Level}, {"message", l.Message}});
    return renderer(rt).records(rows, "No execution logs.", kLogColumns);
}

errs::Status run_execution_cancel(RuntimeContext& rt, execution::Service& svc, executionCancelCommand cmd) {
    // If the cancel request fails, nothing is printed and the error is returned as is.
    VX_RETURN_IF_ERROR(svc.Cancel(rt.context, rt.flags.profile_name, cmd.execution_id));
    // WriteMutation chooses between the plain text line and a typed document from the output
    // format and result schema. With -o json under the legacy schema, it prints the text line and
    // writes a deprecation notice to standard error. Under v1 it prints
    // {"schema_version":1,"action":"execution.cancel",...}.
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "execution.cancel",
                         {{"execution_id", cmd.execution_id}}, "Cancelled execution " + cmd.execution_id + ".\n");
}

// This has the same shape as execution cancel, but the sandbox service is given no Workspace
// reference.
errs::Status run_sandbox_cancel(RuntimeContext& rt, sandbox::Service& svc, sandboxCancelCommand cmd) {
    VX_RETURN_IF_ERROR(svc.Cancel(rt.context, rt.flags.profile_name, cmd.sandbox_id));
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "sandbox.cancel",
                         {{"sandbox_id", cmd.sandbox_id}}, "Cancelled sandbox " + cmd.sandbox_id + ".\n");
}

}  // namespace vexamoor::command
