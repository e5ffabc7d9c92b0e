// The user service over a recording resolver and platform: what each
// operation sends, the user record, and the invite password kept out of
// failure texts.
#include "domains/user/user.h"

#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "domains/user/user_testing.h"
#include "domains/workspace/workspace_testing.h"
#include "ports/failure.h"
#include "redact/redact.h"

namespace vexamoor::user {
namespace {

using workspace::testing::RecordingResolver;
using testing::RecordingAPI;
using testing::uid;

// The resolver and platform share one calls vector. A real redact::Registry lets the test read
// back what Invite registered.
struct Fixture {
    std::vector<std::string> calls;
    RecordingResolver resolver{calls};
    RecordingAPI api{calls};
    redact::Registry secrets;
    // Field order of Service: the resolver as auth, then the platform, then the secrets registry.
    Service service{&resolver, &api, &secrets};
};

// Only the ends are trimmed: the last case keeps the inner spaces between the two names, and
// whitespace-only names give absent.
TEST(User, DisplayName) {
    const struct {
        std::string first, last;
        std::optional<std::string> want;
    } cases[] = {
        {"Ada", "Lovelace", "Ada Lovelace"}, {"", "Lovelace", "Lovelace"}, {"Ada", "", "Ada"},
        {"", "", std::nullopt},              {"  ", " ", std::nullopt},    {" Ada  ", " Lovelace\t", "Ada    Lovelace"},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayName(c.first, c.last), c.want) << c.first << "|" << c.last;
}

TEST(User, InviteSendsTheValuesAsGivenAndHoldsThePassword) {
    Fixture f;
    // Empty first and last names give an absent Name, and the password is sent exactly as typed.
    auto got = f.service.Invite(ctx::Context::background(), "prof", {"new@example.com", "s3cret pass", "", ""});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->ID, uid(1));
    EXPECT_EQ(got->Name, std::nullopt);
    EXPECT_TRUE(got->Active);
    EXPECT_FALSE(got->Verified);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"resolve prof", "create [new@example.com][s3cret pass][][] as tok"}));
    // The password is registered exactly once.
    EXPECT_EQ(f.secrets.Values(), (std::vector<std::string>{"s3cret pass"}));

    // A platform failure that echoes the password cannot show it.
    Fixture g;
    // A non-public failure whose text echoes the password. Redacting with the registered values
    // replaces it with "[redacted]".
    g.api.failure = ports::NewFailure(ports::FailureCode(2), "password hunter2 is too weak");
    auto failed = g.service.Invite(ctx::Context::background(), "prof", {"a@example.com", "hunter2", "A", "B"});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(redact::Replace(errs::text(failed.error()), g.secrets.Values()), "password [redacted] is too weak");
}

// With 230 users, List's page 2 of size 7 starts at uid(8); ListAll makes three requests of 100
// and passes "ada" on each one. Every operation resolves the session once.
TEST(User, DeactivateAndListings) {
    Fixture f;
    f.api.total = 230;
    EXPECT_TRUE(f.service.Deactivate(ctx::Context::background(), "prof", uid(9)).ok());
    auto page = f.service.List(ctx::Context::background(), "prof", "", 2, 7);
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page->size(), 7u);
    EXPECT_EQ((*page)[0].ID, uid(8));
    EXPECT_EQ((*page)[0].Name, std::nullopt);
    EXPECT_EQ((*page)[1].Name, "Odd");
    EXPECT_TRUE((*page)[1].Verified);
    auto all = f.service.ListAll(ctx::Context::background(), "prof", "ada");
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), 230u);
    // Each operation resolves the session first, then makes its own calls.
    EXPECT_EQ(f.calls, (std::vector<std::string>{
                           "resolve prof", "deactivate " + uid(9), "resolve prof", "users search= page=2 size=7",
                           "resolve prof", "users search=ada page=1 size=100", "users search=ada page=2 size=100",
                           "users search=ada page=3 size=100"}));
}

// A platform failure's code 4 becomes the exit code. A resolver failure stops ListAll with exit
// code 3 before any page is requested.
TEST(User, FailuresPassUnchanged) {
    Fixture f;
    f.api.failure = ports::NewPublicFailure(ports::FailureCode(4), "not found");
    const auto st = f.service.Deactivate(ctx::Context::background(), "prof", uid(1));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(clierr::ExitCode(st.error()), 4);
    Fixture g;
    g.resolver.failure = clierr::NewPublic(clierr::kAuthRequired, "not logged in");
    auto got = g.service.ListAll(ctx::Context::background(), "prof", "");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(clierr::ExitCode(got.error()), 3);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"resolve prof"}));
}

}  // namespace
}  // namespace vexamoor::user
