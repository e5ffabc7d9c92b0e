// Sign-in and account operations of the gateway over loopback HTTP against
// the fake platform: device login, the token grants and their failures, the
// current user with its feature flags and stale-token answer, memberships and
// personal access tokens, and the adapter the authentication service holds.
#include <gtest/gtest.h>

#include <thread>

#include "adapters/httpclient/client.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/gateway_testutil.h"
#include "clierr/clierr.h"
#include "ports/failure.h"
#include "testsupport/fakeplatform/fake_platform.h"

namespace vexamoor::platformapi {
namespace {
namespace gateway_auth {

using testsupport::FakePlatform;
using testsupport::HeaderList;

const char* kToken = "token-abc";
const char* kTenant = "7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6";
const char* kShared = "2c4e6a8b-1d3f-4a5b-9c7e-0f2a4c6e8b1d";
const char* kPat = "4a3b2c1d-0e9f-4a8b-b7c6-d5e4f3a2b1c0";
const HeaderList kJSON = {{"Content-Type", "application/json"}};

// Fixture for every test below, built on StrictPlatformTest, which supplies `platform`. `http` is
// declared before `gw` so that it is constructed first; `gw` holds references to it in all three
// slots, so moving the declaration order would hand the gateway an empty pointer.
struct AuthFixture : testutil::StrictPlatformTest {
    std::unique_ptr<httpclient::Client> http = httpclient::New(std::chrono::seconds(10));
    Gateway gw{*http, *http, *http};
    ctx::Context c = ctx::Context::background();

    // Registers kToken with the fake platform, so it works as a bearer token in every test. Any
    // other string, such as "wrong" in the memberships test, is answered with 401.
    AuthFixture() { platform.accept_token(kToken); }

    // Returns a copy of the newest request the fake server recorded. Callers use it only after a
    // gateway call has sent something.
    testsupport::RecordedRequest last() { return platform.server().requests().back(); }

    // Checks a failure in four ways: an error is present, it maps to the given exit code, its
    // message matches, and whether a safe message equal to the top-level message exists
    // (`is_public`). An empty `message` skips the text check. The ASSERT only leaves this helper,
    // so the calling test keeps running.
    void expect_failure(const errs::Error& e, int code, const std::string& message, bool is_public,
                        const std::string& what) {
        ASSERT_TRUE(e) << what;
        EXPECT_EQ(clierr::ExitCode(e), code) << what;
        if (!message.empty()) {
            EXPECT_EQ(e->message(), message) << what;
        }
        auto safe = errs::find_safe_message(e);
        EXPECT_EQ(safe && *safe == e->message(), is_public) << what;
    }
};

// A whole token answer with the given members replaced or removed (null).
std::string token_answer(std::initializer_list<std::pair<const char*, json::Value>> changes) {
    json::Value tenant;
    tenant.set("id", kTenant);
    tenant.set("name", "Acme Corp");
    tenant.set("slug", "acme");
    json::Value v;
    v.set("access_token", "at-1");
    v.set("credential_capabilities", json::Value::array());
    v.set("expires_in", 3600);
    v.set("refresh_token", "rt-1");
    v.set("shared_user_id", kShared);
    v.set("tenant", tenant);
    v.set("tenant_identity_id", "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9");
    v.set("tenant_user_id", "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d");
    v.set("token_type", "Bearer");
    // Starts from an explicit empty object, so removing every member still serializes as "{}".
    json::Value out = json::Value::object();
    for (const auto& [k, val] : v.as_object()) {
        bool drop = false;
        json::Value replaced = val;
        // Every change is scanned for each key, so if a key appears twice in `changes`, the last
        // occurrence decides.
        for (const auto& [ck, cv] : changes) {
            if (k == ck) {
                drop = cv.is_null();
                replaced = cv;
            }
        }
        if (!drop) out.set(k, replaced);
    }
    // Adds change keys that the base answer lacks. A null for an absent key adds nothing.
    for (const auto& [ck, cv] : changes) {
        if (!out.find(ck) && !cv.is_null()) out.set(ck, cv);
    }
    return json::compact(out);
}

// Runs the whole device flow against the fake's default behaviour: start, poll until approved,
// read the user, refresh, switch tenant, then list memberships.
TEST_F(AuthFixture, DeviceLoginRefreshAndSwitchAgainstThePlatform) {
    auto d = gw.StartDevice(c, platform.url());
    ASSERT_TRUE(d.ok()) << d.error()->message();
    EXPECT_FALSE(d->DeviceCode.empty());
    EXPECT_FALSE(d->UserCode.empty());
    EXPECT_EQ(d->VerificationURI, platform.url("/device"));
    EXPECT_EQ(d->VerificationURIComplete, platform.url("/device?user_code=" + d->UserCode));
    EXPECT_EQ(d->ExpiresIn, std::chrono::seconds(600));
    EXPECT_EQ(d->Interval, std::chrono::seconds(1));
    // The device start is an unauthenticated OAuth call: a form body naming only the client, with
    // neither a bearer token nor a request id.
    auto start = last();
    EXPECT_EQ(start.method, "POST");
    EXPECT_EQ(start.target, "/oauth/device_authorization");
    EXPECT_EQ(start.body, "client_id=vexamoor-cli");
    EXPECT_EQ(start.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(start.has_header("Authorization"));
    EXPECT_FALSE(start.has_header("X-Request-ID"));

    // Not yet approved, then polled too soon, then approved.
    auto pending = gw.PollDevice(c, platform.url(), d->DeviceCode);
    ASSERT_FALSE(pending.ok());
    EXPECT_EQ(pending.error(), ports::ErrAuthorizationPending());
    auto poll = last();
    EXPECT_EQ(poll.target, "/oauth/token");
    EXPECT_EQ(poll.body, "client_id=vexamoor-cli&device_code=" + d->DeviceCode +
                             "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
    EXPECT_FALSE(poll.has_header("Authorization"));
    EXPECT_FALSE(poll.has_header("X-Request-ID"));
    // A second poll sent immediately after the first is answered with slow_down, which surfaces as
    // the shared ErrSlowDown identity.
    auto fast = gw.PollDevice(c, platform.url(), d->DeviceCode);
    ASSERT_FALSE(fast.ok());
    EXPECT_EQ(fast.error(), ports::ErrSlowDown());
    // Waiting 1100 ms exceeds the 1 s interval asserted above, so the next poll is not too soon
    // and is approved.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Taken before the poll, so the expiry bound below holds however long the round trip takes.
    const auto before = timeutil::Time::now();
    auto bundle = gw.PollDevice(c, platform.url(), d->DeviceCode);
    ASSERT_TRUE(bundle.ok()) << bundle.error()->message();
    EXPECT_FALSE(bundle->AccessToken.empty());
    EXPECT_FALSE(bundle->RefreshToken.empty());
    EXPECT_EQ(bundle->Identity.TenantID, kTenant);
    EXPECT_EQ(bundle->Identity.TenantSlug, "acme");
    EXPECT_EQ(bundle->Identity.TenantName, "Acme Corp");
    EXPECT_EQ(bundle->Identity.SharedUserID, kShared);
    EXPECT_EQ(bundle->Identity.CredentialCapabilities, (std::vector<std::string>{"workspace:read", "workspace:write"}));
    // A zero offset means ExpiresAt is stored in UTC.
    EXPECT_EQ(bundle->ExpiresAt.offset_seconds(), 0);
    // The expiry must be more than 3500 s after `before`, so it was counted from roughly the time
    // of the answer.
    EXPECT_GT(bundle->ExpiresAt, before.add_nanos(3500LL * 1000000000));
    // A redeemed device code cannot be redeemed again.
    auto again = gw.PollDevice(c, platform.url(), d->DeviceCode);
    // A redeemed code maps to exit code 3 with a public re-login message.
    expect_failure(again.error(), 3, "session expired or authorization was denied -- run `vexamoor auth login`",
                   true, "redeemed code");

    // The freshly issued access token is accepted by the authenticated endpoint.
    auto user = gw.CurrentUser(c, platform.url(), bundle->AccessToken);
    ASSERT_TRUE(user.ok()) << user.error()->message();
    EXPECT_EQ(user->CurrentTenantID, kTenant);

    // The refresh grant sends client_id, grant_type and refresh_token in that order, and it issues
    // a different access token.
    auto refreshed = gw.Refresh(c, platform.url(), bundle->RefreshToken);
    ASSERT_TRUE(refreshed.ok()) << refreshed.error()->message();
    EXPECT_NE(refreshed->AccessToken, bundle->AccessToken);
    EXPECT_EQ(last().body, "client_id=vexamoor-cli&grant_type=refresh_token&refresh_token=" + bundle->RefreshToken);
    // Refresh tokens rotate.
    auto reused = gw.Refresh(c, platform.url(), bundle->RefreshToken);
    expect_failure(reused.error(), 3, "session expired or authorization was denied -- run `vexamoor auth login`",
                   true, "reused refresh token");

    // Must use the rotated token from `refreshed`, since `bundle->RefreshToken` is already spent.
    // The switch is a custom grant that adds a `tenant` parameter after refresh_token.
    auto switched = gw.SwitchTenant(c, platform.url(), refreshed->RefreshToken, "globex");
    ASSERT_TRUE(switched.ok()) << switched.error()->message();
    EXPECT_EQ(switched->Identity.TenantSlug, "globex");
    EXPECT_EQ(last().body, "client_id=vexamoor-cli&grant_type=urn%3Avexamoor%3Aparams%3Aoauth%3Agrant-type%3Atenant-"
                           "switch&refresh_token=" +
                               refreshed->RefreshToken + "&tenant=globex");
    // After the switch, the second membership (globex) is the current one.
    auto members = gw.Memberships(c, platform.url(), switched->AccessToken);
    ASSERT_TRUE(members.ok()) << members.error()->message();
    ASSERT_EQ(members->size(), 2u);
    EXPECT_FALSE((*members)[0].Current);
    EXPECT_TRUE((*members)[1].Current);
    EXPECT_EQ((*members)[1].Slug, "globex");

    // A slug the platform rejects maps to exit code 2 with a message that is not public.
    auto unknown = gw.SwitchTenant(c, platform.url(), switched->RefreshToken, "initech");
    expect_failure(unknown.error(), 2, "the server rejected the request", false, "unknown tenant");
}

// Each case replaces the device-start answer and inserts its `interval` text just before the
// closing brace. A missing, zero or negative interval falls back to 5 s, while 7 is kept as given.
TEST_F(AuthFixture, DeviceStartIntervalDefaultsAndFailures) {
    struct Case {
        const char* interval;  // JSON member text, or "" for none
        int seconds;
    };
    for (const Case& cs : {Case{"", 5}, Case{R"(,"interval":0)", 5}, Case{R"(,"interval":-3)", 5},
                           Case{R"(,"interval":7)", 7}}) {
        platform.override_route("POST", "/oauth/device_authorization", 200,
                                std::string(R"({"device_code":"dc","expires_in":900,"user_code":"U-1",)") +
                                    R"("verification_uri":"https://v","verification_uri_complete":"")" +
                                    cs.interval + "}");
        auto d = gw.StartDevice(c, platform.url());
        ASSERT_TRUE(d.ok()) << cs.interval << ": " << d.error()->message();
        EXPECT_EQ(d->Interval, std::chrono::seconds(cs.seconds)) << cs.interval;
        EXPECT_EQ(d->ExpiresIn, std::chrono::seconds(900));
        // An empty verification_uri_complete stays empty rather than being filled in.
        EXPECT_EQ(d->VerificationURIComplete, "");
    }
    // A 503 maps to exit code 6, meaning the platform is temporarily unavailable, and the message
    // is not public.
    platform.override_route("POST", "/oauth/device_authorization", 503, "");
    expect_failure(gw.StartDevice(c, platform.url()).error(), 6, "the VexaMoor platform is temporarily unavailable",
                   false, "503");
    // An origin carrying a query string is refused before any request is sent, so the server's
    // request count must not change.
    const size_t before = platform.server().request_count();
    expect_failure(gw.StartDevice(c, "https://h?q").error(), 2,
                   "platform host \"https://h?q\" is not an absolute HTTP(S) URL", false, "bad origin");
    EXPECT_EQ(platform.server().request_count(), before);
}

// Each case feeds one /oauth/token answer to Refresh and checks how it maps to an exit code and
// message. Case code 0 would mean success, but every case here fails.
TEST_F(AuthFixture, TokenAnswers) {
    const std::string expired = "session expired or authorization was denied -- run `vexamoor auth login`";
    struct Case {
        const char* name;
        int status;
        std::string body;
        int code;  // 0: success
        std::string message;
        bool is_public;
    };
    // A missing or empty refresh token is reported ahead of missing identity, as the third case
    // shows by dropping both. Identity requires tenant, shared_user_id, tenant_user_id and
    // tenant_identity_id; access_denied, expired_token and invalid_grant all become the public
    // expired-session failure (3), while other OAuth errors become code 2 without their
    // error_description.
    const std::vector<Case> cases = {
        {"no refresh token", 200, token_answer({{"refresh_token", nullptr}}), 3,
         "the platform did not return a refresh token", true},
        {"empty refresh token", 200, token_answer({{"refresh_token", ""}}), 3,
         "the platform did not return a refresh token", true},
        {"refresh token checked before identity", 200,
         token_answer({{"refresh_token", nullptr}, {"tenant", nullptr}}), 3,
         "the platform did not return a refresh token", true},
        {"no tenant", 200, token_answer({{"tenant", nullptr}}), 3,
         "the platform did not return canonical identity metadata", true},
        {"no shared user", 200, token_answer({{"shared_user_id", nullptr}}), 3,
         "the platform did not return canonical identity metadata", true},
        {"no tenant user", 200, token_answer({{"tenant_user_id", nullptr}}), 3,
         "the platform did not return canonical identity metadata", true},
        {"no identity id", 200, token_answer({{"tenant_identity_id", nullptr}}), 3,
         "the platform did not return canonical identity metadata", true},
        {"denied", 400, R"({"error":"access_denied"})", 3, expired, true},
        {"expired", 400, R"({"error":"expired_token","error_description":"x"})", 3, expired, true},
        {"invalid grant", 400, R"({"error":"invalid_grant"})", 3, expired, true},
        {"invalid request", 400, R"({"error":"invalid_request","error_description":"bad"})", 2,
         "the server rejected the request", false},
        {"unsupported grant", 400, R"({"error":"unsupported_grant_type"})", 2, "the server rejected the request",
         false},
        // A refusal whose body is not a token error keeps its status.
        {"error object", 400, R"({"error":{"code":"x","message":"m"}})", 2, "the server rejected the request: m",
         false},
        {"server error", 500, "", 1, "the server returned HTTP 500", false},
    };
    // The same route is overridden on each pass, so each Refresh call sees only its own case's
    // answer.
    for (const auto& cs : cases) {
        platform.override_route("POST", "/oauth/token", cs.status, cs.body);
        auto r = gw.Refresh(c, platform.url(), "rt-0");
        ASSERT_FALSE(r.ok()) << cs.name;
        expect_failure(r.error(), cs.code, cs.message, cs.is_public, cs.name);
    }

    // The device-poll answers come back as the shared identities.
    platform.override_route("POST", "/oauth/token", 400, R"({"error":"authorization_pending"})");
    EXPECT_EQ(gw.PollDevice(c, platform.url(), "dc").error(), ports::ErrAuthorizationPending());
    platform.override_route("POST", "/oauth/token", 400, R"({"error":"slow_down"})");
    EXPECT_EQ(gw.SwitchTenant(c, platform.url(), "rt", "t").error(), ports::ErrSlowDown());

    // Expiry: "expires_at" wins and is kept in UTC; "expires_in" counts from
    // now; with neither the token is already due.
    platform.override_route("POST", "/oauth/token", 200,
                            token_answer({{"expires_at", "2030-01-02T05:04:05+02:00"}, {"expires_in", 60}}));
    auto at = gw.Refresh(c, platform.url(), "rt-0");
    ASSERT_TRUE(at.ok()) << at.error()->message();
    EXPECT_EQ(at->ExpiresAt.rfc3339(), "2030-01-02T03:04:05Z");
    EXPECT_EQ(at->AccessToken, "at-1");
    EXPECT_EQ(at->RefreshToken, "rt-1");
    EXPECT_EQ(at->Identity.TenantUserID, "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d");
    EXPECT_EQ(at->Identity.TenantIdentityID, "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9");

    // The expiry must fall between t0 + 60 s and now + 60 s, which brackets the moment the answer
    // was handled.
    auto t0 = timeutil::Time::now();
    platform.override_route("POST", "/oauth/token", 200, token_answer({{"expires_in", 60}}));
    auto in = gw.Refresh(c, platform.url(), "rt-0");
    ASSERT_TRUE(in.ok());
    EXPECT_GE(in->ExpiresAt, t0.add_nanos(60LL * 1000000000));
    EXPECT_LE(in->ExpiresAt, timeutil::Time::now().add_nanos(60LL * 1000000000));

    // With no expires_in and no expires_at, the expiry lies between t0 and now, so the token is
    // already due. A missing credential_capabilities member yields an empty list.
    t0 = timeutil::Time::now();
    platform.override_route("POST", "/oauth/token", 200,
                            token_answer({{"expires_in", nullptr}, {"credential_capabilities", nullptr}}));
    auto none = gw.Refresh(c, platform.url(), "rt-0");
    ASSERT_TRUE(none.ok());
    EXPECT_GE(none->ExpiresAt, t0);
    EXPECT_LE(none->ExpiresAt, timeutil::Time::now());
    EXPECT_TRUE(none->Identity.CredentialCapabilities.empty());
}

// The default answer from the fake fills every field, including roles, permissions and the
// AskVexaMoor flag.
TEST_F(AuthFixture, CurrentUserAndFeatureFlags) {
    auto u = gw.CurrentUser(c, platform.url(), kToken);
    ASSERT_TRUE(u.ok()) << u.error()->message();
    EXPECT_EQ(u->UserID, kShared);
    EXPECT_EQ(u->Email, "ada@example.com");
    EXPECT_EQ(u->FirstName, "Ada");
    EXPECT_EQ(u->LastName, "Lovelace");
    EXPECT_TRUE(u->Active);
    EXPECT_EQ(u->CurrentTenantName, "Acme Corp");
    EXPECT_EQ(u->Roles, std::vector<std::string>{"admin"});
    EXPECT_EQ(u->Permissions, std::vector<std::string>{"*:*"});
    ASSERT_TRUE(u->Features);
    EXPECT_TRUE(u->Features->AskVexaMoor);
    EXPECT_EQ(last().target, "/api/context/current");
    EXPECT_EQ(last().header("Authorization"), std::string("Bearer ") + kToken);
    // Authenticated API calls carry a canonical UUID request id, unlike the OAuth calls above.
    EXPECT_TRUE(uuid::is_canonical(last().header("X-Request-ID")));

    // A minimal user answer with no first name and no roles. Each case appends its `extra` members
    // before the closing brace.
    const std::string base = std::string(R"({"current_tenant_id":")") + kTenant +
                             R"(","current_tenant_name":"Acme","email":"e@x","id":")" + kShared +
                             R"(","is_active":false,"is_verified":true)";
    struct Case {
        const char* name;
        std::string extra;
        std::optional<bool> ask;  // nullopt: no features at all
    };
    // Flag resolution: a top-level `features` object is used even when the flag is false or
    // missing. A null top-level value falls through to `tenant.features`. Only a JSON boolean true
    // sets the flag, so the text "true" gives false. A tenant `features` that is an array yields
    // no Features at all.
    const std::vector<Case> cases = {
        {"no flags object", "", std::nullopt},
        {"top-level flags", R"(,"features":{"ask_vexamoor":true})", true},
        {"flag as text", R"(,"tenant":{"features":{"ask_vexamoor":"true"}})", false},
        {"flags without the flag", R"(,"features":{})", false},
        {"flags under the tenant", R"(,"features":null,"tenant":{"features":{"ask_vexamoor":true}})", true},
        {"top level wins", R"(,"features":{"ask_vexamoor":false},"tenant":{"features":{"ask_vexamoor":true}})",
         false},
        {"tenant without flags", R"(,"tenant":{"features":[]})", std::nullopt},
    };
    for (const auto& cs : cases) {
        platform.override_route("GET", "/api/context/current", 200, base + cs.extra + "}");
        auto r = gw.CurrentUser(c, platform.url(), kToken);
        ASSERT_TRUE(r.ok()) << cs.name << ": " << r.error()->message();
        EXPECT_EQ(r->FirstName, "") << cs.name;
        EXPECT_TRUE(r->Roles.empty()) << cs.name;
        ASSERT_EQ(r->Features.has_value(), cs.ask.has_value()) << cs.name;
        if (cs.ask) {
            EXPECT_EQ(r->Features->AskVexaMoor, *cs.ask) << cs.name;
        }
    }

    // A token of an earlier generation is reported as the shared identity.
    platform.override_route("GET", "/api/context/current", 401, R"({"detail":"stale"})",
                            {{"Content-Type", "application/json"}, {"X-Token-Generation-Mismatch", "TRUE"}});
    auto stale = gw.CurrentUser(c, platform.url(), kToken);
    EXPECT_EQ(stale.error(), ports::ErrStaleTokenGeneration());
    // A header value of "false", or no header at all, gives the ordinary non-public
    // not-authenticated failure with exit code 3.
    platform.override_route("GET", "/api/context/current", 401, "",
                            {{"Content-Type", "application/json"}, {"X-Token-Generation-Mismatch", "false"}});
    expect_failure(gw.CurrentUser(c, platform.url(), kToken).error(), 3,
                   "not authenticated -- run `vexamoor auth login`", false, "mismatch false");
    platform.override_route("GET", "/api/context/current", 401, "");
    expect_failure(gw.CurrentUser(c, platform.url(), kToken).error(), 3,
                   "not authenticated -- run `vexamoor auth login`", false, "no mismatch header");
}

// The fake lists two memberships, with the first (kTenant) marked current.
TEST_F(AuthFixture, Memberships) {
    auto m = gw.Memberships(c, platform.url(), kToken);
    ASSERT_TRUE(m.ok()) << m.error()->message();
    ASSERT_EQ(m->size(), 2u);
    EXPECT_EQ((*m)[0].ID, kTenant);
    EXPECT_EQ((*m)[0].Slug, "acme");
    EXPECT_EQ((*m)[0].Name, "Acme Corp");
    EXPECT_TRUE((*m)[0].Active);
    EXPECT_TRUE((*m)[0].Current);
    EXPECT_FALSE((*m)[1].Current);
    EXPECT_EQ(last().target, "/api/tenants/my-memberships");
    EXPECT_EQ(last().header("Authorization"), std::string("Bearer ") + kToken);

    // A token the fake does not accept gives exit code 3. The message is not checked here.
    expect_failure(gw.Memberships(c, platform.url(), "wrong").error(), 3, "", false, "401");
    // An answer without a memberships array gives an empty list rather than an error.
    platform.override_route("GET", "/api/tenants/my-memberships", 200,
                            std::string(R"({"current_tenant_id":")") + kTenant + R"("})");
    auto empty = gw.Memberships(c, platform.url(), kToken);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

// Creates a token, lists it using the new token as the bearer, revokes it, then checks listing,
// revocation status handling and input checks.
TEST_F(AuthFixture, PersonalAccessTokens) {
    auto expiry = timeutil::parse_rfc3339("2031-05-06T07:08:09Z");
    ASSERT_TRUE(expiry.ok());
    auto created = gw.CreatePAT(c, platform.url(), kToken, "ci", *expiry);
    ASSERT_TRUE(created.ok()) << created.error()->message();
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().target, "/api/pats");
    // The body is JSON with keys in alphabetical order, and the expiry is written as RFC 3339 in
    // UTC.
    EXPECT_EQ(last().body, R"({"expires_at":"2031-05-06T07:08:09Z","name":"ci"})");
    EXPECT_EQ(last().header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_TRUE(uuid::is_canonical(created->ID));
    EXPECT_EQ(created->Name, "ci");
    EXPECT_FALSE(created->Token.empty());
    // The returned secret starts with its own TokenPrefix.
    EXPECT_EQ(created->Token.substr(0, created->TokenPrefix.size()), created->TokenPrefix);
    EXPECT_TRUE(created->Active);
    EXPECT_EQ(created->ExpiresAt, *expiry);
    EXPECT_FALSE(created->LastUsedAt);
    EXPECT_FALSE(created->RevokedAt);

    // The new token is itself a bearer credential.
    auto listed = gw.ListPATs(c, platform.url(), created->Token);
    ASSERT_TRUE(listed.ok()) << listed.error()->message();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].ID, created->ID);
    EXPECT_EQ((*listed)[0].Token, "");
    EXPECT_TRUE((*listed)[0].Active);
    EXPECT_FALSE((*listed)[0].RevokedAt);

    ASSERT_TRUE(gw.RevokePAT(c, platform.url(), kToken, created->ID).ok());
    EXPECT_EQ(last().method, "DELETE");
    EXPECT_EQ(last().target, "/api/pats/" + created->ID);
    // Revocation marks the token inactive with a RevokedAt time. A later request using that token
    // gets exit code 3.
    auto after = gw.ListPATs(c, platform.url(), kToken);
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE((*after)[0].Active);
    EXPECT_TRUE((*after)[0].RevokedAt);
    expect_failure(gw.ListPATs(c, platform.url(), created->Token).error(), 3, "", false, "revoked token");

    // The first entry has revoked_at set to null, which gives no RevokedAt. The second lacks
    // last_used_at, which gives no LastUsedAt.
    platform.override_route("GET", "/api/pats", 200,
                            std::string(R"([{"created_at":"2024-01-02T03:04:05Z","expires_at":"2025-01-02T03:04:05Z",)"
                                        R"("id":")") +
                                kPat +
                                R"(","is_active":true,"last_used_at":"2024-06-01T00:00:00Z","name":"a",)"
                                R"("revoked_at":null,"token_prefix":"vxp_1"},)"
                                R"({"created_at":"2024-01-02T03:04:05Z","expires_at":"2025-01-02T03:04:05Z",)"
                                R"("id":"00000000-0000-4000-8000-000000000001","is_active":false,"name":"b",)"
                                R"("token_prefix":"vxp_2"}])");
    auto two = gw.ListPATs(c, platform.url(), kToken);
    ASSERT_TRUE(two.ok()) << two.error()->message();
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].ID, kPat);
    ASSERT_TRUE((*two)[0].LastUsedAt);
    EXPECT_EQ((*two)[0].LastUsedAt->rfc3339(), "2024-06-01T00:00:00Z");
    EXPECT_FALSE((*two)[0].RevokedAt);
    EXPECT_EQ((*two)[1].Name, "b");
    EXPECT_FALSE((*two)[1].LastUsedAt);

    // Revocation: any 2xx is success whatever the body; the id is checked first.
    const std::string path = std::string("/api/pats/") + kPat;
    struct Case {
        int status;
        std::string body;
        int code;
    };
    for (const Case& cs : {Case{204, "", 0}, Case{200, "not json", 0}, Case{202, "{}", 0},
                           Case{404, R"({"detail":"Not Found"})", 4}, Case{500, "", 1}}) {
        platform.override_route("DELETE", path, cs.status, cs.body);
        // The id is passed in upper case, yet the request path must match `path`, which is built
        // from the lower-case kPat, so the id is lowercased before the path is built.
        auto st = gw.RevokePAT(c, platform.url(), kToken, "4A3B2C1D-0E9F-4A8B-B7C6-D5E4F3A2B1C0");
        EXPECT_EQ(last().path, path);
        if (cs.code == 0) {
            EXPECT_TRUE(st.ok()) << cs.status;
        } else {
            EXPECT_EQ(clierr::ExitCode(st.error()), cs.code) << cs.status;
        }
    }
    // Both the origin and the id are invalid, but the id error is the one reported, and no request
    // is sent.
    const size_t before = platform.server().request_count();
    expect_failure(gw.RevokePAT(c, "https://h?q", kToken, "12").error(), 2, "token id \"12\" is not a UUID", false,
                   "bad id");
    EXPECT_EQ(platform.server().request_count(), before);

    // A 422 validation answer becomes the generic rejection with exit code 2; its `detail` is not
    // shown.
    platform.override_route("POST", "/api/pats", 422, R"({"detail":[{"msg":"x"}]})");
    expect_failure(gw.CreatePAT(c, platform.url(), kToken, "", *expiry).error(), 2, "the server rejected the request",
                   false, "422");
}

// Calls the gateway through its auth::API reference to confirm it implements that interface.
// Discover reports the given origin as the control plane.
TEST_F(AuthFixture, GatewayServesTheAuthenticationService) {
    auth::API& api = gw;
    auto d = api.Discover(c, platform.url());
    ASSERT_TRUE(d.ok()) << d.error()->message();
    EXPECT_EQ(d->ControlPlane, platform.url());
    auto dev = api.StartDevice(c, platform.url());
    ASSERT_TRUE(dev.ok());
    EXPECT_EQ(api.PollDevice(c, platform.url(), dev->DeviceCode).error(), ports::ErrAuthorizationPending());
    auto u = api.CurrentUser(c, platform.url(), kToken);
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->Email, "ada@example.com");
    EXPECT_TRUE(api.Memberships(c, platform.url(), kToken).ok());
    EXPECT_TRUE(api.ListPATs(c, platform.url(), kToken).ok());
    // An unknown refresh token gives the same expired-session message as a reused one.
    EXPECT_EQ(api.Refresh(c, platform.url(), "nope").error()->message(),
              "session expired or authorization was denied -- run `vexamoor auth login`");
}

// With the server stopped, all four calls in the list fail before the loop runs. Each maps to exit
// code 6 with a public could-not-reach message.
TEST_F(AuthFixture, TransportFailures) {
    platform.server().stop();
    for (auto e : {gw.StartDevice(c, platform.url()).error(), gw.Refresh(c, platform.url(), "rt").error(),
                   gw.CurrentUser(c, platform.url(), kToken).error(), gw.ListPATs(c, platform.url(), kToken).error()}) {
        expect_failure(e, 6, "could not reach the VexaMoor platform", true, "stopped");
    }
}

}  // namespace gateway_auth
}  // namespace
}  // namespace vexamoor::platformapi
