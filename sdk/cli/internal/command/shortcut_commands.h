// The shortcut command group: list, add and remove. The records, their
// binding to the tree and the run functions; the tables and Leaf objects are
// in shortcut_commands.cpp.
#pragma once

#include <array>
#include <string>

#include "command/leaf.h"

namespace vexamoor::shortcut {
struct Service;
}

namespace vexamoor::command {

struct shortcutListCommand {
    std::string lakehouse;
};
inline constexpr std::array kShortcutListFields{field("lakehouse", &shortcutListCommand::lakehouse)};

struct shortcutAddCommand {
    std::string lakehouse;
    std::string source_lakehouse;
    std::string source_schema;
    std::string source_table;
    std::string alias;
    std::string source_workspace;  // absent: empty
};
inline constexpr std::array kShortcutAddFields{
    field("lakehouse", &shortcutAddCommand::lakehouse),
    field("source-lakehouse", &shortcutAddCommand::source_lakehouse),
    field("source-schema", &shortcutAddCommand::source_schema),
    field("source-table", &shortcutAddCommand::source_table),
    field("alias", &shortcutAddCommand::alias),
    field("source-workspace", &shortcutAddCommand::source_workspace),
};

struct shortcutRemoveCommand {
    std::string lakehouse;
    std::string grant_id;
};
inline constexpr std::array kShortcutRemoveFields{
    field("lakehouse", &shortcutRemoveCommand::lakehouse),
    field("grant-id", &shortcutRemoveCommand::grant_id),
};

errs::Status run_shortcut_list(RuntimeContext& rt, shortcut::Service& svc, shortcutListCommand cmd);
errs::Status run_shortcut_add(RuntimeContext& rt, shortcut::Service& svc, shortcutAddCommand cmd);
errs::Status run_shortcut_remove(RuntimeContext& rt, shortcut::Service& svc, shortcutRemoveCommand cmd);

}  // namespace vexamoor::command
