// End-to-end runs of the query, table and file commands: the built executable
// against the fake platform's lake area on loopback, authenticated by an
// environment token (and, on the main road, by a profile whose credential is
// in a real secret service), with queries sent to a second loopback server
// named by VEXAMOOR_LAKE_QUERY_GATEWAY_URL. Every leaf in table, JSON and
// YAML, legacy and v1; transfers cut mid-body and sources that change while
// they are sent. Every case checks the exit status and both streams.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/value.h"
#include "testsupport/e2e/e2e_expect.h"
#include "testsupport/e2e/e2e_profile.h"
#include "testsupport/e2e/e2e_support.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "testsupport/http_server.h"

namespace vexamoor::e2e {
namespace {

using testsupport::Exchange;
using testsupport::FakePlatform;

// Token that both the fake platform and QueryGateway accept; environment() passes it as
// VEXAMOOR_TOKEN to every LakeE2E run.
constexpr const char* kToken = "vxe2e-lake-token";
// Second accepted token, used only by LakeProfileE2E, which stores it in the secret service
// instead of the environment; the gateway accepts it too, so profile-authenticated queries are
// recorded like any other.
constexpr const char* kProfileToken = "vxe2e-lake-profile-token";

// Workspace ids that seed registers for finance, marketing and bulk; tests also pass them where a
// UUID reference must work in place of a name.
constexpr const char* kFinance = "f1a2b3c4-0000-4000-8000-000000000001";
constexpr const char* kMarketing = "f1a2b3c4-0000-4000-8000-000000000003";
constexpr const char* kBulk = "f1a2b3c4-0000-4000-8000-000000000004";
// Lakehouse ids; expected gateway bodies and platform request paths are built from them.
constexpr const char* kSales = "5a1e5000-0000-4000-8000-000000000001";
constexpr const char* kLedger = "5a1e5000-0000-4000-8000-000000000002";
constexpr const char* kCampaigns = "5a1e5000-0000-4000-8000-000000000003";
// Seeded in finance with no schemas; only ADroppedDownloadLeavesNothing points its download route
// at a storage answer that is cut short.
constexpr const char* kDrop = "5a1e5000-0000-4000-8000-000000000009";  // a file area whose storage drops
// A well-formed file id; besides the cut download, SettingsFailOnlyTheCommandsThatUseThem uses it
// as a UUID that no Lakehouse holds, so a delete reaches the platform and gets status 4.
constexpr const char* kCutFile = "f17e0000-0000-4000-8000-0000000000c7";
// seed creates lake-001 through lake-150 in the bulk Workspace, so lake-140 lies past the first
// 100 and a name lookup must fetch page 2.
constexpr int kBulkCount = 150;  // two pages of 100 when a name is looked up

// Exact standard-error text expected when a download uses the legacy -o PATH destination; it is
// compared byte for byte, trailing newline included.
constexpr const char* kRetainedNotice =
    "Deprecated: download -o/--output PATH; use --output-file PATH and put format flags before file. Legacy "
    "meanings remain for two subsequent stable releases and at least 30 days, until an announced breaking "
    "release.\n";

// Downloads may carry the file itself on standard output, so their failures
// come without the legacy notice.
std::string download_failure(const std::string& message) { return message + "\n"; }
// Builds the n-th bulk Lakehouse id by zero-padding n into the last twelve-digit group, e.g. 7
// gives b0000000-0000-4000-8000-000000000007; the 36-character result fits the 64-byte buffer.
std::string bulk_id(int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "b0000000-0000-4000-8000-%012d", n);
    return buf;
}

// The lake's answer to every query: numbers past 64 bits, with trailing
// zeros and with exponents, and a column name given twice.
constexpr const char* kAnswer =
    R"({"columns":["id","amount","big","ratio","tag","tag"],)"
    R"("rows":[[1,1.50,123456789012345678901234567890,6.02e23,"a","b"],)"
    R"([2,0.10,-98765432109876543210,1E-7,null,true]],"row_count":2})";

// Legacy table form of kAnswer: where a column name repeats, both tag columns show the row's later
// cell (row 1's "a" becomes "b", row 2's null becomes true), true prints as yes, and every number
// keeps its literal; columns are padded to the widest cell plus two spaces.
const std::string kLegacyTable =
    "id  amount  big                             ratio    tag  tag\n"
    "1   1.50    123456789012345678901234567890  6.02e23  b    b\n"
    "2   0.10    -98765432109876543210           1E-7     yes  yes\n";
// The v1 table keeps each cell in its own column, so "a" survives and the null prints as "-".
const std::string kV1Table =
    "id  amount  big                             ratio    tag  tag\n"
    "1   1.50    123456789012345678901234567890  6.02e23  a    b\n"
    "2   0.10    -98765432109876543210           1E-7     -    yes\n";
// Legacy JSON turns each row into an object with sorted keys; the repeated tag key keeps only the
// row's last value, and numbers are copied as literals, so 1.50 keeps its trailing zero.
const std::string kLegacyJSON =
    R"([{"amount":1.50,"big":123456789012345678901234567890,"id":1,"ratio":6.02e23,"tag":"b"},)"
    R"({"amount":0.10,"big":-98765432109876543210,"id":2,"ratio":1E-7,"tag":true}])" "\n";
// v1 JSON keeps columns and rows as arrays in the answer's order and adds max_rows, the cap the
// run sent, so callers pass the cap they expect, e.g. 7 for --max-rows 7.
std::string v1_json(int max_rows) {
    return R"({"schema_version":1,"columns":["id","amount","big","ratio","tag","tag"],)"
           R"("rows":[[1,1.50,123456789012345678901234567890,6.02e23,"a","b"],)"
           R"([2,0.10,-98765432109876543210,1E-7,null,true]],"row_count":2,"max_rows":)" +
           std::to_string(max_rows) + R"(,"limit_reached":false})" "\n";
}
// Legacy YAML tags every number with !!int or !!float so a reader keeps its kind and every digit;
// strings and booleans stay untagged, and the repeated tag key again keeps the last value.
const std::string kLegacyYAML =
    "-   amount: !!float 1.50\n"
    "    big: !!int 123456789012345678901234567890\n"
    "    id: !!int 1\n"
    "    ratio: !!float 6.02e23\n"
    "    tag: b\n"
    "-   amount: !!float 0.10\n"
    "    big: !!int -98765432109876543210\n"
    "    id: !!int 2\n"
    "    ratio: !!float 1E-7\n"
    "    tag: true\n";
// v1 YAML mirrors v1_json as nested sequences with four-space indentation; the null cell stays
// null instead of being folded into the other tag column.
std::string v1_yaml(int max_rows) {
    return "schema_version: 1\n"
           "columns:\n    - id\n    - amount\n    - big\n    - ratio\n    - tag\n    - tag\n"
           "rows:\n"
           "    -   - !!int 1\n        - !!float 1.50\n        - !!int 123456789012345678901234567890\n"
           "        - !!float 6.02e23\n        - a\n        - b\n"
           "    -   - !!int 2\n        - !!float 0.10\n        - !!int -98765432109876543210\n"
           "        - !!float 1E-7\n        - null\n        - true\n"
           "row_count: 2\n"
           "max_rows: " + std::to_string(max_rows) + "\nlimit_reached: false\n";
}

// A loopback lake query endpoint: answers kAnswer to an accepted token and
// keeps the bodies it was sent.
class QueryGateway {
public:
    // The handler runs on the server's own threads while the test thread may call bodies(), so
    // every access to bodies_ holds mu_.
    QueryGateway() {
        server_.route("POST", "/api/lake/query", [this](Exchange& ex) {
            const auto& req = ex.request();
            // A request carrying neither accepted bearer token gets 401 and is not recorded, so
            // bodies() holds only authenticated queries.
            if (req.header("Authorization") != std::string("Bearer ") + kToken &&
                req.header("Authorization") != std::string("Bearer ") + kProfileToken) {
                ex.respond(401, {{"Content-Type", "application/json"}}, R"({"detail":"Not authenticated"})");
                return;
            }
            {
                std::lock_guard lk(mu_);
                // The raw body is stored as sent, so tests can compare the exact JSON, key order
                // included.
                bodies_.push_back(req.body);
            }
            ex.respond(200, {{"Content-Type", "application/json"}}, kAnswer);
        });
    }
    // Base URL without a trailing slash; LakeE2E appends "/" so that runs check an endpoint given
    // with a trailing slash, while LakeProfileE2E passes it bare.
    std::string url() const { return server_.url(); }
    // Returns a copy taken under the lock, so the caller can iterate while the server keeps
    // recording.
    std::vector<std::string> bodies() const {
        std::lock_guard lk(mu_);
        return bodies_;
    }

private:
    testsupport::HttpServer server_;
    // mutable so that the const bodies() can lock it.
    mutable std::mutex mu_;
    std::vector<std::string> bodies_;
};

// The Workspaces and Lakehouses of the suite's platform.
void seed(FakePlatform& p) {
    // Both tokens are accepted, so environment-token runs and profile runs authenticate against
    // the same seeded platform.
    p.accept_token(kToken);
    p.accept_token(kProfileToken);
    p.add_workspace({kFinance, "finance", "Finance", "", 1});
    p.add_workspace({kMarketing, "marketing", "Marketing", "", 1});
    p.add_workspace({kBulk, "bulk", "Bulk", "", 1});
    p.add_lakehouse({kSales, "sales", "sales", kFinance, "finance", "", 2, {"bronze", "silver"}});
    // Only sales (bronze, silver) and campaigns (raw) are given schemas; ledger and drop get none,
    // which is why table list shows just those three rows.
    p.add_lakehouse({kLedger, "Ledger", "ledger", kFinance, "finance", "", 0, {}});
    p.add_lakehouse({kCampaigns, "campaigns", "campaigns", kMarketing, "marketing", "", 1, {"raw"}});
    p.add_lakehouse({kDrop, "drop", "drop", kFinance, "finance", "", 0, {}});
    // One name in two Workspaces.
    p.add_lakehouse({"5a1e5000-0000-4000-8000-00000000000a", "shared", "shared", kFinance, "finance", "", 0, {}});
    // Same name as the finance "shared" but capitalised, so the all-workspaces lookup of SHARED
    // matching both shows that name matching ignores case.
    p.add_lakehouse({"5a1e5000-0000-4000-8000-00000000000b", "Shared", "shared-m", kMarketing, "marketing", "", 0, {}});
    // Names lake-001 to lake-150, all in bulk, exceed one page of 100 so lookups by name must
    // page.
    for (int n = 1; n <= kBulkCount; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "lake-%03d", n);
        p.add_lakehouse({bulk_id(n), name, name, kBulk, "bulk", "", 0, {}});
    }
}

class LakeE2E : public ::testing::Test {
protected:
    // Seeding per test gives each case a fresh platform; the config directory is created so
    // VEXAMOOR_CONFIG_HOME names an existing directory.
    void SetUp() override {
        seed(platform_);
        std::filesystem::create_directories(config());
    }

    // The config directory lives inside the per-test temporary home, so nothing is shared between
    // tests.
    std::string config() const { return home_.file("config"); }

    // The environment token, the platform, and the query endpoint (with a
    // trailing slash) unless `extra` names another.
    std::vector<std::string> environment(std::vector<std::string> extra = {}) const {
        // Base set every run gets: token, platform host, tenant and config home.
        std::vector<std::string> set = {"VEXAMOOR_TOKEN=" + std::string(kToken), "VEXAMOOR_HOST=" + platform_.url(),
                                        "VEXAMOOR_TENANT_ID=" + std::string(kFakeTenant),
                                        "VEXAMOOR_CONFIG_HOME=" + config()};
        // Only the prefix is checked, so a test naming its own gateway, or a value that names
        // none, replaces the default instead of adding a second entry.
        const bool gateway_named = std::any_of(extra.begin(), extra.end(), [](const std::string& v) {
            return v.starts_with("VEXAMOOR_LAKE_QUERY_GATEWAY_URL=");
        });
        // Default endpoint with a trailing slash, so every default run also checks that the slash
        // is tolerated.
        if (!gateway_named) set.push_back("VEXAMOOR_LAKE_QUERY_GATEWAY_URL=" + gateway_.url() + "/");
        // Extra entries come after the base set, e.g. VEXAMOOR_WORKSPACE or the bad settings of
        // SettingsFailOnlyTheCommandsThatUseThem.
        set.insert(set.end(), extra.begin(), extra.end());
        return scrubbed_environment(set);
    }
    Outcome vx(const std::vector<std::string>& args, std::vector<std::string> extra = {}) const {
        // Each run gets no input and starts in the temporary home, which is not a linked checkout.
        return run(vexamoor_path(), args, {environment(std::move(extra)), "", home_.path()});
    }
    Batch batch(std::vector<std::string> extra = {}) const {
        // extra is captured by value so the lambda outlives the caller's vector; the second
        // argument, the input a case may be added with, is not passed on, so every batched case
        // runs with empty input.
        return Batch([this, extra](const std::vector<std::string>& args, const std::string&) { return vx(args, extra); });
    }
    // Requests the platform received for a path (the query string ignored).
    size_t requests_to(const std::string& method, const std::string& path) {
        size_t n = 0;
        // Counts by adding each comparison's bool; path excludes the query string, so paged
        // lookups all count as one path.
        for (const auto& r : platform_.server().requests()) n += r.method == method && r.path == path;
        return n;
    }

    FakePlatform platform_;
    QueryGateway gateway_;
    TempDir home_;
};

TEST_F(LakeE2E, QueryInEveryFormatAndSchema) {
    Batch b = batch();
    // The SQL ends in a newline to show it is sent untrimmed, and two Lakehouses are given as one
    // comma-separated -l value.
    const std::vector<std::string> query = {"query", "select *\n", "-l", "sales,ledger", "--workspace", "finance"};
    auto with = [&](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Table output carries no notice on standard error, while legacy JSON and YAML do, as the
    // expectations below show.
    auto& table = b.add(query);
    auto& json = b.add(with(query, {"-o", "json"}));
    auto& yaml = b.add(with(query, {"-o", "yaml"}));
    auto& v1_table = b.add(with(query, {"--result-schema", "v1"}));
    // The only case with --max-rows, so exactly one body should carry max_rows 7.
    auto& v1_json_out = b.add(with(query, {"-o", "json", "--result-schema", "v1", "--max-rows", "7"}));
    auto& v1_yaml_out = b.add(with(query, {"-o", "yaml", "--result-schema", "v1"}));
    // The hidden mounts run the same record.
    auto& sql = b.add({"sql", "execute", "select *\n", "-l", "sales", "--workspace", "finance", "-o", "json"});
    // Names the Workspace by UUID rather than name and must print both the deprecated-spelling
    // line and the legacy result notice.
    auto& lake = b.add({"lake", "query", "select *\n", "-l", "sales", "--workspace", kFinance, "-o", "json"});
    // Runs every added case; the references above then hold each case's status and streams.
    b.run();

    EXPECT_OUTCOME(table, 0, kLegacyTable, "");
    EXPECT_OUTCOME(json, 0, kLegacyJSON, kLegacyResultNotice);
    EXPECT_OUTCOME(yaml, 0, kLegacyYAML, kLegacyResultNotice);
    EXPECT_OUTCOME(v1_table, 0, kV1Table, "");
    EXPECT_OUTCOME(v1_json_out, 0, v1_json(7), "");
    // No --max-rows was given, so the v1 output reports the default cap of 1000.
    EXPECT_OUTCOME(v1_yaml_out, 0, v1_yaml(1000), "");
    EXPECT_OUTCOME(sql, 0, kLegacyJSON, kLegacyResultNotice);
    EXPECT_OUTCOME(lake, 0, kLegacyJSON, deprecated_spelling("lake query", "query") + kLegacyResultNotice);

    // What the query endpoint received: the SQL untrimmed, the Lakehouse
    // references as given, the selected Workspace's id, the row cap.
    const auto bodies = gateway_.bodies();
    // Eight cases, each posting exactly one query.
    ASSERT_EQ(bodies.size(), 8u);
    // With an endpoint configured, the platform's own query route must see nothing.
    EXPECT_EQ(requests_to("POST", "/api/lake/query"), 0u) << "queries go to the configured endpoint";
    size_t capped = 0;
    for (const auto& body : bodies) {
        auto v = json::parse(body);
        ASSERT_TRUE(v.ok()) << body;
        EXPECT_EQ(v->find("sql")->as_string(), "select *\n");
        EXPECT_EQ(v->find("workspace_id")->as_string(), kFinance);
        // Compacting the parsed value compares the literal as written, so only the --max-rows 7
        // case counts.
        capped += json::compact(*v->find("max_rows")) == "7";
    }
    EXPECT_EQ(capped, 1u);
    // One body must match exactly: keys sorted, the Lakehouse references as typed, the default cap
    // of 1000 and the finance UUID.
    EXPECT_NE(std::find(bodies.begin(), bodies.end(),
                        R"({"lakehouses":["sales","ledger"],"max_rows":1000,"sql":"select *\n","workspace_id":")" +
                            std::string(kFinance) + "\"}"),
              bodies.end());

    // A YAML reader keeps every digit and the kind of every number.
    const YAML::Node legacy = YAML::Load(yaml.out);
    // yaml-cpp reports the resolved long form of the !!int tag, so this checks the tag survived
    // rather than the scalar being guessed as a string.
    EXPECT_EQ(legacy[0]["big"].Tag(), "tag:yaml.org,2002:int");
    EXPECT_EQ(legacy[0]["big"].Scalar(), "123456789012345678901234567890");
    EXPECT_EQ(legacy[1]["amount"].Tag(), "tag:yaml.org,2002:float");
    EXPECT_EQ(legacy[1]["amount"].Scalar(), "0.10");
    const YAML::Node v1 = YAML::Load(v1_yaml_out.out);
    EXPECT_EQ(v1["rows"][1][2].Scalar(), "-98765432109876543210");
    EXPECT_EQ(v1["rows"][1][2].Tag(), "tag:yaml.org,2002:int");
    EXPECT_EQ(v1["rows"][0][3].Tag(), "tag:yaml.org,2002:float");
    EXPECT_EQ(v1["max_rows"].as<int>(), 1000);
}

// Any number JSON allows is a cell's exact literal, however far beyond a
// 64-bit float it lies; an answer that is not JSON stays a failed exchange.
TEST_F(LakeE2E, NumbersBeyondTheFloatRangeKeepTheirLiteral) {
    // Answers with exponents a double cannot hold: 1e400 overflows and 1e-400 underflows, so any
    // float conversion would lose the literal.
    testsupport::HttpServer lake;
    lake.route("POST", "/api/lake/query", [](Exchange& ex) {
        ex.respond(200, {{"Content-Type", "application/json"}},
                   R"({"columns":["a","b"],"rows":[[1e400,-1E+400],[1e-400,2]],"row_count":2})");
    });
    // The row ends in a trailing comma, making the body invalid JSON despite the 200 status.
    testsupport::HttpServer broken;
    broken.route("POST", "/api/lake/query", [](Exchange& ex) {
        ex.respond(200, {{"Content-Type", "application/json"}}, R"({"columns":["a"],"rows":[[1e400,]],"row_count":1})");
    });
    const std::vector<std::string> gateway = {"VEXAMOOR_LAKE_QUERY_GATEWAY_URL=" + lake.url() + "/"};
    Batch b = batch(gateway);
    // The explicit "query execute" form must behave like the bare query form.
    auto& table = b.add({"query", "execute", "select 1", "-l", "sales", "--workspace", "finance"});
    auto& json = b.add({"query", "execute", "select 1", "-l", "sales", "--workspace", "finance", "-o", "json",
                        "--result-schema", "v1"});
    auto& yaml = b.add({"query", "execute", "select 1", "-l", "sales", "--workspace", "finance", "-o", "yaml"});
    // table read sends its SQL to the same endpoint, so it also prints the out-of-range literals
    // unchanged.
    auto& read = b.add({"table", "read", "bronze.events", "-l", "sales", "--workspace", "finance", "-o", "json"});
    b.run();
    // The table keeps each literal's case and sign, e.g. -1E+400, with columns padded as usual.
    EXPECT_OUTCOME(table, 0, "a       b\n1e400   -1E+400\n1e-400  2\n", "");
    EXPECT_OUTCOME(json, 0,
                   R"({"schema_version":1,"columns":["a","b"],"rows":[[1e400,-1E+400],[1e-400,2]],"row_count":2,)"
                   R"("max_rows":1000,"limit_reached":false})" "\n",
                   "");
    // Legacy YAML tags the exponent literals as floats and the plain 2 as an int.
    EXPECT_OUTCOME(yaml, 0,
                   "-   a: !!float 1e400\n    b: !!float -1E+400\n-   a: !!float 1e-400\n    b: !!int 2\n",
                   kLegacyResultNotice);
    EXPECT_OUTCOME(read, 0, R"([{"a":1e400,"b":-1E+400},{"a":1e-400,"b":2}])" "\n", kLegacyResultNotice);

    // Run on its own because it needs a different endpoint than the batch.
    const Outcome unreadable = vx({"query", "execute", "select 1", "-l", "sales", "--workspace", "finance"},
                                  {"VEXAMOOR_LAKE_QUERY_GATEWAY_URL=" + broken.url() + "/"});
    // An unparsable answer exits 6 with the same message as an unreachable platform, and prints
    // nothing on standard output.
    EXPECT_OUTCOME(unreadable, 6, "", legacy_failure("could not reach the VexaMoor platform"));
}

TEST_F(LakeE2E, QueriesWithoutAnEndpointGoToThePlatform) {
    // The fake platform's own query answer names the Lakehouse and echoes the SQL.
    const Outcome r = run(vexamoor_path(), {"query", "select 1", "-l", "sales", "--workspace", "finance", "-o", "json"},
                          {environment({"VEXAMOOR_LAKE_QUERY_GATEWAY_URL= // "}), "", home_.path()});
    EXPECT_OUTCOME(r, 0, R"([{"lakehouse":"sales","sql":"select 1"}])" "\n", kLegacyResultNotice);
    // Exactly one query reached the platform, and none reached the gateway.
    EXPECT_EQ(requests_to("POST", "/api/lake/query"), 1u);
    EXPECT_TRUE(gateway_.bodies().empty());
}

TEST_F(LakeE2E, QueryFailures) {
    Batch b = batch();
    // Whitespace-only SQL counts as empty and fails with status 2.
    auto& blank = b.add({"query", " \n", "-l", "sales", "--workspace", "finance"});
    // One above the 50000 maximum.
    auto& rows = b.add({"query", "select 1", "-l", "sales", "--workspace", "finance", "--max-rows", "50001"});
    // No --workspace, no VEXAMOOR_WORKSPACE, and the working directory is the temporary home, so
    // no Workspace can be found.
    auto& no_workspace = b.add({"query", "select 1", "-l", "sales"});
    // Only the status is checked here, not the wording.
    auto& no_lakehouse = b.add({"query", "select 1", "--workspace", "finance"});
    // The table name has three parts, yet the limit check is what the expected error reports.
    auto& limit = b.add({"table", "read", "a.b.c", "-l", "sales", "--workspace", "finance", "--limit", "0"});
    // A one-part name fails qualification with the default limit.
    auto& qualified = b.add({"table", "read", "events", "-l", "sales", "--workspace", "finance"});
    b.run();
    EXPECT_OUTCOME(blank, 2, "", legacy_failure("SQL must not be empty"));
    EXPECT_OUTCOME(rows, 2, "", legacy_failure("--max-rows must be between 1 and 50000"));
    EXPECT_OUTCOME(no_workspace, 2, "",
                   legacy_failure("no Workspace specified -- pass --workspace or run inside a linked checkout"));
    EXPECT_EQ(no_lakehouse.status, 2) << no_lakehouse.err;
    EXPECT_OUTCOME(limit, 2, "", legacy_failure("--limit must be between 1 and 50000"));
    EXPECT_OUTCOME(qualified, 2, "", legacy_failure("table must be qualified as schema.table"));
    // Every case fails before any query leaves, so the gateway records none.
    EXPECT_TRUE(gateway_.bodies().empty()) << "nothing is sent before the local checks pass";
}

TEST_F(LakeE2E, TablesInEveryFormat) {
    // Without --workspace the listing spans every Workspace; a null row count prints as "-".
    const std::string all_tables =
        "lakehouse  schema  table   kind   rows\n"
        "sales      bronze  events  table  -\n"
        "sales      silver  events  table  -\n"
        "campaigns  raw     events  table  -\n";
    const std::string finance_json =
        R"([{"kind":"table","lakehouse":"sales","rows":null,"schema":"bronze","table":"events"},)"
        R"({"kind":"table","lakehouse":"sales","rows":null,"schema":"silver","table":"events"}])" "\n";
    Batch b = batch();
    auto& everything = b.add({"table", "list"});
    auto& json = b.add({"table", "list", "--workspace", "finance", "-o", "json", "--result-schema", "v1"});
    // CAMPAIGNS in capitals still matches campaigns, and the legacy ls spelling adds a deprecation
    // line.
    auto& yaml = b.add({"table", "ls", "--lakehouse", "CAMPAIGNS", "-o", "yaml"});
    // campaigns is in marketing, so filtering finance by it matches nothing; that is still status
    // 0 with a message.
    auto& none = b.add({"table", "list", "--workspace", "finance", "--lakehouse", "campaigns"});
    auto& read_legacy = b.add({"table", "read", "bronze.events", "-l", "sales", "--workspace", "finance"});
    auto& read_json = b.add({"table", "read", "bronze.events", "-l", "sales", "--workspace", "finance", "-o", "json"});
    auto& read_yaml = b.add({"table", "read", "bronze.events", "-l", "sales", "--workspace", "finance", "-o",
                             "yaml", "--result-schema", "v1", "--limit", "5"});
    // The schema name holds a double quote, which the generated SQL must double inside the quoted
    // identifier.
    auto& read_v1 = b.add({"lake", "table", "read", R"(bro"nze.events)", "-l", "sales", "--workspace", "finance",
                           "--result-schema", "v1"});
    b.run();
    EXPECT_OUTCOME(everything, 0, all_tables, "");
    EXPECT_OUTCOME(json, 0, finance_json, "");
    EXPECT_OUTCOME(yaml, 0,
                   "-   kind: table\n    lakehouse: campaigns\n    rows: null\n    schema: raw\n    table: events\n",
                   deprecated_spelling("table ls", "table list"));
    EXPECT_OUTCOME(none, 0, "No tables matched Lakehouse \"campaigns\" in Workspace \"finance\".\n", "");
    EXPECT_OUTCOME(read_legacy, 0, kLegacyTable, "");
    // The gateway answers kAnswer to any SQL, so table read output equals the query output in each
    // format.
    EXPECT_OUTCOME(read_json, 0, kLegacyJSON, kLegacyResultNotice);
    // --limit 5 becomes the reported max_rows, as the generated LIMIT 5 confirms below.
    EXPECT_OUTCOME(read_yaml, 0, v1_yaml(5), "");
    EXPECT_OUTCOME(read_v1, 0, kV1Table, deprecated_spelling("lake table read", "table read"));

    std::vector<std::string> sql;
    // Four table read cases sent four bodies; sorting makes the comparison independent of run
    // order.
    for (const auto& body : gateway_.bodies()) sql.push_back(json::parse(body)->find("sql")->as_string());
    std::sort(sql.begin(), sql.end());
    // Identifiers are quoted and the default limit is 100, e.g. bronze.events becomes
    // "bronze"."events" LIMIT 100.
    EXPECT_EQ(sql, (std::vector<std::string>{R"(SELECT * FROM "bro""nze"."events" LIMIT 100)",
                                             R"(SELECT * FROM "bronze"."events" LIMIT 100)",
                                             R"(SELECT * FROM "bronze"."events" LIMIT 100)",
                                             R"(SELECT * FROM "bronze"."events" LIMIT 5)"}));

    // A Workspace named by the environment alone does not narrow the listing;
    // typed on the command line it does.
    const Outcome env_only = vx({"table", "list"}, {"VEXAMOOR_WORKSPACE=finance"});
    EXPECT_OUTCOME(env_only, 0, all_tables, "");
    // The typed --workspace marketing overrides the environment's finance.
    const Outcome typed = vx({"table", "list", "--workspace", "marketing", "--lakehouse", "sales"},
                             {"VEXAMOOR_WORKSPACE=finance"});
    EXPECT_OUTCOME(typed, 0, "No tables matched Lakehouse \"sales\" in Workspace \"marketing\".\n", "");
}

TEST_F(LakeE2E, FilesFromUploadToDeletion) {
    // A name with a space and an upper-case extension; text/csv below shows the extension match
    // ignores case.
    const std::string source = home_.file("Daily Report.CSV");
    write_file(source, "day,total\n1,1.50\n");
    // Declared but not used in the checks below.
    const std::string id_json_key = R"("file_id":")";

    // Upload: the file's name, its own path, and its content type by extension.
    const Outcome up = vx({"file", "upload", "sales", source, "--workspace", "finance", "--path", "in/./daily.csv",
                           "-o", "json", "--result-schema", "v1"});
    ASSERT_EQ(up.status, 0) << up.err;
    auto doc = json::parse(up.out);
    ASSERT_TRUE(doc.ok()) << up.out;
    // The file id is issued by the platform, so it is read back and used in every later
    // expectation.
    const std::string id = doc->find("result")->find("file_id")->as_string();
    EXPECT_EQ(up.out, R"({"schema_version":1,"action":"file.upload","result":{"file_id":")" + id +
                          R"(","filename":"Daily Report.CSV","path":"in/daily.csv","size_bytes":17}})" "\n");
    EXPECT_EQ(up.err, "");
    // Checks every request so far: the initiate body names the content type, and the storage PUT
    // carries it with the exact bytes.
    const auto uploads = platform_.server().requests();
    for (const auto& r : uploads) {
        if (r.path == "/api/files/upload/initiate") {
            EXPECT_NE(r.body.find(R"("content_type":"text/csv")"), std::string::npos) << r.body;
        }
        if (r.method == "PUT") {
            EXPECT_EQ(r.header("Content-Type"), "text/csv");
            EXPECT_EQ(r.body, "day,total\n1,1.50\n");
        }
    }
    // Legacy forms of the upload, under another name resolved through pages.
    Batch more = batch();
    // lake-140 is in bulk past the first page of 100, and put is the legacy spelling of upload.
    auto& up_text = more.add({"file", "put", "lake-140", source, "--workspace", "bulk"});
    auto& up_yaml = more.add({"file", "upload", "lake-140", source, "--workspace", "bulk", "-o", "yaml"});
    more.run();
    // Legacy outputs embed the unknown id, so only the fixed start and end are checked.
    for (const Outcome* o : {&up_text, &up_yaml}) {
        EXPECT_EQ(o->status, 0) << o->err;
        EXPECT_TRUE(o->out.starts_with("Uploaded Daily Report.CSV -> Daily Report.CSV (") && o->out.ends_with(").\n"))
            << o->out;
    }
    EXPECT_EQ(up_text.err, deprecated_spelling("file put", "file upload"));
    EXPECT_EQ(up_yaml.err, kLegacyResultNotice);
    // Counts page-2 lookups filtered by the bulk Workspace; each of the two uploads must make one.
    size_t second_pages = 0;
    for (const auto& r : platform_.server().requests()) {
        second_pages += r.path == "/api/lakehouses" && r.target.find("page=2") != std::string::npos &&
                        r.target.find(std::string("workspace_id=") + kBulk) != std::string::npos;
    }
    EXPECT_EQ(second_pages, 2u) << "lake-140 is found on the second page of 100";

    const std::string out_file = home_.file("copy.csv");
    const std::string retained = home_.file("retained.csv");
    Batch b = batch();
    auto& list = b.add({"file", "list", "sales", "--workspace", "finance"});
    auto& list_json = b.add({"file", "ls", kSales, "--workspace", "finance", "-o", "json"});
    // --all with YAML output under the hidden lake mount.
    auto& list_yaml = b.add({"lake", "file", "list", "sales", "--all", "-o", "yaml", "--workspace", "finance"});
    auto& list_empty = b.add({"file", "list", "ledger", "--workspace", "finance"});
    // --all combined with --page is refused with status 2.
    auto& list_typed = b.add({"file", "list", "sales", "--all", "--page", "1", "--workspace", "finance"});
    // Without a destination the raw bytes go to standard output.
    auto& raw = b.add({"file", "download", "sales", id, "--workspace", "finance"});
    // Global flags placed before the command still leave the file on standard output, with no v1
    // envelope.
    auto& raw_v1 = b.add({"-o", "json", "--result-schema", "v1", "file", "get", "sales", id, "--workspace",
                          "finance"});
    auto& to_file = b.add({"file", "download", "sales", id, "--workspace", "finance", "--output-file", out_file});
    // With --output-file the v1 YAML report names the file id, destination and size.
    auto& to_file_v1 = b.add({"--result-schema", "v1", "-o", "yaml", "file", "download", "sales", id, "--workspace",
                              "finance", "--output-file", out_file + ".v1"});
    // -o after the command is the legacy destination meaning, so it writes the file and prints
    // kRetainedNotice.
    auto& legacy_dest = b.add({"--result-schema", "v1", "file", "download", "sales", id, "--workspace", "finance",
                               "-o", retained});
    // The --output-file= form with an empty value is refused.
    auto& empty_dest = b.add({"file", "download", "sales", id, "--workspace", "finance", "--output-file="});
    // An empty legacy -o together with --output-file is refused, naming both destinations.
    auto& conflict = b.add({"file", "download", "sales", id, "--workspace", "finance", "-o", "", "--output-file",
                            out_file + ".x"});
    b.run();

    // The id column is padded to the 36-character UUID plus two spaces.
    EXPECT_OUTCOME(list, 0,
                   "id                                    path          filename          size_bytes\n" + id +
                       "  in/daily.csv  Daily Report.CSV  17\n",
                   "");
    EXPECT_OUTCOME(list_json, 0,
                   R"([{"filename":"Daily Report.CSV","id":")" + id + R"(","path":"in/daily.csv","size_bytes":17}])"
                   "\n",
                   deprecated_spelling("file ls", "file list"));
    EXPECT_OUTCOME(list_yaml, 0,
                   "-   filename: Daily Report.CSV\n    id: " + id + "\n    path: in/daily.csv\n    size_bytes: 17\n",
                   deprecated_spelling("lake file list", "file list"));
    EXPECT_OUTCOME(list_empty, 0, "No files.\n", "");
    EXPECT_OUTCOME(list_typed, 2, "", legacy_failure("--all cannot be combined with --page"));
    EXPECT_OUTCOME(raw, 0, "day,total\n1,1.50\n", "");
    EXPECT_OUTCOME(raw_v1, 0, "day,total\n1,1.50\n", deprecated_spelling("file get", "file download"));
    EXPECT_OUTCOME(to_file, 0, "Wrote 17 bytes to " + out_file + ".\n", "");
    EXPECT_EQ(read_file(out_file), "day,total\n1,1.50\n");
    // Masks with perms::all so only the mode bits compare; the written copy must be owner read and
    // write only.
    EXPECT_EQ(std::filesystem::status(out_file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_OUTCOME(to_file_v1, 0,
                   "schema_version: 1\naction: file.download\nresult:\n    file_id: " + id + "\n    output_file: " +
                       out_file + ".v1\n    size_bytes: 17\n",
                   "");
    EXPECT_OUTCOME(legacy_dest, 0, "Wrote 17 bytes to " + retained + ".\n", kRetainedNotice);
    EXPECT_EQ(read_file(retained), "day,total\n1,1.50\n");
    EXPECT_OUTCOME(empty_dest, 2, "", download_failure("--output-file requires a non-empty destination path"));
    EXPECT_OUTCOME(conflict, 2, "",
                   download_failure("conflicting download destinations: legacy --output targets \"raw stdout (empty "
                                  "legacy destination)\"; --output-file targets \"" +
                                  out_file + ".x\"; use only --output-file PATH"));

    // Deletion needs --yes, and never asks.
    Batch d = batch();
    // The y answer is given, yet the command refuses without --yes.
    auto& refused = d.add({"file", "delete", "sales", id, "--workspace", "finance"}, "y\n");
    // A file path in place of an id fails with status 2 before deletion is attempted.
    auto& not_uuid = d.add({"file", "delete", "sales", "daily.csv", "--yes", "--workspace", "finance"});
    d.run();
    EXPECT_OUTCOME(refused, 2, "", legacy_failure("refusing to delete without --yes"));
    EXPECT_OUTCOME(not_uuid, 2, "", legacy_failure("file id \"daily.csv\" is not a UUID"));
    const Outcome deleted =
        vx({"file", "delete", "sales", id, "--yes", "--workspace", "finance", "-o", "json", "--result-schema", "v1"});
    EXPECT_OUTCOME(deleted, 0,
                   R"({"schema_version":1,"action":"file.delete","result":{"file_id":")" + id +
                       R"(","lakehouse_ref":"sales"}})" "\n",
                   "");
    // The listing confirms the file is gone.
    EXPECT_OUTCOME(vx({"file", "list", "sales", "--workspace", "finance"}), 0, "No files.\n", "");
    const Outcome again = vx({"file", "delete", "sales", id, "--yes", "--workspace", "finance"});
    // Deleting the same id again gets status 4 since the platform no longer has it.
    EXPECT_EQ(again.status, 4) << again.err;
}

// A storage answer cut off mid-body leaves no file at the destination and
// nothing on standard output.
TEST_F(LakeE2E, ADroppedDownloadLeavesNothing) {
    // The platform's download endpoint for the cut file in the drop Lakehouse.
    const std::string download = std::string("/api/lakehouses/") + kDrop + "/files/" + kCutFile + "/download";
    // The overridden download route hands out a storage URL on the same fake platform.
    platform_.override_route("GET", download, 200, R"({"download_url":")" + platform_.url("/cut-storage") + "\"}");
    platform_.handle("GET", "/cut-storage", [](Exchange& ex) {
        // The raw response promises 100000 bytes but carries only 4096, so the body ends short.
        ex.write_raw("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\n" +
                     std::string(4096, 'x'));
    });
    const std::string dir = home_.file("downloads");
    std::filesystem::create_directories(dir);
    const std::string dest = dir + "/cut.bin";
    Batch b = batch();
    // Both destinations must fail the same way.
    auto& to_file = b.add({"file", "download", "drop", kCutFile, "--workspace", "finance", "--output-file", dest});
    auto& to_stdout = b.add({"file", "download", "drop", kCutFile, "--workspace", "finance"});
    b.run();
    EXPECT_OUTCOME(to_file, 6, "", download_failure("file download was interrupted"));
    EXPECT_OUTCOME(to_stdout, 6, "", download_failure("file download was interrupted"));
    // Neither the destination nor any temporary file may exist after the interrupted write.
    EXPECT_FALSE(std::filesystem::exists(dest));
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no temporary file is left behind";

    // A file already at the destination keeps its contents.
    write_file(dest, "before");
    // Status 6 again, with the existing file left untouched.
    EXPECT_EQ(vx({"file", "download", "drop", kCutFile, "--workspace", "finance", "--output-file", dest}).status, 6);
    EXPECT_EQ(read_file(dest), "before");
}

// A source that changes size between its check and its transfer is sent, but
// never completed or registered.
TEST_F(LakeE2E, AnUploadWhoseSourceGrewRegistersNothing) {
    const std::string source = home_.file("growing.csv");
    write_file(source, "a,b\n");
    // The platform issues the upload address; meanwhile the file grows.
    platform_.handle("POST", "/api/files/upload/initiate", [&](Exchange& ex) {
        std::ofstream(source, std::ios::app) << "1,2\n";
        ex.respond(200, {{"Content-Type", "application/json"}},
                   R"({"file_id":"e0000000-0000-4000-8000-000000000001","upload_url":")" +
                       platform_.url("/grow-storage") + "\"}");
    });
    std::string received;
    // Records the bytes the storage PUT carried.
    platform_.handle("PUT", "/grow-storage", [&](Exchange& ex) {
        received = ex.request().body;
        ex.respond(200);
    });
    const Outcome r = vx({"file", "upload", "sales", source, "--workspace", "finance"});
    // The change is reported with status 2 after the transfer.
    EXPECT_OUTCOME(r, 2, "", legacy_failure("upload source changed while it was being transferred"));
    EXPECT_EQ(received, "a,b\n1,2\n") << "the bytes were sent";
    // Neither the completion call nor the Lakehouse file registration may be made.
    EXPECT_EQ(requests_to("POST", "/api/files/upload/complete"), 0u);
    EXPECT_EQ(requests_to("POST", std::string("/api/lakehouses/") + kSales + "/files"), 0u);
    // The sales Lakehouse still lists no files.
    EXPECT_OUTCOME(vx({"file", "list", "sales", "--workspace", "finance"}), 0, "No files.\n", "");
}

// Under --all-workspaces a name is looked up in every Workspace, and one that
// two Workspaces share is refused; within one Workspace it resolves.
TEST_F(LakeE2E, LakehouseNamesAcrossWorkspaces) {
    Batch b = batch();
    // campaigns exists in one Workspace only, so the all-workspaces lookup resolves.
    auto& everywhere = b.add({"file", "list", "campaigns", "--all-workspaces"});
    // SHARED matches shared in finance and Shared in marketing, so the lookup is refused with
    // status 2.
    auto& ambiguous = b.add({"file", "list", "SHARED", "--all-workspaces"});
    // Within marketing only one Lakehouse matches.
    auto& scoped = b.add({"file", "list", "shared", "--workspace", "marketing"});
    // kCampaigns is a marketing Lakehouse's UUID, so inside finance it matches nothing and fails
    // with status 4.
    auto& elsewhere = b.add({"file", "list", kCampaigns, "--workspace", "finance"});
    // A name found nowhere fails with status 4.
    auto& nowhere = b.add({"file", "list", "nothing", "--workspace", "finance"});
    b.run();
    EXPECT_OUTCOME(everywhere, 0, "No files.\n", "");
    EXPECT_OUTCOME(ambiguous, 2, "",
                   legacy_failure("Lakehouse name is ambiguous across Workspaces; use its UUID from vexamoor lakehouse "
                                  "list --all-workspaces"));
    EXPECT_OUTCOME(scoped, 0, "No files.\n", "");
    EXPECT_OUTCOME(elsewhere, 4, "",
                   legacy_failure(std::string("no Lakehouse matches \"") + kCampaigns + "\" in the selected Workspace"));
    EXPECT_OUTCOME(nowhere, 4, "", legacy_failure("no Lakehouse matches \"nothing\""));
}

// Unusable lake settings fail only the commands that need them, with every
// failing setting named.
TEST_F(LakeE2E, SettingsFailOnlyTheCommandsThatUseThem) {
    // 0s is not positive and lots is not an integer, so both settings fail.
    const std::vector<std::string> bad = {"VEXAMOOR_QUERY_TIMEOUT=0s", "VEXAMOOR_FILE_MAX_BYTES=lots"};
    const std::string both_lines =
        "VEXAMOOR_QUERY_TIMEOUT must be a positive duration\nVEXAMOOR_FILE_MAX_BYTES must be a positive integer";
    // Both messages appear in one failure, one per line.
    const std::string both = legacy_failure(both_lines);
    Batch b = batch(bad);
    auto& query = b.add({"query", "select 1", "-l", "sales", "--workspace", "finance"});
    auto& read = b.add({"table", "read", "a.b", "-l", "sales", "--workspace", "finance"});
    // Downloads report the same lines without the legacy notice, per download_failure.
    auto& download = b.add({"file", "download", "sales", kCutFile, "--workspace", "finance"});
    // The settings failure comes before the source path is used.
    auto& upload = b.add({"file", "upload", "sales", "/etc/hostname", "--workspace", "finance"});
    // Listing tables, listing files and deleting need neither setting, so they run normally.
    auto& tables = b.add({"table", "list", "--workspace", "marketing"});
    auto& files = b.add({"file", "list", "ledger", "--workspace", "finance"});
    auto& del = b.add({"file", "delete", "ledger", kCutFile, "--yes", "--workspace", "finance"});
    b.run();
    EXPECT_OUTCOME(query, 2, "", both);
    EXPECT_OUTCOME(read, 2, "", both);
    EXPECT_OUTCOME(download, 2, "", download_failure(both_lines));
    EXPECT_OUTCOME(upload, 2, "", both);
    EXPECT_OUTCOME(tables, 0, "lakehouse  schema  table   kind   rows\ncampaigns  raw     events  table  -\n", "");
    EXPECT_OUTCOME(files, 0, "No files.\n", "");
    EXPECT_EQ(del.status, 4) << del.err;  // reached the platform, which has no such file
    // No command sends a query while the settings are unusable.
    EXPECT_TRUE(gateway_.bodies().empty());
}

// The main road with a stored profile whose credential is in a real secret
// service on a private session bus.
class LakeProfileE2E : public ::testing::Test {
protected:
    // The private secret service is started once for the suite and shared; it stays null when
    // unavailable, which SetUp checks before using it.
    static void SetUpTestSuite() {
        if (PrivateKeyring::available()) keyring_ = new PrivateKeyring();
    }
    static void TearDownTestSuite() {
        delete keyring_;
        keyring_ = nullptr;
    }
    void SetUp() override {
        // Skipping here keeps keyring_ from being dereferenced when it was never created.
        if (!PrivateKeyring::available()) GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";
        ASSERT_TRUE(keyring_->ok()) << "the private secret service did not start";
        // Each test gets a freshly seeded platform.
        seed(platform_);
    }
    Outcome vx(const std::vector<std::string>& args) const {
        // No VEXAMOOR_TOKEN or VEXAMOOR_HOST is set, so the host and credential must come from the
        // stored profile; the gateway URL is passed without a trailing slash.
        std::vector<std::string> set = keyring_->child_environment();
        set.push_back("VEXAMOOR_CONFIG_HOME=" + home_.file("config"));
        set.push_back("VEXAMOOR_LAKE_QUERY_GATEWAY_URL=" + gateway_.url());
        return run(vexamoor_path(), args, {scrubbed_environment(set), "", home_.path()});
    }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
    static PrivateKeyring* keyring_;
    FakePlatform platform_;
    QueryGateway gateway_;
    TempDir home_;
};

// Starts null so TearDownTestSuite's delete is harmless when no keyring was created.
PrivateKeyring* LakeProfileE2E::keyring_ = nullptr;

TEST_F(LakeProfileE2E, TheRoadWithAStoredProfile) {
    // Stores the work profile pointing at this test's platform, with the profile token in the
    // secret service.
    store_keyring_profile(home_.file("config"), platform_.url(), "work", "pat", kProfileToken);
    // The query succeeds without --profile, authenticated through the stored profile.
    EXPECT_OUTCOME(vx({"query", "select *", "-l", "sales", "--workspace", "finance", "-o", "json"}), 0, kLegacyJSON,
                   kLegacyResultNotice);
    EXPECT_OUTCOME(vx({"--profile", "work", "table", "list", "--workspace", "finance", "-o", "yaml"}), 0,
                   "-   kind: table\n    lakehouse: sales\n    rows: null\n    schema: bronze\n    table: events\n"
                   "-   kind: table\n    lakehouse: sales\n    rows: null\n    schema: silver\n    table: events\n",
                   "");
    // Only the query posted to the gateway; table list went to the platform.
    ASSERT_EQ(gateway_.bodies().size(), 1u);
}

}  // namespace
}  // namespace vexamoor::e2e
