// Small pieces the command sources share when they write a leaf's result:
// the renderer of the selected format, null for an empty text, the report of
// a change and the empty text of a result table. Included only by the
// package's own sources.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "command/application.h"
#include "command/mutation.h"
#include "json/record.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

inline presentation::Renderer renderer(RuntimeContext& rt) { return presentation::Renderer{rt.output, rt.flags.output}; }

// A text as a row value: null when empty.
inline json::Any nullable(const std::string& s) { return s.empty() ? json::Any() : json::Any(s); }

// Reports what a changing command did, as WriteMutation does, in the selected
// format and result schema.
inline errs::Status mutation(RuntimeContext& rt, const std::string& action, std::map<std::string, json::Any> result,
                             const std::string& text_line) {
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, action, std::move(result),
                         text_line);
}

inline constexpr std::string_view kNoResults = "No results.";

}  // namespace vexamoor::command
