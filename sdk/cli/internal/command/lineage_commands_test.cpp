// The lineage and shortcut groups in two tables each: command lines decoded
// into leaf records, and records run against the real services over
// recording fakes of their platform APIs.
#include "command/lineage_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "command/leaf_testing.h"
#include "command/shortcut_commands.h"
#include "domains/lineage/lineage.h"
#include "domains/lineage/lineage_testing.h"
#include "domains/shortcut/shortcut.h"
#include "domains/shortcut/shortcut_testing.h"
#include "domains/workspace/workspace_testing.h"

namespace vexamoor::command {
namespace {
namespace lineage_commands {

using testing::describe;
using testing::LeafRun;
using namespace shortcut::testing;

// ---- argv -> record ----

TEST(LineageCommands, CommandLinesDecodeIntoRecords) {
    // Each describe<> instantiation gives the function pointer a DecodeCase needs for its leaf
    // record.
    const auto show = &describe<kLineageShowFields>;
    const auto list = &describe<kShortcutListFields>;
    const auto add = &describe<kShortcutAddFields>;
    const auto remove = &describe<kShortcutRemoveFields>;
    // The expected texts follow each record's field order: source-workspace comes last, an unset
    // flag decodes to "", and "--alias= " keeps its single space.
    const testing::DecodeCase cases[] = {
        {{"lineage", "show", "sales.orders"}, show, R"(table="sales.orders")"},
        {{"shortcut", "list", "sales"}, list, R"(lakehouse="sales")"},
        {{"shortcut", "add", "sales", "--source-lakehouse", "campaigns", "--source-schema", "raw", "--source-table",
          "clicks", "--alias", "clicks"},
         add,
         R"(lakehouse="sales" source-lakehouse="campaigns" source-schema="raw" source-table="clicks" alias="clicks" )"
         R"(source-workspace="")"},
        {{"shortcut", "add", "sales", "--alias= ", "--source-workspace", "marketing", "--source-lakehouse=c",
          "--source-schema=s", "--source-table=t"},
         add,
         R"(lakehouse="sales" source-lakehouse="c" source-schema="s" source-table="t" alias=" " )"
         R"(source-workspace="marketing")"},
        {{"shortcut", "remove", "sales", "9E000000-0000-4000-8000-000000000001"}, remove,
         R"(lakehouse="sales" grant-id="9E000000-0000-4000-8000-000000000001")"},
        // Refused by the parser: a missing argument or required flag.
        {{"lineage", "show"}, show, "error"},
        {{"shortcut", "add", "sales", "--source-lakehouse", "c", "--source-schema", "s", "--source-table", "t"}, add,
         "error"},
        {{"shortcut", "remove", "sales"}, remove, "error"},
    };
    // A row expecting "error" only checks that the parser failed. Every other row must parse
    // cleanly and describe exactly as written.
    testing::expect_decodes(cases);
}

// If any of these were unbound it would fail with exit status 9 at run time. The message names the
// record.
TEST(LineageCommands, EveryLeafIsBound) {
    for (const Leaf* l : {&kLineageShow, &kShortcutList, &kShortcutAdd, &kShortcutRemove}) {
        EXPECT_NE(l->run, nullptr) << l->record;
    }
}

// ---- record -> run ----

struct Platform {
    // Declared first so that it exists before the fakes below are built with a reference to it.
    // All fakes append to this one list, which is what gives the calls their order.
    std::vector<std::string> calls;
    workspace::testing::RecordingSelector selector{calls};
    lineage::testing::RecordingAPI graph{calls};
    RecordingResolver lakehouses{calls};
    RecordingAPI grants{calls};
    // The services take pointers to the fakes above, so they must be declared after them.
    lineage::Service lineage{&selector, &graph};
    shortcut::Service shortcuts{&selector, &lakehouses, &grants};
};

using RunCase = testing::RunCase<Platform>;

// expect_runs builds a fresh Platform for each case, so this setup runs again every time and no
// fake state carries over between cases.
void run_cases(std::span<const RunCase> cases) {
    testing::expect_runs<Platform>(cases, [](Platform& p) {
        // Maps the references "finance" (the profile's Workspace) and "marketing" to their ids.
        p.selector.ids = {{"finance", kFinance}, {"marketing", kMarketing}};
        // t1 is table orders in schema sales and t2 is a table with no edges. The first edge is
        // declared from t1 to the app; the second has only names, raw.feed to orders.
        p.graph.graph.Nodes = {{"t1", "table", "orders", "sales"}, {"t2", "table", "lonely", ""},
                               {"a", "app", "dash", ""}};
        p.graph.graph.Edges = {{"declared", "fk", "t1", "a", "", ""}, {"observed", "", "", "", "raw.feed", "orders"}};
        // One grant covering two tables, with an empty source Workspace and consumer.
        p.grants.grants = {{.ID = kGrant, .Alias = "clicks", .Tables = {{"raw", "clicks"}, {"raw", "views"}},
                            .SourceLakehouseID = kCampaigns, .SourceWorkspaceID = "", .Mode = "read",
                            .Status = "active", .OwnerTenantUserID = "0d000000-0000-4000-8000-000000000001",
                            .ConsumerTenantUserID = ""}};
    });
}

// Every lineage case records the same two calls, even "no table", which exits 4. The graph is
// fetched before the table is looked up.
TEST(LineageCommands, RecordsRunAgainstTheServices) {
    const std::vector<std::string> kGraphCalls = {"select finance",
                                                  "flow-graph " + kFinance + " at https://platform.test with tok"};
    const std::string resolve = "resolve sales in " + kFinance + " as tok";
    // "SALES.orders" still matches table orders in schema sales. The downstream edge shows its
    // kind fk, while the expected text gives the observed edge the kind run.
    const RunCase cases[] = {
        {.name = "lineage rows",
         .run = [](RuntimeContext& rt, Platform& p) { return run_lineage_show(rt, p.lineage, {"SALES.orders"}); },
         .out = "direction   origin    kind  from          to\n"
                "downstream  declared  fk    sales.orders  dash\n"
                "upstream    observed  run   raw.feed      sales.orders\n",
         .calls = kGraphCalls},
        {.name = "no edges",
         .run = [](RuntimeContext& rt, Platform& p) { return run_lineage_show(rt, p.lineage, {"lonely"}); },
         .out = "No lineage edges touch this table yet.\n",
         .calls = kGraphCalls},
        {.name = "no edges as yaml",
         .run = [](RuntimeContext& rt, Platform& p) { return run_lineage_show(rt, p.lineage, {"lonely"}); },
         .output = "yaml",
         .out = "[]\n",
         .calls = kGraphCalls},
        {.name = "no table",
         .run = [](RuntimeContext& rt, Platform& p) { return run_lineage_show(rt, p.lineage, {"dash"}); },
         .exit = 4,
         .calls = kGraphCalls},
        {.name = "grants in six columns",
         .run = [](RuntimeContext& rt, Platform& p) { return run_shortcut_list(rt, p.shortcuts, {"sales"}); },
         .out = "id                                    alias   tables                 source                    "
                "            mode  status\n" +
                kGrant + "  clicks  raw.clicks, raw.views  " + kCampaigns + "  read  active\n",
         .calls = {"select-optional finance", resolve, "list in " + kSales}},
        {.name = "grants carry every key in json",
         .run = [](RuntimeContext& rt, Platform& p) { return run_shortcut_list(rt, p.shortcuts, {"sales"}); },
         .output = "json",
         .out = R"([{"alias":"clicks","id":")" + kGrant + R"(","mode":"read","owner_tenant_user_id":")"
                "0d000000-0000-4000-8000-000000000001" R"(","source":")" + kCampaigns +
                R"(","source_workspace_id":null,"status":"active","tables":"raw.clicks, raw.views"}])" "\n",
         .calls = {"select-optional finance", resolve, "list in " + kSales}},
        {.name = "added grant",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Positional record order: lakehouse, source-lakehouse, source-schema, source-table,
             // alias, source-workspace. With the last one empty, the calls show a selection of ""
             // and a resolve in an empty Workspace id.
             return run_shortcut_add(rt, p.shortcuts, {"sales", "campaigns", "raw", "clicks", "clicks", ""});
         },
         .out = "id                    " + kGrant + "\nalias                 clicks\ntables                raw.clicks\n"
                "source                " + kCampaigns + "\nmode                  read\nstatus                active\n"
                "source_workspace_id   " + kMarketing + "\nowner_tenant_user_id  -\n",
         .calls = {"select-optional finance", resolve, "select-optional ", "resolve campaigns in  as tok",
                   "create in " + kSales + " from " + kCampaigns + " [raw][clicks][clicks] as tok"}},
        {.name = "blank alias",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Exit 2 with no calls recorded: a blank alias is refused before any Workspace is
             // selected.
             return run_shortcut_add(rt, p.shortcuts, {"sales", "campaigns", "raw", "clicks", " ", ""});
         },
         .exit = 2},
        {.name = "removal is one text line, the id as typed",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Even under json the result is one text line echoing the id as typed. The delete
             // call names kGrant.
             return run_shortcut_remove(rt, p.shortcuts, {"sales", "9E000000-0000-4000-8000-000000000001"});
         },
         .output = "json",
         .out = "Revoked shortcut grant 9E000000-0000-4000-8000-000000000001.\n",
         .calls = {"select-optional finance", resolve, "delete " + kGrant + " in " + kSales}},
    };
    run_cases(cases);
}

}  // namespace lineage_commands
}  // namespace
}  // namespace vexamoor::command
