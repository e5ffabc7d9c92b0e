// The function group in two tables: command lines decoded into leaf records,
// and records run against the real Function service over a recording fake
// of its platform API, Workspace selector and session resolver.
#include "command/function_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "command/leaf_testing.h"
#include "domains/function/fixture_test.h"
#include "domains/function/function.h"

namespace vexamoor::command {
namespace {
namespace function_commands {

using ::vexamoor::command::testing::DecodeCase;
using ::vexamoor::command::testing::describe;
using ::vexamoor::command::testing::LeafRun;
using function::testing::kWs;
using function::testing::summary;

// ---- argv -> record ----

TEST(FunctionCommands, CommandLinesDecodeIntoRecords) {
    // Each describer prints a record's fields in table order under their flag names, with strings
    // quoted and lists bracketed, so one expected string checks every field, defaults included.
    const auto show = &describe<kFunctionShowFields>;
    const auto logs = &describe<kFunctionLogsFields>;
    const auto watch = &describe<kFunctionWatchFields>;
    const auto deploy = &describe<kFunctionDeployFields>;
    const auto invoke = &describe<kFunctionInvokeFields>;
    const auto serve = &describe<kFunctionServeFields>;
    const auto fire = &describe<kFunctionTriggerFireFields>;
    // Both "commit" and "deploy" decode into the deploy record, "-m" sets its message, and the
    // "runtime" noun decodes into the same records as "function". The three "error" cases are
    // commit with no paths, watch without its run id, and fire given --path, which the fire fields
    // do not have.
    const DecodeCase cases[] = {
        {{"function", "show", "functions/daily/function.py"}, show, R"(function-path="functions/daily/function.py")"},
        {{"function", "logs", "f.py"}, logs, R"(function-path="f.py" limit=20)"},
        {{"function", "logs", "f.py", "--limit", "0"}, logs, R"(function-path="f.py" limit=0)"},
        {{"function", "watch", "f.py", "r1"}, watch, R"(function-path="f.py" run-id="r1")"},
        {{"function", "commit", "a.py", "b.py"}, deploy,
         R"(paths=[a.py,b.py] message="Deploy functions via CLI" branch="main")"},
        {{"function", "deploy", "a.py", "-m", "ship", "--branch", "dev"}, deploy,
         R"(paths=[a.py] message="ship" branch="dev")"},
        {{"function", "invoke", "daily"}, invoke,
         R"(function="daily" input="" local=false branch="main" handler="" path="" method="" query=[])"},
        {{"runtime", "invoke", "daily", "--local", "--input", "-", "--handler", "sync"}, invoke,
         R"(function="daily" input="-" local=true branch="main" handler="sync" path="" method="" query=[])"},
        {{"function", "invoke", "daily", "--path", "/x", "--method", "post", "--query", "a=1", "--query", "b=2"},
         invoke, R"(function="daily" input="" local=false branch="main" handler="" path="/x" method="post" query=[a=1,b=2])"},
        {{"function", "serve"}, serve, R"(path="" schedules=false)"},
        {{"runtime", "serve", "functions/daily", "--schedules"}, serve, R"(path="functions/daily" schedules=true)"},
        {{"function", "trigger", "fire", "daily", "--branch", "dev"}, fire,
         R"(function="daily" input="" branch="dev" handler="")"},
        {{"runtime", "trigger", "fire", "daily", "--input", "{}"}, fire,
         R"(function="daily" input="{}" branch="main" handler="")"},
        {{"function", "commit"}, deploy, "error"},
        {{"function", "watch", "f.py"}, watch, "error"},
        {{"function", "trigger", "fire", "daily", "--path", "/x"}, fire, "error"},
    };
    ::vexamoor::command::testing::expect_decodes(cases);
}

// A leaf whose run pointer was never bound would decode but do nothing. The record name is
// streamed so that a failure names the leaf.
TEST(FunctionCommands, EveryLeafIsBound) {
    for (const Leaf* l : {&kFunctionList, &kFunctionShow, &kFunctionLogs, &kFunctionWatch, &kFunctionDeploy,
                          &kFunctionInvoke, &kFunctionServe, &kFunctionTriggerFire}) {
        EXPECT_NE(l->run, nullptr) << l->record;
    }
}

// ---- record -> run ----

const std::string kItem = "01REPORT00000000000000000A";
// Every fake run carries this one id, so rows in the logs and watch expectations differ only in
// status, reasons, error and result.
const std::string kRunID = "0a0a0a0a-0000-4000-8000-000000000001";

// Every run built here has the same id, run reason "schedule" and creation time. Only the status
// and the terminal reason vary, and the reason defaults to empty.
ports::FunctionRun platform_run(std::string status, std::string reason = "") {
    ports::FunctionRun r;
    r.ID = kRunID;
    r.Status = std::move(status);
    r.TerminalReason = std::move(reason);
    r.RunReason = "schedule";
    r.CreatedAt = timeutil::Time::from_unix(1700000000);
    return r;
}

// Members initialise in declaration order. The calls vector must exist before the three fakes that
// take it by reference, and they must exist before the service that takes their addresses. The
// WithWait option returns at once, so watch polls without sleeping. held starts empty.
struct Platform {
    std::vector<std::string> calls;
    function::testing::FakeResolver resolver{calls};
    function::testing::FakeSelector selector{calls};
    function::testing::FakeAPI api{calls};
    // The fakes share one calls vector, so it records their calls in one sequence.
    function::Service service{&resolver, &selector, &api, nullptr, nullptr, {},
                              {function::WithWait([](const ctx::Context&, std::chrono::nanoseconds) { return errs::Status(); })}};
    redact::Registry held;
};

using Run = std::function<errs::Status(RuntimeContext&, Platform&)>;

// A case seeds the fakes through setup, then runs with the output format and standard input given
// here. It expects the exit code and the exact captured standard output and error, and both
// default to empty.
struct RunCase {
    std::string name;
    Run run;
    std::string output = "table";
    std::string input{};
    std::function<void(Platform&)> setup = nullptr;
    int exit = 0;
    std::string out{};
    std::string err{};
};

// Only report is expected to carry an invocation URL and the http,action surfaces. idle shows "-"
// in tables and null in JSON.
TEST(FunctionCommands, RecordsRunAgainstTheService) {
    const std::string url = "https://fn.example/base/api/functions/" + kWs + "/functions/report/function/http/";
    auto catalogue = [](Platform& p) {
        p.api.functions = {summary(kItem, "report", kWs, true, true, false),
                           summary("01IDLE0000000000000000000A", "idle", kWs, false, false, false)};
        p.api.descriptors[kItem] = {kItem, kWs, "functions/report/function.py", true, true, false, json::Value()};
    };
    // Three runs exercise the status column. In the table, timed_out/timeout becomes "timed_out
    // (timeout)" and failed/lease_lost becomes "failed (lease_lost)", while the failed/error row
    // stays "failed" and shows its message "boom" and result {"n":1}.
    auto runs = [](Platform& p) {
        p.api.runs = {platform_run("timed_out", "timeout"), platform_run("failed", "error"),
                      platform_run("failed", "lease_lost")};
        p.api.runs[1].ErrorMessage = "boom";
        p.api.runs[1].Result = json::Value(json::Object{{"n", json::Value(1)}});
    };
    const RunCase cases[] = {
        {.name = "list",
         .run = [](RuntimeContext& rt, Platform& p) { return run_function_list(rt, p.service, {}); },
         .setup = catalogue,
         .out = "name    surfaces     invocation_url\n"
                "report  http,action  " + url + "\n"
                "idle    -            -\n"},
        {.name = "list as json",
         .run = [](RuntimeContext& rt, Platform& p) { return run_function_list(rt, p.service, {}); },
         .output = "json",
         .setup = catalogue,
         .out = R"([{"access":"private","description":null,"invocation_url":")" + url + R"(","item_id":")" + kItem +
                R"(","name":"report","run_as":"assigned","surfaces":"http,action","workspace_id":")" + kWs + R"("},)"
                R"({"access":"private","description":null,"invocation_url":null,"item_id":"01IDLE0000000000000000000A",)"
                R"("name":"idle","run_as":"assigned","surfaces":"-","workspace_id":")" + kWs + "\"}]\n"},
        {.name = "an empty list",
         .run = [](RuntimeContext& rt, Platform& p) { return run_function_list(rt, p.service, {}); },
         .out = "No Functions.\n"},
        {.name = "show",
         .run = [](RuntimeContext& rt, Platform& p) {
             return run_function_show(rt, p.service, {.function_path = "functions/report/function.py"});
         },
         .setup = [](Platform& p) {
             // The positional config's empty strings come out as "-" in the show table, and its
             // booleans come out as yes/no, matching the has_http, has_action and has_sync rows.
             p.api.config = {kItem, "functions/report/function.py", "Report", "", "", true, false, false, 300, 2, ""};
         },
         .out = "item_id          " + kItem + "\npath             functions/report/function.py\n"
                "display_name     Report\naccess           -\nrun_as           -\nhas_http         yes\n"
                "has_action       no\nhas_sync         no\ntimeout_seconds  300\ntriggers         2\n"
                "description      -\n"},
        {.name = "logs decorate three reasons in tables only",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Limit 5 over three seeded runs: all three rows are expected, in the order they were
             // seeded.
             return run_function_logs(rt, p.service, {.function_path = "f.py", .limit = 5});
         },
         .setup = runs,
         .out = "id                                    execution_id  status               reason    created_at"
                "            error  result\n"
                "0a0a0a0a-0000-4000-8000-000000000001  -             timed_out (timeout)  schedule  "
                "2023-11-14T22:13:20Z  -      -\n"
                "0a0a0a0a-0000-4000-8000-000000000001  -             failed               schedule  "
                "2023-11-14T22:13:20Z  boom   {\"n\":1}\n"
                "0a0a0a0a-0000-4000-8000-000000000001  -             failed (lease_lost)  schedule  "
                "2023-11-14T22:13:20Z  -      -\n"},
        {.name = "logs as yaml keep the plain status",
         .run = [](RuntimeContext& rt, Platform& p) {
             // In YAML the status stays "timed_out" and the reason is a separate terminal_reason
             // key, unlike the decorated table cell.
             return run_function_logs(rt, p.service, {.function_path = "f.py", .limit = 5});
         },
         .output = "yaml",
         .setup = [](Platform& p) { p.api.runs = {platform_run("timed_out", "heartbeat_lost")}; },
         .out = "-   created_at: \"2023-11-14T22:13:20Z\"\n    error: null\n    execution_id: null\n"
                "    id: 0a0a0a0a-0000-4000-8000-000000000001\n    reason: schedule\n    result: null\n"
                "    status: timed_out\n    terminal_reason: heartbeat_lost\n"},
        {.name = "no runs",
         .run = [](RuntimeContext& rt, Platform& p) { return run_function_logs(rt, p.service, {.function_path = "f.py"}); },
         .out = "No Function Runs.\n"},
        {.name = "watch to completion",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Four polls give queued, running, running and completed. Standard error gets three
             // lines because the repeated running is no change of status. Only the final record
             // reaches standard output.
             return run_function_watch(rt, p.service, &p.held, {.function_path = "f.py", .run_id = kRunID});
         },
         .output = "json",
         .setup = [](Platform& p) {
             p.api.polls = {platform_run("queued"), platform_run("running"), platform_run("running"),
                            platform_run("completed", "completed")};
         },
         .out = R"({"created_at":"2023-11-14T22:13:20Z","error":null,"execution_id":null,"id":")" + kRunID +
                R"(","reason":"schedule","result":null,"status":"completed","terminal_reason":"completed"})" "\n",
         .err = kRunID + " -> queued\n" + kRunID + " -> running\n" + kRunID + " -> completed\n"},
        {.name = "watch of a skipped run exits 1 after the record",
         .run = [](RuntimeContext& rt, Platform& p) {
             // A skipped run still has its record written as a table before the status maps to
             // exit code 1.
             return run_function_watch(rt, p.service, &p.held, {.function_path = "f.py", .run_id = kRunID});
         },
         .setup = [](Platform& p) { p.api.polls = {platform_run("skipped")}; },
         .exit = 1,
         .out = "id               " + kRunID + "\nexecution_id     -\nstatus           skipped\n"
                "terminal_reason  -\nreason           schedule\ncreated_at       2023-11-14T22:13:20Z\n"
                "error            -\nresult           -\n",
         .err = kRunID + " -> skipped\n"},
        {.name = "a watched status shows no credential and no raw control",
         .run = [](RuntimeContext& rt, Platform& p) {
             // The polled status mixes a title-setting escape, a screen-clear escape and a held
             // credential. Standard error must show the escapes as visible text and the credential
             // as "[redacted]", while the final YAML record is unaffected.
             return run_function_watch(rt, p.service, &p.held, {.function_path = "f.py", .run_id = kRunID});
         },
         .output = "yaml",
         .setup = [](Platform& p) {
             // The registry is seeded before the run, so the watch lines are filtered from the
             // first poll on.
             p.held.Add("tok-secret-1");
             p.api.polls = {platform_run("running \x1b]0;pwn\x07\x1b[2J tok-secret-1"),
                            platform_run("completed", "completed")};
         },
         .out = "created_at: \"2023-11-14T22:13:20Z\"\nerror: null\nexecution_id: null\nid: " + kRunID +
                "\nreason: schedule\nresult: null\nstatus: completed\nterminal_reason: completed\n",
         .err = kRunID + " -> running \\x1b]0;pwn\\a\\x1b[2J [redacted]\n" + kRunID + " -> completed\n"},
        {.name = "invoke dispatches the action",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Input "-" reads the case's standard input, here a JSON number one past 2^53. The
             // expected output is the queued action run with reason "manual".
             return run_function_invoke(rt, p.service, {.function = "report", .input = "-"});
         },
         .output = "json",
         .input = R"({"n":9007199254740993})",
         .setup = catalogue,
         .out = R"({"run_id":"0f0f0f0f-0000-4000-8000-000000000001","item_id":")" + kItem +
                R"(","status":"queued","reason":"manual","workspace_id":")" + kWs +
                R"(","created_at":"2023-11-14T23:13:20.5+01:00"})" "\n"},
        {.name = "invoke calls HTTP with a route",
         .run = [](RuntimeContext& rt, Platform& p) {
             // With no input but a method and a query, the call is expected to go over HTTP and
             // report status code, content type and the decoded body.
             return run_function_invoke(rt, p.service, {.function = "report", .method = "post", .query = {"a=1"}});
         },
         .output = "yaml",
         .setup = catalogue,
         .out = "item_id: " + kItem + "\nstatus_code: 200\ncontent_type: application/json\nbody:\n    ok: true\n"},
        {.name = "only the exact dash reads standard input",
         .run = [](RuntimeContext& rt, Platform& p) {
             // "--" is not the exact dash, so it is taken as the input text itself even though
             // standard input holds "{}". The run ends with exit 1 and nothing on either stream.
             return run_function_invoke(rt, p.service, {.function = "report", .input = "--"});
         },
         .input = "{}",
         .setup = catalogue,
         .exit = 1},
        {.name = "an empty standard input is no input",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Standard input is empty here, so "-" yields an empty input and the fire still
             // queues a run.
             return run_function_trigger_fire(rt, p.service, {.function = "report", .input = "-"});
         },
         .setup = catalogue,
         .out = "run_id        0f0f0f0f-0000-4000-8000-000000000001\nitem_id       " + kItem +
                "\nstatus        queued\nreason        schedule\nworkspace_id  " + kWs +
                "\ncreated_at    2023-11-14T23:13:20.5+01:00\n"},
        {.name = "fire refuses a Function without a callable surface",
         .run = [](RuntimeContext& rt, Platform& p) {
             // idle is seeded with no surfaces, so firing it ends with exit 1 and no output.
             return run_function_trigger_fire(rt, p.service, {.function = "idle"});
         },
         .setup = catalogue,
         .exit = 1},
        {.name = "serve outside a checkout",
         .run = [](RuntimeContext& rt, Platform& p) { return run_function_serve(rt, p.service, {.schedules = true}); },
         .exit = 4,
         .err = "delegating to vexamoor-serve\n"},
        {.name = "a local invoke checks its input before anything",
         .run = [](RuntimeContext& rt, Platform& p) {
             // A local run is expected to print its delegation line and then exit 1 for the array
             // input "[1]".
             return run_function_invoke(rt, p.service, {.function = "daily", .input = "[1]", .local = true});
         },
         .exit = 1,
         .err = "delegating to vexamoor-run\n"},
    };
    // Each case gets a fresh Platform, so recorded calls, seeded fakes and held credentials never
    // carry over between cases.
    for (const auto& c : cases) {
        Platform p;
        if (c.setup) c.setup(p);
        LeafRun run;
        // All cases run against the same Workspace reference. Only the output format and standard
        // input vary per case.
        run.flags.workspace_ref = "finance";
        run.flags.output = c.output;
        run.input = c.input;
        // The case name is streamed with each check, so a failure names its row in the table.
        EXPECT_EQ(run.run([&](RuntimeContext& rt) { return c.run(rt, p); }), c.exit) << c.name;
        EXPECT_EQ(run.out.str(), c.out) << c.name;
        EXPECT_EQ(run.err.str(), c.err) << c.name;
    }
}

// Checks two rules: only the exact "-" reads standard input, and writing captured output adds
// nothing of its own.
TEST(FunctionCommands, CapturedOutputAndInput) {
    LeafRun run;
    run.input = "line one\nline two";
    EXPECT_EQ(run.run([](RuntimeContext& rt) -> errs::Status {
        VX_ASSIGN_OR_RETURN(auto all, commandInput(rt, "-"));
        EXPECT_EQ(all, "line one\nline two");
        // Surrounding spaces keep " - " from counting as the dash, so it comes back unchanged.
        VX_ASSIGN_OR_RETURN(auto plain, commandInput(rt, " - "));
        EXPECT_EQ(plain, " - ");
        // Empty captured streams write nothing, so the captured streams end up holding only the
        // second call's text.
        VX_RETURN_IF_ERROR(writeCapturedProcessOutput(rt, "", ""));
        return writeCapturedProcessOutput(rt, "out\n", "err\n");
    }), 0);
    EXPECT_EQ(run.out.str(), "out\n");
    EXPECT_EQ(run.err.str(), "err\n");
}

// Standard input is read up to a bound (it grew without one, ~100 MiB/s from
// /dev/zero): the bound itself is read, one byte more is a usage error.
TEST(FunctionCommands, StandardInputIsBounded) {
    // Three sizes: exactly the bound, one byte over and three times over. The last checks that an
    // input far past the limit fails the same way.
    for (const size_t size : {kMaxFunctionInputBytes, kMaxFunctionInputBytes + 1, 3 * kMaxFunctionInputBytes}) {
        LeafRun run;
        // The input is filled with x bytes of the case's size, so the success check needs only the
        // byte count.
        run.input = std::string(size, 'x');
        size_t got = 0;
        std::string failure;
        const int status = run.run([&](RuntimeContext& rt) -> errs::Status {
            auto all = commandInput(rt, "-");
            if (!all.ok()) {
                failure = errs::text(all.error());
                return all.error();
            }
            got = all->size();
            return {};
        });
        // Only the exact bound passes and returns every byte. kMaxFunctionInputBytes is 4 * 1024 *
        // 1024 = 4194304, the number the failure text repeats.
        if (size == kMaxFunctionInputBytes) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(got, size);
        } else {
            // Either oversize input ends with code 2 and the same message, so the limit text does
            // not depend on how far the input overran.
            EXPECT_EQ(status, 2) << size;
            EXPECT_EQ(failure, "--input exceeds the 4194304-byte limit");
        }
    }
}

}  // namespace function_commands
}  // namespace
}  // namespace vexamoor::command
