// Profiles in config.json: names, the record format, the active profile and
// host changes.
#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "domains/profile/fixture_test.h"
#include "text/text.h"

namespace vexamoor::profile {
namespace {

using testing::StoreTest;

TEST(ValidateName, AcceptsOnlyShortPlainNames) {
    for (std::string ok : std::vector<std::string>{"a", "7", "work.prod_eu-1", std::string(64, 'x'), "A.-_"}) {
        EXPECT_TRUE(ValidateName(ok).ok()) << ok;
    }
    for (std::string bad : std::vector<std::string>{"", "-a", ".a", "_a", "a b", "a/b", std::string(65, 'x'), "caf\xc3\xa9", "../x"}) {
        auto st = ValidateName(bad);
        ASSERT_FALSE(st.ok()) << bad;
        EXPECT_EQ(clierr::ExitCode(st.error()), 2);
    }
    EXPECT_EQ(ValidateName("a b").error()->message(),
              "profile name \"a b\" must use 1-64 letters, numbers, dots, underscores, or hyphens");
}

using ConfigTest = StoreTest;

TEST_F(ConfigTest, EmptyDirectory) {
    auto list = store().List(bg);
    ASSERT_TRUE(list.ok());
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(store().ActiveName(bg, "").value_or("?"), "default");
    EXPECT_EQ(store().Get(bg, "default").error(), ErrProfileNotFound());
}

TEST_F(ConfigTest, WritesTheRecordFormat) {
    Profile p;
    p.Name = "work";
    p.Host = "https://h.example/";
    ASSERT_TRUE(store().Put(bg, p).ok());
    Profile q;
    q.Name = "acme";
    q.TenantSlug = "ac<me>";
    q.TenantID = "t1";
    q.CredentialKind = CredentialKind("oauth");
    q.CredentialCapabilities = {"b", "a"};
    ASSERT_TRUE(store().Put(bg, q).ok());
    EXPECT_EQ(testing::slurp(file("config.json")), R"({
  "profiles": {
    "acme": {
      "name": "acme",
      "host": "",
      "tenant": "ac\u003cme\u003e",
      "tenant_id": "t1",
      "tenant_slug": "ac\u003cme\u003e",
      "tenant_name": null,
      "shared_user_id": null,
      "tenant_user_id": null,
      "tenant_identity_id": null,
      "credential_kind": "oauth",
      "credential_capabilities": [
        "b",
        "a"
      ]
    },
    "work": {
      "name": "work",
      "host": "https://h.example/",
      "tenant": null,
      "tenant_id": null,
      "tenant_slug": null,
      "tenant_name": null,
      "shared_user_id": null,
      "tenant_user_id": null,
      "tenant_identity_id": null,
      "credential_kind": null,
      "credential_capabilities": null
    }
  }
})");
    EXPECT_EQ(testing::mode_of(file("config.json")), 0600u);
    EXPECT_EQ(testing::mode_of(home), 0700u);
    auto back = store().Get(bg, "acme");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, q);
}

TEST_F(ConfigTest, ReadsLenientlyAndByKey) {
    testing::spit(file("config.json"), R"({"active_profile":"x","future":1,"profiles":{
        "x":{"name":"y","host":"h","tenant":"acme","extra":true},
        "z":{"tenant":"old","tenant_slug":"new"}}})");
    auto list = store().List(bg);
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].Name, "x");
    EXPECT_EQ((*list)[0].TenantSlug, "acme");
    EXPECT_EQ((*list)[1].TenantSlug, "new");
    EXPECT_FALSE((*list)[0].Authenticated());
    // Unknown members go at the next change.
    ASSERT_TRUE(store().Use(bg, "z").ok());
    const std::string text = testing::slurp(file("config.json"));
    EXPECT_EQ(text.find("future"), std::string::npos);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(store().ActiveName(bg, "").value_or("?"), "z");
}

TEST_F(ConfigTest, InvalidStoredNamesAndBrokenFiles) {
    testing::spit(file("config.json"), R"({"active_profile":"bad name","profiles":{"bad/name":{}}})");
    EXPECT_EQ(clierr::ExitCode(store().List(bg).error()), 2);
    EXPECT_EQ(clierr::ExitCode(store().ActiveName(bg, "").error()), 2);

    const std::string broken = "{not json";
    testing::spit(file("config.json"), broken);
    auto list = store().List(bg);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error()->message().rfind("decode CLI config: ", 0), 0u);
    EXPECT_FALSE(store().Get(bg, "a").ok());
    EXPECT_FALSE(store().ActiveName(bg, "").ok());
    EXPECT_EQ(store().ActiveName(bg, "explicit").value_or("?"), "explicit");
    Profile p;
    p.Name = "a";
    EXPECT_FALSE(store().Put(bg, p).ok());
    EXPECT_FALSE(store().Delete(bg, "a").ok());
    EXPECT_EQ(testing::slurp(file("config.json")), broken) << "a broken file is never overwritten";
}

TEST_F(ConfigTest, ActiveProfileUseAndDelete) {
    EXPECT_EQ(store().Use(bg, "ghost").error(), ErrProfileNotFound());
    EXPECT_FALSE(std::filesystem::exists(file("config.json")));
    Profile p;
    p.Name = "work";
    ASSERT_TRUE(store().Put(bg, p).ok());
    ASSERT_TRUE(store().Use(bg, "work").ok());
    EXPECT_EQ(store().ActiveName(bg, "").value_or("?"), "work");
    EXPECT_EQ(store().ActiveName(bg, "other").value_or("?"), "other");
    EXPECT_FALSE(store().ActiveName(bg, "no good").ok()) << "an explicit name from flag or environment is checked";
    EXPECT_EQ(store().Delete(bg, "work").value_or(false), true);
    EXPECT_EQ(store().ActiveName(bg, "").value_or("?"), "default");
    EXPECT_EQ(store().Delete(bg, "work").value_or(true), false);
}

TEST_F(ConfigTest, SetHost) {
    auto created = store().SetHost(bg, "new", "https://a.example/");
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(created->Host, "https://a.example/");
    EXPECT_EQ(store().Get(bg, "new").value_or(Profile{}).Host, "https://a.example/");

    Profile authed;
    authed.Name = "authed";
    authed.Host = "https://b.example";
    authed.TenantID = "t";
    ASSERT_TRUE(store().Put(bg, authed).ok());
    const std::string before = testing::slurp(file("config.json"));
    auto same = store().SetHost(bg, "authed", "https://b.example//");
    ASSERT_TRUE(same.ok()) << "only trailing slashes differ";
    EXPECT_EQ(testing::slurp(file("config.json")), before);
    auto moved = store().SetHost(bg, "authed", "https://c.example");
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(clierr::ExitCode(moved.error()), 2);
    EXPECT_EQ(moved.error()->message(),
              "an authenticated profile's host cannot be changed in place; run `vexamoor auth login --host "
              "https://c.example --profile authed`");
    EXPECT_EQ(testing::slurp(file("config.json")), before);
}

// A host with user information is refused as every other host input
// refuses it, its password not shown, and nothing is written: not over an
// unauthenticated profile, not as a new one.
TEST_F(ConfigTest, SetHostRefusesUserInformation) {
    ASSERT_TRUE(store().SetHost(bg, "work", "https://a.example").ok());
    const std::string before = testing::slurp(file("config.json"));
    const struct {
        const char* host;
        const char* shown;
    } cases[] = {
        {"http://alice:S3cretPW@h.example", "http://alice:***@h.example"},
        {"alice:S3cretPW@h.example/", "alice:***@h.example/"},
        {" https://alice:S3cretPW@h.example:bad ", " https://alice:***@h.example:bad "},
        {"https://user@h.example", "https://user@h.example"},
    };
    for (const auto& c : cases) {
        for (const char* name : {"work", "fresh"}) {
            auto set = store().SetHost(bg, name, c.host);
            ASSERT_FALSE(set.ok()) << c.host;
            EXPECT_EQ(clierr::ExitCode(set.error()), 2) << c.host;
            EXPECT_EQ(set.error()->message(),
                      "platform host " + text::quote(c.shown) + " is not an absolute HTTP(S) URL");
            EXPECT_EQ(testing::slurp(file("config.json")), before) << c.host;
        }
    }
}

TEST_F(ConfigTest, RefreshLockIsPerProfileAndBounded) {
    auto held = store().LockCredential(bg, "work");
    ASSERT_TRUE(held.ok());
    EXPECT_TRUE(std::filesystem::exists(file("refresh-work.lock")));
    auto other = store().LockCredential(bg, "home");
    EXPECT_TRUE(other.ok());
    auto again = store().LockCredential(bg.with_timeout(std::chrono::milliseconds(50)), "work");
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(errs::is(again.error(), ports::ErrLockUnavailable()));
    EXPECT_FALSE(store().LockCredential(bg, "../x").ok());
}

}  // namespace
}  // namespace vexamoor::profile
