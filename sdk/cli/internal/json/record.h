// Records: plain structs that list their fields once, and the codecs that turn
// C++ values into JSON values (under their JSON or their YAML keys), read them
// back (leniently, or strictly refusing unknown members) and give the table
// cell text of each value. A record declares
//
//     struct Lakehouse {
//         std::string id;
//         std::optional<std::string> description;
//         VX_FIELDS(Lakehouse, VX_F(id, "id"), VX_F(description, "description", json::kOmitEmpty))
//     };
//
// A member that is itself a record can be embedded with VX_EMBED(member): its
// own members then stand in the enclosing object, beside the outer ones.
// The field list is a member template, instantiated only where a codec reads
// it, so a record is declared at namespace or class scope, not in a function.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "errs/result.h"
#include "json/value.h"
#include "timeutil/time.h"

namespace vexamoor::json {

enum class Keys : uint8_t { Json, Yaml };

enum FieldFlag : unsigned {
    kOmitEmpty = 1u,      // left out of JSON and YAML when empty
    kJsonOmitEmpty = 2u,  // left out of JSON only when empty
    kYamlOmitEmpty = 4u,  // left out of YAML only when empty
    kNoJson = 8u,         // never written to or read from JSON
    kNoYaml = 16u,        // never written to YAML
    kRequired = 32u,      // reading fails when the member is absent
    kEmbed = 64u,         // a record whose members stand in the enclosing object
};

template <class C, class M>
struct Field {
    std::string_view json_key;
    std::string_view yaml_key;
    std::string_view label;  // table label: the JSON key, or the member name where JSON omits it
    M C::*ptr;
    unsigned flags;
};

// A field whose JSON and YAML keys are both `key`.
template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*ptr, unsigned flags = 0) {
    return {key, key, key, ptr, flags};
}
// A field with distinct JSON and YAML keys.
template <class C, class M>
constexpr Field<C, M> field2(std::string_view json_key, std::string_view yaml_key, M C::*ptr,
                             unsigned flags = 0) {
    return {json_key, yaml_key, json_key, ptr, flags};
}

#define VX_FIELDS(Type, ...)                              \
    template <class vx_record_self_ = Type>               \
    static auto fields() { return std::make_tuple(__VA_ARGS__); }
#define VX_F(member, key, ...) ::vexamoor::json::field(key, &vx_record_self_::member, ##__VA_ARGS__)
#define VX_F2(member, json_key, yaml_key, ...) \
    ::vexamoor::json::field2(json_key, yaml_key, &vx_record_self_::member, ##__VA_ARGS__)
#define VX_EMBED(member) \
    ::vexamoor::json::field2("", "", &vx_record_self_::member, ::vexamoor::json::kEmbed)

template <class T>
concept Record = requires { T::fields(); };

// A string-valued type of its own (platform enumerations and the like). In a
// table it prints its text even when empty, unlike a plain string.
struct NamedString {
    std::string value;
    NamedString() = default;
    NamedString(std::string v) : value(std::move(v)) {}  // NOLINT
    NamedString(const char* v) : value(v) {}             // NOLINT
    const std::string& str() const { return value; }
    bool empty() const { return value.empty(); }
    friend bool operator==(const NamedString& a, const NamedString& b) { return a.value == b.value; }
};

template <class T>
concept NamedStringType = std::is_base_of_v<NamedString, T>;

struct DecodeOptions {
    bool strict = false;  // unknown object members are refused
};

// Where a decode is: "items[2].name" and the like.
struct Path {
    const Path* parent = nullptr;
    std::string_view key;
    long index = -1;
    std::string str() const;
};

errs::Error type_error(const Value& got, const Path& at, std::string_view want);
errs::Error unknown_field_error(std::string_view key);
errs::Error missing_field_error(const Path& at, std::string_view key);
std::string_view kind_name(const Value& v);

// Cell and default text of a decoded JSON value held as it is.
std::string value_cell(const Value& v);
std::string value_text(const Value& v);

template <class T, class = void>
struct Codec;

// --- scalars ---------------------------------------------------------------

template <>
struct Codec<bool> {
    static constexpr bool composite = false;
    static Value encode(bool b, Keys) { return Value(b); }
    static errs::Error decode(const Value& v, bool& out, const DecodeOptions&, const Path& p) {
        if (v.is_null()) return nullptr;
        if (!v.is_bool()) return type_error(v, p, "bool");
        out = v.as_bool();
        return nullptr;
    }
    static bool empty(bool b) { return !b; }
    static std::string cell(bool b) { return b ? "yes" : "no"; }
    static std::string text(bool b) { return b ? "true" : "false"; }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr bool composite = false;
    static Value encode(T n, Keys) { return Value(n); }
    static errs::Error decode(const Value& v, T& out, const DecodeOptions&, const Path& p) {
        if (v.is_null()) return nullptr;
        if (!v.is_number()) return type_error(v, p, std::is_signed_v<T> ? "int" : "uint");
        if constexpr (std::is_signed_v<T>) {
            auto n = v.to_int64();
            if (!n || *n < int64_t(std::numeric_limits<T>::min()) || *n > int64_t(std::numeric_limits<T>::max())) {
                return type_error(v, p, "int");
            }
            out = T(*n);
        } else {
            auto n = v.to_uint64();
            if (!n || *n > uint64_t(std::numeric_limits<T>::max())) return type_error(v, p, "uint");
            out = T(*n);
        }
        return nullptr;
    }
    static bool empty(T n) { return n == 0; }
    static std::string cell(T n) { return std::to_string(n); }
    static std::string text(T n) { return std::to_string(n); }
};

template <>
struct Codec<double> {
    static constexpr bool composite = false;
    static Value encode(double d, Keys) { return Value(d); }
    static errs::Error decode(const Value& v, double& out, const DecodeOptions&, const Path& p);
    static bool empty(double d) { return d == 0; }
    static std::string cell(double d);
    static std::string text(double d) { return cell(d); }
};

template <>
struct Codec<std::string> {
    static constexpr bool composite = false;
    static Value encode(const std::string& s, Keys) { return Value(s); }
    static errs::Error decode(const Value& v, std::string& out, const DecodeOptions&, const Path& p) {
        if (v.is_null()) return nullptr;
        if (!v.is_string()) return type_error(v, p, "string");
        out = v.as_string();
        return nullptr;
    }
    static bool empty(const std::string& s) { return s.empty(); }
    static std::string cell(const std::string& s) { return s.empty() ? "-" : s; }
    static std::string text(const std::string& s) { return s; }
};

template <NamedStringType T>
struct Codec<T> {
    static constexpr bool composite = false;
    static Value encode(const T& s, Keys) { return Value(s.value); }
    static errs::Error decode(const Value& v, T& out, const DecodeOptions&, const Path& p) {
        if (v.is_null()) return nullptr;
        if (!v.is_string()) return type_error(v, p, "string");
        out.value = v.as_string();
        return nullptr;
    }
    static bool empty(const T& s) { return s.value.empty(); }
    static std::string cell(const T& s) { return s.value; }
    static std::string text(const T& s) { return s.value; }
};

// A number kept exactly as the platform wrote it.
template <>
struct Codec<Number> {
    static constexpr bool composite = false;
    static Value encode(const Number& n, Keys) { return n.text.empty() ? Value(Number{"0"}) : Value(n); }
    static errs::Error decode(const Value& v, Number& out, const DecodeOptions&, const Path& p) {
        if (v.is_null()) return nullptr;
        if (!v.is_number()) return type_error(v, p, "number");
        out = v.as_number();
        return nullptr;
    }
    static bool empty(const Number& n) { return n.text.empty() || n.text == "0"; }
    static std::string cell(const Number& n) { return n.text.empty() ? "0" : n.text; }
    static std::string text(const Number& n) { return cell(n); }
};

// Any JSON, held as decoded.
template <>
struct Codec<Value> {
    static constexpr bool composite = false;  // decided per value by value_cell
    static Value encode(const Value& v, Keys) { return v; }
    static errs::Error decode(const Value& v, Value& out, const DecodeOptions&, const Path&) {
        out = v;
        return nullptr;
    }
    static bool empty(const Value& v) { return v.is_null(); }
    static std::string cell(const Value& v) { return value_cell(v); }
    static std::string text(const Value& v) { return value_text(v); }
};

// Instants travel as RFC 3339 text with the fraction of a second. In a table a
// time is a composite value and prints as its JSON text. For YAML the text is
// handed over as a bare scalar (a number-kind value is written unquoted), so it
// reads back as a timestamp rather than as a quoted string.
template <>
struct Codec<timeutil::Time> {
    static constexpr bool composite = true;
    static Value encode(const timeutil::Time& t, Keys k) {
        if (k == Keys::Yaml) return Value(Number{t.rfc3339_nano()});
        return Value(t.rfc3339_nano());
    }
    static errs::Error decode(const Value& v, timeutil::Time& out, const DecodeOptions&, const Path& p);
    static bool empty(const timeutil::Time&) { return false; }
    static std::string cell(const timeutil::Time& t) { return html_safe(encode(t, Keys::Json)); }
    static std::string text(const timeutil::Time& t) { return t.rfc3339_nano(); }
};

// --- containers --------------------------------------------------------------

// std::optional, or a type shaped like it (a value_type, has_value, *, reset
// and assignment from the value): null when it holds nothing.
template <class O>
concept Nullable = requires(O o, const O c, typename O::value_type v) {
    { c.has_value() } -> std::convertible_to<bool>;
    *c;
    o.reset();
    o = std::move(v);
};

template <Nullable O>
struct Codec<O> {
    using T = typename O::value_type;
    static constexpr bool composite = false;
    static Value encode(const O& o, Keys k) { return o.has_value() ? Codec<T>::encode(*o, k) : Value(); }
    static errs::Error decode(const Value& v, O& out, const DecodeOptions& opts, const Path& p) {
        if (v.is_null()) {
            out.reset();
            return nullptr;
        }
        T inner{};
        if (auto e = Codec<T>::decode(v, inner, opts, p)) return e;
        out = std::move(inner);
        return nullptr;
    }
    static bool empty(const O& o) { return !o.has_value(); }
    static std::string cell(const O& o) { return o.has_value() ? Codec<T>::cell(*o) : "-"; }
    static std::string text(const O& o) { return o.has_value() ? Codec<T>::text(*o) : "<nil>"; }
};

template <class T>
struct Codec<std::vector<T>> {
    static constexpr bool composite = true;
    static Value encode(const std::vector<T>& xs, Keys k) {
        Array a;
        a.reserve(xs.size());
        for (const auto& x : xs) a.push_back(Codec<T>::encode(x, k));
        return Value(std::move(a));
    }
    static errs::Error decode(const Value& v, std::vector<T>& out, const DecodeOptions& opts, const Path& p) {
        if (v.is_null()) {
            out.clear();
            return nullptr;
        }
        if (!v.is_array()) return type_error(v, p, "array");
        const auto& a = v.as_array();
        std::vector<T> result(a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            Path at{&p, {}, long(i)};
            if (auto e = Codec<T>::decode(a[i], result[i], opts, at)) return e;
        }
        out = std::move(result);
        return nullptr;
    }
    static bool empty(const std::vector<T>& xs) { return xs.empty(); }
    static std::string cell(const std::vector<T>& xs) { return html_safe(encode(xs, Keys::Json)); }
    static std::string text(const std::vector<T>& xs) { return value_text(encode(xs, Keys::Json)); }
};

template <class T>
struct Codec<std::map<std::string, T>> {
    static constexpr bool composite = true;
    static Value encode(const std::map<std::string, T>& m, Keys k) {
        Object o;
        o.reserve(m.size());
        for (const auto& [key, val] : m) o.push_back(Member{key, Codec<T>::encode(val, k)});
        return Value(std::move(o));
    }
    static errs::Error decode(const Value& v, std::map<std::string, T>& out, const DecodeOptions& opts,
                              const Path& p) {
        if (v.is_null()) {
            out.clear();
            return nullptr;
        }
        if (!v.is_object()) return type_error(v, p, "object");
        std::map<std::string, T> result;
        for (const auto& m : v.as_object()) {
            Path at{&p, m.key, -1};
            T val{};
            if (auto e = Codec<T>::decode(m.value, val, opts, at)) return e;
            result[m.key] = std::move(val);
        }
        out = std::move(result);
        return nullptr;
    }
    static bool empty(const std::map<std::string, T>& m) { return m.empty(); }
    static std::string cell(const std::map<std::string, T>& m) { return html_safe(encode(m, Keys::Json)); }
    static std::string text(const std::map<std::string, T>& m) { return value_text(encode(m, Keys::Json)); }
};

// --- records -----------------------------------------------------------------

template <class T, class M>
bool field_omitted(const Field<T, M>& f, const T& rec, Keys k) {
    if (k == Keys::Json) {
        if ((f.flags & kNoJson) || f.json_key.empty()) return true;
        if (f.flags & (kOmitEmpty | kJsonOmitEmpty)) return Codec<M>::empty(rec.*(f.ptr));
    } else {
        if ((f.flags & kNoYaml) || f.yaml_key.empty()) return true;
        if (f.flags & (kOmitEmpty | kYamlOmitEmpty)) return Codec<M>::empty(rec.*(f.ptr));
    }
    return false;
}

// Whether a record reads the member named key, directly or through an
// embedded record.
template <Record T>
bool record_has_json_key(std::string_view key) {
    bool found = false;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    using M = std::remove_cvref_t<decltype(std::declval<T&>().*(f.ptr))>;
                    if (found || (f.flags & kNoJson)) return;
                    if constexpr (Record<M>) {
                        if (f.flags & kEmbed) {
                            found = record_has_json_key<M>(key);
                            return;
                        }
                    }
                    found = f.json_key == key;
                }(),
                ...);
        },
        T::fields());
    return found;
}

template <Record T>
struct Codec<T> {
    static constexpr bool composite = true;

    static Value encode(const T& rec, Keys k) {
        Object o;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        using M = std::remove_cvref_t<decltype(rec.*(f.ptr))>;
                        if constexpr (Record<M>) {
                            if (f.flags & kEmbed) {
                                Value inner = Codec<M>::encode(rec.*(f.ptr), k);
                                for (auto& m : inner.as_object()) o.push_back(std::move(m));
                                return;
                            }
                        }
                        if (field_omitted(f, rec, k)) return;
                        o.push_back(Member{std::string(k == Keys::Json ? f.json_key : f.yaml_key),
                                           Codec<M>::encode(rec.*(f.ptr), k)});
                    }(),
                    ...);
            },
            T::fields());
        return Value(std::move(o));
    }

    static errs::Error decode(const Value& v, T& out, const DecodeOptions& opts, const Path& p) {
        if (v.is_null()) return nullptr;
        if (!v.is_object()) return type_error(v, p, "object");
        const auto fs = T::fields();
        errs::Error embedded;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        using M = std::remove_cvref_t<decltype(out.*(f.ptr))>;
                        if constexpr (Record<M>) {
                            if (embedded || !(f.flags & kEmbed)) return;
                            embedded = Codec<M>::decode(v, out.*(f.ptr), DecodeOptions{}, p);
                        }
                    }(),
                    ...);
            },
            fs);
        if (embedded) return embedded;
        for (const auto& m : v.as_object()) {
            bool known = false;
            errs::Error err;
            std::apply(
                [&](const auto&... f) {
                    (
                        [&] {
                            if (known || (f.flags & (kNoJson | kEmbed)) || f.json_key != m.key) return;
                            known = true;
                            using M = std::remove_cvref_t<decltype(out.*(f.ptr))>;
                            Path at{&p, m.key, -1};
                            err = Codec<M>::decode(m.value, out.*(f.ptr), opts, at);
                        }(),
                        ...);
                },
                fs);
            if (err) return err;
            if (!known && opts.strict && !record_has_json_key<T>(m.key)) return unknown_field_error(m.key);
        }
        errs::Error missing;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        if (missing || !(f.flags & kRequired) || (f.flags & kEmbed)) return;
                        if (!v.find(f.json_key)) missing = missing_field_error(p, f.json_key);
                    }(),
                    ...);
            },
            fs);
        return missing;
    }

    static bool empty(const T&) { return false; }
    static std::string cell(const T& rec) { return html_safe(encode(rec, Keys::Json)); }
    static std::string text(const T& rec) {
        std::string out = "{";
        bool first = true;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        using M = std::remove_cvref_t<decltype(rec.*(f.ptr))>;
                        if (!first) out += ' ';
                        first = false;
                        out += Codec<M>::text(rec.*(f.ptr));
                    }(),
                    ...);
            },
            T::fields());
        return out + "}";
    }

    // (label, cell text) of each field in declared order, as a record prints
    // in a table: fields that JSON leaves out appear under their member label;
    // an embedded record's fields appear in its place.
    template <class Fn>
    static void each_cell(const T& rec, Fn&& fn) {
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        using M = std::remove_cvref_t<decltype(rec.*(f.ptr))>;
                        if constexpr (Record<M>) {
                            if (f.flags & kEmbed) {
                                Codec<M>::each_cell(rec.*(f.ptr), fn);
                                return;
                            }
                        }
                        fn(f.label, Codec<M>::cell(rec.*(f.ptr)));
                    }(),
                    ...);
            },
            T::fields());
    }
};

// --- conveniences --------------------------------------------------------------

template <class T>
Value to_json(const T& v, Keys k = Keys::Json) {
    return Codec<T>::encode(v, k);
}

template <class T>
errs::Error from_json(const Value& v, T& out, const DecodeOptions& opts = {}) {
    Path root;
    return Codec<T>::decode(v, out, opts, root);
}

// Parses text and decodes it into T.
template <class T>
errs::Result<T> decode_text(std::string_view text, const DecodeOptions& opts = {},
                            const ParseOptions& popts = {}) {
    auto v = parse(text, popts);
    if (!v.ok()) return v.error();
    T out{};
    if (auto e = from_json(*v, out, opts)) return e;
    return out;
}

// --- a value of any codec type, for row maps -------------------------------------

class Any {
public:
    Any() = default;  // no value: null in JSON and YAML, "-" in a table
    template <class T>
    Any(T v) : p_(std::make_shared<Impl<T>>(std::move(v))) {}  // NOLINT: any value converts
    Any(const char* s) : Any(std::string(s)) {}                // NOLINT

    bool is_nil() const { return !p_; }
    Value encode(Keys k) const { return p_ ? p_->encode(k) : Value(); }
    std::string cell() const { return p_ ? p_->cell() : "-"; }
    std::string text() const { return p_ ? p_->text() : "<nil>"; }

private:
    struct Base {
        virtual ~Base() = default;
        virtual Value encode(Keys) const = 0;
        virtual std::string cell() const = 0;
        virtual std::string text() const = 0;
    };
    template <class T>
    struct Impl final : Base {
        explicit Impl(T v) : v(std::move(v)) {}
        Value encode(Keys k) const override { return Codec<T>::encode(v, k); }
        std::string cell() const override { return Codec<T>::cell(v); }
        std::string text() const override { return Codec<T>::text(v); }
        T v;
    };
    std::shared_ptr<const Base> p_;
};

template <>
struct Codec<Any> {
    static constexpr bool composite = false;
    static Value encode(const Any& a, Keys k) { return a.encode(k); }
    static bool empty(const Any& a) { return a.is_nil(); }
    static std::string cell(const Any& a) { return a.cell(); }
    static std::string text(const Any& a) { return a.text(); }
};

}  // namespace vexamoor::json
