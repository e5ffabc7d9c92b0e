// The build command: the verified Workspace build through the build service.
// The record, its binding to the tree and the run function; the tables and
// the Leaf object are in build_commands.cpp.
#pragma once

#include <array>
#include <string>

#include "command/leaf.h"

namespace vexamoor::build {
class Service;
}

namespace vexamoor::command {

struct buildCommand {
    std::string root = ".";
    std::string out;
    std::string source_sha;
    bool offline = false;
};
inline constexpr std::array kBuildFields{
    field("root", &buildCommand::root),
    field("out", &buildCommand::out),
    field("source-sha", &buildCommand::source_sha),
    field("offline", &buildCommand::offline),
};

errs::Status run_build(RuntimeContext& rt, build::Service& svc, buildCommand cmd);

}  // namespace vexamoor::command
