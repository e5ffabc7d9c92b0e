// Binding of leaf records to run operations. A leaf is its parsed options (the
// parse context) and a run function; the command application calls
// run_leaf once per command line with the state it built.
#pragma once

#include <vector>

#include "command/leaf_ids.h"
#include "command/parser.h"
#include "errs/result.h"

namespace vexamoor::command {

// Defined by the command application: the per-command state (streams,
// contexts, resolved common flags) and the services the wiring built.
struct RuntimeContext;
struct Services;

using RunFunction = errs::Status (*)(RuntimeContext& runtime, const Services& services, const ParseContext& options);

// The run function bound to a leaf record, or null while its service has not
// landed in this build.
RunFunction run_function(LeafId id);

// Runs the selected leaf. A leaf without a run function fails with exit
// status 9: "vexamoor <route>: this command is not available in this build".
errs::Status run_leaf(RuntimeContext& runtime, const Services& services, const ParseContext& options);

// The leaf records that have no run function yet.
std::vector<LeafId> unavailable_leaves();

}  // namespace vexamoor::command
