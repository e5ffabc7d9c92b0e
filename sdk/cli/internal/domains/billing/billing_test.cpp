// The billing service over a recording resolver and an offset-paged ledger:
// the meter, resource and time checks (all before the session), what each
// read sends, and the batch loop of --all.
#include "domains/billing/billing.h"

#include <gtest/gtest.h>

#include <map>

#include "clierr/clierr.h"
#include "domains/billing/catalog.h"
#include "domains/billing/billing_testing.h"
#include "domains/workspace/workspace_testing.h"
#include "ports/failure.h"

namespace vexamoor::billing {
namespace {

using workspace::testing::RecordingResolver;
using testing::RecordingAPI;

// The resolver and the API append to the same calls vector, so each test sees resolutions and
// platform requests in one ordered log. Members are initialized in declaration order: calls exists
// before the recorders bind to it, and service is built last from their addresses.
struct Fixture {
    std::vector<std::string> calls;
    RecordingResolver resolver{calls};
    RecordingAPI api{calls};
    Service service{&resolver, &api};
};

// Renders an error as its exit code, a space, then its text, for example "2 unknown meter code
// ...". Every expected failure in these tests carries exit code 2.
std::string failure_of(const errs::Error& e) { return std::to_string(clierr::ExitCode(e)) + " " + errs::text(e); }

// The meter table joined with ", ", exactly as check_listed lists it in an error.
const std::string kMeters =
    "bytes, cache_hits, decisions, diarization_seconds, documents, input_tokens, output_tokens, pages, questions, "
    "requests, runs, runtime_seconds, total_tokens, transcription_seconds";

// Every resource id must contain a colon followed by a non-empty name. Counting ids by the prefix
// before the colon pins the category counts. Joining the meter codes pins both their values and
// their order.
TEST(Billing, TheTablesHoldTheirCategoriesAndCounts) {
    std::map<std::string, int> categories;
    for (auto id : kResourceIDs) {
        const size_t colon = id.find(':');
        ASSERT_NE(colon, std::string_view::npos) << id;
        ASSERT_LT(colon + 1, id.size()) << id;
        ++categories[std::string(id.substr(0, colon))];
    }
    EXPECT_EQ(categories, (std::map<std::string, int>{{"llm", 8}, {"embedding", 3}, {"audio", 2}, {"automation", 2},
                                                      {"ask", 1}, {"decision", 1}, {"document", 1}, {"rerank", 1}}));
    std::string meters;
    for (auto m : kMeterCodes) meters += (meters.empty() ? "" : ", ") + std::string(m);
    EXPECT_EQ(meters, kMeters);
}

// Each case gets a fresh Fixture. A case whose want starts with "ledger" must succeed with exactly
// one resolve and that one request. Any other case must fail with that text and record no call at
// all, which proves every check precedes the session.
TEST(Billing, LedgerFiltersAreCheckedLocallyInOrder) {
    std::string resources;
    for (auto r : kResourceIDs) resources += (resources.empty() ? "" : ", ") + std::string(r);
    const struct {
        std::string name;
        UsageQuery q;
        bool all;
        std::string want;  // the failure, or the one request sent
    } cases[] = {
        {"no filter", {}, false, "ledger meter= resource= since=- until=- limit=50 offset=0"},
        {"every filter", {"runs", "llm:code", "2024-05-01", "2024-06-01T00:00:00Z", 5, 7}, false,
         "ledger meter=runs resource=llm:code since=2024-05-01T00:00:00Z until=2024-06-01T00:00:00Z limit=5 offset=7"},
        {"limit 0 goes to the platform without --all", {.Limit = 0}, false,
         "ledger meter= resource= since=- until=- limit=0 offset=0"},
        {"meter in another case", {.Meter = "Runs"}, false,
         R"(2 unknown meter code "Runs"; expected one of: )" + kMeters},
        {"resource", {.Resource = "llm:gpt"}, false,
         R"(2 unknown resource id "llm:gpt"; expected one of: )" + resources},
        {"limit before the meter with --all", {.Meter = "Runs", .Limit = 0}, true,
         "2 --limit must be positive with --all"},
        {"meter before the resource", {.Meter = "x", .Resource = "y"}, false,
         R"(2 unknown meter code "x"; expected one of: )" + kMeters},
        {"resource before the times", {.Resource = "y", .Since = "yesterday"}, false,
         R"(2 unknown resource id "y"; expected one of: )" + resources},
        {"since before until", {.Since = "a", .Until = "b"}, false,
         R"(2 invalid timestamp "a"; expected YYYY-MM-DD or ISO-8601)"},
        {"until", {.Since = "2024-05-01", .Until = "2024-06-01 00:00:00"}, false,
         R"(2 invalid timestamp "2024-06-01 00:00:00"; expected YYYY-MM-DD or ISO-8601)"},
    };
    for (const auto& c : cases) {
        Fixture f;
        const UsageQuery& q = c.q;
        auto got = c.all ? f.service.UsageAll(ctx::Context::background(), "prof", q)
                         : f.service.Usage(ctx::Context::background(), "prof", q);
        // rfind at position 0 is a prefix test. It tells an expected request apart from an
        // expected failure message.
        if (c.want.rfind("ledger", 0) == 0) {
            ASSERT_TRUE(got.ok()) << c.name << ": " << errs::text(got.error());
            EXPECT_EQ(f.calls, (std::vector<std::string>{"resolve prof", c.want})) << c.name;
        } else {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(failure_of(got.error()), c.want) << c.name;
            EXPECT_TRUE(f.calls.empty()) << c.name << ": nothing is resolved or sent";
        }
    }
}

// The accepted inputs cover a zone, no zone (read as UTC) and a date alone (midnight UTC), and are
// compared by their rfc3339_nano text, so ".250" comes back as ".25". A space separator, a missing
// seconds field, a zone written without a colon, an impossible day and a partial date are all
// refused.
TEST(Billing, TimeBoundsTakeThreeForms) {
    const struct {
        std::string text, want;  // want: the instant, or "" when refused
    } cases[] = {
        {"2024-05-01", "2024-05-01T00:00:00Z"},
        {"2024-06-01T00:00:00Z", "2024-06-01T00:00:00Z"},
        {"2024-05-01T12:30:00+02:00", "2024-05-01T12:30:00+02:00"},
        {"2024-05-01T12:30:00.250-07:30", "2024-05-01T12:30:00.25-07:30"},
        {"2024-05-01T12:30:00", "2024-05-01T12:30:00Z"},
        {"2024-05-01T12:30:00.5", "2024-05-01T12:30:00.5Z"},
        {"2024-05-01 12:30:00", ""},
        {"01/05/2024", ""},
        {"01-05-2024", ""},
        {" 2024-05-01", ""},
        {"2024-05-01 ", ""},
        {"2024-05-01T12:30", ""},
        {"2024-05-01T12:30:00+0200", ""},
        {"2024-02-30", ""},
        {"2024-05", ""},
    };
    for (const auto& c : cases) {
        auto got = ParseTime(c.text);
        if (c.want.empty()) {
            ASSERT_FALSE(got.ok()) << c.text;
            EXPECT_EQ(failure_of(got.error()),
                      "2 invalid timestamp " + text::quote(c.text) + "; expected YYYY-MM-DD or ISO-8601");
            // A refused timestamp yields no non-empty safe message, unlike the limit error checked
            // in GrantsAndPlan.
            EXPECT_EQ(errs::find_safe_message(got.error()).value_or(""), "");
            continue;
        }
        ASSERT_TRUE(got.ok()) << c.text;
        ASSERT_TRUE(got->has_value()) << c.text;
        EXPECT_EQ((*got)->rfc3339_nano(), c.want) << c.text;
    }
    // Empty input is a success with no value, not an error.
    auto none = ParseTime("");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
}

// Although the query asks for offset 30, --all starts at 0. With 100 entries and limit 50, the
// offsets asked are 0, 50 and 100, the last returning nothing. A final quantity of 99 shows the
// entries were concatenated in order.
TEST(Billing, AllReadsEveryBatchFromOffsetZero) {
    Fixture f;
    f.api.entries = 100;
    auto got = f.service.UsageAll(ctx::Context::background(), "prof", {.Meter = "runs", .Limit = 50, .Offset = 30});
    ASSERT_TRUE(got.ok()) << errs::text(got.error());
    EXPECT_EQ(got->size(), 100u);
    EXPECT_EQ(got->back().Quantity, 99);
    const std::string head = "ledger meter=runs resource= since=- until=- limit=50 offset=";
    EXPECT_EQ(f.calls, (std::vector<std::string>{"resolve prof", head + "0", head + "50", head + "100"}));

    Fixture g;
    g.api.grants = 120;
    auto grants = g.service.GrantsAll(ctx::Context::background(), "prof", 50);
    ASSERT_TRUE(grants.ok());
    EXPECT_EQ(grants->size(), 120u);
    // With 120 grants the batch at offset 100 returns only 20, yet a fourth request goes out at
    // 120. So the offset advances by the entries received, and the loop stops on an empty batch.
    EXPECT_EQ(g.calls, (std::vector<std::string>{"resolve prof", "grants limit=50 offset=0", "grants limit=50 offset=50",
                                                 "grants limit=50 offset=100", "grants limit=50 offset=120"}));
}

// Grants with limit 0 is still sent and returns nothing. GrantsAll with limit 0 fails before
// resolving. Plan sends the token the recording resolver hands out, "tok".
TEST(Billing, GrantsAndPlan) {
    Fixture f;
    f.api.grants = 3;
    auto one = f.service.Grants(ctx::Context::background(), "prof", 0, 2);
    ASSERT_TRUE(one.ok());
    EXPECT_TRUE(one->empty());
    auto none = f.service.GrantsAll(ctx::Context::background(), "prof", 0);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(failure_of(none.error()), "2 --limit must be positive with --all");
    // Unlike a bad timestamp, the limit error exposes its text as a safe message.
    EXPECT_EQ(errs::find_safe_message(none.error()), "--limit must be positive with --all");
    f.api.summary.PlanID = "pro";
    auto plan = f.service.Plan(ctx::Context::background(), "prof");
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->PlanID, "pro");
    EXPECT_EQ(plan->BlockReason, "");
    // The failed GrantsAll leaves nothing between the two resolves.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"resolve prof", "grants limit=0 offset=2", "resolve prof",
                                                 "summary as tok"}));
}

}  // namespace
}  // namespace vexamoor::billing
