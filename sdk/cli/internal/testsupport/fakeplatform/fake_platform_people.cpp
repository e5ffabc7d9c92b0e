// The fake platform's routes for users, roles, Workspace members, billing and connections.
#include "testsupport/fakeplatform/fake_platform.h"

namespace vexamoor::testsupport {

void FakePlatform::install_people_routes() {}

}  // namespace vexamoor::testsupport
