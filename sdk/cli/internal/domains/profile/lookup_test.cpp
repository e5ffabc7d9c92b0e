// The lookup cache: misses that never fail, host and Tenant resets, the
// entry bound and the file format.
#include <gtest/gtest.h>

#include "domains/profile/fixture_test.h"

namespace vexamoor::profile {
namespace {

using testing::StoreTest;
using LookupTest = StoreTest;

// Builds a time from Unix seconds and nanoseconds.
timeutil::Time at(int64_t sec, int32_t nsec = 0) { return timeutil::Time::from_unix(sec, nsec); }

// Synthesized is set to true so the test can see that CachedDiscovery reports false after storage.
ports::PlatformDiscovery disc(const std::string& cp, const std::string& git) {
    ports::PlatformDiscovery d;
    d.ControlPlane = cp;
    d.Git = git;
    d.Synthesized = true;
    return d;
}

TEST_F(LookupTest, DiscoveryByHostAndAge) {
    const auto fetched = timeutil::Time::from_unix(1700000000, 5, 3600);
    ASSERT_TRUE(store().RememberDiscovery(bg, "work", "https://h.example", disc("https://cp", "https://git"), fetched).ok());
    // An entry holding only a discovery writes neither a tenant nor a workspace table. fetched_at
    // is written in UTC with its nanoseconds.
    EXPECT_EQ(testing::slurp(file("cache.json")), R"({
  "schema_version": 1,
  "profiles": {
    "work": {
      "host": "https://h.example",
      "discovery": {
        "control_plane": "https://cp",
        "git": "https://git",
        "fetched_at": "2023-11-14T22:13:20.000000005Z"
      }
    }
  }
})");
    // The trailing slash on the requested host still matches the stored host.
    auto found = store().CachedDiscovery("work", "https://h.example/", fetched);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ControlPlane, "https://cp");
    EXPECT_FALSE(found->Synthesized);
    // oldest is one nanosecond after fetched_at, so the entry counts as too old.
    EXPECT_FALSE(store().CachedDiscovery("work", "https://h.example", fetched.add_nanos(1)));
    EXPECT_FALSE(store().CachedDiscovery("work", "https://other.example", at(0)));
    EXPECT_FALSE(store().CachedDiscovery("bad name", "https://h.example", at(0)));

    // The entry is stored but never returned, because its git URL is empty.
    ASSERT_TRUE(store().RememberDiscovery(bg, "nogit", "h", disc("https://cp", ""), fetched).ok());
    EXPECT_FALSE(store().CachedDiscovery("nogit", "h", at(0)));
    EXPECT_FALSE(store().RememberDiscovery(bg, "bad name", "h", disc("a", "b"), fetched).ok());
}

TEST_F(LookupTest, WorkspaceNamesByTenantWithResets) {
    ASSERT_TRUE(store().RememberDiscovery(bg, "work", "h", disc("cp", "git"), at(100)).ok());
    ASSERT_TRUE(store().RememberWorkspace(bg, "work", "h", "T1", "  Finance ", "ws-1", at(200)).ok());
    EXPECT_EQ(store().CachedWorkspace("work", "h", "T1", "finance", at(0)).value_or(""), "ws-1");
    EXPECT_FALSE(store().CachedWorkspace("work", "h", "", "finance", at(0)));
    EXPECT_FALSE(store().CachedWorkspace("work", "h", "T2", "finance", at(0)));
    // oldest 201 is after resolved 200, so the entry is a miss.
    EXPECT_FALSE(store().CachedWorkspace("work", "h", "T1", "finance", at(201)));

    // Another Tenant empties the names but keeps the discovery.
    ASSERT_TRUE(store().RememberWorkspace(bg, "work", "h", "T2", "ops", "ws-2", at(300)).ok());
    EXPECT_FALSE(store().CachedWorkspace("work", "h", "T2", "finance", at(0)));
    EXPECT_TRUE(store().CachedDiscovery("work", "h", at(0)));

    // Another host replaces the whole entry.
    ASSERT_TRUE(store().RememberDiscovery(bg, "work", "h2", disc("cp2", "git2"), at(400)).ok());
    // The host change wiped the Tenant and names, so h2 has no names yet.
    EXPECT_FALSE(store().CachedWorkspace("work", "h2", "T2", "ops", at(0)));
    EXPECT_FALSE(store().CachedDiscovery("work", "h", at(0)));

    // Empty ids write nothing.
    const std::string before = testing::slurp(file("cache.json"));
    ASSERT_TRUE(store().RememberWorkspace(bg, "work", "h2", "", "x", "id", at(1)).ok());
    ASSERT_TRUE(store().RememberWorkspace(bg, "work", "h2", "T", "x", "", at(1)).ok());
    // Neither call above reached mutate_lookup, so the file is byte for byte unchanged.
    EXPECT_EQ(testing::slurp(file("cache.json")), before);

    ASSERT_TRUE(store().RememberWorkspace(bg, "work", "h2", "T", "x", "id", at(1)).ok());
    // " X " normalizes to the same key "x" as the stored name.
    ASSERT_TRUE(store().ForgetWorkspace(bg, "work", " X ").ok());
    EXPECT_FALSE(store().CachedWorkspace("work", "h2", "T", "x", at(0)));
    ASSERT_TRUE(store().ForgetDiscovery(bg, "work").ok());
    EXPECT_FALSE(store().CachedDiscovery("work", "h2", at(0)));
    ASSERT_TRUE(store().ForgetLookups(bg, "work").ok());
    // The file is still written, now with an empty profiles map.
    EXPECT_EQ(testing::slurp(file("cache.json")), "{\n  \"schema_version\": 1,\n  \"profiles\": {}\n}");
}

TEST_F(LookupTest, KeepsTheSixtyFourMostRecentNames) {
    // ws0 gets time 6000 and every other name 1000+i. The 65th insert exceeds 64 by one.
    for (int i = 0; i < 65; ++i) {
        ASSERT_TRUE(store().RememberWorkspace(bg, "work", "h", "T", "ws" + std::to_string(i), "id" + std::to_string(i),
                                              at(1000 + (i == 0 ? 5000 : i)))
                        .ok());
    }
    EXPECT_TRUE(store().CachedWorkspace("work", "h", "T", "ws0", at(0))) << "the oldest by time, not by order, goes";
    EXPECT_FALSE(store().CachedWorkspace("work", "h", "T", "ws1", at(0)));
    EXPECT_TRUE(store().CachedWorkspace("work", "h", "T", "ws64", at(0)));
}

TEST_F(LookupTest, UnreadableOrForeignFilesAreMissesAndGetReplaced) {
    // A schema_version of 2 makes load_lookup return an empty cache, so this file is a miss.
    testing::spit(file("cache.json"), R"({"schema_version":2,"profiles":{"work":{"host":"h","discovery":{"control_plane":"a","git":"b","fetched_at":"2030-01-01T00:00:00Z"}}}})");
    EXPECT_FALSE(store().CachedDiscovery("work", "h", at(0)));
    ASSERT_TRUE(store().RememberWorkspace(bg, "other", "h", "T", "n", "id", at(1)).ok());
    const std::string text = testing::slurp(file("cache.json"));
    // The next write starts from the empty cache, so the foreign "work" entry disappears.
    EXPECT_EQ(text.find("\"work\""), std::string::npos);
    EXPECT_NE(text.find("\"schema_version\": 1"), std::string::npos);

    testing::spit(file("cache.json"), "garbage");
    EXPECT_FALSE(store().CachedWorkspace("other", "h", "T", "n", at(0)));

    // A Store with an empty home and no keyring. Writes succeed without doing anything, while name
    // validation still fails.
    Store nowhere("", &os, &locker, nullptr);
    EXPECT_TRUE(nowhere.RememberDiscovery(bg, "work", "h", disc("a", "b"), at(1)).ok());
    EXPECT_FALSE(nowhere.CachedDiscovery("work", "h", at(0)));
    EXPECT_FALSE(nowhere.RememberDiscovery(bg, "bad name", "h", disc("a", "b"), at(1)).ok());
}

TEST_F(LookupTest, BusyCacheLockGivesUpAfterTwoSeconds) {
    // The fixture's locker holds the same cache.lock path, so mutate_lookup waits until its
    // two-second context ends.
    auto held = locker.Acquire(bg, file("cache.lock"));
    ASSERT_TRUE(held.ok());
    const auto t0 = std::chrono::steady_clock::now();
    auto st = store().ForgetLookups(bg, "work");
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(errs::is(st.error(), ports::ErrLockUnavailable()));
    // The bound is 1900 ms rather than 2 s to allow for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
}

}  // namespace
}  // namespace vexamoor::profile
