// End-to-end runs of the ask, app and publication commands: the built
// executable against the fake platform on loopback, authenticated by an
// environment token or by a profile whose credential is in a real secret
// service (only a profile session carries the tenant user a rollback needs).
// Every case checks the exit status and both streams.
#include <yaml-cpp/yaml.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/e2e/e2e_expect.h"
#include "testsupport/e2e/e2e_profile.h"
#include "testsupport/e2e/e2e_support.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "testsupport/http_server.h"

namespace vexamoor::e2e {
namespace {

using testsupport::Exchange;
using testsupport::FakePlatform;

// The environment token that every DeliveryE2E run sends through VEXAMOOR_TOKEN; seed makes the
// fake accept it.
constexpr const char* kToken = "vxe2e-delivery-token";
// The token stored under the keyring profile in RollbackE2E. It is kept apart from kToken so that
// the rollback runs can only authenticate through the profile.
constexpr const char* kProfileToken = "vxe2e-delivery-profile-token";

// Workspace ids seeded into the fake. app_row_json derives each Workspace's App id from these.
constexpr const char* kFinance = "f1a2b3c4-0000-4000-8000-000000000001";
constexpr const char* kMarketing = "f1a2b3c4-0000-4000-8000-000000000003";
// The fake's App of a Workspace: its id with the first group replaced.
constexpr const char* kFinanceApp = "a0000000-0000-4000-8000-000000000001";
// The manifest every rollback names. FollowedToSuccess passes it uppercased and padded with
// spaces, and still expects success.
constexpr const char* kManifest = "2b1f0000-0000-4000-8000-000000000001";
// A rollback that the platform answers with a scripted attempt.
constexpr const char* kScripted = "a7700000-0000-4000-8000-0000000000aa";

// The Ask answers, chosen by the question: spacing and member order of the
// platform's own, members this build does not know, numbers past 64 bits.
constexpr const char* kOddAnswer =
    "{ \"kind\" : \"table\",\"future\":{\"x\":[1,2]},  \"text\":\"\",\n"
    "  \"sql\":\"select n,\\n big from t\",\"model\":\"m-1\",\"workspace\":{\"chosen\":\"finance\",\"how\":\"\"},\n"
    "  \"answer\":{\"columns\":[\"n\",\"big\"],\"rows\":[[1,123456789012345678901234567890],[2,0.10]]} }";
// The 1e400 and -1E+400 cells overflow a double, so they are kept only if the CLI carries each
// number as its literal text.
constexpr const char* kHugeAnswer =
    "{\"kind\":\"table\",\"text\":\"\",\"sql\":\"select 1e400\","
    "\"answer\":{\"columns\":[\"n\"],\"rows\":[[1e400],[-1E+400]]}}";
// This body already ends in a newline, so AskInEveryFormat expects the JSON output to equal it
// with no second newline added. kOddAnswer, which has none, gets one.
constexpr const char* kNewlineAnswer = "{\"kind\":\"no_data\",\"text\":\"\",\"sql\":\"select 1\"}\n";
// The unsupported kind, which the ask command reports with exit status 9.
constexpr const char* kUnsupported = "{\"kind\":\"unsupported\",\"text\":\"Not something I can answer.\"}";

// Prepares a fresh fake for one test: both tokens, the finance and marketing Workspaces, and an
// /api/ask handler. The handler picks its answer by a substring of the raw request body. The match
// needs the exact compact form "question":"odd", so any other serialization would fall through to
// kNewlineAnswer. That default also serves "plain" and every other question.
void seed(FakePlatform& p) {
    p.accept_token(kToken);
    p.accept_token(kProfileToken);
    p.add_workspace({kFinance, "finance", "Finance", "", 1});
    p.add_workspace({kMarketing, "marketing", "Marketing", "", 1});
    p.handle("POST", "/api/ask", [](Exchange& ex) {
        const std::string& body = ex.request().body;
        const char* answer = kNewlineAnswer;
        if (body.find("\"question\":\"odd\"") != std::string::npos) answer = kOddAnswer;
        if (body.find("\"question\":\"impossible\"") != std::string::npos) answer = kUnsupported;
        if (body.find("\"question\":\"huge\"") != std::string::npos) answer = kHugeAnswer;
        ex.respond(200, {{"Content-Type", "application/json"}}, answer);
    });
}

// Builds, byte for byte, the JSON row the fake serves for a Workspace's App. Its 21 keys are in
// sorted order, and every build and publication field is null. For kFinance, substr(8) keeps
// "-0000-4000-8000-000000000001", giving the id a0000000-0000-4000-8000-000000000001.
std::string app_row_json(const char* ws, const char* name) {
    return std::string(R"({"build_error_summary":null,"build_finished_at":null,"build_id":null,"build_status":null,)"
                       R"("deployment_manifest_id":null,"description":null,"entry_path":"app.py","id":"a0000000)") +
           std::string(ws).substr(8) + R"(","item_id":"apps/)" + name + R"(-dashboard","kind":"source","name":")" +
           name + R"(-dashboard","publication_id":null,"publication_state":"unpublished","published_app_id":null,)"
                  R"("published_at":null,"published_host":null,"published_source_sha":null,"published_url":null,)"
                  R"("updated_at":"2024-01-02T03:04:05.123456+00:00","workspace":")" +
           name + R"(","workspace_id":")" + ws + "\"}";
}

// Each test gets its own fake platform and temporary home, so the recorded requests counted by
// requests() come from that test alone.
class DeliveryE2E : public ::testing::Test {
protected:
    void SetUp() override {
        seed(platform_);
        // VEXAMOOR_CONFIG_HOME points here, so the directory must exist before any command runs.
        std::filesystem::create_directories(home_.file("config"));
    }
    // The child environment names the fake's host, the fixed tenant, the token and the config
    // home. Extra entries are appended after these four before scrubbed_environment filters the
    // set.
    std::vector<std::string> environment(std::vector<std::string> extra = {}) const {
        std::vector<std::string> set = {"VEXAMOOR_TOKEN=" + std::string(kToken), "VEXAMOOR_HOST=" + platform_.url(),
                                        "VEXAMOOR_TENANT_ID=" + std::string(kFakeTenant),
                                        "VEXAMOOR_CONFIG_HOME=" + home_.file("config")};
        set.insert(set.end(), extra.begin(), extra.end());
        return scrubbed_environment(set);
    }
    // Runs the built executable once with the scrubbed environment, passing the temporary home's
    // path as the run's directory setting.
    Outcome vx(const std::vector<std::string>& args, std::vector<std::string> extra = {}) const {
        return run(vexamoor_path(), args, {environment(std::move(extra)), "", home_.path()});
    }
    // Each Batch command runs through vx with no extra variables. The callback ignores its second
    // argument.
    Batch batch() const {
        return Batch([this](const std::vector<std::string>& args, const std::string&) { return vx(args); });
    }
    // Compares the request path exactly, so it ignores query strings. Queries are matched through
    // r.target instead, as in AppListAndShow.
    std::vector<testsupport::RecordedRequest> requests(const std::string& path) {
        std::vector<testsupport::RecordedRequest> out;
        for (const auto& r : platform_.server().requests()) {
            if (r.path == path) out.push_back(r);
        }
        return out;
    }

    FakePlatform platform_;
    TempDir home_;
};

// Nine invocations. The --max-steps 0 and blank-question cases are refused locally with status 2,
// so seven reach /api/ask.
TEST_F(DeliveryE2E, AskInEveryFormat) {
    Batch b = batch();
    auto& json = b.add({"ask", "odd", "-o", "json"});
    auto& json_newline = b.add({"ask", "plain", "-o", "json"});
    auto& yaml = b.add({"ask", "odd", "-o", "yaml"});
    auto& table = b.add({"ask", "odd", "--workspace", "finance"});
    auto& no_data = b.add({"ask", "plain"});
    auto& unsupported = b.add({"ask", "impossible"});
    auto& unsupported_json = b.add({"ask", "impossible", "-o", "json", "--error-format", "json"});
    auto& no_steps = b.add({"ask", "odd", "--max-steps", "0"});
    auto& blank = b.add({"ask", "   "});
    b.run();

    // With -o json, stdout is the platform's body unchanged, including its spacing, member order
    // and unknown member, followed by one newline.
    EXPECT_OUTCOME(json, 0, std::string(kOddAnswer) + "\n", "");
    EXPECT_OUTCOME(json_newline, 0, kNewlineAnswer, "");
    EXPECT_EQ(yaml.status, 0) << yaml.err;
    // The YAML checks show that the big integer keeps all its digits with an int tag. They also
    // show that 0.10 keeps its trailing zero and that the unknown "future" member survives.
    const YAML::Node y = YAML::Load(yaml.out);
    EXPECT_EQ(y["answer"]["rows"][0][1].Scalar(), "123456789012345678901234567890");
    EXPECT_EQ(y["answer"]["rows"][0][1].Tag(), "tag:yaml.org,2002:int");
    EXPECT_EQ(y["answer"]["rows"][1][1].Scalar(), "0.10");
    EXPECT_EQ(y["future"]["x"][1].Scalar(), "2");
    // The table pads each column to its widest cell plus two spaces, for example "n  big". It
    // indents every SQL line by two spaces, so " big from t" becomes "   big from t". The
    // Workspace line shows workspace.chosen.
    EXPECT_OUTCOME(table, 0,
                   "Result:\nn  big\n1  123456789012345678901234567890\n2  0.10\n\nSQL:\n  select n,\n   big from t\n"
                   "Workspace: finance\n",
                   "");
    EXPECT_OUTCOME(no_data, 0, "No data answered that question.\n\nSQL:\n  select 1\n", "");
    EXPECT_OUTCOME(unsupported, 9, "Not something I can answer.\n", "");
    EXPECT_EQ(unsupported_json.status, 9);
    // Only the prefix is compared: the platform's body and a newline. Whatever follows on stdout
    // is not checked.
    EXPECT_EQ(unsupported_json.out.substr(0, std::string(kUnsupported).size() + 1), std::string(kUnsupported) + "\n");
    // A whitespace-only question counts as empty. Both refusals happen before any request is sent.
    EXPECT_OUTCOME(no_steps, 2, "", legacy_failure("--max-steps must be a positive number of steps"));
    EXPECT_OUTCOME(blank, 2, "", legacy_failure("the question must not be empty"));

    // Seven questions reached the platform, each with its own key; the
    // Workspace reference went as given.
    const auto asked = requests("/api/ask");
    // ASSERT stops the test here, so the loops below never count over a wrong set of requests.
    ASSERT_EQ(asked.size(), 7u);
    std::set<std::string> keys;
    // Distinct keys prove that each invocation mints its own Idempotency-Key, even when the
    // question repeats.
    for (const auto& r : asked) keys.insert(r.header("Idempotency-Key"));
    EXPECT_EQ(keys.size(), 7u);
    size_t with_workspace = 0;
    for (const auto& r : asked) {
        // Only the table run passed --workspace. Its reference is sent as the name "finance" and
        // not resolved to an id.
        with_workspace += r.body.find(R"("workspace":"finance")") != std::string::npos;
    }
    EXPECT_EQ(with_workspace, 1u);
}

// Cells beyond the range of a 64-bit float keep their literal.
TEST_F(DeliveryE2E, AskRowsKeepNumbersBeyondTheFloatRange) {
    // The same huge answer is requested in the three output forms. Each must reproduce the
    // overflowing literals.
    Batch b = batch();
    auto& json = b.add({"ask", "huge", "-o", "json"});
    auto& yaml = b.add({"ask", "huge", "-o", "yaml"});
    auto& table = b.add({"ask", "huge"});
    b.run();
    EXPECT_OUTCOME(json, 0, std::string(kHugeAnswer) + "\n", "");
    EXPECT_EQ(yaml.status, 0) << yaml.err;
    const YAML::Node y = YAML::Load(yaml.out);
    EXPECT_EQ(y["answer"]["rows"][0][0].Scalar(), "1e400");
    // The float tag shows that the literal is emitted as a number and not quoted as a string.
    EXPECT_EQ(y["answer"]["rows"][0][0].Tag(), "tag:yaml.org,2002:float");
    EXPECT_EQ(y["answer"]["rows"][1][0].Scalar(), "-1E+400");
    // The table prints the cells as the platform spelled them, including the capital E and plus
    // sign.
    EXPECT_OUTCOME(table, 0, "Result:\nn\n1e400\n-1E+400\n\nSQL:\n  select 1e400\n", "");
}

TEST_F(DeliveryE2E, AskEndpointAndTimeoutSettings) {
    // The configured endpoint is used trimmed; an invalid timeout refuses every question.
    testsupport::HttpServer other;
    // A second server, outside the fake, that answers only POST /v2/ask.
    other.route("POST", "/v2/ask", [](Exchange& ex) {
        ex.respond(200, {{"Content-Type", "application/json"}}, R"({"kind":"answer","text":"from elsewhere"})");
    });
    // The URL has a leading space and a trailing "// ". The answer still comes from /v2/ask, so
    // surrounding whitespace and trailing slashes are stripped before use.
    EXPECT_OUTCOME(vx({"ask", "hi"}, {"VEXAMOOR_ASK_URL= " + other.url() + "/v2/ask// "}), 0, "from elsewhere\n", "");
    // The question is empty, yet the reported error is the timeout. The timeout setting is
    // therefore checked before the question.
    EXPECT_OUTCOME(vx({"ask", ""}, {"VEXAMOOR_ASK_TIMEOUT=0s"}), 2,
                   "", legacy_failure("VEXAMOOR_ASK_TIMEOUT must be a positive duration"));
    // Zero requests on the fake confirm that the first ask went only to the other server and that
    // the second was refused locally.
    EXPECT_EQ(requests("/api/ask").size(), 0u);
}

TEST_F(DeliveryE2E, AppListAndShow) {
    Batch b = batch();
    // Without --workspace or --all, the table lists the Apps of both seeded Workspaces.
    auto& table = b.add({"app", "list"});
    auto& json = b.add({"app", "list", "--workspace", "marketing", "-o", "json"});
    auto& yaml = b.add({"app", "list", "--all", "-o", "yaml"});
    auto& mixed = b.add({"app", "list", "--all", "--size", "20"});
    auto& by_name = b.add({"app", "show", "finance-dashboard"});
    // A UUID in braces and in upper case still identifies the finance App.
    auto& by_uuid = b.add({"app", "show", "{A0000000-0000-4000-8000-000000000001}", "-o", "json"});
    // An item_id reference finds the finance App even though --workspace names marketing.
    auto& ignores_ws = b.add({"app", "show", "apps/finance-dashboard", "--workspace", "marketing", "-o", "json"});
    // Names are matched case-sensitively, so this lookup fails with status 4.
    auto& missing = b.add({"app", "show", "Finance-Dashboard"});
    b.run();

    EXPECT_OUTCOME(table, 0,
                   "name                 item_id                   workspace  kind    publication_state  published_url  "
                   "build_status\n"
                   "finance-dashboard    apps/finance-dashboard    finance    source  unpublished        -              -\n"
                   "marketing-dashboard  apps/marketing-dashboard  marketing  source  unpublished        -              -\n",
                   "");
    // Filtering to marketing returns a one-element array holding exactly that Workspace's row.
    EXPECT_OUTCOME(json, 0, "[" + app_row_json(kMarketing, "marketing") + "]\n", "");
    EXPECT_EQ(yaml.status, 0) << yaml.err;
    const YAML::Node y = YAML::Load(yaml.out);
    ASSERT_EQ(y.size(), 2u);
    // 21 is the number of members that app_row_json writes.
    EXPECT_EQ(y[0].size(), 21u);
    EXPECT_TRUE(y[0]["published_url"].IsNull());
    EXPECT_OUTCOME(mixed, 2, "", legacy_failure("--all cannot be combined with --size"));
    EXPECT_EQ(by_name.status, 0) << by_name.err;
    // 61 characters is the label "id", 22 spaces of padding to column 24, a 36-character UUID, and
    // the newline.
    EXPECT_EQ(by_name.out.substr(0, 61), "id                      a0000000-0000-4000-8000-000000000001\n");
    EXPECT_NE(by_name.out.find("\nupdated_at              2024-01-02T03:04:05.123456+00:00\n"), std::string::npos);
    EXPECT_OUTCOME(by_uuid, 0, app_row_json(kFinance, "finance") + "\n", "");
    EXPECT_OUTCOME(ignores_ws, 0, app_row_json(kFinance, "finance") + "\n", "");
    EXPECT_OUTCOME(missing, 4, "", legacy_failure("app \"Finance-Dashboard\" not found"));

    // --all reads 100 Apps a page; a UUID is read without a listing.
    size_t full_pages = 0;
    // Counts listing requests that asked for 100 per page. The --all listing and the three name or
    // item_id lookups account for all four.
    for (const auto& r : requests("/api/apps")) full_pages += r.target.find("size=100") != std::string::npos;
    EXPECT_EQ(full_pages, 4u) << "--all, then the three name lookups";
    EXPECT_EQ(requests(std::string("/api/apps/") + kFinanceApp).size(), 3u);
}

TEST_F(DeliveryE2E, RollbackNeedsATenantUser) {
    // This session comes from the environment token, which carries no tenant user. The command
    // exits 3 after printing the notice.
    const Outcome r = vx({"publication", "rollback", kManifest, "--workspace", "finance"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    const std::string notice = std::string("Reactivating Deployment Manifest ") + kManifest +
                               ". This moves the Publication pointer over already-built artifacts and runs no "
                               "Build.\n";
    // The notice is the first thing written to stderr, before the refusal.
    EXPECT_EQ(r.err.substr(0, notice.size()), notice);
    EXPECT_NE(r.err.find("this session may not roll back this Workspace: it authenticates as a shared user"),
              std::string::npos);
    // The refusal happens before any rollback request is sent.
    EXPECT_TRUE(requests(std::string("/api/workspaces/") + kFinance + "/publish/rollback").empty());
    // A manifest id that is not a UUID is refused with status 2, without --workspace.
    EXPECT_OUTCOME(vx({"publication", "rollback", "nope"}), 2, "",
                   legacy_failure("Deployment Manifest id \"nope\" is not a UUID"));
    // With no attempts recorded for the Workspace, publication show exits 4.
    EXPECT_OUTCOME(vx({"publication", "show", "--workspace", "finance"}), 4, "",
                   legacy_failure("this Workspace has no delivery attempt yet; push an accepted revision to `main` "
                                  "with Git"));
}

// The rollback road with a stored profile whose credential is in a real
// secret service on a private session bus.
class RollbackE2E : public ::testing::Test {
protected:
    // One private secret service is shared by every test in the suite. It is created only where
    // the tools exist and deleted once afterwards.
    static void SetUpTestSuite() {
        if (PrivateKeyring::available()) keyring_ = new PrivateKeyring();
    }
    static void TearDownTestSuite() {
        delete keyring_;
        keyring_ = nullptr;
    }
    void SetUp() override {
        // Skipping keeps machines without the tools from failing. When the tools exist but the
        // service failed to start, the test fails instead.
        if (!PrivateKeyring::available()) GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";
        ASSERT_TRUE(keyring_->ok()) << "the private secret service did not start";
        seed(platform_);
        // Stores the "work" profile for the fake's URL. Its "pat" credential is kProfileToken,
        // held in the private keyring.
        store_keyring_profile(home_.file("config"), platform_.url(), "work", "pat", kProfileToken);
    }
    // The environment carries only the keyring's child variables and the config home. It has no
    // token, host or tenant, so the CLI must authenticate through the stored profile.
    Outcome vx(const std::vector<std::string>& args) const {
        std::vector<std::string> set = keyring_->child_environment();
        set.push_back("VEXAMOOR_CONFIG_HOME=" + home_.file("config"));
        return run(vexamoor_path(), args, {scrubbed_environment(set), "", home_.path()});
    }
    // The rollback answers a scripted attempt in `first`; reads of it answer `then`.
    void script(const std::string& first, const std::string& then, const std::string& extra = "") {
        const std::string base = std::string("/api/workspaces/") + kFinance + "/publish/";
        auto attempt = [extra](const std::string& state) {
            return std::string(R"({"id":")") + kScripted + R"(","workspace_id":")" + kFinance +
                   R"(","kind":"rollback","state":")" + state +
                   R"(","requested_by":"0A1B2C3D-4E5F-4A6B-9C7D-8E9F0A1B2C3D","deployment_manifest_id":")" +
                   kManifest + R"(","created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z")" + extra +
                   "}";
        };
        platform_.override_route("POST", base + "rollback", 202, R"({"attempt":)" + attempt(first) + "}");
        platform_.override_route("GET", base + kScripted, 200, attempt(then));
    }
    // Builds the expected key-value rendering of a rollback attempt. Labels are padded to 24
    // columns, and any absent field prints as "-".
    static std::string record(const std::string& id, const std::string& state, const std::string& generation,
                              const std::string& publication, const std::string& failure = "-",
                              const std::string& finished = "-") {
        return "id                      " + id + "\nkind                    rollback\nstate                   " + state +
               "\ndraft_sha               -\naccepted_sha            -\nbuild_id                -\n"
               "deployment_manifest_id  " + kManifest + "\npublication_id          " + publication +
               "\npointer_generation      " + generation +
               "\nconflict_paths          -\nfailure_code            " + failure +
               "\nfailure_reason          -\ncreated_at              2024-01-02T03:04:05Z\nfinished_at             " +
               finished + "\n";
    }

    static PrivateKeyring* keyring_;
    FakePlatform platform_;
    TempDir home_;
};

// Stays null until SetUpTestSuite finds the tools. SetUp skips before dereferencing it in that
// case.
PrivateKeyring* RollbackE2E::keyring_ = nullptr;

// Printed to stderr before every rollback outcome that reaches the request, in both fixtures.
const std::string kNotice = std::string("Reactivating Deployment Manifest ") + kManifest +
                            ". This moves the Publication pointer over already-built artifacts and runs no Build.\n";

// --timeout is the rollback's wait budget, announced as operation-scoped.
constexpr const char* kOperationTimeoutNotice =
    "Deprecated: operation-scoped --timeout; use --deadline for one overall budget. Legacy timing remains for two "
    "subsequent stable releases and at least 30 days, until an announced breaking release.\n";

// The manifest id is given with padding and in upper case. Success shows that it is trimmed and
// accepted as the same UUID.
TEST_F(RollbackE2E, FollowedToSuccess) {
    // The fake records the attempt activating and moves it on when it is read.
    const Outcome r = vx({"publication", "rollback", " 2B1F0000-0000-4000-8000-000000000001 ", "--workspace",
                          "finance", "-o", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kNotice);
    EXPECT_NE(r.out.find(R"("state":"succeeded")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("conflict_paths":null)"), std::string::npos) << r.out;
    // Takes the first "id" value from the JSON. The leading quote in the pattern keeps
    // "workspace_id" from matching.
    const std::string id = r.out.substr(r.out.find(R"("id":")") + 6, 36);

    // The newest attempt is that one; reading it again shows it.
    const Outcome newest = vx({"publication", "show", "--workspace", "finance", "-o", "yaml"});
    EXPECT_EQ(newest.status, 0) << newest.err;
    EXPECT_NE(newest.out.find("id: " + id + "\n"), std::string::npos) << newest.out;
    EXPECT_NE(newest.out.find("state: succeeded\n"), std::string::npos) << newest.out;

    // Another rollback without waiting reports the attempt as running.
    const Outcome no_wait = vx({"publication", "rollback", kManifest, "--workspace", "finance", "--no-wait"});
    ASSERT_EQ(no_wait.status, 0) << no_wait.err;
    // In the key-value output, the first line's value starts at column 24 and a UUID is 36
    // characters long.
    const std::string second = no_wait.out.substr(24, 36);
    EXPECT_NE(second, id);
    EXPECT_EQ(no_wait.err, kNotice + "Attempt " + second + " is running. Follow it with `vexamoor publication show " +
                               second + "`.\n");
}

TEST_F(RollbackE2E, FollowedToFailure) {
    // The extra members make the read attempt report publication_not_retained and a finish time.
    script("activating", "failed", R"(,"failure_code":"publication_not_retained","finished_at":"2024-01-02T03:05:00Z")");
    const Outcome r = vx({"publication", "rollback", kManifest, "--workspace", "finance"});
    // A failed attempt exits 1. The record still goes to stdout, and the retention explanation
    // follows the notice on stderr.
    EXPECT_OUTCOME(r, 1, record(kScripted, "failed", "-", "-", "publication_not_retained", "2024-01-02T03:05:00Z"),
                   kNotice + legacy_failure(std::string("The selected Deployment Manifest has left the retention "
                                                        "window, so it can no longer be reactivated. Choose a "
                                                        "Deployment Manifest that is still retained.\nAttempt ") +
                                            kScripted +
                                            " (publication_not_retained). Nothing was rolled back and the previous "
                                            "Publication is still serving."));
}

TEST_F(RollbackE2E, FollowedUntilTheBudgetRunsOut) {
    script("activating", "reconciling");
    // A budget of 2 seconds against an attempt that stays reconciling ends with status 6.
    const Outcome r = vx({"publication", "rollback", kManifest, "--workspace", "finance", "--timeout", "2s"});
    // The deprecation notice for --timeout is printed before the rollback notice.
    EXPECT_OUTCOME(r, 6, record(kScripted, "reconciling", "-", "-"),
                   kOperationTimeoutNotice + kNotice + legacy_failure(std::string("Delivery attempt ") + kScripted +
                                            " is still reconciling after 2s (publish_wait_timed_out). It has not "
                                            "failed: the platform is still working on it.\nFollow it with `vexamoor "
                                            "publication show " + kScripted +
                                            "`, or allow more time with --timeout."));
    // Polls at 1 and 3 seconds, then the budget was spent.
    size_t polls = 0;
    // Only reads of the scripted attempt end with its id, so this counts polls alone.
    for (const auto& q : platform_.server().requests()) polls += q.path.ends_with(kScripted);
    EXPECT_EQ(polls, 2u);
}

TEST_F(RollbackE2E, AnotherOperatorsAttemptIsNotOurs) {
    const std::string base = std::string("/api/workspaces/") + kFinance + "/publish/";
    // The attempt answered by POST is of kind push, not rollback, so the CLI must treat it as
    // someone else's delivery.
    platform_.override_route("POST", base + "rollback", 202,
                             std::string(R"({"attempt":{"id":")") + kScripted + R"(","workspace_id":")" + kFinance +
                                 R"(","kind":"push","state":"activating","created_at":"2024-01-02T03:04:05Z",)"
                                 R"("updated_at":"2024-01-02T03:04:05Z"}})");
    const Outcome r = vx({"publication", "rollback", kManifest, "--workspace", "finance"});
    // The foreign attempt still prints as a record on stdout, but the run exits 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, 61), std::string("id                      ") + kScripted + "\n");
    EXPECT_NE(r.err.find("this rollback was NOT recorded: an accepted-main delivery is already running"),
              std::string::npos)
        << r.err;

    // A refusal with a handler-scripted class: no attempt, the refusal's words.
    platform_.override_route("POST", base + "rollback", 403,
                             R"({"error":{"code":"forbidden","message":"owners only"}})");
    // A 403 refusal exits 5 with nothing on stdout. Stderr carries the notice followed by the
    // CLI's message about owner authority.
    EXPECT_OUTCOME(vx({"publication", "rollback", kManifest, "--workspace", "finance"}), 5, "",
                   kNotice + legacy_failure("you may not roll back this Workspace: rollback requires Workspace OWNER "
                                            "authority. Ask an owner to perform the rollback, or have ownership "
                                            "transferred with `vexamoor member transfer-owner`."));
}

}  // namespace
}  // namespace vexamoor::e2e
