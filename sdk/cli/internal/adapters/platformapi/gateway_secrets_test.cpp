// Credentials, grants, Workspace secrets and static updates through the
// gateway over real loopback HTTP against the fake platform: requests, record
// mapping, identifier checks in order, status-only failure mapping, and that
// no submitted secret or answer body ever reaches an error text.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "adapters/httpclient/client.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/gateway_testutil.h"
#include "clierr/clierr.h"
#include "json/value.h"
#include "timeutil/time.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "uuid/uuid.h"

namespace vexamoor::platformapi {
namespace {
namespace gateway_secrets {

// The fake platform's n-th static-update revision (64 hexadecimal digits).
std::string rev(unsigned long long n) {
    // Holds 64 digits and the terminator. Any unsigned long long fits in 16 hexadecimal digits, so
    // the zero padding always yields exactly 64; for example, rev(1) is 63 zeros followed by "1".
    char buf[65];
    std::snprintf(buf, sizeof buf, "%064llx", n);
    return buf;
}

using testsupport::Exchange;
using testsupport::FakePlatform;
using testsupport::RecordedRequest;

// The only token the fake accepts in these tests.
const char* kToken = "token-secrets";
const char* kWs = "3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d";
const char* kWs2 = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";
const char* kKey = "c0000000-0000-4000-8000-000000000001";  // the fake's API-key credential
const char* kCrm = "c0000000-0000-4000-8000-000000000002";  // the fake's OAuth credential
// Serves as a Connection id and also as an arbitrary id in scripted grant and secret paths.
const char* kConn = "5c4b3a29-1807-4f6e-9d5c-4b3a29180716";
// Used as the expected granter of new grants. It is also used as an id the fake does not know as a
// Workspace, which yields 404.
const char* kOwner = "0d5e8c1a-2b3c-4d5e-8f90-a1b2c3d4e5f6";
// An origin with a fragment, which the gateway refuses with kBadOriginText. Since the origin is
// checked last, this error shows that every earlier argument check passed.
const char* kBadOrigin = "https://h.example#frag";
const char* kBadOriginText = "platform host \"https://h.example#frag\" is not an absolute HTTP(S) URL";

// These must match static_update_error's texts exactly, because expect_failure compares whole
// messages.
const char* kRejected = "static update rejected; check required fields, non-OAuth authentication and supported routing";
const char* kNotFound = "credential or static update API not found; verify the ref, Workspace and server version";
const char* kChanged = "credential or grants changed during the update; review the current resource and rerun the command";
const char* kMismatch = "static update response did not match the selected credential and Workspace";

// Each test gets a fresh fake platform that accepts kToken and knows two Workspaces. The same HTTP
// client is passed for all three of the gateway's constructor arguments.
struct SecretsFixture : testutil::StrictPlatformTest {
    std::unique_ptr<httpclient::Client> http = httpclient::New(std::chrono::seconds(10));
    Gateway gw{*http, *http, *http};
    ctx::Context c = ctx::Context::background();

    SecretsFixture() {
        platform.accept_token(kToken);
        platform.add_workspace({kWs, "finance", "Finance", "", 1});
        platform.add_workspace({kWs2, "ops", "Ops", "", 1});
    }

    // Answers "METHOD path" with one status and JSON body.
    void script(const std::string& method, const std::string& path, int status, const std::string& body) {
        // Later calls to this method and path get this answer until another handler is registered
        // for them; the loops below rely on registering anew in each round.
        platform.handle(method, path, [status, body](Exchange& ex) {
            ex.respond(status, {{"Content-Type", "application/json"}}, body);
        });
    }
    // A copy of the most recent recorded request, so call it only after at least one request was
    // made.
    RecordedRequest last() { return platform.server().requests().back(); }
};

// Compares the whole message and the exit code. The safe message must equal the message for public
// failures and be empty otherwise. ASSERT_TRUE here ends only this helper, not the calling test.
void expect_failure(const errs::Error& e, int code, const std::string& message, bool is_public) {
    ASSERT_TRUE(e) << "expected: " << message;
    EXPECT_EQ(e->message(), message);
    EXPECT_EQ(clierr::ExitCode(e), code) << message;
    EXPECT_EQ(*errs::find_safe_message(e), is_public ? message : "") << message;
}

// An empty Workspace id stands for no Workspace, matching the gateway's own check.
ports::StaticUpdateTarget target(const char* resource, std::string id, std::string workspace = "") {
    ports::StaticUpdateTarget t;
    t.Resource = resource;
    t.CredentialID = std::move(id);
    t.WorkspaceID = std::move(workspace);
    return t;
}

TEST_F(SecretsFixture, CredentialsAndTheirGrants) {
    // Page and size are sent even when 0, and nothing of the entry but the
    // record's fields is kept.
    auto page = gw.ListCredentials(c, platform.url(), kToken, 0, 0);
    // The first call uses the fake's own credentials; later calls in this test script or change
    // the fake's state.
    ASSERT_TRUE(page.ok()) << page.error()->message();
    EXPECT_EQ(last().target, "/api/credentials?page=0&size=0");
    EXPECT_EQ(last().header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_TRUE(uuid::is_canonical(last().header("X-Request-ID")));
    ASSERT_EQ(page->Items.size(), 2u);
    // The record the fake's first credential must map to. It is compared as compact JSON so that
    // every member is checked at once.
    ports::Credential want{kKey, "warehouse-key", "Warehouse key", "api_key", "api_key", "active", true, true,
                           *timeutil::parse_rfc3339("2024-01-02T03:04:05Z")};
    EXPECT_EQ(json::compact(json::to_json(page->Items[0])), json::compact(json::to_json(want)));
    EXPECT_FALSE(page->Items[1].AllowReveal);  // absent in the answer
    EXPECT_FALSE(page->Items[1].HasConfig);
    EXPECT_EQ(page->Total, 2);

    ASSERT_TRUE(gw.ListCredentials(c, platform.url(), kToken, -1, 5).ok());  // not examined
    EXPECT_EQ(last().target, "/api/credentials?page=-1&size=5");

    // The page numbers come from this scripted answer, not from the request's page 3 and size 10.
    script("GET", "/api/credentials", 200, R"({"items":[],"page":3,"pages":1,"size":10,"total":2})");
    auto empty = gw.ListCredentials(c, platform.url(), kToken, 3, 10);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->Items.empty());
    EXPECT_EQ(empty->Page, 3);
    EXPECT_EQ(empty->Pages, 1);
    EXPECT_EQ(empty->Size, 10);

    // A grant lives from creation to revocation; ids are sent canonical.
    auto g = gw.CreateGrant(c, platform.url(), kToken, "C0000000-0000-4000-8000-000000000001",
                            std::string("urn:uuid:") + kWs);
    // The upper-case hex credential id and the urn:uuid: Workspace both succeed; the path and body
    // checks below show they are sent in canonical form.
    ASSERT_TRUE(g.ok()) << g.error()->message();
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().path, std::string("/api/credentials/") + kKey + "/grants");
    EXPECT_EQ(last().body, std::string(R"({"workspace_id":")") + kWs + "\"}");
    EXPECT_EQ(g->CredentialID, kKey);
    EXPECT_EQ(g->WorkspaceID, kWs);
    EXPECT_EQ(g->GrantedBy, kOwner);
    EXPECT_TRUE(uuid::is_canonical(g->ID));

    // Granting the same credential to the same Workspace again is refused with the public conflict
    // text.
    expect_failure(gw.CreateGrant(c, platform.url(), kToken, kKey, kWs).error(), 4,
                   "credential is already granted to the Workspace", true);
    auto g2 = gw.CreateGrant(c, platform.url(), kToken, kKey, kWs2);
    ASSERT_TRUE(g2.ok());

    // Grants are listed in creation order, so the first grant comes first.
    auto grants = gw.ListGrants(c, platform.url(), kToken, kKey);
    ASSERT_TRUE(grants.ok());
    EXPECT_EQ(last().target, std::string("/api/credentials/") + kKey + "/grants");
    ASSERT_EQ(grants->size(), 2u);
    EXPECT_EQ((*grants)[0].ID, g->ID);
    EXPECT_EQ((*grants)[1].WorkspaceID, kWs2);

    // Revoking both grants leaves the list empty, which the next call checks.
    ASSERT_TRUE(gw.RevokeGrant(c, platform.url(), kToken, kKey, g->ID).ok());
    EXPECT_EQ(last().method, "DELETE");
    EXPECT_EQ(last().path, std::string("/api/credentials/") + kKey + "/grants/" + g->ID);
    ASSERT_TRUE(gw.RevokeGrant(c, platform.url(), kToken, kKey, g2->ID).ok());
    auto none = gw.ListGrants(c, platform.url(), kToken, kKey);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    // The fake's 404 carries a detail, which the status-only mapping leaves out.
    expect_failure(gw.RevokeGrant(c, platform.url(), kToken, kKey, g->ID).error(), 4, "resource not found", false);
    // kOwner is not a Workspace of the fake, so granting to it is a 404 whose detail is left out.
    expect_failure(gw.CreateGrant(c, platform.url(), kToken, kKey, kOwner).error(), 4, "resource not found", false);

    // A grant answer without "granted_by" gives the empty text.
    script("GET", std::string("/api/credentials/") + kKey + "/grants", 200,
           std::string(R"([{"id":")") + kConn + R"(","slug":"s","credential_id":")" + kKey +
               R"(","workspace_id":")" + kWs + R"(","created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"}])");
    auto bare = gw.ListGrants(c, platform.url(), kToken, kKey);
    ASSERT_TRUE(bare.ok());
    ASSERT_EQ(bare->size(), 1u);
    EXPECT_EQ((*bare)[0].GrantedBy, "");
}

// Each status is scripted with a body carrying a detail, and none of it may reach the message. A
// 200 fails because only a decoded 201 counts as success.
TEST_F(SecretsFixture, GrantAndRemovalStatuses) {
    const std::string grants = std::string("/api/credentials/") + kKey + "/grants";
    const struct {
        int status;
        int code;
        const char* message;
        bool is_public;
    } creates[] = {
        {409, 4, "credential is already granted to the Workspace", true},
        {422, 2, "the server rejected the request", true},
        {400, 2, "the server rejected the request", true},
        {401, 3, "not authenticated -- run `vexamoor auth login`", false},
        {403, 5, "permission denied for this operation", false},
        {503, 6, "the VexaMoor platform is temporarily unavailable", false},
        {500, 1, "the server returned HTTP 500", false},
        {200, 1, "the server returned HTTP 200", false},
    };
    for (const auto& cs : creates) {
        script("POST", grants, cs.status, R"({"detail":"echo"})");
        expect_failure(gw.CreateGrant(c, platform.url(), kToken, kKey, kWs).error(), cs.code, cs.message,
                       cs.is_public);
    }
    // Removals succeed on any 2xx, whatever the body; a 409 of a secret
    // resource is the redacted conflict.
    const std::string grant = grants + "/" + kConn;
    const std::string secret = std::string("/api/secrets/") + kConn;
    // These bodies do not decode ("x", "{"), yet both removals still succeed, because removals
    // look at status alone.
    for (int status : {200, 202, 204}) {
        platform.handle("DELETE", grant, [status](Exchange& ex) { ex.respond(status, {}, status == 204 ? "" : "x"); });
        platform.handle("DELETE", secret, [status](Exchange& ex) { ex.respond(status, {}, status == 204 ? "" : "{"); });
        EXPECT_TRUE(gw.RevokeGrant(c, platform.url(), kToken, kKey, kConn).ok()) << status;
        EXPECT_TRUE(gw.DeleteSecret(c, platform.url(), kToken, kWs, kConn).ok()) << status;
        // The secret removal names its Workspace in the query.
        EXPECT_EQ(last().target, secret + "?workspace_id=" + kWs);
    }
    // A 409 on a grant removal goes through the general mapping, unlike CreateGrant's own conflict
    // text.
    script("DELETE", grant, 409, "{}");
    expect_failure(gw.RevokeGrant(c, platform.url(), kToken, kKey, kConn).error(), 4,
                   "the requested resource conflicts with an existing resource", true);
}

TEST_F(SecretsFixture, SecretsFromCreationToDeletion) {
    // The field map is sent in key order, as the body check shows. The response carries only the
    // keys.
    auto s = gw.CreateSecret(c, platform.url(), kToken, kWs, "db", {{"password", "hunter2"}, {"user", "app"}});
    ASSERT_TRUE(s.ok()) << s.error()->message();
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().path, "/api/secrets");
    EXPECT_EQ(last().body, std::string(R"({"fields":{"password":"hunter2","user":"app"},"name":"db","workspace_id":")") +
                               kWs + "\"}");
    EXPECT_EQ(s->Name, "db");
    EXPECT_EQ(s->WorkspaceID, kWs);
    EXPECT_EQ(s->WorkspaceName, "finance");
    EXPECT_EQ(s->FieldKeys, (std::vector<std::string>{"password", "user"}));
    EXPECT_EQ(s->Status, "active");
    // The submitted value must not appear anywhere in the mapped record.
    EXPECT_EQ(json::compact(json::to_json(*s)).find("hunter2"), std::string::npos);

    // No name and no fields: "fields" is an empty object and "name" is left out.
    auto anon = gw.CreateSecret(c, platform.url(), kToken, kWs2, "", {});
    ASSERT_TRUE(anon.ok()) << anon.error()->message();
    EXPECT_EQ(last().body, std::string(R"({"fields":{},"workspace_id":")") + kWs2 + "\"}");
    EXPECT_TRUE(anon->FieldKeys.empty());

    // Filtering by kWs returns only the first secret, because the nameless one was made in kWs2;
    // the unfiltered list below returns both.
    auto mine = gw.ListSecrets(c, platform.url(), kToken, kWs);
    ASSERT_TRUE(mine.ok());
    EXPECT_EQ(last().target, std::string("/api/secrets?workspace_id=") + kWs);
    ASSERT_EQ(mine->size(), 1u);
    EXPECT_EQ((*mine)[0].ID, s->ID);
    auto all = gw.ListSecrets(c, platform.url(), kToken, "");
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(last().target, "/api/secrets");
    EXPECT_EQ(all->size(), 2u);

    // A rename sends the new name together with the Workspace and returns the updated record.
    auto renamed = gw.RenameSecret(c, platform.url(), kToken, kWs, s->ID, "db-main");
    ASSERT_TRUE(renamed.ok()) << renamed.error()->message();
    EXPECT_EQ(last().method, "PATCH");
    EXPECT_EQ(last().path, "/api/secrets/" + s->ID);
    EXPECT_EQ(last().body, std::string(R"({"name":"db-main","workspace_id":")") + kWs + "\"}");
    EXPECT_EQ(renamed->Name, "db-main");
    // An empty new name is still sent; the platform refuses it.
    expect_failure(gw.RenameSecret(c, platform.url(), kToken, kWs, s->ID, "").error(), 2,
                   "the server rejected the request", true);
    EXPECT_EQ(last().body, std::string(R"({"name":"","workspace_id":")") + kWs + "\"}");
    // A second secret named "other" in the same Workspace makes renaming to "other" a conflict,
    // which is public with exit code 4.
    ASSERT_TRUE(gw.CreateSecret(c, platform.url(), kToken, kWs, "other", {{"k", "v"}}).ok());
    expect_failure(gw.RenameSecret(c, platform.url(), kToken, kWs, s->ID, "other").error(), 4,
                   "the requested resource conflicts with an existing resource", true);
    // The secret was made in kWs, so looking it up within kWs2 is a 404 and its detail is left
    // out.
    expect_failure(gw.RenameSecret(c, platform.url(), kToken, kWs2, s->ID, "x").error(), 4, "resource not found",
                   false);

    // After the deletion, a second delete is a 404 and only "other" remains in kWs.
    ASSERT_TRUE(gw.DeleteSecret(c, platform.url(), kToken, kWs, s->ID).ok());
    EXPECT_EQ(last().target, "/api/secrets/" + s->ID + "?workspace_id=" + kWs);
    expect_failure(gw.DeleteSecret(c, platform.url(), kToken, kWs, s->ID).error(), 4, "resource not found", false);
    auto after = gw.ListSecrets(c, platform.url(), kToken, kWs);
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ((*after)[0].Name, "other");

    // An answer without "created_at" and with empty "field_keys".
    script("GET", "/api/secrets", 200,
           std::string(R"([{"id":")") + kConn + R"(","slug":"s","name":"n","workspace_id":")" + kWs +
               R"(","workspace_name":"finance","status":"active","field_keys":[]}])");
    // Present but empty "field_keys" also leaves FieldKeys empty.
    auto bare = gw.ListSecrets(c, platform.url(), kToken, "");
    ASSERT_TRUE(bare.ok());
    ASSERT_EQ(bare->size(), 1u);
    EXPECT_TRUE((*bare)[0].CreatedAt.is_zero());
    EXPECT_TRUE((*bare)[0].FieldKeys.empty());
    // An empty array gives an empty list, not a failure.
    script("GET", "/api/secrets", 200, "[]");
    auto none = gw.ListSecrets(c, platform.url(), kToken, "");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

// Every call uses kBadOrigin. An origin error therefore shows that all ids passed, and an id error
// shows that the id was checked before the origin. The unchanged request count at the end shows
// that nothing was sent. Every expected failure has exit code 2.
TEST_F(SecretsFixture, IdentifiersAreCheckedInOrderBeforeAnyRequest) {
    // Read before the array below is initialised, since the calls run during that initialisation.
    const size_t before = platform.server().request_count();
    // Only the revision is set, and this request is never sent.
    const ports::StaticUpdateRequest upd{rev(1), {}, {}, {}, {}, {}, {}};
    const struct {
        const char* name;
        errs::Error err;
        const char* message;
        bool is_public;
    } cases[] = {
        {"grant: credential first", gw.CreateGrant(c, kBadOrigin, kToken, "k", "w").error(),
         "credential id \"k\" is not a UUID", false},
        {"grant: workspace", gw.CreateGrant(c, kBadOrigin, kToken, kKey, "w").error(),
         "workspace id \"w\" is not a UUID", false},
        {"grant: origin last", gw.CreateGrant(c, kBadOrigin, kToken, kKey, kWs).error(), kBadOriginText, false},
        {"list grants", gw.ListGrants(c, kBadOrigin, kToken, "k").error(), "credential id \"k\" is not a UUID", false},
        {"list grants: origin", gw.ListGrants(c, kBadOrigin, kToken, kKey).error(), kBadOriginText, false},
        {"revoke: credential", gw.RevokeGrant(c, kBadOrigin, kToken, "k", "g").error(), "credential id \"k\" is not a UUID",
         false},
        {"revoke: grant", gw.RevokeGrant(c, kBadOrigin, kToken, kKey, "g").error(), "grant id \"g\" is not a UUID", false},
        {"revoke: origin", gw.RevokeGrant(c, kBadOrigin, kToken, kKey, kConn).error(), kBadOriginText, false},
        {"credentials: origin only", gw.ListCredentials(c, kBadOrigin, kToken, -1, -1).error(), kBadOriginText,
         false},
        {"create secret", gw.CreateSecret(c, kBadOrigin, kToken, "w", "n", {}).error(),
         "workspace id \"w\" is not a UUID", false},
        {"create secret: origin", gw.CreateSecret(c, kBadOrigin, kToken, kWs, "n", {}).error(), kBadOriginText,
         false},
        {"list secrets", gw.ListSecrets(c, kBadOrigin, kToken, "w").error(), "workspace id \"w\" is not a UUID",
         false},
        {"list secrets: origin", gw.ListSecrets(c, kBadOrigin, kToken, "").error(), kBadOriginText, false},
        {"rename: workspace", gw.RenameSecret(c, kBadOrigin, kToken, "w", "s", "n").error(),
         "workspace id \"w\" is not a UUID", false},
        {"rename: secret", gw.RenameSecret(c, kBadOrigin, kToken, kWs, "s", "n").error(),
         "secret id \"s\" is not a UUID", false},
        {"rename: origin", gw.RenameSecret(c, kBadOrigin, kToken, kWs, kConn, "n").error(), kBadOriginText, false},
        {"delete: workspace", gw.DeleteSecret(c, kBadOrigin, kToken, "w", "s").error(), "workspace id \"w\" is not a UUID",
         false},
        {"delete: secret", gw.DeleteSecret(c, kBadOrigin, kToken, kWs, "s").error(), "secret id \"s\" is not a UUID", false},
        {"delete: origin", gw.DeleteSecret(c, kBadOrigin, kToken, kWs, kConn).error(), kBadOriginText, false},
        // Static updates: resource, credential, workspace, the Connection's
        // Workspace requirement, then the origin.
        {"static: resource first", gw.GetStaticUpdateContract(c, kBadOrigin, kToken, target("Connection", "k", "w")).error(),
         "unknown static update resource", true},
        {"static: empty resource", gw.ApplyStaticUpdate(c, kBadOrigin, kToken, target("", kKey), upd).error(),
         "unknown static update resource", true},
        {"static: credential before requirement",
         gw.GetStaticUpdateContract(c, kBadOrigin, kToken, target("connection", "k")).error(),
         "credential id \"k\" is not a UUID", false},
        {"static: workspace", gw.ApplyStaticUpdate(c, kBadOrigin, kToken, target("credential", kKey, "w"), upd).error(),
         "workspace id \"w\" is not a UUID", false},
        {"static: connection needs a Workspace",
         gw.ApplyStaticUpdate(c, kBadOrigin, kToken, target("connection", kConn), upd).error(),
         "connection update requires a Workspace", true},
        {"static: origin last", gw.GetStaticUpdateContract(c, kBadOrigin, kToken, target("credential", kKey)).error(),
         kBadOriginText, false},
    };
    // SCOPED_TRACE adds the case name to any failure message.
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        expect_failure(cs.err, 2, cs.message, cs.is_public);
    }
    EXPECT_EQ(platform.server().request_count(), before);
}

// Revisions move forward. The contract gives rev(1) and the first update moves it to rev(2).
// Resending rev(1) is refused. Then minimal, based on rev(2), and routing, based on rev(3),
// succeed, so the scoped read sees rev(4). The grant made in between does not change the revision.
TEST_F(SecretsFixture, StaticUpdateOfACredential) {
    auto contract = gw.GetStaticUpdateContract(c, platform.url(), kToken, target("credential", kKey));
    ASSERT_TRUE(contract.ok()) << contract.error()->message();
    EXPECT_EQ(last().method, "GET");
    EXPECT_EQ(last().target, std::string("/api/credentials/") + kKey + "/static");
    EXPECT_EQ(contract->CredentialID, kKey);
    // A target without a Workspace gets an answer without one.
    EXPECT_FALSE(contract->WorkspaceID);
    EXPECT_EQ(contract->Ref, "warehouse-key");
    EXPECT_EQ(contract->Revision, rev(1));
    EXPECT_FALSE(contract->ProviderID);  // null in the answer
    EXPECT_EQ(contract->AuthMethod, "api_key");
    EXPECT_TRUE(contract->RoutingEditable);
    ASSERT_EQ(contract->Fields.size(), 2u);
    // The fields keep the fake's order: the secret key first, then the region with its choices and
    // default.
    const ports::SetupFieldRequirement& key = contract->Fields[0];
    EXPECT_EQ(key.Key, "api_key");
    EXPECT_EQ(key.InputType, "secret");
    EXPECT_EQ(key.Secret, std::optional<bool>(true));
    EXPECT_EQ(key.Required, std::optional<bool>(true));
    EXPECT_EQ(key.Group, "credentials");
    EXPECT_FALSE(key.Default);
    const ports::SetupFieldRequirement& region = contract->Fields[1];
    EXPECT_EQ(region.Choices, (std::vector<std::string>{"eu", "us"}));
    EXPECT_EQ(region.Default, std::optional<std::string>("eu"));
    EXPECT_EQ(region.Secret, std::optional<bool>(false));  // said explicitly
    EXPECT_EQ(region.Required, std::optional<bool>(false));

    ports::StaticUpdateRequest upd;
    upd.Revision = contract->Revision;
    upd.Name = "Warehouse, new key";
    upd.Values = {{"api_key", "sk-live-1"}};
    upd.Fields = {{"region", "us"}};
    // The first update sends the name, one field and one value, based on the contract's revision.
    auto applied = gw.ApplyStaticUpdate(c, platform.url(), kToken, target("credential", kKey), upd);
    ASSERT_TRUE(applied.ok()) << applied.error()->message();
    EXPECT_EQ(last().method, "PATCH");
    EXPECT_EQ(last().target, std::string("/api/credentials/") + kKey + "/static");
    EXPECT_EQ(last().body,
              R"({"fields":{"region":"us"},"name":"Warehouse, new key","revision":")" + rev(1) + R"(","values":{"api_key":"sk-live-1"}})");
    EXPECT_EQ(applied->Revision, rev(2));
    EXPECT_EQ(applied->Name, "Warehouse, new key");
    EXPECT_EQ(applied->CredentialID, kKey);
    EXPECT_FALSE(applied->WorkspaceID);

    // Based on a stale revision: the platform refuses with 409.
    expect_failure(gw.ApplyStaticUpdate(c, platform.url(), kToken, target("credential", kKey), upd).error(), 1,
                   kChanged, true);

    // What is sent: a name set to the empty text, a present empty host list;
    // empty fields and values are left out, and so are unset routing values.
    ports::StaticUpdateRequest minimal;
    // The name is present but empty, and the host list is present but empty; both are sent, while
    // the empty maps are not.
    minimal.Revision = rev(2);
    minimal.Name = "";
    minimal.AllowedHosts = std::vector<std::string>{};
    ASSERT_TRUE(gw.ApplyStaticUpdate(c, platform.url(), kToken, target("credential", kKey), minimal).ok());
    EXPECT_EQ(last().body, R"({"allowed_hosts":[],"name":"","revision":")" + rev(2) + R"("})");
    ports::StaticUpdateRequest routing;
    // Each routing value that is set is sent; fields and values are empty and left out.
    routing.Revision = rev(3);
    routing.BaseURL = "https://b.example";
    routing.InjectHeader = "Authorization";
    routing.AllowedHosts = std::vector<std::string>{"b.example", "c.example"};
    ASSERT_TRUE(gw.ApplyStaticUpdate(c, platform.url(), kToken, target("credential", kKey), routing).ok());
    EXPECT_EQ(last().body,
              R"({"allowed_hosts":["b.example","c.example"],"base_url":"https://b.example","inject_header":"Authorization","revision":")" + rev(3) + R"("})");

    // Within one Workspace the query names it and the answer echoes it.
    ASSERT_TRUE(gw.CreateGrant(c, platform.url(), kToken, kKey, kWs).ok());
    // The answer counts the one grant created just before it.
    auto scoped = gw.GetStaticUpdateContract(c, platform.url(), kToken, target("credential", kKey, kWs));
    ASSERT_TRUE(scoped.ok()) << scoped.error()->message();
    EXPECT_EQ(last().target, std::string("/api/credentials/") + kKey + "/static?workspace_id=" + kWs);
    EXPECT_EQ(scoped->WorkspaceID, std::optional<std::string>(kWs));
    EXPECT_EQ(scoped->AffectedGrants, 1);
    EXPECT_EQ(scoped->Revision, rev(4));

    // An OAuth credential is refused by the platform.
    expect_failure(gw.GetStaticUpdateContract(c, platform.url(), kToken, target("credential", kCrm)).error(), 2,
                   kRejected, true);
}

// A Connection is always addressed with its Workspace in the query, under /api/connections. Its
// contract names a provider and does not allow routing edits.
TEST_F(SecretsFixture, StaticUpdateOfAConnection) {
    auto contract = gw.GetStaticUpdateContract(c, platform.url(), kToken, target("connection", kConn, kWs));
    ASSERT_TRUE(contract.ok()) << contract.error()->message();
    EXPECT_EQ(last().target, std::string("/api/connections/") + kConn + "/static?workspace_id=" + kWs);
    EXPECT_EQ(contract->CredentialID, kConn);
    EXPECT_EQ(contract->WorkspaceID, std::optional<std::string>(kWs));
    EXPECT_EQ(contract->ProviderID, std::optional<std::string>("payments"));
    EXPECT_FALSE(contract->RoutingEditable);

    ports::StaticUpdateRequest upd;
    upd.Revision = rev(1);
    upd.Values = {{"api_key", "sk-2"}};
    // Only the value is set besides the revision. The update moves the revision from rev(1) to
    // rev(2) and echoes the Workspace.
    auto applied = gw.ApplyStaticUpdate(c, platform.url(), kToken, target("connection", kConn, kWs), upd);
    ASSERT_TRUE(applied.ok()) << applied.error()->message();
    EXPECT_EQ(last().method, "PATCH");
    EXPECT_EQ(last().target, std::string("/api/connections/") + kConn + "/static?workspace_id=" + kWs);
    EXPECT_EQ(applied->Revision, rev(2));
    EXPECT_EQ(applied->WorkspaceID, std::optional<std::string>(kWs));

    // Routing of a Connection is not editable: the platform refuses with 422.
    upd.Revision = rev(2);
    upd.BaseURL = "https://elsewhere.example";
    // The update also still carries the earlier value.
    expect_failure(gw.ApplyStaticUpdate(c, platform.url(), kToken, target("connection", kConn, kWs), upd).error(), 2,
                   kRejected, true);
    // An unknown Workspace is a 404.
    expect_failure(
        gw.GetStaticUpdateContract(c, platform.url(), kToken, target("connection", kConn, kOwner)).error(), 4,
        kNotFound, true);
}

// Scripts both endpoints with answers that name various credentials and Workspaces. Each case runs
// through ApplyStaticUpdate and GetStaticUpdateContract, and the two must agree on acceptance.
TEST_F(SecretsFixture, StaticUpdateAnswersMustEchoTheTarget) {
    const std::string cred_path = std::string("/api/credentials/") + kKey + "/static";
    const std::string conn_path = std::string("/api/connections/") + kConn + "/static";
    // Builds a result answer that includes "workspace_id" only when ws is non-empty; for example,
    // result(kKey, "") has just the credential id before "ref".
    auto result = [](const std::string& id, const std::string& ws) {
        return R"({"credential_id":")" + id + "\"" + (ws.empty() ? "" : R"(,"workspace_id":")" + ws + "\"") +
               R"(,"ref":"r","name":"n","revision":"r9","affected_grants":3})";
    };
    // Drops the closing brace of the result answer and appends the members a contract adds. No
    // fields and no provider are included, which the success branch checks.
    auto contract = [&](const std::string& id, const std::string& ws) {
        std::string r = result(id, ws);
        r.pop_back();
        return r + R"(,"auth_method":"api_key","routing_editable":false})";
    };
    ports::StaticUpdateRequest upd;
    upd.Revision = "r9";
    const struct {
        const char* name;
        ports::StaticUpdateTarget target;
        std::string answer_id, answer_ws;
        bool ok;
    } cases[] = {
        {"credential, no Workspace", target("credential", kKey), kKey, "", true},
        {"credential, answer names a Workspace", target("credential", kKey), kKey, kWs, false},
        {"credential in a Workspace, answer names none", target("credential", kKey, kWs), kKey, "", false},
        {"credential in a Workspace, another Workspace", target("credential", kKey, kWs), kKey, kWs2, false},
        {"another credential", target("credential", kKey), kCrm, "", false},
        {"connection", target("connection", kConn, kWs), kConn, kWs, true},
        {"connection, another Workspace", target("connection", kConn, kWs), kConn, kWs2, false},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        // The resource picks which scripted path the gateway will call.
        const std::string& path = cs.target.Resource.value == "connection" ? conn_path : cred_path;
        script("PATCH", path, 200, result(cs.answer_id, cs.answer_ws));
        script("GET", path, 200, contract(cs.answer_id, cs.answer_ws));
        auto applied = gw.ApplyStaticUpdate(c, platform.url(), kToken, cs.target, upd);
        auto read = gw.GetStaticUpdateContract(c, platform.url(), kToken, cs.target);
        if (cs.ok) {
            ASSERT_TRUE(applied.ok()) << applied.error()->message();
            ASSERT_TRUE(read.ok()) << read.error()->message();
            EXPECT_EQ(applied->AffectedGrants, 3);
            EXPECT_EQ(applied->Ref, "r");
            EXPECT_TRUE(read->Fields.empty());  // the answer has none
            EXPECT_FALSE(read->ProviderID);
            continue;
        }
        // A mismatch is public with exit code 1, for both methods alike.
        expect_failure(applied.error(), 1, kMismatch, true);
        expect_failure(read.error(), 1, kMismatch, true);
    }
}

// Each status is tried on both GET and PATCH, with a body holding an error envelope and a detail
// that must both be ignored.
TEST_F(SecretsFixture, StaticUpdateStatuses) {
    const std::string path = std::string("/api/credentials/") + kKey + "/static";
    const struct {
        int status;
        int code;
        const char* message;
        bool is_public;
    } cases[] = {
        {400, 2, kRejected, true},
        {422, 2, kRejected, true},
        {404, 4, kNotFound, true},
        {405, 4, kNotFound, true},
        {501, 4, kNotFound, true},
        {409, 1, kChanged, true},
        {401, 3, "not authenticated -- run `vexamoor auth login`", false},
        {403, 5, "permission denied for this operation", false},
        {500, 1, "the server returned HTTP 500", false},
        {502, 6, "the VexaMoor platform is temporarily unavailable", false},
        {201, 1, "the server returned HTTP 201", false},
    };
    ports::StaticUpdateRequest upd;
    upd.Revision = rev(1);
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.status);
        // The "echo" texts would surface under a mapping that reads bodies; here none of them may
        // appear.
        const std::string body = R"({"error":{"code":"static_update_invalid","message":"echo"},"detail":"echo"})";
        script("GET", path, cs.status, body);
        script("PATCH", path, cs.status, body);
        expect_failure(gw.GetStaticUpdateContract(c, platform.url(), kToken, target("credential", kKey)).error(),
                       cs.code, cs.message, cs.is_public);
        expect_failure(gw.ApplyStaticUpdate(c, platform.url(), kToken, target("credential", kKey), upd).error(),
                       cs.code, cs.message, cs.is_public);
    }
    // A 200 that is not JSON is no success either.
    platform.handle("GET", path, [](Exchange& ex) { ex.respond(200, {{"Content-Type", "text/plain"}}, "ok"); });
    // A body that is not JSON gives no answer, so 200 reaches the general mapping through
    // static_update_error's default case.
    expect_failure(gw.GetStaticUpdateContract(c, platform.url(), kToken, target("credential", kKey)).error(), 1,
                   "the server returned HTTP 200", false);
    // A success body that does not decode is the network failure.
    script("GET", path, 200, R"({"credential_id":7})");
    // A "credential_id" given as a number does not decode, which the call reports as not ok, so it
    // maps to the network failure with exit code 6.
    expect_failure(gw.GetStaticUpdateContract(c, platform.url(), kToken, target("credential", kKey)).error(), 6,
                   "could not reach the VexaMoor platform", true);
}

// Secret values, credential material and whatever the platform echoes back
// never reach a failure's message, safe message or hint.
TEST_F(SecretsFixture, SubmittedSecretsNeverReachAFailure) {
    // Placed in every request field and in every answer, so that a single search of each failure
    // text finds any leak.
    const std::string marker = "MARKER-7f3a";
    const std::string secret_path = std::string("/api/secrets/") + kConn;
    const std::string grants = std::string("/api/credentials/") + kKey + "/grants";
    ports::StaticUpdateRequest upd;
    // Every member of the static update carries the marker, including the revision and the routing
    // values.
    upd.Revision = "r1-" + marker;
    upd.Name = "name-" + marker;
    upd.BaseURL = "https://" + marker + ".example";
    upd.InjectHeader = "X-" + marker;
    upd.AllowedHosts = std::vector<std::string>{marker + ".example"};
    upd.Fields = {{"region", marker}};
    upd.Values = {{"api_key", marker}};
    const std::map<std::string, std::string> fields = {{"password", marker}};
    // Eleven operations, each with the method and path its handler is registered under.
    const struct {
        const char* method;
        std::string path;
        std::function<errs::Error()> call;
    } ops[] = {
        {"POST", "/api/secrets",
         [&] { return gw.CreateSecret(c, platform.url(), kToken, kWs, "n-" + marker, fields).error(); }},
        {"PATCH", secret_path,
         [&] { return gw.RenameSecret(c, platform.url(), kToken, kWs, kConn, "n-" + marker).error(); }},
        {"DELETE", secret_path, [&] { return gw.DeleteSecret(c, platform.url(), kToken, kWs, kConn).error(); }},
        {"GET", "/api/secrets", [&] { return gw.ListSecrets(c, platform.url(), kToken, kWs).error(); }},
        {"GET", "/api/credentials", [&] { return gw.ListCredentials(c, platform.url(), kToken, 1, 50).error(); }},
        {"POST", grants, [&] { return gw.CreateGrant(c, platform.url(), kToken, kKey, kWs).error(); }},
        {"GET", grants, [&] { return gw.ListGrants(c, platform.url(), kToken, kKey).error(); }},
        {"DELETE", grants + "/" + kConn, [&] { return gw.RevokeGrant(c, platform.url(), kToken, kKey, kConn).error(); }},
        {"PATCH", std::string("/api/credentials/") + kKey + "/static",
         [&] {
             return gw.ApplyStaticUpdate(c, platform.url(), kToken, target("credential", kKey), upd).error();
         }},
        {"PATCH", std::string("/api/connections/") + kConn + "/static",
         [&] {
             return gw.ApplyStaticUpdate(c, platform.url(), kToken, target("connection", kConn, kWs), upd).error();
         }},
        {"GET", std::string("/api/credentials/") + kKey + "/static",
         [&] { return gw.GetStaticUpdateContract(c, platform.url(), kToken, target("credential", kKey)).error(); }},
    };
    // Bodies that would give a detail or a rejection message under the
    // general mapping, each carrying the marker and the request body.
    const std::string rejection =
        "rejected: " + marker + " — where: w — fix: f — more: vexamoor explain policy_denied — correlation: c-1 "
        "[code=policy_denied]";
    // Four response bodies per request: an error envelope with a rejection text, a detail, a
    // message with the request as its detail, and raw text that is not JSON. Each one carries the
    // marker and echoes the request body.
    auto bodies = [&](const std::string& request_body) {
        json::Value echo;
        echo.set("request", request_body);
        json::Value err;
        err.set("code", "policy_denied");
        err.set("message", rejection);
        err.set("kind", "authorization");
        err.set("correlation_id", "c-1");
        json::Value env;
        env.set("error", err);
        json::Value detail;
        detail.set("detail", marker + " " + request_body);
        json::Value message;
        message.set("message", marker);
        message.set("detail", request_body);
        return std::vector<std::string>{json::compact(env), json::compact(detail), json::compact(message),
                                        marker + request_body};
    };
    // Statuses that the general mapping turns into rejection, authentication, permission,
    // not-found, conflict, server and unavailable failures.
    const int statuses[] = {400, 401, 403, 404, 409, 422, 500, 503};
    for (const auto& op : ops) {
        SCOPED_TRACE(std::string(op.method) + " " + op.path);
        for (int status : statuses) {
            for (size_t variant = 0; variant < 4; ++variant) {
                // Registered anew for each status and variant, replacing the previous handler. It
                // captures bodies by reference, which outlives the call made just below.
                platform.handle(op.method, op.path, [&, status, variant](Exchange& ex) {
                    const std::string body = bodies(ex.request().body)[variant];
                    ex.respond(status, {{"Content-Type", "application/json"}, {"X-Echo", marker}}, body);
                });
                errs::Error e = op.call();
                ASSERT_TRUE(e) << status;
                // Message, safe message and hint are each searched for the marker.
                EXPECT_EQ(e->message().find(marker), std::string::npos) << status << ": " << e->message();
                EXPECT_EQ(errs::find_safe_message(e).value_or("").find(marker), std::string::npos) << status;
                EXPECT_EQ(errs::find_safe_hint(e).value_or("").find(marker), std::string::npos) << status;
            }
        }
        // The marker did go out in the request where the operation sends one.
        const RecordedRequest sent = last();
        // Only CreateSecret is checked here; its body carries the marker in both the name and the
        // field value.
        if (op.method == std::string("POST") && op.path == "/api/secrets") {
            EXPECT_NE(sent.body.find(marker), std::string::npos);
        }
        // Closing without an answer gives the network failure, which is public with exit code 6,
        // for every operation.
        platform.handle(op.method, op.path, [](Exchange& ex) { ex.close(); });
        errs::Error e = op.call();
        expect_failure(e, 6, "could not reach the VexaMoor platform", true);
    }
}

}  // namespace gateway_secrets
}  // namespace
}  // namespace vexamoor::platformapi
