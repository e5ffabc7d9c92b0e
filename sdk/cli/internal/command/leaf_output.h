// Small pieces the command sources share when they write a leaf's result:
// the renderer of the selected format, null for an empty text, the report of
// a change, the empty text of a result table and platform text on a progress
// line. Included only by the package's own sources.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "command/application.h"
#include "command/mutation.h"
#include "json/record.h"
#include "presentation/renderer.h"
#include "redact/redact.h"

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

// A platform value on a progress line for the terminal (a watched status):
// the credentials the process holds (null: none) taken out, and controls
// shown as a table shows them.
inline std::string progress_value(const redact::Registry* held, std::string_view value) {
    return presentation::table_cell(held ? redact::Replace(value, held->Values()) : std::string(value));
}

}  // namespace vexamoor::command
