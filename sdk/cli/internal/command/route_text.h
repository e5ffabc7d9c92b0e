// The fixed texts that the help reference adds to a route: how it pages its
// results and its notes (compatibility windows, exit codes, budgets), keyed by
// canonical route.
#pragma once

#include <string_view>

namespace vexamoor::command {

// Empty when the route has no pagination description.
std::string_view pagination_description(std::string_view route);
// Empty when the route has no note.
std::string_view route_note(std::string_view route);

}  // namespace vexamoor::command
