// Lexical path helpers of the file adapter: cleaning, joining, splitting and
// relative paths, all without touching the file system.
#pragma once

#include <string>
#include <string_view>

#include "errs/result.h"

namespace vexamoor::filesystem::paths {

// The shortest equivalent path: repeated and trailing slashes, "." elements
// and ".." elements after a named one removed; "" becomes ".".
std::string clean(std::string_view p);
// a and b with one slash between them, cleaned; empty parts are skipped.
std::string join(std::string_view a, std::string_view b);
// Everything but the last element, cleaned ("." when there is no slash).
std::string dir(std::string_view p);
// The last element ("." for an empty path, "/" for a path of slashes).
std::string base(std::string_view p);
bool is_abs(std::string_view p);
// targ relative to base, both cleaned, computed lexically. Fails when one is
// absolute and the other is not, or when base climbs above targ.
errs::Result<std::string> rel(std::string_view base, std::string_view targ);
// p made absolute against the working directory, cleaned.
errs::Result<std::string> abs(std::string_view p);

}  // namespace vexamoor::filesystem::paths
