#include "domains/pagination/pagination.h"

#include "clierr/clierr.h"

namespace vexamoor::pagination {

errs::Error too_many_pages() {
    return clierr::NewPublic(clierr::kInvalidArgument, "--all exceeds the 1000-request limit; request individual pages");
}
errs::Error inconsistent_pages() {
    return clierr::NewPublic(clierr::kNetwork, "listing returned inconsistent pagination; retry or request individual pages");
}
errs::Error too_many_records() {
    return clierr::NewPublic(clierr::kInvalidArgument, "--all exceeds the 10000-record limit; request individual pages or offsets");
}
errs::Error page_loop_limit() {
    return clierr::NewPublic(clierr::kNetwork, "listing exceeds the pagination limit; request individual pages");
}
errs::Error non_positive_limit() { return clierr::NewPublic(clierr::kInvalidArgument, "--limit must be positive with --all"); }
errs::Error oversized_batch() { return clierr::NewPublic(clierr::kNetwork, "listing exceeded the requested page size"); }
errs::Error offset_loop_limit() {
    return clierr::NewPublic(clierr::kNetwork, "listing exceeds the pagination limit; request individual offsets");
}

}  // namespace vexamoor::pagination
