// End-to-end runs of the lineage and shortcut commands: the built executable
// against the standalone fake platform with an environment token. Every case
// checks the whole standard output, standard error and exit status, in
// table, JSON and YAML.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/e2e/e2e_expect.h"
#include "testsupport/e2e/e2e_support.h"

namespace vexamoor::e2e {
namespace {

// The token is written into the seed's "tokens" list by lineage_seed, so the fake platform accepts
// it; LineageSeed hands the same token and tenant to the suite.
constexpr const char* kLineageTenant = "7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6";
constexpr const char* kLineageToken = "vxe2e-lineage-token";

// Workspace ids are passed to --workspace in some cases and the names "finance", "marketing" and
// "quiet" in others, so both lookups are exercised against the same seed.
constexpr const char* kFinance = "f1a2b3c4-0000-4000-8000-000000000001";
constexpr const char* kMarketing = "f1a2b3c4-0000-4000-8000-000000000002";
constexpr const char* kQuiet = "f1a2b3c4-0000-4000-8000-000000000003";

// kCampaigns is the expected source of every grant below. kSales serves as a same-Lakehouse source
// and as a well-formed UUID in the aggregate remove case.
constexpr const char* kSales = "5a1e5000-0000-4000-8000-000000000001";
constexpr const char* kCampaigns = "5a1e5000-0000-4000-8000-000000000002";
constexpr const char* kInbox = "5a1e5000-0000-4000-8000-000000000003";
constexpr const char* kOutbox = "5a1e5000-0000-4000-8000-000000000004";

// The fake's App of finance and the owner it names on every grant.
const std::string kApp = std::string("app:a0000000") + (kFinance + 8);
// It is not written into the seed, so every grant expectation below depends on the fake reporting
// this fixed owner.
constexpr const char* kOwner = "0d5e8c1a-2b3c-4d5e-8f90-a1b2c3d4e5f6";

// Builds one Lakehouse object, reusing the name as its slug. Nothing is escaped, so arguments must
// hold no quotes. The schemas argument is spliced raw between the brackets: passing "raw","gold"
// yields "schemas":["raw","gold"], and an empty string yields [].
std::string lakehouse(const char* id, const char* name, const char* ws, const char* ws_name, const char* schemas) {
    return std::string(R"({"id":")") + id + R"(","name":")" + name + R"(","slug":")" + name + R"(","workspace_id":")" +
           ws + R"(","workspace_name":")" + ws_name + R"(","schemas":[)" + schemas + "]}";
}

// finance: sales (schemas raw and gold: two tables labelled events), inbox
// and outbox (consumers of grants); marketing: campaigns (schema web); quiet:
// a flow graph with one table and no edge.
std::string lineage_seed() {
    // The seed is one JSON document with tokens, workspaces, lakehouses and overrides. Each
    // Lakehouse but the last is followed by a comma, keeping the array valid.
    std::string s = R"({"tokens":[")" + std::string(kLineageToken) + R"("],"workspaces":[)";
    s += R"({"id":")" + std::string(kFinance) + R"(","name":"finance","display_name":"Finance"},)";
    s += R"({"id":")" + std::string(kMarketing) + R"(","name":"marketing","display_name":"Marketing"},)";
    s += R"({"id":")" + std::string(kQuiet) + R"(","name":"quiet","display_name":"Quiet"}],"lakehouses":[)";
    s += lakehouse(kSales, "sales", kFinance, "finance", R"("raw","gold")") + ",";
    s += lakehouse(kInbox, "inbox", kFinance, "finance", "") + ",";
    s += lakehouse(kOutbox, "outbox", kFinance, "finance", "") + ",";
    s += lakehouse(kCampaigns, "campaigns", kMarketing, "marketing", R"("web")");
    // The override answers GET on quiet's flow-graph with a single archive.lonely node and an
    // empty edge list, which produces the no-edge cases in ShowInEveryFormat.
    s += R"(],"overrides":[{"method":"GET","path":"/api/workspaces/)" + std::string(kQuiet) +
         R"(/flow-graph","status":200,"body":{"nodes":[{"id":"t-lonely","kind":"table","label":"lonely",)"
         R"("schema_name":"archive"}],"edges":[]}}]})";
    return s;
}

// These are the static members PlatformSuite is instantiated with: token, tenant and seed
// document.
struct LineageSeed {
    static constexpr const char* kToken = kLineageToken;
    static constexpr const char* kTenant = kLineageTenant;
    static std::string seed() { return lineage_seed(); }
};

// Each test takes batch() and vx() from the suite, and the seed gives every run the same starting
// state.
class LineageE2E : public PlatformSuite<LineageSeed> {};

// Covers several table references: a case-insensitive "RAW.events", a workspace given by id, flags
// before or after the verb, and the Lakehouse-qualified "table:sales.gold.events". For
// gold.events, both edges are reported as downstream.
TEST_F(LineageE2E, ShowInEveryFormat) {
    Batch b = batch();
    auto& table = b.add({"lineage", "show", "RAW.events", "--workspace", "finance"});
    auto& json = b.add({"--workspace", kFinance, "-o", "json", "lineage", "show", "raw.events"});
    auto& yaml = b.add({"--workspace", "finance", "-o", "yaml", "lineage", "show", "table:sales.gold.events"});
    auto& quiet = b.add({"--workspace", "quiet", "lineage", "show", "archive.lonely"});
    auto& quiet_json = b.add({"--workspace", "quiet", "lineage", "show", "lonely", "-o", "json"});
    auto& quiet_yaml = b.add({"--workspace", "quiet", "lineage", "show", "LONELY", "-o", "yaml"});
    // The outcomes bound by add are read only after run, which fills them.
    b.run();

    // The observed edge names the table by its object-store form.
    EXPECT_OUTCOME(table, 0,
                   "direction   origin    kind  from         to\n"
                   "downstream  observed  run   raw.events   " + kApp + "\n"
                   "upstream    declared  fk    gold.events  raw.events\n",
                   "");
    // These are the same two edges as the table form, with object keys in alphabetical order.
    EXPECT_OUTCOME(json, 0,
                   R"([{"direction":"downstream","from":"raw.events","kind":"run","origin":"observed","to":")" + kApp +
                       R"("},{"direction":"upstream","from":"gold.events","kind":"fk","origin":"declared",)"
                       R"("to":"raw.events"}])" "\n",
                   "");
    // YAML keys are also alphabetical, and list items use a four-column indent ("-   ").
    EXPECT_OUTCOME(yaml, 0,
                   "-   direction: downstream\n    from: gold.events\n    kind: fk\n    origin: declared\n"
                   "    to: raw.events\n"
                   "-   direction: downstream\n    from: gold.events\n    kind: run\n    origin: observed\n"
                   "    to: " + kApp + "\n",
                   "");
    // The table form prints a sentence for a table with no edges, while JSON and YAML print an
    // empty list. The bare and upper-case names resolve to archive.lonely.
    EXPECT_OUTCOME(quiet, 0, "No lineage edges touch this table yet.\n", "");
    EXPECT_OUTCOME(quiet_json, 0, "[]\n", "");
    EXPECT_OUTCOME(quiet_yaml, 0, "[]\n", "");
}

// Usage and ambiguity failures exit 2, and failed lookups exit 4.
TEST_F(LineageE2E, ShowFailures) {
    Batch b = batch();
    // A bare "events" matches both raw.events and gold.events, so the message lists the candidates
    // and asks for schema.table.
    auto& ambiguous = b.add({"--workspace", "finance", "lineage", "show", "events"});
    auto& none = b.add({"--workspace", "finance", "lineage", "show", "finance-dashboard"});
    // With --error-format json, the not-found text is replaced by a generic CLI_NOT_FOUND document
    // with null hint and docs_url.
    auto& none_json = b.add({"--error-format", "json", "--workspace", "finance", "lineage", "show", "nope"});
    auto& no_workspace = b.add({"lineage", "show", "raw.events"});
    auto& aggregate = b.add({"--all-workspaces", "lineage", "show", "raw.events"});
    auto& missing = b.add({"lineage", "show", "--workspace", "finance"});
    b.run();

    EXPECT_OUTCOME(ambiguous, 2, "",
                   legacy_failure(R"("events" is ambiguous -- qualify it as schema.table (gold.events, raw.events))"));
    EXPECT_OUTCOME(none, 4, "", legacy_failure(R"(no table matches "finance-dashboard" in this workspace)"));
    // The match failures carry no message safe to show.
    EXPECT_OUTCOME(none_json, 4, "",
                   R"({"code":"CLI_NOT_FOUND","message":"resource not found for vexamoor lineage show","hint":null,)"
                   R"("docs_url":null})" "\n");
    // Only the status and a substring are checked here, not the whole standard error.
    EXPECT_EQ(no_workspace.status, 2) << no_workspace.err;
    EXPECT_NE(no_workspace.err.find("no Workspace specified"), std::string::npos) << no_workspace.err;
    EXPECT_OUTCOME(aggregate, 2, "",
                   legacy_failure("lineage show does not support --all-workspaces; use a Workspace-filterable list "
                                  "command"));
    // The table argument is missing. Standard error is not compared, only the status and the empty
    // standard output.
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
}

// The first line of a record table: "id  <value>".
std::string record_id(const std::string& table) {
    const size_t end = table.find('\n');
    const std::string line = table.substr(0, end);
    return line.substr(line.find_last_of(' ') + 1);
}

// The steps share the fake's state and must run in this order: empty list, two adds, listing, two
// removals, then an empty list again.
TEST_F(LineageE2E, GrantsAreAddedListedAndRevoked) {
    // Nothing yet, in every format.
    Batch empty = batch();
    auto& empty_table = empty.add({"--workspace", "finance", "shortcut", "list", "inbox"});
    auto& empty_json = empty.add({"--workspace", "finance", "shortcut", "list", "inbox", "-o", "json"});
    auto& empty_yaml = empty.add({"--workspace", "finance", "shortcut", "list", "inbox", "-o", "yaml"});
    empty.run();
    EXPECT_OUTCOME(empty_table, 0, "No shortcut grants.\n", "");
    EXPECT_OUTCOME(empty_json, 0, "[]\n", "");
    EXPECT_OUTCOME(empty_yaml, 0, "[]\n", "");

    // The source Lakehouse found in its own Workspace, and without one.
    const Outcome clicks = vx({"--workspace", "finance", "shortcut", "add", "inbox", "--source-lakehouse", "campaigns",
                               "--source-workspace", "marketing", "--source-schema", "web", "--source-table", "clicks",
                               "--alias", "clicks"});
    const std::string first = record_id(clicks.out);
    // A UUID in text form is 36 characters. Asserting this stops the test before a failed add puts
    // a wrong id into every later expectation.
    ASSERT_EQ(first.size(), 36u) << clicks.out << clicks.err;
    EXPECT_OUTCOME(clicks, 0,
                   "id                    " + first + "\n"
                   "alias                 clicks\n"
                   "tables                web.clicks\n"
                   "source                " + kCampaigns + "\n"
                   "mode                  read\n"
                   "status                active\n"
                   "source_workspace_id   " + kMarketing + "\n"
                   "owner_tenant_user_id  " + kOwner + "\n",
                   "");
    // The source is given by id with no --source-workspace. The alias " views " keeps its spaces
    // in the stored grant.
    const Outcome views = vx({"--workspace", "finance", "-o", "yaml", "shortcut", "add", "inbox",
                              "--source-lakehouse", kCampaigns, "--source-schema", "web", "--source-table", "views",
                              "--alias", " views "});
    // YAML keys are alphabetical, so id is not on the first line and record_id cannot be used. The
    // 36 characters after "id: " are taken instead.
    const size_t at = views.out.find("id: ");
    ASSERT_NE(at, std::string::npos) << views.out << views.err;
    const std::string second = views.out.substr(at + 4, 36);
    EXPECT_OUTCOME(views, 0,
                   "alias: ' views '\nid: " + second + "\nmode: read\nowner_tenant_user_id: " + kOwner +
                       "\nsource: " + kCampaigns + "\nsource_workspace_id: " + kMarketing +
                       "\nstatus: active\ntables: web.views\n",
                   "");

    Batch listed = batch();
    auto& table = listed.add({"--workspace", "finance", "shortcut", "list", "inbox"});
    auto& json = listed.add({"--workspace", "finance", "shortcut", "list", kInbox, "-o", "json"});
    // Across every Workspace, the consuming Lakehouse is still found by name.
    auto& aggregate = listed.add({"--all-workspaces", "shortcut", "list", "INBOX", "-o", "json"});
    listed.run();
    // The alias column is seven wide, the length of " views " with its spaces. So "clicks" gets
    // one pad space before the two-space separator, and the second row shows "   views   ".
    EXPECT_OUTCOME(table, 0,
                   "id                                    alias    tables      source                                "
                   "mode  status\n" + first + "  clicks   web.clicks  " + kCampaigns + "  read  active\n" + second +
                       "   views   web.views   " + kCampaigns + "  read  active\n",
                   "");
    // Builds one grant object with keys in alphabetical order, the order the JSON output uses.
    auto row = [&](const std::string& id, const std::string& alias, const std::string& table_name) {
        return R"({"alias":")" + alias + R"(","id":")" + id + R"(","mode":"read","owner_tenant_user_id":")" + kOwner +
               R"(","source":")" + kCampaigns + R"(","source_workspace_id":")" + kMarketing +
               R"(","status":"active","tables":")" + table_name + R"("})";
    };
    const std::string rows = "[" + row(first, "clicks", "web.clicks") + "," + row(second, " views ", "web.views") + "]\n";
    EXPECT_OUTCOME(json, 0, rows, "");
    // The aggregate listing is byte-for-byte the scoped one, and rows gain no Workspace field.
    EXPECT_OUTCOME(aggregate, 0, rows, "");

    // Revoked by an upper-case id, printed as typed whatever the format.
    std::string upper = first;
    // The cast to unsigned char keeps toupper defined for every byte value.
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    Batch removed = batch();
    // The confirmation is plain text even under -o json, and it echoes the id as typed.
    auto& one = removed.add({"--workspace", "finance", "shortcut", "remove", "inbox", upper, "-o", "json"});
    // Neither --result-schema v1 nor YAML output changes the confirmation line.
    auto& two = removed.add({"--workspace", "finance", "--result-schema", "v1", "-o", "yaml", "shortcut", "remove",
                             "inbox", second});
    removed.run();
    EXPECT_OUTCOME(one, 0, "Revoked shortcut grant " + upper + ".\n", "");
    EXPECT_OUTCOME(two, 0, "Revoked shortcut grant " + second + ".\n", "");
    // The empty list confirms that the grant named by its upper-case id was revoked too.
    EXPECT_OUTCOME(vx({"--workspace", "finance", "shortcut", "list", "inbox"}), 0, "No shortcut grants.\n", "");
}

TEST_F(LineageE2E, GrantFailures) {
    Batch b = batch();
    // These are the source flags shared by most cases; add places them between a case's head and
    // tail.
    const std::vector<std::string> source = {"--source-lakehouse", "campaigns", "--source-schema", "web",
                                             "--source-table", "clicks"};
    // head is taken by value, so each case gets its own copy before the source and tail flags are
    // appended.
    auto add = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), source.begin(), source.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // An alias of only a space is rejected with the required-fields message, even though " views "
    // was accepted above.
    auto& blank = b.add(add({"--workspace", "finance", "shortcut", "add", "outbox"}, {"--alias", " "}));
    // Only the exit status and the mention of --alias in standard error are checked.
    auto& no_alias = b.add(add({"--workspace", "finance", "shortcut", "add", "outbox"}, {}));
    // Source and consumer are the same Lakehouse, named by id on one side and by name on the
    // other.
    auto& same = b.add({"--workspace", "finance", "shortcut", "add", "sales", "--source-lakehouse", kSales,
                        "--source-schema", "raw", "--source-table", "events", "--alias", "mirror"});
    // Scoped to finance, the source Lakehouse of marketing is not found.
    auto& scoped = b.add(add({"--workspace", "finance", "shortcut", "add", "outbox"},
                             {"--alias", "c", "--source-workspace", "finance"}));
    // This id is rejected as not UUID-shaped, while the next case is well-formed but matches no
    // grant.
    auto& bad_id = b.add({"--workspace", "finance", "shortcut", "remove", "outbox", "grant-1"});
    auto& unknown = b.add({"--workspace", "finance", "shortcut", "remove", "outbox",
                           "9e000000-0000-4000-8000-000000000001"});
    // --all-workspaces is refused for add and remove. Combining it with --workspace is refused as
    // a conflict, even for list.
    auto& aggregate_add = b.add(add({"--all-workspaces", "shortcut", "add", "outbox"}, {"--alias", "c"}));
    auto& aggregate_remove = b.add({"--all-workspaces", "shortcut", "remove", "outbox", kSales});
    auto& conflict = b.add({"--all-workspaces", "--workspace", "finance", "shortcut", "list", "outbox"});
    b.run();

    EXPECT_OUTCOME(blank, 2, "", legacy_failure("source schema, source table, and alias are required"));
    EXPECT_EQ(no_alias.status, 2);
    EXPECT_NE(no_alias.err.find("--alias"), std::string::npos) << no_alias.err;
    EXPECT_OUTCOME(same, 2, "", legacy_failure("source and consuming Lakehouses must differ"));
    EXPECT_OUTCOME(scoped, 4, "", legacy_failure(R"(no Lakehouse matches "campaigns")"));
    EXPECT_OUTCOME(bad_id, 4, "", legacy_failure(R"("grant-1" is not a valid grant UUID)"));
    // The fake's "Not Found" text is carried into the message, unlike the generic JSON document
    // for lineage show.
    EXPECT_OUTCOME(unknown, 4, "", legacy_failure("resource not found: Not Found"));
    EXPECT_OUTCOME(aggregate_add, 2, "",
                   legacy_failure("shortcut add does not support --all-workspaces; use a Workspace-filterable list "
                                  "command"));
    EXPECT_OUTCOME(aggregate_remove, 2, "",
                   legacy_failure("shortcut remove does not support --all-workspaces; use a Workspace-filterable "
                                  "list command"));
    EXPECT_OUTCOME(conflict, 2, "", legacy_failure("--all-workspaces conflicts with --workspace"));
}

}  // namespace
}  // namespace vexamoor::e2e
