// The execution and sandbox groups in two tables: command lines decoded into
// leaf records, and records run against the real services over a recording
// fake of their platform API.
#include "command/execution_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "command/leaf_testing.h"
#include "domains/execution/execution.h"
#include "domains/sandbox/sandbox.h"
#include "domains/workspace/workspace.h"
#include "ports/failure.h"

namespace vexamoor::command {
namespace {
namespace execution_commands {

using ::vexamoor::command::testing::DecodeCase;
using ::vexamoor::command::testing::describe;
using ::vexamoor::command::testing::LeafRun;
using ::vexamoor::command::testing::parse_line;

// Each case gives a command line, the describe function of the expected record, and either the
// record's key=value description or "error" for a refused line.
TEST(ExecutionCommands, CommandLinesDecodeIntoRecords) {
    const auto list = &describe<kExecutionListFields>;
    const auto view = &describe<kExecutionViewFields>;
    const auto logs = &describe<kExecutionLogsFields>;
    const auto cancel = &describe<kExecutionCancelFields>;
    const auto sandbox = &describe<kSandboxCancelFields>;
    // The cases cover the "run" and "job" aliases, the "show" and "view" spellings, the default
    // and explicit --limit, and a missing positional ID, which must fail to decode.
    const DecodeCase cases[] = {
        {{"execution", "list"}, list, "all=false page=1 size=50"},
        {{"run", "list", "--all"}, list, "all=true page=1 size=50"},
        {{"job", "list", "--page", "2", "--size", "10"}, list, "all=false page=2 size=10"},
        {{"execution", "show", "e1"}, view, R"(execution-id="e1")"},
        {{"execution", "view", "e1"}, view, R"(execution-id="e1")"},
        {{"execution", "watch", "e1"}, &describe<kExecutionWatchFields>, R"(execution-id="e1")"},
        {{"execution", "logs", "e1"}, logs, R"(execution-id="e1" limit=200)"},
        {{"execution", "logs", "e1", "--limit", "5"}, logs, R"(execution-id="e1" limit=5)"},
        {{"execution", "cancel", "e1"}, cancel, R"(execution-id="e1")"},
        {{"sandbox", "cancel", "s1"}, sandbox, R"(sandbox-id="s1")"},
        {{"execution", "show"}, view, "error"},
        {{"sandbox", "cancel"}, sandbox, "error"},
    };
    ::vexamoor::command::testing::expect_decodes(cases);
}

// This fixed UUID is the ID of every fake execution, so the expected outputs can be built by
// concatenation.
const std::string kID = "e0000000-0000-4000-8000-000000000001";

// This fakes both the session resolver and the Workspace selector, returning empty values. Only
// SelectOptional records its calls, which lets the --all test prove that no Workspace lookup ran.
class Sessions final : public workspace::Resolver, public workspace::Selector {
public:
    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string&) override { return auth::Session{}; }
    errs::Result<workspace::Selection> Select(const ctx::Context&, const std::string&, const std::string&,
                                              bool) override {
        return workspace::Selection{};
    }
    errs::Result<workspace::Selection> SelectOptional(const ctx::Context&, const std::string& ref,
                                                      const std::string&) override {
        calls.push_back("select-optional " + ref);
        return workspace::Selection{};
    }
    errs::Status VerifySelection(const ctx::Context&, const workspace::Selection&) override { return {}; }
    std::vector<std::string> calls;
};

// This fakes the platform API for both services. It records cancel and list requests in calls, and
// it serves executions and logs that each case puts in through setup.
class API final : public execution::API, public sandbox::API {
public:
    std::vector<std::string> calls;
    std::vector<ports::Execution> executions;
    std::vector<ports::ExecutionLog> logs;
    errs::Status CancelExecution(const ctx::Context&, const std::string&, const std::string&,
                                 const std::string& id) override {
        calls.push_back("cancel " + id);
        return {};
    }
    errs::Result<ports::Execution> Execution(const ctx::Context&, const std::string&, const std::string&,
                                             const std::string&) override {
        // Successive polls return the executions in order, and once the list is used up the last
        // one repeats. For example, with queued, running and failed loaded, polls 0, 1 and 2
        // return those three, and every later poll returns failed. A one-entry list gives that
        // entry each time, which is how show gets its record.
        return executions[std::min(polled++, executions.size() - 1)];
    }
    errs::Result<ports::ExecutionLogPage> ExecutionLogs(const ctx::Context&, const std::string&, const std::string&,
                                                        const std::string&, int64_t, int64_t) override {
        // The whole logs vector comes back as a single page, and std::nullopt stands for no
        // further page.
        return ports::ExecutionLogPage{logs, std::nullopt};
    }
    errs::Result<ports::ExecutionPage> ListExecutions(const ctx::Context&, const std::string&, const std::string&,
                                                      const std::string&, int64_t page, int64_t size) override {
        // The requested page and size are recorded. For "list --all", the expected call is "list
        // page=1 size=100".
        calls.push_back("list page=" + std::to_string(page) + " size=" + std::to_string(size));
        ports::ExecutionPage p;
        // Pages=1 tells the service that this page is the last one, so ListAll makes a single
        // request. The items do not depend on page or size.
        p.Items = executions;
        p.Pages = 1;
        return p;
    }
    errs::Status CancelSandbox(const ctx::Context&, const std::string&, const std::string&,
                               const std::string& id) override {
        calls.push_back("cancel sandbox " + id);
        return {};
    }

private:
    size_t polled = 0;
};

// Passing counts=true sets DurationMS to 1200 and RecordsRead to 10. RecordsWritten is always left
// unset, which is why show prints "records_written  -".
ports::Execution execution(std::string status, bool counts) {
    ports::Execution e;
    e.ID = kID;
    e.Type = "job";
    e.Status = std::move(status);
    e.Trigger = "schedule";
    // Unix second 1700000000 is 2023-11-14T22:13:20Z, the created_at text in every expected row.
    e.CreatedAt = timeutil::Time::from_unix(1700000000);
    if (counts) {
        e.DurationMS = 1200;
        e.RecordsRead = 10;
    }
    return e;
}

struct Platform {
    Sessions sessions;
    API api;
    // The fourth service argument is a callback taking a duration. Here it returns success at
    // once, so Watch's successive polls run without a real pause.
    execution::Service executions{&sessions, &sessions, &api,
                                  [](const ctx::Context&, std::chrono::nanoseconds) { return errs::Status(); }};
    sandbox::Service sandboxes{&sessions, &api};
    // The held registry starts empty. Only the redaction case adds a secret to it.
    redact::Registry held;
};

// Unless a case says otherwise, it runs with table output and the legacy schema, expects exit
// status 0, and expects empty standard output and standard error.
struct RunCase {
    std::string name;
    std::function<errs::Status(RuntimeContext&, Platform&)> run;
    std::string output = "table";
    std::string schema = "legacy";
    std::function<void(Platform&)> setup = nullptr;
    int exit = 0;
    std::string out{};
    std::string err{};
};

TEST(ExecutionCommands, RecordsRunAgainstTheServices) {
    // Under the legacy schema, a mutation run with -o json writes this notice to standard error.
    const std::string notice =
        "Deprecated: legacy result output remains available for two subsequent stable releases and at least 30 "
        "days, until an announced breaking release. Select --result-schema v1 for the typed result contract.\n";
    // The first execution is completed and has counts, and the second is running without them.
    // List shows both. Show polls once and so gets the first, printing duration_ms 1200 and
    // records_read 10.
    auto two = [](Platform& p) { p.api.executions = {execution("completed", true), execution("running", false)}; };
    const RunCase cases[] = {
        {.name = "list",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Page 2 and size 10 reach the fake, which ignores them, so both executions still
             // appear in the table.
             return run_execution_list(rt, p.executions, ParseContext{}, {.page = 2, .size = 10});
         },
         .setup = two,
         .out = "id                                    type  status     trigger   created_at\n" + kID +
                "  job   completed  schedule  2023-11-14T22:13:20Z\n" + kID +
                "  job   running    schedule  2023-11-14T22:13:20Z\n"},
        {.name = "list as json",
         .run = [](RuntimeContext& rt, Platform& p) {
             // The JSON rows include duration_ms, which the table hides. A missing duration
             // becomes null, and the keys come out in alphabetical order.
             return run_execution_list(rt, p.executions, ParseContext{}, {.all = true});
         },
         .output = "json",
         .setup = two,
         .out = R"([{"created_at":"2023-11-14T22:13:20Z","duration_ms":1200,"id":")" + kID +
                R"(","status":"completed","trigger":"schedule","type":"job"},)"
                R"({"created_at":"2023-11-14T22:13:20Z","duration_ms":null,"id":")" + kID +
                R"(","status":"running","trigger":"schedule","type":"job"}])" "\n"},
        {.name = "an empty list",
         .run = [](RuntimeContext& rt, Platform& p) { return run_execution_list(rt, p.executions, ParseContext{}, {}); },
         .out = "No executions.\n"},
        {.name = "show carries the record counts",
         .run = [](RuntimeContext& rt, Platform& p) { return run_execution_view(rt, p.executions, {.execution_id = kID}); },
         .setup = two,
         .out = "id               " + kID + "\ntype             job\nstatus           completed\n"
                "trigger          schedule\ncreated_at       2023-11-14T22:13:20Z\nduration_ms      1200\n"
                "records_read     10\nrecords_written  -\n"},
        {.name = "show as yaml",
         .run = [](RuntimeContext& rt, Platform& p) { return run_execution_view(rt, p.executions, {.execution_id = kID}); },
         .output = "yaml",
         .setup = [](Platform& p) { p.api.executions = {execution("running", false)}; },
         .out = "created_at: \"2023-11-14T22:13:20Z\"\nduration_ms: null\nid: " + kID +
                "\nrecords_read: null\nrecords_written: null\nstatus: running\ntrigger: schedule\ntype: job\n"},
        {.name = "watch of a failure exits 1 after the record",
         .run = [](RuntimeContext& rt, Platform& p) {
             return run_execution_watch(rt, p.executions, &p.held, {.execution_id = kID});
         },
         .output = "json",
         .setup = [](Platform& p) {
             // Each of the three polled statuses becomes one "<id> -> <status>" line on standard
             // error. Only the final failed record, with its duration, goes to standard output,
             // and the exit status is 1.
             p.api.executions = {execution("queued", false), execution("running", false), execution("failed", true)};
         },
         .exit = 1,
         .out = R"({"created_at":"2023-11-14T22:13:20Z","duration_ms":1200,"id":")" + kID +
                R"(","status":"failed","trigger":"schedule","type":"job"})" "\n",
         .err = kID + " -> queued\n" + kID + " -> running\n" + kID + " -> failed\n"},
        {.name = "a watched status shows no credential and no raw control",
         .run = [](RuntimeContext& rt, Platform& p) {
             return run_execution_watch(rt, p.executions, &p.held, {.execution_id = kID});
         },
         .setup = [](Platform& p) {
             // The status holds escape and bell bytes plus the registered secret. Expected
             // standard error shows those bytes as printable escapes and the secret as [redacted].
             // Standard output shows only the final completed record.
             p.held.Add("tok-secret-1");
             p.api.executions = {execution("running \x1b]0;pwn\x07\x1b[2J tok-secret-1", false),
                                 execution("completed", false)};
         },
         .out = "id           " + kID + "\ntype         job\nstatus       completed\ntrigger      schedule\n"
                "created_at   2023-11-14T22:13:20Z\nduration_ms  -\n",
         .err = kID + " -> running \\x1b]0;pwn\\a\\x1b[2J [redacted]\n" + kID + " -> completed\n"},
        {.name = "logs",
         .run = [](RuntimeContext& rt, Platform& p) { return run_execution_logs(rt, p.executions, {.execution_id = kID}); },
         .setup = [](Platform& p) {
             // The 5000000 nanoseconds of the first timestamp render as ".005". The second
             // message's newline must appear as a literal \n in the table.
             p.api.logs = {{timeutil::Time::from_unix(1700000000, 5000000), "info", "started"},
                           {timeutil::Time::from_unix(1700000001), "error", "two\nlines"}};
         },
         .out = "timestamp                 level  message\n2023-11-14T22:13:20.005Z  info   started\n"
                "2023-11-14T22:13:21Z      error  two\\nlines\n"},
        {.name = "no logs",
         .run = [](RuntimeContext& rt, Platform& p) { return run_execution_logs(rt, p.executions, {.execution_id = kID}); },
         .out = "No execution logs.\n"},
        {.name = "cancel",
         .run = [](RuntimeContext& rt, Platform& p) { return run_execution_cancel(rt, p.executions, {.execution_id = kID}); },
         .out = "Cancelled execution " + kID + ".\n"},
        {.name = "cancel as legacy json",
         .run = [](RuntimeContext& rt, Platform& p) { return run_execution_cancel(rt, p.executions, {.execution_id = kID}); },
         .output = "json",
         .out = "Cancelled execution " + kID + ".\n",
         .err = notice},
        {.name = "cancel under v1",
         .run = [](RuntimeContext& rt, Platform& p) { return run_execution_cancel(rt, p.executions, {.execution_id = kID}); },
         .output = "json",
         .schema = "v1",
         .out = R"({"schema_version":1,"action":"execution.cancel","result":{"execution_id":")" + kID + "\"}}\n"},
        {.name = "sandbox cancel under v1 yaml",
         .run = [](RuntimeContext& rt, Platform& p) { return run_sandbox_cancel(rt, p.sandboxes, {.sandbox_id = "s-1"}); },
         .output = "yaml",
         .schema = "v1",
         .out = "schema_version: 1\naction: sandbox.cancel\nresult:\n    sandbox_id: s-1\n"},
        {.name = "sandbox cancel",
         .run = [](RuntimeContext& rt, Platform& p) { return run_sandbox_cancel(rt, p.sandboxes, {.sandbox_id = "s-1"}); },
         .out = "Cancelled sandbox s-1.\n"},
    };
    // Each case gets a new Platform, so the fake's poll position and call lists never carry over
    // from an earlier case.
    for (const auto& c : cases) {
        Platform p;
        if (c.setup) c.setup(p);
        LeafRun run;
        run.flags.output = c.output;
        run.flags.result_schema = c.schema;
        // run returns the process exit status that the leaf's result maps to, such as 1 for a
        // failed watch.
        EXPECT_EQ(run.run([&](RuntimeContext& rt) { return c.run(rt, p); }), c.exit) << c.name;
        EXPECT_EQ(run.out.str(), c.out) << c.name;
        EXPECT_EQ(run.err.str(), c.err) << c.name;
    }
}

// Each case expects exactly one of two things: an error message with exit status 2 and no API or
// session call at all, or one list request.
TEST(ExecutionCommands, AllRefusesTypedPagingBeforeAnyRequest) {
    const struct {
        std::vector<std::string_view> argv;
        std::string failure;
    } cases[] = {
        {{"execution", "list", "--all", "--size", "10"}, "--all cannot be combined with --size"},
        {{"execution", "list", "--all", "--page", "1"}, "--all cannot be combined with --page"},
        {{"execution", "list", "--all"}, ""},
    };
    for (const auto& c : cases) {
        Platform p;
        // Parsing a real command line records which flags were typed. The other test passes an
        // empty ParseContext{}, so the --all rule has nothing to refuse there.
        const ParseContext pc = parse_line(c.argv);
        ASSERT_FALSE(pc.error);
        LeafRun run;
        errs::Status st;
        run.run([&](RuntimeContext& rt) {
            st = run_execution_list(rt, p.executions, pc, decode<executionListCommand>(kExecutionListFields, pc));
            return st;
        });
        if (c.failure.empty()) {
            EXPECT_TRUE(st.ok());
            // --all alone makes exactly one request, page 1 with size 100, because the fake
            // reports a single page.
            EXPECT_EQ(p.api.calls, std::vector<std::string>{"list page=1 size=100"});
            continue;
        }
        EXPECT_EQ(errs::text(st.error()), c.failure);
        EXPECT_EQ(testing::exit_status(st), 2);
        EXPECT_TRUE(p.api.calls.empty());
        // No session call happened, which shows the paging check runs before any Workspace
        // resolution.
        EXPECT_TRUE(p.sessions.calls.empty());
    }
}

}  // namespace execution_commands
}  // namespace
}  // namespace vexamoor::command
