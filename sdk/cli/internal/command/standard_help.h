// The parser's own help for one route and its short usage line: usage, the
// route's help text, positional arguments, flags (with defaults, allowed
// values and environment variables) and sub-commands under their help groups.
// The reference help adds its own sections after it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "command/parser.h"
#include "command/tree.h"

namespace vexamoor::command {

struct HelpOptions {
    bool compact = true;             // sub-commands' own sub-commands are not listed
    std::string_view program = "vexamoor";
    // Replaces the help text and placeholder of the root --output flag (the
    // retained download destination after a download verb); empty keeps them.
    std::string_view output_help_override = {};
    std::string_view output_placeholder_override = {};
};

// The help text of --output on the download routes, where a retained -o names
// a destination path.
inline constexpr std::string_view kDownloadOutputHelp =
    "Legacy destination path; prefer --output-file PATH. Put format flags before file. VEXAMOOR_OUTPUT always "
    "selects table/json/yaml format, never a destination.";

// "vexamoor workspace show <workspace> [flags]" for the selected nodes (root first).
std::string usage_line(std::span<const Node* const> nodes, std::string_view program = "vexamoor");

// The full standard help of the last node of nodes.
std::string standard_help(std::span<const Node* const> nodes, const HelpOptions& options = {});

}  // namespace vexamoor::command
