// Codecs for the value types that shared records hold beyond the json
// module's own: durations (written as "1m30s" duration text) and
// multi-valued HTTP header maps (an object of name to list of values).
#pragma once

#include <chrono>
#include <string>

#include "json/record.h"
#include "ports/http.h"
#include "text/text.h"

namespace vexamoor::json {

template <>
struct Codec<std::chrono::nanoseconds> {
    static constexpr bool composite = false;
    static Value encode(std::chrono::nanoseconds d, Keys) { return Value(text::format_duration(d)); }
    static errs::Error decode(const Value& v, std::chrono::nanoseconds& out, const DecodeOptions&, const Path& p);
    static bool empty(std::chrono::nanoseconds d) { return d.count() == 0; }
    static std::string cell(std::chrono::nanoseconds d) { return text::format_duration(d); }
    static std::string text(std::chrono::nanoseconds d) { return text::format_duration(d); }
};

// Fields of one name are grouped under the spelling first seen, in the order
// names first appear.
template <>
struct Codec<ports::Headers> {
    static constexpr bool composite = true;
    static Value encode(const ports::Headers& h, Keys);
    static errs::Error decode(const Value& v, ports::Headers& out, const DecodeOptions&, const Path& p);
    static bool empty(const ports::Headers& h) { return h.empty(); }
    static std::string cell(const ports::Headers& h) { return html_safe(encode(h, Keys::Json)); }
    static std::string text(const ports::Headers& h) { return value_text(encode(h, Keys::Json)); }
};

}  // namespace vexamoor::json
