// Helpers shared by the git service's source files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"

namespace vexamoor::ports {
struct ProcessResult;
}

namespace vexamoor::git {

// The white-space separated fields of s.
std::vector<std::string> whitespaceFields(std::string_view s);
// The lines of s, each trimmed, blank ones dropped, in order.
std::vector<std::string> nonemptyLines(std::string_view s);
// A git command that exited non-zero: git's trimmed standard error, else
// the operation followed by " failed" (exit status 1, no safe message).
errs::Error gitFailure(const ports::ProcessResult& r, const std::string& operation);
// "git" and the arguments, joined by single blanks.
std::string join_args(const std::vector<std::string>& args);
// git's configuration keys of our helper for an origin.
std::string helperKey(const std::string& origin);
std::string pathKey(const std::string& origin);

}  // namespace vexamoor::git
