// End-to-end runs of the credential, secret and static-update commands: the
// built executable against the fake platform's secrets area on loopback with
// an environment token. Secret values are piped on standard input,
// confirmations answered on a pipe and under a pseudo-terminal. A marker put
// into every secret value, static field value and --field reaches request
// bodies only: never an output, an error, a request target or a query.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/e2e/e2e_expect.h"
#include "testsupport/e2e/e2e_profile.h"
#include "testsupport/e2e/e2e_support.h"
#include "testsupport/fakeplatform/fake_platform.h"

namespace vexamoor::e2e {
namespace {

using testsupport::FakePlatform;

// SetUp registers this token with the fake platform, and environment() sends it as VEXAMOOR_TOKEN.
constexpr const char* kToken = "vxe2e-credential-token";
constexpr const char* kFinance = "f1a2b3c4-0000-4000-8000-000000000001";
constexpr const char* kMarketing = "f1a2b3c4-0000-4000-8000-000000000002";
// The legacy grant of warehouse-key is expected to return this credential_id, and the canonical
// grant addresses the same credential by it directly.
constexpr const char* kKey = "c0000000-0000-4000-8000-000000000001";  // static-updatable
// Put into secret values, static field values and --field values. vx checks both output streams
// for it, and expect_marker_in_bodies_only checks each recorded request.
constexpr const char* kMarker = "MARKER-5e3c-secret";

// Builds its own FakePlatform per test rather than a seeded standalone one, which lets the cases
// inspect each request the server recorded.
class CredentialE2E : public ::testing::Test {
protected:
    void SetUp() override {
        platform_.accept_token(kToken);
        platform_.add_workspace({kFinance, "finance", "Finance", "", 1});
        platform_.add_workspace({kMarketing, "marketing", "Marketing", "", 1});
        // Gives VEXAMOOR_CONFIG_HOME an existing, empty directory, so no saved profile takes part
        // in a run.
        std::filesystem::create_directories(home_.file("config"));
    }
    // The scrubbed environment carries only the token, the fake's URL, the fake's tenant id and
    // the config directory.
    std::vector<std::string> environment() const {
        return scrubbed_environment({"VEXAMOOR_TOKEN=" + std::string(kToken), "VEXAMOOR_HOST=" + platform_.url(),
                                     "VEXAMOOR_TENANT_ID=" + std::string(kFakeTenant),
                                     "VEXAMOOR_CONFIG_HOME=" + home_.file("config")});
    }
    // Every run's output is checked for the marker.
    Outcome vx(const std::vector<std::string>& args, const std::string& input = "") const {
        Outcome o = run(vexamoor_path(), args, {environment(), input, home_.path()});
        EXPECT_EQ(o.out.find(kMarker), std::string::npos) << o.out;
        EXPECT_EQ(o.err.find(kMarker), std::string::npos) << o.err;
        return o;
    }
    // Every request recorded so far in this test. Cases take it before and after a step to prove
    // the step sent nothing.
    size_t requests() { return platform_.server().requests().size(); }
    size_t requests_to(const std::string& method, const std::string& path_part) {
        size_t n = 0;
        for (const auto& r : platform_.server().requests()) {
            // The comparison adds 1 or 0 per request: the method must match exactly and path_part
            // may sit anywhere in the path.
            n += r.method == method && r.path.find(path_part) != std::string::npos;
        }
        return n;
    }
    // The marker went out in request bodies only.
    void expect_marker_in_bodies_only(size_t at_least) {
        size_t bodies = 0;
        for (const auto& r : platform_.server().requests()) {
            EXPECT_EQ(r.target.find(kMarker), std::string::npos) << r.target;
            for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find(kMarker), std::string::npos) << name;
            bodies += r.body.find(kMarker) != std::string::npos;
        }
        EXPECT_GE(bodies, at_least);
    }

    FakePlatform platform_;
    TempDir home_;
};

TEST_F(CredentialE2E, ListGrantRevoke) {
    // The default table starts with an id column and leaves out has_config, which the JSON form
    // includes.
    auto table = vx({"credential", "list"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out.rfind("id", 0), 0u) << table.out;
    EXPECT_NE(table.out.find("warehouse-key"), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find("has_config"), std::string::npos) << table.out;
    auto json = vx({"credential", "list", "-o", "json"});
    EXPECT_NE(json.out.find(R"("ref":"warehouse-key")"), std::string::npos) << json.out;
    // In JSON the reveal column shows as the string "no".
    EXPECT_NE(json.out.find(R"("reveal":"no")"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(R"("has_config":)"), std::string::npos) << json.out;
    auto yaml = vx({"credential", "list", "-o", "yaml"});
    EXPECT_NE(yaml.out.find("ref: warehouse-key\n"), std::string::npos) << yaml.out;

    // The legacy spelling warns; the canonical one does not. A second grant conflicts.
    auto legacy = vx({"credential", "grant", "warehouse-key", "finance", "-o", "json"});
    EXPECT_EQ(legacy.status, 0) << legacy.err;
    EXPECT_NE(legacy.err.find("--grammar canonical credential grant create CREDENTIAL WORKSPACE"), std::string::npos)
        << legacy.err;
    EXPECT_NE(legacy.out.find(std::string(R"("credential_id":")") + kKey + R"(")"), std::string::npos) << legacy.out;
    EXPECT_NE(legacy.out.find(std::string(R"("workspace_id":")") + kFinance + R"(")"), std::string::npos)
        << legacy.out;
    // The credential is named here by its display name "Warehouse key" rather than its ref, and
    // resolves to the grant made just above.
    auto again = vx({"--grammar", "canonical", "credential", "grant", "create", "Warehouse key", "finance"});
    EXPECT_EQ(again.status, 4) << again.err;
    // Addressed by id, the canonical spelling prints nothing on standard error.
    auto canonical = vx({"--grammar", "canonical", "credential", "grant", "create", kKey, "marketing", "-o", "yaml"});
    EXPECT_EQ(canonical.status, 0) << canonical.err;
    EXPECT_EQ(canonical.err, "");
    EXPECT_NE(canonical.out.find(std::string("workspace_id: ") + kMarketing), std::string::npos) << canonical.out;

    auto grants = vx({"credential", "grants", "warehouse-key"});
    EXPECT_EQ(grants.status, 0) << grants.err;
    EXPECT_EQ(grants.out.rfind("id", 0), 0u) << grants.out;
    EXPECT_NE(grants.out.find(kFinance), std::string::npos);
    EXPECT_NE(grants.out.find(kMarketing), std::string::npos);
    auto grants_json = vx({"--grammar", "canonical", "credential", "grant", "list", "warehouse-key", "-o", "json"});
    EXPECT_NE(grants_json.out.find(R"("credential_id":")"), std::string::npos) << grants_json.out;
    // A known credential without grants prints "No grants." and exits 0, while an unknown one
    // exits 4.
    EXPECT_NE(vx({"credential", "grants", "crm"}).out.find("No grants."), std::string::npos);
    EXPECT_EQ(vx({"credential", "grants", "nothing"}).status, 4);

    // Revocation asks first: refusals and declines change nothing.
    const std::string notice = deprecated_spelling(
        "credential revoke", "--grammar canonical credential grant delete CREDENTIAL WORKSPACE");
    const size_t before = requests();
    // --no-input without --yes is a usage error (exit 2), raised before any request.
    EXPECT_OUTCOME(vx({"--no-input", "credential", "revoke", "warehouse-key", "finance"}), 2, "",
                   notice + legacy_failure("confirmation required; pass --yes with --no-input"));
    EXPECT_EQ(requests(), before) << "no request before the confirmation";
    // The question ends in " [y/N]: " on standard error, whatever the output
    // format; the end of the input declines silently.
    const std::string question = "Revoke credential \"warehouse-key\" from workspace \"finance\"? [y/N]: ";
    // "n", empty input and "no" all decline with exit 1. Standard error holds only the notice and
    // the unanswered question, with no newline after it.
    EXPECT_OUTCOME(vx({"credential", "revoke", "warehouse-key", "finance"}, "n\n"), 1, "", notice + question);
    EXPECT_OUTCOME(vx({"credential", "revoke", "warehouse-key", "finance"}, ""), 1, "", notice + question);
    EXPECT_OUTCOME(vx({"-o", "json", "credential", "revoke", "warehouse-key", "finance"}, "no\n"), 1, "",
                   notice + question);
    // The canonical spelling has no notice, so standard error is the question alone even under v1
    // JSON.
    EXPECT_OUTCOME(vx({"--result-schema", "v1", "-o", "json", "--grammar", "canonical", "credential", "grant",
                       "delete", "warehouse-key", "finance"},
                      "\n"),
                   1, "", question);
    EXPECT_EQ(requests_to("DELETE", "/grants/"), 0u);

    // On a terminal the answer "YES" counts as yes, and exactly one grant deletion is sent.
    const TerminalRun term = run_on_terminal({"credential", "revoke", "warehouse-key", "finance"}, environment(),
                                             home_.path(), {{"[y/N]: ", "YES"}}, {"[y/N]: "});
    EXPECT_EQ(term.outcome.status, 0) << term.outcome.err;
    EXPECT_EQ(term.outcome.out, "Revoked credential \"warehouse-key\" from workspace \"finance\".\n");
    EXPECT_EQ(requests_to("DELETE", "/grants/"), 1u);

    // No grant left in finance: exit 4 and no deletion.
    EXPECT_OUTCOME(vx({"--grammar", "canonical", "credential", "grant", "delete", "warehouse-key", "finance", "-y"}),
                   4, "", legacy_failure(R"(credential "warehouse-key" is not granted to workspace "finance")"));
    EXPECT_EQ(requests_to("DELETE", "/grants/"), 1u);
    auto v1 = vx({"--result-schema", "v1", "-o", "json", "credential", "revoke", "warehouse-key", "marketing", "--yes"});
    EXPECT_EQ(v1.status, 0) << v1.err;
    // The v1 result echoes the refs as the command was given, not the resolved ids.
    EXPECT_EQ(v1.out, R"({"schema_version":1,"action":"credential.revoke","result":{"credential_ref":"warehouse-key","workspace_ref":"marketing"}})"
                      "\n");
}

TEST_F(CredentialE2E, Secrets) {
    const std::string values = std::string(R"({"token":")") + kMarker + R"(","user":")" + kMarker + R"("})";
    // Both values come from standard input under the strict values policy, and the secret is named
    // service-key.
    auto created = vx({"secret", "create", "service-key", "--values-from", "-", "--values-policy", "strict",
                       "--workspace", "finance", "-o", "json"},
                      values);
    EXPECT_EQ(created.status, 0) << created.err;
    // Only field names are reported, as a sorted array and as a comma-joined string.
    EXPECT_NE(created.out.find(R"("field_keys":["token","user"],"fields":"token, user")"), std::string::npos)
        << created.out;
    const size_t at = created.out.find(R"("id":")");
    ASSERT_NE(at, std::string::npos);
    // The quote-delimited key "id":" is 6 characters, so the value starts 6 past the match; 36
    // characters is the length of a hyphenated UUID.
    const std::string id = created.out.substr(at + 6, 36);

    auto fielded = vx({"secret", "create", "--field", std::string("api=") + kMarker, "--workspace", "finance", "-o",
                       "yaml"});
    EXPECT_EQ(fielded.status, 0) << fielded.err;
    EXPECT_NE(fielded.out.find("fields: api\n"), std::string::npos) << fielded.out;

    const size_t before = requests();
    const std::string blank =
        "at least one non-blank value is required; supply --values-from - or @file, or retained --field KEY=VALUE";
    // An empty --field value and a whitespace-only value from standard input are both refused as
    // blank with exit 2.
    EXPECT_OUTCOME(vx({"secret", "create", "--field", "k=", "--workspace", "finance"}), 2, "", legacy_failure(blank));
    EXPECT_OUTCOME(vx({"secret", "create", "--values-from", "-", "--workspace", "finance"}, R"({"k":"   "})"), 2, "",
                   legacy_failure(blank));
    EXPECT_EQ(vx({"secret", "rename", "service-key", "new", "--workspace", "finance"}).status, 2);
    // Deleting without --yes under --no-input is refused; like the three refusals above, it sends
    // nothing.
    EXPECT_EQ(vx({"--no-input", "secret", "delete", id, "--workspace", "finance"}).status, 2);
    EXPECT_EQ(requests(), before);

    auto list = vx({"secret", "list", "--workspace", "finance"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.rfind("ref", 0), 0u) << list.out;
    EXPECT_NE(list.out.find("service-key"), std::string::npos) << list.out;
    EXPECT_OUTCOME(vx({"secret", "list", "--workspace", "marketing"}), 0, "No secrets granted to this workspace.\n",
                   "");
    auto all = vx({"secret", "list", "-o", "yaml"});
    EXPECT_NE(all.out.find("ref: service-key\n"), std::string::npos) << all.out;

    std::string upper = id;
    // Turns the id to upper case, so the rename and delete below show an id matched regardless of
    // case.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto renamed = vx({"secret", "rename", upper, "renamed-key", "--workspace", "finance", "-o", "json"});
    EXPECT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_NE(renamed.out.find(R"("name":"renamed-key")"), std::string::npos) << renamed.out;

    const std::string question = "Delete secret \"" + id + "\" from workspace \"finance\"? [y/N]: ";
    EXPECT_OUTCOME(vx({"secret", "delete", id, "--workspace", "finance"}, "no\n"), 1, "", question);
    EXPECT_OUTCOME(vx({"secret", "delete", id, "--workspace", "finance"}, ""), 1, "", question);
    EXPECT_EQ(requests_to("DELETE", "/api/secrets/"), 0u);
    // With --yes, standard input is never consumed, and standard output echoes the id as given
    // (upper case).
    auto deleted = vx({"secret", "delete", upper, "--workspace", "finance", "--yes"}, "never read");
    EXPECT_OUTCOME(deleted, 0, "Deleted secret \"" + upper + "\" from workspace \"finance\".\n", "");
    // The DELETE target uses the canonical lower-case id, even though the command was given the
    // upper-case form.
    EXPECT_EQ(requests_to("DELETE", "/api/secrets/" + id), 1u);
    // At least the two secret creates carried the marker in their bodies.
    expect_marker_in_bodies_only(2);
}

TEST_F(CredentialE2E, StaticUpdates) {
    const std::string values = std::string(R"({"api_key":")") + kMarker + R"("})";
    // The name, a non-secret field from --field and a secret field from standard input go in one
    // update. No workspace is given, so the result carries no workspace_id.
    auto updated = vx({"credential", "update", "warehouse-key", "--name", "Warehouse, rotated", "--field",
                       std::string("region=") + kMarker, "--values-from", "-", "-o", "json"},
                      values);
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_NE(updated.out.find(std::string(R"("credential_id":")") + kKey), std::string::npos) << updated.out;
    EXPECT_NE(updated.out.find(R"("ref":"warehouse-key")"), std::string::npos) << updated.out;
    EXPECT_EQ(updated.out.find("workspace_id"), std::string::npos) << updated.out;
    EXPECT_NE(updated.out.find(R"("name":"Warehouse, rotated")"), std::string::npos) << updated.out;
    // The workspace-scoped form, the bare record under v1.
    auto scoped = vx({"--result-schema", "v1", "-o", "yaml", "credential", "update", kKey, "--workspace", "finance",
                      "--values-from", "-"},
                     values);
    EXPECT_EQ(scoped.status, 0) << scoped.err;
    EXPECT_NE(scoped.out.find(std::string("workspace_id: ") + kFinance), std::string::npos) << scoped.out;
    // Under v1 this update returns the record itself, with no schema_version envelope.
    EXPECT_EQ(scoped.out.find("schema_version"), std::string::npos) << scoped.out;

    TempDir dir;
    write_file(dir.file("values.json"), values);
    const size_t before = requests();
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string message;
    };
    // Each case is refused with exit 2 before any request. The first duplicate case is caught even
    // though its standard input is not valid JSON.
    const Case refused[] = {
        {{"credential", "update", "warehouse-key", "--values-from", "@" + dir.file("values.json")}, "",
         "static updates accept --values-from - only; pipe secrets through stdin"},
        {{"connection", "update", "payments", "--values-from", values}, "",
         "static updates accept --values-from - only; pipe secrets through stdin"},
        {{"connection", "update", "payments", "--field", "region=alpha", "--field", "region=beta", "--values-from", "-"},
         "not json", "duplicate field input; supply each key once across --values-from and --field"},
        {{"credential", "update", "warehouse-key", "--field", "region=alpha", "--values-from", "-"}, R"({"region":"beta"})",
         "duplicate field input; supply each key once across --field and --values-from"},
        {{"credential", "update", "warehouse-key"}, "", "supply a name, routing change, --field or --values-from -"},
    };
    for (const auto& tc : refused) {
        SCOPED_TRACE(tc.message);
        EXPECT_OUTCOME(vx(tc.args, tc.input), 2, "", legacy_failure(tc.message));
    }
    EXPECT_EQ(requests(), before) << "refused before any request";

    // A blank name is refused before the contract is read; secret fields
    // cannot come as metadata, which the contract decides once read.
    EXPECT_OUTCOME(vx({"credential", "update", "warehouse-key", "--name", "   "}), 2, "",
                   legacy_failure("supplied update metadata cannot be blank"));
    // The count of 2 comes from the two successful updates above, which each read the contract;
    // the blank name added none.
    EXPECT_EQ(requests_to("GET", "/static"), 2u);
    // The contract is read here and marks api_key as secret, so --field is refused after the read
    // and no PATCH follows.
    EXPECT_OUTCOME(vx({"credential", "update", "warehouse-key", "--field", std::string("api_key=") + kMarker}), 2, "",
                   legacy_failure("secret fields require --values-from -; --field accepts non-secret metadata only"));
    EXPECT_EQ(requests_to("PATCH", "/static"), 2u);

    // A Connection's credential: its Workspace is required and its routing is fixed.
    auto created = vx({"connection", "create", "--custom", "--name", "Payments", "--base-url", "https://api.example",
                       "--field", std::string("api_key=") + kMarker, "--workspace", "finance", "-o", "json"});
    ASSERT_EQ(created.status, 0) << created.err;
    // A connection's credential update names its workspace, and the result carries that
    // workspace's id.
    auto conn = vx({"connection", "update", "payments", "--workspace", "finance", "--name", "Payments 2",
                    "--values-from", "-", "-o", "json"},
                   values);
    EXPECT_EQ(conn.status, 0) << conn.err;
    EXPECT_NE(conn.out.find(std::string(R"("workspace_id":")") + kFinance), std::string::npos) << conn.out;
    EXPECT_NE(conn.out.find(R"("name":"Payments 2")"), std::string::npos) << conn.out;
    EXPECT_OUTCOME(vx({"connection", "update", "payments", "--workspace", "finance", "--base-url", "https://b.example"}),
                   2, "", legacy_failure("routing is catalog-controlled or unavailable for this credential"));
    EXPECT_EQ(vx({"connection", "update", "payments", "--name", "x"}).status, 2);  // no Workspace
    // Of the three connection updates, only the first was sent: 2 credential PATCHes plus 1.
    EXPECT_EQ(requests_to("PATCH", "/static"), 3u);
    // At least 4 bodies carried the marker: two credential updates, the connection create and its
    // update.
    expect_marker_in_bodies_only(4);
}

}  // namespace
}  // namespace vexamoor::e2e
