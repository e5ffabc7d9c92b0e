// The TOML reader over toml++, which stays inside this file: compiled
// header-only with exceptions and formatters off, so that nothing else pays
// for its templates and no shared library loads at start-up.
#define TOML_HEADER_ONLY 1
// With exceptions off, toml::parse reports faults in its returned parse_result. parse below tests
// that result before reading the table.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include "toml/toml.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>

namespace vexamoor::toml {

std::string_view kind_name(Kind k) {
    switch (k) {
        case Kind::String: return "string";
        case Kind::Integer: return "integer";
        case Kind::Float: return "float";
        case Kind::Boolean: return "boolean";
        case Kind::DateTime: return "date-time";
        case Kind::Array: return "array";
        case Kind::Table: return "table";
    }
    return "value";
}

// Writes only the parts present. "T" appears only when both date and time exist, and the offset
// only when has_offset is set.
std::string DateTime::text() const {
    char buf[64];
    std::string out;
    if (has_date) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
        out += buf;
    }
    if (has_time) {
        if (has_date) out += 'T';
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour, minute, second);
        out += buf;
        if (nanosecond != 0) {
            std::snprintf(buf, sizeof buf, ".%09u", unsigned(nanosecond));
            std::string frac = buf;
            while (frac.back() == '0') frac.pop_back();
            out += frac;
        }
    }
    if (has_offset) {
        if (offset_minutes == 0) {
            out += 'Z';
        } else {
            // Splits the absolute offset into hours and minutes: -450 writes "-07:30", and 0
            // writes "Z".
            const int m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
            std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
            out += buf;
        }
    }
    return out;
}

const Value* Value::find(std::string_view key) const {
    if (!is_table()) return nullptr;
    const Table& t = as_table();
    // This binary search depends on the members being sorted by key, as convert_table leaves them.
    auto it = std::lower_bound(t.begin(), t.end(), key, [](const Member& m, std::string_view k) { return m.key < k; });
    return it != t.end() && it->key == key ? &it->value : nullptr;
}

// Compares the variants, so kind and content must both match, recursing through arrays and tables.
// Tables are compared member by member in sorted order, so documents that differ only in key order
// or table form compare equal.
bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

namespace {

void set_date(DateTime& out, const ::toml::date& d) {
    out.has_date = true;
    out.year = d.year;
    out.month = d.month;
    out.day = d.day;
}

void set_time(DateTime& out, const ::toml::time& t) {
    out.has_time = true;
    out.hour = t.hour;
    out.minute = t.minute;
    out.second = t.second;
    out.nanosecond = t.nanosecond;
}

Value convert(const ::toml::node& n);

Table convert_table(const ::toml::table& t) {
    Table out;
    out.reserve(t.size());
    // Converts each member recursively, one call per level of nesting.
    for (auto&& [k, v] : t) out.push_back(Member{std::string(k.str()), convert(v)});
    // toml++ keeps its keys ordered already; sorting again costs nothing then
    // and keeps the promise of this package whatever the library does.
    std::sort(out.begin(), out.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    return out;
}

Value convert(const ::toml::node& n) {
    switch (n.type()) {
        // Each node's value is copied into the matching Value kind. toml++ date, time and
        // date_time nodes all become a DateTime, with flags for the parts present.
        case ::toml::node_type::table: return Value(convert_table(*n.as_table()));
        case ::toml::node_type::array: {
            Array out;
            const auto& a = *n.as_array();
            out.reserve(a.size());
            for (const auto& e : a) out.push_back(convert(e));
            return Value(std::move(out));
        }
        case ::toml::node_type::string: return Value(std::string(n.as_string()->get()));
        case ::toml::node_type::integer: return Value(int64_t(n.as_integer()->get()));
        case ::toml::node_type::floating_point: return Value(double(n.as_floating_point()->get()));
        case ::toml::node_type::boolean: return Value(bool(n.as_boolean()->get()));
        case ::toml::node_type::date: {
            DateTime d;
            set_date(d, n.as_date()->get());
            return Value(d);
        }
        case ::toml::node_type::time: {
            DateTime d;
            set_time(d, n.as_time()->get());
            return Value(d);
        }
        case ::toml::node_type::date_time: {
            const auto& dt = n.as_date_time()->get();
            DateTime d;
            set_date(d, dt.date);
            set_time(d, dt.time);
            // A local date-time has no offset, so has_offset stays false and text() prints no
            // zone.
            if (dt.offset) {
                d.has_offset = true;
                d.offset_minutes = dt.offset->minutes;
            }
            return Value(d);
        }
        // A node with no type falls out of the switch and becomes a default Value.
        case ::toml::node_type::none: break;
    }
    return Value();
}

}  // namespace

errs::Result<Table> parse(std::string_view text) {
    ::toml::parse_result r = ::toml::parse(text);
    if (!r) {
        const auto& e = r.error();
        // The reported place is the start of the source range toml++ gives for the fault.
        const auto& at = e.source().begin;
        return errs::make("line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " +
                          std::string(e.description()));
    }
    return convert_table(r.table());
}

}  // namespace vexamoor::toml
