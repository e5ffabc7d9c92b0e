// Starting the loop's local HTTP server: a port outside the stable App
// ports, the broker origin the children and pages are given, and serving
// the loop's handler under the run's context.
#pragma once

#include <memory>
#include <set>

#include "ctx/context.h"
#include "domains/dev/loop.h"
#include "errs/result.h"
#include "ports/http_server.h"

namespace vexamoor::dev {

// The stable ports of the stored plan's supported Apps; empty with no App
// port base or when the range does not fit.
std::set<int> stableAppPortSet(loop& l);

// Listens (up to 64 attempts on a system-picked port), records the broker
// origin and serves handler with a 10 s header limit and no other.
errs::Result<std::unique_ptr<ports::ServingHTTP>> startServer(const ctx::Context& c, loop& l,
                                                              ports::HTTPServerFactory& factory,
                                                              ports::HTTPHandler handler);

}  // namespace vexamoor::dev
