// Profile sessions: selection, binding checks, the forced refresh of a stale
// token generation, inspection mode, and the small operations built on them.
#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "domains/auth/fixture_test.h"

namespace vexamoor::auth {
namespace {

using testing::kHost;
using testing::kTenant;
using namespace std::chrono_literals;

// Fixture from ServiceTest, which supplies bg, store, svc, platform, git and home.
class Session : public testing::ServiceTest {};

// Walks a healthy OAuth profile through Resolve and SetupGit, then the two login hints: a missing
// profile and a profile without a credential.
TEST_F(Session, FromTheActiveProfile) {
    login(3600s);
    ASSERT_TRUE(store->Use(bg, "work").ok());
    svc.runtime.WorkspaceRoot = "/w";
    auto s = svc.Resolve(bg, "");
    ASSERT_TRUE(s.ok()) << errs::text(s.error());
    EXPECT_EQ(s->ProfileName, "work");
    EXPECT_EQ(s->Host, kHost);
    // Equal to the host because the runtime names no function gateway.
    EXPECT_EQ(s->FunctionGateway, kHost);
    EXPECT_EQ(s->GitOrigin, std::string(kHost) + "/git");
    EXPECT_EQ(s->Token, "old-access");
    EXPECT_EQ(s->TenantID, kTenant);
    EXPECT_EQ(s->TenantUserID, "tu");
    EXPECT_EQ(s->CredentialKind.str(), "oauth");
    EXPECT_TRUE(s->BoundWorkspaceID.empty());
    EXPECT_EQ(s->WorkspaceRoot, "/w");
    EXPECT_EQ(s->User.UserID, testing::kUser);
    EXPECT_FALSE(s->ExpiresAt.is_zero());
    // A credential valid for an hour needs no refresh.
    EXPECT_EQ(platform.refreshes, 0);
    EXPECT_TRUE(svc.Resolve(auth::WithAggregateWorkspaceScope(bg), "").ok()) << "profile sessions are never Workspace-bound";

    ASSERT_TRUE(svc.SetupGit(bg, "work").ok());
    EXPECT_EQ(git.origins, std::vector<std::string>{std::string(kHost) + "/git"});
    EXPECT_EQ(platform.count("Discover"), 1) << "later resolutions use the cached discovery";

    auto missing = svc.Resolve(bg, "nobody");
    // kAuthRequired maps to exit code 3.
    EXPECT_EQ(clierr::ExitCode(missing.error()), 3);
    EXPECT_EQ(errs::text(missing.error()), "profile \"nobody\" is not configured -- run `vexamoor auth login`");

    // A stored profile with no credential reaches the ErrSecretNotFound branch of profileSession.
    profile::Profile bare;
    bare.Name = "bare";
    bare.Host = kHost;
    ASSERT_TRUE(store->Put(bg, bare).ok());
    EXPECT_EQ(errs::text(svc.Resolve(bg, "bare").error()),
              "no stored token for profile \"bare\" -- run `vexamoor auth login`");
}

// A link naming "home" selects it when no name is given and rejects an explicit "work" unless the
// binding check is skipped.
TEST_F(Session, CheckoutLinkSelectsAndBinds) {
    login(3600s);
    login(3600s, "oauth", "home");
    svc.runtime.CheckoutLink = profile::Link{"ws", "acme", kTenant, "home", kHost, 2};
    EXPECT_EQ(svc.Resolve(bg, "")->ProfileName, "home");
    auto other = svc.Resolve(bg, "work");
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(errs::text(other.error()), "checkout is bound to profile \"home\", not \"work\"");
    auto detached = svc.ResolveDetached(bg, "work");
    ASSERT_TRUE(detached.ok()) << errs::text(detached.error());
    EXPECT_EQ(detached->ProfileName, "work");

    // An environment token yields to an explicit profile only when detached.
    svc.runtime.EnvironmentToken = "env";
    svc.runtime.EnvironmentHost = kHost;
    svc.runtime.EnvironmentTenantID = kTenant;
    // A detached call with a name keeps the profile's token. Without a name, or through bound
    // Resolve even with a name, the environment token is used.
    EXPECT_EQ(svc.ResolveDetached(bg, "work")->Token, "old-access");
    EXPECT_EQ(svc.ResolveDetached(bg, "")->Token, "env");
    EXPECT_EQ(svc.Resolve(bg, "home")->Token, "env");
}

// A stale generation on an OAuth token triggers exactly one refresh per resolve.
TEST_F(Session, StaleGenerationForcesOneRefresh) {
    login(3600s);
    platform.user_errs["old-access"] = ports::ErrStaleTokenGeneration();
    auto s = svc.Resolve(bg, "work");
    ASSERT_TRUE(s.ok()) << errs::text(s.error());
    EXPECT_EQ(s->Token, "access-1");
    EXPECT_EQ(platform.refreshes, 1);
    EXPECT_EQ(platform.count("CurrentUser"), 3) << "the stale token, then the new one twice";

    // Still stale after the refresh: the second validation's answer is final.
    platform.user_errs["access-2"] = ports::ErrStaleTokenGeneration();
    // Marks access-1 stale too. The next resolve fails on access-1, refreshes to access-2 and
    // fails again on access-2.
    platform.user_errs["access-1"] = ports::ErrStaleTokenGeneration();
    auto again = svc.Resolve(bg, "work");
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(errs::is(again.error(), ports::ErrStaleTokenGeneration()));
    EXPECT_EQ(clierr::ExitCode(again.error()), 3);
    EXPECT_EQ(errs::text(again.error()), "not authenticated: token generation is stale");
    // The failing resolve still refreshed once, raising the count from 1 to 2.
    EXPECT_EQ(platform.refreshes, 2);

    // A personal access token is never refreshed: the stale answer stands.
    login(3600s, "pat", "pat");
    platform.user_errs["old-access"] = ports::ErrStaleTokenGeneration();
    auto pat = svc.Resolve(bg, "pat");
    ASSERT_FALSE(pat.ok());
    EXPECT_EQ(clierr::ExitCode(pat.error()), 3);
    EXPECT_EQ(errs::text(pat.error()), "not authenticated: token generation is stale");
    EXPECT_EQ(platform.refreshes, 2);
}

// login(30s) gives a credential due for refresh but not expired, which inspection accepts. An
// expired one fails with a public message, performs no refresh and writes no cache.json under
// home.
TEST_F(Session, InspectionNeitherRefreshesNorCaches) {
    login(30s);
    EXPECT_TRUE(svc.ResolveForInspection(bg, "work").ok()) << "due but not expired";
    login(-1s);
    auto r = svc.ResolveForInspection(bg, "work");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(errs::find_safe_message(r.error()),
              "stored credential is missing or expired; run `vexamoor auth status` to refresh it");
    EXPECT_EQ(platform.refreshes, 0);
    EXPECT_FALSE(std::filesystem::exists(home + "/cache.json"));
    // The normal path refreshes the same expired credential exactly once.
    EXPECT_TRUE(svc.Resolve(bg, "work").ok());
    EXPECT_EQ(platform.refreshes, 1);
}

TEST_F(Session, TransitionStillReportedAfterTheWaitIsNoStoredToken) {
    login(3600s);
    const std::string cfg = home + "/config.json";
    std::string text = testing::slurp(cfg);
    const std::string from = "\"fallback\"";
    ASSERT_NE(text.find(from), std::string::npos) << text;
    // Rewrites the stored config so the credential reads as in transition.
    text.replace(text.find(from), from.size(), "\"transition\"");
    ASSERT_TRUE(os.WriteAtomic(cfg, text, 0600).ok());
    // Resolve waits the transition out and then reports no stored token.
    auto r = svc.Resolve(bg, "work");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(errs::text(r.error()), "no stored token for profile \"work\" -- run `vexamoor auth login`");
    auto inspect = svc.ResolveForInspection(bg, "work");
    EXPECT_TRUE(errs::is(inspect.error(), profile::ErrCredentialTransition())) << "inspection does not wait";
}

// After the first resolve caches discovery, the platform reports another Tenant and Git origin.
// The second resolve still fails on the Tenant check, but discovery ran twice and the cache holds
// the new origin.
TEST_F(Session, FailureWithCachedDiscoveryRefetchesIt) {
    login(3600s);
    ASSERT_TRUE(svc.Resolve(bg, "work").ok());
    platform.user.CurrentTenantID = "T2";
    platform.discovery.Git = "https://git.new";
    auto r = svc.Resolve(bg, "work");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(errs::find_safe_message(r.error()),
              "authenticated Tenant disagrees with stored profile; run `vexamoor auth login`");
    EXPECT_EQ(platform.count("Discover"), 2);
    EXPECT_EQ(store->CachedDiscovery("work", kHost, testing::in(-60s))->Git, "https://git.new");
}

// Covers the empty, single-name and leading-space cases of the trim.
TEST(FullName, Trimmed) {
    ports::UserContext u;
    EXPECT_EQ(FullName(u), "");
    u.LastName = "Lovelace";
    EXPECT_EQ(FullName(u), "Lovelace");
    u.FirstName = " Ada";
    EXPECT_EQ(FullName(u), "Ada Lovelace");
}

}  // namespace
}  // namespace vexamoor::auth
