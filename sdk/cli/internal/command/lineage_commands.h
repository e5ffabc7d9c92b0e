// The lineage command group: show. The record, its binding to the tree and
// the run function; the tables and the Leaf object are in lineage_commands.cpp.
#pragma once

#include <array>
#include <string>

#include "command/leaf.h"

namespace vexamoor::lineage {
struct Service;
}

namespace vexamoor::command {

struct lineageShowCommand {
    std::string table;
};
inline constexpr std::array kLineageShowFields{field("table", &lineageShowCommand::table)};

errs::Status run_lineage_show(RuntimeContext& rt, lineage::Service& svc, lineageShowCommand cmd);

}  // namespace vexamoor::command
