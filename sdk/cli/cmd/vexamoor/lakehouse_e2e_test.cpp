// End-to-end runs of the lakehouse commands: the built executable against the
// standalone fake platform, authenticated by an environment token or by a
// profile whose credential sits in a real secret service. Every case checks
// the whole standard output, standard error and exit status.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/keyring/keyring.h"
#include "ctx/context.h"
#include "domains/profile/profile.h"
#include "testsupport/e2e/e2e_expect.h"
#include "testsupport/e2e/e2e_profile.h"
#include "testsupport/e2e/e2e_support.h"

namespace vexamoor::e2e {
namespace {

// The fake's own Tenant, to which every token it was seeded with belongs.
constexpr const char* kTenant = kFakeTenant;
constexpr const char* kToken = "vxe2e-environment-token";
constexpr const char* kProfileToken = "vxe2e-profile-token";
constexpr const char* kOAuthToken = "vxe2e-oauth-token";

// Workspace ids seeded in seed(); each case picks the Workspace whose Lakehouses give it the state
// it needs. kBroken is not a seeded Workspace: only the override for GET /api/workspaces/kBroken
// knows it, and the profile case plants it in the lookup cache.
constexpr const char* kFinance = "f1a2b3c4-0000-4000-8000-000000000001";
constexpr const char* kScratch = "f1a2b3c4-0000-4000-8000-000000000002";
constexpr const char* kMarketing = "f1a2b3c4-0000-4000-8000-000000000003";
constexpr const char* kBulk = "f1a2b3c4-0000-4000-8000-000000000004";
constexpr const char* kEmpty = "f1a2b3c4-0000-4000-8000-000000000005";
constexpr const char* kLinked = "f1a2b3c4-0000-4000-8000-000000000006";
constexpr const char* kBound = "f1a2b3c4-0000-4000-8000-000000000007";
constexpr const char* kBroken = "f1a2b3c4-0000-4000-8000-0000000000ee";  // read back with 500

// Lakehouse ids. The first four are seeded in seed(); kUnknown is seeded nowhere, so the platform
// answers it with its own 404; kLeaky exists only through its override.
constexpr const char* kSales = "5a1e5000-0000-4000-8000-000000000001";
constexpr const char* kLedger = "5a1e5000-0000-4000-8000-000000000002";
constexpr const char* kCampaigns = "5a1e5000-0000-4000-8000-000000000003";
constexpr const char* kVault = "5a1e5000-0000-4000-8000-000000000004";
constexpr const char* kLocked = "5a1e5000-0000-4000-8000-000000000005";
constexpr const char* kUnknown = "5a1e5000-0000-4000-8000-0000000000ff";
constexpr const char* kLeaky = "5a1e5000-0000-4000-8000-0000000000ee";  // its 404 echoes the token
// The default page holds 50 rows, so 230 also gives a first page of 1..50 and a third page of size
// 100 of 201..230, thirty rows.
constexpr int kBulkCount = 230;  // three pages of 100 for --all

// Printed on standard error, word for word, whenever the legacy spelling without the show verb is
// used; the canonical spelling prints nothing there.
constexpr const char* kSchemaSpellingNotice =
    "Deprecated spelling lakehouse schema LAKEHOUSE; use --grammar canonical lakehouse schema show LAKEHOUSE. Legacy "
    "remains available for two subsequent stable releases and at least 30 days; removal requires an announced "
    "breaking release.\n";

std::string scratch_id(int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "5a1e5000-0000-4000-8000-0000000000%02d", 10 + n);
    return buf;
}

// Pads n to the twelve-digit last group, so n = 7 gives b0000000-0000-4000-8000-000000000007;
// every bulk id has the same length.
std::string bulk_id(int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "b0000000-0000-4000-8000-%012d", n);
    return buf;
}

// Three digits keep every name at eight characters (lake-001 .. lake-230), which fixes the name
// and slug column widths the PagesAndAll table expects.
std::string bulk_name(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "lake-%03d", n);
    return buf;
}

// The Lakehouses of the scratch Workspace, each deleted (or kept) by one case.
const char* const kScratchNames[] = {"doomed-yes",  "doomed-force", "doomed-prompt", "doomed-v1",
                                     "doomed-yaml", "doomed-json",  "kept",          "locked-out"};

// Linear search over the eight scratch names; a name not in the table gives an empty string, not
// an id.
std::string scratch_of(const std::string& name) {
    for (int i = 0; i < int(std::size(kScratchNames)); ++i) {
        if (name == kScratchNames[i]) return scratch_id(i);
    }
    return {};
}

// Builds the JSON document the fake platform starts from: accepted tokens, Workspaces, Lakehouses,
// then overrides that replace the fake's own answer for one method and path with a fixed status
// and body. Entries are joined by hand, so each one ends with a comma except the last of its
// array.
std::string seed() {
    std::string s = R"({"tokens":[")" + std::string(kToken) + R"(",")" + kProfileToken + R"(",")" + kOAuthToken +
                    R"("],"workspaces":[)";
    s += R"({"id":")" + std::string(kFinance) + R"(","name":"finance","display_name":"Finance"},)";
    s += R"({"id":")" + std::string(kScratch) + R"(","name":"scratch","display_name":"Scratch"},)";
    s += R"({"id":")" + std::string(kMarketing) + R"(","name":"marketing","display_name":"Marketing"},)";
    s += R"({"id":")" + std::string(kBulk) + R"(","name":"bulk","display_name":"Bulk"},)";
    s += R"({"id":")" + std::string(kEmpty) + R"(","name":"empty","display_name":"Empty"},)";
    s += R"({"id":")" + std::string(kLinked) + R"(","name":"linked","display_name":"Linked"},)";
    // The display name differs from the name here, so BoundEnvironmentToken can select this
    // Workspace by its display name alone.
    s += R"({"id":")" + std::string(kBound) + R"(","name":"bound","display_name":"Sandboxed"}],"lakehouses":[)";
    // The three schemas make the listed count 3; the explain and schema cases read the same names
    // back in this order.
    s += R"({"id":")" + std::string(kSales) + R"(","name":"sales","slug":"sales","workspace_id":")" + kFinance +
         R"(","workspace_name":"finance","description":"Daily sales","schemas":["bronze","silver","gold"]},)";
    // No Workspace name (the record shows the id) and no description.
    s += R"({"id":")" + std::string(kLedger) + R"(","name":"Ledger","slug":"ledger","workspace_id":")" + kFinance +
         R"("},)";
    // One schema, so the cross-Workspace listing shows campaigns with a count of 1.
    s += R"({"id":")" + std::string(kCampaigns) + R"(","name":"campaigns","slug":"campaigns","workspace_id":")" +
         kMarketing + R"(","workspace_name":"marketing","schemas":["raw"]},)";
    // Its read is overridden to 403, which ShowFailures expects as exit 5.
    s += R"({"id":")" + std::string(kVault) + R"(","name":"vault","slug":"vault","workspace_id":")" + kMarketing +
         R"(","workspace_name":"marketing"},)";
    // The only seeded Lakehouse of the linked Workspace; the linked-policy listing shows it ahead
    // of the one the case creates.
    s += R"({"id":"5a1e5000-0000-4000-8000-000000000006","name":"tidy","slug":"tidy","workspace_id":")" +
         std::string(kLinked) + R"(","workspace_name":"linked"},)";
    // The only Lakehouse of the bound Workspace, and so the whole listing a Workspace-bound token
    // gets.
    s += R"({"id":"5a1e5000-0000-4000-8000-000000000007","name":"anchor","slug":"anchor","workspace_id":")" +
         std::string(kBound) + R"(","workspace_name":"bound"},)";
    // Ids come from scratch_id(i) in kScratchNames order, which is what lets scratch_of find an id
    // by name.
    for (int i = 0; i < int(std::size(kScratchNames)); ++i) {
        s += R"({"id":")" + scratch_id(i) + R"(","name":")" + kScratchNames[i] + R"(","slug":")" +
             kScratchNames[i] + R"(","workspace_id":")" + kScratch + R"(","workspace_name":"scratch"},)";
    }
    for (int n = 1; n <= kBulkCount; ++n) {
        s += R"({"id":")" + bulk_id(n) + R"(","name":")" + bulk_name(n) + R"(","slug":")" + bulk_name(n) +
             R"(","workspace_id":")" + kBulk + R"(","workspace_name":"bulk"})";
        s += n < kBulkCount ? "," : "";
    }
    s += R"(],"overrides":[)";
    // GET only: the Lakehouse still shows up in listings, but reading it alone is refused.
    s += R"({"method":"GET","path":"/api/lakehouses/)" + std::string(kVault) +
         R"(","status":403,"body":{"detail":"Forbidden"}},)";
    // The 404 body carries the environment token, so ShowFailures can check that the platform's
    // detail never reaches the error document.
    s += R"({"method":"GET","path":"/api/lakehouses/)" + std::string(kLeaky) +
         R"(","status":404,"body":{"detail":"nothing here for )" + kToken + R"("}},)";
    // Answers a Workspace read with 500, the failure that must end a cached lookup instead of
    // sending it to a fresh one.
    s += R"({"method":"GET","path":"/api/workspaces/)" + std::string(kBroken) +
         R"(","status":500,"body":{"detail":"Boom"}},)";
    // Only DELETE is refused, so resolving locked-out by name still works and the show after the
    // refusal still finds it.
    s += R"({"method":"DELETE","path":"/api/lakehouses/)" + scratch_of("locked-out") +
         R"(","status":403,"body":{"detail":"Forbidden"}}]})";
    return s;
}

// Expected rows of the listing and record views.
struct Row {
    // One listing or record row as the CLI renders it; schemas is the count of schemas, not their
    // names.
    std::string id, name, slug;
    int schemas = 0;
    // The Workspace name, or the Workspace id when the platform record carries no name (as for
    // Ledger).
    std::string workspace;
    std::string description;  // empty: absent
};

// sales has a Workspace name and a description, so every field renders with a value.
const Row kSalesRow{kSales, "sales", "sales", 3, "finance", "Daily sales"};
// Seeded without workspace_name or description, so the workspace field expects the Finance id and
// the description renders as null in JSON and YAML and as "-" in the table.
const Row kLedgerRow{kLedger, "Ledger", "ledger", 0, kFinance, ""};

// Keys come in alphabetical order (description, id, name, schemas, slug, workspace), all on one
// line; an empty description becomes JSON null. No newline at the end: single-record callers add
// "\n", and json_rows adds it after the array.
std::string json_row(const Row& r) {
    return R"({"description":)" + (r.description.empty() ? std::string("null") : "\"" + r.description + "\"") +
           R"(,"id":")" + r.id + R"(","name":")" + r.name + R"(","schemas":)" + std::to_string(r.schemas) +
           R"(,"slug":")" + r.slug + R"(","workspace":")" + r.workspace + "\"}";
}

// Comma-joins the rows into one array line, e.g. two rows give "[{..},{..}]\n"; an empty vector
// gives "[]\n", the empty listing's JSON.
std::string json_rows(const std::vector<Row>& rows) {
    std::string s = "[";
    for (size_t i = 0; i < rows.size(); ++i) s += (i ? "," : "") + json_row(rows[i]);
    return s + "]\n";
}

// first prefixes the first key and rest every later key. For a list item they are "-   " and "
// " (four wide each); for a single record both are empty. Keys follow the same alphabetical order
// as json_row, values are unquoted, and an empty description prints null.
std::string yaml_row(const Row& r, const std::string& first, const std::string& rest) {
    return first + "description: " + (r.description.empty() ? std::string("null") : r.description) + "\n" + rest +
           "id: " + r.id + "\n" + rest + "name: " + r.name + "\n" + rest + "schemas: " + std::to_string(r.schemas) +
           "\n" + rest + "slug: " + r.slug + "\n" + rest + "workspace: " + r.workspace + "\n";
}

// Inclusive on both ends, so bulk_rows(201, 230) gives 30 rows, each with zero schemas and no
// description.
std::vector<Row> bulk_rows(int from, int to) {
    std::vector<Row> rows;
    for (int n = from; n <= to; ++n) rows.push_back({bulk_id(n), bulk_name(n), bulk_name(n), 0, "bulk", ""});
    return rows;
}

// Reads the markdown topic from the source tree; Explain expects it appended unchanged to the
// command's own lines.
std::string docs_topic(const std::string& name) {
    return read_file(source_dir() + "/sdk/cli/internal/domains/docs/content/" + name + ".md");
}

// The error document the CLI writes under --error-format json. An empty hint becomes null,
// docs_url is always null, and a newline ends it. Cases expect it on standard error, and on
// standard output too when the output format is json or yaml.
std::string error_document(const std::string& code, const std::string& message, const std::string& hint) {
    return R"({"code":")" + code + R"(","message":")" + message + R"(","hint":)" +
           (hint.empty() ? std::string("null") : "\"" + hint + "\"") + R"(,"docs_url":null})" "\n";
}

// One fake platform for the suite; each case runs in its own configuration
// home with an environment token.
class LakehouseE2E : public ::testing::Test {
protected:
    // One platform process serves every case of the suite, so the state cases change (created and
    // deleted Lakehouses) persists across cases; each case works on names no other case touches.
    static void SetUpTestSuite() { platform_ = new FakePlatformProcess(seed()); }
    static void TearDownTestSuite() {
        delete platform_;
        platform_ = nullptr;
    }
    // Each case gets a fresh configuration directory under its own temporary home, so lookup
    // caches and profiles never carry over between cases.
    void SetUp() override {
        ASSERT_TRUE(platform_->ok()) << "the fake platform did not start";
        std::filesystem::create_directories(config());
    }

    std::string config() const { return home_.file("config"); }

    // Token, host, Tenant and configuration home over a scrubbed environment; the host parameter
    // lets a case point at a closed or silent port instead of the fake.
    std::vector<std::string> environment(const std::string& host) const {
        return scrubbed_environment({"VEXAMOOR_TOKEN=" + std::string(kToken), "VEXAMOOR_HOST=" + host,
                                     "VEXAMOOR_TENANT_ID=" + std::string(kTenant),
                                     "VEXAMOOR_CONFIG_HOME=" + config()});
    }

    // Runs the built executable from the case's home directory, with input sent to its standard
    // input.
    Outcome vx(const std::vector<std::string>& args, const std::string& input = "") const {
        return run(vexamoor_path(), args, {environment(platform_->url()), input, home_.path()});
    }
    Outcome vx_at(const std::string& host, const std::vector<std::string>& args) const {
        return run(vexamoor_path(), args, {environment(host), "", home_.path()});
    }
    // Commands added to the Batch run on its run(); the Outcome references add() returns are read
    // only after that call.
    Batch batch() const {
        return Batch([this](const std::vector<std::string>& args, const std::string& input) { return vx(args, input); });
    }

    // Shared by every case of the suite and set up once; home_ is per case.
    static FakePlatformProcess* platform_;
    TempDir home_;
};

FakePlatformProcess* LakehouseE2E::platform_ = nullptr;

// Columns are padded to the widest cell plus two spaces: 36 + 2 for the ids, 6 + 2 for "Ledger", 7
// + 2 for "schemas"; the last column is not padded. Ledger's Workspace shows as its id.
const std::string kFinanceTable =
    "id                                    name    slug    schemas  workspace\n"
    "5a1e5000-0000-4000-8000-000000000001  sales   sales   3        finance\n"
    "5a1e5000-0000-4000-8000-000000000002  Ledger  ledger  0        f1a2b3c4-0000-4000-8000-000000000001\n";

// The shortest road: one listing as JSON, then a look at the cache file.
TEST_F(LakehouseE2E, TheRoadPrintsOneJSONLine) {
    const Outcome r = vx({"lakehouse", "list", "--workspace", "finance", "-o", "json"});
    // The whole listing is one array on one line; standard error stays empty.
    EXPECT_OUTCOME(r, 0, json_rows({kSalesRow, kLedgerRow}), "");
    // An environment token never fills the profile store's lookup cache.
    EXPECT_EQ(read_file(config() + "/cache.json").find("finance"), std::string::npos);
}

// Global flags are accepted before the command as well as after it, as the yaml case shows.
TEST_F(LakehouseE2E, ListInEveryFormat) {
    Batch b = batch();
    auto& table = b.add({"lakehouse", "list", "--workspace", "finance"});
    auto& yaml = b.add({"--workspace", "finance", "-o", "yaml", "lakehouse", "list"});
    // The Workspace by its id, in any of the UUID spellings.
    const std::vector<std::string> refs = {kFinance, "F1A2B3C4-0000-4000-8000-000000000001",
                                           "{f1a2b3c4-0000-4000-8000-000000000001}",
                                           "urn:uuid:f1a2b3c4-0000-4000-8000-000000000001",
                                           "f1a2b3c4000040008000000000000001"};
    std::vector<const Outcome*> by_id;
    // Each spelling of the same UUID must resolve to Finance and give an identical listing.
    for (const auto& ref : refs) by_id.push_back(&b.add({"lakehouse", "list", "--workspace", ref, "-o", "json"}));
    // By name, in another letter case.
    auto& upper = b.add({"lakehouse", "list", "--workspace", "FINANCE"});
    // Without a Workspace: every Lakehouse the caller can see.
    auto& all = b.add({"lakehouse", "list", "--size", "3", "-o", "json"});
    b.run();

    EXPECT_OUTCOME(table, 0, kFinanceTable, "");
    EXPECT_OUTCOME(yaml, 0, yaml_row(kSalesRow, "-   ", "    ") + yaml_row(kLedgerRow, "-   ", "    "), "");
    for (size_t i = 0; i < refs.size(); ++i) {
        EXPECT_OUTCOME(*by_id[i], 0, json_rows({kSalesRow, kLedgerRow}), "") << refs[i];
    }
    EXPECT_OUTCOME(upper, 0, kFinanceTable, "");
    EXPECT_OUTCOME(all, 0,
                   json_rows({kSalesRow, kLedgerRow, {kCampaigns, "campaigns", "campaigns", 1, "marketing", ""}}), "");
}

// An empty listing prints a notice in the table and an empty array in JSON and YAML, always with
// exit 0.
TEST_F(LakehouseE2E, EmptyListing) {
    Batch b = batch();
    auto& table = b.add({"lakehouse", "list", "--workspace", "empty"});
    auto& json = b.add({"lakehouse", "list", "--workspace", "empty", "-o", "json"});
    auto& yaml = b.add({"lakehouse", "list", "--workspace", "empty", "-o", "yaml"});
    b.run();
    EXPECT_OUTCOME(table, 0, "No results.\n", "");
    EXPECT_OUTCOME(json, 0, "[]\n", "");
    EXPECT_OUTCOME(yaml, 0, "[]\n", "");
}

// Reads bulk, whose 230 Lakehouses span several pages.
TEST_F(LakehouseE2E, PagesAndAll) {
    Batch b = batch();
    // One page of the default size, then an explicit page and size.
    auto& first = b.add({"lakehouse", "list", "--workspace", "bulk", "-o", "json"});
    auto& third = b.add({"lakehouse", "list", "--workspace", "bulk", "--page", "3", "--size", "100", "-o", "json"});
    // The size goes to the platform unchecked.
    auto& large = b.add({"lakehouse", "list", "--workspace", "bulk", "--size", "500", "-o", "json"});
    // --all reads every page of 100.
    auto& all = b.add({"lakehouse", "list", "--workspace", "bulk", "--all", "-o", "json"});
    auto& table = b.add({"lakehouse", "list", "--workspace", "bulk", "--all"});
    b.run();

    // Without --page or --size the listing is the first 50 rows.
    EXPECT_OUTCOME(first, 0, json_rows(bulk_rows(1, 50)), "");
    // Page 3 of size 100 starts at row 201 and holds only the 30 rows left.
    EXPECT_OUTCOME(third, 0, json_rows(bulk_rows(201, kBulkCount)), "");
    // The platform serves a size of 500 as one page with all 230 rows.
    EXPECT_OUTCOME(large, 0, json_rows(bulk_rows(1, kBulkCount)), "");
    EXPECT_OUTCOME(all, 0, json_rows(bulk_rows(1, kBulkCount)), "");
    // Eight-character names make the name and slug columns 10 wide; the id column stays 38 wide.
    std::string want = "id                                    name      slug      schemas  workspace\n";
    for (int n = 1; n <= kBulkCount; ++n) {
        // "0" is padded to 9 characters because the schemas header is 7 wide plus two spaces.
        want += bulk_id(n) + "  " + bulk_name(n) + "  " + bulk_name(n) + "  0        bulk\n";
    }
    EXPECT_OUTCOME(table, 0, want, "");
}

TEST_F(LakehouseE2E, AllRefusesPageAndSizeGivenOnTheCommandLine) {
    Batch b = batch();
    auto& page = b.add({"lakehouse", "list", "--workspace", "bulk", "--all", "--page", "2"});
    // --page 1 equals the default, yet it is refused: the check is on flags given on the command
    // line, not on their values.
    auto& default_page = b.add({"lakehouse", "list", "--workspace", "bulk", "--all", "--page", "1"});
    auto& size = b.add({"lakehouse", "list", "--workspace", "bulk", "--size", "10", "--all"});
    // No --workspace here: the flag conflict is reported before any Workspace is resolved, with
    // exit 2.
    auto& json = b.add({"--error-format", "json", "-o", "json", "lakehouse", "list", "--all", "--page", "2"});
    b.run();
    // Exit 2 is the status of argument errors in every case here.
    EXPECT_OUTCOME(page, 2, "", legacy_failure("--all cannot be combined with --page"));
    EXPECT_OUTCOME(default_page, 2, "", legacy_failure("--all cannot be combined with --page"));
    EXPECT_OUTCOME(size, 2, "", legacy_failure("--all cannot be combined with --size"));
    const std::string doc =
        error_document("CLI_INVALID_ARGUMENT", "invalid argument or required input for vexamoor lakehouse list",
                       "Run vexamoor lakehouse list --help for valid verbs, flags, and examples.");
    // With -o json the document goes to standard output as well as standard error; the JSON
    // message is generic and does not name the conflicting flag.
    EXPECT_OUTCOME(json, 2, doc, doc);
}

TEST_F(LakehouseE2E, Show) {
    // Labels are padded to 13 characters, the length of "description" plus two spaces.
    const std::string sales =
        "id           5a1e5000-0000-4000-8000-000000000001\n"
        "name         sales\n"
        "slug         sales\n"
        "schemas      3\n"
        "workspace    finance\n"
        "description  Daily sales\n";
    Batch b = batch();
    auto& table = b.add({"--workspace", "finance", "lakehouse", "show", "sales"});
    auto& json = b.add({"--workspace", "finance", "lakehouse", "show", "sales", "-o", "json"});
    auto& yaml = b.add({"--workspace", "finance", "lakehouse", "show", "sales", "-o", "yaml"});
    // By slug in another case, by id in upper case, and without a Workspace.
    auto& slug = b.add({"--workspace", "finance", "lakehouse", "show", "SALES"});
    // Both the Workspace and the Lakehouse given by id, the Lakehouse id in upper case.
    auto& id = b.add({"--workspace", kFinance, "lakehouse", "show", "5A1E5000-0000-4000-8000-000000000001"});
    // With no Workspace, the name is resolved across every Workspace the caller can see.
    auto& anywhere = b.add({"lakehouse", "show", "sales"});
    auto& ledger = b.add({"--workspace", "finance", "lakehouse", "show", "ledger"});
    b.run();

    EXPECT_OUTCOME(table, 0, sales, "");
    EXPECT_OUTCOME(json, 0, json_row(kSalesRow) + "\n", "");
    EXPECT_OUTCOME(yaml, 0, yaml_row(kSalesRow, "", ""), "");
    EXPECT_OUTCOME(slug, 0, sales, "");
    EXPECT_OUTCOME(id, 0, sales, "");
    EXPECT_OUTCOME(anywhere, 0, sales, "");
    // Empty description and Workspace name print "-" and the Workspace id.
    EXPECT_OUTCOME(ledger, 0,
                   "id           5a1e5000-0000-4000-8000-000000000002\n"
                   "name         Ledger\n"
                   "slug         ledger\n"
                   "schemas      0\n"
                   "workspace    f1a2b3c4-0000-4000-8000-000000000001\n"
                   "description  -\n",
                   "");
}

TEST_F(LakehouseE2E, ShowFailures) {
    Batch b = batch();
    // A name that matches nothing, and an id the platform does not know.
    auto& name = b.add({"--workspace", "finance", "lakehouse", "show", "nope"});
    auto& id = b.add({"--workspace", "finance", "lakehouse", "show", kUnknown});
    auto& leaky = b.add({"--error-format", "json", "-o", "json", "lakehouse", "show", kLeaky});
    auto& name_json = b.add({"--error-format", "json", "-o", "json", "--workspace", "finance", "lakehouse", "show", "nope"});
    auto& id_json = b.add({"--error-format", "json", "--workspace", "finance", "lakehouse", "show", kUnknown});
    // -o yaml renders the same document as YAML on standard output, while standard error keeps the
    // JSON form.
    auto& id_yaml =
        b.add({"--error-format", "json", "-o", "yaml", "--workspace", "finance", "lakehouse", "show", kUnknown});
    // A Lakehouse of another Workspace, named by its id.
    auto& elsewhere = b.add({"--workspace", "finance", "lakehouse", "show", kCampaigns});
    // A Workspace that does not exist.
    auto& nowhere = b.add({"--workspace", "nowhere", "lakehouse", "show", "sales"});
    // The platform refuses the read.
    auto& refused = b.add({"--workspace", "marketing", "lakehouse", "show", "vault"});
    auto& refused_json = b.add({"--error-format", "json", "-o", "json", "lakehouse", "show", kVault});
    b.run();

    // Exit 4 for anything not found, whether the local name match fails or the platform answers
    // 404.
    EXPECT_OUTCOME(name, 4, "", legacy_failure("no Lakehouse matches \"nope\""));
    EXPECT_OUTCOME(id, 4, "", legacy_failure("resource not found: Not Found"));
    const std::string doc = error_document("CLI_NOT_FOUND", "resource not found for vexamoor lakehouse show", "");
    EXPECT_OUTCOME(name_json, 4, doc, doc);
    // The error document carries no platform detail, so nothing the platform
    // echoes (here the bearer token) reaches it.
    EXPECT_OUTCOME(leaky, 4, doc, doc);
    EXPECT_OUTCOME(id_json, 4, "", doc);
    EXPECT_OUTCOME(id_yaml, 4,
                   "code: CLI_NOT_FOUND\nmessage: resource not found for vexamoor lakehouse show\nhint: null\n"
                   "docs_url: null\n",
                   doc);
    // A Lakehouse that exists outside the selected Workspace ends with exit 3, not as not found.
    EXPECT_OUTCOME(elsewhere, 3, "",
                   legacy_failure("Lakehouse " + std::string(kCampaigns) + " does not match the selected Workspace"));
    EXPECT_OUTCOME(nowhere, 4, "", legacy_failure("no Workspace matches \"nowhere\""));
    // The platform's 403 detail is appended in the legacy text; exit 5 means permission denied.
    EXPECT_OUTCOME(refused, 5, "", legacy_failure("permission denied for this operation: Forbidden"));
    const std::string denied =
        error_document("CLI_PERMISSION_DENIED", "permission denied for vexamoor lakehouse show", "");
    EXPECT_OUTCOME(refused_json, 5, denied, denied);
}

TEST_F(LakehouseE2E, SchemasUnderBothGrammars) {
    Batch b = batch();
    // The legacy spelling without a verb still works, and it prints the deprecation notice on
    // standard error.
    auto& legacy_table = b.add({"--workspace", "finance", "lakehouse", "schema", "sales"});
    auto& canonical_table =
        b.add({"--grammar", "canonical", "--workspace", "finance", "lakehouse", "schema", "show", "sales"});
    auto& legacy_json = b.add({"--workspace", "finance", "lakehouse", "schema", "sales", "-o", "json"});
    auto& canonical_json = b.add(
        {"--grammar", "canonical", "--workspace", "finance", "-o", "json", "lakehouse", "schema", "show", "sales"});
    auto& yaml = b.add({"--grammar", "canonical", "-o", "yaml", "lakehouse", "schema", "show", kSales});
    auto& none = b.add({"--grammar", "canonical", "--workspace", "finance", "lakehouse", "schema", "show", "ledger"});
    // The canonical verb is no verb under the legacy grammar.
    auto& verb = b.add({"--workspace", "finance", "lakehouse", "schema", "show", "sales"});
    auto& missing =
        b.add({"--grammar", "canonical", "--workspace", "finance", "lakehouse", "schema", "show", "nope"});
    b.run();

    // The schema ids are the fake platform's own; they are expected verbatim.
    const std::string table =
        "id                                    name    slug\n"
        "5c4e3a01-0000-4000-8000-000000000001  bronze  bronze\n"
        "5c4e3a02-0000-4000-8000-000000000001  silver  silver\n"
        "5c4e3a03-0000-4000-8000-000000000001  gold    gold\n";
    EXPECT_OUTCOME(legacy_table, 0, table, kSchemaSpellingNotice);
    EXPECT_OUTCOME(canonical_table, 0, table, "");
    const std::string json =
        R"([{"description":null,"id":"5c4e3a01-0000-4000-8000-000000000001","name":"bronze","slug":"bronze"},)"
        R"({"description":null,"id":"5c4e3a02-0000-4000-8000-000000000001","name":"silver","slug":"silver"},)"
        R"({"description":null,"id":"5c4e3a03-0000-4000-8000-000000000001","name":"gold","slug":"gold"}])"
        "\n";
    EXPECT_OUTCOME(legacy_json, 0, json, kSchemaSpellingNotice);
    EXPECT_OUTCOME(canonical_json, 0, json, "");
    EXPECT_OUTCOME(yaml, 0,
                   "-   description: null\n    id: 5c4e3a01-0000-4000-8000-000000000001\n    name: bronze\n"
                   "    slug: bronze\n"
                   "-   description: null\n    id: 5c4e3a02-0000-4000-8000-000000000001\n    name: silver\n"
                   "    slug: silver\n"
                   "-   description: null\n    id: 5c4e3a03-0000-4000-8000-000000000001\n    name: gold\n"
                   "    slug: gold\n",
                   "");
    EXPECT_OUTCOME(none, 0, "No results.\n", "");
    // Standard error is left unchecked here; the expectation streams it only to explain a wrong
    // status.
    EXPECT_EQ(verb.status, 2) << verb.err;
    EXPECT_EQ(verb.out, "");
    EXPECT_OUTCOME(missing, 4, "", legacy_failure("no Lakehouse matches \"nope\""));
}

TEST_F(LakehouseE2E, Explain) {
    const std::string doc = docs_topic("querying-data");
    // An empty read means the topic file was not found, and then the expected outputs would not
    // check the topic text at all.
    ASSERT_FALSE(doc.empty());
    Batch b = batch();
    auto& table = b.add({"--workspace", "finance", "lakehouse", "explain", "sales"});
    auto& json = b.add({"--workspace", "finance", "lakehouse", "explain", "sales", "-o", "json"});
    auto& yaml = b.add({"--workspace", "finance", "lakehouse", "explain", "sales", "-o", "yaml"});
    auto& bare = b.add({"--workspace", "finance", "lakehouse", "explain", "ledger"});
    auto& missing = b.add({"--workspace", "finance", "lakehouse", "explain", "nope"});
    b.run();

    // explain prints the same text in every output format: a "Lakehouse NAME (SLUG)" line, the
    // description, the schema names, a blank line, then the topic.
    const std::string sales = "Lakehouse sales (sales)\nDaily sales\nSchemas: bronze, silver, gold\n\n" + doc;
    EXPECT_OUTCOME(table, 0, sales, "");
    EXPECT_OUTCOME(json, 0, sales, "");
    EXPECT_OUTCOME(yaml, 0, sales, "");
    // With no description that line is left out, and with no schemas the list is "-".
    EXPECT_OUTCOME(bare, 0, "Lakehouse Ledger (ledger)\nSchemas: -\n\n" + doc, "");
    EXPECT_OUTCOME(missing, 4, "", legacy_failure("no Lakehouse matches \"nope\""));
}

// The created Lakehouse's id is the platform's: read it from the output,
// then compare the whole output with it in place.
std::string created_id(const std::string& out) {
    // Finds the first 36-character window in 8-4-4-4-12 shape with lowercase hex digits and
    // returns it, or an empty string if none. The id is the first UUID in every output format
    // checked, because the Workspace shows by name.
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    for (size_t at = 0; at + 36 <= out.size(); ++at) {
        bool ok = true;
        for (size_t i = 0; i < 36 && ok; ++i) {
            ok = (i == 8 || i == 13 || i == 18 || i == 23) ? out[at + i] == '-' : hex(out[at + i]);
        }
        if (ok) return out.substr(at, 36);
    }
    return {};
}

// Creates three Lakehouses in scratch, one per output format, plus two attempts without a
// Workspace.
TEST_F(LakehouseE2E, Create) {
    Batch b = batch();
    auto& table = b.add({"--workspace", "scratch", "lakehouse", "create", "fresh", "--description", "Brand new"});
    // Scratch given by its id, with global flags before the command.
    auto& json = b.add({"--workspace", kScratch, "-o", "json", "lakehouse", "create", "fresh-json"});
    auto& yaml =
        b.add({"--workspace", "scratch", "-o", "yaml", "lakehouse", "create", "fresh-yaml", "--description", "From YAML"});
    // Creation needs a Workspace.
    auto& orphan = b.add({"lakehouse", "create", "orphan"});
    auto& orphan_json = b.add({"--error-format", "json", "-o", "json", "lakehouse", "create", "orphan"});
    b.run();

    const std::string id = created_id(table.out);
    EXPECT_OUTCOME(table, 0,
                   "id           " + id + "\nname         fresh\nslug         fresh\nschemas      0\n"
                   "workspace    scratch\ndescription  Brand new\n",
                   "");
    EXPECT_OUTCOME(json, 0, json_row({created_id(json.out), "fresh-json", "fresh-json", 0, "scratch", ""}) + "\n", "");
    EXPECT_OUTCOME(yaml, 0, yaml_row({created_id(yaml.out), "fresh-yaml", "fresh-yaml", 0, "scratch", "From YAML"}, "", ""),
                   "");
    EXPECT_OUTCOME(orphan, 2, "",
                   legacy_failure("no Workspace specified -- pass --workspace or run inside a linked checkout"));
    const std::string doc = error_document(
        "CLI_INVALID_ARGUMENT",
        "no Workspace specified -- pass --workspace or run inside a linked checkout for vexamoor lakehouse create",
        "Run vexamoor lakehouse create --help for valid verbs, flags, and examples.");
    EXPECT_OUTCOME(orphan_json, 2, doc, doc);
    // It is there afterwards.
    EXPECT_OUTCOME(vx({"--workspace", "scratch", "lakehouse", "show", id, "-o", "json"}), 0,
                   json_row({id, "fresh", "fresh", 0, "scratch", "Brand new"}) + "\n", "");
}

TEST_F(LakehouseE2E, DeleteWithoutAPrompt) {
    Batch deletes = batch();
    auto& yes = deletes.add({"--workspace", "scratch", "lakehouse", "delete", "doomed-yes", "--yes"});
    auto& force = deletes.add({"--workspace", "scratch", "lakehouse", "delete", "doomed-force", "--force"});
    // The typed result, and the legacy text with its notice.
    auto& v1_json = deletes.add(
        {"--result-schema", "v1", "-o", "json", "--workspace", "scratch", "lakehouse", "delete", "doomed-v1", "--yes"});
    // Deleted by id rather than by name; the result still carries the name.
    auto& v1_yaml = deletes.add({"--result-schema", "v1", "-o", "yaml", "--workspace", "scratch", "lakehouse",
                                 "delete", scratch_of("doomed-yaml"), "--force"});
    // -o json without a result schema still prints the text line, and kLegacyResultNotice goes to
    // standard error.
    auto& legacy_json =
        deletes.add({"-o", "json", "--workspace", "scratch", "lakehouse", "delete", "doomed-json", "--yes"});
    deletes.run();

    EXPECT_OUTCOME(yes, 0, "Deleted lakehouse doomed-yes.\n", "");
    EXPECT_OUTCOME(force, 0, "Deleted lakehouse doomed-force.\n", "");
    EXPECT_OUTCOME(v1_json, 0,
                   R"({"schema_version":1,"action":"lakehouse.delete","result":{"id":")" + scratch_of("doomed-v1") +
                       R"(","name":"doomed-v1"}})" "\n",
                   "");
    EXPECT_OUTCOME(v1_yaml, 0,
                   "schema_version: 1\naction: lakehouse.delete\nresult:\n    id: " + scratch_of("doomed-yaml") +
                       "\n    name: doomed-yaml\n",
                   "");
    EXPECT_OUTCOME(legacy_json, 0, "Deleted lakehouse doomed-json.\n", kLegacyResultNotice);

    // A second batch, so every show runs only after every delete has finished.
    Batch shows = batch();
    std::vector<const Outcome*> gone;
    for (const char* name : {"doomed-yes", "doomed-force", "doomed-v1", "doomed-yaml", "doomed-json"}) {
        gone.push_back(&shows.add({"--workspace", "scratch", "lakehouse", "show", name}));
    }
    shows.run();
    // Each deleted name is now unknown (exit 4); only the first message is checked in full.
    for (const Outcome* o : gone) EXPECT_EQ(o->status, 4) << o->err;
    EXPECT_OUTCOME(*gone[0], 4, "", legacy_failure("no Lakehouse matches \"doomed-yes\""));
}

TEST_F(LakehouseE2E, DeleteAsksAfterReadingTheLakehouse) {
    Batch b = batch();
    // Declined: exit 1, no message, nothing deleted.
    const std::vector<std::string> answers = {"n\n", "\n", "nope\n", "yes please\n"};
    std::vector<const Outcome*> declined;
    for (const auto& a : answers) declined.push_back(&b.add({"--workspace", "scratch", "lakehouse", "delete", "kept"}, a));
    auto& declined_json =
        b.add({"--error-format", "json", "--workspace", "scratch", "lakehouse", "delete", "kept"}, "n\n");
    // --no-input never implies --yes: refused after the read, before any deletion.
    auto& no_input = b.add({"--no-input", "--workspace", "scratch", "lakehouse", "delete", "kept"});
    // Resolution comes first: an unknown name fails as such even under --no-input.
    auto& unknown = b.add({"--no-input", "--workspace", "scratch", "lakehouse", "delete", "nope"});
    // Accepted in any letter case.
    auto& accepted = b.add({"--workspace", "scratch", "lakehouse", "delete", "doomed-prompt"}, " YeS \n");
    b.run();

    // The prompt goes to standard error without a newline and shows the id, which the command has
    // only after reading the Lakehouse.
    const std::string prompt = "Delete lakehouse \"kept\" (" + scratch_of("kept") + ")? [y/N] ";
    for (size_t i = 0; i < answers.size(); ++i) EXPECT_OUTCOME(*declined[i], 1, "", prompt) << answers[i];
    // A declined prompt ends with exit 1; under --error-format json the document follows the
    // prompt on standard error.
    EXPECT_OUTCOME(declined_json, 1, "",
                   prompt + error_document("CLI_OPERATION_FAILED", "operation failed for vexamoor lakehouse delete", ""));
    // Exit 2: with --no-input there is nobody to ask, so --yes is required.
    EXPECT_OUTCOME(no_input, 2, "", legacy_failure("confirmation required; pass --yes with --no-input"));
    EXPECT_OUTCOME(unknown, 4, "", legacy_failure("no Lakehouse matches \"nope\""));
    EXPECT_OUTCOME(accepted, 0, "Deleted lakehouse doomed-prompt.\n",
                   "Delete lakehouse \"doomed-prompt\" (" + scratch_of("doomed-prompt") + ")? [y/N] ");
    // Every declined run left kept in place.
    EXPECT_OUTCOME(vx({"--workspace", "scratch", "lakehouse", "show", "kept", "-o", "json"}), 0,
                   json_row({scratch_of("kept"), "kept", "kept", 0, "scratch", ""}) + "\n", "");
}

TEST_F(LakehouseE2E, DeleteRefusedByThePlatform) {
    Batch b = batch();
    // Resolving locked-out succeeds; only the DELETE is refused by the override.
    auto& legacy = b.add({"--workspace", "scratch", "lakehouse", "delete", "locked-out", "--yes"});
    auto& json = b.add(
        {"--error-format", "json", "-o", "json", "--workspace", "scratch", "lakehouse", "delete", "locked-out", "--yes"});
    b.run();
    EXPECT_OUTCOME(legacy, 5, "", legacy_failure("permission denied for this operation: Forbidden"));
    const std::string doc =
        error_document("CLI_PERMISSION_DENIED", "permission denied for vexamoor lakehouse delete", "");
    EXPECT_OUTCOME(json, 5, doc, doc);
    // The refused delete left the Lakehouse readable.
    EXPECT_EQ(vx({"--workspace", "scratch", "lakehouse", "show", "locked-out"}).status, 0) << "still there";
}

TEST_F(LakehouseE2E, WorkspaceFromTheEnvironmentAndTheAllWorkspacesScope) {
    // Returns a thunk that runs one command with the extra variables appended to the base
    // environment; it copies set and args, so it stays valid after this call returns.
    auto with = [&](std::vector<std::string> extra, const std::vector<std::string>& args) {
        std::vector<std::string> set = {"VEXAMOOR_TOKEN=" + std::string(kToken), "VEXAMOOR_HOST=" + platform_->url(),
                                        "VEXAMOOR_TENANT_ID=" + std::string(kTenant),
                                        "VEXAMOOR_CONFIG_HOME=" + config()};
        set.insert(set.end(), extra.begin(), extra.end());
        return [this, set, args] { return run(vexamoor_path(), args, {scrubbed_environment(set), "", home_.path()}); };
    };
    // Each parallel task writes only its own Outcome, so no two tasks share state.
    Outcome from_env, disagree, flag_wins, aggregate, aggregate_show, aggregate_conflict;
    run_parallel({
        [&] { from_env = with({"VEXAMOOR_WORKSPACE=finance"}, {"lakehouse", "list", "-o", "json"})(); },
        [&] {
            // The name points at Finance and the id at Marketing, so the command refuses with exit
            // 2 before any listing.
            disagree = with({"VEXAMOOR_WORKSPACE=finance", "VEXAMOOR_WORKSPACE_ID=" + std::string(kMarketing)},
                            {"lakehouse", "list"})();
        },
        [&] {
            flag_wins = with({"VEXAMOOR_WORKSPACE=finance", "VEXAMOOR_WORKSPACE_ID=" + std::string(kMarketing)},
                             {"lakehouse", "list", "--workspace", "empty"})();
        },
        [&] { aggregate = vx({"lakehouse", "list", "--all-workspaces", "--size", "3", "-o", "json"}); },
        [&] { aggregate_show = vx({"--all-workspaces", "lakehouse", "show", "sales"}); },
        [&] { aggregate_conflict = vx({"--all-workspaces", "--workspace", "finance", "lakehouse", "list"}); },
    });
    EXPECT_OUTCOME(from_env, 0, json_rows({kSalesRow, kLedgerRow}), "");
    EXPECT_OUTCOME(disagree, 2, "",
                   legacy_failure("VEXAMOOR_WORKSPACE and VEXAMOOR_WORKSPACE_ID disagree; set one Workspace value"));
    // With a token, a Workspace id in the environment binds it: the flag's name must be that Workspace's.
    EXPECT_OUTCOME(flag_wins, 4, "", legacy_failure("no Workspace matches \"empty\""));
    EXPECT_OUTCOME(aggregate, 0,
                   json_rows({kSalesRow, kLedgerRow, {kCampaigns, "campaigns", "campaigns", 1, "marketing", ""}}), "");
    // show rejects the aggregate scope with exit 2; it is accepted only by list commands.
    EXPECT_OUTCOME(aggregate_show, 2, "",
                   legacy_failure("lakehouse show does not support --all-workspaces; use a Workspace-filterable list "
                                  "command"));
    EXPECT_OUTCOME(aggregate_conflict, 2, "", legacy_failure("--all-workspaces conflicts with --workspace"));
}

// An environment that names a Workspace id binds the token to that Workspace.
TEST_F(LakehouseE2E, BoundEnvironmentToken) {
    // Every run here carries VEXAMOOR_WORKSPACE_ID set to the bound Workspace.
    auto bound = [&](const std::vector<std::string>& args) {
        return run(vexamoor_path(), args,
                   {scrubbed_environment({"VEXAMOOR_TOKEN=" + std::string(kToken),
                                          "VEXAMOOR_HOST=" + platform_->url(),
                                          "VEXAMOOR_TENANT_ID=" + std::string(kTenant),
                                          "VEXAMOOR_WORKSPACE_ID=" + std::string(kBound),
                                          "VEXAMOOR_CONFIG_HOME=" + config()}),
                    "", home_.path()});
    };
    const Row anchor{"5a1e5000-0000-4000-8000-000000000007", "anchor", "anchor", 0, "bound", ""};
    // The runner ignores input; no command here reads standard input.
    Batch b([&](const std::vector<std::string>& args, const std::string&) { return bound(args); });
    auto& implicit = b.add({"lakehouse", "list", "-o", "json"});
    // Its display name in another letter case selects it too.
    auto& display = b.add({"--workspace", "sANDBOXED", "lakehouse", "list", "-o", "json"});
    auto& other_name = b.add({"--workspace", "marketing", "lakehouse", "list"});
    // A name outside the bound Workspace is simply not found (exit 4), while another Workspace's
    // id is refused as outside the sandbox (exit 5).
    auto& other_id = b.add({"--workspace", kScratch, "lakehouse", "list"});
    // The aggregate scope is refused as well, with exit 5.
    auto& aggregate = b.add({"--all-workspaces", "lakehouse", "list"});
    b.run();
    EXPECT_OUTCOME(implicit, 0, json_rows({anchor}), "");
    EXPECT_OUTCOME(display, 0, json_rows({anchor}), "");
    EXPECT_OUTCOME(other_name, 4, "", legacy_failure("no Workspace matches \"marketing\""));
    EXPECT_OUTCOME(other_id, 5, "", legacy_failure("sandbox access is contained to its own Workspace"));
    EXPECT_OUTCOME(aggregate, 5, "", legacy_failure("Workspace-bound credentials cannot select --all-workspaces"));
    // Creation needs no --workspace either.
    const Outcome create = bound({"lakehouse", "create", "bound-new", "-o", "json"});
    EXPECT_OUTCOME(create, 0, json_row({created_id(create.out), "bound-new", "bound-new", 0, "bound", ""}) + "\n",
                   "");
}

// Inside a checkout linked to a Workspace: creation takes the link's
// Workspace, listing does not (unless the linked policy asks for it).
TEST_F(LakehouseE2E, InsideALinkedCheckout) {
    // Home_ also holds the checkout, so it goes away with the case.
    const std::string checkout = home_.file("checkout");
    std::filesystem::create_directories(checkout + "/.vexamoor");
    // Commands run two levels below the checkout root, so the link is found from a subdirectory.
    std::filesystem::create_directories(checkout + "/src/deep");
    // The link names the fake's Tenant and host, so the environment token is accepted inside it.
    write_file(checkout + "/.vexamoor/link.json",
               R"({"workspace":")" + std::string(kLinked) + R"(","tenant":"acme","tenant_id":")" + kTenant +
                   R"(","profile":"default","host":")" + platform_->url() + R"(","version":2})");
    auto inside = [&](const std::vector<std::string>& args) {
        return run(vexamoor_path(), args, {environment(platform_->url()), "", checkout + "/src/deep"});
    };
    // Runs before the parallel reads, which expect the created Lakehouse to exist.
    const Outcome create = inside({"lakehouse", "create", "linked-new", "-o", "json"});
    const std::string id = created_id(create.out);
    EXPECT_OUTCOME(create, 0, json_row({id, "linked-new", "linked-new", 0, "linked", ""}) + "\n", "");

    const Row tidy{"5a1e5000-0000-4000-8000-000000000006", "tidy", "tidy", 0, "linked", ""};
    Outcome legacy, linked, show;
    run_parallel({
        [&] { legacy = inside({"lakehouse", "list", "--size", "2", "-o", "json"}); },
        [&] { linked = inside({"--workspace-policy", "linked", "lakehouse", "list", "-o", "json"}); },
        [&] { show = inside({"lakehouse", "show", "linked-new", "-o", "json"}); },
    });
    EXPECT_OUTCOME(legacy, 0, json_rows({kSalesRow, kLedgerRow}), "");
    EXPECT_OUTCOME(linked, 0, json_rows({tidy, {id, "linked-new", "linked-new", 0, "linked", ""}}), "");
    EXPECT_OUTCOME(show, 0, json_row({id, "linked-new", "linked-new", 0, "linked", ""}) + "\n", "");

    // A link to another Tenant refuses the environment token.
    write_file(checkout + "/.vexamoor/link.json",
               R"({"workspace":")" + std::string(kLinked) +
                   R"(","tenant":"globex","tenant_id":"c3b2a190-8f7e-4d6c-9b5a-4f3e2d1c0b9a","profile":"default",)"
                   R"("version":2})");
    // Exit 3: an environment token for the fake's Tenant is refused inside a link to another
    // Tenant.
    EXPECT_EQ(inside({"lakehouse", "list"}).status, 3);
}

TEST_F(LakehouseE2E, EnvironmentTokenFailures) {
    auto with = [&](const std::string& token, const std::string& tenant) {
        // Copies token and tenant, so the thunk outlives the call that made it.
        return [this, token, tenant] {
            std::vector<std::string> set = {"VEXAMOOR_TOKEN=" + token, "VEXAMOOR_HOST=" + platform_->url(),
                                            "VEXAMOOR_CONFIG_HOME=" + config()};
            // An empty tenant leaves VEXAMOOR_TENANT_ID unset instead of setting it to an empty
            // value.
            if (!tenant.empty()) set.push_back("VEXAMOOR_TENANT_ID=" + tenant);
            return run(vexamoor_path(), {"lakehouse", "list", "--workspace", "finance"},
                       {scrubbed_environment(set), "", home_.path()});
        };
    };
    Outcome unaccepted, other_tenant, no_tenant;
    run_parallel({[&] { unaccepted = with("not-a-token", kTenant)(); },
                  [&] { other_tenant = with(kToken, "c3b2a190-8f7e-4d6c-9b5a-4f3e2d1c0b9a")(); },
                  [&] { no_tenant = with(kToken, "")(); }});
    // The fake rejects an unseeded token; its detail is appended to the legacy text, and the exit
    // status is 3.
    EXPECT_OUTCOME(unaccepted, 3, "", legacy_failure("not authenticated -- run `vexamoor auth login`: Not authenticated"));
    EXPECT_OUTCOME(other_tenant, 3, "",
                   legacy_failure("VEXAMOOR_TENANT_ID does not match the environment token's current Tenant"));
    EXPECT_OUTCOME(no_tenant, 3, "", legacy_failure("VEXAMOOR_TENANT_ID is required whenever VEXAMOOR_TOKEN is set"));
}

TEST_F(LakehouseE2E, UnreachablePlatform) {
    // A port with no listener, so the connection fails at once.
    const std::string host = "http://127.0.0.1:" + std::to_string(closed_port());
    // Exit 6 for a platform that cannot be reached.
    EXPECT_OUTCOME(vx_at(host, {"lakehouse", "list", "--workspace", "finance"}), 6, "",
                   legacy_failure("could not reach the VexaMoor platform"));
    const std::string doc =
        error_document("CLI_NETWORK_FAILED", "could not reach the VexaMoor platform",
                       "Check connectivity and retry; increase --timeout if the operation needs more time.");
    EXPECT_OUTCOME(vx_at(host, {"--error-format", "json", "-o", "json", "lakehouse", "list", "--workspace", "finance"}),
                   6, doc, doc);
}

// The platform client gives up on an exchange after 30 seconds of its own. A
// command that ended an exchange only then outlives this limit (the run is
// killed: timed_out), while one that ends it at once is far within it.
constexpr std::chrono::milliseconds kBeforeTheClientGivesUp{25000};

TEST_F(LakehouseE2E, SilentPlatformEndsAtTheTimeout) {
    // Accepts connections but never answers, so only the command's own budget ends the exchange.
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    const std::string host = "http://127.0.0.1:" + std::to_string(silent.port());
    // The exchange ends with the command's budget (--timeout, or --deadline),
    // long before the client's own 30 seconds, as a failure to reach the platform.
    Outcome timeout, deadline;
    std::chrono::steady_clock::duration timeout_took{}, deadline_took{};
    // Captures the Outcome and duration by reference; both live in this case's frame until
    // run_parallel returns.
    auto timed = [&](Outcome& o, std::chrono::steady_clock::duration& took, const char* flag) {
        return [&, flag] {
            const auto start = std::chrono::steady_clock::now();
            // The fourth field caps the whole run at kBeforeTheClientGivesUp.
            o = run(vexamoor_path(), {flag, "1s", "lakehouse", "list", "--workspace", "finance"},
                    {environment(host), "", home_.path(), kBeforeTheClientGivesUp});
            took = std::chrono::steady_clock::now() - start;
        };
    };
    run_parallel({timed(timeout, timeout_took, "--timeout"), timed(deadline, deadline_took, "--deadline")});
    for (const auto* o : {&timeout, &deadline}) {
        EXPECT_OUTCOME(*o, 6, "", legacy_failure("could not reach the VexaMoor platform"));
    }
    // At least 900 ms: the one-second budget was waited out, with 100 ms of slack for timing.
    for (const auto took : {timeout_took, deadline_took}) EXPECT_GE(took, std::chrono::milliseconds(900));
    // Both commands reached the listener, so both failures came from the wait and not from the
    // connection.
    EXPECT_GE(silent.accepted(), 2);
}

TEST_F(LakehouseE2E, TerminationEndsTheCommandThroughItsOwnFailure) {
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    // Carries the child's pid from the started callback to the terminator thread.
    std::promise<pid_t> child;
    RunOptions options{environment("http://127.0.0.1:" + std::to_string(silent.port())), "", home_.path()};
    options.started = [&](pid_t pid) { child.set_value(pid); };
    // SIGTERM once the command waits on its first exchange.
    std::thread terminator([&, pid = child.get_future()]() mutable {
        const pid_t p = pid.get();
        // Waits up to 20 seconds for the first connection; if none comes, no signal is sent and
        // the run ends at its limit.
        if (silent.wait_accepted(1, std::chrono::seconds(20))) ::kill(p, SIGTERM);
    });
    // Set after the callback, before the run starts.
    options.limit = kBeforeTheClientGivesUp;
    const Outcome r = run(vexamoor_path(), {"lakehouse", "list", "--workspace", "finance"}, options);
    // Joined before the assertions, so the thread never outlives the promise or the listener it
    // refers to.
    terminator.join();
    // Not killed by the signal: the command fails and the process exits with its status.
    EXPECT_OUTCOME(r, 6, "", legacy_failure("could not reach the VexaMoor platform"));
}

// The same road with a stored profile whose credential is in a real secret
// service (gnome-keyring on a private session bus), written beforehand
// through the profile store and the executable's own keyring helper.
class LakehouseProfileE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without a secret service neither object is created; SetUp then skips every case, so the
        // null pointers are never used.
        if (!PrivateKeyring::available()) return;
        keyring_ = new PrivateKeyring();
        platform_ = new FakePlatformProcess(seed());
    }
    // Deleting the null pointers of a skipped suite is harmless; the platform goes before the
    // keyring.
    static void TearDownTestSuite() {
        delete platform_;
        delete keyring_;
        platform_ = nullptr;
        keyring_ = nullptr;
    }
    void SetUp() override {
        if (!PrivateKeyring::available()) GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";
        ASSERT_TRUE(keyring_->ok()) << "the private secret service did not start";
        ASSERT_TRUE(platform_->ok()) << "the fake platform did not start";
    }

    std::string config() const { return home_.file("config"); }

    // Stores profile `name` with a credential of `kind` for the fake's Tenant
    // and makes it the active profile.
    void login(const std::string& name, const std::string& kind, const std::string& token) {
        store_keyring_profile(config(), platform_->url(), name, kind, token);
    }

    Outcome vx(const std::vector<std::string>& args) const {
        // The keyring's session-bus variables plus the configuration home, with no VEXAMOOR_TOKEN
        // set, so the credential must come from the profile.
        std::vector<std::string> set = keyring_->child_environment();
        set.push_back("VEXAMOOR_CONFIG_HOME=" + config());
        return run(vexamoor_path(), args, {scrubbed_environment(set), "", home_.path()});
    }

    static PrivateKeyring* keyring_;
    static FakePlatformProcess* platform_;
    TempDir home_;
};

PrivateKeyring* LakehouseProfileE2E::keyring_ = nullptr;
FakePlatformProcess* LakehouseProfileE2E::platform_ = nullptr;

TEST_F(LakehouseProfileE2E, TheRoadWithAPersonalAccessToken) {
    login("work", "pat", kProfileToken);
    EXPECT_OUTCOME(vx({"lakehouse", "list", "--workspace", "finance", "-o", "json"}), 0,
                   json_rows({kSalesRow, kLedgerRow}), "");
    // The name was remembered for the profile; the next run reads it back.
    EXPECT_NE(read_file(config() + "/cache.json").find(kFinance), std::string::npos);
    // Same listing as the environment-token table.
    EXPECT_OUTCOME(vx({"lakehouse", "list", "--workspace", "finance"}), 0, kFinanceTable, "");
    EXPECT_OUTCOME(vx({"--profile", "work", "--workspace", "finance", "lakehouse", "show", "sales", "-o", "json"}), 0,
                   json_row(kSalesRow) + "\n", "");

    // The remembered id is read back first: a failure other than "not found"
    // or "refused" ends the command without a listing ...
    const std::string cache = config() + "/cache.json";
    // Makes the remembered id of "finance" another one.
    auto remember_finance_as = [&](const std::string& from, const std::string& to) {
        std::string text = read_file(cache);
        ASSERT_NE(text.find(from), std::string::npos) << text;
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            text.replace(at, from.size(), to);
        }
        write_file(cache, text);
    };
    // The remembered id now answers its read with 500.
    remember_finance_as(kFinance, kBroken);
    // Exit 1 for a server error; no fresh lookup by name takes place.
    EXPECT_OUTCOME(vx({"lakehouse", "list", "--workspace", "finance"}), 1, "",
                   legacy_failure("the server returned HTTP 500: Boom"));
    // ... a Workspace that no longer carries the name, or is gone, sends the
    // name to a fresh lookup, whose answer is remembered again.
    remember_finance_as(kBroken, kMarketing);
    EXPECT_OUTCOME(vx({"lakehouse", "list", "--workspace", "finance"}), 0, kFinanceTable, "");
    // An id the platform does not know also sends the name to a fresh lookup.
    remember_finance_as(kFinance, "f1a2b3c4-0000-4000-8000-0000000000ff");
    EXPECT_OUTCOME(vx({"lakehouse", "list", "--workspace", "finance"}), 0, kFinanceTable, "");
    // The fresh lookup stored the Finance id again.
    EXPECT_NE(read_file(cache).find(kFinance), std::string::npos) << read_file(cache);
}

TEST_F(LakehouseProfileE2E, TheRoadWithAnOAuthLogin) {
    login("web", "oauth", kOAuthToken);
    EXPECT_OUTCOME(vx({"lakehouse", "list", "--workspace", "finance", "-o", "json"}), 0,
                   json_rows({kSalesRow, kLedgerRow}), "");
}

TEST_F(LakehouseProfileE2E, WithoutAUsableProfile) {
    // An empty configuration home has no default profile, so authentication fails with exit 3.
    EXPECT_OUTCOME(vx({"lakehouse", "list", "--workspace", "finance", "-o", "json"}), 3, "",
                   legacy_failure("profile \"default\" is not configured -- run `vexamoor auth login`"));
    // The profile is there but its secret is gone from the keyring.
    login("gone", "pat", kProfileToken);
    {
        // The block ends the keyring handle before the executable runs.
        auto keyring = test_keyring();
        // The secret's account is the profile name and the Tenant id joined by a colon, under the
        // service vexamoor-cli.
        const std::string account = "gone:" + std::string(kTenant);
        ASSERT_TRUE(keyring->Delete(ctx::Context::background(), "vexamoor-cli", account).ok());
    }
    const std::string doc =
        error_document("CLI_AUTH_REQUIRED", "authentication or context verification failed for vexamoor lakehouse list",
                       "Run vexamoor auth status, or sign in yourself with vexamoor auth login.");
    const Outcome r = vx({"--error-format", "json", "-o", "json", "lakehouse", "list", "--workspace", "finance"});
    EXPECT_OUTCOME(r, 3, doc, doc);
    // The legacy text names the profile whose secret is missing; both forms end with exit 3.
    EXPECT_OUTCOME(vx({"lakehouse", "list", "--workspace", "finance"}), 3, "",
                   legacy_failure("no stored token for profile \"gone\" -- run `vexamoor auth login`"));
}

}  // namespace
}  // namespace vexamoor::e2e
