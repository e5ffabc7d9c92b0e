// The shortcut service over a recording selector, Lakehouse resolver and
// platform: the record mapping, Add's checks and its two independent
// selections, and Remove's grant id.
#include "domains/shortcut/shortcut.h"

#include <gtest/gtest.h>

#include <map>

#include "clierr/clierr.h"
#include "domains/shortcut/shortcut_testing.h"
#include "domains/workspace/workspace_testing.h"
#include "ports/failure.h"

namespace vexamoor::shortcut {
namespace {

using workspace::testing::RecordingSelector;
using namespace testing;

// All three recorders append to one shared calls vector, so a test checks the interleaved order of
// selection, resolution and platform calls. calls is declared first because members are
// initialised in declaration order and the recorders bind a reference to it.
struct Fixture {
    std::vector<std::string> calls;
    RecordingSelector selector{calls};
    RecordingResolver resolver{calls};
    RecordingAPI api{calls};
    // Aggregate order matches Service's fields: the selector, then the Lakehouse resolver, then
    // the platform.
    Service service{&selector, &resolver, &api};
    // The selector knows the refs "finance" and "marketing", so each side of Add can pick either
    // Workspace.
    Fixture() { selector.ids = {{"finance", kFinance}, {"marketing", kMarketing}}; }
};

// Renders a status as "ok" or as "<exit code> <text>", e.g. "2 source and consuming Lakehouses
// must differ", so a case compares code and message in one string.
std::string failure_of(const errs::Status& st) {
    if (st.ok()) return "ok";
    return std::to_string(clierr::ExitCode(st.error())) + " " + errs::text(st.error());
}

// The second grant has every optional field empty and no tables. It checks that empty strings
// become absent and that no tables give "". The first grant's ConsumerTenantUserID is set but has
// no field to land in.
TEST(Shortcut, ListMapsEveryGrantInPlatformOrder) {
    Fixture f;
    f.api.grants = {
        {.ID = kGrant, .Alias = "orders", .Tables = {{"sales", "orders"}, {"sales", "customers"}},
         .SourceLakehouseID = kCampaigns, .SourceWorkspaceID = kMarketing, .Mode = "read", .Status = "active",
         .OwnerTenantUserID = "0d000000-0000-4000-8000-000000000001", .ConsumerTenantUserID = "x"},
        {.ID = "9e000000-0000-4000-8000-000000000002", .Alias = "bare", .Tables = {}, .SourceLakehouseID = "",
         .SourceWorkspaceID = "", .Mode = "read_write", .Status = "broken", .OwnerTenantUserID = "",
         .ConsumerTenantUserID = ""},
    };
    auto got = f.service.List(ctx::Context::background(), "prof", "finance", "sales");
    ASSERT_TRUE(got.ok()) << errs::text(got.error());
    ASSERT_EQ(got->size(), 2u);
    const Record& a = (*got)[0];
    EXPECT_EQ(a.Tables, "sales.orders, sales.customers");
    EXPECT_EQ(a.Source, kCampaigns);
    EXPECT_EQ(a.SourceWorkspaceID, kMarketing);
    EXPECT_EQ(a.OwnerTenantUserID, "0d000000-0000-4000-8000-000000000001");
    const Record& b = (*got)[1];
    EXPECT_EQ(b.ID, "9e000000-0000-4000-8000-000000000002");
    EXPECT_EQ(b.Alias, "bare");
    EXPECT_EQ(b.Tables, "");
    EXPECT_EQ(b.Source, std::nullopt);
    EXPECT_EQ(b.SourceWorkspaceID, std::nullopt);
    EXPECT_EQ(b.OwnerTenantUserID, std::nullopt);
    EXPECT_EQ(b.Mode, "read_write");
    EXPECT_EQ(b.Status, "broken");
    // One selection, one resolution with the selection's token "tok", then the listing against the
    // resolved kSales id.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"select-optional finance", "resolve sales in " + kFinance + " as tok",
                                                 "list in " + kSales}));
}

// Each case records its calls. An empty list for the blank-input cases shows the checks run before
// any selection.
TEST(Shortcut, AddChecksItsInputAndResolvesEachSideInItsOwnSelection) {
    // The prefix every successful case's create call shares: consumer kSales, source kCampaigns.
    const std::string create = "create in " + kSales + " from " + kCampaigns;
    const struct {
        std::string name;
        AddInput in;
        std::string want;  // "ok" or the failure
        std::vector<std::string> calls;
    } cases[] = {
        {"source looked up without a Workspace",
         {"sales", "", "campaigns", "sales", "orders", "orders"}, "ok",
         {"select-optional finance", "resolve sales in " + kFinance + " as tok", "select-optional ",
          "resolve campaigns in  as tok", create + " [sales][orders][orders] as tok"}},
        {"source scoped by its own Workspace",
         {"sales", "marketing", "campaigns", "sales", "orders", "orders"}, "ok",
         {"select-optional finance", "resolve sales in " + kFinance + " as tok", "select-optional marketing",
          "resolve campaigns in " + kMarketing + " as tok", create + " [sales][orders][orders] as tok"}},
        {"values sent as typed",
         {"sales", "", "campaigns", " raw ", "orders\t", "  my orders "}, "ok",
         {"select-optional finance", "resolve sales in " + kFinance + " as tok", "select-optional ",
          "resolve campaigns in  as tok", create + " [ raw ][orders\t][  my orders ] as tok"}},
        {"blank alias", {"sales", "", "campaigns", "sales", "orders", "   "},
         "2 source schema, source table, and alias are required", {}},
        {"blank schema", {"sales", "", "campaigns", "\t", "orders", "o"},
         "2 source schema, source table, and alias are required", {}},
        {"empty table", {"sales", "", "campaigns", "sales", "", "o"},
         "2 source schema, source table, and alias are required", {}},
        {"one Lakehouse named twice",
         {"sales", "", kSales, "sales", "orders", "o"}, "2 source and consuming Lakehouses must differ",
         {"select-optional finance", "resolve sales in " + kFinance + " as tok", "select-optional ",
          "resolve " + kSales + " in  as tok"}},
        {"source unknown in its Workspace",
         {"sales", "finance", "campaigns", "sales", "orders", "o"}, "4 no Lakehouse matches campaigns",
         {"select-optional finance", "resolve sales in " + kFinance + " as tok", "select-optional finance",
          "resolve campaigns in " + kFinance + " as tok"}},
    };
    // A fresh fixture per case keeps calls from accumulating across cases.
    for (const auto& c : cases) {
        Fixture f;
        auto got = f.service.Add(ctx::Context::background(), "prof", "finance", c.in);
        // Converts the Result to a Status so the same failure_of text serves both outcomes.
        EXPECT_EQ(failure_of(got.ok() ? errs::Status() : errs::Status(got.error())), c.want) << c.name;
        EXPECT_EQ(f.calls, c.calls) << c.name;
        if (got.ok()) {
            EXPECT_EQ(got->Alias, c.in.Alias) << c.name;
            // RecordingAPI answers with the single table it was sent, so the record's Tables shows
            // the typed values, e.g. " raw .orders\t".
            EXPECT_EQ(got->Tables, c.in.SourceSchema + "." + c.in.SourceTable) << c.name;
            // RecordingAPI returns an empty owner, which the mapping turns into absent.
            EXPECT_EQ(got->OwnerTenantUserID, std::nullopt) << c.name;
        }
    }
}

// The consuming and source Lakehouse are both "sales" here, but the blank alias is reported,
// because the input check runs before any resolution. The message was built public, so
// find_safe_message returns it.
TEST(Shortcut, AddChecksAreSafeToShow) {
    Fixture f;
    auto got = f.service.Add(ctx::Context::background(), "prof", "finance", {"sales", "", "sales", "s", "t", " "});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(errs::find_safe_message(got.error()), "source schema, source table, and alias are required");
}

// Uppercase and braced forms both reach the platform as the lowercase kGrant. The malformed and
// empty ids fail with code 4 and make no call.
TEST(Shortcut, RemoveSendsTheCanonicalGrantID) {
    const struct {
        std::string grant, want;
        std::vector<std::string> calls;
    } cases[] = {
        {"9E000000-0000-4000-8000-000000000001", "ok",
         {"select-optional finance", "resolve sales in " + kFinance + " as tok", "delete " + kGrant + " in " + kSales}},
        {"{9e000000-0000-4000-8000-000000000001}", "ok",
         {"select-optional finance", "resolve sales in " + kFinance + " as tok", "delete " + kGrant + " in " + kSales}},
        {"grant-1", R"(4 "grant-1" is not a valid grant UUID)", {}},
        {"", R"(4 "" is not a valid grant UUID)", {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        const auto st = f.service.Remove(ctx::Context::background(), "prof", "finance", "sales", c.grant);
        EXPECT_EQ(failure_of(st), c.want) << c.grant;
        if (!st.ok()) {
            // Invalid-id failures carry no safe message.
            EXPECT_EQ(errs::find_safe_message(st.error()).value_or(""), "");
        }
        EXPECT_EQ(f.calls, c.calls) << c.grant;
    }
}

// A platform failure keeps its code (5) as the exit code. A selection failure (code 3) stops List
// before resolution or listing.
TEST(Shortcut, FailuresPassUnchanged) {
    Fixture f;
    // With the failure set, Remove still parses, selects and resolves; only the delete call
    // answers with the failure.
    f.api.failure = ports::NewPublicFailure(ports::FailureCode(5), "permission denied");
    EXPECT_EQ(failure_of(f.service.Remove(ctx::Context::background(), "prof", "finance", "sales", kGrant)),
              "5 permission denied");
    Fixture g;
    g.selector.failure = clierr::NewPublic(clierr::kAuthRequired, "not logged in");
    auto got = g.service.List(ctx::Context::background(), "prof", "finance", "sales");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(failure_of(got.error()), "3 not logged in");
    EXPECT_EQ(g.calls, (std::vector<std::string>{"select-optional finance"}));
}

}  // namespace
}  // namespace vexamoor::shortcut
