// The Studio Protocol's routes on the loop's server.
#include <cstdlib>

#include "domains/dev/routes.h"
#include "domains/dev/studio_protocol.h"

namespace vexamoor::dev {

namespace {

using studioHandler = void (*)(loop&, const ctx::Context&, ports::ServerRequest&, ports::ResponseWriter&);

void add(httprouter::Router& router, loop& l, const char* pattern, studioHandler h) {
    auto st = router.Handle(pattern, [&l, h](const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w) {
        h(l, c, r, w);
    });
    // The table is fixed: a pattern the router refuses is a fault of this build.
    if (!st.ok()) std::abort();
}

}  // namespace

void addStudioRoutes(httprouter::Router& router, loop& l) {
    add(router, l, "POST /studio/v1/handshake", handleStudioHandshake);
    add(router, l, "GET /studio/v1/status", handleStudioStatus);
    add(router, l, "POST /studio/v1/select", handleStudioSelect);
    add(router, l, "POST /studio/v1/frame-check", handleStudioFrameCheck);
    add(router, l, "POST /studio/v1/present", handleStudioPresent);
    add(router, l, "GET /studio/v1/present", handleStudioPresentGet);
}

}  // namespace vexamoor::dev
