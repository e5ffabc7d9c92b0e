// The billing and report groups in two tables each: command lines decoded
// into leaf records (both grammars), and records run against the real
// services over recording fakes of their platform APIs.
#include "command/billing_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "command/leaf_testing.h"
#include "command/report_commands.h"
#include "domains/billing/billing.h"
#include "domains/billing/billing_testing.h"
#include "domains/report/report.h"
#include "domains/report/report_testing.h"
#include "domains/workspace/workspace_testing.h"

namespace vexamoor::command {
namespace {
namespace billing_commands {

using testing::describe;
using testing::LeafRun;
using testing::parse_line;

// ---- argv -> record ----

TEST(BillingCommands, CommandLinesDecodeIntoRecords) {
    // Under the legacy grammar "billing plan" and "billing usage" are leaves, so an extra verb
    // such as "show" is a parse error there; the canonical grammar expects the verb.
    constexpr auto L = Grammar::kLegacy;
    constexpr auto C = Grammar::kCanonical;
    // Each describer renders a decoded record as "name=value" pairs in its field table's order;
    // the plan table has no fields, so its rendering is the empty string.
    const auto plan = &describe<kBillingPlanFields>;
    const auto usage = &describe<kBillingUsageFields>;
    const auto grants = &describe<kBillingGrantsFields>;
    const auto report = &describe<kReportFields>;
    // Each case is argv, the describer for the expected record, the expected rendering (or "error"
    // when the line must be rejected) and the grammar. "billing grant list" decodes under the
    // legacy grammar and the retired "billing grants" under the canonical one, both into the
    // grants record. For report, an omitted --body renders unquoted as -, while a typed "" or "-"
    // renders quoted, so an absent body stays distinct from one read from standard input.
    const testing::DecodeCase cases[] = {
        {{"billing", "plan"}, plan, "", L},
        {{"billing", "plan", "show"}, plan, "", C},
        {{"billing", "plan", "show"}, plan, "error", L},
        {{"billing", "usage"}, usage, R"(all=false meter="" resource="" since="" until="" limit=50 offset=0)", L},
        {{"billing", "usage", "list", "--all", "--meter", "runs", "--since", "2024-05-01", "--limit", "5"}, usage,
         R"(all=true meter="runs" resource="" since="2024-05-01" until="" limit=5 offset=0)", C},
        {{"billing", "usage", "--resource=llm:code", "--until", "2024-06-01T00:00:00Z", "--offset", "9"}, usage,
         R"(all=false meter="" resource="llm:code" since="" until="2024-06-01T00:00:00Z" limit=50 offset=9)", L},
        {{"billing", "usage", "--limit", "many"}, usage, "error", L},
        {{"billing", "grant", "list"}, grants, "all=false limit=50 offset=0", L},
        {{"billing", "grants", "--all", "--limit", "20"}, grants, "all=true limit=20 offset=0", C},
        {{"report", "CLI crashes"}, report, R"(subject="CLI crashes" body=-)", L},
        {{"report", "CLI crashes", "--body", ""}, report, R"(subject="CLI crashes" body="")", L},
        {{"report", "CLI crashes", "--body", "-"}, report, R"(subject="CLI crashes" body="-")", L},
        {{"report"}, report, "error", L},
    };
    // Decodes every case's argv under its grammar and compares the describer's output, or the
    // failure, with the expected text.
    testing::expect_decodes(cases);
}

TEST(BillingCommands, EveryLeafIsBound) {
    // A leaf whose run pointer is null has no function bound to it; the record name is streamed so
    // a failure names the leaf.
    for (const Leaf* l : {&kBillingPlan, &kBillingUsage, &kBillingGrants, &kReport}) {
        EXPECT_NE(l->run, nullptr) << l->record;
    }
}

// ---- record -> run ----

struct Platform {
    // Declared first because members are initialised in declaration order: the resolver and the
    // billing fake hold this vector and append to it, so it must exist before they do.
    std::vector<std::string> calls;
    // Records each profile resolution, shown below as "resolve prof".
    workspace::testing::RecordingResolver sessions{calls};
    billing::testing::RecordingAPI billing_api{calls};
    report::testing::FakeFiles files;
    report::testing::RecordingPlatform report_api;
    // The services come after the fakes whose addresses they take; reordering these members would
    // hand the services pointers to objects not yet constructed.
    billing::Service billing{&sessions, &billing_api};
    // The report fake fills two of the service's ports, so the same object is passed twice and its
    // own call list records both.
    report::Service reports{&report_api, &report_api, &files};
};

using RunCase = testing::RunCase<Platform>;

// Blocked is derived from the reason: an empty reason gives blocked=false, "overdue" gives true.
// With resources the single row reads used 1200 of limit 3600, remaining 2400 and overage 0, the
// numbers the table, JSON and YAML cases expect.
ports::BillingSummary summary(std::string block_reason, bool resources) {
    ports::BillingSummary s{.Tenant = "acme", .PlanID = "pro", .PlanName = "Pro", .Status = "active",
                            .Blocked = !block_reason.empty(), .BlockReason = block_reason,
                            .PeriodStart = "2024-01-01T00:00:00+00:00", .PeriodEnd = "2024-02-01T00:00:00+00:00",
                            .Resources = {}};
    if (resources) s.Resources = {{"llm:code", "input_tokens", "tokens", "month", 1200, 3600, 2400, 0}};
    return s;
}

// Defers parsing to run time so that a parse failure returns its status, and therefore its exit
// code, from inside the run like any other failure.
template <class Run>
std::function<errs::Status(RuntimeContext&, Platform&)> parsed(std::vector<std::string_view> argv, Grammar g,
                                                               Run run) {
    return [argv, g, run](RuntimeContext& rt, Platform& p) -> errs::Status {
        const ParseContext pc = parse_line(argv, g);
        if (pc.error) return pc.error;
        // The ParseContext is forwarded as well as decoded, because the --all rule asks whether
        // --offset was typed, which the record's default of 0 cannot show.
        return run(rt, p, pc);
    };
}

TEST(BillingCommands, RecordsRunAgainstTheServices) {
    auto plan = [](std::string reason, bool resources) {
        // The fake's summary is set inside the run, after the shared setup, so each plan case sees
        // its own block reason and resources.
        return [reason, resources](RuntimeContext& rt, Platform& p) {
            p.billing_api.summary = summary(reason, resources);
            return run_billing_plan(rt, p.billing, {});
        };
    };
    auto usage = [](std::vector<std::string_view> argv) {
        return parsed(argv, Grammar::kLegacy, [](RuntimeContext& rt, Platform& p, const ParseContext& pc) {
            return run_billing_usage(rt, p.billing, pc, decode<billingUsageCommand>(kBillingUsageFields, pc));
        });
    };
    auto grants = [](std::vector<std::string_view> argv) {
        return parsed(argv, Grammar::kCanonical, [](RuntimeContext& rt, Platform& p, const ParseContext& pc) {
            return run_billing_grants(rt, p.billing, pc, decode<billingGrantsCommand>(kBillingGrantsFields, pc));
        });
    };
    // Keys are padded to one column; an empty block reason is shown as "-" in table form.
    const std::string summary_table =
        "tenant        acme\nplan_id       pro\nplan_name     Pro\nstatus        active\nblocked       no\n"
        "period_start  2024-01-01T00:00:00+00:00\nperiod_end    2024-02-01T00:00:00+00:00\nblock_reason  -\n";
    // The JSON case shows the summary and the resources as two separate lines, with no
    // block_reason key when the reason is empty; YAML writes them as two documents separated by
    // "---", an empty resource list becoming [].
    const RunCase cases[] = {
        {.name = "plan: the summary, then the resources",
         .run = plan("", true),
         .out = summary_table +
                "resource  meter         unit    period  used  limit  remaining  overage\n"
                "llm:code  input_tokens  tokens  month   1200  3600   2400       0\n",
         .calls = {"resolve prof", "summary as tok"}},
        {.name = "plan without resources",
         .run = plan("", false),
         .out = summary_table + "No metered resources on this plan.\n",
         .calls = {"resolve prof", "summary as tok"}},
        {.name = "plan as json: two lines, no block_reason key",
         .run = plan("", true),
         .output = "json",
         .out = R"({"blocked":false,"period_end":"2024-02-01T00:00:00+00:00","period_start":"2024-01-01T00:00:00+00:00",)"
                R"("plan_id":"pro","plan_name":"Pro","status":"active","tenant":"acme"})" "\n"
                R"([{"limit":3600,"meter":"input_tokens","overage":0,"period":"month","remaining":2400,)"
                R"("resource":"llm:code","unit":"tokens","used":1200}])" "\n",
         .calls = {"resolve prof", "summary as tok"}},
        {.name = "plan as yaml: two documents",
         .run = plan("overdue", false),
         .output = "yaml",
         .out = "block_reason: overdue\nblocked: true\nperiod_end: \"2024-02-01T00:00:00+00:00\"\n"
                "period_start: \"2024-01-01T00:00:00+00:00\"\nplan_id: pro\nplan_name: Pro\nstatus: active\n"
                "tenant: acme\n---\n[]\n",
         .calls = {"resolve prof", "summary as tok"}},
        {.name = "usage",
         .run = usage({"billing", "usage", "--meter", "runs", "--since", "2024-05-01", "--limit", "2", "--offset", "1"}),
         .out = "observed_at  resource  meter  unit  quantity  source\nt            -         runs   u     1         s\n",
         .calls = {"resolve prof",
                   "ledger meter=runs resource= since=2024-05-01T00:00:00Z until=- limit=2 offset=1"}},
        {.name = "usage, every batch",
         .run = usage({"billing", "usage", "--all", "--limit", "1"}),
         .output = "json",
         .out = R"([{"meter":"","observed_at":"t","quantity":0,"resource":"","source":"s","unit":"u"},)"
                R"({"meter":"","observed_at":"t","quantity":1,"resource":"","source":"s","unit":"u"}])" "\n",
         .calls = {"resolve prof", "ledger meter= resource= since=- until=- limit=1 offset=0",
                   "ledger meter= resource= since=- until=- limit=1 offset=1",
                   "ledger meter= resource= since=- until=- limit=1 offset=2"}},
        {.name = "usage: --all with a typed --offset", .run = usage({"billing", "usage", "--all", "--offset", "0"}),
         .exit = 2},
        {.name = "usage: --all with limit 0", .run = usage({"billing", "usage", "--all", "--limit", "0"}), .exit = 2},
        {.name = "usage: an unknown meter", .run = usage({"billing", "usage", "--meter", "Runs"}), .exit = 2},
        {.name = "no usage",
         .run = usage({"billing", "usage", "--offset", "5"}),
         .out = "No usage recorded for this filter.\n",
         .calls = {"resolve prof", "ledger meter= resource= since=- until=- limit=50 offset=5"}},
        {.name = "grants",
         .run = grants({"billing", "grant", "list", "--limit", "1"}),
         .out = "created_at  resource  meter  unit  quantity  reason\nt           r         m      u     0         why\n",
         .calls = {"resolve prof", "grants limit=1 offset=0"}},
        {.name = "every grant", .run = grants({"billing", "grants", "--all"}), .output = "yaml",
         .out = "-   created_at: t\n    meter: m\n    quantity: 0\n    reason: why\n    resource: r\n    unit: u\n"
                "-   created_at: t\n    meter: m\n    quantity: 1\n    reason: why\n    resource: r\n    unit: u\n",
         .calls = {"resolve prof", "grants limit=50 offset=0", "grants limit=50 offset=2"}},
        {.name = "no grants", .run = grants({"billing", "grant", "list", "--offset", "9"}),
         .out = "No usage grants for this tenant.\n", .calls = {"resolve prof", "grants limit=50 offset=9"}},
        {.name = "grants: --all with a typed --offset", .run = grants({"billing", "grants", "--all", "--offset=3"}),
         .exit = 2},
    };
    // The setup runs for every case before its run: the fakes hold two ledger entries and two
    // grants.
    testing::expect_runs<Platform>(cases, [](Platform& p) {
        p.billing_api.entries = 2;
        p.billing_api.grants = 2;
    });
}

TEST(BillingCommands, ReportRecordsRun) {
    // Report cases get their own table because they also set standard input and whether the
    // profile was typed.
    const struct {
        std::string name;
        reportCommand cmd;
        std::string output = "table";
        std::string input{};
        bool profile_explicit = false;
        int exit = 0;
        std::string out{};
        std::vector<std::string> calls{};
    } cases[] = {
        {.name = "no details; a profile from the environment is not passed",
         .cmd = {"CLI crashes", std::nullopt},
         .out = "identifier  RPT-1\nurl         https://platform.test/r/1\n",
         .calls = {"resolve-detached ", "submit [CLI crashes] 0 bytes to https://platform.test as tok"}},
        {.name = "details from standard input; the typed profile is passed",
         .cmd = {"CLI crashes", "-"},
         .output = "json",
         .input = "## Steps\n",
         .profile_explicit = true,
         .out = R"({"identifier":"RPT-1","url":"https://platform.test/r/1"})" "\n",
         .calls = {"resolve-detached prof", "submit [CLI crashes] 9 bytes to https://platform.test as tok"}},
        {.name = "a missing file", .cmd = {"CLI crashes", "@missing.md"}, .exit = 2},
        {.name = "an empty subject", .cmd = {"  ", std::nullopt}, .output = "yaml", .exit = 2},
    };
    for (const auto& c : cases) {
        // A fresh Platform and LeafRun per case keep the fake's calls and the output buffer from
        // leaking between cases.
        Platform p;
        LeafRun run;
        // The profile name is always "prof"; only profile_explicit decides whether it reaches the
        // detached resolver, which records an empty name otherwise.
        run.flags.profile_name = "prof";
        run.flags.profile_explicit = c.profile_explicit;
        run.flags.output = c.output;
        // The body "-" reads this standard input: "## Steps\n" is 9 bytes, matching the submitted
        // size.
        run.input = c.input;
        // Returns the exit code the run's status maps to; 0 for success, 2 for the missing file
        // and the blank subject.
        EXPECT_EQ(run.run([&](RuntimeContext& rt) { return run_report(rt, p.reports, c.cmd); }), c.exit) << c.name;
        EXPECT_EQ(run.out.str(), c.out) << c.name;
        EXPECT_EQ(p.report_api.calls, c.calls) << c.name;
    }
}

}  // namespace billing_commands
}  // namespace
}  // namespace vexamoor::command
