// Writing records and other codec values as JSON text without building their
// value first: a large document (an answer served many times a second, a big
// listing) costs its text and nothing more.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace vexamoor::json {

// As write_to, for a value that stands `level` arrays and objects deep in a
// larger document (an indented form indents it to that depth).
void write_to(std::string& out, const Value& v, const WriteOptions& opts, int level);
// The line break and indentation before an element or member `level` deep
// (indented forms only).
void write_newline(std::string& out, const WriteOptions& opts, int level);

namespace recordwrite {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};

template <class T>
void value(std::string& out, const T& v, const WriteOptions& o, int level);

// An object written member by member: "{" before the first, "{}" when none.
struct Members {
    std::string& out;
    const WriteOptions& o;
    int level;
    bool any = false;

    void key(std::string_view k) {
        out += any ? ',' : '{';
        any = true;
        if (!o.indent.empty()) write_newline(out, o, level + 1);
        write_string(out, k, o.escape_html, o.raw_line_separators);
        out += o.indent.empty() ? ":" : ": ";
    }
    void close() {
        if (!any) {
            out += "{}";
            return;
        }
        if (!o.indent.empty()) write_newline(out, o, level);
        out += '}';
    }
};

// The JSON members of a record, those of embedded records in their place.
template <Record T>
void members(Members& m, const T& rec) {
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    using M = std::remove_cvref_t<decltype(rec.*(f.ptr))>;
                    if constexpr (Record<M>) {
                        if (f.flags & kEmbed) {
                            members(m, rec.*(f.ptr));
                            return;
                        }
                    }
                    if (field_omitted(f, rec, Keys::Json)) return;
                    m.key(f.json_key);
                    value(m.out, rec.*(f.ptr), m.o, m.level + 1);
                }(),
                ...);
        },
        T::fields());
}

template <class T>
void value(std::string& out, const T& v, const WriteOptions& o, int level) {
    if constexpr (std::is_same_v<T, std::string>) {
        write_string(out, v, o.escape_html, o.raw_line_separators);
    } else if constexpr (std::is_same_v<T, Value>) {
        write_to(out, v, o, level);
    } else if constexpr (Record<T>) {
        Members m{out, o, level};
        members(m, v);
        m.close();
    } else if constexpr (is_vector<T>::value) {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& x : v) {
            if (!first) out += ',';
            first = false;
            if (!o.indent.empty()) write_newline(out, o, level + 1);
            value<typename T::value_type>(out, x, o, level + 1);
        }
        if (!o.indent.empty()) write_newline(out, o, level);
        out += ']';
    } else if constexpr (is_string_map<T>::value) {
        Members m{out, o, level};
        for (const auto& [key, x] : v) {
            m.key(key);
            value(out, x, o, level + 1);
        }
        m.close();
    } else if constexpr (Nullable<T>) {
        if (v.has_value()) {
            value<typename T::value_type>(out, *v, o, level);
        } else {
            out += "null";
        }
    } else {
        write_to(out, Codec<T>::encode(v, Keys::Json), o, level);
    }
}

}  // namespace recordwrite

// Appends the JSON text of v, byte for byte what write_to(out, to_json(v),
// opts) appends, without building its value: a large record costs its text
// and nothing more.
template <class T>
void write_encoded(std::string& out, const T& v, const WriteOptions& opts = {}) {
    recordwrite::value(out, v, opts, 0);
}

}  // namespace vexamoor::json
