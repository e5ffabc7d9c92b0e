// Credential storage: the stored text, accounts, backend states through
// stores and removals with the keyring up, down or absent, the private
// fallback file, and two processes storing at once.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "domains/profile/fixture_test.h"
#include "json/value.h"
#include "testsupport/fork.h"

namespace vexamoor::profile {
namespace {

using testing::StoreTest;

// The fixed expiry carries a +02:00 offset so encoding can be checked for UTC conversion; the
// refresh token is derived from the token.
Credential cred(const std::string& token, const std::string& tenant = "") {
    Credential c;
    c.AccessToken = token;
    c.RefreshToken = token.empty() ? "" : "r-" + token;
    c.ExpiresAt = *timeutil::parse_rfc3339("2030-01-02T03:04:05.5+02:00");
    c.Kind = CredentialKind("oauth");
    c.TenantID = tenant;
    return c;
}

// A zero expiry and empty optionals show the far-future default and the null fields; "a<&>" shows
// HTML escaping.
TEST(CredentialText, EncodesAndDecodes) {
    Credential c;
    c.AccessToken = "a<&>";
    c.Kind = CredentialKind("pat");
    EXPECT_EQ(EncodeCredential(c).value_or(""),
              R"({"access_token":"a\u003c\u0026\u003e","refresh_token":null,"expires_at":"9999-12-31T23:59:59Z","kind":"pat","tenant_id":null})");
    auto back = DecodeCredential(EncodeCredential(c).value_or(""));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->RefreshToken, "");
    EXPECT_EQ(back->TenantID, "");
    EXPECT_FALSE(back->ExpiresAt.is_zero());
    EXPECT_EQ(back->ExpiresAt.rfc3339(), "9999-12-31T23:59:59Z");

    auto zoned = EncodeCredential(cred("t", "T"));
    EXPECT_NE(zoned.value_or("").find(R"("expires_at":"2030-01-02T01:04:05.5Z")"), std::string::npos);

    // Each text contains a token-like string: empty token, unparseable expiry, and non-JSON, all
    // giving the same message.
    for (const char* bad : {R"({"access_token":"","expires_at":"2030-01-01T00:00:00Z"})",
                            R"({"access_token":"secret-tok","expires_at":"tomorrow"})", "not json secret-tok"}) {
        auto r = DecodeCredential(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error()->message(), "stored credential is invalid") << "no token in the text";
    }
}

using CredentialTest = StoreTest;

// Reads one account's state from raw config text: "" when missing, "<bad>" when the JSON does not
// parse.
std::string state_of(const std::string& config, const std::string& account) {
    auto v = json::parse(config);
    if (!v.ok()) return "<bad>";
    const auto* states = v->find("credential_backends");
    if (!states) return "";
    const auto* s = states->find(account);
    return s ? s->as_string() : "";
}

// Prior copies under "work" and "work:T" are removed and the unrelated "other" is kept; only
// "work:T" is tracked, since only that account was stored.
TEST_F(CredentialTest, ScopedStoreGoesToTheKeyringAndCleansUp) {
    keyring.items["work"] = "old";
    testing::spit(file("credentials.json"), R"({"work":"x","work:T":"y","other":"z"})");
    ASSERT_TRUE(store().StoreCredential(bg, "work", cred("tok", "T")).ok());
    EXPECT_EQ(keyring.items.count("work"), 0u);
    ASSERT_EQ(keyring.items.count("work:T"), 1u);
    EXPECT_EQ(testing::slurp(file("credentials.json")), "{\n  \"other\": \"z\"\n}");
    const std::string cfg = testing::slurp(file("config.json"));
    EXPECT_EQ(state_of(cfg, "work:T"), "keyring");
    EXPECT_NE(cfg.find("\"credential_accounts\": {\n    \"work\": [\n      \"work:T\"\n    ]"), std::string::npos) << cfg;

    auto got = store().GetCredential(bg, "work", "T");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->AccessToken, "tok");
    EXPECT_EQ(got->RefreshToken, "r-tok");
}

// Outage then pending, recovery then keyring with the file emptied to {}, then an outage over a
// keyring copy gives cleanup. That state reads only the file even after the keyring returns.
TEST_F(CredentialTest, OutageFallsBackAndRecoveryMovesIntoTheKeyring) {
    keyring.available = false;
    ASSERT_TRUE(store().StoreCredential(bg, "work", cred("one")).ok());
    EXPECT_EQ(state_of(testing::slurp(file("config.json")), "work"), "fallback_keyring_pending");
    EXPECT_EQ(testing::mode_of(file("credentials.json")), 0600u);
    EXPECT_EQ(store().GetCredential(bg, "work", "").value_or(Credential{}).AccessToken, "one");

    keyring.available = true;
    ASSERT_TRUE(store().StoreCredential(bg, "work", cred("two")).ok());
    EXPECT_EQ(state_of(testing::slurp(file("config.json")), "work"), "keyring");
    EXPECT_EQ(testing::slurp(file("credentials.json")), "{}");
    EXPECT_EQ(store().GetCredential(bg, "work", "").value_or(Credential{}).AccessToken, "two");

    // Down again with the account in the keyring: the fallback copy wins from now on.
    keyring.available = false;
    ASSERT_TRUE(store().StoreCredential(bg, "work", cred("three")).ok());
    EXPECT_EQ(state_of(testing::slurp(file("config.json")), "work"), "fallback_keyring_cleanup");
    keyring.available = true;
    EXPECT_EQ(store().GetCredential(bg, "work", "").value_or(Credential{}).AccessToken, "three");
}

// With the state keyring, an outage surfaces as ErrSecretStoreUnavailable rather than not-found.
TEST_F(CredentialTest, KeyringOutageIsReportedNotReadAsLoggedOut) {
    ASSERT_TRUE(store().StoreCredential(bg, "work", cred("tok")).ok());
    keyring.available = false;
    auto got = store().GetCredential(bg, "work", "");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), ports::ErrSecretStoreUnavailable());
    keyring.available = true;
    EXPECT_TRUE(store().GetCredential(bg, "work", "").ok());
}

// A refused keyring store leaves transition, so even a file entry written afterwards is not read.
TEST_F(CredentialTest, TransitionAndCandidates) {
    keyring.store_failure = errs::make("keyring refused");
    auto st = store().StoreCredential(bg, "work", cred("tok"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error()->message(), "keyring refused");
    testing::spit(file("credentials.json"), R"({"work":")" + std::string("x") + R"("})");
    EXPECT_EQ(store().GetCredential(bg, "work", "").error(), ErrCredentialTransition());
    keyring.store_failure = nullptr;

    // A scoped account with no state and no entry falls back to the unscoped one.
    ASSERT_TRUE(store().StoreCredential(bg, "home", cred("plain")).ok());
    // "home:T" has no state and no entry in either store, so the bare "home" answers.
    EXPECT_EQ(store().GetCredential(bg, "home", "T").value_or(Credential{}).AccessToken, "plain");
    EXPECT_EQ(store().GetCredential(bg, "nobody", "").error(), ports::ErrSecretNotFound());
}

// All five stores go to the file as pending. Removal of "work" clears work, work:A and work:B but
// leaves workshop and work2:A; it stays pending until the keyring returns.
TEST_F(CredentialTest, RemovalMatchesOnlyTheProfilesAccounts) {
    keyring.available = false;
    for (const auto& [name, tenant] : std::vector<std::pair<std::string, std::string>>{
             {"work", ""}, {"work", "A"}, {"work", "B"}, {"workshop", ""}, {"work2", "A"}}) {
        ASSERT_TRUE(store().StoreCredential(bg, name, cred("t", tenant)).ok());
    }
    ASSERT_TRUE(store().DeleteCredentials(bg, "work", "").ok()) << "fallback-only accounts need no keyring";
    const std::string fallback = testing::slurp(file("credentials.json"));
    EXPECT_EQ(fallback.find("\"work\""), std::string::npos);
    EXPECT_EQ(fallback.find("\"work:A\""), std::string::npos);
    EXPECT_NE(fallback.find("\"workshop\""), std::string::npos);
    EXPECT_NE(fallback.find("\"work2:A\""), std::string::npos);
    const std::string cfg = testing::slurp(file("config.json"));
    EXPECT_EQ(state_of(cfg, "work:A"), "deleting_keyring_pending");
    EXPECT_EQ(store().GetCredential(bg, "work", "A").error(), ports::ErrSecretNotFound());

    keyring.available = true;
    ASSERT_TRUE(store().DeleteCredentials(bg, "work", "").ok());
    const std::string after = testing::slurp(file("config.json"));
    // After the complete removal the accounts are untracked, so no state or list entry remains.
    EXPECT_EQ(state_of(after, "work:A"), "");
    EXPECT_EQ(after.find("\"work:B\""), std::string::npos);
    EXPECT_NE(after.find("\"workshop\""), std::string::npos);
}

// A keyring copy during an outage gives deleting and a failed removal; reads already report
// not-found; the retry succeeds.
TEST_F(CredentialTest, RemovalOfAKeyringCredentialDuringAnOutageFails) {
    ASSERT_TRUE(store().StoreCredential(bg, "work", cred("tok")).ok());
    keyring.available = false;
    auto st = store().DeleteCredentials(bg, "work", "");
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(errs::is(st.error(), ports::ErrSecretStoreUnavailable()));
    EXPECT_EQ(state_of(testing::slurp(file("config.json")), "work"), "deleting");
    EXPECT_EQ(store().GetCredential(bg, "work", "").error(), ports::ErrSecretNotFound());
    keyring.available = true;
    ASSERT_TRUE(store().DeleteCredentials(bg, "work", "").ok());
    EXPECT_EQ(keyring.items.count("work"), 0u);
}

// "fresh" and "fresh:T" have no state, so an unreachable keyring leaves them pending and no
// keyring gives deleting_fallback; both removals succeed.
TEST_F(CredentialTest, ProfilesThatNeverStoredACredentialCanAlwaysBeRemoved) {
    Profile p;
    p.Name = "fresh";
    p.TenantID = "T";
    // A keyring that is configured but unreachable, and no keyring at all.
    keyring.available = false;
    ASSERT_TRUE(store().Put(bg, p).ok());
    auto removed = store().DeleteProfile(bg, "fresh");
    ASSERT_TRUE(removed.ok()) << errs::text(removed.error());
    EXPECT_TRUE(*removed);

    // make(nullptr) builds a store with no keyring configured.
    auto none = make(nullptr);
    ASSERT_TRUE(none->Put(bg, p).ok());
    ASSERT_TRUE(none->DeleteCredentials(bg, "fresh", "").ok());
    EXPECT_TRUE(none->DeleteProfile(bg, "fresh").value_or(false));
    EXPECT_EQ(none->GetCredential(bg, "fresh", "").error(), ports::ErrSecretNotFound());
}

TEST_F(CredentialTest, WithoutAKeyringTheFileIsTheStore) {
    auto none = make(nullptr);
    ASSERT_TRUE(none->StoreCredential(bg, "work", cred("tok")).ok());
    EXPECT_EQ(state_of(testing::slurp(file("config.json")), "work"), "fallback");
    EXPECT_EQ(none->GetCredential(bg, "work", "").value_or(Credential{}).AccessToken, "tok");
    ASSERT_TRUE(none->DeleteCredentials(bg, "work", "").ok());
    EXPECT_EQ(none->GetCredential(bg, "work", "").error(), ports::ErrSecretNotFound());
}

TEST_F(CredentialTest, DeleteProfileOfAMissingProfileStillClearsItsPendingLogin) {
    PendingLogin pl;
    pl.DeviceCode = "dc";
    ASSERT_TRUE(store().WritePendingLogin("ghost", pl).ok());
    EXPECT_EQ(store().DeleteProfile(bg, "ghost").value_or(true), false);
    // A cleared pending login is written as JSON null.
    EXPECT_EQ(testing::slurp(file("pending-login/ghost.json")), "null\n");
}

// A 0644 file fails reads without quoting the token, and blocks stores because update_fallback
// loads the file first.
TEST_F(CredentialTest, FallbackFileMustBePrivate) {
    keyring.available = false;
    ASSERT_TRUE(store().StoreCredential(bg, "work", cred("tok")).ok());
    ::chmod(file("credentials.json").c_str(), 0644);
    auto got = store().GetCredential(bg, "work", "");
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error()->message().find("fallback credential store must be"), std::string::npos);
    EXPECT_EQ(got.error()->message().find("tok"), std::string::npos);
    EXPECT_FALSE(store().StoreCredential(bg, "work", cred("tok2")).ok()) << "never rewritten from a shared file";

    testing::spit(file("credentials.json"), R"({"work":1})");
    // Non-string values and a bare null both fail the parse into a string map.
    EXPECT_EQ(store().GetCredential(bg, "work", "").error()->message(), "fallback credential store is invalid");
    testing::spit(file("credentials.json"), "null");
    EXPECT_TRUE(store().GetCredential(bg, "work", "").error() != nullptr);
}

// Two forked processes each store 15 scoped credentials in the shared file; every one of the 30
// must survive the concurrent read-modify-write cycles.
TEST_F(CredentialTest, TwoProcessesStoringAtOnceLoseNothing) {
    keyring.available = false;  // every store goes through the shared fallback file
    constexpr int kEach = 15;
    std::vector<pid_t> children;
    for (const std::string name : {"alpha", "beta"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            testsupport::close_inherited_descriptors();
            testing::FakeKeyring down;
            down.available = false;
            // Each child uses its own unavailable keyring, so all of its stores go through the
            // file.
            auto s = make(&down);
            int bad = 0;
            for (int i = 0; i < kEach; ++i) {
                // A distinct tenant per iteration gives each store its own account, e.g.
                // "alpha:T3".
                if (!s->StoreCredential(ctx::Context::background(), name, cred(name + std::to_string(i), "T" + std::to_string(i))).ok()) ++bad;
            }
            ::_exit(bad == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // _exit skips the child's atexit handlers and static destructors, so only the exit status
        // reports failures.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (const std::string name : {"alpha", "beta"}) {
        for (int i = 0; i < kEach; ++i) {
            auto got = store().GetCredential(bg, name, "T" + std::to_string(i));
            ASSERT_TRUE(got.ok()) << name << i;
            EXPECT_EQ(got->AccessToken, name + std::to_string(i));
        }
    }
}

}  // namespace
}  // namespace vexamoor::profile
