// The catalogue's constant rows, one per code.
#pragma once

#include <span>
#include <string_view>

namespace vexamoor::rejection {

struct Row {
    std::string_view code;
    std::string_view kind;
    std::string_view what;
    std::string_view fix;
};

// The 74 rows, grouped by kind.
std::span<const Row> rows();

}  // namespace vexamoor::rejection
