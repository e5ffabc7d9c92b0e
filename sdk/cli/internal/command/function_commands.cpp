// The function commands. Each checks its own flags, calls one operation of
// the Function service with the root profile (and Workspace reference where
// the operation acts on one Workspace), and renders rows or the service's
// record; the local runs hand the child's output and exit status through.
#include "command/function_commands.h"

#include <algorithm>
#include <string>
#include <variant>

#include "clierr/clierr.h"
#include "command/exit.h"
#include "command/leaf_output.h"
#include "command/tree_tables.h"
#include "domains/function/function.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

// ---- the tree's entries ----
namespace {
using namespace tables;

// The single path argument, shared by show and logs.
constexpr Arg kFunctionPathArg[] = {{.name = "function-path", .help = kFunctionPathHelp}};
// Upper bound on the runs that logs fetches; an integer flag that defaults to 20.
constexpr Flag kFunctionLogsFlags[] = {
    {.name = "limit", .help = "Number of Function Runs to show.", .kind = K::kInt, .def = "20"}};
// Watch needs both the Function path and the id of the run to follow.
constexpr Arg kWatchArgs[] = {
    {.name = "function-path", .help = "Function repository path (for example functions/daily/function.py)."},
    {.name = "run-id", .help = "Function Run UUID."},
};
// A list argument naming the local files that deploy commits.
constexpr Arg kDeployArgs[] = {
    {.name = "paths", .help = "Local Function files to commit.", .kind = K::kList}};
// Both flags have defaults, so deploy runs with only paths; the message also has the short form
// -m.
constexpr Flag kDeployFlags[] = {
    {.name = "message", .help = "Commit message.", .def = "Deploy functions via CLI", .short_name = 'm'},
    {.name = "branch", .help = "Target branch.", .def = "main"},
};
// The Function reference, shared by invoke and trigger fire.
constexpr Arg kFunctionRefArg[] = {{.name = "function", .help = "Function name or item-id (ULID)."}};
// "--input -" reads stdin through commandInput. "--local" switches invoke to the local runner,
// which uses only the input and the handler. "--path", "--method" and "--query" go to the platform
// request alone.
constexpr Flag kInvokeFlags[] = {
    {.name = "input", .help = "JSON object as run input or HTTP body; pass - to read stdin."},
    {.name = "local", .help = "Run in the Workspace runtime instead of the live sandbox.", .kind = K::kBool},
    {.name = "branch", .help = "Git branch to run.", .def = "main"},
    {.name = "handler", .help = kHandlerHelp},
    {.name = "path", .help = "HTTP path to call; inferred for a single-route Function."},
    {.name = "method", .help = "HTTP method; inferred for a single-route Function."},
    {.name = "query", .help = "HTTP query key=value; repeatable.", .kind = K::kList},
};
// Optional path, so serve can run with no argument.
constexpr Arg kServeArgs[] = {
    {.name = "path", .help = "Function file or directory; defaults to the whole Workspace.", .required = false,
     .local = true}};
constexpr Flag kServeFlags[] = {{.name = "schedules", .help = "Also run scheduled triggers locally.", .kind = K::kBool}};
// Like invoke's flags, without the local and HTTP options, because a fire always dispatches a
// plain run.
constexpr Flag kFireFlags[] = {
    {.name = "input", .help = "JSON object as run input; pass - to read stdin."},
    {.name = "branch", .help = "Git branch to dispatch.", .def = "main"},
    {.name = "handler", .help = kHandlerHelp},
};
}  // namespace

// Declared without kWs, matching run_function_list, which passes no Workspace reference.
constexpr Leaf kFunctionList =
    make_leaf<kFunctionListFields, run_function_list>({LeafId::kFunctionList, "functionListCommand"});
constexpr Leaf kFunctionShow = make_leaf<kFunctionShowFields, run_function_show>(
    {LeafId::kFunctionShow, "functionShowCommand", kFunctionPathArg, {}, kWs});
constexpr Leaf kFunctionLogs = make_leaf<kFunctionLogsFields, run_function_logs>(
    {LeafId::kFunctionLogs, "functionLogsCommand", kFunctionPathArg, kFunctionLogsFlags, kWs});
constexpr Leaf kFunctionWatch = make_leaf<kFunctionWatchFields, run_function_watch>(
    {LeafId::kFunctionWatch, "functionWatchCommand", kWatchArgs, {}, kWs});
constexpr Leaf kFunctionDeploy = make_leaf<kFunctionDeployFields, run_function_deploy>(
    {LeafId::kFunctionDeploy, "functionDeployCommand", kDeployArgs, kDeployFlags, kWs});
constexpr Leaf kFunctionInvoke = make_leaf<kFunctionInvokeFields, run_function_invoke>(
    {LeafId::kFunctionInvoke, "functionInvokeCommand", kFunctionRefArg, kInvokeFlags, kWs});
// Also without kWs: serve only runs the local harness.
constexpr Leaf kFunctionServe = make_leaf<kFunctionServeFields, run_function_serve>(
    {LeafId::kFunctionServe, "functionServeCommand", kServeArgs, kServeFlags});
constexpr Leaf kFunctionTriggerFire = make_leaf<kFunctionTriggerFireFields, run_function_trigger_fire>(
    {LeafId::kFunctionTriggerFire, "functionTriggerFireCommand", kFunctionRefArg, kFireFlags, kWs});

// ---- rows ----
namespace {

using presentation::Row;
using presentation::optional_value;

// Optional fields go through optional_value, so rows keep every key even when the service leaves a
// field out.
Row summary_row(const function::Summary& s) {
    return Row{{"item_id", s.ItemID},
               {"name", s.Name},
               {"access", s.Access},
               {"run_as", s.RunAs},
               {"surfaces", s.Surfaces},
               {"invocation_url", optional_value(s.InvocationURL)},
               {"workspace_id", s.WorkspaceID},
               {"description", optional_value(s.Description)}};
}

// A null Result becomes an empty json::Any instead of a JSON null.
Row run_row(const function::RunRecord& r) {
    return Row{{"id", r.ID},
               {"execution_id", optional_value(r.ExecutionID)},
               {"status", r.Status},
               {"terminal_reason", optional_value(r.TerminalReason)},
               {"reason", r.Reason},
               {"created_at", r.CreatedAt},
               {"error", optional_value(r.Error)},
               {"result", r.Result.is_null() ? json::Any() : json::Any(r.Result)}};
}

// In a table, a run that ended for one of these reasons shows it beside the status.
std::string decorated_status(const function::RunRecord& r) {
    // Only these three reasons are appended; for example a status "failed" with reason "timeout"
    // reads "failed (timeout)", while any other reason leaves the status bare.
    if (r.TerminalReason &&
        (*r.TerminalReason == "timeout" || *r.TerminalReason == "heartbeat_lost" || *r.TerminalReason == "lease_lost")) {
        return r.Status + " (" + *r.TerminalReason + ")";
    }
    return r.Status;
}

// Tables show three columns, while other formats get all eight keys of summary_row.
const std::vector<std::string> kFunctionListColumns = {"name", "surfaces", "invocation_url"};
// terminal_reason is left out because, in a table, run_function_logs folds it into status.
const std::vector<std::string> kLogsColumns = {"id", "execution_id", "status", "reason", "created_at", "error", "result"};
// Full key order for the single record that watch renders.
const std::vector<std::string> kRunKeys = {"id",         "execution_id", "status", "terminal_reason",
                                           "reason",     "created_at",   "error",  "result"};

// A local run's result document: whole in JSON and YAML; in a table one line
// per member (nested values as compact JSON), or "-" when there is none.
errs::Status render_result(RuntimeContext& rt, const json::Value& result) {
    // JSON and YAML render the document unchanged.
    if (rt.flags.output != presentation::kTable) return renderer(rt).value(result);
    // An array or scalar result becomes one table cell on a single line.
    if (!result.is_object()) return rt.output.write(presentation::table_cell(json::value_cell(result)) + "\n");
    Row row;
    std::vector<std::string> keys;
    // Keys keep first-seen order. If a member name appears twice, it keeps its first position and
    // the later value wins.
    for (const auto& m : result.as_object()) {
        if (row.find(m.key) == row.end()) keys.push_back(m.key);
        row[m.key] = json::Any(m.value);
    }
    return renderer(rt).record(row, keys);
}

// Runs the Function on the platform and renders what came back: the HTTP
// answer or the enqueued run.
errs::Status run_on_platform(RuntimeContext& rt, function::Service& svc, const function::RunRequest& req) {
    VX_ASSIGN_OR_RETURN(auto outcome, svc.Run(rt.context, req));
    // The outcome is a variant; whichever alternative the service returned is rendered as a plain
    // value.
    return std::visit([&rt](const auto& v) { return renderer(rt).value(v); }, outcome.Value);
}

// Runs one of the local harness programs and hands its exit status through.
errs::Status run_local(RuntimeContext& rt, function::Service& svc, const std::string& entry,
                       const std::string& path, const std::vector<std::string>& extra) {
    // The notice goes to the error stream, so standard output carries only the child's output.
    VX_RETURN_IF_ERROR(rt.errors.write("delegating to " + entry + "\n"));
    VX_ASSIGN_OR_RETURN(auto result,
                        svc.Local(rt.context, rt.flags.profile_name, entry, path, extra, rt.output, rt.errors));
    VX_RETURN_IF_ERROR(writeCapturedProcessOutput(rt, result.Stdout, result.Stderr));
    // A non-zero child status becomes the command's own exit status; zero is plain success.
    if (result.ExitCode != 0) return process_exit(result.ExitCode);
    return {};
}

}  // namespace

// ---- helpers ----

errs::Result<std::string> commandInput(RuntimeContext& rt, const std::string& value) {
    // Only "-" means stdin; any other value, including "", is the input itself.
    if (value != "-") return value;
    std::string out;
    char buf[65536];
    // One byte past the bound tells input that is too long, without reading on.
    while (out.size() <= kMaxFunctionInputBytes) {
        // Each read asks for at most limit + 1 - size bytes, so the total can reach the limit plus
        // one byte but never more. For example, 10 bytes below the limit, one read may fetch 11.
        auto n = rt.input.read(rt.context, buf, std::min(sizeof buf, kMaxFunctionInputBytes + 1 - out.size()));
        if (!n.ok()) return errs::wrap_prefix("read Function input", n.error());
        // A zero-byte read is end of input and returns what was gathered; empty stdin gives "".
        if (*n == 0) return out;
        out.append(buf, *n);
    }
    // Reached only once more than kMaxFunctionInputBytes bytes have arrived.
    return clierr::New(
        clierr::kInvalidArgument,
        "--input exceeds the " + errs::Message::own(std::to_string(kMaxFunctionInputBytes)) + "-byte limit");
}

errs::Status writeCapturedProcessOutput(RuntimeContext& rt, std::string_view out, std::string_view err) {
    // Standard output is written before standard error, and an empty capture writes nothing.
    if (!out.empty()) VX_RETURN_IF_ERROR(rt.output.write(out));
    if (!err.empty()) VX_RETURN_IF_ERROR(rt.errors.write(err));
    return {};
}

// ---- run functions ----

errs::Status run_function_list(RuntimeContext& rt, function::Service& svc, functionListCommand) {
    // Listing passes only the profile, with no Workspace reference.
    VX_ASSIGN_OR_RETURN(auto got, svc.List(rt.context, rt.flags.profile_name));
    std::vector<Row> rows;
    rows.reserve(got.size());
    for (const auto& s : got) rows.push_back(summary_row(s));
    // Zero Functions render as the "No Functions." message instead of an empty table.
    return renderer(rt).records(rows, "No Functions.", kFunctionListColumns);
}

errs::Status run_function_show(RuntimeContext& rt, function::Service& svc, functionShowCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto config,
                        svc.Show(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.function_path));
    return renderer(rt).value(config);
}

errs::Status run_function_logs(RuntimeContext& rt, function::Service& svc, functionLogsCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto got, svc.Logs(rt.context, rt.flags.profile_name, rt.flags.workspace_ref,
                                           cmd.function_path, cmd.limit));
    const bool table = rt.flags.output == presentation::kTable;
    std::vector<Row> rows;
    rows.reserve(got.size());
    for (const auto& r : got) {
        Row row = run_row(r);
        // Only tables decorate the status; JSON and YAML keep the raw status beside
        // terminal_reason.
        if (table) row["status"] = decorated_status(r);
        rows.push_back(std::move(row));
    }
    return renderer(rt).records(rows, "No Function Runs.", kLogsColumns);
}

errs::Status run_function_watch(RuntimeContext& rt, function::Service& svc, const redact::Registry* held,
                                functionWatchCommand cmd) {
    // Each state change is written to the error stream as id -> status, with both values passed
    // through progress_value and the held registry.
    auto on_change = [&rt, held](const function::RunRecord& r) {
        return rt.errors.write(progress_value(held, r.ID) + " -> " + progress_value(held, r.Status) + "\n");
    };
    VX_ASSIGN_OR_RETURN(auto got, svc.Watch(rt.context, rt.flags.profile_name, rt.flags.workspace_ref,
                                            cmd.function_path, cmd.run_id, on_change));
    // The final run is rendered before the failure check, so its record is printed even when the
    // command then exits with 1.
    VX_RETURN_IF_ERROR(renderer(rt).record(run_row(got.Last), kRunKeys));
    // A failed run turns into exit status 1 after its record is shown.
    if (got.Failed) return process_exit(1);
    return {};
}

errs::Status run_function_deploy(RuntimeContext& rt, function::Service& svc, functionDeployCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto result, svc.Deploy(rt.context, rt.flags.profile_name, rt.flags.workspace_ref,
                                                cmd.branch, cmd.message, cmd.paths));
    return renderer(rt).value(result);
}

errs::Status run_function_invoke(RuntimeContext& rt, function::Service& svc, functionInvokeCommand cmd) {
    // Input is read before the branch, so both the local and the platform paths get the same text
    // and stdin is read only once.
    VX_ASSIGN_OR_RETURN(auto input, commandInput(rt, cmd.input));
    if (cmd.local) {
        VX_RETURN_IF_ERROR(rt.errors.write("delegating to vexamoor-run\n"));
        VX_ASSIGN_OR_RETURN(auto outcome, svc.LocalInvoke(rt.context, rt.flags.profile_name, cmd.function, input,
                                                          cmd.handler, rt.output, rt.errors));
        VX_RETURN_IF_ERROR(writeCapturedProcessOutput(rt, outcome.Process.Stdout, outcome.Process.Stderr));
        // A failing child's status passes through, and its result document is then not rendered.
        if (outcome.Process.ExitCode != 0) return process_exit(outcome.Process.ExitCode);
        return render_result(rt, outcome.Result);
    }
    // Reason "manual" separates invocations from trigger fires, which send "schedule".
    function::RunRequest req{.Reference = cmd.function,
                             .Workspace = rt.flags.workspace_ref,
                             .Profile = rt.flags.profile_name,
                             .Branch = cmd.branch,
                             .Input = std::move(input),
                             .Reason = "manual",
                             .Handler = cmd.handler,
                             .HTTPPath = cmd.path,
                             .Method = cmd.method,
                             .Query = cmd.query};
    return run_on_platform(rt, svc, req);
}

errs::Status run_function_serve(RuntimeContext& rt, function::Service& svc, functionServeCommand cmd) {
    std::vector<std::string> extra;
    // "--schedules" is forwarded to the harness only when set.
    if (cmd.schedules) extra.emplace_back("--schedules");
    return run_local(rt, svc, "vexamoor-serve", cmd.path, extra);
}

errs::Status run_function_trigger_fire(RuntimeContext& rt, function::Service& svc, functionTriggerFireCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto input, commandInput(rt, cmd.input));
    // A fire carries no HTTP path, method or query, so the service receives only the run input.
    function::RunRequest req{.Reference = cmd.function,
                             .Workspace = rt.flags.workspace_ref,
                             .Profile = rt.flags.profile_name,
                             .Branch = cmd.branch,
                             .Input = std::move(input),
                             .Reason = "schedule",
                             .Handler = cmd.handler,
                             .HTTPPath = {},
                             .Method = {},
                             .Query = {}};
    return run_on_platform(rt, svc, req);
}

}  // namespace vexamoor::command
