// Helpers shared by the gateway's area files: hand-decoded answer bodies and
// rows, and the ASCII trim.
#include "adapters/platformapi/call_helpers.h"

#include "adapters/platformapi/wire.h"
#include "ports/failure.h"

namespace vexamoor::platformapi {

bool read_rows(const json::Value& v, ports::JSONRows& out) {
    if (v.is_null()) {
        out.clear();
        return true;
    }
    if (!v.is_array()) return false;
    ports::JSONRows rows;
    for (const auto& r : v.as_array()) {
        if (r.is_null()) {
            rows.emplace_back();
        } else if (r.is_array()) {
            rows.push_back(r.as_array());
        } else {
            return false;
        }
    }
    out = std::move(rows);
    return true;
}

std::optional<json::Value> body_object(std::string_view body) {
    if (body.empty()) return std::nullopt;
    auto v = json::parse(body, {.max_depth = kMaxJSONDepth, .reject_invalid_utf8 = false});
    if (!v.ok() || !v->is_object()) return std::nullopt;
    return std::move(*v);
}

errs::Error malformed_answer() {
    return ports::NewPublicFailure(6, "the VexaMoor platform returned a malformed answer");
}

bool null_answer(std::string_view body) { return trim_ascii_space(body) == "null"; }

std::string trim_ascii_space(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t b = 0, e = s.size();
    while (b < e && ws(s[b])) ++b;
    while (e > b && ws(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace vexamoor::platformapi
