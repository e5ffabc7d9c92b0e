// The fake platform's routes for credentials, grants, secrets, static updates, publications and executions.
#include "testsupport/fakeplatform/fake_platform.h"

namespace vexamoor::testsupport {

void FakePlatform::install_secrets_routes() {}

}  // namespace vexamoor::testsupport
