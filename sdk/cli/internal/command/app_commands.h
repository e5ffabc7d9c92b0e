// The app command group: list and show a Workspace's data apps. The records,
// their binding to the tree and the run functions; the tables and Leaf
// objects are in app_commands.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "command/leaf.h"

namespace vexamoor::apps {
struct Service;
}

namespace vexamoor::command {

struct appListCommand {
    bool all = false;
    std::int64_t page = 1;
    std::int64_t size = 50;
};
inline constexpr std::array kAppListFields{
    field("all", &appListCommand::all),
    field("page", &appListCommand::page),
    field("size", &appListCommand::size),
};

struct appShowCommand {
    std::string reference;
};
inline constexpr std::array kAppShowFields{field("reference", &appShowCommand::reference)};

// The parse is asked for only to apply the --all rule.
errs::Status run_app_list(RuntimeContext& rt, const apps::Service& svc, const ParseContext& pc, appListCommand cmd);
// The root Workspace reference is not passed: only a bound session contains the lookup.
errs::Status run_app_show(RuntimeContext& rt, const apps::Service& svc, appShowCommand cmd);

}  // namespace vexamoor::command
