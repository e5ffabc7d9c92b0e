// Tenant switches and logout of a saved login, and the personal access token
// operations.
#include <gtest/gtest.h>

#include <algorithm>

#include "clierr/clierr.h"
#include "domains/auth/fixture_test.h"

namespace vexamoor::auth {
namespace {

using testing::FakePlatform;
using testing::kHost;
using testing::kTenant;
using testing::kTenant2;
using namespace std::chrono_literals;

using testing::outcome;

// Fixture from ServiceTest for the switch and logout cases.
class Switch : public testing::ServiceTest {};

// A switch to globex rewrites the profile and its credential under the new Tenant and drops the
// old Tenant's credential. The platform sees one discovery, one grant with the old refresh token
// and one validation with the new access token.
TEST_F(Switch, MovesTheProfileToTheNewTenant) {
    login(3600s);
    platform.user.CurrentTenantID = kTenant2;
    auto p = svc.SwitchTenant(bg, "globex", "work");
    ASSERT_TRUE(p.ok()) << outcome(p);
    EXPECT_EQ(p->TenantID, kTenant2);
    EXPECT_EQ(p->TenantSlug, "globex");
    EXPECT_EQ(p->TenantIdentityID, "ti2");
    EXPECT_EQ(p->Host, kHost);
    EXPECT_EQ(*store->Get(bg, "work"), *p);
    auto cred = store->GetCredential(bg, "work", kTenant2);
    ASSERT_TRUE(cred.ok());
    EXPECT_EQ(cred->AccessToken, "switched-access");
    EXPECT_EQ(cred->RefreshToken, "switched-refresh");
    EXPECT_FALSE(store->GetCredential(bg, "work", kTenant).ok()) << "the old Tenant's credential is deleted";
    EXPECT_EQ(*store->ActiveName(bg, ""), "default") << "a switch does not change the active profile";
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"Discover https://p.example -",
                                                        "SwitchTenant https://p.example old-refresh globex",
                                                        "CurrentUser https://p.example switched-access"}));
}

// Naming the Tenant the profile is already on still spends the refresh token and stores the new
// pair.
TEST_F(Switch, ToItsOwnTenantStillSwitches) {
    login(3600s);
    auto p = svc.SwitchTenant(bg, "acme", "work");
    ASSERT_TRUE(p.ok()) << outcome(p);
    EXPECT_EQ(platform.count("SwitchTenant"), 1);
    EXPECT_EQ(stored().AccessToken, "switched-access");
}

// Each case gives a label, an arrangement, a target, the expected outcome as exit code and
// message, and the platform calls made before it. That is 0 for refusals before discovery, 1 after
// discovery but before the grant, and 2 once the grant was requested.
TEST_F(Switch, Refusals) {
    const struct {
        const char* name;
        std::function<void(Switch&)> arrange;
        std::string target, outcome;
        int platform_calls;
    } cases[] = {
        {"an environment token", [](Switch& t) { t.svc.runtime.EnvironmentToken = "env"; }, "globex",
         "3 VEXAMOOR_TOKEN is tenant-bound for this process and cannot be switched", 0},
        {"a profile that is not stored", [](Switch& t) { (void)t.store->Delete(t.bg, "work"); }, "globex",
         "3 profile \"work\" is not configured -- run `vexamoor auth login`", 0},
        {"a personal access token profile", [](Switch& t) { t.login(3600s, "pat"); }, "globex",
         "3 personal access tokens are tenant-bound and cannot switch tenants; log in with OAuth", 0},
        {"a bearer profile", [](Switch& t) { t.login(3600s, "bearer"); }, "globex",
         "3 personal access tokens are tenant-bound and cannot switch tenants; log in with OAuth", 0},
        {"no refresh token",
         [](Switch& t) {
             // Re-stores the credential without its refresh token, so the refusal comes after
             // discovery.
             auto c = t.stored();
             c.RefreshToken.clear();
             ASSERT_TRUE(t.store->StoreCredential(t.bg, "work", c).ok());
         },
         "globex", "3 tenant switching requires an active OAuth session -- run `vexamoor auth login`", 1},
        {"no stored credential", [](Switch& t) { ASSERT_TRUE(t.store->DeleteCredentials(t.bg, "work", "").ok()); },
         "globex", "3 tenant switching requires an active OAuth session -- run `vexamoor auth login`", 1},
        {"the platform answers for a third Tenant", nullptr, "initech",
         "3 the platform switched to an unexpected Tenant", 2},
        {"the platform answers for another user",
         [](Switch& t) {
             // The grant answers for the right Tenant but another shared user id.
             t.platform.switch_to = [](const ctx::Context&, const std::string&) -> errs::Result<ports::TokenBundle> {
                 auto b = FakePlatform::Globex("a", "r");
                 b.Identity.SharedUserID = "someone-else";
                 return b;
             };
         },
         "globex", "3 Tenant switch returned another authenticated identity; refusing the request", 2},
        {"an incomplete answer",
         [](Switch& t) {
             // Clears one identity field so CompleteBundle rejects the answer.
             t.platform.switch_to = [](const ctx::Context&, const std::string&) -> errs::Result<ports::TokenBundle> {
                 auto b = FakePlatform::Globex("a", "r");
                 b.Identity.TenantIdentityID.clear();
                 return b;
             };
         },
         "globex", "3 the platform did not return a complete token pair and canonical identity metadata", 2},
        {"the platform refuses the grant",
         [](Switch& t) {
             // The grant itself fails, and its public error passes through unchanged.
             t.platform.switch_to = [](const ctx::Context&, const std::string&) -> errs::Result<ports::TokenBundle> {
                 return ports::NewPublicFailure(
                     clierr::kAuthRequired, "session expired or authorization was denied -- run `vexamoor auth login`");
             };
         },
         "globex", "3 session expired or authorization was denied -- run `vexamoor auth login`", 2},
        {"the platform names another issuer",
         [](Switch& t) { t.platform.discovery.ControlPlane = "https://elsewhere.example"; }, "globex",
         "3 profile host disagrees with the platform's canonical issuer", 1},
        {"a checkout pinned to another Tenant",
         [](Switch& t) { t.svc.runtime.CheckoutLink = profile::Link{"ws", "acme", kTenant, "work", kHost, 2}; },
         "globex", "3 this checkout is pinned to another Tenant; switch outside it or relink the checkout", 0},
        {"a checkout pinned to another profile",
         [](Switch& t) { t.svc.runtime.CheckoutLink = profile::Link{"ws", "acme", kTenant, "home", kHost, 2}; },
         "work", "3 this checkout is pinned to profile \"home\", not \"work\"", 0},
        {"a checkout pinned to another host",
         [](Switch& t) {
             // Same profile and Tenant, but a version 2 link on another host.
             t.svc.runtime.CheckoutLink = profile::Link{"ws", "acme", kTenant, "work", "https://q.example", 2};
         },
         "acme", "3 this checkout is pinned to another platform host; relink the checkout", 0},
    };
    // Every case starts from a fresh OAuth login, an empty call log, the default grant and
    // discovery, and an empty Runtime, so one case's arrangement cannot leak into the next.
    for (const auto& c : cases) {
        login(3600s);
        platform.calls.clear();
        platform.switch_to = FakePlatform().switch_to;
        platform.discovery.ControlPlane = kHost;
        svc.runtime = Runtime{};
        if (c.arrange) c.arrange(*this);
        // A target of "work" in the table stands for acme, the link's own slug, so only the
        // profile pin can refuse that case.
        const std::string target = c.target == "work" ? "acme" : c.target;
        EXPECT_EQ(outcome(svc.SwitchTenant(bg, target, "work")), c.outcome) << c.name;
        EXPECT_EQ(int(platform.calls.size()), c.platform_calls) << c.name;
        // Whatever the refusal, the stored profile must not have moved to the second Tenant.
        auto p = store->Get(bg, "work");
        if (p.ok()) {
            EXPECT_NE(p->TenantID, kTenant2) << c.name << ": nothing written";
        }
    }
    // Inside a checkout bound to the Tenant, switching to it by slug or id is allowed.
    for (const char* target : {"acme", kTenant}) {
        login(3600s);
        svc.runtime.CheckoutLink = profile::Link{"ws", "acme", kTenant, "work", kHost, 2};
        EXPECT_EQ(outcome(svc.SwitchTenant(bg, target, "")), "ok") << target;
    }
    // A stored profile without a user id accepts any user.
    login(3600s);
    svc.runtime = Runtime{};
    auto p = *store->Get(bg, "work");
    p.SharedUserID.clear();
    ASSERT_TRUE(store->Put(bg, p).ok());
    EXPECT_EQ(outcome(svc.SwitchTenant(bg, "acme", "work")), "ok");
}

// Cancels the caller's context inside the grant. The writes use the persist context, so the new
// profile and refresh token are still stored and the call reports ok.
TEST_F(Switch, TheNewCredentialOutlastsAnInterruption) {
    login(3600s);
    platform.user.CurrentTenantID = kTenant2;
    const ctx::Context c = bg.with_cancel();
    // Ctrl-C arrives while the platform spends the old refresh token.
    platform.switch_to = [c](const ctx::Context&, const std::string&) -> errs::Result<ports::TokenBundle> {
        c.cancel();
        return FakePlatform::Globex("switched-access", "switched-refresh");
    };
    EXPECT_EQ(outcome(svc.SwitchTenant(c, "globex", "work")), "ok");
    EXPECT_EQ(store->Get(bg, "work")->TenantID, kTenant2);
    auto cred = store->GetCredential(bg, "work", kTenant2);
    ASSERT_TRUE(cred.ok());
    EXPECT_EQ(cred->RefreshToken, "switched-refresh");
}

// The test holds the profile's credential lock itself. With a 50ms wait SwitchTenant and Logout
// both give up as busy with exit code 3. With a 30s wait and a 100ms deadline both end with exit
// code 6, and no grant is requested.
TEST_F(Switch, TheLockWait) {
    login(3600s);
    auto held = store->LockCredential(bg, "work");
    ASSERT_TRUE(held.ok());
    svc.refresh_lock_wait = 50ms;
    EXPECT_EQ(outcome(svc.SwitchTenant(bg, "globex", "work")), "3 another process is updating profile \"work\"");
    EXPECT_EQ(outcome(svc.Logout(bg, "work")), "3 another process is updating profile \"work\"");
    svc.refresh_lock_wait = 30s;
    const auto deadline = bg.with_timeout(100ms);
    for (const auto& r : {outcome(svc.SwitchTenant(deadline, "globex", "work")), outcome(svc.Logout(deadline, "work"))}) {
        EXPECT_EQ(r.substr(0, 2), "6 ") << r;
    }
    EXPECT_EQ(platform.count("SwitchTenant"), 0);
    (void)(*held)->Release();
}

// Logout drops every Tenant's credential for the profile and its pending login. It keeps the
// profile and the active name, leaves other profiles alone and works with an environment token
// set.
TEST_F(Switch, LogoutForgetsCredentialsAndTheParkedLogin) {
    login(3600s);
    login(3600s, "oauth", "home");
    profile::Credential c2;
    c2.AccessToken = "g";
    c2.Kind = profile::CredentialKind("oauth");
    c2.TenantID = kTenant2;
    // A second credential under kTenant2 shows that logout deletes all Tenants, not only the
    // current one.
    ASSERT_TRUE(store->StoreCredential(bg, "work", c2).ok());
    ASSERT_TRUE(store->WritePendingLogin("work", profile::PendingLogin{}).ok());
    ASSERT_TRUE(store->Use(bg, "work").ok());
    svc.runtime.EnvironmentToken = "env";  // logging out still reaches the saved profile

    auto name = svc.Logout(bg, "");
    ASSERT_TRUE(name.ok()) << outcome(name);
    EXPECT_EQ(*name, "work");
    EXPECT_FALSE(store->GetCredential(bg, "work", kTenant).ok());
    EXPECT_FALSE(store->GetCredential(bg, "work", kTenant2).ok());
    EXPECT_FALSE(*store->ReadPendingLogin("work"));
    EXPECT_TRUE(store->Get(bg, "work").ok()) << "the profile stays";
    EXPECT_EQ(*store->ActiveName(bg, ""), "work");
    EXPECT_TRUE(store->GetCredential(bg, "home", kTenant).ok()) << "other profiles keep theirs";

    // Nothing to forget is fine; the checkout link's profile comes before the active one.
    svc.runtime.CheckoutLink = profile::Link{"ws", "", "", "home", "", 1};
    EXPECT_EQ(*svc.Logout(bg, ""), "home");
    EXPECT_EQ(*svc.Logout(bg, "ghost"), "ghost");
    EXPECT_TRUE(platform.calls.empty());
}

class Tokens : public testing::ServiceTest {};

TEST_F(Tokens, CreateListRevoke) {
    const auto t0 = timeutil::Time::from_unix(1711846800);  // a day before a daylight-saving change in Europe
    // Pins the clock so the expiry can be compared exactly.
    svc.now = [t0] { return t0; };
    // Zero and negative day counts are refused with exit code 2 before the unknown profile is
    // looked up.
    for (int64_t days : {0, -1}) {
        EXPECT_EQ(outcome(svc.CreatePAT(bg, "ci", days, "nobody")), "2 --days must be positive");
    }
    // 2^50 days is beyond the 106,751-day limit.
    EXPECT_EQ(outcome(svc.CreatePAT(bg, "ci", int64_t(1) << 50, "nobody")), "2 --days is too large");
    EXPECT_TRUE(platform.calls.empty()) << "refused before any request, even without a profile";

    login(3600s);
    // A registry attached to the service shows that the created token was held.
    redact::Registry held;
    svc.secrets = &held;
    auto t = svc.CreatePAT(bg, "ci", 90, "work");
    ASSERT_TRUE(t.ok()) << outcome(t);
    EXPECT_EQ(t->Token, "vm_pat_secret");
    // Exactly ninety days of fixed nanoseconds after t0; the clock change does not shift it.
    EXPECT_EQ(t->ExpiresAt, t0.add_nanos(int64_t(90) * 24 * 3600 * 1000000000));
    EXPECT_EQ(platform.calls.back(), "CreatePAT https://p.example old-access ci " + t->ExpiresAt.rfc3339());
    const auto values = held.Values();
    EXPECT_NE(std::find(values.begin(), values.end(), "vm_pat_secret"), values.end());

    ports::PersonalAccessToken listed;
    listed.ID = "55555555-5555-5555-5555-555555555555";
    platform.pats = {listed};
    auto l = svc.ListPATs(bg, "work");
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(l->size(), 1u);
    EXPECT_EQ(outcome(svc.RevokePAT(bg, listed.ID, "work")), "ok");
    EXPECT_EQ(platform.calls.back(), "RevokePAT https://p.example old-access " + listed.ID);

    // A platform failure on token calls surfaces as exit code 5.
    platform.pat_err = ports::NewPublicFailure(clierr::kPermissionDenied, "forbidden");
    EXPECT_EQ(outcome(svc.ListPATs(bg, "work")), "5 forbidden");
    // An unknown profile fails in Resolve before the platform error could apply.
    EXPECT_EQ(outcome(svc.RevokePAT(bg, listed.ID, "nobody")),
              "3 profile \"nobody\" is not configured -- run `vexamoor auth login`");
}

}  // namespace
}  // namespace vexamoor::auth
