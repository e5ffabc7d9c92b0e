/*
 * Builds the loop's one-line reports by plain string concatenation: eventLine drops a Function's
 * routine states and adds an optional parenthesised detail, modelLine makes only the query count
 * plural, and diagnosticLine joins its four parts in a fixed order.
 */
#include "domains/dev/loop_lines.h"

namespace vexamoor::dev {

std::optional<std::string> eventLine(const std::string& kind, const std::string& slug, const std::string& state,
                                     const std::string& detail, bool halted) {
    // Only kind "function" is filtered, so an app's "starting" or "problem" always prints, and a
    // halted Function's "problem" prints.
    if (kind == "function" && (state == "starting" || (state == "problem" && !halted))) return std::nullopt;
    std::string line = kind + " " + slug + ": " + state;
    if (!detail.empty()) line += " (" + detail + ")";
    return line;
}

std::string modelLine(size_t apps, size_t functions, size_t queries) {
    // Apps and functions keep a fixed "(s)", and only queries switch forms: 1 gives "1 query",
    // while 0 or 2 gives "queries".
    return "model: " + std::to_string(apps) + " app(s), " + std::to_string(functions) + " function(s), " +
           std::to_string(queries) + " quer" + (queries == 1 ? "y" : "ies");
}

std::string diagnosticLine(const std::string& severity, const std::string& code, const std::string& path,
                           const std::string& message) {
    return "diagnostic [" + severity + "] " + code + " " + path + ": " + message;
}

}  // namespace vexamoor::dev
