// Fuzz target for the TOML reader: nothing may crash (toml++ recurses once
// per level of nesting, so a document it builds must stay within the
// reader's depth bound), every accepted document nests no deeper than that
// bound, and a fault always names its place.
// fuzz-sources: sdk/cli/internal/toml/toml.cpp sdk/cli/internal/errs/error.cpp
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toml/toml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vexamoor::toml;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    auto r = parse(in);
    if (!r.ok()) {
        if (vexamoor::errs::text(r.error()).rfind("line ", 0) != 0) std::abort();
        return 0;
    }
    // Walked without recursion: the depth of every node below the root.
    std::vector<std::pair<const Value*, int>> todo;
    for (const auto& m : *r) todo.emplace_back(&m.value, 1);
    while (!todo.empty()) {
        auto [v, depth] = todo.back();
        todo.pop_back();
        if (depth > kMaxDepth) std::abort();
        if (v->is_table()) {
            for (const auto& m : v->as_table()) todo.emplace_back(&m.value, depth + 1);
        } else if (v->is_array()) {
            for (const auto& e : v->as_array()) todo.emplace_back(&e, depth + 1);
        }
    }
    return 0;
}
