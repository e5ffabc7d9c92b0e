// The fake platform's routes for agents, ask, Functions and Workspace source.
#include "testsupport/fakeplatform/fake_platform.h"

namespace vexamoor::testsupport {

void FakePlatform::install_functions_routes() {}

}  // namespace vexamoor::testsupport
