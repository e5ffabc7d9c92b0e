// Help output: the standard help of a route (usage, purpose, arguments, flags
// with defaults, allowed values and environment variables, and sub-commands
// under their help groups, not expanded) followed by the route's reference
// sections (pagination, notes, examples).
#pragma once

#include <span>

#include "command/tree.h"
#include "errs/result.h"
#include "iox/io.h"

namespace vexamoor::command {

struct HelpOptions {
    // On the file download routes -o/--output names a destination path.
    bool download_output = false;
};

// The standard help of the node at the end of path.
errs::Status write_standard_help(iox::Writer& out, std::span<const Node* const> path, const HelpOptions& options = {});

// The full reference: standard help, then pagination, notes and examples.
errs::Status write_reference_help(iox::Writer& out, std::span<const Node* const> path,
                                  const HelpOptions& options = {});

}  // namespace vexamoor::command
