// The Studio Protocol's routes on the loop's server.
#include "domains/dev/routes.h"

namespace vexamoor::dev {

void addStudioRoutes(httprouter::Router&, loop&) {}

}  // namespace vexamoor::dev
