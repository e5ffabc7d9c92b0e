// The Local Studio page's routes on the loop's server.
#include <cstdlib>

#include "domains/dev/routes.h"
#include "domains/dev/studio_page.h"

namespace vexamoor::dev {

void addStudioPageRoutes(httprouter::Router& router, loop& l) {
    const auto must = [](errs::Status st) {
        // The table is fixed: a pattern the router refuses is a fault of this build.
        if (!st.ok()) std::abort();
    };
    must(router.Handle("GET /studio", handleLocalStudioRedirect));
    const ports::HTTPHandler sessions = [&l](const ctx::Context& c, ports::ServerRequest& r,
                                             ports::ResponseWriter& w) { handleLocalStudioSessions(l, c, r, w); };
    must(router.Handle("GET /studio/local/v1/sessions", sessions));
    must(router.Handle("POST /studio/local/v1/sessions", sessions));
    must(router.Handle("GET /studio/", [&l](const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w) {
        handleLocalStudioAsset(l, c, r, w);
    }));
}

}  // namespace vexamoor::dev
