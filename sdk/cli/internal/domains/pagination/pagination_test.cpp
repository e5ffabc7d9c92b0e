// Whole-listing collection: request counts, bounds and failure classes.
#include "domains/pagination/pagination.h"

#include <gtest/gtest.h>

namespace vexamoor::pagination {
namespace {

// A listing of `pages` numbered pages; `sizes[i]` records on page i+1.
struct FakePages {
    std::vector<size_t> sizes;
    int64_t reported_total;
    int calls = 0;
    PageFetcher<int> fetcher() {
        return [this](const ctx::Context&, int page) -> errs::Result<Page<int>> {
            ++calls;
            Page<int> p;
            p.total_pages = reported_total;
            const size_t n = size_t(page) <= sizes.size() ? sizes[size_t(page) - 1] : 0;
            for (size_t i = 0; i < n; ++i) p.records.push_back(page * 1000 + int(i));
            return p;
        };
    }
};

TEST(Pages, CollectsInOrderOrFailsWithItsClass) {
    struct Case {
        const char* name;
        std::vector<size_t> sizes;
        int64_t total;
        int want_calls;
        size_t want_records;  // when no error
        int want_code;        // 0 for success
        const char* want_msg;
    };
    const Case cases[] = {
        {"three full pages", {100, 100, 100}, 3, 3, 300, 0, ""},
        {"empty listing", {}, 0, 1, 0, 0, ""},
        {"empty middle page", {100, 0, 100}, 3, 2, 0, 6,
         "listing returned inconsistent pagination; retry or request individual pages"},
        {"records with zero total", {5}, 0, 1, 0, 6,
         "listing returned inconsistent pagination; retry or request individual pages"},
        {"negative total", {5}, -1, 1, 0, 6,
         "listing returned inconsistent pagination; retry or request individual pages"},
        {"too many pages", {100}, 1001, 1, 0, 2, "--all exceeds the 1000-request limit; request individual pages"},
        {"exactly 10000 records", std::vector<size_t>(100, 100), 100, 100, 10000, 0, ""},
        {"one page over", std::vector<size_t>(101, 100), 101, 101, 0, 2,
         "--all exceeds the 10000-record limit; request individual pages or offsets"},
    };
    for (const auto& c : cases) {
        FakePages f{c.sizes, c.total};
        auto r = Pages<int>(ctx::Context::background(), f.fetcher());
        EXPECT_EQ(f.calls, c.want_calls) << c.name;
        if (c.want_code == 0) {
            ASSERT_TRUE(r.ok()) << c.name;
            ASSERT_EQ(r->size(), c.want_records) << c.name;
            if (!r->empty()) {
                EXPECT_EQ(r->front(), 1000) << c.name;
            }
            if (c.want_records == 300) {
                EXPECT_EQ((*r)[299], 3099);
            }
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(clierr::ExitCode(r.error()), c.want_code) << c.name;
            EXPECT_EQ(r.error()->message(), c.want_msg) << c.name;
            EXPECT_EQ(*errs::find_safe_message(r.error()), c.want_msg) << c.name;
        }
    }
}

TEST(Pages, CancellationAndFetchErrors) {
    int calls = 0;
    PageFetcher<int> growing = [&](const ctx::Context&, int) -> errs::Result<Page<int>> {
        ++calls;
        return Page<int>{{1}, 5};
    };
    auto c = ctx::Context::background().with_cancel();
    c.cancel();
    calls = 0;
    auto r = Pages<int>(c, growing);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(r.error(), ctx::Canceled());

    auto boom = errs::make("platform said no");
    PageFetcher<int> failing = [&](const ctx::Context&, int) -> errs::Result<Page<int>> { return boom; };
    EXPECT_EQ(Pages<int>(ctx::Context::background(), failing).error(), boom);
}

TEST(Pages, AThousandPagesIsTheBound) {
    int calls = 0;
    PageFetcher<int> one_each = [&](const ctx::Context&, int) -> errs::Result<Page<int>> {
        ++calls;
        return Page<int>{{1}, 1000};
    };
    // 1000 pages of one record each finish exactly at the bound.
    auto ok = Pages<int>(ctx::Context::background(), one_each);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->size(), 1000u);
    EXPECT_EQ(calls, 1000);
}

TEST(EachPage, StopsWhereTheVisitorSaysAndKeepsTheBounds) {
    // A page count that grows with every page.
    int calls = 0;
    PageFetcher<int> growing = [&](const ctx::Context&, int page) -> errs::Result<Page<int>> {
        ++calls;
        return Page<int>{{page}, page + 1};
    };
    struct Case {
        const char* name;
        int stop_at;  // the page whose records end the walk; 0: none
        int want_calls;
        int want_code;
    };
    const Case cases[] = {
        {"a match on page 3 ends the walk", 3, 3, 0},
        {"a match on the last allowed page", 1000, 1000, 0},
        {"no match ends at the request bound", 0, 1000, 2},
    };
    for (const auto& c : cases) {
        calls = 0;
        std::vector<int> seen;
        auto st = EachPage<int>(ctx::Context::background(), growing, [&](std::vector<int>& records) {
            seen.insert(seen.end(), records.begin(), records.end());
            return records.front() == c.stop_at;
        });
        EXPECT_EQ(calls, c.want_calls) << c.name;
        EXPECT_EQ(int(seen.size()), c.want_calls) << c.name;
        EXPECT_EQ(clierr::ExitCode(st.error()), c.want_code) << c.name;
        if (c.want_code != 0) {
            EXPECT_EQ(st.error()->message(), "--all exceeds the 1000-request limit; request individual pages");
        }
    }
    // What a page holds counts even when its total is out of bounds.
    auto first = EachPage<int>(ctx::Context::background(), PageFetcher<int>([](const ctx::Context&, int) {
                                   return errs::Result<Page<int>>(Page<int>{{7}, 5000});
                               }),
                               [](std::vector<int>& r) { return r.front() == 7; });
    EXPECT_TRUE(first.ok());
}

TEST(Offsets, BatchesEndOnlyWhenEmpty) {
    std::vector<int64_t> offsets;
    BatchFetcher<int> fetch = [&](const ctx::Context&, int64_t offset) -> errs::Result<std::vector<int>> {
        offsets.push_back(offset);
        const int64_t n = std::min<int64_t>(50, std::max<int64_t>(0, 120 - offset));
        return std::vector<int>(size_t(n), int(offset));
    };
    auto r = Offsets<int>(ctx::Context::background(), 50, fetch);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 120u);
    EXPECT_EQ(offsets, (std::vector<int64_t>{0, 50, 100, 120}));

    offsets.clear();
    auto zero = Offsets<int>(ctx::Context::background(), 0, fetch);
    EXPECT_TRUE(offsets.empty());
    EXPECT_EQ(zero.error()->message(), "--limit must be positive with --all");
    EXPECT_EQ(clierr::ExitCode(zero.error()), 2);

    BatchFetcher<int> oversized = [](const ctx::Context&, int64_t) -> errs::Result<std::vector<int>> {
        return std::vector<int>(51, 0);
    };
    auto big = Offsets<int>(ctx::Context::background(), 50, oversized);
    EXPECT_EQ(big.error()->message(), "listing exceeded the requested page size");
    EXPECT_EQ(clierr::ExitCode(big.error()), 6);

    BatchFetcher<int> endless = [](const ctx::Context&, int64_t) -> errs::Result<std::vector<int>> {
        return std::vector<int>(1, 0);
    };
    auto loop = Offsets<int>(ctx::Context::background(), 5, endless);
    EXPECT_EQ(loop.error()->message(), "listing exceeds the pagination limit; request individual offsets");

    BatchFetcher<int> flood = [](const ctx::Context&, int64_t) -> errs::Result<std::vector<int>> {
        return std::vector<int>(5000, 0);
    };
    auto many = Offsets<int>(ctx::Context::background(), 5000, flood);
    EXPECT_EQ(many.error()->message(), "--all exceeds the 10000-record limit; request individual pages or offsets");
}

}  // namespace
}  // namespace vexamoor::pagination
