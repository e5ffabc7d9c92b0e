// The composition root: the only place that names concrete adapters and
// services. It builds them once per process and returns the command
// application that runs the command line: what help, the version and the
// other unwired leaves use at once, the rest when the command line first
// needs it (command::Services::complete).
#pragma once

#include <memory>
#include <string>

#include "command/application.h"
#include "iox/io.h"

namespace vexamoor::app {

// Where releases come from and the key that verifies them. An empty key means
// no release configuration: no version check, no self-update, no notice.
struct ReleaseSettings {
    std::string origin;
    std::string trusted_key;
    std::string extra_ca_file;  // a CA certificate file trusted besides the system's
    // The version whose managed Build toolchain and Function execution runtime
    // are used; empty: this build's own.
    std::string toolchain_version = {};
};

// The settings this build was configured with.
ReleaseSettings BuiltInReleaseSettings();

// The command application over the process's standard streams. Nothing here
// fails: a problem met while building is kept by the value that needs it and
// reported by the commands that use it.
std::unique_ptr<command::Application> Build(iox::Reader& input, int input_fd, iox::Writer& output,
                                            iox::Writer& errors,
                                            const ReleaseSettings& release = BuiltInReleaseSettings());

// Waits for the threads that the wiring's adapters start only to hide latency
// (the HTTP library's preload) to end. The process calls it once the command
// has run, before it exits: exit-time cleanup of the libraries must not run
// beside a thread that is still inside them.
void Finish();

}  // namespace vexamoor::app
