// The JSON value model: numbers keep their exact text ("1.50" stays "1.50"),
// objects keep their member order (duplicates included; lookups take the last,
// as decoders conventionally do). Reading is strict RFC 8259 with exactly one
// value and a nesting bound; writers produce compact or indented text, with or
// without HTML-safe escaping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errs/result.h"

namespace vexamoor::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

// A number's exact source text.
struct Number {
    std::string text;
    friend bool operator==(const Number&, const Number&) = default;
};

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

class Value {
public:
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    Value(int v);
    Value(long v);
    Value(long long v);
    Value(unsigned v);
    Value(unsigned long v);
    Value(unsigned long long v);
    Value(double d);  // shortest text that reads back as d; NaN and infinities become null
    Value(Number n);
    Value(std::string s);
    Value(std::string_view s);
    Value(const char* s);
    Value(Array a);
    Value(Object o);

    static Value array();
    static Value object();

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const { return kind() == Kind::Number; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    bool as_bool() const { return std::get<bool>(v_); }
    const Number& as_number() const { return std::get<Number>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Numbers read as integers only when their text is an integer in range.
    std::optional<int64_t> to_int64() const;
    std::optional<uint64_t> to_uint64() const;
    std::optional<double> to_double() const;

    // Object lookup: the last member named key, or null when absent or when this
    // is not an object.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Replaces the last member named key, or appends one. Turns null into an object.
    Value& set(std::string key, Value v);
    // Appends to an array. Turns null into an array.
    void push_back(Value v);

    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

// Defined here, where Member is complete.
inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(int v) : v_(Number{std::to_string(v)}) {}
inline Value::Value(long v) : v_(Number{std::to_string(v)}) {}
inline Value::Value(long long v) : v_(Number{std::to_string(v)}) {}
inline Value::Value(unsigned v) : v_(Number{std::to_string(v)}) {}
inline Value::Value(unsigned long v) : v_(Number{std::to_string(v)}) {}
inline Value::Value(unsigned long long v) : v_(Number{std::to_string(v)}) {}
inline Value::Value(Number n) : v_(std::move(n)) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}
inline Value Value::array() { return Value(Array{}); }
inline Value Value::object() { return Value(Object{}); }

// v with the members of every object in ascending byte order of their keys;
// of members that share a key only the last stays, as when read into a map.
// Numbers keep their text.
Value sorted_members(const Value& v);

// Whether text is a JSON number (RFC 8259 grammar).
bool is_number_text(std::string_view text);

struct ParseOptions {
    // Deepest nesting of arrays and objects accepted.
    int max_depth = 512;
    // Invalid UTF-8 inside strings is an error rather than read as U+FFFD.
    bool reject_invalid_utf8 = false;
    // A \u escape of a lone surrogate (one that names no character) is an
    // error rather than read as U+FFFD.
    bool reject_lone_surrogates = false;
};

// Reads exactly one JSON value surrounded by optional white space.
errs::Result<Value> parse(std::string_view text, const ParseOptions& opts = {});
// Reads one value of a larger document at `offset` (white space before it
// skipped), `depth` arrays and objects deep (0 at the top level, counted
// against max_depth as parse counts them); on success `offset` is just past
// the value. Lets a reader walk a large document piece by piece.
errs::Result<Value> parse_at(std::string_view text, size_t& offset, int depth, const ParseOptions& opts = {});

// Reads the first JSON value of text (after optional white space) and says
// whether anything other than white space follows it. A fault inside the
// first value, or no value at all, is an error.
struct FirstValue {
    Value value;
    bool trailing = false;
};
errs::Result<FirstValue> parse_first(std::string_view text, const ParseOptions& opts = {});

struct WriteOptions {
    // Writes <, > and & as \u003c, \u003e and \u0026.
    bool escape_html = false;
    // Empty for one compact line; otherwise the indentation of one level.
    std::string indent;
    // Writes U+2028 and U+2029 as raw UTF-8 rather than \u2028 and \u2029.
    bool raw_line_separators = false;
};

// Invalid UTF-8 becomes \ufffd.
std::string write(const Value& v, const WriteOptions& opts = {});
void write_to(std::string& out, const Value& v, const WriteOptions& opts = {});
// A quoted JSON string.
void write_string(std::string& out, std::string_view s, bool escape_html, bool raw_line_separators = false);

// The common writers by name.
inline std::string compact(const Value& v) { return write(v); }
inline std::string html_safe(const Value& v) { return write(v, {.escape_html = true, .indent = {}}); }

}  // namespace vexamoor::json
