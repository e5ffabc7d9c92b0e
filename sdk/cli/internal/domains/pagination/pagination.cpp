#include "domains/pagination/pagination.h"

namespace vexamoor::pagination {

errs::Error too_many_pages() {
    return clierr::NewPublic(2, "--all exceeds the 1000-request limit; request individual pages");
}
errs::Error inconsistent_pages() {
    return clierr::NewPublic(6, "listing returned inconsistent pagination; retry or request individual pages");
}
errs::Error too_many_records() {
    return clierr::NewPublic(2, "--all exceeds the 10000-record limit; request individual pages or offsets");
}
errs::Error page_loop_limit() {
    return clierr::NewPublic(6, "listing exceeds the pagination limit; request individual pages");
}
errs::Error non_positive_limit() { return clierr::NewPublic(2, "--limit must be positive with --all"); }
errs::Error oversized_batch() { return clierr::NewPublic(6, "listing exceeded the requested page size"); }
errs::Error offset_loop_limit() {
    return clierr::NewPublic(6, "listing exceeds the pagination limit; request individual offsets");
}

}  // namespace vexamoor::pagination
