// Lines the loop prints that depend only on what they report: supervision
// events, the Model summary and its diagnostics.
#pragma once

#include <optional>
#include <string>

namespace vexamoor::dev {

// A supervised process's state change as the loop prints it, or nothing: a
// Function's "starting", and a Function's "problem" while it is not halted,
// are not printed.
std::optional<std::string> eventLine(const std::string& kind, const std::string& slug, const std::string& state,
                                     const std::string& detail, bool halted);

// "model: N app(s), N function(s), N query|queries".
std::string modelLine(size_t apps, size_t functions, size_t queries);

// "diagnostic [severity] code path: message".
std::string diagnosticLine(const std::string& severity, const std::string& code, const std::string& path,
                           const std::string& message);

}  // namespace vexamoor::dev
