// The local inspection of the credential a command would use.
#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "domains/auth/fixture_test.h"

namespace vexamoor::auth {
namespace {

using testing::kTenant;
using namespace std::chrono_literals;

// Cases: paths are trimmed, ports are kept, user information is dropped, and upper-case or other
// schemes give an empty origin, as does a scheme with no host.
TEST(InspectionOrigin, HostTexts) {
    const struct {
        const char* host;
        const char* origin;
    } cases[] = {
        {"p.example/some/path/", "https://p.example"},
        {" http://p.example:8080/x?y ", "http://p.example:8080"},
        {"https://user@p.example", "https://p.example"},
        {"HTTPS://p.example", ""},
        {"ftp://p.example", ""},
        {"", ""},
        {"https://", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(InspectionOrigin(c.host), c.origin) << c.host;
}

class Inspect : public testing::ServiceTest {};

TEST_F(Inspect, StatesFromLocalStateAlone) {
    const auto t0 = timeutil::Time::now();
    // A fixed clock makes every expiry below relative to t0.
    svc.now = [t0] { return t0; };
    auto r = svc.InspectLocal(bg, "");
    EXPECT_FALSE(r.second);
    EXPECT_EQ(r.first.Profile, "default");
    EXPECT_EQ(r.first.CredentialStatus, "missing");

    const struct {
        const char* name;
        std::chrono::seconds left;
        const char* kind;
        const char* status;
        bool expiry_known;
    } cases[] = {
        {"a fresh OAuth credential", 3600s, "oauth", "available", true},
        {"expired a second ago", -1s, "oauth", "expired", true},
        {"expiring exactly now", 0s, "oauth", "expired", true},
        {"a personal access token never expires here", -3600s, "pat", "available", false},
    };
    // Each case logs in and then overwrites the stored expiry with t0 plus the case's offset. At
    // -1s and at 0s the OAuth credential is "expired", because the expiry must be strictly after
    // now. At -3600s the pat stays "available" with no expiry, because only OAuth reports one.
    for (const auto& c : cases) {
        login(c.left, c.kind);
        profile::Credential cred = stored();
        // add_nanos takes a count of nanoseconds, so 3600s becomes 3600000000000.
        cred.ExpiresAt = t0.add_nanos(std::chrono::nanoseconds(c.left).count());
        ASSERT_TRUE(store->StoreCredential(bg, "work", cred).ok());
        auto got = svc.InspectLocal(bg, "work");
        ASSERT_FALSE(got.second) << c.name;
        EXPECT_EQ(got.first.CredentialStatus, c.status) << c.name;
        EXPECT_EQ(got.first.CredentialKind, c.kind) << c.name;
        EXPECT_EQ(got.first.ExpiryKnown, c.expiry_known) << c.name;
        EXPECT_EQ(got.first.ExpiresAt.has_value(), c.expiry_known) << c.name;
        EXPECT_EQ(got.first.Host, "https://p.example") << c.name;
        // Local inspection never sets Verified.
        EXPECT_FALSE(got.first.Verified);
    }
    // The fake platform records every call, so an empty list proves no request was made.
    EXPECT_TRUE(platform.calls.empty()) << "no network call";

    // A parked login counts even when it has expired.
    profile::PendingLogin parked;
    // One nanosecond before t0, so the parked login has already expired but is still reported.
    parked.ExpiresAt = t0.add_nanos(-1);
    ASSERT_TRUE(store->WritePendingLogin("work", parked).ok());
    auto pending = svc.InspectLocal(bg, "work");
    EXPECT_TRUE(pending.first.PendingLogin);
    EXPECT_EQ(pending.first.PendingExpiresAt, parked.ExpiresAt);

    // The profile's credential entry holds a credential of another Tenant.
    const std::string other = "99999999-9999-9999-9999-999999999999";
    profile::Credential foreign = stored();
    foreign.TenantID = other;
    // Clears the stored credential first, so the foreign one is the only entry left.
    ASSERT_TRUE(store->DeleteCredentials(bg, "work", "").ok());
    ASSERT_TRUE(store->StoreCredential(bg, "work", foreign).ok());
    // Renames the entry's key from "work:<other>" to "work:<kTenant>", where 5 is the length of
    // "work:". The record then sits under the profile's Tenant while its own TenantID still names
    // the other Tenant.
    std::string file = testing::slurp(home + "/credentials.json");
    const size_t at = file.find("work:" + other);
    ASSERT_NE(at, std::string::npos) << file;
    file.replace(at, 5 + other.size(), "work:" + std::string(kTenant));
    std::ofstream(home + "/credentials.json", std::ios::trunc) << file;
    auto mismatch = svc.InspectLocal(bg, "work");
    // The mismatch is an error, yet the record still carries the profile name.
    ASSERT_TRUE(mismatch.second);
    EXPECT_EQ(errs::text(mismatch.second),
              "stored credential disagrees with the selected profile Tenant; run `vexamoor auth login`");
    EXPECT_EQ(mismatch.first.Profile, "work") << "the partial record comes back";

    // An environment token needs no profile.
    svc.runtime.EnvironmentToken = "env";
    svc.runtime.EnvironmentHost = "env.example/";
    svc.runtime.EnvironmentTenantID = kTenant;
    auto env = svc.InspectLocal(bg, "");
    EXPECT_FALSE(env.second);
    EXPECT_EQ(env.first.CredentialKind, "env");
    EXPECT_EQ(env.first.CredentialStatus, "available");
    EXPECT_EQ(env.first.Host, "https://env.example");
    EXPECT_EQ(env.first.TenantID, kTenant);
}

}  // namespace
}  // namespace vexamoor::auth
