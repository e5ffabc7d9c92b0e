// The query and table groups in two tables: command lines decoded into leaf
// records, and records run against the real lake service over recording
// fakes of its platform and Workspace selection, in every output format and
// both result schemas. YAML output is also read back with yaml-cpp.
#include "command/query_commands.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <functional>

#include "command/leaf_testing.h"
#include "command/mutation.h"
#include "domains/lake/lake.h"
#include "domains/lake/lake_testing.h"

namespace vexamoor::command {
namespace {
namespace query_commands {

using testing::describe;
using testing::LeafRun;
using testing::parse_line;
namespace fake = lake::testing;

// ---- argv -> record ----

TEST(QueryCommands, CommandLinesDecodeIntoRecords) {
    // Each describe instantiation prints a decoded record as the field=value text the cases
    // compare, so every expectation lists all fields of its record, defaults included
    // (max-rows=1000, limit=100).
    const auto run = &describe<kQueryRunFields>;
    const auto list = &describe<kTableListFields>;
    const auto read = &describe<kTableReadFields>;
    // The mounts query, sql and lake query all reach the same record, the blanks around " select 1
    // " survive decoding, and the error cases show that execute and table read refuse a line
    // without a Lakehouse, while table list refuses --limit.
    const testing::DecodeCase cases[] = {
        // query's default verb; one -l value may name two Lakehouses.
        {{"query", "select 1", "-l", "sales,ops"}, run, R"(sql="select 1" lakehouse=[sales,ops] max-rows=1000)"},
        {{"query", "execute", " select 1 ", "--lakehouse", "a", "-l", "b", "--max-rows", "5"}, run,
         R"(sql=" select 1 " lakehouse=[a,b] max-rows=5)"},
        {{"sql", "select 2", "-l", "a"}, run, R"(sql="select 2" lakehouse=[a] max-rows=1000)"},
        {{"lake", "query", "execute", "select 3", "-l", "a"}, run, R"(sql="select 3" lakehouse=[a] max-rows=1000)"},
        {{"table", "list"}, list, R"(lakehouse="")"},
        {{"table", "ls", "--lakehouse", "Sales"}, list, R"(lakehouse="Sales")"},
        {{"lake", "table", "list"}, list, R"(lakehouse="")"},
        {{"table", "read", "bronze.events", "-l", "sales"}, read,
         R"(table="bronze.events" lakehouse="sales" limit=100)"},
        {{"lake", "table", "read", "a.b", "--lakehouse", "x", "--limit", "7"}, read,
         R"(table="a.b" lakehouse="x" limit=7)"},
        // Refused by the parser before any record exists.
        {{"query", "execute", "select 1"}, run, "error"},
        {{"query", "select 1", "-l", "a", "--max-rows", "many"}, run, "error"},
        {{"table", "read", "a.b"}, read, "error"},
        {{"table", "list", "--limit", "3"}, list, "error"},
    };
    // The loop checks that each of the five leaves is bound to a run function; the record name is
    // printed when one is not.
    testing::expect_decodes(cases);
    for (const Leaf* l : {&kQueryRun, &kTableList, &kTableRead, &kQueryCapture, &kQueryTest}) {
        EXPECT_NE(l->run, nullptr) << l->record;
    }
}

// Capture and test decode through their own field tables; a bare "query capture" decodes with
// every field empty.
TEST(QueryCommands, CaptureAndTestLinesDecodeIntoRecords) {
    const auto capture = &describe<kQueryCaptureFields>;
    const auto test = &describe<kQueryTestFields>;
    // Test lines that name no --repeat or --max-rows decode as repeat=1 and max-rows=1000.
    const testing::DecodeCase cases[] = {
        // --param never splits at commas; --lakehouse and --app do.
        {{"query", "capture", "top", "-l", "a,b", "--param", "price=DECIMAL(10,2)", "--app", "web,shop",
          "--directory", "sub"},
         capture, R"(slug="top" lakehouse=[a,b] param=[price=DECIMAL(10,2)] app=[web,shop] directory="sub")"},
        {{"query", "capture"}, capture, R"(slug="" lakehouse=[] param=[] app=[] directory="")"},
        {{"sql", "capture", "x"}, capture, R"(slug="x" lakehouse=[] param=[] app=[] directory="")"},
        {{"query", "test", "top", "--param", "q=a,b", "--repeat", "20"}, test,
         R"(slug="top" lakehouse=[] param=[q=a,b] repeat=20 max-rows=1000 directory="")"},
        {{"lake", "query", "test", "top", "--max-rows", "5", "-l", "s"}, test,
         R"(slug="top" lakehouse=[s] param=[] repeat=1 max-rows=5 directory="")"},
        {{"query", "test", "top", "--repeat", "often"}, test, "error"},
    };
    testing::expect_decodes(cases);
}

// The expected strings follow the header's rules: whole microseconds shown as milliseconds, the
// median of an even count as the mean of the middle two, and the 95th percentile as the nearest
// rank.
TEST(QueryCommands, SummarizeQueryTest) {
    using std::chrono::nanoseconds;
    // Each microsecond count gets 999 extra nanoseconds, so a passing case shows the summary drops
    // the sub-microsecond part: 1500 µs plus 999 ns reports as 1.5 ms.
    const auto runs = [](std::vector<int64_t> us) {
        std::vector<nanoseconds> out;
        for (int64_t u : us) out.push_back(nanoseconds(u * 1000 + 999));  // sub-microsecond parts truncate
        return out;
    };
    // %g prints without trailing zeros, so a value such as 2.5005 compares exactly as text.
    const auto summary = [](const queryTestReport& r) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "first=%g min=%g median=%g p95=%g max=%g", r.FirstMS, r.MinMS, r.MedianMS,
                      r.P95MS, r.MaxMS);
        return std::string(buf);
    };
    // One run.
    auto one = summarizeQueryTest("q", {}, {"lh-1"}, 7, runs({1500}));
    // With a single run of 1500 µs, every statistic is that run.
    EXPECT_EQ(summary(one), "first=1.5 min=1.5 median=1.5 p95=1.5 max=1.5");
    // With no Lakehouses given, the report lists the resolved ones.
    EXPECT_EQ(one.Lakehouses, std::vector<std::string>{"lh-1"});
    EXPECT_EQ(one.Runs, 1);
    EXPECT_EQ(one.Rows, 7);
    // Four: the median is the mean of the middle two.
    auto four = summarizeQueryTest("q", {"sales"}, {"lh-1"}, 0, runs({4000, 1000, 3001, 2000}));
    // Sorted, the runs are 1, 2, 3.001 and 4 ms, so the median is (2 + 3.001) / 2 = 2.5005; first
    // is the first run in input order (4); the nearest rank ceil(0.95 × 4) = 4 gives p95 = 4.
    EXPECT_EQ(summary(four), "first=4 min=1 median=2.5005 p95=4 max=4");
    // When Lakehouses are given, the report shows the given names rather than the resolved ones.
    EXPECT_EQ(four.Lakehouses, std::vector<std::string>{"sales"});
    // RunsMS keeps the input order, not the sorted one.
    EXPECT_EQ(four.RunsMS, (std::vector<double>{4, 1, 3.001, 2}));
    // Twenty: the 19th fastest; twenty-one: the 20th.
    std::vector<int64_t> twenty, twentyOne;
    // Twenty runs, from 20 ms down to 1 ms: first = 20, median = (10 + 11) / 2 = 10.5, and rank
    // ceil(0.95 × 20) = 19 gives p95 = 19.
    for (int64_t i = 20; i >= 1; --i) twenty.push_back(i * 1000);
    // Twenty-one ascending runs: median is the 11th (11 ms), and rank ceil(0.95 × 21) = 20 gives
    // p95 = 20.
    for (int64_t i = 1; i <= 21; ++i) twentyOne.push_back(i * 1000);
    EXPECT_EQ(summary(summarizeQueryTest("q", {}, {}, 0, runs(twenty))),
              "first=20 min=1 median=10.5 p95=19 max=20");
    EXPECT_EQ(summary(summarizeQueryTest("q", {}, {}, 0, runs(twentyOne))),
              "first=1 min=1 median=11 p95=20 max=21");
    // None: zeros.
    EXPECT_EQ(summary(summarizeQueryTest("q", {}, {}, 0, {})), "first=0 min=0 median=0 p95=0 max=0");
}

// ---- record -> run ----

json::Value number(const char* literal) { return json::Value(json::Number{literal}); }

// Two columns share a name; numbers too long for 64 bits, with trailing
// zeros and with exponents; a nested object with HTML characters.
ports::LakeQueryResult answer() {
    // Number values carry their literal text, which is why 1.50, 1e-3 and the 30-digit integer
    // reach every format digit for digit.
    ports::LakeQueryResult r;
    // The repeated "tag" column separates the schemas: legacy output keys rows by column name, so
    // the later tag value replaces the earlier one, while v1 keeps both positions.
    r.Columns = {"id", "amount", "big", "tag", "tag", "meta"};
    json::Value meta = json::Value::object();
    meta.set("k", "<v>");
    json::Value list = json::Value::array();
    list.push_back(number("1"));
    list.push_back("x");
    r.Rows = {{number("1"), number("1.50"), number("123456789012345678901234567890"), "a", "b", meta},
              {number("2"), number("1e-3"), number("-7"), json::Value(), json::Value(true), list}};
    // RowCount is set by hand to match the two rows; v1 reports it as row_count.
    r.RowCount = 2;
    return r;
}

// Legacy JSON and YAML write this notice to the error stream; legacy table output writes none.
const std::string kNotice = kLegacyResultNotice;

const std::string kLegacyTable =
    "id  amount  big                             tag  tag  meta\n"
    "1   1.50    123456789012345678901234567890  b    b    {\"k\":\"\\u003cv\\u003e\"}\n"
    "2   1e-3    -7                              yes  yes  [1,\"x\"]\n";
// v1 table: each tag cell keeps its own value, and null shows as "-".
const std::string kV1Table =
    "id  amount  big                             tag  tag  meta\n"
    "1   1.50    123456789012345678901234567890  a    b    {\"k\":\"\\u003cv\\u003e\"}\n"
    "2   1e-3    -7                              -    yes  [1,\"x\"]\n";
// Legacy JSON: an array of objects with keys in sorted order, the duplicate tag collapsed to its
// later value, numbers in their literal form and < and > left unescaped.
const std::string kLegacyJSON =
    R"([{"amount":1.50,"big":123456789012345678901234567890,"id":1,"meta":{"k":"<v>"},"tag":"b"},)"
    R"({"amount":1e-3,"big":-7,"id":2,"meta":[1,"x"],"tag":true}])" "\n";
// v1 JSON: columns, with rows as arrays; max_rows repeats the 10 that execute asked for.
const std::string kV1JSON =
    R"({"schema_version":1,"columns":["id","amount","big","tag","tag","meta"],)"
    R"("rows":[[1,1.50,123456789012345678901234567890,"a","b",{"k":"<v>"}],[2,1e-3,-7,null,true,[1,"x"]]],)"
    R"("row_count":2,"max_rows":10,"limit_reached":false})" "\n";
// Legacy YAML tags numbers as !!int or !!float so a reader keeps their kind and digits; strings
// and booleans stay untagged, and indentation is four spaces.
const std::string kLegacyYAML =
    "-   amount: !!float 1.50\n"
    "    big: !!int 123456789012345678901234567890\n"
    "    id: !!int 1\n"
    "    meta:\n"
    "        k: <v>\n"
    "    tag: b\n"
    "-   amount: !!float 1e-3\n"
    "    big: !!int -7\n"
    "    id: !!int 2\n"
    "    meta:\n"
    "        - !!int 1\n"
    "        - x\n"
    "    tag: true\n";
// v1 YAML carries the same number tags inside row arrays, and null stays null.
const std::string kV1YAML =
    "schema_version: 1\n"
    "columns:\n"
    "    - id\n"
    "    - amount\n"
    "    - big\n"
    "    - tag\n"
    "    - tag\n"
    "    - meta\n"
    "rows:\n"
    "    -   - !!int 1\n"
    "        - !!float 1.50\n"
    "        - !!int 123456789012345678901234567890\n"
    "        - a\n"
    "        - b\n"
    "        -   k: <v>\n"
    "    -   - !!int 2\n"
    "        - !!float 1e-3\n"
    "        - !!int -7\n"
    "        - null\n"
    "        - true\n"
    "        -   - !!int 1\n"
    "            - x\n"
    "row_count: 2\n"
    "max_rows: 10\n"
    "limit_reached: false\n";

using Run = std::function<errs::Status(RuntimeContext&, lake::Service&)>;

// Asks for two Lakehouses and at most 10 rows, which is where max_rows 10 in the v1 outputs comes
// from.
errs::Status execute(RuntimeContext& rt, lake::Service& s) {
    return run_query_execute(rt, s, {.sql = "select *", .lakehouse = {"sales", "ops"}, .max_rows = 10});
}
// Reads bronze.events in Lakehouse sales with limit 10; the query it builds is checked in
// WhatReachesThePlatform.
errs::Status read_table(RuntimeContext& rt, lake::Service& s) {
    return run_table_read(rt, s, {.table = "bronze.events", .lakehouse = "sales", .limit = 10});
}

// output and schema go into the common flags, and empty swaps in an answer with one column "n" and
// no rows; out and err are the expected output and error streams.
struct RunCase {
    std::string name;
    Run run;
    std::string output;
    std::string schema;
    bool empty = false;  // the answer has no rows
    std::string out;
    std::string err;
};

TEST(QueryCommands, ResultsInEveryFormatAndSchema) {
    const RunCase cases[] = {
        {"legacy table", execute, "table", "legacy", false, kLegacyTable, ""},
        {"legacy json", execute, "json", "legacy", false, kLegacyJSON, kNotice},
        {"legacy yaml", execute, "yaml", "legacy", false, kLegacyYAML, kNotice},
        {"v1 table", execute, "table", "v1", false, kV1Table, ""},
        {"v1 json", execute, "json", "v1", false, kV1JSON, ""},
        {"v1 yaml", execute, "yaml", "v1", false, kV1YAML, ""},
        {"table read renders alike", read_table, "yaml", "legacy", false, kLegacyYAML, kNotice},
        {"legacy table, no rows", execute, "table", "legacy", true, "No results.\n", ""},
        {"legacy json, no rows", execute, "json", "legacy", true, "[]\n", kNotice},
        {"legacy yaml, no rows", execute, "yaml", "legacy", true, "[]\n", kNotice},
        {"v1 table, no rows", read_table, "table", "v1", true, "No results.\n", ""},
        {"v1 json, no rows", execute, "json", "v1", true,
         R"({"schema_version":1,"columns":["n"],"rows":[],"row_count":0,"max_rows":10,"limit_reached":false})" "\n",
         ""},
        {"v1 yaml, no rows", execute, "yaml", "v1", true,
         "schema_version: 1\ncolumns:\n    - \"n\"\nrows: []\nrow_count: 0\nmax_rows: 10\nlimit_reached: false\n", ""},
    };
    // Each case gets a fresh fake platform and LeafRun, so no recorded answer or output carries
    // over between cases.
    for (const auto& c : cases) {
        fake::Platform p;
        p.api.answer = answer();
        // An answer with no rows still has a column, so v1 output can be shown to keep columns
        // while rows is empty.
        if (c.empty) {
            p.api.answer = ports::LakeQueryResult{};
            p.api.answer.Columns = {"n"};
        }
        LeafRun run;
        run.flags.workspace_ref = "finance";
        run.flags.profile_name = "work";
        run.flags.output = c.output;
        run.flags.result_schema = c.schema;
        // Every rendering case must end with exit code 0.
        EXPECT_EQ(run.run([&](RuntimeContext& rt) { return c.run(rt, p.service); }), 0) << c.name;
        EXPECT_EQ(run.out.str(), c.out) << c.name;
        EXPECT_EQ(run.err.str(), c.err) << c.name;
    }
}

// Each command first selects the Workspace under the profile, then makes one query call with the
// fake's endpoint and token, in that order.
TEST(QueryCommands, WhatReachesThePlatform) {
    fake::Platform p;
    LeafRun run;
    run.flags.workspace_ref = "finance";
    run.flags.profile_name = "work";
    ASSERT_EQ(run.run([&](RuntimeContext& rt) { return execute(rt, p.service); }), 0);
    ASSERT_EQ(run.run([&](RuntimeContext& rt) { return read_table(rt, p.service); }), 0);
    EXPECT_EQ(p.log, (fake::Log{"select finance work", "query https://platform.test tok", "select finance work",
                                "query https://platform.test tok"}));
    ASSERT_EQ(p.api.queries.size(), 2u);
    EXPECT_EQ(p.api.queries[0].SQL, "select *");
    EXPECT_EQ(p.api.queries[0].Lakehouses, (std::vector<std::string>{"sales", "ops"}));
    // Table read turns the dotted table name into a query with each part double-quoted and the
    // limit as LIMIT.
    EXPECT_EQ(p.api.queries[1].SQL, R"(SELECT * FROM "bronze"."events" LIMIT 10)");

    // A service failure ends the command unchanged and prints nothing.
    fake::Platform f;
    // The platform failure carries code 5, which must come back as the exit code with nothing
    // written to either stream, even in JSON output.
    f.api.query_failures = {fake::platform_failure(5, "permission denied")};
    LeafRun failing;
    failing.flags.output = "json";
    EXPECT_EQ(failing.run([&](RuntimeContext& rt) { return execute(rt, f.service); }), 5);
    EXPECT_EQ(failing.out.str() + failing.err.str(), "");
    // SQL made only of blanks ends with exit code 2.
    LeafRun blank;
    EXPECT_EQ(blank.run([&](RuntimeContext& rt) {
        return run_query_execute(rt, f.service, {.sql = "  ", .lakehouse = {"a"}, .max_rows = 10});
    }), 2);
}

// A YAML reader keeps every digit and the kind of every number.
TEST(QueryCommands, YAMLNumbersReadBackExactly) {
    // Legacy rows are objects read by key and v1 rows are arrays read by position, so each lookup
    // picks its path by schema.
    for (const std::string schema : {"legacy", "v1"}) {
        fake::Platform p;
        p.api.answer = answer();
        LeafRun run;
        run.flags.output = "yaml";
        run.flags.result_schema = schema;
        ASSERT_EQ(run.run([&](RuntimeContext& rt) { return execute(rt, p.service); }), 0);
        const YAML::Node doc = YAML::Load(run.out.str());
        const YAML::Node first = schema == "v1" ? doc["rows"][0] : doc[0];
        const YAML::Node big = schema == "v1" ? first[2] : first["big"];
        const YAML::Node amount = schema == "v1" ? first[1] : first["amount"];
        // yaml-cpp must see the 30-digit value as an int and 1.50 as a float, both with their
        // exact text.
        EXPECT_EQ(big.Tag(), "tag:yaml.org,2002:int") << schema;
        EXPECT_EQ(big.Scalar(), "123456789012345678901234567890") << schema;
        EXPECT_EQ(amount.Tag(), "tag:yaml.org,2002:float") << schema;
        EXPECT_EQ(amount.Scalar(), "1.50") << schema;
        const YAML::Node second = schema == "v1" ? doc["rows"][1] : doc[1];
        EXPECT_EQ((schema == "v1" ? second[1] : second["amount"]).Tag(), "tag:yaml.org,2002:float");
        // -7 must convert to a plain long long.
        EXPECT_EQ((schema == "v1" ? second[2] : second["big"]).as<long long>(), -7);
    }
}

// ---- table list ----

ports::LakeTable table(std::string lakehouse, std::string ws, std::string name, std::optional<int64_t> rows) {
    // Builds a table in schema bronze with a fixed Lakehouse ID and QualifiedRef "finance." plus
    // the Lakehouse; an empty rows value prints as "-" in table output.
    ports::LakeTable t;
    t.Lakehouse = std::move(lakehouse);
    t.LakehouseID = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
    t.QualifiedRef = "finance." + t.Lakehouse;
    t.WorkspaceID = std::move(ws);
    t.Schema = "bronze";
    t.Table = std::move(name);
    t.Kind = "table";
    t.Rows = rows;
    return t;
}

// workspace_ref is set apart from the parsed argv, so a case can have a resolved Workspace without
// --workspace on the line; only a typed flag or the linked policy narrows the list.
TEST(TableList, TheWorkspaceNarrowsOnlyWhenTyped) {
    const struct {
        std::string name;
        std::vector<std::string_view> argv;
        std::string workspace_ref;  // as the common flags resolved it
        std::string policy;
        std::string output;
        std::vector<ports::LakeTable> tables;
        std::string out;
        std::string first_call;
    } cases[] = {
        {"a Workspace from the environment does not narrow", {"table", "list"}, "finance", "legacy", "table",
         {table("sales", fake::kWs, "events", 12), table("ops", fake::kOtherWs, "jobs", std::nullopt)},
         "lakehouse  schema  table   kind   rows\n"
         "sales      bronze  events  table  12\n"
         "ops        bronze  jobs    table  -\n",
         "resolve work"},
        {"--workspace on the command line narrows", {"table", "list", "--workspace", "finance"}, "finance",
         "legacy", "json",
         {table("sales", fake::kWs, "events", 12), table("ops", fake::kOtherWs, "jobs", std::nullopt)},
         R"([{"kind":"table","lakehouse":"sales","rows":12,"schema":"bronze","table":"events"}])" "\n",
         "select-optional finance work"},
        {"the linked policy narrows", {"table", "list"}, fake::kWs, "linked", "yaml",
         {table("ops", fake::kOtherWs, "jobs", std::nullopt)}, "[]\n", "select-optional " + fake::kWs + " work"},
        {"nothing", {"table", "list"}, "", "legacy", "table", {}, "No tables.\n", "resolve work"},
        {"nothing in the Workspace", {"table", "list", "--workspace", "fin\"ance"}, "fin\"ance", "legacy", "table",
         {table("ops", fake::kOtherWs, "jobs", 1)}, "No tables matched Workspace \"fin\\\"ance\".\n",
         "select-optional fin\"ance work"},
        {"nothing by that Lakehouse", {"table", "list", "--lakehouse", "gold"}, "", "legacy", "table",
         {table("ops", fake::kWs, "jobs", 1)}, "No tables matched Lakehouse \"gold\".\n", "resolve work"},
        {"nothing by that Lakehouse in the Workspace",
         {"table", "list", "--lakehouse", "gold", "--workspace", "finance"}, "finance", "legacy", "table", {},
         "No tables matched Lakehouse \"gold\" in Workspace \"finance\".\n", "select-optional finance work"},
    };
    for (const auto& c : cases) {
        // The real argv is parsed so run_table_list can tell whether --workspace was typed.
        const ParseContext pc = parse_line(c.argv);
        ASSERT_FALSE(pc.error) << c.name;
        fake::Platform p;
        p.api.tables = c.tables;
        LeafRun run;
        run.flags.profile_name = "work";
        run.flags.workspace_ref = c.workspace_ref;
        run.flags.workspace_policy = c.policy;
        run.flags.output = c.output;
        EXPECT_EQ(run.run([&](RuntimeContext& rt) {
            return run_table_list(rt, p.service, pc, decode<tableListCommand>(kTableListFields, pc));
        }), 0) << c.name;
        EXPECT_EQ(run.out.str(), c.out) << c.name;
        EXPECT_EQ(run.err.str(), "") << c.name;
        // Each case expects exactly two platform calls: resolving the profile or selecting the
        // Workspace, then discovery.
        EXPECT_EQ(p.log, (fake::Log{c.first_call, "discover"})) << c.name;
    }
}

}  // namespace query_commands
}  // namespace
}  // namespace vexamoor::command
