// The user service over a recording resolver and platform: what each
// operation sends, the user record, and the invite password kept out of
// failure texts.
#include "domains/user/user.h"

#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "domains/workspace/workspace_testing.h"
#include "ports/failure.h"
#include "redact/redact.h"

namespace vexamoor::user {
namespace {

using workspace::testing::RecordingResolver;

std::string uid(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "0e000000-0000-4000-8000-%012d", n);
    return buf;
}

class FakeAPI final : public API {
public:
    explicit FakeAPI(std::vector<std::string>& calls) : calls_(calls) {}
    int total = 0;  // users served by ListUsers, numbered from 1
    errs::Error failure;

    errs::Result<ports::User> CreateUser(const ctx::Context&, const std::string&, const std::string& token,
                                         const ports::UserCreate& in) override {
        calls_.push_back("create [" + in.Email + "][" + in.Password + "][" + in.FirstName + "][" + in.LastName +
                         "] as " + token);
        if (failure) return failure;
        return ports::User{uid(1), in.Email, in.FirstName, in.LastName, true, false};
    }
    errs::Result<ports::User> DeactivateUser(const ctx::Context&, const std::string&, const std::string&,
                                             const std::string& id) override {
        calls_.push_back("deactivate " + id);
        if (failure) return failure;
        return ports::User{id, "x@example.com", "", "", false, true};
    }
    errs::Result<ports::UserPage> ListUsers(const ctx::Context&, const std::string&, const std::string&,
                                            const std::string& search, int64_t page, int64_t size) override {
        calls_.push_back("users search=" + search + " page=" + std::to_string(page) + " size=" + std::to_string(size));
        if (failure) return failure;
        ports::UserPage p;
        p.Page = page;
        p.Pages = (total + size - 1) / size;
        for (int64_t i = (page - 1) * size + 1; i <= page * size && i <= total; ++i) {
            p.Items.push_back({uid(int(i)), "u" + std::to_string(i) + "@example.com", "", i % 2 ? "Odd" : "", true,
                               i % 3 == 0});
        }
        return p;
    }

private:
    std::vector<std::string>& calls_;
};

struct Fixture {
    std::vector<std::string> calls;
    RecordingResolver resolver{calls};
    FakeAPI api{calls};
    redact::Registry secrets;
    Service service{&resolver, &api, &secrets};
};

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
    auto got = f.service.Invite(ctx::Context::background(), "prof", {"new@example.com", "s3cret pass", "", ""});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->ID, uid(1));
    EXPECT_EQ(got->Name, std::nullopt);
    EXPECT_TRUE(got->Active);
    EXPECT_FALSE(got->Verified);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"resolve prof", "create [new@example.com][s3cret pass][][] as tok"}));
    EXPECT_EQ(f.secrets.Values(), (std::vector<std::string>{"s3cret pass"}));

    // A platform failure that echoes the password cannot show it.
    Fixture g;
    g.api.failure = ports::NewFailure(ports::FailureCode(2), "password hunter2 is too weak");
    auto failed = g.service.Invite(ctx::Context::background(), "prof", {"a@example.com", "hunter2", "A", "B"});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(redact::Replace(errs::text(failed.error()), g.secrets.Values()), "password [redacted] is too weak");
}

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
    EXPECT_EQ(f.calls, (std::vector<std::string>{
                           "resolve prof", "deactivate " + uid(9), "resolve prof", "users search= page=2 size=7",
                           "resolve prof", "users search=ada page=1 size=100", "users search=ada page=2 size=100",
                           "users search=ada page=3 size=100"}));
}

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
