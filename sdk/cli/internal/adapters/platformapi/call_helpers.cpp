// Helpers shared by the gateway's area files: hand-decoded answer bodies and
// rows, and the ASCII trim.
#include "adapters/platformapi/call_helpers.h"

#include "adapters/platformapi/wire.h"
#include "clierr/clierr.h"
#include "ports/failure.h"
#include "text/text.h"

namespace vexamoor::platformapi {

namespace {

// Rows read from a document.
bool rows_of(const json::Value& v, ports::JSONRows& out) {
    // A JSON null means no rows, so it clears out and succeeds.
    if (v.is_null()) {
        out.clear();
        return true;
    }
    if (!v.is_array()) return false;
    ports::JSONRows rows;
    for (auto& r : v.as_array()) {
        // A null row becomes an empty row, so later rows keep their positions.
        if (r.is_null()) {
            rows.push_back({});
        } else if (!r.is_array()) {
            return false;
        } else {
            rows.push_back(r.as_array());
        }
    }
    // Rows are built in a local and assigned only at the end, which keeps out unchanged when a
    // later row is refused.
    out = std::move(rows);
    return true;
}

}  // namespace

bool read_rows(const json::Value& v, ports::JSONRows& out) { return rows_of(v, out); }
bool read_rows(json::Value&& v, ports::JSONRows& out) { return rows_of(v, out); }

std::optional<json::Value> body_object(std::string_view body) {
    if (body.empty()) return std::nullopt;
    // Nesting is capped at kMaxJSONDepth, and invalid UTF-8 is not refused while parsing.
    auto v = json::parse(body, {.max_depth = kMaxJSONDepth, .reject_invalid_utf8 = false});
    if (!v.ok() || !v->is_object()) return std::nullopt;
    return std::move(*v);
}

errs::Error malformed_answer() {
    return ports::NewPublicFailure(clierr::kNetwork, "the VexaMoor platform returned a malformed answer");
}

// Because of the trim, " null\n" counts as null while "nullx" does not.
bool null_answer(std::string_view body) { return text::trim_space(body) == "null"; }

}  // namespace vexamoor::platformapi
