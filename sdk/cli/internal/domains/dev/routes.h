// The routing table of the loop's HTTP server and the handler in front of
// it: every OPTIONS request under /v1/ is a cross-origin preflight answered
// by the gate; everything else goes to the router.
#pragma once

#include "domains/dev/loop.h"
#include "httprouter/router.h"
#include "ports/http_server.h"

namespace vexamoor::dev {

// The handler the loop's server answers with (set as loop::handler before
// the server starts). It keeps a reference to l.
ports::HTTPHandler handler(loop& l);

// Registers the Studio Protocol routes (/studio/v1/...); defined in
// studio_routes.cpp.
void addStudioRoutes(httprouter::Router& router, loop& l);
// Registers the Local Studio page, its assets and its session directory
// (/studio, /studio/, /studio/local/v1/...); defined in studio_page_routes.cpp.
void addStudioPageRoutes(httprouter::Router& router, loop& l);

}  // namespace vexamoor::dev
