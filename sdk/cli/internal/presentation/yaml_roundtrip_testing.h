// The property that the YAML writer keeps: any text written as a scalar (the
// document itself, a mapping's value in the middle or at the end, sequence
// items, and items written one at a time) reads back as exactly that text
// with a YAML reader (yaml-cpp). Shared by the unit tests and the fuzz target.
#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "presentation/yaml_writer.h"

namespace vexamoor::presentation::testing {

// The first way of writing s that does not read back as s, with what the
// reader saw; nullopt when every way reads back exactly.
inline std::optional<std::string> yaml_round_trip_failure(const std::string& s) {
    auto scalar_of = [](const YAML::Node& n) -> std::optional<std::string> {
        if (!n.IsDefined() || !n.IsScalar()) return std::nullopt;
        return n.Scalar();
    };
    auto mismatch = [&](const char* how, const std::string& doc, const std::optional<std::string>& got) {
        return std::string(how) + ": " + json::compact(json::Value(doc)) +
               (got ? " reads as " + json::compact(json::Value(*got)) : std::string(" reads as no text"));
    };
    const json::Value text(s);
    try {
        const std::string whole = yaml_document(text);
        if (auto got = scalar_of(YAML::Load(whole)); got != s) return mismatch("document", whole, got);

        json::Object members;
        members.push_back(json::Member{"first", text});
        members.push_back(json::Member{"then", json::Value("x")});
        members.push_back(json::Member{"last", text});
        const std::string mapping = yaml_document(json::Value(members));
        const YAML::Node m = YAML::Load(mapping);
        if (auto got = scalar_of(m["first"]); got != s) return mismatch("mapping value", mapping, got);
        if (auto got = scalar_of(m["then"]); got != std::string("x")) return mismatch("next member", mapping, got);
        if (auto got = scalar_of(m["last"]); got != s) return mismatch("last mapping value", mapping, got);

        // Deeper: a mapping inside a sequence inside a mapping.
        json::Object inner;
        inner.push_back(json::Member{"k", text});
        json::Object outer;
        outer.push_back(json::Member{"rows", json::Value(json::Array{json::Value(inner), json::Value(inner)})});
        const std::string nested = yaml_document(json::Value(outer));
        const YAML::Node rows = YAML::Load(nested)["rows"];
        if (!rows.IsSequence() || rows.size() != 2) return mismatch("nested", nested, std::nullopt);
        for (size_t i = 0; i < 2; ++i) {
            if (auto got = scalar_of(rows[i]["k"]); got != s) return mismatch("nested value", nested, got);
        }

        json::Array items{text, json::Value("y"), text};
        std::string one_by_one;
        for (const auto& item : items) one_by_one += yaml_sequence_item(item, 0);
        const YAML::Node seq = YAML::Load(one_by_one);
        if (!seq.IsSequence() || seq.size() != 3) return mismatch("sequence", one_by_one, std::nullopt);
        if (auto got = scalar_of(seq[0]); got != s) return mismatch("sequence item", one_by_one, got);
        if (auto got = scalar_of(seq[1]); got != std::string("y")) return mismatch("next item", one_by_one, got);
        if (auto got = scalar_of(seq[2]); got != s) return mismatch("last sequence item", one_by_one, got);
    } catch (const YAML::Exception& e) {
        return std::string("unreadable YAML for ") + json::compact(text) + ": " + e.what();
    }
    return std::nullopt;
}

}  // namespace vexamoor::presentation::testing
