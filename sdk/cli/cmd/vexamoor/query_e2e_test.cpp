// query capture and query test end to end: the built executable in scratch
// checkouts it laid itself, against the fake platform whose lake area
// describes statements through the real lake service and gateway. Capture
// writes the schema, the App's ceiling and its client; test times the typed
// Query; --directory into another checkout and an unlinked checkout get
// their guidance.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/value.h"
#include "testsupport/e2e/e2e_expect.h"
#include "testsupport/e2e/e2e_profile.h"
#include "testsupport/e2e/e2e_support.h"
#include "testsupport/fakeplatform/fake_platform.h"

namespace vexamoor::e2e {
namespace {

using testsupport::FakePlatform;

// The bearer token the fake platform accepts; environment() hands the same value to every run, so
// any change must stay in step with SetUp.
constexpr const char* kToken = "vxe2e-query-token";
// Identifier of the finance Workspace. The Lakehouse sales is registered under it, and every
// --workspace finance argument resolves through it.
constexpr const char* kFinance = "f1a2b3c4-0000-4000-8000-000000000011";
constexpr const char* kSales = "5a1e5000-0000-4000-8000-000000000011";

// The committed Query, with $q and $limit placeholders and a trailing semicolon. The lake query
// requests counted further down must carry exactly this text, untouched.
const std::string kSQL = "-- Top customers by name.\nSELECT name, total, vip FROM customers\n"
                         "WHERE name ILIKE $q AND total > 100 LIMIT $limit;\n";
// The text capture is expected to send for description: each placeholder becomes a typed NULL cast
// ($q to VARCHAR, $limit to BIGINT) and the semicolon is dropped. The fake platform answers only
// this exact string, so any drift in the rewrite makes capture fail.
const std::string kDescribed = "-- Top customers by name.\nSELECT name, total, vip FROM customers\n"
                               "WHERE name ILIKE CAST(NULL AS VARCHAR) AND total > 100 LIMIT CAST(NULL AS BIGINT)\n";

// The platform's description: upper-case headers, a repeated header (the
// right-most wins), an empty header and cells that are not strings.
const std::string kAnswer =
    R"json({"columns":["COLUMN_NAME","COLUMN_TYPE","","COLUMN_TYPE","null","key"],)json"
    R"json("rows":[["name","INTEGER",1,"varchar",null,true],)json"
    R"json(["total","x",2.5,"decimal(18,2)",null,false],)json"
    R"json(["vip","x",null,"BOOLEAN",null,{"a":1}]],"row_count":3,"max_rows":1000,"limit_reached":false})json";

// Returns the interpreter path from the environment. When it is unset, EXPECT_TRUE records a
// failure without stopping the test and the empty string is returned, so the environment can still
// be built.
std::string python312() {
    const char* p = std::getenv("VEXAMOOR_WORKSPACE_MODEL_PYTHON");
    EXPECT_TRUE(p && *p) << "VEXAMOOR_WORKSPACE_MODEL_PYTHON must name a CPython 3.12";
    return p ? p : "";
}

// Each test gets a fresh fake platform, a config home and a checkout laid by SetUp, all destroyed
// with the fixture.
class QueryE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // The platform is populated before lay() runs, because lay already executes the CLI
        // against platform_.url() with this token.
        platform_.accept_token(kToken);
        platform_.add_workspace({kFinance, "finance", "Finance", "", 1});
        platform_.add_lakehouse({kSales, "sales", "sales", kFinance, "finance", "", 0, {}});
        // Registers kAnswer for kDescribed. By the right-most-header rule the column types come
        // out as varchar, decimal(18,2) and BOOLEAN.
        platform_.add_description(kDescribed, kAnswer);
        // VEXAMOOR_CONFIG_HOME points into this directory, so it must exist before the first run.
        std::filesystem::create_directories(home_.file("config"));
        lay(co_.path());
    }

    // Builds a scrubbed environment that carries only the token, host, tenant, config home and
    // interpreter. Runs therefore cannot pick up settings from the developer's shell.
    std::vector<std::string> environment() const {
        return scrubbed_environment({"VEXAMOOR_TOKEN=" + std::string(kToken), "VEXAMOOR_HOST=" + platform_.url(),
                                     "VEXAMOOR_TENANT_ID=" + std::string(kFakeTenant),
                                     "VEXAMOOR_CONFIG_HOME=" + home_.file("config"),
                                     "VEXAMOOR_WORKSPACE_MODEL_PYTHON=" + python312()});
    }
    // Runs the built executable in cwd and returns its status and streams; each run is cut off
    // after sixty seconds.
    Outcome vx(const std::vector<std::string>& args, const std::string& cwd) const {
        RunOptions o;
        o.env = environment();
        o.cwd = cwd;
        o.limit = std::chrono::seconds(60);
        return run(vexamoor_path(), args, o);
    }
    // A Workspace with the App web calling the Query through an alias.
    void lay(const std::string& dir) const {
        // The three commands run in order: init creates the Workspace, and only then can the App
        // and Query be added to it.
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"workspace", "init"}, {"add", "app", "web"}, {"add", "query", "top-customers"}}) {
            auto o = vx(args, dir);
            // ASSERT inside a void helper returns from lay only; the caller's test goes on with a
            // half-laid checkout, and its later expectations will fail.
            ASSERT_EQ(o.status, 0) << o.err;
        }
        // Overwrites the Query file that add query created with the parameterised statement.
        write_file(dir + "/queries/top-customers.sql", kSQL);
        // The App reaches the Query through the alias q and a bracketed string key, and a
        // commented-out q.other() sits beside it. Capture must still find topCustomers, as the
        // ceiling check later shows.
        write_file(dir + "/apps/web/src/Home.tsx",
                   "import { queries as q } from \"@/generated/vexamoor\";\n"
                   "// q.other()\nexport const load = () => q[\"topCustomers\"]({ q: \"a\", limit: 5 });\n");
        std::string meta = read_file(dir + "/apps/web/vexamoor.toml");
        // Appends an empty queries ceiling with a trailing comment. Capture later rewrites the
        // list to ["top-customers"] and keeps the comment.
        write_file(dir + "/apps/web/vexamoor.toml", meta + "\n[capabilities]\nqueries = [] # reviewed Queries\n");
    }

    FakePlatform platform_;
    TempDir home_, co_;
};

// Capture, then repeated captures and the timing runs, all in one checkout, because the later
// steps read the schema the first capture wrote.
TEST_F(QueryE2E, CaptureThenTest) {
    const std::string root = co_.path();
    auto capture = vx({"query", "capture", "top-customers", "-l", "sales", "--workspace", "finance"}, root);
    ASSERT_EQ(capture.status, 0) << capture.err;
    EXPECT_EQ(capture.err, "");
    // On a first capture each parameter's evidence is the clause it appears in, for example ILIKE
    // $q.
    EXPECT_EQ(capture.out, "Wrote in " + root +
                               ":\n"
                               "  update     apps/web/src/generated/vexamoor.ts\n"
                               "  update     apps/web/vexamoor.toml\n"
                               "  update     queries/top-customers.schema.json\n"
                               "\nParameters:\n"
                               "  $q                  VARCHAR      ILIKE $q\n"
                               "  $limit              BIGINT       LIMIT $limit\n"
                               "\nWorkspace resolves with no problems.\n\nNext:\n"
                               "  - Call queries.topCustomers from apps/web; the generated client is current.\n"
                               "  - Time it with `vexamoor query test top-customers --repeat 20`.\n");
    const std::string schema = read_file(root + "/queries/top-customers.schema.json");
    // Both parameters come from the typed NULL casts and are written as required.
    EXPECT_NE(schema.find(R"("parameters": [
    {
      "name": "q",
      "type": "VARCHAR",
      "required": true
    },
    {
      "name": "limit",
      "type": "BIGINT",
      "required": true
    }
  ],)"),
              std::string::npos)
        << schema;
    // The decimal type from the platform, decimal(18,2), is written upper-cased into the schema.
    EXPECT_NE(schema.find("\"name\": \"total\",\n        \"type\": \"DECIMAL(18,2)\""), std::string::npos) << schema;
    EXPECT_NE(read_file(root + "/apps/web/vexamoor.toml").find("queries = [\"top-customers\"] # reviewed Queries\n"),
              std::string::npos);
    EXPECT_NE(read_file(root + "/apps/web/src/generated/vexamoor.ts").find("topCustomers"), std::string::npos);

    // The JSON document carries the parameters' evidence.
    auto again = vx({"query", "capture", "top-customers", "-l", "sales", "--workspace", "finance", "-o", "json"},
                    root);
    ASSERT_EQ(again.status, 0) << again.err;
    auto doc = json::parse(again.out);
    ASSERT_TRUE(doc.ok()) << again.out;
    // With the schema now committed, the evidence for each parameter switches to "committed
    // schema".
    EXPECT_EQ(json::compact(*doc->find("parameters")),
              R"([{"name":"q","type":"VARCHAR","evidence":"committed schema"},)"
              R"({"name":"limit","type":"BIGINT","evidence":"committed schema"}])");
    // So does the table: a capture of an unchanged Query still lists them.
    auto table = vx({"query", "capture", "top-customers", "-l", "sales", "--workspace", "finance"}, root);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("\nParameters:\n"
                             "  $q                  VARCHAR      committed schema\n"
                             "  $limit              BIGINT       committed schema\n"
                             "\nWorkspace resolves with no problems.\n"),
              std::string::npos)
        << table.out;

    // Timed runs of the typed Query.
    auto test = vx({"query", "test", "top-customers", "--param", "q=sh,oes", "--param", "limit=5", "-l", "sales",
                    "--workspace", "finance", "--repeat", "3"},
                   root);
    ASSERT_EQ(test.status, 0) << test.err;
    // The nine lines; the times are whole milliseconds.
    std::string shape = test.out;
    // Replaces the digits in front of each " ms\n" with N, so "First      12 ms\n" becomes "First
    // N ms\n". Setting at to start + 4 resumes the search at that line's newline, past the match
    // just rewritten.
    for (size_t at = shape.find(" ms\n"); at != std::string::npos; at = shape.find(" ms\n", at)) {
        size_t start = at;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(shape[start - 1]))) --start;
        shape.replace(start, at - start, "N");
        at = start + 4;
    }
    EXPECT_EQ(shape,
              "Query      top-customers\nLakehouse  sales\nRuns       3\nRows       1\n"
              "First      N ms\nMin        N ms\nMedian     N ms\nP95        N ms\nMax        N ms\n");
    // Counts only lake query requests that still contain ILIKE $q, which excludes the describe
    // requests whose placeholders were replaced by casts. This runs before the json test, so there
    // are exactly as many as --repeat 3.
    size_t sent = 0;
    for (const auto& r : platform_.server().requests()) {
        if (r.path != "/api/lake/query" || r.body.find("ILIKE $q") == std::string::npos) continue;
        ++sent;
        auto body = json::parse(r.body);
        ASSERT_TRUE(body.ok());
        // The statement is sent verbatim, placeholders and semicolon included; the values travel
        // separately.
        EXPECT_EQ(body->find("sql")->as_string(), kSQL);
    }
    EXPECT_EQ(sent, 3u);

    auto machine = vx({"query", "test", "top-customers", "--param", "q=a", "--param", "limit=5", "-l", "sales",
                       "--workspace", "finance", "-o", "json"},
                      root);
    ASSERT_EQ(machine.status, 0) << machine.err;
    auto record = json::parse(machine.out);
    ASSERT_TRUE(record.ok()) << machine.out;
    // Collects the record's keys in document order, so the comparison also fixes their order.
    std::vector<std::string> keys;
    for (const auto& m : record->as_object()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"query", "lakehouses", "runs", "rows", "first_ms", "min_ms", "median_ms",
                                              "p95_ms", "max_ms", "runs_ms"}));

    // --repeat is checked only once the Query is prepared and its Lakehouse picked.
    auto zero = vx({"query", "test", "top-customers", "--param", "q=a", "--param", "limit=5", "-l", "sales",
                    "--workspace", "finance", "--repeat", "0"},
                   root);
    EXPECT_EQ(zero.status, 2);
    EXPECT_NE(zero.err.find("--repeat must be between 1 and 200"), std::string::npos) << zero.err;
    // Here limit=x is invalid and --repeat is still 0, yet the parameter error is the one
    // reported. Parameters are therefore checked before --repeat.
    auto unprepared = vx({"query", "test", "top-customers", "--param", "limit=x", "-l", "sales", "--workspace",
                          "finance", "--repeat", "0"},
                         root);
    EXPECT_EQ(unprepared.status, 2);
    EXPECT_NE(unprepared.err.find("--param limit: \"x\" is not a BIGINT"), std::string::npos) << unprepared.err;
}

TEST_F(QueryE2E, CaptureFailuresWriteNothing) {
    const std::string root = co_.path();
    // The schema file's contents are taken before the failed capture so they can be compared
    // afterwards.
    const std::string before = read_file(root + "/queries/top-customers.schema.json");
    // A statement the platform cannot describe.
    write_file(root + "/queries/top-customers.sql", "SELECT $q || 'x'\n");
    auto o = vx({"query", "capture", "top-customers", "-l", "sales", "--workspace", "finance"}, root);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("introspect named Query through authorized Lake Query API"), std::string::npos) << o.err;
    EXPECT_EQ(read_file(root + "/queries/top-customers.schema.json"), before);
}

// A DOUBLE parameter given as an infinity or NaN passes the typing rules but
// has no JSON form: query test fails with code 2 and the Query is not sent.
TEST_F(QueryE2E, TestRefusesNumbersJSONCannotCarry) {
    const std::string root = co_.path();
    const std::string sql = "SELECT name FROM customers WHERE total > $price::DOUBLE\n";
    write_file(root + "/queries/priced.sql", sql);
    // Only $price is replaced by the cast; the ::DOUBLE written in the file stays. That makes this
    // exact string the one the fake platform must match.
    platform_.add_description("SELECT name FROM customers WHERE total > CAST(NULL AS DOUBLE)::DOUBLE\n",
                              R"({"columns":["COLUMN_NAME","COLUMN_TYPE"],"rows":[["name","VARCHAR"]],)"
                              R"("row_count":1,"max_rows":1000,"limit_reached":false})");
    auto capture = vx({"query", "capture", "priced", "-l", "sales", "--workspace", "finance"}, root);
    ASSERT_EQ(capture.status, 0) << capture.err;
    // Collects the params member of each lake query request that still contains $price, which
    // excludes describe requests. A request without params is recorded as "-".
    const auto sent = [&] {
        std::vector<std::string> params;
        for (const auto& r : platform_.server().requests()) {
            if (r.path != "/api/lake/query" || r.body.find("$price") == std::string::npos) continue;
            auto body = json::parse(r.body);
            EXPECT_TRUE(body.ok()) << r.body;
            const json::Value* p = body.ok() ? body->find("params") : nullptr;
            params.push_back(p ? json::compact(*p) : "-");
        }
        return params;
    };
    // Covers both infinity signs and NaN in mixed letter case, and each spelling is refused.
    for (const char* value : {"inf", "-Infinity", "nAn", "+INF"}) {
        EXPECT_OUTCOME(vx({"query", "test", "priced", "--param", std::string("price=") + value, "-l", "sales",
                           "--workspace", "finance"},
                          root),
                       2, "", legacy_failure(R"(run 1 of 1: query parameter "price" cannot be encoded as JSON)"))
            << value;
    }
    // None of the refused runs reached the platform.
    EXPECT_EQ(sent(), std::vector<std::string>{});
    auto finite = vx({"query", "test", "priced", "--param", "price=1e3", "-l", "sales", "--workspace", "finance"}, root);
    EXPECT_EQ(finite.status, 0) << finite.err;
    // A finite value is sent as a JSON number: 1e3 goes out as 1000.
    EXPECT_EQ(sent(), std::vector<std::string>{R"({"price":1000})"});
}

// A Query made by hand whose slug begins with a digit, in a Workspace with no
// App whose client would name it: capture refuses it with the generator's
// message, as add query does, and writes nothing.
TEST_F(QueryE2E, CaptureRefusesASlugTheClientCannotName) {
    // A Workspace with no App and no link. The queries directory is created by hand because add
    // query never ran here.
    TempDir bare;
    ASSERT_EQ(vx({"workspace", "init"}, bare.path()).status, 0);
    std::filesystem::create_directories(bare.file("queries"));
    write_file(bare.file("queries/9lives.sql"), "SELECT name FROM customers\n");
    // A description is registered so that the refusal cannot come from the platform.
    platform_.add_description("SELECT name FROM customers\n",
                              R"({"columns":["COLUMN_NAME","COLUMN_TYPE"],"rows":[["name","VARCHAR"]],)"
                              R"("row_count":1,"max_rows":1000,"limit_reached":false})");
    EXPECT_OUTCOME(vx({"query", "capture", "9lives", "-l", "sales", "--workspace", "finance"}, bare.path()), 2, "",
                   legacy_failure("query \"9lives\" begins with a digit, which the generated TypeScript type and "
                                  "constant names cannot; rename queries/9lives.sql and its schema file to a slug "
                                  "that begins with a letter"));
    EXPECT_FALSE(std::filesystem::exists(bare.file("queries/9lives.schema.json")));
    // Scans every request the platform has seen in this test, including those from SetUp, for a
    // DESCRIBE body.
    for (const auto& r : platform_.server().requests()) {
        EXPECT_EQ(r.body.find("DESCRIBE"), std::string::npos) << r.body;
    }
}

// Neither checkout is ever linked to a Workspace, so any run without --workspace that gets past
// the --directory check ends with the link message.
TEST_F(QueryE2E, DirectoryAndLinkGuidance) {
    TempDir other;
    // The second checkout, laid like co_, that --directory points into.
    lay(other.path());
    const std::string guard = "--directory " + other.path() +
                              " is not the checkout this command runs in, so its Workspace link is not the one in "
                              "use; pass --workspace to select its Workspace, or run the command from that checkout";
    const std::string link = "this checkout is not linked to a Workspace; run `vexamoor workspace link <workspace>` "
                             "in it (a Git worktree uses its main checkout's link), or pass --workspace";
    const struct {
        std::vector<std::string> args;
        std::string cwd;
        int status;
        // Exit status and an expected substring of standard error for each case.
        std::string message;  // on standard error; empty: success
    } cases[] = {
        // Into another checkout: refused unless the Workspace is named.
        {{"query", "capture", "top-customers", "-l", "sales", "--directory", other.path()}, co_.path(), 2, guard},
        {{"query", "test", "top-customers", "--param", "q=a", "--directory", other.path()}, co_.path(), 2, guard},
        {{"query", "capture", "top-customers", "-l", "sales", "--directory", other.path(), "--workspace", "finance"},
         co_.path(), 0, ""},
        // Into the checkout the command runs in: on to the Workspace selection.
        {{"query", "capture", "top-customers", "-l", "sales", "--directory", "apps"}, co_.path(), 2, link},
        // An unlinked checkout without --lakehouse or --workspace.
        {{"query", "capture", "top-customers"}, co_.path(), 2, link},
        {{"query", "test", "top-customers", "--param", "q=a", "--param", "limit=1"}, other.path(), 2, link},
        // Outside any checkout, --directory leads nowhere: the service says so.
        {{"query", "capture", "top-customers", "-l", "sales", "--directory", home_.path(), "--workspace", "finance"},
         home_.path(), 4, "not inside a Workspace checkout; run `vexamoor workspace init` first"},
    };
    // Every case runs against the same fixture. Apart from the one successful capture into other,
    // which rewrites that checkout's files, the cases fail and change nothing.
    for (const auto& c : cases) {
        auto o = vx(c.args, c.cwd);
        EXPECT_EQ(o.status, c.status) << o.err;
        if (!c.message.empty()) {
            EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        }
    }
}

}  // namespace
}  // namespace vexamoor::e2e
