// The Local Studio page's routes on the loop's server.
#include "domains/dev/routes.h"

namespace vexamoor::dev {

void addStudioPageRoutes(httprouter::Router&, loop&) {}

}  // namespace vexamoor::dev
