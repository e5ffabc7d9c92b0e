// The lake operations of the gateway over real loopback HTTP against the fake
// platform: the query (its request body, its checks of the answer, exact
// numbers, the time-out), table discovery, the Lakehouse listing used for
// name resolution, and the Lakehouse file operations with a whole upload.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "adapters/httpclient/client.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/gateway_testutil.h"
#include "adapters/platformapi/lake_query.h"
#include "clierr/clierr.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "testsupport/http_server.h"
#include "testsupport/waits.h"

namespace vexamoor::platformapi {
namespace {
namespace gateway_lake {

using namespace std::chrono_literals;
using testsupport::FakePlatform;

// Only this token is accepted by the fake platform; any other token, such as "wrong", is refused.
const char* kToken = "token-lake";
// Fixed canonical UUIDs. kFile is also reused as the id of a second Lakehouse in the discovery
// answer.
const char* kWs = "3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d";
const char* kLh = "9b2e1c3d-4a5f-4b6c-8d7e-0f1a2b3c4d5e";
const char* kFile = "0d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";

using testutil::CountingClient;

// Runs each test against the strict fake platform over real loopback HTTP. One real client is
// wrapped in two counters, so a test can tell which client carried a call. The second gateway
// argument is the query client: a query moves only its counter.
struct LakeFixture : testutil::StrictPlatformTest {
    // Ten seconds is the transport's own limit. The deadline test ends the call far sooner through
    // its context.
    std::unique_ptr<httpclient::Client> real = httpclient::New(std::chrono::seconds(10));
    CountingClient general{*real};
    CountingClient query{*real};
    Gateway gw{general, query, general};
    ctx::Context c = ctx::Context::background();

    LakeFixture() {
        platform.accept_token(kToken);
        platform.add_workspace({kWs, "finance", "Finance", "", 1});
        // The Lakehouse sits in kWs and has the schemas raw and gold; discovery on the unchanged
        // fake returns one table in each.
        platform.add_lakehouse({kLh, "Sales", "sales", kWs, "finance", "", 2, {"raw", "gold"}});
    }

    // The baseline query has one Lakehouse slug, max_rows 10 and a client time-out of 135s. Tests
    // change only the field they probe.
    ports::LakeQueryRequest request(int64_t max_rows = 10) {
        ports::LakeQueryRequest r;
        r.WorkspaceID = kWs;
        r.Lakehouses = {"sales"};
        r.SQL = "select 1";
        r.MaxRows = max_rows;
        r.ClientTimeout = 135s;
        return r;
    }
    // Reads the body of the most recent request the server recorded, so it is valid only after a
    // call has sent one.
    std::string last_body() { return platform.server().requests().back().body; }
};

using testutil::code_of;

// Checks that the query goes only through the query client, and that the body lists its members in
// ascending key order with no params member. With 1 row and max_rows 10, 1 >= 10 is false, so
// LimitReached is false.
TEST_F(LakeFixture, QuerySendsItsBodyThroughTheQueryClient) {
    auto r = gw.QueryLake(c, platform.url(), kToken, request());
    ASSERT_TRUE(r.ok()) << r.error()->message();
    EXPECT_EQ(query.calls, 1);
    EXPECT_EQ(general.calls, 0);
    const auto req = platform.server().requests().back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/lake/query");
    EXPECT_EQ(req.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(req.body, std::string(R"({"lakehouses":["sales"],"max_rows":10,"sql":"select 1","workspace_id":")") +
                            kWs + "\"}");
    EXPECT_EQ(r->Columns, (std::vector<std::string>{"lakehouse", "sql"}));
    ASSERT_EQ(r->Rows.size(), 1u);
    EXPECT_EQ(r->Rows[0][0].as_string(), "sales");
    EXPECT_EQ(r->RowCount, 1);
    EXPECT_EQ(r->MaxRows, 10);
    EXPECT_FALSE(r->LimitReached);

    // Parameters: keys in ascending order, values as JSON; nested objects sorted.
    auto with = request(0);
    with.Lakehouses = {"sales", kLh};
    with.Params["region"] = json::Value("eu<1>");
    with.Params["limit"] = json::Value(10);
    json::Value nested;
    nested.set("z", 1);
    // The number keeps its text "0.10"; the nested keys are sorted so "a" is written before "z".
    nested.set("a", json::Value(json::Number{"0.10"}));
    with.Params["nested"] = nested;
    platform.override_route("POST", "/api/lake/query", 200, R"({"columns":[],"rows":[],"row_count":0})");
    auto p = gw.QueryLake(c, platform.url(), kToken, with);
    ASSERT_TRUE(p.ok()) << p.error()->message();
    EXPECT_EQ(last_body(), std::string(R"({"lakehouses":["sales",")") + kLh +
                               R"("],"max_rows":0,"params":{"limit":10,"nested":{"a":0.10,"z":1},"region":"eu\u003c1\u003e"},"sql":"select 1","workspace_id":")" +
                               kWs + "\"}");
    EXPECT_TRUE(p->LimitReached);
    EXPECT_TRUE(p->Columns.empty());
    EXPECT_TRUE(p->Rows.empty());

    // An empty map sends no params; an empty Lakehouse list is written as null.
    auto bare = request();
    // Clearing the list leaves the body's Lakehouses unset, which is written as null. The empty
    // params map sends no params member at all.
    bare.Lakehouses.clear();
    ASSERT_TRUE(gw.QueryLake(c, platform.url(), kToken, bare).ok());
    EXPECT_EQ(last_body().find("params"), std::string::npos);
    EXPECT_NE(last_body().find(R"("lakehouses":null)"), std::string::npos);
}

// Refusals that happen before any request: an unencodable parameter, a non-UUID workspace, and a
// bad origin, each with exit code 2.
TEST_F(LakeFixture, QueryRefusalsBeforeAnyRequest) {
    auto bad_param = request();
    bad_param.Params["ok"] = json::Value(1);
    // "+Inf" cannot be read back as JSON, so the parameter is refused. Its name is quoted with the
    // inner quote escaped, and the error carries an empty safe message.
    bad_param.Params["we\"ird"] = json::Value(json::Number{"+Inf"});
    auto bad_ws = request();
    bad_ws.WorkspaceID = "12";

    auto e1 = gw.QueryLake(c, platform.url(), kToken, bad_param);
    ASSERT_FALSE(e1.ok());
    EXPECT_EQ(e1.error()->message(), "query parameter \"we\\\"ird\" cannot be encoded as JSON");
    EXPECT_EQ(code_of(e1.error()), 2);
    EXPECT_EQ(*errs::find_safe_message(e1.error()), "");

    // Although the origin is also bad, the workspace id is parsed first, so its message is the one
    // returned.
    auto e2 = gw.QueryLake(c, "https://user@h.example", kToken, bad_ws);
    ASSERT_FALSE(e2.ok());
    EXPECT_EQ(e2.error()->message(), "Workspace id \"12\" is not a UUID");
    EXPECT_EQ(code_of(e2.error()), 2);

    // The origin is checked before the parameters.
    auto e3 = gw.QueryLake(c, "https://user@h.example", kToken, bad_param);
    EXPECT_NE(e3.error()->message().find("platform host"), std::string::npos);
    EXPECT_EQ(platform.server().request_count(), 0u);
}

// Each answer body runs through QueryLake with its own max_rows. Code 1 marks the bound and width
// checks. Code 6 marks answers the typed reading refuses, which carry the network failure message.
TEST_F(LakeFixture, QueryAnswersAreChecked) {
    struct Case {
        const char* name;
        std::string body;
        int64_t max_rows;
        int code;             // 0 for success
        std::string message;  // failure message
    };
    const std::string bound = "the query response exceeded its declared row bound";
    const std::string width = "the query response row width did not match its columns";
    // "count above rows" declares 3 against 2 rows, and "rows above max" has 5 rows against
    // max_rows 4, so both fail the bound. "narrow row" has 1 cell against 2 columns. An empty row
    // with no columns matches 0 = 0. A null answer, a null row and null rows are read as empty.
    const Case cases[] = {
        {"count above rows", R"({"columns":["a"],"rows":[[1],[2]],"row_count":3})", 10, 1, bound},
        {"rows above max", R"({"columns":["a"],"rows":[[1],[2],[3],[4],[5]],"row_count":5})", 4, 1, bound},
        {"narrow row", R"({"columns":["a","b"],"rows":[["x","y"],[1]],"row_count":2})", 10, 1, width},
        {"empty row without columns", R"({"columns":[],"rows":[[]],"row_count":1})", 1, 0, ""},
        {"members missing", R"({})", 5, 0, ""},
        {"limit reached", R"({"columns":["a"],"rows":[[1],[2]],"row_count":2})", 2, 0, ""},
        {"rows not decodable", R"({"columns":["a"],"rows":{"x":1},"row_count":0})", 5, 6,
         "could not reach the VexaMoor platform"},
        // What the typed reading refuses is a failed exchange, wherever it sits.
        // Any number JSON allows is a cell, however far beyond a float it lies.
        {"a cell beyond the range of a float", R"({"columns":["a"],"rows":[[1],[1e400]],"row_count":2})", 5, 0, ""},
        {"a column that is no text", R"({"columns":[1],"rows":[],"row_count":0})", 5, 6,
         "could not reach the VexaMoor platform"},
        {"a row count that is text", R"({"columns":[],"rows":[],"row_count":"0"})", 5, 6,
         "could not reach the VexaMoor platform"},
        {"a row that is no list", R"({"columns":["a"],"rows":[[1],"x"],"row_count":2})", 5, 6,
         "could not reach the VexaMoor platform"},
        {"a list for an answer", R"([])", 5, 6, "could not reach the VexaMoor platform"},
        {"text after the answer", R"({"columns":[],"rows":[],"row_count":0} {})", 5, 6,
         "could not reach the VexaMoor platform"},
        {"a cut answer", R"({"columns":["a"],"rows":[[1],)", 5, 6, "could not reach the VexaMoor platform"},
        {"null for an answer", "null", 5, 0, ""},
        {"a null row is an empty one", R"({"columns":[],"rows":[null],"row_count":1})", 5, 0, ""},
        {"rows null", R"({"columns":["a"],"rows":null,"row_count":0})", 5, 0, ""},
    };
    // Each case replaces the route's answer before its call, so the cases share nothing but the
    // fixture.
    for (const auto& cs : cases) {
        platform.override_route("POST", "/api/lake/query", 200, cs.body);
        auto r = gw.QueryLake(c, platform.url(), kToken, request(cs.max_rows));
        if (cs.code == 0) {
            ASSERT_TRUE(r.ok()) << cs.name << ": " << r.error()->message();
            // On success RowCount never exceeds max_rows, so the >= that sets LimitReached reduces
            // to equality here.
            EXPECT_EQ(r->LimitReached, r->RowCount == cs.max_rows) << cs.name;
            EXPECT_EQ(r->MaxRows, cs.max_rows) << cs.name;
        } else {
            ASSERT_FALSE(r.ok()) << cs.name;
            EXPECT_EQ(r.error()->message(), cs.message) << cs.name;
            EXPECT_EQ(code_of(r.error()), cs.code) << cs.name;
            // For these failures the public safe message equals the message itself.
            EXPECT_EQ(*errs::find_safe_message(r.error()), cs.message) << cs.name;
        }
    }

    // Exact numbers: twenty digits and 0.10 come back as written.
    platform.override_route("POST", "/api/lake/query", 200,
                            R"({"columns":["big","dec","t","n","o"],)"
                            R"("rows":[[12345678901234567890,0.10,"x",null,{"k":[true,1e3,-1E+400]}]],"row_count":1,)"
                            R"("extra":1e999})");
    // The 20-digit integer and 0.10 come back as their text. The unknown "extra" member holding
    // 1e999 is ignored. The nested object is rewritten unchanged, including -1E+400.
    auto exact = gw.QueryLake(c, platform.url(), kToken, request());
    ASSERT_TRUE(exact.ok()) << exact.error()->message();
    const auto& row = exact->Rows.at(0);
    EXPECT_EQ(row[0].as_number().text, "12345678901234567890");
    EXPECT_EQ(row[1].as_number().text, "0.10");
    EXPECT_EQ(row[2].as_string(), "x");
    EXPECT_TRUE(row[3].is_null());
    EXPECT_EQ(json::compact(row[4]), R"({"k":[true,1e3,-1E+400]})");

    // A 200 that is not JSON, and a refusal, go to the status mapping.
    platform.override_route("POST", "/api/lake/query", 200, "rows", {{"Content-Type", "text/plain"}});
    // A 200 whose content type lacks "json" is not parsed and is mapped from its status, giving
    // code 1.
    auto plain = gw.QueryLake(c, platform.url(), kToken, request());
    EXPECT_EQ(plain.error()->message(), "the server returned HTTP 200");
    EXPECT_EQ(code_of(plain.error()), 1);
    platform.override_route("POST", "/api/lake/query", 404, R"({"detail":"Lakehouse nope not found"})");
    // A 404 maps to "resource not found" with the answer's detail, and exit code 4.
    auto nf = gw.QueryLake(c, platform.url(), kToken, request());
    EXPECT_EQ(nf.error()->message(), "resource not found: Lakehouse nope not found");
    EXPECT_EQ(code_of(nf.error()), 4);
}

// Members are matched as the typed answer matches them (any letter case, the
// later one winning), and a large answer, read row by row while its text is
// given back, keeps every row and every digit in order.
TEST_F(LakeFixture, QueryAnswersReadMemberByMemberAndRowByRow) {
    // Members match without regard to letter case and the later one wins. "rows" replaces "Rows",
    // leaving the single row [3.0], and "Row_Count" supplies 1. The unknown "note" member with
    // 1e400 is ignored.
    platform.override_route("POST", "/api/lake/query", 200,
                            R"({"COLUMNS":["a"],"Rows":[[1],[2]],"rows":[[3.0]],"Row_Count":1,"note":{"x":[1e400]}})");
    auto cased = gw.QueryLake(c, platform.url(), kToken, request(5));
    ASSERT_TRUE(cased.ok()) << cased.error()->message();
    ASSERT_EQ(cased->Rows.size(), 1u);
    EXPECT_EQ(cased->Rows[0][0].as_number().text, "3.0");
    EXPECT_EQ(cased->Columns, std::vector<std::string>{"a"});

    // Each row holds i, a 20-digit number beyond the int64 range, and a quoted string. For i = 0
    // the number is "1" + "100000000000000000" + "0", which is 11000000000000000000.
    const int rows = 50000;  // over 2 MiB of text
    std::string body = R"({"columns":["n","big","s"],"rows":[)";
    for (int i = 0; i < rows; ++i) {
        body += (i ? ",[" : "[") + std::to_string(i) + ",1" + std::to_string(100000000000000000 + i) + "0," +
                R"("row \")" + std::to_string(i) + R"(\""])";
    }
    body += R"(],"row_count":)" + std::to_string(rows) + "}";
    // 2 << 20 is 2097152 bytes, so the answer is over 2 MiB.
    ASSERT_GT(body.size(), size_t(2) << 20);
    platform.override_route("POST", "/api/lake/query", 200, body);
    // max_rows equals the row count, so LimitReached is true.
    auto big = gw.QueryLake(c, platform.url(), kToken, request(rows));
    ASSERT_TRUE(big.ok()) << big.error()->message();
    ASSERT_EQ(big->Rows.size(), size_t(rows));
    EXPECT_TRUE(big->LimitReached);
    // Sampling every 997th row, plus the last row, checks order and digits across the whole answer
    // without comparing all 50000 rows.
    for (int i = 0; i < rows; i += 997) {
        const auto& row = big->Rows[size_t(i)];
        EXPECT_EQ(row[0].as_number().text, std::to_string(i));
        EXPECT_EQ(row[1].as_number().text, "1" + std::to_string(100000000000000000 + i) + "0");
        EXPECT_EQ(row[2].as_string(), "row \"" + std::to_string(i) + "\"");
    }
    EXPECT_EQ(big->Rows.back()[0].as_number().text, std::to_string(rows - 1));
}

TEST_F(LakeFixture, QueryDeadlineNamesTheClientTimeout) {
    // A platform that answers only after the call. It is a plain loopback
    // server, not the strict fake: on a busy machine the deadline may pass
    // before the request even arrives, which ends the call the same way.
    auto answer = std::make_shared<testsupport::Gate>();
    // The handler blocks until the gate opens, so the 100ms context deadline expires first.
    testsupport::HttpServer slow;
    slow.route("POST", "/api/lake/query", [answer](testsupport::Exchange& ex) {
        answer->wait();
        ex.respond(200, {{"Content-Type", "application/json"}}, R"({"columns":[],"rows":[],"row_count":0})");
    });
    // Opens the gate when the scope ends, so the server thread is released even if an assertion
    // returns early.
    testsupport::OpenAtExit release{*answer};
    auto in = request();
    in.ClientTimeout = 1500ms;
    // The message names the query's ClientTimeout of 1500ms as "1.5s", not the 100ms context
    // limit. It has code 6 and no safe message.
    auto r = gw.QueryLake(c.with_timeout(100ms), slow.url(), kToken, in);
    answer->open();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error()->message(), "query client timed out after 1.5s; server work may still be running");
    EXPECT_EQ(code_of(r.error()), 6);
    EXPECT_EQ(*errs::find_safe_message(r.error()), "");

    // A cancelled context is a network failure.
    auto cancelled = c.with_cancel();
    // A cancelled context is not a deadline, so the plain network failure message is returned.
    cancelled.cancel();
    auto n = gw.QueryLake(cancelled, platform.url(), kToken, request());
    EXPECT_EQ(n.error()->message(), "could not reach the VexaMoor platform");
}

// Positive whole seconds print as plain seconds, so 3600s stays "3600s". Every other value uses
// the general duration format: 1500ms gives "1.5s", 0s gives "0s" because zero is not positive,
// and -2s gives "-2s".
TEST(FormatQueryTimeout, WholeSecondsAndConventionalForms) {
    const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
        {135s, "135s"}, {120s, "120s"}, {3600s, "3600s"}, {1500ms, "1.5s"}, {500ms, "500ms"},
        {0s, "0s"},     {90250ms, "1m30.25s"}, {3600500ms, "1h0m0.5s"}, {1500us, "1.5ms"}, {-2s, "-2s"},
    };
    for (const auto& [d, want] : cases) EXPECT_EQ(format_query_timeout(d), want) << d.count();
}

TEST_F(LakeFixture, DiscoveryFlattensTablesInOrder) {
    // A wrong token is refused by the platform with exit code 3.
    auto unauth = gw.DiscoverLake(c, platform.url(), "wrong");
    ASSERT_FALSE(unauth.ok());
    EXPECT_EQ(code_of(unauth.error()), 3);
    auto fake = gw.DiscoverLake(c, platform.url(), kToken);
    ASSERT_TRUE(fake.ok()) << fake.error()->message();
    EXPECT_EQ(fake->size(), 2u);  // one table in each of the two schemas

    // Two Lakehouses, the second with no schemas. Sales has a schema with no tables and a view
    // without row_count, so three rows result, in answer order.
    platform.override_route("GET", "/api/lake/discovery", 200, std::string(R"({"lakehouses":[)") +
        R"({"lakehouse_id":")" + kLh + R"(","lakehouse_name":"Sales","lakehouse_slug":"sales","qualified_ref":"finance.sales",)"
        R"("sql_catalog_alias":"s","workspace_id":")" + kWs + R"(","workspace_name":"Finance","workspace_slug":"finance",)"
        R"("schemas":[{"name":"raw","tables":[{"name":"orders","kind":"table","row_count":12},{"name":"v","kind":"view"}]},)"
        R"({"name":"empty"},{"name":"gold","tables":[{"name":"daily","kind":"table","row_count":0}]}]},)"
        R"({"lakehouse_id":")" + kFile + R"(","lakehouse_name":"Bare","lakehouse_slug":"bare","qualified_ref":"finance.bare",)"
        R"("sql_catalog_alias":"b","workspace_id":")" + kWs + R"(","workspace_name":"Finance","workspace_slug":"finance"}]})");
    auto r = gw.DiscoverLake(c, platform.url(), kToken);
    ASSERT_TRUE(r.ok()) << r.error()->message();
    EXPECT_EQ(platform.server().requests().back().target, "/api/lake/discovery");
    ASSERT_EQ(r->size(), 3u);
    const auto& t = (*r)[0];
    EXPECT_EQ(t.LakehouseID, kLh);
    EXPECT_EQ(t.WorkspaceID, kWs);
    EXPECT_EQ(t.QualifiedRef, "finance.sales");
    EXPECT_EQ(t.Lakehouse, "sales");
    EXPECT_EQ(t.Schema, "raw");
    EXPECT_EQ(t.Table, "orders");
    EXPECT_EQ(t.Kind, "table");
    EXPECT_EQ(t.Rows, 12);
    EXPECT_EQ((*r)[1].Table, "v");
    // The view's missing row count stays empty, while gold's explicit 0 is kept.
    EXPECT_FALSE((*r)[1].Rows.has_value());
    EXPECT_EQ((*r)[2].Schema, "gold");
    EXPECT_EQ((*r)[2].Rows, 0);

    // An empty Lakehouse list gives an empty result.
    platform.override_route("GET", "/api/lake/discovery", 200, R"({"lakehouses":[]})");
    auto none = gw.DiscoverLake(c, platform.url(), kToken);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

TEST_F(LakeFixture, DataLakehouseListing) {
    // With no workspace, the target omits workspace_id, and page 0 and size 0 are still sent.
    auto all = gw.ListDataLakehouses(c, platform.url(), kToken, "", 0, 0);
    ASSERT_TRUE(all.ok()) << all.error()->message();
    EXPECT_EQ(platform.server().requests().back().target, "/api/lakehouses?page=0&size=0");
    auto one = gw.ListDataLakehouses(c, platform.url(), kToken, kWs, 1, 100);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(platform.server().requests().back().target,
              std::string("/api/lakehouses?page=1&size=100&workspace_id=") + kWs);
    ASSERT_EQ(one->Items.size(), 1u);
    EXPECT_EQ(one->Items[0].Slug, "sales");
    EXPECT_EQ(one->Pages, 1);
    // ListDataLakehouses drops the total, so it stays 0.
    EXPECT_EQ(one->Total, 0);  // not carried

    // The request count is taken so the next two calls can be shown to send nothing.
    const size_t sent = platform.server().request_count();
    EXPECT_EQ(gw.ListDataLakehouses(c, platform.url(), kToken, "x", 1, 1).error()->message(),
              "Workspace id \"x\" is not a UUID");
    // Even with the bad id "x", a bad origin is reported first, because the shared listing checks
    // the origin before the id.
    EXPECT_NE(gw.ListDataLakehouses(c, "https://user@h.example", kToken, "x", 1, 1).error()->message().find("platform host"),
              std::string::npos);
    EXPECT_EQ(platform.server().request_count(), sent);
}

// The whole upload in order: initiate, PUT the bytes to the returned address with the real client,
// complete, then register. The file is then listed, downloaded, and deleted twice; the second
// delete finds nothing and gives code 4.
TEST_F(LakeFixture, UploadRoundTripAndFileOperations) {
    auto target = gw.InitiateUpload(c, platform.url(), kToken, kLh, "a.csv", "text/csv");
    ASSERT_TRUE(target.ok()) << target.error()->message();
    EXPECT_EQ(platform.server().requests().back().target, "/api/files/upload/initiate");
    EXPECT_EQ(last_body(),
              std::string(R"({"content_type":"text/csv","filename":"a.csv","lakehouse_id":")") + kLh + "\"}");
    EXPECT_TRUE(uuid::is_canonical(target->FileID));

    ports::HTTPRequest put;
    put.Method = "PUT";
    put.URL = target->URL;
    put.Body = "a,b\n1,2\n";
    // The PUT bypasses the gateway and goes straight to the address the platform returned.
    auto sent = real->Do(c, put);
    ASSERT_TRUE(sent.ok() && sent->StatusCode == 200);

    ASSERT_TRUE(gw.CompleteUpload(c, platform.url(), kToken, target->FileID).ok());
    EXPECT_EQ(last_body(), R"({"file_id":")" + target->FileID + "\"}");

    // Fields in order: path, filename, content type, size and file id. 8 is the byte length of
    // "a,b\n1,2\n".
    ports::FileRegistration reg{"in/a.csv", "a.csv", "text/csv", 8, target->FileID};
    auto file = gw.RegisterLakeFile(c, platform.url(), kToken, kLh, reg);
    ASSERT_TRUE(file.ok()) << file.error()->message();
    EXPECT_EQ(platform.server().requests().back().target, std::string("/api/lakehouses/") + kLh + "/files");
    EXPECT_EQ(last_body(), R"({"content_type":"text/csv","file_id":")" + target->FileID +
                               R"(","filename":"a.csv","path":"in/a.csv","size_bytes":8})");
    EXPECT_EQ(file->LakehouseID, kLh);
    EXPECT_EQ(file->Path, "in/a.csv");
    EXPECT_EQ(file->SizeBytes, 8);

    auto page = gw.ListLakeFiles(c, platform.url(), kToken, kLh, 1, 100);
    ASSERT_TRUE(page.ok()) << page.error()->message();
    EXPECT_EQ(platform.server().requests().back().target,
              std::string("/api/lakehouses/") + kLh + "/files?page=1&size=100");
    ASSERT_EQ(page->Items.size(), 1u);
    EXPECT_EQ(page->Items[0].ID, file->ID);
    EXPECT_EQ(page->Pages, 1);

    auto url = gw.LakeFileDownloadURL(c, platform.url(), kToken, kLh, file->ID);
    ASSERT_TRUE(url.ok()) << url.error()->message();
    EXPECT_EQ(platform.server().requests().back().target,
              std::string("/api/lakehouses/") + kLh + "/files/" + file->ID + "/download");
    ports::HTTPRequest get;
    get.URL = *url;
    EXPECT_EQ(real->Do(c, get)->Body, "a,b\n1,2\n");

    ASSERT_TRUE(gw.DeleteLakeFile(c, platform.url(), kToken, kLh, file->ID).ok());
    EXPECT_EQ(platform.server().requests().back().method, "DELETE");
    // After deletion the Lakehouse lists no files.
    EXPECT_TRUE(gw.ListLakeFiles(c, platform.url(), kToken, kLh, 1, 100)->Items.empty());
    auto gone = gw.DeleteLakeFile(c, platform.url(), kToken, kLh, file->ID);
    EXPECT_EQ(code_of(gone.error()), 4);
}

TEST_F(LakeFixture, FileOperationEdgesAndChecks) {
    // Zero size and an empty content type are still sent.
    const std::string files = std::string("/api/lakehouses/") + kLh + "/files";
    // The created record omits size_bytes, so the returned SizeBytes stays empty.
    platform.override_route("POST", files, 201,
                            std::string(R"({"created_at":"2024-01-02T03:04:05Z","filename":"f","id":")") + kFile +
                                R"(","lakehouse_id":")" + kLh + R"(","path":"p","updated_at":"2024-01-02T03:04:05Z"})");
    // Zero size and an empty content type are still written into the body.
    auto f = gw.RegisterLakeFile(c, platform.url(), kToken, kLh, {"p", "f", "", 0, kFile});
    ASSERT_TRUE(f.ok()) << f.error()->message();
    EXPECT_EQ(last_body(), std::string(R"({"content_type":"","file_id":")") + kFile +
                               R"(","filename":"f","path":"p","size_bytes":0})");
    EXPECT_FALSE(f->SizeBytes.has_value());

    // A file record without its id, or no record at all, names nothing to act on.
    const struct {
        const char* method;
        int status;
        std::string body;
    } malformed[] = {
        {"POST", 201, "null"},
        {"POST", 201, R"({"filename":"f","lakehouse_id":")" + std::string(kLh) + R"(","path":"p"})"},
        {"GET", 200, R"({"items":[{"filename":"f","lakehouse_id":")" + std::string(kLh) +
                         R"(","path":"p"}],"page":1,"pages":1,"size":50,"total":1})"},
    };
    // Each malformed answer is served on the files route. GET exercises the listing and POST the
    // registration; all must fail as a malformed answer with code 6.
    for (const auto& m : malformed) {
        platform.override_route(m.method, files, m.status, m.body);
        const ports::FileRegistration reg{"p", "f", "", 0, kFile};
        const errs::Error err = std::string(m.method) == "GET"
                                    ? gw.ListLakeFiles(c, platform.url(), kToken, kLh, 1, 50).error()
                                    : gw.RegisterLakeFile(c, platform.url(), kToken, kLh, reg).error();
        ASSERT_TRUE(err) << m.body;
        EXPECT_EQ(err->message(), "the VexaMoor platform returned a malformed answer") << m.body;
        EXPECT_EQ(code_of(err), 6) << m.body;
    }

    // Deletion wants 204; a 200 is a failure. An empty download address is returned as given.
    const std::string one = files + "/" + kFile;
    // Deletion treats a 200 as a failure because only 204 is accepted.
    platform.override_route("DELETE", one, 200, "{}");
    auto del = gw.DeleteLakeFile(c, platform.url(), kToken, kLh, kFile);
    ASSERT_FALSE(del.ok());
    EXPECT_EQ(del.error()->message(), "the server returned HTTP 200");
    // An empty download address is passed back unchanged as success.
    platform.override_route("GET", one + "/download", 200, R"({"download_url":""})");
    auto url = gw.LakeFileDownloadURL(c, platform.url(), kToken, kLh, kFile);
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(*url, "");
    // Completion needs a JSON 200 answer; a text body fails as an API error.
    platform.override_route("POST", "/api/files/upload/complete", 200, "done", {{"Content-Type", "text/plain"}});
    EXPECT_EQ(gw.CompleteUpload(c, platform.url(), kToken, kFile).error()->message(), "the server returned HTTP 200");

    // Identifier checks come first, in order, before the origin.
    const size_t sent = platform.server().request_count();
    // The query string makes this origin unacceptable, so only calls with valid ids reach the
    // origin check.
    const std::string bad_origin = "https://h.example?x";
    struct Case {
        const char* name;
        errs::Error err;
        std::string message;
    };
    // Every call runs while the array is built. Each fails on its first bad identifier, Lakehouse
    // before file. Only the last case has valid ids, and it fails on the origin.
    const Case cases[] = {
        {"list", gw.ListLakeFiles(c, bad_origin, kToken, "lh", 1, 1).error(), "Lakehouse id \"lh\" is not a UUID"},
        {"delete", gw.DeleteLakeFile(c, bad_origin, kToken, "lh", "f").error(), "Lakehouse id \"lh\" is not a UUID"},
        {"delete file", gw.DeleteLakeFile(c, bad_origin, kToken, kLh, "f").error(), "file id \"f\" is not a UUID"},
        {"download", gw.LakeFileDownloadURL(c, bad_origin, kToken, kLh, "f").error(), "file id \"f\" is not a UUID"},
        {"initiate", gw.InitiateUpload(c, bad_origin, kToken, "lh", "a", "b").error(),
         "Lakehouse id \"lh\" is not a UUID"},
        {"complete", gw.CompleteUpload(c, bad_origin, kToken, "f").error(), "file id \"f\" is not a UUID"},
        {"register", gw.RegisterLakeFile(c, bad_origin, kToken, kLh, {"p", "f", "", 0, ""}).error(),
         "file id \"\" is not a UUID"},
        {"origin", gw.ListLakeFiles(c, bad_origin, kToken, kLh, 1, 1).error(),
         "platform host \"https://h.example?x\" is not an absolute HTTP(S) URL"},
    };
    for (const auto& cs : cases) {
        ASSERT_TRUE(cs.err) << cs.name;
        EXPECT_EQ(cs.err->message(), cs.message) << cs.name;
        EXPECT_EQ(code_of(cs.err), 2) << cs.name;
    }
    // None of the refused calls sent a request.
    EXPECT_EQ(platform.server().request_count(), sent);
}

}  // namespace gateway_lake
}  // namespace
}  // namespace vexamoor::platformapi
