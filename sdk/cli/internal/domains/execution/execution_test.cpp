// The execution and sandbox services over a recording platform: optional
// Workspace selection, paging with --all, record counts only where asked,
// the log's continuation with its bounds, and the watch loop.
#include "domains/execution/execution.h"

#include <gtest/gtest.h>

#include <functional>

#include "clierr/clierr.h"
#include "domains/pagination/pagination.h"
#include "domains/sandbox/sandbox.h"
#include "ports/failure.h"

namespace vexamoor::execution {
namespace {

// Workspace id the selector returns for any named reference.
const std::string kWs = "11111111-1111-4111-8111-111111111111";
const ctx::Context bg = ctx::Context::background();

// Host and token every fake sees; the sandbox case checks that both reach the platform call.
auth::Session session() {
    auth::Session s;
    s.Host = "https://platform.example";
    s.Token = "tok";
    return s;
}

class FakeResolver final : public workspace::Resolver {
public:
    // Shared with the other fakes of a Platform, so resolves, selections and API calls land in one
    // ordered list.
    std::vector<std::string>& calls;
    explicit FakeResolver(std::vector<std::string>& c) : calls(c) {}
    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string& profile) override {
        calls.push_back("resolve " + profile);
        return session();
    }
};

// An empty reference selects nothing unless the credentials are bound.
class FakeSelector final : public workspace::Selector {
public:
    std::vector<std::string>& calls;
    std::string bound;
    explicit FakeSelector(std::vector<std::string>& c) : calls(c) {}
    // Fails the test if called: execution operations select only optionally.
    errs::Result<workspace::Selection> Select(const ctx::Context&, const std::string&, const std::string&,
                                              bool) override {
        ADD_FAILURE() << "executions select optionally";
        return errs::make("unexpected");
    }
    errs::Result<workspace::Selection> SelectOptional(const ctx::Context&, const std::string& ref,
                                                      const std::string&) override {
        // An empty reference is recorded as "-".
        calls.push_back("select-optional " + (ref.empty() ? std::string("-") : ref));
        // A named reference always yields kWs; an empty one yields bound, which starts empty.
        return workspace::Selection{session(), ref.empty() ? bound : kWs};
    }
    errs::Status VerifySelection(const ctx::Context&, const workspace::Selection&) override { return {}; }
};

// Sets both record counts so tests can check which operations drop them. CreatedAt is 0.25 s past
// the second, which renders as "2023-11-14T22:13:20.25Z" with the trailing zeros trimmed.
ports::Execution execution(std::string status, int n = 1) {
    ports::Execution e;
    e.ID = "e0000000-0000-4000-8000-00000000000" + std::to_string(n % 10);
    e.Type = "job";
    e.Status = std::move(status);
    e.Trigger = "user";
    e.CreatedAt = timeutil::Time::from_unix(1700000000, 250000000);
    e.DurationMS = 1200;
    e.RecordsRead = 10;
    e.RecordsWritten = 5;
    return e;
}

class FakeAPI final : public API {
public:
    std::vector<std::string>& calls;
    explicit FakeAPI(std::vector<std::string>& c) : calls(c) {}
    // Its length is the page count reported on every page.
    std::vector<int> page_sizes;  // items per platform page
    std::vector<ports::Execution> polls;  // one per Execution call; the last repeats
    size_t polled = 0;
    // The next offset of a log page read at `offset`; nullopt ends the log.
    std::function<std::optional<int64_t>(int64_t offset)> next_offset = [](int64_t) { return std::nullopt; };
    int log_requests = 0;

    errs::Status CancelExecution(const ctx::Context&, const std::string&, const std::string&,
                                 const std::string& id) override {
        calls.push_back("cancel " + id);
        return {};
    }
    errs::Result<ports::Execution> Execution(const ctx::Context&, const std::string&, const std::string&,
                                             const std::string& id) override {
        calls.push_back("get " + id);
        // Index clamps to the last entry, so a one-element list answers every poll with the same
        // status.
        return polls[std::min(polled++, polls.size() - 1)];
    }
    errs::Result<ports::ExecutionLogPage> ExecutionLogs(const ctx::Context&, const std::string&, const std::string&,
                                                        const std::string& id, int64_t limit,
                                                        int64_t offset) override {
        // Only the first five requests are recorded, so the thousand-request cases leave a short
        // call list.
        if (++log_requests <= 5) calls.push_back("logs " + id + " limit=" + std::to_string(limit) + " offset=" + std::to_string(offset));
        ports::ExecutionLogPage p;
        // One line per page, stamped offset seconds after the base in a +7200 s zone, so the first
        // line reads "2023-11-15T00:13:20+02:00".
        p.Items.push_back({timeutil::Time::from_unix(1700000000 + offset, 0, 7200), "info", "at " + std::to_string(offset)});
        p.NextOffset = next_offset(offset);
        return p;
    }
    errs::Result<ports::ExecutionPage> ListExecutions(const ctx::Context&, const std::string&, const std::string&,
                                                      const std::string& ws, int64_t page, int64_t size) override {
        calls.push_back("list ws=" + (ws.empty() ? std::string("-") : ws) + " page=" + std::to_string(page) +
                        " size=" + std::to_string(size));
        ports::ExecutionPage p;
        p.Page = page;
        p.Pages = int64_t(page_sizes.size());
        // Pages outside 1..Pages return no items, so page 0 from the List test yields an empty
        // listing.
        if (page >= 1 && page <= p.Pages) {
            for (int i = 0; i < page_sizes[size_t(page - 1)]; ++i) p.Items.push_back(execution("completed", i));
        }
        return p;
    }
};

// Wires the fakes into a Service. The injected wait advances clock instead of sleeping, so a
// ten-minute watch runs instantly and pauses can be counted.
struct Platform {
    std::vector<std::string> calls;
    FakeResolver resolver{calls};
    FakeSelector selector{calls};
    FakeAPI api{calls};
    ctx::Clock::time_point clock{};
    int pauses = 0;
    // Aggregate order is auth, workspaces, api, wait, now.
    Service service{&resolver, &selector, &api,
                    [this](const ctx::Context&, std::chrono::nanoseconds d) -> errs::Status {
                        ++pauses;
                        EXPECT_EQ(d, std::chrono::seconds(2));
                        clock += std::chrono::duration_cast<ctx::Clock::duration>(d);
                        return {};
                    },
                    [this] { return clock; }};
};

TEST(Executions, ListingSelectsOptionally) {
    Platform p;
    p.api.page_sizes = {2};
    // No reference and nothing bound: the selection is empty and the listing spans every
    // Workspace.
    auto none = p.service.List(bg, "work", "", 1, 50);
    ASSERT_TRUE(none.ok());
    ASSERT_EQ(none->size(), 2u);
    EXPECT_EQ((*none)[0].CreatedAt, "2023-11-14T22:13:20.25Z");
    EXPECT_EQ((*none)[0].DurationMS, 1200);
    EXPECT_EQ((*none)[0].RecordsRead, std::nullopt) << "listings never carry record counts";
    // Page 0 and size 0 reach the platform unchanged.
    ASSERT_TRUE(p.service.List(bg, "work", "finance", 0, 0).ok());
    p.selector.bound = kWs;  // credentials bound to one Workspace always select it
    ASSERT_TRUE(p.service.List(bg, "work", "", 3, 7).ok());
    EXPECT_EQ(p.calls, (std::vector<std::string>{"select-optional -", "list ws=- page=1 size=50",
                                                 "select-optional finance", "list ws=" + kWs + " page=0 size=0",
                                                 "select-optional -", "list ws=" + kWs + " page=3 size=7"}));
}

TEST(Executions, ListAllReadsEveryPageOfAHundred) {
    Platform p;
    // 100 + 100 + 7 = 207 records from three requests of size 100.
    p.api.page_sizes = {100, 100, 7};
    auto all = p.service.ListAll(bg, "work", "");
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), 207u);
    EXPECT_EQ(p.calls, (std::vector<std::string>{"select-optional -", "list ws=- page=1 size=100",
                                                 "list ws=- page=2 size=100", "list ws=- page=3 size=100"}));
    // The collector's bounds apply: more than 1000 pages are refused.
    Platform endless;
    // 1001 pages of one item each; the collector refuses them rather than reading them all.
    endless.api.page_sizes.assign(1001, 1);
    auto refused = endless.service.ListAll(bg, "work", "");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error()->message(), pagination::too_many_pages()->message());
}

TEST(Executions, ViewCarriesRecordCountsAndCancelReachesThePlatform) {
    Platform p;
    p.api.polls = {execution("completed")};
    // View must pass a missing count through as nullopt, not as zero.
    p.api.polls[0].RecordsWritten.reset();
    auto v = p.service.View(bg, "work", "e1");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->RecordsRead, 10);
    EXPECT_EQ(v->RecordsWritten, std::nullopt);
    ASSERT_TRUE(p.service.Cancel(bg, "work", "e1").ok());
    EXPECT_EQ(p.calls, (std::vector<std::string>{"resolve work", "get e1", "resolve work", "cancel e1"}));

    std::vector<std::string> calls;
    FakeResolver resolver{calls};
    // The sandbox fake fails with code 4; the case checks that sandbox::Service cancels with the
    // resolved host and token and keeps that code.
    struct Sandboxes final : sandbox::API {
        std::vector<std::string>& calls;
        explicit Sandboxes(std::vector<std::string>& c) : calls(c) {}
        errs::Status CancelSandbox(const ctx::Context&, const std::string& origin, const std::string& token,
                                   const std::string& id) override {
            calls.push_back("cancel sandbox " + id + " at " + origin + " with " + token);
            return ports::NewFailure(4, "resource not found");
        }
    } api{calls};
    sandbox::Service sandboxes{&resolver, &api};
    EXPECT_EQ(clierr::ExitCode(sandboxes.Cancel(bg, "work", "s1").error()), 4);
    EXPECT_EQ(calls, (std::vector<std::string>{"resolve work", "cancel sandbox s1 at https://platform.example with tok"}));
}

TEST(Executions, LogsFollowTheContinuationWithinBounds) {
    struct Case {
        std::string name;
        std::function<std::optional<int64_t>(int64_t)> next;
        int requests;
        std::string error{};  // empty: every line is returned
    };
    // Traces at limit 200. Three pages: offsets 0, 200, 400, then nullopt. Going back: 0 to 200,
    // then 100 ≤ 200 fails on request 2. A thousand pages: offsets 0..999, ending at 999. A
    // thousand and one: offset 999 still names 1000, so request 1000 hits the bound.
    const Case cases[] = {
        {"three pages", [](int64_t o) { return o < 400 ? std::optional<int64_t>(o + 200) : std::nullopt; }, 3},
        {"a next offset of 0 on the first page repeats it", [](int64_t) { return std::optional<int64_t>(0); }, 1,
         "execution logs returned inconsistent pagination; retry"},
        {"a continuation that goes back", [](int64_t o) { return std::optional<int64_t>(o == 0 ? 200 : 100); }, 2,
         "execution logs returned inconsistent pagination; retry"},
        {"exactly a thousand pages", [](int64_t o) { return o < 999 ? std::optional<int64_t>(o + 1) : std::nullopt; },
         1000},
        {"a thousand and one pages", [](int64_t o) { return o < 1000 ? std::optional<int64_t>(o + 1) : std::nullopt; },
         1000, "execution logs exceed the pagination limit; raise --limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform p;
        p.api.next_offset = c.next;
        auto got = p.service.Logs(bg, "work", "e1", 200);
        EXPECT_EQ(p.api.log_requests, c.requests);
        if (!c.error.empty()) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error()->message(), c.error);
            EXPECT_EQ(clierr::ExitCode(got.error()), 6);
            continue;
        }
        ASSERT_TRUE(got.ok());
        // The fake gives one line per page, so the line count equals the request count.
        ASSERT_EQ(got->size(), size_t(c.requests));
        EXPECT_EQ((*got)[0].Timestamp, "2023-11-15T00:13:20+02:00");
    }
    // A separate run records the calls of the three-page case, with offsets following the
    // platform.
    Platform p;
    p.api.next_offset = cases[0].next;
    ASSERT_TRUE(p.service.Logs(bg, "work", "e1", 200).ok());
    EXPECT_EQ(p.calls, (std::vector<std::string>{"resolve work", "logs e1 limit=200 offset=0",
                                                 "logs e1 limit=200 offset=200", "logs e1 limit=200 offset=400"}));
}

TEST(Executions, WatchEndsOnAFinalStatusOrTheDeadline) {
    const struct {
        std::vector<std::string> statuses;
        std::vector<std::string> changes;
        bool failed;
        std::string error;
    } cases[] = {
        {{"queued", "running", "running", "failed"}, {"queued", "running", "failed"}, true, ""},
        {{"completed"}, {"completed"}, false, ""},
        {{"running", "cancelled"}, {"running", "cancelled"}, true, ""},
        {{"running"}, {"running"}, false, "timed out waiting for the execution to finish"},
    };
    for (const auto& c : cases) {
        Platform p;
        // The last status repeats, so the running-only case polls until the deadline.
        for (const auto& s : c.statuses) p.api.polls.push_back(execution(s));
        std::vector<std::string> changes;
        auto got = p.service.Watch(bg, "work", "e1", [&](const Record& r) -> errs::Status {
            EXPECT_EQ(r.RecordsRead, std::nullopt);
            changes.push_back(r.Status);
            return {};
        });
        EXPECT_EQ(changes, c.changes);
        if (!c.error.empty()) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error()->message(), c.error);
            EXPECT_EQ(clierr::ExitCode(got.error()), 6);
            // After 300 pauses the clock sits exactly at 600 s. That poll is not past the
            // deadline, so a 301st pause moves it to 602 s before the timeout.
            EXPECT_EQ(p.pauses, 301);  // the poll at exactly 10 minutes still pauses once more
            continue;
        }
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(got->Failed, c.failed);
        EXPECT_EQ(got->Last.Status, c.statuses.back());
    }
    // A failing callback ends the watch; so does a cancelled context.
    Platform p;
    p.api.polls = {execution("running")};
    // The callback's error comes back unchanged from the first poll.
    EXPECT_EQ(p.service.Watch(bg, "work", "e1", [](const Record&) { return errs::Status(errs::make("closed")); })
                  .error()
                  ->message(),
              "closed");
    // Uses the default wait and now. The context is already cancelled, so the first pause returns
    // ctx::Canceled while the execution is still running.
    Service real{&p.resolver, &p.selector, &p.api};
    const ctx::Context cancelled = bg.with_cancel();
    cancelled.cancel();
    EXPECT_TRUE(errs::is(real.Watch(cancelled, "work", "e1", nullptr).error(), ctx::Canceled()));
}

}  // namespace
}  // namespace vexamoor::execution
