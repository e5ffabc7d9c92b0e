// Slash-separated paths handled lexically, without touching the file system
// (local paths and release paths alike).
#pragma once

#include <string>
#include <string_view>

namespace vexamoor::slashpath {

// The shortest equivalent path: repeated and trailing slashes, "." elements
// and ".." elements after a named one removed ("/.." is "/"); "" becomes ".".
std::string clean(std::string_view p);

}  // namespace vexamoor::slashpath
