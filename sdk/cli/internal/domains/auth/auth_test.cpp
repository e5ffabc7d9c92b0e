// Origins, checkout bindings and the live identity of a token.
#include "domains/auth/auth.h"

#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "ports/failure.h"

namespace vexamoor::auth {
namespace {

// Only trailing slashes are ignored. Letter case and an explicit default port make origins differ,
// and "" equals "/" because both reduce to the empty string.
TEST(SameOrigin, TrailingSlashesOnly) {
    EXPECT_TRUE(SameOrigin("https://a.example", "https://a.example///"));
    EXPECT_TRUE(SameOrigin("", ""));
    EXPECT_TRUE(SameOrigin("", "/"));
    EXPECT_FALSE(SameOrigin("https://A.example", "https://a.example"));
    EXPECT_FALSE(SameOrigin("https://a.example", "https://a.example:443"));
    EXPECT_FALSE(SameOrigin("", "x"));
}

// Checks run from no link, to profile, to Tenant, to host. Each step fixes the earlier fields so
// that only the next check can fail.
TEST(CheckLocalBinding, ProfileTenantAndHost) {
    profile::Profile p;
    p.Name = "work";
    p.TenantID = "T";
    p.Host = "https://h.example";
    // A nullopt link means the command runs outside a checkout.
    EXPECT_TRUE(CheckLocalBinding(std::nullopt, "other", p).ok()) << "outside a checkout nothing is checked";

    profile::Link link;
    link.WorkspaceID = "ws";
    link.Profile = "home";
    link.Version = 1;
    auto other = CheckLocalBinding(link, "work", p);
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(clierr::ExitCode(other.error()), 3);
    EXPECT_EQ(other.error()->message(), "checkout is bound to profile \"home\", not \"work\"");
    // The profile mismatch carries its text only in message() and has an empty safe message. The
    // Tenant mismatch below does carry a safe message.
    EXPECT_EQ(clierr::find(other.error())->safe_message, "");
    EXPECT_TRUE(CheckLocalBinding(link, "", p).ok()) << "no profile asked for: only Tenant and host are checked";

    link.Profile = "work";
    // The profile now matches, but the link's Tenant "U" differs from the profile's "T".
    link.TenantID = "U";
    auto tenant = CheckLocalBinding(link, "work", p);
    ASSERT_FALSE(tenant.ok());
    EXPECT_EQ(clierr::ExitCode(tenant.error()), 3);
    EXPECT_EQ(clierr::find(tenant.error())->safe_message, "checkout Tenant binding disagrees with the selected profile");

    link.TenantID = "T";
    link.Host = "https://elsewhere.example";
    EXPECT_TRUE(CheckLocalBinding(link, "work", p).ok()) << "version 1 links carry no host binding";
    // Version 2 turns on the host comparison, which goes through SameOrigin.
    link.Version = 2;
    auto host = CheckLocalBinding(link, "work", p);
    ASSERT_FALSE(host.ok());
    EXPECT_EQ(host.error()->message(), "checkout host binding disagrees with the selected profile");
    // A trailing slash is the only difference, so the origins match.
    link.Host = "https://h.example/";
    EXPECT_TRUE(CheckLocalBinding(link, "work", p).ok());
}

// A platform double in which only CurrentUser and Memberships answer; every other operation
// returns an "unused" error. `calls` counts both answering operations, and a set `user_err` or
// `members_err` is returned in place of an answer.
class ScriptedAPI final : public API {
public:
    errs::Error user_err, members_err;
    int calls = 0;
    errs::Result<ports::PersonalAccessToken> CreatePAT(const ctx::Context&, const std::string&, const std::string&,
                                                       const std::string&, const timeutil::Time&) override {
        return errs::make("unused");
    }
    errs::Result<ports::UserContext> CurrentUser(const ctx::Context&, const std::string& origin,
                                                 const std::string& token) override {
        ++calls;
        if (user_err) return user_err;
        ports::UserContext u;
        u.UserID = origin + "|" + token;
        return u;
    }
    errs::Result<ports::PlatformDiscovery> Discover(const ctx::Context&, const std::string&) override {
        return errs::make("unused");
    }
    errs::Result<std::vector<ports::PersonalAccessToken>> ListPATs(const ctx::Context&, const std::string&,
                                                                   const std::string&) override {
        return errs::make("unused");
    }
    errs::Result<std::vector<ports::TenantMembership>> Memberships(const ctx::Context&, const std::string&,
                                                                   const std::string&) override {
        ++calls;
        if (members_err) return members_err;
        ports::TenantMembership m;
        m.ID = "T";
        return std::vector<ports::TenantMembership>{m};
    }
    errs::Result<ports::TokenBundle> PollDevice(const ctx::Context&, const std::string&, const std::string&) override {
        return errs::make("unused");
    }
    errs::Result<ports::TokenBundle> Refresh(const ctx::Context&, const std::string&, const std::string&) override {
        return errs::make("unused");
    }
    errs::Status RevokePAT(const ctx::Context&, const std::string&, const std::string&, const std::string&) override {
        return errs::make("unused");
    }
    errs::Result<ports::DeviceAuthorization> StartDevice(const ctx::Context&, const std::string&) override {
        return errs::make("unused");
    }
    errs::Result<ports::TokenBundle> SwitchTenant(const ctx::Context&, const std::string&, const std::string&,
                                                  const std::string&) override {
        return errs::make("unused");
    }
};

TEST(Identity, UserThenMembershipsFirstFailurePassesThrough) {
    ScriptedAPI api;
    Service s;
    s.api = &api;
    std::vector<ports::TenantMembership> members;
    ports::UserContext user;
    // A successful identity costs two calls: CurrentUser, then Memberships.
    ASSERT_TRUE(s.identity(ctx::Context::background(), "https://h", "tok", members, user).ok());
    EXPECT_EQ(user.UserID, "https://h|tok");
    ASSERT_EQ(members.size(), 1u);

    const auto stale = ports::ErrStaleTokenGeneration();
    api.user_err = stale;
    ports::UserContext fresh;
    std::vector<ports::TenantMembership> none;
    // The same error object comes back, unwrapped.
    EXPECT_EQ(s.identity(ctx::Context::background(), "https://h", "tok", none, fresh).error(), stale);
    // On failure the output user is left untouched.
    EXPECT_TRUE(fresh.UserID.empty());
    // Two calls come from the first resolution and one from the failed CurrentUser, which makes
    // three.
    EXPECT_EQ(api.calls, 3) << "memberships are not asked for after the user context failed";
}

}  // namespace
}  // namespace vexamoor::auth
