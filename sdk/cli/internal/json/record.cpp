/*
 * Out-of-line parts of the record codecs: a decode path rendered as text, the error messages that
 * quote it, and the conversions of doubles, times and raw JSON values to cell and plain text. The
 * errors are built from a Path chain that each container decode extends as it descends.
 */
#include "json/record.h"

#include <charconv>
#include <cmath>

namespace vexamoor::json {

// The text is built recursively from the root: an index adds "[i]" with no dot, a key adds ".key"
// after a non-empty parent, and an empty key adds nothing; root, "items", index 2, "name" gives
// "items[2].name".
std::string Path::str() const {
    std::string parent_text = parent ? parent->str() : std::string();
    if (index >= 0) return parent_text + "[" + std::to_string(index) + "]";
    if (key.empty()) return parent_text;
    if (parent_text.empty()) return std::string(key);
    return parent_text + "." + std::string(key);
}

std::string_view kind_name(const Value& v) {
    switch (v.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return "bool";
        case Kind::Number: return "number";
        case Kind::String: return "string";
        case Kind::Array: return "array";
        case Kind::Object: return "object";
    }
    // Reached only for a kind value outside the listed enumerators.
    return "value";
}

errs::Error type_error(const Value& got, const Path& at, std::string_view want) {
    std::string what(kind_name(got));
    // A number also shows its literal text: 3.5 decoded at path "a.b" into an int reads "json:
    // cannot unmarshal number 3.5 into field a.b of type int"; an empty path says "value" instead.
    if (got.is_number()) what += " " + got.as_number().text;
    std::string where = at.str();
    std::string msg = "json: cannot unmarshal " + what + " into ";
    msg += where.empty() ? "value" : "field " + where;
    msg += " of type " + std::string(want);
    return errs::make(std::move(msg));
}

errs::Error unknown_field_error(std::string_view key) {
    return errs::make("json: unknown field \"" + errs::outside(std::string(key)) + "\"");
}

errs::Error missing_field_error(const Path& at, std::string_view key) {
    // A child path of at is built so the message names the full dotted location of the absent key.
    Path p{&at, key, -1};
    return errs::make("json: missing required field \"" + errs::outside(p.str()) + "\"");
}

errs::Error Codec<double>::decode(const Value& v, double& out, const DecodeOptions&, const Path& p) {
    // Null leaves out unchanged; a number that to_double cannot convert gets the same type error
    // as a non-number.
    if (v.is_null()) return nullptr;
    auto d = v.is_number() ? v.to_double() : std::nullopt;
    if (!d) return type_error(v, p, "float64");
    out = *d;
    return nullptr;
}

std::string Codec<double>::cell(double d) {
    // Shortest text in %g style: exponent form below 1e-4 or from 1e21 on.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    char buf[64];
    const double a = std::fabs(d);
    std::to_chars_result r;
    // Zero skips this test and prints in fixed form; 1e20 prints fixed as "100000000000000000000",
    // while 1e21 switches to scientific.
    if (a != 0 && (a < 1e-4 || a >= 1e21)) {
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    } else {
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    }
    return std::string(buf, r.ptr);
}

errs::Error Codec<timeutil::Time>::decode(const Value& v, timeutil::Time& out, const DecodeOptions&,
                                          const Path& p) {
    // Null leaves out unchanged, a non-string is a type error, and a text parse failure is
    // returned as is.
    if (v.is_null()) return nullptr;
    if (!v.is_string()) return type_error(v, p, "time");
    auto t = timeutil::parse_rfc3339(v.as_string());
    if (!t.ok()) return t.error();
    out = *t;
    return nullptr;
}

std::string value_cell(const Value& v) {
    switch (v.kind()) {
        // Null and the empty string both show "-"; arrays and objects go through html_safe.
        case Kind::Null: return "-";
        case Kind::Bool: return v.as_bool() ? "yes" : "no";
        case Kind::Number: return v.as_number().text;
        case Kind::String: return v.as_string().empty() ? "-" : v.as_string();
        default: return html_safe(v);
    }
}

// Arrays print as "[a b]" and objects as "map[k:v ...]" in member order, recursively;
// {"a":1,"b":[true]} gives "map[a:1 b:[true]]".
std::string value_text(const Value& v) {
    switch (v.kind()) {
        case Kind::Null: return "<nil>";
        case Kind::Bool: return v.as_bool() ? "true" : "false";
        case Kind::Number: return v.as_number().text;
        case Kind::String: return v.as_string();
        case Kind::Array: {
            std::string out = "[";
            bool first = true;
            for (const auto& x : v.as_array()) {
                if (!first) out += ' ';
                first = false;
                out += value_text(x);
            }
            return out + "]";
        }
        case Kind::Object: {
            std::string out = "map[";
            bool first = true;
            for (const auto& m : v.as_object()) {
                if (!first) out += ' ';
                first = false;
                out += m.key + ":" + value_text(m.value);
            }
            return out + "]";
        }
    }
    return {};
}

}  // namespace vexamoor::json
