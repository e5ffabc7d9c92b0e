// Running the selected leaf. Each Leaf carries its run operation (see
// command/leaf.h); a leaf whose group has not landed has none and answers
// exit status 9.
#pragma once

#include <string_view>
#include <vector>

#include "command/parser.h"
#include "command/tree.h"
#include "errs/result.h"

namespace vexamoor::command {

// The Leaf object of an identifier.
const Leaf& leaf_of(LeafId id);

// Runs the selected leaf. A leaf without a run function fails with exit
// status 9: "vexamoor <route>: this command is not available in this build".
errs::Status run_leaf(RuntimeContext& runtime, const Services& services, const ParseContext& options);

// The failure of a selected leaf that has no run function (exit status 9).
errs::Error not_available(const ParseContext& options);
// The same for a route given by its words ("workspace git-credential").
errs::Error not_available(std::string_view route);

// The leaf records that have no run function yet.
std::vector<LeafId> unavailable_leaves();

}  // namespace vexamoor::command
