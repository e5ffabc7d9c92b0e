// Pending device logins: private, bounded, strict files that name their user
// and profile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "domains/profile/fixture_test.h"

namespace vexamoor::profile {
namespace {

using testing::StoreTest;
using PendingTest = StoreTest;

PendingLogin sample() {
    PendingLogin p;
    p.Host = "https://cp";
    p.GitOrigin = "https://cp/git";
    p.DeviceCode = "device-secret";
    p.UserCode = "ABCD-EFGH";
    p.URL = "https://cp/device";
    p.CompleteURL = "https://cp/device?code=ABCD-EFGH";
    p.ExpiresAt = timeutil::Time::from_unix(1800000000, 0, 3600);
    p.NextPollAt = timeutil::Time::from_unix(1800000005);
    p.Interval = std::chrono::seconds(5);
    return p;
}

// Passing sample() to value_or turns any read error into a filled optional, so this check passes
// only when the read succeeds and finds nothing. The wrong Owner, Profile and SchemaVersion set
// below check that the store replaces them on write.
TEST_F(PendingTest, RoundTripWithOwnerAndProfileForced) {
    EXPECT_FALSE(store().ReadPendingLogin("work").value_or(sample()).has_value());
    PendingLogin p = sample();
    p.Owner = "12345";
    p.Profile = "other";
    p.SchemaVersion = 7;
    Profile prev;
    prev.Name = "work";
    prev.CredentialCapabilities = {"x"};
    p.Previous = prev;
    ports::TokenBundle b;
    b.AccessToken = "at";
    b.Identity.TenantID = "T";
    p.Bundle = b;
    ASSERT_TRUE(store().WritePendingLogin("work", p).ok());
    // The JSON is checked as text so that key order, time text, units and trailing newline are all
    // covered, not just the values a read gives back.
    const std::string text = testing::slurp(file("pending-login/work.json"));
    // rfind with position 0 is a prefix test: the file must start with schema version 1, the
    // process's uid and the name passed to WritePendingLogin, whatever the record itself held.
    EXPECT_EQ(text.rfind("{\"schema_version\":1,\"owner\":\"" + std::to_string(::getuid()) + "\",\"profile\":\"work\",", 0), 0u)
        << text;
    // The zone offset given to from_unix in sample() must survive in the written time text.
    EXPECT_NE(text.find("\"expires_at\":\"2027-01-15T09:00:00+01:00\""), std::string::npos) << text;
    // Interval is written as a nanosecond count: 5 s becomes 5000000000.
    EXPECT_NE(text.find("\"interval\":5000000000"), std::string::npos);
    EXPECT_NE(text.find("\"bundle\":{\"AccessToken\":\"at\""), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // The file is 0600 and its directory 0700, which is the same privacy that reads demand later.
    EXPECT_EQ(testing::mode_of(file("pending-login/work.json")), 0600u);
    EXPECT_EQ(testing::mode_of(file("pending-login")), 0700u);

    auto back = store().ReadPendingLogin("work");
    ASSERT_TRUE(back.ok()) << errs::text(back.error());
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ((*back)->DeviceCode, "device-secret");
    EXPECT_EQ((*back)->Interval, std::chrono::seconds(5));
    EXPECT_EQ((*back)->Previous->CredentialCapabilities, std::vector<std::string>{"x"});
    EXPECT_EQ((*back)->Bundle->Identity.TenantID, "T");

    // Clearing leaves the file with the JSON null, and a read then gives an empty result rather
    // than an error.
    ASSERT_TRUE(store().ClearPendingLogin("work").ok());
    EXPECT_EQ(testing::slurp(file("pending-login/work.json")), "null\n");
    EXPECT_FALSE(store().ReadPendingLogin("work").value_or(sample()).has_value());
    // Clearing a name that was never written succeeds and does not create a file for it.
    ASSERT_TRUE(store().ClearPendingLogin("never").ok());
    EXPECT_FALSE(std::filesystem::exists(file("pending-login/never.json")));
}

// Each bad file below gets the same single message, so a caller cannot tell which check failed.
TEST_F(PendingTest, RefusesFilesThatAreNotBoundedAndPrivate) {
    ASSERT_TRUE(store().WritePendingLogin("work", sample()).ok());
    const std::string good = testing::slurp(file("pending-login/work.json"));
    const std::string f = file("pending-login/p.json");
    const std::string not_private = "pending login must be a bounded private regular file";
    // Calls .error() directly, so each use below expects the read to fail.
    auto read_err = [&]() { return errs::text(store().ReadPendingLogin("p").error()); };

    testing::spit(f, good, 0644);
    EXPECT_EQ(read_err(), not_private);
    testing::spit(f, "", 0600);
    EXPECT_EQ(read_err(), not_private);
    // One byte over the 32768-byte bound is refused, while the padded file further down, at
    // exactly 32768, is read.
    testing::spit(f, std::string(32769, ' '), 0600);
    EXPECT_EQ(read_err(), not_private);
    std::filesystem::remove(f);
    // A symlink is refused even when it points at a valid, private record.
    std::filesystem::create_symlink(file("pending-login/work.json"), f);
    EXPECT_EQ(read_err(), not_private);
    std::filesystem::remove(f);
    ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
    EXPECT_EQ(read_err(), not_private);
    std::filesystem::remove(f);

    // Exactly 32768 bytes of a valid record (padded with white space) is read.
    std::string padded = good;
    // The spaces go before the final newline, after the closing brace, so the record stays valid
    // JSON. For a good file of N bytes this adds 32768 - N spaces.
    padded.insert(padded.size() - 1, std::string(32768 - good.size(), ' '));
    ASSERT_EQ(padded.size(), 32768u);
    testing::spit(file("pending-login/work.json"), padded);
    EXPECT_TRUE(store().ReadPendingLogin("work").ok());

    // No WithPendingStorage option is passed, so this store has no private file opener and no
    // owner.
    Store no_reader(home, &os, &locker, nullptr);
    EXPECT_EQ(errs::text(no_reader.ReadPendingLogin("work").error()), "private pending login storage is unavailable");
    // A missing file is still an empty, successful read without the opener; only reading an
    // existing file and writing need it.
    EXPECT_FALSE(no_reader.ReadPendingLogin("absent").value_or(sample()).has_value());
    EXPECT_EQ(errs::text(no_reader.WritePendingLogin("work", sample()).error()),
              "private pending login storage is unavailable");
}

TEST_F(PendingTest, StrictContentAndOwnership) {
    ASSERT_TRUE(store().WritePendingLogin("work", sample()).ok());
    const std::string good = testing::slurp(file("pending-login/work.json"));
    // Dropping the last two characters lets a case append more fields and close the object itself.
    const std::string body = good.substr(0, good.size() - 2);  // without "}\n"
    struct Case {
        std::string content, want;
    } cases[] = {
        {body + ",\"extra\":1}\n", "invalid pending login; restart auth login"},
        {good + "{}\n", "invalid pending login; restart auth login"},
        {std::string(good).replace(good.find("\"schema_version\":1"), 18, "\"schema_version\":2"),
         "pending login belongs to another user or profile; restart auth login"},
        {std::string(good).replace(good.find("\"owner\":\""), 9, "\"owner\":\"9"),
         "pending login belongs to another user or profile; restart auth login"},
    };
    for (const auto& c : cases) {
        testing::spit(file("pending-login/work.json"), c.content);
        EXPECT_EQ(errs::text(store().ReadPendingLogin("work").error()), c.want) << c.content;
    }
    // A record valid for "work" but stored as other.json is refused, because its profile field
    // must match the name it is read under.
    testing::spit(file("pending-login/other.json"), good);
    EXPECT_EQ(errs::text(store().ReadPendingLogin("other").error()),
              "pending login belongs to another user or profile; restart auth login");

    // A 40000-byte user code makes the record larger than the 32768-byte read bound, so writing
    // fails before anything could be stored unreadable.
    PendingLogin huge = sample();
    huge.UserCode = std::string(40000, 'x');
    EXPECT_EQ(errs::text(store().WritePendingLogin("work", huge).error()), "pending login exceeds private storage bound");
}

// A directory readable by others, here 0755, blocks reads, writes and clears alike.
TEST_F(PendingTest, SharedDirectoryIsRefusedEverywhere) {
    std::filesystem::create_directories(file("pending-login"));
    ::chmod(file("pending-login").c_str(), 0755);
    const std::string want = "pending login directory must be private and not a symlink";
    EXPECT_EQ(errs::text(store().ReadPendingLogin("work").error()), want);
    EXPECT_EQ(errs::text(store().WritePendingLogin("work", sample()).error()), want);
    EXPECT_EQ(errs::text(store().ClearPendingLogin("work").error()), want);
    // A name that climbs out of the pending directory must not give a successful read.
    EXPECT_FALSE(store().ReadPendingLogin("../x").ok());
}

}  // namespace
}  // namespace vexamoor::profile
