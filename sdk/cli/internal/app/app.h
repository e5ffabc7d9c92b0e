// The composition root: the only place that names concrete adapters and
// services. It builds them once per process and returns the command
// application that runs the command line.
#pragma once

#include <memory>

#include "command/application.h"
#include "iox/io.h"

namespace vexamoor::app {

// The command application over the process's standard streams. Nothing here
// fails: a problem met while building is kept by the value that needs it and
// reported by the commands that use it.
std::unique_ptr<command::Application> Build(iox::Reader& input, int input_fd, iox::Writer& output,
                                            iox::Writer& errors);

}  // namespace vexamoor::app
