// Environment tokens and sandbox credentials: their checks, their sessions,
// and that they never touch the profile store.
#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "domains/auth/fixture_test.h"

namespace vexamoor::auth {
namespace {

using testing::kHost;
using testing::kTenant;

class Environment : public testing::ServiceTest {
protected:
    Environment() {
        svc.runtime.EnvironmentToken = "env-token";
        svc.runtime.EnvironmentHost = kHost;
        svc.runtime.EnvironmentTenantID = kTenant;
    }
    static std::string safe(const errs::Error& e) { return errs::find_safe_message(e).value_or("<none>"); }
};

TEST_F(Environment, SessionFromTheLiveIdentityWithoutTheProfileStore) {
    svc.runtime.EnvironmentWorkspaceID = "ws-1";
    // With VEXAMOOR_TOKEN set, Resolve takes the environment path even for a named profile.
    auto s = svc.Resolve(bg, "named");
    ASSERT_TRUE(s.ok()) << errs::text(s.error());
    EXPECT_EQ(s->ProfileName, "named") << "the name only labels the session";
    EXPECT_EQ(s->Host, kHost);
    EXPECT_EQ(s->GitOrigin, std::string(kHost) + "/git");
    // No gateway is configured, so it falls back to the control plane.
    EXPECT_EQ(s->FunctionGateway, kHost);
    EXPECT_EQ(s->Token, "env-token");
    EXPECT_EQ(s->TenantSlug, "acme");
    EXPECT_EQ(s->TenantName, "Acme");
    EXPECT_EQ(s->SharedUserID, testing::kUser);
    EXPECT_EQ(s->CredentialKind.str(), "env");
    EXPECT_EQ(s->CredentialCapabilities, std::vector<std::string>{"user:read"});
    // The environment credential has no recorded expiry.
    EXPECT_TRUE(s->ExpiresAt.is_zero());
    EXPECT_EQ(s->BoundWorkspaceID, "ws-1");
    // Exactly three calls in this order: discovery, user, memberships. Nothing is read from the
    // store.
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"Discover https://p.example -",
                                                        "CurrentUser https://p.example env-token",
                                                        "Memberships https://p.example env-token"}));
    EXPECT_FALSE(std::filesystem::exists(home)) << "nothing was read or written in the configuration home";

    // The bound Workspace "ws-1" makes the aggregate scope a usage error with exit status 5.
    auto all = svc.Resolve(auth::WithAggregateWorkspaceScope(bg), "");
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(clierr::ExitCode(all.error()), 5);
    EXPECT_EQ(safe(all.error()), "Workspace-bound credentials cannot select --all-workspaces");

    // With no argument, no environment profile and no link, the name falls back to "default".
    EXPECT_EQ(svc.Resolve(bg, "")->ProfileName, "default");
    svc.runtime.CheckoutLink = profile::Link{"ws", "acme", kTenant, "linked", kHost, 2};
    // The link's profile name is used when nothing earlier gives one.
    EXPECT_EQ(svc.Resolve(bg, "")->ProfileName, "linked");
    EXPECT_FALSE(std::filesystem::exists(home));
}

// Each refusal exits with status 3. `platform_calls` shows how far resolution got: 0 for local
// checks, 1 when only discovery ran, 2 for a token rejected by CurrentUser, and 3 for membership
// problems found after Memberships.
TEST_F(Environment, RefusalsBeforeAndAfterThePlatform) {
    struct Case {
        const char* name;
        std::function<void(Service&, testing::FakePlatform&)> setup;
        bool detached;
        std::string message;
        int platform_calls;
    };
    const std::vector<Case> cases = {
        {"no host", [](Service& s, auto&) { s.runtime.EnvironmentHost.clear(); }, false,
         "VEXAMOOR_HOST is required whenever VEXAMOOR_TOKEN is set", 0},
        {"no tenant", [](Service& s, auto&) { s.runtime.EnvironmentTenantID.clear(); }, false,
         "VEXAMOOR_TENANT_ID is required whenever VEXAMOOR_TOKEN is set", 0},
        {"link tenant",
         [](Service& s, auto&) { s.runtime.CheckoutLink = profile::Link{"ws", "", "other", "", "", 1}; }, false,
         "VEXAMOOR_TENANT_ID must match this checkout's Tenant binding", 0},
        {"link host",
         [](Service& s, auto&) { s.runtime.CheckoutLink = profile::Link{"ws", "", kTenant, "", "https://x", 2}; },
         false, "VEXAMOOR_HOST must match this checkout's host binding", 1},
        {"inactive membership", [](auto&, testing::FakePlatform& p) { p.memberships[0].Active = false; }, false,
         "authenticated credential has no active membership in its current Tenant", 3},
        {"missing membership", [](auto&, testing::FakePlatform& p) { p.user.CurrentTenantID = "elsewhere"; }, false,
         "authenticated credential has no active membership in its current Tenant", 3},
        {"other tenant",
         [](Service& s, testing::FakePlatform& p) {
             // The environment asks for T2 while the token's only membership is kTenant.
             s.runtime.EnvironmentTenantID = "T2";
             p.user.CurrentTenantID = kTenant;
         },
         false, "VEXAMOOR_TENANT_ID does not match the environment token's current Tenant", 3},
        {"rejected token",
         [](auto&, testing::FakePlatform& p) { p.user_errs["env-token"] = ports::NewPublicFailure(3, "401"); },
         false, "401", 2},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        testing::FakePlatform platform;
        // Each case runs on its own copy of the service, pointed at a fresh fake, so no setup
        // leaks into the next case.
        Service s = svc;
        s.api = &platform;
        tc.setup(s, platform);
        auto r = tc.detached ? s.ResolveDetached(bg, "") : s.Resolve(bg, "");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(clierr::ExitCode(r.error()), 3);
        EXPECT_EQ(safe(r.error()), tc.message);
        EXPECT_EQ(int(platform.calls.size()), tc.platform_calls);
    }

    // Detached resolution does not check the link; a version 1 link has no host.
    svc.runtime.CheckoutLink = profile::Link{"ws", "", "other", "", "https://x", 1};
    EXPECT_TRUE(svc.ResolveDetached(bg, "").ok());
    svc.runtime.CheckoutLink->TenantID = kTenant;
    EXPECT_TRUE(svc.Resolve(bg, "").ok());
}

TEST_F(Environment, StartupFailuresComeFirst) {
    // Both start-up errors are set so that their order and their joined text can be checked.
    svc.runtime.InitializationError = clierr::New(1, "no home");
    svc.runtime.CheckoutDiscoveryError = clierr::New(2, "no cwd");
    auto r = svc.Resolve(bg, "");
    ASSERT_FALSE(r.ok());
    // The texts are joined by a newline, and the exit status is taken from the initialization
    // error.
    EXPECT_EQ(errs::text(r.error()), "no home\nno cwd");
    EXPECT_EQ(clierr::ExitCode(r.error()), 1);
    EXPECT_TRUE(platform.calls.empty());

    // The clone is taken while both errors are set. Once the initialization error is cleared, the
    // clone succeeds but the original still fails on the checkout discovery error.
    Service clone = svc.ForClone();
    svc.runtime.InitializationError = nullptr;
    clone.runtime.InitializationError = nullptr;
    EXPECT_TRUE(clone.Resolve(bg, "").ok()) << "a clone may start where checkout discovery failed";
    EXPECT_FALSE(svc.Resolve(bg, "").ok());
}

TEST_F(Environment, Sandbox) {
    svc.runtime.Sandbox = true;
    svc.runtime.EnvironmentHost = "https://internal.example//";
    svc.runtime.FunctionGateway = "https://fn.example/";
    svc.runtime.EnvironmentTokenFile = "/run/vexamoor/token";
    svc.runtime.EnvironmentWorkspaceID = "33333333-3333-3333-3333-333333333333";
    svc.runtime.EnvironmentTenantID.clear();
    svc.runtime.SandboxTenantSlug = "acme";
    // The link disagrees in Tenant and host, yet sandbox resolution never checks it.
    svc.runtime.CheckoutLink = profile::Link{"ws", "", "other", "linked", "https://x", 2};
    using Op = errs::Result<Session> (Service::*)(const ctx::Context&, const std::string&) const;
    // Both detached and inspection resolutions keep an explicit name.
    for (Op resolve : {Op(&Service::ResolveDetached), Op(&Service::ResolveForInspection)}) {
        auto s = (svc.*resolve)(bg, "explicit");
        ASSERT_TRUE(s.ok()) << errs::text(s.error());
        EXPECT_EQ(s->ProfileName, "explicit");
    }
    auto s = svc.Resolve(bg, "");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->ProfileName, "sandbox");
    EXPECT_EQ(s->Host, "https://internal.example");
    EXPECT_EQ(s->FunctionGateway, "https://fn.example");
    EXPECT_EQ(s->EnvironmentTokenFile, "/run/vexamoor/token");
    EXPECT_EQ(s->TenantSlug, "acme");
    // EnvironmentTenantID was cleared, and the sandbox copies it as it is.
    EXPECT_TRUE(s->TenantID.empty());
    EXPECT_TRUE(s->GitOrigin.empty());
    EXPECT_FALSE(s->Features.has_value());
    EXPECT_EQ(s->CredentialKind.str(), "env");
    EXPECT_TRUE(platform.calls.empty());

    // Git setup needs an explicit Tenant ID first. Once one is given, it fails on the empty Git
    // origin, because a sandbox session has none.
    auto git_setup = svc.SetupGit(bg, "");
    EXPECT_EQ(safe(git_setup.error()), "an explicit canonical Tenant ID is required for ordinary Git");
    svc.runtime.EnvironmentTenantID = kTenant;
    EXPECT_EQ(safe(svc.SetupGit(bg, "").error()), "the platform did not advertise an ordinary Git endpoint");
    // Memberships come back empty with no platform call.
    auto members = svc.ListMemberships(bg, "");
    ASSERT_TRUE(members.ok());
    EXPECT_TRUE(members->empty());
    EXPECT_TRUE(platform.calls.empty());

    // An empty ID and a malformed one are refused alike.
    for (std::string id : {"", "not-a-uuid"}) {
        svc.runtime.EnvironmentWorkspaceID = id;
        EXPECT_EQ(safe(svc.Resolve(bg, "").error()), "sandbox credentials are missing a valid Workspace binding");
    }
    svc.runtime.FunctionGateway.clear();
    EXPECT_EQ(safe(svc.Resolve(bg, "").error()), "incomplete VexaMoor sandbox runtime configuration");
    EXPECT_FALSE(std::filesystem::exists(home));
}

}  // namespace
}  // namespace vexamoor::auth
