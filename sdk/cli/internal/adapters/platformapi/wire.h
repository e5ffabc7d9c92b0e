// The runtime of the platform wire client: the value types of the API's
// records (UUIDs, e-mail addresses, free-form JSON, enumerations, unions), the
// one JSON codec that every record is written and read with, request
// construction (URL resolution, parameter styles, JSON and form bodies) and the
// parsing of answers into typed responses. The generated client (generated.h)
// is thin tables and wrappers over this file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "json/value.h"
#include "ports/http.h"
#include "timeutil/time.h"
#include "uuid/uuid.h"

namespace vexamoor::platformapi {

// Deepest nesting of arrays and objects read from an answer or a union.
inline constexpr int kMaxJSONDepth = 256;

// Whether a and b are equal ignoring ASCII case (how answer members are
// matched to record keys): the same rule as header names.
inline bool ascii_equal_fold(std::string_view a, std::string_view b) { return ports::header_name_equal(a, b); }

// A UUID on the wire: written as 36 lower-case characters, read from any of
// the accepted spellings.
struct UUID : uuid::UUID {
    UUID() = default;
    UUID(const uuid::UUID& u) : uuid::UUID(u) {}  // NOLINT: same value
    friend bool operator==(const UUID&, const UUID&) = default;
};
// Reads the 36-character form in either case, 32 hex digits, the 36-character
// form between any two characters, or behind "urn:uuid:".
errs::Result<UUID> parse_uuid(std::string_view s);

// An e-mail address: one RFC 5322 address, held and written as the bare
// address.
struct Email {
    std::string value;
    Email() = default;
    Email(std::string v) : value(std::move(v)) {}  // NOLINT
    Email(const char* v) : value(v) {}             // NOLINT
    friend bool operator==(const Email&, const Email&) = default;
};
// The bare address of text holding one address, optionally with a display name.
errs::Result<std::string> parse_email(std::string_view s);

// A free-form JSON value (object or any value). Null means unset. Numbers read
// from an answer become 64-bit floats (one beyond their range keeps its
// literal, one too small for them becomes zero); objects are written with
// their keys in ascending byte order at every level.
struct FreeForm {
    json::Value value;
    FreeForm() = default;
    FreeForm(json::Value v) : value(std::move(v)) {}  // NOLINT
    bool unset() const { return value.is_null(); }
    friend bool operator==(const FreeForm&, const FreeForm&) = default;
};
// Any JSON value, null included; numbers as for FreeForm.
struct AnyJSON : FreeForm {
    using FreeForm::FreeForm;
};
// A free-form object whose numbers keep their exact text both ways (a
// Function's input carries what the user wrote, digit for digit); keys are
// written in ascending byte order at every level. Null means unset.
struct ExactObject : FreeForm {
    using FreeForm::FreeForm;
};

// Transport, editors and the typed-response base shared by every operation.
using HttpRequestDoer = ports::HTTPClient;
using RequestEditorFn = std::function<errs::Status(const ctx::Context&, ports::HTTPRequest&)>;
using Editors = std::vector<RequestEditorFn>;

namespace detail {

// --- enumerations -----------------------------------------------------------

struct StringEnum {
    std::string value;
    StringEnum() = default;
    StringEnum(std::string v) : value(std::move(v)) {}  // NOLINT
    StringEnum(const char* v) : value(v) {}             // NOLINT
    const std::string& str() const { return value; }
    friend bool operator==(const StringEnum& a, const StringEnum& b) { return a.value == b.value; }
    friend bool operator==(const StringEnum& a, std::string_view b) { return a.value == b; }
};

struct IntEnum {
    int64_t value = 0;
    IntEnum() = default;
    IntEnum(int64_t v) : value(v) {}  // NOLINT
    friend bool operator==(const IntEnum& a, const IntEnum& b) { return a.value == b.value; }
};

bool one_of(std::string_view v, std::span<const std::string_view> set);
bool one_of(int64_t v, std::span<const int64_t> set);

// --- records ----------------------------------------------------------------

enum class Presence : uint8_t { Required, Optional, Nullable };

struct FieldDesc {
    std::string_view key;
    Presence presence;
    errs::Error (*encode)(const void* rec, json::Value& out);
    errs::Error (*decode)(const json::Value& v, void* rec);
    bool (*absent)(const void* rec);
    std::string_view (*text)(const void* rec);  // form fields only
};

struct RecordDesc {
    std::string_view name;
    std::span<const FieldDesc> fields;
};

errs::Error encode_record(const RecordDesc& d, const void* rec, json::Value& out);
errs::Error decode_record(const RecordDesc& d, const json::Value& v, void* rec);
errs::Error type_error(const json::Value& got, std::string_view want);

// --- unions -----------------------------------------------------------------

struct Union;

}  // namespace detail

// The JSON codec of one C++ type of the API.
template <class T, class = void>
struct WireCodec;

template <class T>
concept WireRecord = requires { { T::desc() } -> std::same_as<const detail::RecordDesc&>; };

namespace detail {

// A union keeps the JSON text of its value; nothing held is written as null.
struct Union {
    std::string raw;

    const std::string& text() const { return raw; }
    friend bool operator==(const Union& a, const Union& b) { return a.raw == b.raw; }

protected:
    template <class V>
    errs::Result<V> as() const;
    template <class V>
    errs::Status from(const V& v, std::string_view disc_key = {}, std::string_view disc_value = {});
    template <class V>
    errs::Status merge(const V& v, std::string_view disc_key = {}, std::string_view disc_value = {});
    errs::Result<std::string> discriminator(std::string_view key) const;
    errs::Status from_value(errs::Error enc_err, const json::Value& v, std::string_view disc_key,
                            std::string_view disc_value);
    errs::Status merge_value(errs::Error enc_err, const json::Value& v, std::string_view disc_key,
                             std::string_view disc_value);
};

errs::Error unknown_discriminator(std::string_view d);

}  // namespace detail

// The merge of a patch into a base JSON text (both empty count as {}), written
// with sorted keys and literal numbers.
errs::Result<std::string> merge_json(std::string_view base, std::string_view patch);

// --- codecs -------------------------------------------------------------------

template <>
struct WireCodec<std::string> {
    static errs::Error encode(const std::string& s, json::Value& out) {
        out = json::Value(s);
        return nullptr;
    }
    static errs::Error decode(const json::Value& v, std::string& out) {
        if (v.is_null()) return nullptr;
        if (!v.is_string()) return detail::type_error(v, "string");
        out = v.as_string();
        return nullptr;
    }
};

template <>
struct WireCodec<int64_t> {
    static errs::Error encode(int64_t n, json::Value& out) {
        out = json::Value(static_cast<long long>(n));
        return nullptr;
    }
    static errs::Error decode(const json::Value& v, int64_t& out);
};

template <>
struct WireCodec<float> {
    static errs::Error encode(float f, json::Value& out);
    static errs::Error decode(const json::Value& v, float& out);
};

template <>
struct WireCodec<bool> {
    static errs::Error encode(bool b, json::Value& out) {
        out = json::Value(b);
        return nullptr;
    }
    static errs::Error decode(const json::Value& v, bool& out) {
        if (v.is_null()) return nullptr;
        if (!v.is_bool()) return detail::type_error(v, "boolean");
        out = v.as_bool();
        return nullptr;
    }
};

template <>
struct WireCodec<UUID> {
    static errs::Error encode(const UUID& u, json::Value& out) {
        out = json::Value(u.str());
        return nullptr;
    }
    static errs::Error decode(const json::Value& v, UUID& out);
};

template <>
struct WireCodec<timeutil::Time> {
    static errs::Error encode(const timeutil::Time& t, json::Value& out);
    static errs::Error decode(const json::Value& v, timeutil::Time& out);
};

template <>
struct WireCodec<Email> {
    static errs::Error encode(const Email& e, json::Value& out);
    static errs::Error decode(const json::Value& v, Email& out);
};

template <>
struct WireCodec<FreeForm> {
    static errs::Error encode(const FreeForm& f, json::Value& out);
    static errs::Error decode(const json::Value& v, FreeForm& out);
};

template <>
struct WireCodec<ExactObject> {
    static errs::Error encode(const ExactObject& f, json::Value& out);
    static errs::Error decode(const json::Value& v, ExactObject& out);
};

template <>
struct WireCodec<AnyJSON> {
    static errs::Error encode(const AnyJSON& f, json::Value& out) { return WireCodec<FreeForm>::encode(f, out); }
    static errs::Error decode(const json::Value& v, AnyJSON& out);
};

template <class T>
struct WireCodec<T, std::enable_if_t<std::is_base_of_v<detail::StringEnum, T>>> {
    static errs::Error encode(const T& e, json::Value& out) {
        out = json::Value(e.value);
        return nullptr;
    }
    static errs::Error decode(const json::Value& v, T& out) {
        if (v.is_null()) return nullptr;
        if (!v.is_string()) return detail::type_error(v, "string");
        out.value = v.as_string();
        return nullptr;
    }
};

template <class T>
struct WireCodec<T, std::enable_if_t<std::is_base_of_v<detail::IntEnum, T>>> {
    static errs::Error encode(const T& e, json::Value& out) { return WireCodec<int64_t>::encode(e.value, out); }
    static errs::Error decode(const json::Value& v, T& out) { return WireCodec<int64_t>::decode(v, out.value); }
};

errs::Error encode_union_text(const std::string& raw, json::Value& out);

template <class T>
struct WireCodec<T, std::enable_if_t<std::is_base_of_v<detail::Union, T>>> {
    static errs::Error encode(const T& u, json::Value& out) { return encode_union_text(u.raw, out); }
    static errs::Error decode(const json::Value& v, T& out) {
        out.raw = json::compact(v);
        return nullptr;
    }
};

template <class T>
struct WireCodec<T, std::enable_if_t<WireRecord<T>>> {
    static errs::Error encode(const T& r, json::Value& out) { return detail::encode_record(T::desc(), &r, out); }
    static errs::Error decode(const json::Value& v, T& out) { return detail::decode_record(T::desc(), v, &out); }
};

template <class T>
struct WireCodec<std::optional<T>> {
    static errs::Error encode(const std::optional<T>& o, json::Value& out) {
        if (!o) {
            out = json::Value();
            return nullptr;
        }
        return WireCodec<T>::encode(*o, out);
    }
    static errs::Error decode(const json::Value& v, std::optional<T>& out) {
        if (v.is_null()) {
            out.reset();
            return nullptr;
        }
        T inner{};
        if (auto e = WireCodec<T>::decode(v, inner)) return e;
        out = std::move(inner);
        return nullptr;
    }
};

template <class T>
struct WireCodec<std::vector<T>> {
    static errs::Error encode(const std::vector<T>& xs, json::Value& out) {
        json::Array a;
        a.reserve(xs.size());
        for (const auto& x : xs) {
            json::Value v;
            if (auto e = WireCodec<T>::encode(x, v)) return e;
            a.push_back(std::move(v));
        }
        out = json::Value(std::move(a));
        return nullptr;
    }
    static errs::Error decode(const json::Value& v, std::vector<T>& out) {
        if (v.is_null()) {
            out.clear();
            return nullptr;
        }
        if (!v.is_array()) return detail::type_error(v, "array");
        std::vector<T> result(v.as_array().size());
        for (size_t i = 0; i < result.size(); ++i) {
            if (auto e = WireCodec<T>::decode(v.as_array()[i], result[i])) return e;
        }
        out = std::move(result);
        return nullptr;
    }
};

template <class T>
struct WireCodec<std::map<std::string, T>> {
    static errs::Error encode(const std::map<std::string, T>& m, json::Value& out) {
        json::Object o;
        o.reserve(m.size());
        for (const auto& [k, x] : m) {
            json::Value v;
            if (auto e = WireCodec<T>::encode(x, v)) return e;
            o.push_back(json::Member{k, std::move(v)});
        }
        out = json::Value(std::move(o));
        return nullptr;
    }
    static errs::Error decode(const json::Value& v, std::map<std::string, T>& out) {
        if (v.is_null()) {
            out.clear();
            return nullptr;
        }
        if (!v.is_object()) return detail::type_error(v, "object");
        std::map<std::string, T> result;
        for (const auto& m : v.as_object()) {
            T x{};
            if (auto e = WireCodec<T>::decode(m.value, x)) return e;
            result[m.key] = std::move(x);
        }
        out = std::move(result);
        return nullptr;
    }
};

// Writes a value of the API as compact JSON text (with <, > and & escaped).
template <class T>
errs::Result<std::string> encode_json(const T& v) {
    json::Value out;
    if (auto e = WireCodec<T>::encode(v, out)) return e;
    return json::html_safe(out);
}

// Reads one JSON value of the API from text.
template <class T>
errs::Result<T> decode_json(std::string_view text) {
    auto v = json::parse(text, {.max_depth = kMaxJSONDepth, .reject_invalid_utf8 = false});
    if (!v.ok()) return v.error();
    T out{};
    if (auto e = WireCodec<T>::decode(*v, out)) return e;
    return out;
}

namespace detail {

// Field descriptors, one instantiation per record member.
template <class M>
struct MemberTraits;
template <class C, class M>
struct MemberTraits<M C::*> {
    using Class = C;
    using Type = M;
};

template <auto MP>
errs::Error encode_member(const void* rec, json::Value& out) {
    using T = MemberTraits<decltype(MP)>;
    return WireCodec<typename T::Type>::encode(static_cast<const typename T::Class*>(rec)->*MP, out);
}
template <auto MP>
errs::Error decode_member(const json::Value& v, void* rec) {
    using T = MemberTraits<decltype(MP)>;
    return WireCodec<typename T::Type>::decode(v, static_cast<typename T::Class*>(rec)->*MP);
}
template <class M>
constexpr bool is_optional_v = false;
template <class M>
constexpr bool is_optional_v<std::optional<M>> = true;

template <auto MP>
bool absent_member(const void* rec) {
    using T = MemberTraits<decltype(MP)>;
    if constexpr (is_optional_v<typename T::Type>) {
        return !(static_cast<const typename T::Class*>(rec)->*MP).has_value();
    } else {
        return false;
    }
}
template <auto MP>
std::string_view text_member(const void* rec) {
    using T = MemberTraits<decltype(MP)>;
    const auto& m = static_cast<const typename T::Class*>(rec)->*MP;
    if constexpr (is_optional_v<typename T::Type>) {
        return m ? std::string_view(*m) : std::string_view();
    } else {
        return m;
    }
}

template <auto MP>
constexpr FieldDesc field(std::string_view key, Presence p) {
    return {key, p, &encode_member<MP>, &decode_member<MP>, &absent_member<MP>, nullptr};
}
template <auto MP>
constexpr FieldDesc form_field(std::string_view key, Presence p) {
    return {key, p, &encode_member<MP>, &decode_member<MP>, &absent_member<MP>, &text_member<MP>};
}

// --- requests -------------------------------------------------------------------

// Text forms of parameter values.
std::string param_text(const std::string& s);
std::string param_text(std::string_view s);
std::string param_text(int64_t n);
std::string param_text(bool b);
std::string param_text(const UUID& u);
std::string param_text(const timeutil::Time& t);
std::string param_text(const Email& e);
std::string param_text(const StringEnum& e);
std::string param_text(const IntEnum& e);

// Escapes of the URL parts.
std::string escape_path_segment(std::string_view s);
std::string escape_query(std::string_view s);
// "Idempotency-Key" from "idempotency-key".
std::string canonical_header_name(std::string_view name);
// Whether a header name is a token and its value holds no CR, LF or NUL.
errs::Status check_header(std::string_view name, std::string_view value);

// Collects the query and header parameters of a parameter record.
class ParamWriter {
public:
    template <class T>
    void query(std::string_view name, const T& v) {
        add_query(name, param_text(v));
    }
    template <class T>
    void query(std::string_view name, const std::optional<T>& v) {
        if (v) query(name, *v);
    }
    template <class T>
    void query(std::string_view name, const std::vector<T>& vs) {
        if (vs.empty()) add_query(name, "");
        for (const auto& v : vs) add_query(name, param_text(v));
    }
    template <class T>
    void header(std::string_view name, const T& v) {
        headers_.emplace_back(canonical_header_name(name), param_text(v));
    }
    template <class T>
    void header(std::string_view name, const std::optional<T>& v) {
        if (v) header(name, *v);
    }

    const std::string& query_text() const { return query_; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

private:
    void add_query(std::string_view name, std::string_view value);
    std::string query_;
    std::vector<std::pair<std::string, std::string>> headers_;
};

// Builds one request: the operation's method and path template, the path
// parameters in order, then the optional parameter record and body.
class RequestBuilder {
public:
    RequestBuilder(std::string_view method, std::string_view path_template)
        : method_(method), template_(path_template) {}

    template <class T>
    RequestBuilder& path(const T& v) {
        add_path(param_text(v));
        return *this;
    }
    template <class P>
    RequestBuilder& params(const P* p) {
        if (p) p->write_to(params_);
        return *this;
    }
    RequestBuilder& body(std::string_view content_type, std::string body) {
        content_type_ = std::string(content_type);
        body_ = std::move(body);
        has_body_ = true;
        return *this;
    }
    errs::Result<ports::HTTPRequest> build(std::string_view server);

private:
    void add_path(std::string text);
    std::string method_;
    std::string_view template_;
    std::vector<std::string> path_;
    errs::Error path_error_;
    ParamWriter params_;
    std::string content_type_;
    std::string body_;
    bool has_body_ = false;
};

// Resolves "." + path (already escaped) against the server URL.
errs::Result<std::string> resolve(std::string_view server, std::string_view path);

// A form body: required fields always, optional ones when present, sorted by key.
errs::Result<std::string> encode_form(const RecordDesc& d, const void* rec);

// --- typed responses --------------------------------------------------------------

struct Slot {
    int status = 0;
    void* target = nullptr;
    errs::Error (*decode)(const json::Value& v, void* target) = nullptr;
};

template <class T>
errs::Error decode_optional(const json::Value& v, void* target) {
    T out{};
    if (auto e = WireCodec<T>::decode(v, out)) return e;
    *static_cast<std::optional<T>*>(target) = std::move(out);
    return nullptr;
}

template <class T>
Slot slot(int status, std::optional<T>& field) {
    return {status, &field, &decode_optional<T>};
}
inline Slot no_body(int status) { return {status, nullptr, nullptr}; }

}  // namespace detail

// The headers of a 202 answer that announce where to poll.
struct OperationResponse202Headers {
    std::optional<std::string> Location;
    std::optional<int64_t> RetryAfter;
};

// What every typed response holds: the body as received and the raw answer
// (whose own body has been moved into Body).
struct OperationResponse {
    std::string Body;
    std::optional<ports::HTTPResponse> HTTPResponse;

    std::string Status() const;
    int StatusCode() const { return HTTPResponse ? HTTPResponse->StatusCode : 0; }
    std::string ContentType() const { return HTTPResponse ? HTTPResponse->Header.get("Content-Type") : ""; }
    const std::string& GetBody() const { return Body; }
};

namespace detail {
errs::Error parse_response(ports::HTTPResponse rsp, OperationResponse& out, std::span<const Slot> slots);
errs::Error parse_headers202(const OperationResponse& r, std::optional<OperationResponse202Headers>& out);
}  // namespace detail

// --- union templates ------------------------------------------------------------

namespace detail {

template <class V>
errs::Result<V> Union::as() const {
    return decode_json<V>(raw);
}

template <class V>
errs::Status Union::from(const V& v, std::string_view disc_key, std::string_view disc_value) {
    json::Value out;
    auto e = WireCodec<V>::encode(v, out);
    return from_value(std::move(e), out, disc_key, disc_value);
}

template <class V>
errs::Status Union::merge(const V& v, std::string_view disc_key, std::string_view disc_value) {
    json::Value out;
    auto e = WireCodec<V>::encode(v, out);
    return merge_value(std::move(e), out, disc_key, disc_value);
}

}  // namespace detail

}  // namespace vexamoor::platformapi
