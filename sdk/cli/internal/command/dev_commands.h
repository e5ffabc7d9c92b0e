// The dev command: the local development loop of the checkout, which runs
// until the command is interrupted. The record, its binding to the tree, the
// options it hands the loop and the run function; the flag table and the
// Leaf object are in dev_commands.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "command/leaf.h"
#include "domains/dev/options.h"

namespace vexamoor::dev {
class Service;
}

namespace vexamoor::command {

struct devCommand {
    std::string lakehouse{};
    std::string host = "127.0.0.1";
    std::int64_t port = 0;
    std::int64_t app_port_base = 0;
    bool no_browser = false;
    bool no_functions = false;
    bool managed = false;
    std::string directory{};  // empty: the working directory
};
inline constexpr std::array kDevFields{
    field("lakehouse", &devCommand::lakehouse),   field("host", &devCommand::host),
    field("port", &devCommand::port),             field("app-port-base", &devCommand::app_port_base),
    field("no-browser", &devCommand::no_browser), field("no-functions", &devCommand::no_functions),
    field("managed", &devCommand::managed),       field("directory", &devCommand::directory),
};

// The loop's options from the record, the root profile name, whether input
// is interactive, and where the loop's lines go. A browser is opened only for
// interactive input, never with --no-browser or --managed.
dev::Options devOptions(const devCommand& cmd, const std::string& profile, bool interactive, iox::Writer* output);

// Runs the loop until the command's context ends; a hang-up ends it as an
// interrupt does.
errs::Status run_dev(RuntimeContext& rt, dev::Service& svc, devCommand cmd);

}  // namespace vexamoor::command
