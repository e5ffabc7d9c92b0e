// The member service over a recording selector and platform: user
// resolution (UUID, exact e-mail, sole candidate), the member record and what
// each operation sends.
#include "domains/member/member.h"

#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "domains/member/member_testing.h"
#include "domains/user/user_testing.h"
#include "domains/workspace/workspace_testing.h"
#include "ports/failure.h"

namespace vexamoor::member {
namespace {

using workspace::testing::kWorkspaceID;
using workspace::testing::RecordingSelector;
using testing::RecordingAPI;
using user::testing::uid;

const std::string kWs = kWorkspaceID;

ports::User user(std::string id, std::string email) {
    return {.ID = std::move(id), .Email = std::move(email), .FirstName = "", .LastName = "", .Active = true,
            .Verified = true};
}
struct Fixture {
    std::vector<std::string> calls;
    RecordingSelector selector{calls};
    RecordingAPI api{calls};
    Service service{&selector, &api};
};

std::string outcome(const errs::Result<Record>& r) {
    if (!r.ok()) return std::to_string(clierr::ExitCode(r.error())) + " " + errs::text(r.error());
    return r->UserID;
}

TEST(Member, UsersResolveByUUIDOrByTheFirstPageOfTheSearch) {
    std::vector<ports::User> fifty;
    for (int i = 1; i <= 50; ++i) fifty.push_back(user(uid(i), "person" + std::to_string(i) + "@example.com"));
    const struct {
        std::string name, reference;
        std::vector<ports::User> found;
        std::string want;
        bool searched = true;
    } cases[] = {
        {"upper-case UUID, no search", "0E000000-0000-4000-8000-000000000007", {}, uid(7), false},
        {"bare UUID digits, no search", "0e000000000040008000000000000007", {}, uid(7), false},
        {"the exact e-mail among three", "ada@example.com",
         {user(uid(1), "ada.l@example.com"), user(uid(2), "ADA@Example.COM"), user(uid(3), "x@example.com")}, uid(2)},
        {"one user matched otherwise", "ada@example.com", {user(uid(4), "lovelace@example.com")}, uid(4)},
        {"two inexact", "ada@example.com", {user(uid(1), "a@example.com"), user(uid(2), "b@example.com")},
         R"(4 "ada@example.com" matched 2 users -- pass the exact user UUID)"},
        {"two exact under case folding", "ada@example.com",
         {user(uid(1), "ada@example.com"), user(uid(2), "Ada@example.com"), user(uid(3), "c@example.com")},
         R"(4 "ada@example.com" matched 2 users -- pass the exact user UUID)"},
        {"a full page, none exact", "ada@example.com", fifty,
         R"(4 "ada@example.com" matched 50 users -- pass the exact user UUID)"},
        {"nobody", "ada@example.com", {}, R"(4 no user found matching "ada@example.com")"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.api.found = c.found;
        auto got = f.service.Add(ctx::Context::background(), "prof", "finance", c.reference, "viewer");
        EXPECT_EQ(outcome(got), c.want) << c.name;
        std::vector<std::string> want_calls = {"select finance"};
        if (c.searched) want_calls.push_back("users search=" + c.reference + " page=1 size=50");
        if (got.ok()) want_calls.push_back("add " + c.want + " to " + kWs + " as viewer");
        EXPECT_EQ(f.calls, want_calls) << c.name;
        if (!got.ok()) {
            EXPECT_EQ(errs::find_safe_message(got.error()).value_or(""), "") << c.name;
        }
    }
}

TEST(Member, RecordsCarryTheTrimmedName) {
    Fixture f;
    f.api.members = {{uid(1), kWs, "a@example.com", "", "", "owner"},
                     {uid(2), kWs, "b@example.com", "", "Lovelace", "member"},
                     {uid(3), kWs, "c@example.com", " Ada", "Lovelace ", "viewer"}};
    auto got = f.service.List(ctx::Context::background(), "prof", "finance");
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[0].Name, std::nullopt);
    EXPECT_EQ((*got)[1].Name, "Lovelace");
    EXPECT_EQ((*got)[2].Name, "Ada Lovelace");
    EXPECT_EQ((*got)[2].Role, "viewer");
    EXPECT_EQ((*got)[2].Email, "c@example.com");
    EXPECT_EQ(f.calls, (std::vector<std::string>{"select finance", "members of " + kWs}));
}

TEST(Member, RemoveAndTransferOwner) {
    Fixture f;
    EXPECT_TRUE(f.service.Remove(ctx::Context::background(), "prof", "finance", uid(5)).ok());
    auto promoted = f.service.TransferOwner(ctx::Context::background(), "prof", "finance", uid(6));
    ASSERT_TRUE(promoted.ok());
    EXPECT_EQ(promoted->Role, "owner");
    EXPECT_EQ(promoted->Name, "Ada");
    EXPECT_EQ(f.calls, (std::vector<std::string>{"select finance", "remove " + uid(5) + " from " + kWs,
                                                 "select finance", "update " + uid(6) + " in " + kWs + " to owner"}));
}

TEST(Member, FailuresPassUnchanged) {
    Fixture f;
    f.selector.failure = clierr::NewPublic(
        clierr::kInvalidArgument, "no Workspace specified -- pass --workspace or run inside a linked checkout");
    auto got = f.service.Add(ctx::Context::background(), "prof", "", "ada@example.com", "member");
    EXPECT_EQ(outcome(got), "2 no Workspace specified -- pass --workspace or run inside a linked checkout");
    EXPECT_EQ(f.calls, (std::vector<std::string>{"select "}));

    Fixture g;
    g.api.failure = ports::NewPublicFailure(ports::FailureCode(4), "not found");
    const auto st = g.service.Remove(ctx::Context::background(), "prof", "finance", uid(1));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(clierr::ExitCode(st.error()), 4);
}

}  // namespace
}  // namespace vexamoor::member
