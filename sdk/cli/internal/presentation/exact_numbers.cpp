/*
 * Rewrites JSON numbers for YAML output so that each keeps its exact literal and gains a !!int or
 * !!float tag. The const overload builds a fresh tree, copying each array and object with its
 * members in order. The rvalue overload rewrites the given tree in place through tag_in_place and
 * moves it out, so a large answer is never duplicated. Strings, booleans and null pass through
 * unchanged in both.
 */
#include "presentation/exact_numbers.h"

#include <string_view>

namespace vexamoor::presentation {
namespace {

json::Value tagged(const json::Number& n) {
    const std::string& literal = n.text;
    // Only the literal's text decides the tag: "-7" becomes "!!int -7", while "1.50", "6.02E23"
    // and "1e-3" each become "!!float" plus the literal.
    const bool integer = literal.find_first_of(".eE") == std::string::npos;
    // The tag is stored inside the Number's text, so the writer emits it bare, not as a quoted
    // string.
    return json::Value(json::Number{std::string(integer ? "!!int " : "!!float ") + literal});
}

void tag_in_place(json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Number: v = tagged(v.as_number()); return;
        case json::Kind::Array:
            for (auto& x : v.as_array()) tag_in_place(x);
            return;
        case json::Kind::Object:
            for (auto& m : v.as_object()) tag_in_place(m.value);
            return;
        default: return;
    }
}

}  // namespace

json::Value yaml_number_value(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Number: return tagged(v.as_number());
        case json::Kind::Array: {
            json::Array a;
            a.reserve(v.as_array().size());
            for (const auto& x : v.as_array()) a.push_back(yaml_number_value(x));
            return json::Value(std::move(a));
        }
        case json::Kind::Object: {
            json::Object o;
            o.reserve(v.as_object().size());
            for (const auto& m : v.as_object()) o.push_back(json::Member{m.key, yaml_number_value(m.value)});
            return json::Value(std::move(o));
        }
        default:
            return v;
    }
}

json::Value yaml_number_value(json::Value&& v) {
    tag_in_place(v);
    return std::move(v);
}

}  // namespace vexamoor::presentation
