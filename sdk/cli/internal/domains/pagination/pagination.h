// Collecting whole listings for --all: numbered pages or offset batches,
// gathered completely before anything is printed, under fixed bounds (1000
// requests, 10000 records). On any failure nothing collected is returned.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "clierr/clierr.h"
#include "ctx/context.h"
#include "errs/result.h"

namespace vexamoor::pagination {

inline constexpr int kMaxRequests = 1000;
inline constexpr size_t kMaxRecords = 10000;

template <class T>
struct Page {
    std::vector<T> records;
    int64_t total_pages = 0;
};

template <class T>
using PageFetcher = std::function<errs::Result<Page<T>>(const ctx::Context&, int page)>;
template <class T>
using BatchFetcher = std::function<errs::Result<std::vector<T>>(const ctx::Context&, int64_t offset)>;

errs::Error too_many_pages();
errs::Error inconsistent_pages();
errs::Error too_many_records();
errs::Error page_loop_limit();
errs::Error non_positive_limit();
errs::Error oversized_batch();
errs::Error offset_loop_limit();

// Reads the pages of a numbered listing in order from page 1 under the same
// bounds, handing each page's records to `visit`, which returns true to stop
// there (a name lookup ends at its first match; nothing further is read).
template <class T>
errs::Status EachPage(const ctx::Context& c, const PageFetcher<T>& fetch,
                      const std::function<bool(std::vector<T>& records)>& visit) {
    size_t seen = 0;
    for (int page = 1; page <= kMaxRequests; ++page) {
        if (auto e = c.err()) return e;
        auto got = fetch(c, page);
        if (!got.ok()) return got.error();
        Page<T>& p = *got;
        if (seen + p.records.size() > kMaxRecords) return too_many_records();
        seen += p.records.size();
        // What a page holds counts before what it says about the others.
        if (visit(p.records)) return errs::ok();
        if (p.total_pages < 0 || (p.total_pages == 0 && !p.records.empty()) ||
            (page < p.total_pages && p.records.empty())) {
            return inconsistent_pages();
        }
        if (p.total_pages > kMaxRequests) return too_many_pages();
        if (page >= p.total_pages) return errs::ok();
    }
    return page_loop_limit();
}

// All records of a numbered listing, pages from 1, in page order.
template <class T>
errs::Result<std::vector<T>> Pages(const ctx::Context& c, const PageFetcher<T>& fetch) {
    std::vector<T> out;
    auto st = EachPage<T>(c, fetch, [&](std::vector<T>& records) {
        for (auto& r : records) out.push_back(std::move(r));
        return false;
    });
    if (!st.ok()) return st.error();
    return out;
}

// All records of an offset listing fetched `limit` at a time; only an empty
// batch ends the traversal.
template <class T>
errs::Result<std::vector<T>> Offsets(const ctx::Context& c, int64_t limit, const BatchFetcher<T>& fetch) {
    if (limit <= 0) return non_positive_limit();
    std::vector<T> out;
    int64_t offset = 0;
    for (int i = 0; i < kMaxRequests; ++i) {
        if (auto e = c.err()) return e;
        auto got = fetch(c, offset);
        if (!got.ok()) return got.error();
        std::vector<T>& batch = *got;
        if (int64_t(batch.size()) > limit) return oversized_batch();
        if (out.size() + batch.size() > kMaxRecords) return too_many_records();
        if (batch.empty()) return out;
        offset += int64_t(batch.size());
        for (auto& r : batch) out.push_back(std::move(r));
    }
    return offset_loop_limit();
}

}  // namespace vexamoor::pagination
