// The TOML reader: a document decoded into generic values, so that a table
// reads the same whether it was written as a [header], an inline table or
// dotted keys. Integers, floats, strings, booleans, date-times, arrays and
// tables stay distinct kinds; a document that is not TOML gives the
// decoder's description of the fault.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errs/result.h"

namespace vexamoor::toml {

enum class Kind : uint8_t { String, Integer, Float, Boolean, DateTime, Array, Table };

// "string", "integer", "float", "boolean", "date-time", "array", "table".
std::string_view kind_name(Kind k);

// A TOML offset date-time (date, time and offset), local date-time (date and
// time), local date or local time.
struct DateTime {
    bool has_date = false;
    bool has_time = false;
    bool has_offset = false;
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    uint32_t nanosecond = 0;
    int offset_minutes = 0;
    // RFC 3339 text of the parts present: "1979-05-27T07:32:00Z",
    // "1979-05-27T07:32:00.5", "1979-05-27", "07:32:00".
    std::string text() const;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

class Value;
struct Member;
using Array = std::vector<Value>;
// The members of a table, sorted by key in byte order; keys are unique.
using Table = std::vector<Member>;

class Value {
public:
    // Defined where Member is complete (the variant's destructor needs it).
    Value();  // an empty table
    explicit Value(std::string s);
    explicit Value(int64_t n);
    explicit Value(double d);
    explicit Value(bool b);
    explicit Value(DateTime t);
    explicit Value(Array a);
    explicit Value(Table t);

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_string() const { return kind() == Kind::String; }
    bool is_integer() const { return kind() == Kind::Integer; }
    bool is_float() const { return kind() == Kind::Float; }
    bool is_bool() const { return kind() == Kind::Boolean; }
    bool is_datetime() const { return kind() == Kind::DateTime; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_table() const { return kind() == Kind::Table; }

    const std::string& as_string() const { return std::get<std::string>(v_); }
    int64_t as_integer() const { return std::get<int64_t>(v_); }
    double as_float() const { return std::get<double>(v_); }
    bool as_bool() const { return std::get<bool>(v_); }
    const DateTime& as_datetime() const { return std::get<DateTime>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    const Table& as_table() const { return std::get<Table>(v_); }

    // The member named key of a table; null when absent or not a table.
    const Value* find(std::string_view key) const;

    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::string, int64_t, double, bool, DateTime, Array, Table> v_;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

// How deep tables and arrays may nest below the root table. toml++ builds,
// walks and frees its tree recursively, and so does the conversion to Value:
// a deeper document (a key of 20,000 dotted parts is 40 kilobytes) would end
// the process on its stack. toml++ bounds nested values (arrays and inline
// tables) itself at 256; this bound covers dotted keys and headers as well.
inline constexpr int kMaxDepth = 512;

// Decodes a whole TOML document into its root table. A fault reads
// "line 3, column 7: <what the decoder found>"; a document nesting deeper
// than kMaxDepth is refused before it is decoded.
errs::Result<Table> parse(std::string_view text);

}  // namespace vexamoor::toml
