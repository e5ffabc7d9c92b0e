/*
 * Decodes durations from their text form and converts multi-valued header maps both ways. A null
 * value leaves out untouched in both decoders. A duration that is not a string is a type error,
 * and a parse failure is returned as parse_duration gave it. Header decoding assigns out only
 * after every member has passed its checks.
 */
#include "ports/record_codecs.h"

namespace vexamoor::json {

errs::Error Codec<std::chrono::nanoseconds>::decode(const Value& v, std::chrono::nanoseconds& out,
                                                    const DecodeOptions&, const Path& p) {
    if (v.is_null()) return nullptr;
    if (!v.is_string()) return type_error(v, p, "duration");
    auto d = text::parse_duration(v.as_string());
    if (!d.ok()) return d.error();
    out = *d;
    return nullptr;
}

Value Codec<ports::Headers>::encode(const ports::Headers& h, Keys) {
    Object o;
    for (const auto& [name, value] : h.fields()) {
        Member* m = nullptr;
        // Linear search, so names that header_name_equal treats as one share the first spelling's
        // member; each value is appended to that member's array in order.
        for (auto& existing : o) {
            if (ports::header_name_equal(existing.key, name)) {
                m = &existing;
                break;
            }
        }
        if (!m) {
            o.push_back(Member{name, Value::array()});
            m = &o.back();
        }
        m->value.push_back(Value(value));
    }
    return Value(std::move(o));
}

errs::Error Codec<ports::Headers>::decode(const Value& v, ports::Headers& out, const DecodeOptions&,
                                          const Path& p) {
    if (v.is_null()) return nullptr;
    if (!v.is_object()) return type_error(v, p, "object");
    ports::Headers h;
    for (const auto& m : v.as_object()) {
        Path at{&p, m.key, -1};
        // A null member is skipped rather than rejected; errors name the member key and, for
        // items, the index.
        if (m.value.is_null()) continue;
        if (!m.value.is_array()) return type_error(m.value, at, "array");
        const auto& a = m.value.as_array();
        for (size_t i = 0; i < a.size(); ++i) {
            Path item{&at, {}, long(i)};
            if (!a[i].is_string()) return type_error(a[i], item, "string");
            h.add(m.key, a[i].as_string());
        }
    }
    out = std::move(h);
    return nullptr;
}

}  // namespace vexamoor::json
