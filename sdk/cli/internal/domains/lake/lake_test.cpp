// The lake service's queries and tables over recording fakes: the settings
// gate, query checks, what a query sends and where, timed repeats, table
// discovery filters, table-read quoting, and Lakehouse resolution.
#include "domains/lake/lake.h"

#include <gtest/gtest.h>

#include <functional>

#include "domains/auth/auth.h"
#include "domains/lake/lake_testing.h"

namespace vexamoor::lake {
namespace {

using namespace testing;
using std::chrono::seconds;

// One joined error of two code-2 failures is kept in a function-local static, so every gate case
// installs and compares the same error. Its text joins the two messages with a newline.
const errs::Error& settings_failure() {
    static const errs::Error& e = errs::immortal(errs::join({platform_failure(2, "VEXAMOOR_QUERY_TIMEOUT must be a positive duration"),
                                             platform_failure(2, "VEXAMOOR_FILE_MAX_BYTES must be a positive integer")}));
    return e;
}

// The defaults (Workspace "finance", Profile "work", MaxRows 10) are what the fakes record as
// "select finance work". MaxRows 10 sits inside the allowed 1 to 50000.
QueryRequest query(std::string sql = "select 1", std::vector<std::string> lakehouses = {"sales"}) {
    QueryRequest q;
    q.SQL = std::move(sql);
    q.Lakehouses = std::move(lakehouses);
    q.Workspace = "finance";
    q.MaxRows = 10;
    q.Profile = "work";
    return q;
}

// ---- the settings gate ----

struct GateCase {
    // Used in the assertion messages to say which operation failed.
    std::string name;
    // Receives the service and a context, and returns the operation's status so that results of
    // every type can be compared alike.
    std::function<errs::Status(const Service&, const ctx::Context&)> op;
    // True when the operation must stop at the settings gate, false when it must ignore the
    // start-up failure and reach the platform.
    bool gated;
};

// Each case gets a fresh Platform with the start-up failure set. Gated operations must return that
// error unchanged, with exit code 2, before any recorded call. Ungated ones must succeed and
// record at least one call.
TEST(LakeSettings, GateStopsQueriesTableReadsAndTransfersOnly) {
    const auto c = ctx::Context::background();
    const FileRequest file{.Lakehouse = kSales, .Workspace = "finance", .Profile = "work"};
    const GateCase cases[] = {
        {"ValidateQuery", [](const Service& s, const ctx::Context&) { return s.ValidateQuery(query()); }, true},
        {"Query", [](const Service& s, const ctx::Context& c) { return status_of(s.Query(c, query())); }, true},
        {"OpenQuery", [](const Service& s, const ctx::Context& c) { return status_of(s.OpenQuery(c, "finance", "work")); },
         true},
        {"QueryIn",
         [](const Service& s, const ctx::Context& c) {
             // QueryIn is given a ready selection, yet it is still gated because it validates the
             // query first.
             return status_of(s.QueryIn(c, Selection{session(), kWs}, query()));
         },
         true},
        {"Repeat",
         [](const Service& s, const ctx::Context& c) {
             Service::Timed t;
             return s.Repeat(c, query(), 2, t);
         },
         true},
        {"ReadTable",
         [](const Service& s, const ctx::Context& c) {
             // The table name and limit are valid, so only the gate can be what stops this call.
             return status_of(s.ReadTable(c, {.Table = "a.b", .Lakehouse = "sales", .Limit = 5}));
         },
         true},
        {"DownloadFile",
         [&](const Service& s, const ctx::Context& c) {
             iox::StringWriter out;
             return status_of(s.DownloadFile(c, {.File = file, .FileID = kFileID, .Output = &out}));
         },
         true},
        {"UploadFile",
         [&](const Service& s, const ctx::Context& c) {
             return status_of(s.UploadFile(c, {.File = file, .Source = "/tmp/x.csv"}));
         },
         true},
        {"Tables", [](const Service& s, const ctx::Context& c) { return status_of(s.Tables(c, {})); }, false},
        {"ResolveCaptureLakehouses",
         [](const Service& s, const ctx::Context& c) {
             return status_of(s.ResolveCaptureLakehouses(c, "finance", "work", {}));
         },
         false},
        {"Files", [&](const Service& s, const ctx::Context& c) { return status_of(s.Files(c, {.File = file})); },
         false},
        {"DeleteFile",
         [&](const Service& s, const ctx::Context& c) {
             return s.DeleteFile(c, {.File = file, .FileID = kFileID});
         },
         false},
        {"VerifyWorkspace",
         [](const Service& s, const ctx::Context& c) { return s.VerifyWorkspace(c, Selection{session(), kWs}); },
         false},
    };
    for (const auto& cs : cases) {
        Platform p;
        // One listed Lakehouse named "sales" lets the ungated file operations resolve the
        // reference and reach the platform.
        p.api.lakehouses = {lakehouse(kSales, "sales", "sales")};
        p.service.runtime.InitializationError = settings_failure();
        const errs::Status st = cs.op(p.service, c);
        if (cs.gated) {
            ASSERT_FALSE(st.ok()) << cs.name;
            EXPECT_EQ(st.error(), settings_failure()) << cs.name << ": the joined failure, unchanged";
            EXPECT_EQ(clierr::ExitCode(st.error()), 2) << cs.name;
            // An empty log proves the gate comes before selection, session resolution and every
            // platform call.
            EXPECT_TRUE(p.log.empty()) << cs.name << ": nothing before the gate";
        } else {
            EXPECT_TRUE(st.ok()) << cs.name << ": " << errs::text(st.error());
            EXPECT_FALSE(p.log.empty()) << cs.name;
        }
    }
    EXPECT_EQ(errs::text(settings_failure()),
              "VEXAMOOR_QUERY_TIMEOUT must be a positive duration\nVEXAMOOR_FILE_MAX_BYTES must be a positive integer");
}

// ---- queries ----

TEST(LakeQuery, LocalChecksComeBeforeAnySession) {
    // Each case pairs a request with the expected "code message" text, or "" when the query must
    // succeed.
    const struct {
        QueryRequest in;
        std::string want;  // "" passes
    } cases[] = {
        {query(" \t\n"), "2 SQL must not be empty"},
        {query(""), "2 SQL must not be empty"},
        {query("select 1", {}), "2 at least one --lakehouse is required"},
        {query("select 1", {""}), ""},  // an empty reference still counts
        {[] { auto q = query(); q.MaxRows = 0; return q; }(), "2 --max-rows must be between 1 and 50000"},
        {[] { auto q = query(); q.MaxRows = 50001; return q; }(), "2 --max-rows must be between 1 and 50000"},
        {[] { auto q = query(); q.MaxRows = 1; return q; }(), ""},
        {[] { auto q = query(); q.MaxRows = 50000; return q; }(), ""},
    };
    for (const auto& cs : cases) {
        Platform p;
        // Query, not ValidateQuery, is called so that passing cases also go through selection and
        // the fake query call.
        auto got = p.service.Query(ctx::Context::background(), cs.in);
        if (cs.want.empty()) {
            EXPECT_TRUE(got.ok()) << errs::text(got.error());
            continue;
        }
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(failure_text(got.error()), cs.want);
        // A failing local check must leave the recorder empty: no selection and no query.
        EXPECT_TRUE(p.log.empty()) << cs.want;
    }
    // Only the lakehouse and SQL messages are safe to show as they are.
    Platform p;
    // Blank SQL and a zero row cap are compared through errs::find_safe_message. It returns the
    // NewPublic message and "" for the one built with clierr::New.
    auto blank = p.service.ValidateQuery(query(" "));
    auto rows = p.service.ValidateQuery([] { auto q = query(); q.MaxRows = 0; return q; }());
    EXPECT_EQ(errs::find_safe_message(blank.error()), "SQL must not be empty");
    EXPECT_EQ(errs::find_safe_message(rows.error()), "");
}

// Each gateway setting is checked against the origin the query is sent to, while the request
// itself must arrive unchanged. That includes untrimmed SQL, both Lakehouse references, params,
// row cap and client timeout.
TEST(LakeQuery, SendsTheRequestAsGivenToTheQueryEndpoint) {
    const struct {
        std::string gateway;
        std::string origin;
    } cases[] = {
        {"", "https://platform.test"},
        {"  \t", "https://platform.test"},
        {"///", "https://platform.test"},
        {" https://query.test/// ", "https://query.test"},
        {"query.test/", "query.test"},  // the gateway adds the scheme
    };
    for (const auto& cs : cases) {
        Platform p;
        p.service.runtime.LakeQueryGateway = cs.gateway;
        p.service.runtime.ClientTimeout = seconds(7);
        p.api.answer.Columns = {"n"};
        // The 23-digit number is compared by its text afterwards, which shows the result is passed
        // back without converting the number.
        p.api.answer.Rows = {{json::Value(json::Number{"12345678901234567890123"})}};
        p.api.answer.RowCount = 1;
        QueryRequest in = query("  select *\nfrom t  ", {"sales", "Ops"});
        in.Params["limit"] = json::Value(10);
        const auto before = ctx::Clock::now();
        auto got = p.service.Query(ctx::Context::background(), in);
        const auto after = ctx::Clock::now();
        ASSERT_TRUE(got.ok()) << errs::text(got.error());
        EXPECT_EQ(got->Rows[0][0].as_number().text, "12345678901234567890123");
        // The log shows one selection and one query with the expected origin and the session
        // token.
        EXPECT_EQ(p.log, (Log{"select finance work", "query " + cs.origin + " tok"})) << cs.gateway;
        const auto& sent = p.api.queries.at(0);
        EXPECT_EQ(sent.SQL, "  select *\nfrom t  ");
        EXPECT_EQ(sent.WorkspaceID, kWs);
        EXPECT_EQ(sent.Lakehouses, (std::vector<std::string>{"sales", "Ops"}));
        EXPECT_EQ(sent.MaxRows, 10);
        EXPECT_EQ(sent.Params.at("limit"), json::Value(10));
        EXPECT_EQ(sent.ClientTimeout, seconds(7));
        // The query's own deadline is the client timeout.
        ASSERT_TRUE(p.api.query_deadlines.at(0));
        // with_timeout counts from the moment of the call, so the recorded deadline must fall
        // between before + 7s and after + 7s.
        EXPECT_GE(*p.api.query_deadlines[0], before + seconds(7));
        EXPECT_LE(*p.api.query_deadlines[0], after + seconds(7));
    }
}

// A selector failure and a query failure must each come back as the same error, with no wrapping.
TEST(LakeQuery, FailuresPassThroughUnchanged) {
    Platform p;
    p.selector.failure = clierr::New(2, "no Workspace specified -- pass --workspace or run inside a linked checkout");
    auto got = p.service.Query(ctx::Context::background(), query());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), p.selector.failure);

    Platform q;
    const errs::Error timeout = platform_failure(6, "query client timed out after 135s; server work may still be running");
    q.api.query_failures = {timeout};
    auto failed = q.service.Query(ctx::Context::background(), query());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), timeout);
}

// The log shows one selection, one verification and one query in that order. The query uses
// kOtherWs from the Selection passed to QueryIn, even though the request names other values.
TEST(LakeQuery, TheDevelopmentLoopSelectsOnceAndQueriesInIt) {
    Platform p;
    auto sel = p.service.OpenQuery(ctx::Context::background(), "", "dev");
    ASSERT_TRUE(sel.ok());
    ASSERT_TRUE(p.service.VerifyWorkspace(ctx::Context::background(), *sel).ok());
    QueryRequest in = query();
    in.Workspace = "ignored";
    in.Profile = "ignored";
    ASSERT_TRUE(p.service.QueryIn(ctx::Context::background(), Selection{session(), kOtherWs}, in).ok());
    // "select  dev" has two spaces because the Workspace reference is empty.
    EXPECT_EQ(p.log, (Log{"select  dev", "verify ", "query https://platform.test tok"}));
    EXPECT_EQ(p.api.queries.at(0).WorkspaceID, kOtherWs);

    // A verification failure is returned as the selector produced it, code and text included.
    p.selector.verify_failure = clierr::New(3, "the Workspace changed");
    EXPECT_EQ(failure_text(p.service.VerifyWorkspace(ctx::Context::background(), *sel).error()),
              "3 the Workspace changed");
}

TEST(LakeQuery, RepeatTimesEachRunAndStopsAtTheFirstFailure) {
    Platform p;
    // Each run takes 5 ms by the service's clock (two readings per run).
    auto t = ctx::Clock::time_point{};
    // Each clock reading advances 2.5 ms. Run 1 reads 2.5 and 5.0 ms, run 2 reads 7.5 and 10.0 ms,
    // and so on, so each recorded duration is 2500 µs.
    p.service.now = [&] { return t += std::chrono::microseconds(2500); };
    p.api.answer.RowCount = 3;
    Service::Timed timed;
    ASSERT_TRUE(p.service.Repeat(ctx::Context::background(), query(), 3, timed).ok());
    EXPECT_EQ(timed.Durations, (std::vector<std::chrono::nanoseconds>(3, std::chrono::microseconds(2500))));
    EXPECT_EQ(timed.Last.RowCount, 3);
    EXPECT_EQ(p.log.front(), "select finance work");
    // Four entries: the selection happens once, before the loop, and is followed by three queries.
    EXPECT_EQ(p.log.size(), 4u) << "one selection, three queries";

    Platform f;
    const errs::Error denied = platform_failure(5, "permission denied");
    // nullptr lets run 1 succeed and `denied` fails run 2, so run 3 never starts.
    f.api.query_failures = {nullptr, denied};
    // `timed` still holds three durations from the first Repeat. Finding only one afterwards shows
    // that Repeat resets its output before running.
    auto st = f.service.Repeat(ctx::Context::background(), query(), 3, timed);
    EXPECT_EQ(failure_text(st.error()), "5 run 2 of 3: permission denied");
    // errs::is confirms the prefix wraps the platform error rather than replacing it.
    EXPECT_TRUE(errs::is(st.error(), denied));
    EXPECT_EQ(timed.Durations.size(), 1u);
    // No result is kept when a run fails, so Last stays default-constructed with no columns.
    EXPECT_TRUE(timed.Last.Columns.empty());
}

// Argument failures must come before any selection; 200 runs, the upper bound, must succeed and
// record 200 durations.
TEST(LakeQuery, RepeatChecksItsArgumentsFirst) {
    const struct {
        QueryRequest in;
        int64_t runs;
        std::string want;
    } cases[] = {
        {query(), 0, "2 --repeat must be between 1 and 200"},
        {query(), 201, "2 --repeat must be between 1 and 200"},
        {query(" "), 1, "2 a named Query and at least one Lakehouse are required"},
        {query("select 1", {}), 1, "2 a named Query and at least one Lakehouse are required"},
        {[] { auto q = query(); q.MaxRows = 50001; return q; }(), 1, "2 --max-rows must be between 1 and 50000"},
        {query(), 200, ""},
    };
    for (const auto& cs : cases) {
        Platform p;
        Service::Timed timed;
        auto st = p.service.Repeat(ctx::Context::background(), cs.in, cs.runs, timed);
        if (cs.want.empty()) {
            EXPECT_TRUE(st.ok());
            EXPECT_EQ(timed.Durations.size(), 200u);
            continue;
        }
        EXPECT_EQ(failure_text(st.error()), cs.want);
        EXPECT_TRUE(p.log.empty());
    }
}

// ---- tables ----

ports::LakeTable table(std::string lakehouse, std::string id, std::string qualified, std::string ws,
                       std::string name) {
    // Every table gets schema "bronze"; only the Lakehouse fields, the Workspace and the table
    // name vary between tables.
    ports::LakeTable t;
    t.Lakehouse = std::move(lakehouse);
    t.LakehouseID = std::move(id);
    t.QualifiedRef = std::move(qualified);
    t.WorkspaceID = std::move(ws);
    t.Schema = "bronze";
    t.Table = std::move(name);
    return t;
}

// All three tables are discovered every time. A Lakehouse filter may match the name, id or
// qualified ref under simple case folding, and a Workspace reference keeps only kWs tables. The
// first logged call shows whether only the profile was resolved or a Workspace was selected.
TEST(LakeTables, DiscoveryFilteredByLakehouseAndWorkspace) {
    const std::vector<ports::LakeTable> all = {
        table("sales", kSales, "finance.sales", kWs, "orders"),
        table("straße", "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "finance.strasse", kWs, "streets"),
        table("sales", "cccccccc-cccc-4ccc-8ccc-cccccccccccc", "marketing.sales", kOtherWs, "leads"),
    };
    const struct {
        TableListRequest in;
        std::vector<std::string> want;
        std::string first_call;
    } cases[] = {
        {{.Profile = "work"}, {"orders", "streets", "leads"}, "resolve work"},
        {{.Profile = "work", .Lakehouse = "SALES"}, {"orders", "leads"}, "resolve work"},
        {{.Profile = "work", .Lakehouse = "STRASSE"}, {}, "resolve work"},  // simple folding: ß stays
        {{.Profile = "work", .Lakehouse = "STRAßE"}, {"streets"}, "resolve work"},
        {{.Profile = "work", .Lakehouse = "CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC"}, {"leads"}, "resolve work"},
        {{.Profile = "work", .Lakehouse = "Finance.Sales"}, {"orders"}, "resolve work"},
        {{.Profile = "work", .Workspace = "finance"}, {"orders", "streets"}, "select-optional finance work"},
        {{.Profile = "work", .Lakehouse = "sales", .Workspace = "finance"}, {"orders"},
         "select-optional finance work"},
    };
    for (const auto& cs : cases) {
        Platform p;
        p.api.tables = all;
        auto got = p.service.Tables(ctx::Context::background(), cs.in);
        ASSERT_TRUE(got.ok());
        std::vector<std::string> names;
        for (const auto& t : *got) names.push_back(t.Table);
        EXPECT_EQ(names, cs.want) << cs.in.Lakehouse << " " << cs.in.Workspace;
        // Exactly two calls per case: discovery happens once, and filtering happens locally.
        EXPECT_EQ(p.log, (Log{cs.first_call, "discover"}));
    }
}

// Each table string must either reach the SQL as two quoted identifiers with the given limit, or
// fail before any call. The Lakehouse "Sales" must pass as given, and MaxRows must equal the
// limit.
TEST(LakeTables, ReadQuotesTheTableAndNothingElseReachesTheSQL) {
    const struct {
        std::string table;
        int64_t limit;
        std::string want;  // the SQL sent, or the failure
    } cases[] = {
        {"sales.orders", 100, R"(SELECT * FROM "sales"."orders" LIMIT 100)"},
        {R"(sa"les.or""ders)", 1, R"(SELECT * FROM "sa""les"."or""""ders" LIMIT 1)"},
        {"Sales . Orders", 50000, R"(SELECT * FROM "Sales "." Orders" LIMIT 50000)"},
        {"x.y; DROP TABLE z", 7, R"(SELECT * FROM "x"."y; DROP TABLE z" LIMIT 7)"},
        {"a.b.c", 10, "2 table must be qualified as schema.table"},
        {".orders", 10, "2 table must be qualified as schema.table"},
        {"sales.", 10, "2 table must be qualified as schema.table"},
        {"orders", 10, "2 table must be qualified as schema.table"},
        {"", 10, "2 table must be qualified as schema.table"},
        {std::string("sa\0les.orders", 13), 10, "2 table identifier contains an invalid character"},
        {"a.b.c", 0, "2 --limit must be between 1 and 50000"},  // the limit comes first
        {"sales.orders", 50001, "2 --limit must be between 1 and 50000"},
    };
    for (const auto& cs : cases) {
        Platform p;
        auto got = p.service.ReadTable(ctx::Context::background(), {.Table = cs.table,
                                                                     .Lakehouse = "Sales",
                                                                     .Workspace = "finance",
                                                                     .Limit = cs.limit,
                                                                     .Profile = "work"});
        if (!got.ok()) {
            EXPECT_EQ(failure_text(got.error()), cs.want) << cs.table;
            // Limit and name failures are found locally, so neither a selection nor a query
            // appears.
            EXPECT_TRUE(p.log.empty()) << cs.table;
            continue;
        }
        ASSERT_EQ(p.api.queries.size(), 1u) << cs.table;
        const auto& sent = p.api.queries[0];
        EXPECT_EQ(sent.SQL, cs.want);
        EXPECT_EQ(sent.Lakehouses, std::vector<std::string>{"Sales"});
        EXPECT_EQ(sent.MaxRows, cs.limit);
        EXPECT_TRUE(sent.Params.empty());
    }
}

// ---- Lakehouse resolution ----

const std::string kOps = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
// Shares the name "ops" with kOps but lists under kOtherWs, which makes a name lookup in "finance"
// skip it.
const std::string kOpsElsewhere = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

// One resolution scenario: the reference, the Workspace reference (may be empty), whether the
// context carries aggregate scope, and the expected id or failure text along with the exact call
// sequence.
struct ResolveCase {
    std::string name;
    std::string reference;
    std::string workspace;
    bool aggregate = false;
    std::string want;  // the Lakehouse's id, or the failure
    Log calls;
};

TEST(LakeResolve, ReferencesByUUIDNameAndSlug) {
    // The listing entry the fake records for the "finance" Workspace, completed with a page number
    // and size.
    const std::string list_ws = "list ws=" + kWs + " page=";
    const ResolveCase cases[] = {
        {"a UUID in upper case is read in canonical form", "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA", "finance", false,
         kSales, {"select-optional finance work", "get " + kSales}},
        {"a braced UUID", "{" + kSales + "}", "", false, kSales, {"select-optional  work", "get " + kSales}},
        {"a UUID of another Workspace", kOpsElsewhere, "finance", false,
         "4 no Lakehouse matches \"" + kOpsElsewhere + "\" in the selected Workspace",
         {"select-optional finance work", "get " + kOpsElsewhere}},
        {"a UUID without a selected Workspace", kOpsElsewhere, "", false, kOpsElsewhere,
         {"select-optional  work", "get " + kOpsElsewhere}},
        {"a slug in another case, on page two", "OPS-lake", "finance", false, kOps,
         {"select-optional finance work", list_ws + "1 size=100", list_ws + "2 size=100", "get " + kOps}},
        {"a name shared with another Workspace: its candidate is skipped", "ops", "finance", false, kOps,
         {"select-optional finance work", list_ws + "1 size=100", "get " + kOpsElsewhere, list_ws + "2 size=100",
          "get " + kOps}},
        {"without a Workspace the first name in listing order wins", "ops", "", false, kOpsElsewhere,
         {"select-optional  work", "list ws= page=1 size=100", "get " + kOpsElsewhere}},
        {"no match", "nothing", "finance", false, "4 no Lakehouse matches \"nothing\"",
         {"select-optional finance work", list_ws + "1 size=100", list_ws + "2 size=100", list_ws + "3 size=100"}},
        {"all Workspaces: one match", "SALES", "", true, kSales,
         {"select-optional  work", "list ws= page=1 size=100", "list ws= page=2 size=100",
          "list ws= page=3 size=100", "get " + kSales}},
        {"all Workspaces: a shared name is ambiguous", "ops", "", true,
         "2 Lakehouse name is ambiguous across Workspaces; use its UUID from vexamoor lakehouse list --all-workspaces",
         {"select-optional  work", "list ws= page=1 size=100", "list ws= page=2 size=100",
          "list ws= page=3 size=100"}},
        {"all Workspaces: no match", "nothing", "", true, "4 no Lakehouse matches \"nothing\"",
         {"select-optional  work", "list ws= page=1 size=100", "list ws= page=2 size=100",
          "list ws= page=3 size=100"}},
    };
    for (const auto& cs : cases) {
        Platform p;
        // With two per page, the five Lakehouses span three pages: sales and ops-elsewhere, then
        // ops-lake and sales, then other. A full miss therefore lists three pages. For "ops" in
        // "finance", ops-elsewhere is read and skipped on page 1, and kOps is taken on page 2.
        p.api.per_page = 2;
        // The fake lists the same Lakehouses whatever the Workspace id; the
        // Workspace check reads each candidate back.
        p.api.lakehouses = {lakehouse(kSales, "sales", "sales"), lakehouse(kOpsElsewhere, "ops", "ops", kOtherWs),
                            lakehouse(kOps, "ops", "ops-lake"), lakehouse(kSales, "sales", "sales"),
                            lakehouse("dddddddd-dddd-4ddd-8ddd-dddddddddddd", "other", "other")};
        // Aggregate cases put the scope on the context, which makes the lookup read every page
        // before deciding, as the expected logs show.
        const auto c = cs.aggregate ? auth::WithAggregateWorkspaceScope(ctx::Context::background())
                                    : ctx::Context::background();
        auto got = p.service.resolveLakehouse(c, cs.reference, cs.workspace, "work");
        // A success is compared by the Lakehouse's id, a failure by its "code message" text.
        EXPECT_EQ(got.ok() ? got->lakehouse.ID : failure_text(got.error()), cs.want) << cs.name;
        EXPECT_EQ(p.log, cs.calls) << cs.name;
    }
}

// A failing read ends a lookup by name and one by UUID alike, and a failing listing ends a lookup
// by name. Each error keeps its own code and text.
TEST(LakeResolve, FailuresEndTheLookup) {
    Platform p;
    p.api.lakehouses = {lakehouse(kSales, "sales", "sales")};
    p.api.fail["get " + kSales] = platform_failure(5, "permission denied");
    auto by_name = p.service.resolveLakehouse(ctx::Context::background(), "sales", "finance", "work");
    EXPECT_EQ(failure_text(by_name.error()), "5 permission denied");
    auto by_id = p.service.resolveLakehouse(ctx::Context::background(), kSales, "finance", "work");
    EXPECT_EQ(failure_text(by_id.error()), "5 permission denied");

    Platform l;
    l.api.fail["list"] = platform_failure(6, "could not reach the VexaMoor platform");
    auto listing = l.service.resolveLakehouse(ctx::Context::background(), "sales", "finance", "work");
    EXPECT_EQ(failure_text(listing.error()), "6 could not reach the VexaMoor platform");
}

TEST(LakeResolve, CaptureLakehouses) {
    const struct {
        std::string name;
        std::vector<std::string> given;
        std::vector<ports::Lakehouse> listed;
        std::string want;  // the references joined by ",", or the failure
    } cases[] = {
        {"given references pass unchanged", {"nothing", ""}, {}, "nothing,"},
        {"the one Lakehouse of the Workspace", {}, {lakehouse(kSales, "sales", "sales")}, kSales},
        {"none", {}, {},
         "2 query capture found no Lakehouse in the linked Workspace; create or grant one, or pass --lakehouse"},
        {"several", {}, {lakehouse(kSales, "sales", "sales"), lakehouse(kOps, "ops", "ops")},
         "2 query capture found multiple Lakehouses in the linked Workspace; pass --lakehouse to select one"},
    };
    for (const auto& cs : cases) {
        Platform p;
        p.api.lakehouses = cs.listed;
        auto got = p.service.ResolveCaptureLakehouses(ctx::Context::background(), "finance", "work", cs.given);
        std::string text;
        if (got.ok()) {
            for (size_t i = 0; i < got->size(); ++i) text += (i ? "," : "") + (*got)[i];
        } else {
            text = failure_text(got.error());
        }
        EXPECT_EQ(text, cs.want) << cs.name;
        // Given references make no call. Otherwise one selection and one listing page (size 100
        // holds every test list) must appear.
        const Log calls = cs.given.empty() ? Log{"select finance work", "list ws=" + kWs + " page=1 size=100"} : Log{};
        EXPECT_EQ(p.log, calls) << cs.name;
    }
    // A listing failure gains the capture prefix but keeps its code 5.
    Platform f;
    f.api.fail["list"] = platform_failure(5, "permission denied");
    auto failed = f.service.ResolveCaptureLakehouses(ctx::Context::background(), "finance", "work", {});
    EXPECT_EQ(failure_text(failed.error()), "5 discover Lakehouses for query capture: permission denied");

    // Without a linked Workspace, the selection's failure must come back as is, with no prefix.
    Platform unlinked;
    unlinked.selector.failure =
        clierr::NewPublic(2, "no Workspace specified -- pass --workspace or run inside a linked checkout");
    auto none = unlinked.service.ResolveCaptureLakehouses(ctx::Context::background(), "", "work", {});
    EXPECT_EQ(none.error(), unlinked.selector.failure);
}

}  // namespace
}  // namespace vexamoor::lake
