#include "app/app.h"

#include <cstdlib>

#include "domains/version/version.h"

namespace vexamoor::app {

std::unique_ptr<command::Application> Build(iox::Reader& input, int input_fd, iox::Writer& output,
                                            iox::Writer& errors) {
    command::Services services;
    // Release checks are not wired yet: the bare help announces nothing.
    services.update_notices = std::make_shared<command::SilentUpdateNotices>();
    services.release_version = version::Service().Current().Version;
    if (const char* profile = std::getenv("VEXAMOOR_PROFILE")) services.facts.environment_profile = profile;
    return std::make_unique<command::Application>(input, input_fd, output, errors, std::move(services));
}

}  // namespace vexamoor::app
