// The role service over a recording resolver and a paged role listing: role
// resolution by name across pages, the user id check and the records.
#include "domains/role/role.h"

#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "domains/role/role_testing.h"
#include "domains/workspace/workspace_testing.h"
#include "ports/failure.h"

namespace vexamoor::role {
namespace {

using workspace::testing::RecordingResolver;
using testing::RecordingAPI;

// This is the canonical lower-case form that the hyphen-less upper-case user reference in the
// cases parses to.
const std::string kUser = "0e000000-0000-4000-8000-000000000001";

// IDs differ only in their last twelve digits, zero-padded; rid(5), for example, ends in
// 000000000005.
std::string rid(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "7a000000-0000-4000-8000-%012d", n);
    return buf;
}

// 250 roles, three pages of 100: "Data Stewards" on page 1, a second role
// of that name on page 2, "auditors" on page 3.
std::vector<ports::Role> roles() {
    std::vector<ports::Role> out;
    // Index i-1 holds rid(i). So out[4] is rid(5) on page 1, out[150] is rid(151) on page 2, and
    // out[240] is rid(241) on page 3.
    for (int i = 1; i <= 250; ++i) out.push_back({rid(i), "role-" + std::to_string(i), ""});
    out[4].Name = "Data Stewards";
    out[4].Description = "Keep the data tidy";
    out[150].Name = "data stewards";
    out[240].Name = "Auditors";
    return out;
}

// The resolver and the API push into one shared vector, so a test sees resolve, listing and assign
// calls in a single ordered list. calls is declared first so it exists before the recorders bind
// to it.
struct Fixture {
    std::vector<std::string> calls;
    RecordingResolver resolver{calls};
    RecordingAPI api{calls};
    Service service{&resolver, &api};
    Fixture() { api.roles = roles(); }
};

TEST(Role, RolesResolveByUUIDOrByNameAcrossPages) {
    const std::string page1 = "roles page=1 size=100", page2 = "roles page=2 size=100",
                      page3 = "roles page=3 size=100";
    // Each case gives the role and user references, the outcome as "ok" or "exit-code text", and
    // the exact call sequence expected.
    const struct {
        std::string role, user, want;
        std::vector<std::string> calls;
    } cases[] = {
        {"data stewards", kUser, "ok", {"resolve prof", page1, "assign " + rid(5) + " to " + kUser}},
        {"AUDITORS", kUser, "ok", {"resolve prof", page1, page2, page3, "assign " + rid(241) + " to " + kUser}},
        // A UUID is sent as it is, in canonical form: the platform judges it.
        {"7A000000-0000-4000-8000-0000000009FF", "0E000000000040008000000000000001", "ok",
         {"resolve prof", "assign 7a000000-0000-4000-8000-0000000009ff to " + kUser}},
        {"nobody", kUser, R"(4 no role matches "nobody")", {"resolve prof", page1, page2, page3}},
        // The user is checked before the session is resolved.
        {"data stewards", "ada@example.com", R"(2 user must be a UUID, got "ada@example.com")", {}},
    };
    // A fresh fixture for each case keeps calls from accumulating across cases.
    for (const auto& c : cases) {
        Fixture f;
        auto got = f.service.Assign(ctx::Context::background(), "prof", c.role, c.user);
        const std::string outcome =
            got.ok() ? "ok" : std::to_string(clierr::ExitCode(got.error())) + " " + errs::text(got.error());
        EXPECT_EQ(outcome, c.want) << c.role;
        EXPECT_EQ(f.calls, c.calls) << c.role;
        // These errors come from clierr::New, so none of them should carry a public-safe message.
        if (!got.ok()) {
            EXPECT_EQ(errs::find_safe_message(got.error()).value_or(""), "") << c.role;
        }
    }
}

TEST(Role, AssignedUserAndRevoke) {
    Fixture f;
    auto got = f.service.Assign(ctx::Context::background(), "prof", "data stewards", kUser);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->ID, kUser);
    EXPECT_EQ(got->Email, "ada@example.com");
    // RecordingAPI returns an empty FirstName, which present turns into nullopt.
    EXPECT_EQ(got->FirstName, std::nullopt);
    EXPECT_EQ(got->LastName, "Lovelace");
    EXPECT_TRUE(got->Active);

    Fixture g;
    EXPECT_TRUE(g.service.Revoke(ctx::Context::background(), "prof", "Data Stewards", kUser).ok());
    // "Data Stewards" matches rid(5) on page 1, so only one listing call is made.
    EXPECT_EQ(g.calls, (std::vector<std::string>{"resolve prof", "roles page=1 size=100",
                                                 "revoke " + rid(5) + " from " + kUser}));
    Fixture h;
    // "me" is not a UUID, so Revoke fails with exit code 2 before any call is recorded.
    const auto st = h.service.Revoke(ctx::Context::background(), "prof", "data stewards", "me");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(clierr::ExitCode(st.error()), 2);
    EXPECT_TRUE(h.calls.empty());
}

TEST(Role, Listings) {
    Fixture f;
    // Page 2 at size 3 holds indices 3 to 5, so element 1 is out[4], "Data Stewards".
    auto one = f.service.List(ctx::Context::background(), "prof", 2, 3);
    ASSERT_TRUE(one.ok());
    ASSERT_EQ(one->size(), 3u);
    EXPECT_EQ((*one)[1].Name, "Data Stewards");
    EXPECT_EQ((*one)[1].Description, "Keep the data tidy");
    EXPECT_EQ((*one)[0].Description, std::nullopt);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"resolve prof", "roles page=2 size=3"}));

    Fixture g;
    auto all = g.service.ListAll(ctx::Context::background(), "prof");
    ASSERT_TRUE(all.ok());
    // 250 roles in pages of 100 take three requests, and the last page holds 50.
    EXPECT_EQ(all->size(), 250u);
    EXPECT_EQ(all->back().ID, rid(250));
    EXPECT_EQ(g.calls, (std::vector<std::string>{"resolve prof", "roles page=1 size=100", "roles page=2 size=100",
                                                 "roles page=3 size=100"}));
}

TEST(Role, FailuresPassUnchanged) {
    Fixture f;
    // The resolver's failure text reaches the caller as it is.
    f.resolver.failure = clierr::NewPublic(clierr::kAuthRequired, "not logged in");
    auto got = f.service.List(ctx::Context::background(), "prof", 1, 50);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(errs::text(got.error()), "not logged in");
    Fixture g;
    // The platform's failure code 5 must surface as exit code 5.
    g.api.failure = ports::NewPublicFailure(ports::FailureCode(5), "permission denied");
    auto st = g.service.Assign(ctx::Context::background(), "prof", "admin", kUser);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(clierr::ExitCode(st.error()), 5);
}

}  // namespace
}  // namespace vexamoor::role
