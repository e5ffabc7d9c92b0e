// Help output: the parser's standard help of a route followed by the route's
// reference sections (pagination, notes, examples).
#pragma once

#include <span>

#include "command/standard_help.h"
#include "command/tree.h"
#include "errs/result.h"
#include "iox/io.h"

namespace vexamoor::command {

// The full reference of the node at the end of path: standard help, then
// pagination, notes and examples. Fails only when the standard help cannot be
// written.
errs::Status write_reference_help(iox::Writer& out, std::span<const Node* const> path,
                                  const HelpOptions& options = {});

}  // namespace vexamoor::command
