#include "presentation/exact_numbers.h"

#include <string_view>

namespace vexamoor::presentation {

json::Value yaml_number_value(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Number: {
            const std::string& literal = v.as_number().text;
            const bool integer = literal.find_first_of(".eE") == std::string::npos;
            return json::Value(json::Number{std::string(integer ? "!!int " : "!!float ") + literal});
        }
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

}  // namespace vexamoor::presentation
