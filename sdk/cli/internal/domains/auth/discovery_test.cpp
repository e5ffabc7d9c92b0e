// Platform discovery: the week-long cache, the host check, and forgetting a
// cached document after a failed resolution.
#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "domains/auth/fixture_test.h"

namespace vexamoor::auth {
namespace {

using testing::kHost;

class Discovery : public testing::ServiceTest {
protected:
    profile::Profile p = [] {
        profile::Profile x;
        x.Name = "work";
        x.Host = kHost;
        return x;
    }();
    void cache(std::string control, std::chrono::hours age) {
        ports::PlatformDiscovery d{std::move(control), "https://git.cached", false};
        ASSERT_TRUE(store->RememberDiscovery(bg, "work", kHost, d, testing::in(-age)).ok());
    }
};

TEST_F(Discovery, CacheIsUsedForAWeekOnlyForTheSameHost) {
    // 167 hours is inside the 168-hour week, and the extra slashes still make the same origin as
    // the host.
    cache(std::string(kHost) + "//", std::chrono::hours(167));
    auto d = svc.discover(bg, false, p);
    ASSERT_TRUE(d.ok());
    EXPECT_TRUE(d->cached);
    EXPECT_EQ(d->doc.Git, "https://git.cached");
    EXPECT_EQ(platform.count("Discover"), 0);

    auto inspect = svc.discover(bg, true, p);
    ASSERT_TRUE(inspect.ok());
    EXPECT_FALSE(inspect->cached) << "inspection never reads the cache";
    EXPECT_EQ(platform.count("Discover"), 1);
    // A lookup that reaches 168 hours back still finds the old Git origin, so the live inspection
    // fetch did not overwrite it.
    EXPECT_EQ(store->CachedDiscovery("work", kHost, testing::in(-std::chrono::hours(168)))->Git, "https://git.cached")
        << "nor writes it";

    // 169 hours is past the week, so the fake's live document, with its kHost + "/git" origin, is
    // used.
    cache(kHost, std::chrono::hours(169));
    auto stale = svc.discover(bg, false, p);
    ASSERT_TRUE(stale.ok());
    EXPECT_FALSE(stale->cached);
    EXPECT_EQ(stale->doc.Git, std::string(kHost) + "/git");
    // A 60-second cutoff finds the entry only if it was stamped at the time of the fetch.
    auto now_cached = store->CachedDiscovery("work", kHost, testing::in(-std::chrono::seconds(60)));
    ASSERT_TRUE(now_cached) << "the live fetch is remembered with its fetch time";

    // The entry is fresh, but "P.example" differs from kHost's "p.example" in letter case alone.
    cache("https://P.example", std::chrono::hours(1));
    auto cased = svc.discover(bg, false, p);
    ASSERT_TRUE(cased.ok());
    EXPECT_FALSE(cased->cached) << "origins differing in case are different";
}

TEST_F(Discovery, LiveIssuerMustBeTheProfileHost) {
    platform.discovery.ControlPlane = "https://other.example";
    auto d = svc.discover(bg, false, p);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(clierr::ExitCode(d.error()), 3);
    EXPECT_EQ(errs::find_safe_message(d.error()), "profile host disagrees with the platform's canonical issuer");

    // The last field marks the document as synthesized.
    platform.discovery = {kHost, std::string(kHost) + "/git", true};
    ASSERT_TRUE(svc.discover(bg, false, p).ok());
    EXPECT_FALSE(store->CachedDiscovery("work", kHost, testing::in(-std::chrono::hours(1))))
        << "a synthesized document is not cached by an ordinary resolution";
}

TEST_F(Discovery, RediscoveryAfterFailure) {
    const auto oldest = testing::in(-std::chrono::hours(1));
    auto failure = clierr::New(3, "session failed");

    cache(kHost, std::chrono::hours(0));
    // The test expects an exit-6 failure to come back unchanged with the cache kept, and with no
    // fetch.
    auto unreachable = ports::NewPublicFailure(6, "could not reach the VexaMoor platform");
    EXPECT_EQ(svc.rediscoverAfterFailure(bg, unreachable, p), unreachable);
    EXPECT_EQ(store->CachedDiscovery("work", kHost, oldest)->Git, "https://git.cached") << "network failures keep it";
    // A wrapped cancellation is still recognised, because the check uses errs::is.
    auto cancelled = errs::wrap_prefix("call", ctx::Canceled());
    EXPECT_EQ(svc.rediscoverAfterFailure(bg, cancelled, p), cancelled);
    EXPECT_EQ(platform.count("Discover"), 0);

    platform.discovery = {kHost, std::string(kHost) + "/git", true};
    // A successful rediscovery still returns the original failure, and it caches the new document
    // even though it is synthesized.
    EXPECT_EQ(svc.rediscoverAfterFailure(bg, failure, p), failure);
    auto fresh = store->CachedDiscovery("work", kHost, oldest);
    ASSERT_TRUE(fresh) << "the rediscovered document is cached, even synthesized";
    EXPECT_EQ(fresh->Git, std::string(kHost) + "/git");

    // A moved issuer makes the live fetch fail with kAuthRequired, which replaces the failure. The
    // cache was cleared before the fetch.
    platform.discovery.ControlPlane = "https://moved.example";
    auto moved = svc.rediscoverAfterFailure(bg, failure, p);
    EXPECT_EQ(errs::text(moved), "profile host disagrees with the platform's canonical issuer");
    EXPECT_FALSE(store->CachedDiscovery("work", kHost, oldest)) << "the cached document is forgotten";

    // A discovery failure other than kAuthRequired leaves the original failure in place.
    platform.discover_err = ports::NewPublicFailure(6, "could not reach the VexaMoor platform");
    EXPECT_EQ(svc.rediscoverAfterFailure(bg, failure, p), failure);
}

}  // namespace
}  // namespace vexamoor::auth
