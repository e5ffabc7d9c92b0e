// The JSON rules of the platform API's records: value types, presence, key
// matching, free-form values and the writing of unions.
#include "adapters/platformapi/wire.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vexamoor::platformapi {
namespace {

// Names a value's JSON kind for type_error messages; the return after the switch is reached only
// for a kind outside the six listed.
std::string kind_word(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Null: return "null";
        case json::Kind::Bool: return "bool";
        case json::Kind::Number: return "number";
        case json::Kind::String: return "string";
        case json::Kind::Array: return "array";
        case json::Kind::Object: return "object";
    }
    return "value";
}

// Whether a JSON number that no 64-bit float holds lies below 1 in magnitude
// (it underflows) rather than beyond the largest float: written as 0.d...
// times ten to the power p, p is at most 0.
bool underflows(std::string_view t) {
    // digit checks bounds first, so each scan can run to the end of the text without a separate
    // length test.
    auto digit = [&](size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
    // Called only on text that json::is_number_text accepted, so t is non-empty and t[0] can be
    // read; a leading minus is skipped.
    size_t i = t[0] == '-' ? 1 : 0;
    const size_t whole = i;
    while (digit(i)) ++i;
    int64_t p = 0;
    // More than one integer digit, or one that is not 0, sets p to the digit count: 45.6 is 0.456
    // times 10^2, so p is 2.
    if (i - whole > 1 || t[whole] != '0') {
        p = int64_t(i - whole);  // no leading zeros in JSON
    } else if (i < t.size() && t[i] == '.') {
        const size_t fraction = ++i;
        while (i < t.size() && t[i] == '0') ++i;
        p = -int64_t(i - fraction);
    }
    while (i < t.size() && t[i] != 'e' && t[i] != 'E') ++i;
    int64_t exponent = 0;
    if (i < t.size()) {
        ++i;
        const bool negative = t[i] == '-';
        if (t[i] == '-' || t[i] == '+') ++i;
        // Held far beyond any float's exponent rather than overflowing.
        for (; digit(i); ++i) exponent = std::min<int64_t>(exponent * 10 + (t[i] - '0'), int64_t(1) << 40);
        if (negative) exponent = -exponent;
    }
    // A sum of 0 or less means the magnitude is below 1, so the caller writes zero instead of
    // keeping the literal.
    return p + exponent <= 0;
}

enum class Direction { Writing, Reading };

// Free-form values: numbers become 64-bit floats, written in their shortest
// form. Writing, objects get their keys in ascending byte order and a number
// no float holds is refused. Reading, members keep their order and every
// number JSON allows is taken: one beyond the floats' range keeps its literal
// (no float stands for it), one too small for them becomes zero.
errs::Error normalise_freeform(const json::Value& in, json::Value& out, Direction direction) {
    // Keys are sorted only when writing; reading keeps members in received order, a repeated key
    // included each time it appears.
    const bool sort_keys = direction == Direction::Writing;
    switch (in.kind()) {
        case json::Kind::Number: {
            auto d = in.to_double();
            // A number that a double holds finitely is replaced by that double, so 1.50 and 1.5
            // read alike.
            if (d && std::isfinite(*d)) {
                out = json::Value(*d);
                return nullptr;
            }
            const std::string& text = in.as_number().text;
            // Writing refuses any number that no finite double holds; reading refuses only text
            // that is not JSON number syntax.
            if (direction == Direction::Writing || !json::is_number_text(text)) {
                return errs::make("json: unsupported value: " + errs::outside(text));
            }
            if (underflows(text)) {
                // The sign survives underflow: -1e-400 becomes -0.0.
                out = json::Value(text[0] == '-' ? -0.0 : 0.0);
            } else {
                // An overflowing value such as 1e400 is kept as its own number text.
                out = in;
            }
            return nullptr;
        }
        case json::Kind::Array: {
            json::Array a;
            a.reserve(in.as_array().size());
            for (const auto& x : in.as_array()) {
                json::Value v;
                if (auto e = normalise_freeform(x, v, direction)) return e;
                a.push_back(std::move(v));
            }
            out = json::Value(std::move(a));
            return nullptr;
        }
        case json::Kind::Object: {
            // Later duplicates win, as when reading into a map.
            std::map<std::string, const json::Value*> members;
            json::Object o;
            if (sort_keys) {
                // std::map keeps std::string keys in byte order, which gives writing its ascending
                // key order.
                for (const auto& m : in.as_object()) members[m.key] = &m.value;
                for (const auto& [k, v] : members) {
                    json::Value nv;
                    if (auto e = normalise_freeform(*v, nv, direction)) return e;
                    o.push_back(json::Member{k, std::move(nv)});
                }
            } else {
                for (const auto& m : in.as_object()) {
                    json::Value nv;
                    if (auto e = normalise_freeform(m.value, nv, direction)) return e;
                    o.push_back(json::Member{m.key, std::move(nv)});
                }
            }
            out = json::Value(std::move(o));
            return nullptr;
        }
        default:
            out = in;
            return nullptr;
    }
}

// The first number of v whose text is not a JSON number, if any.
std::optional<std::string> first_non_number_text(const json::Value& v) {
    // Searched depth-first in array and member order, so the first bad literal met is the one
    // reported.
    if (v.is_number()) {
        if (!json::is_number_text(v.as_number().text)) return v.as_number().text;
    } else if (v.is_array()) {
        for (const auto& x : v.as_array()) {
            if (auto bad = first_non_number_text(x)) return bad;
        }
    } else if (v.is_object()) {
        for (const auto& m : v.as_object()) {
            if (auto bad = first_non_number_text(m.value)) return bad;
        }
    }
    return std::nullopt;
}


// Declared ahead because merge_value and merge_values call each other.
json::Value merge_values(const json::Value& base, const json::Value& patch);

json::Value merge_value(const json::Value& b, const json::Value& p) {
    // An object base takes only an object patch; any other patch value is ignored and the base
    // kept.
    if (b.is_object()) return p.is_object() ? merge_values(b, p) : b;
    // An object patch on an array edits it by index keys; in every other case the patch value
    // replaces the base, whatever its kind.
    if (b.is_array() && p.is_object()) return merge_values(b, p);
    return p;
}

json::Value merge_values(const json::Value& base, const json::Value& patch) {
    // Only an object patch can change anything; an array or scalar patch leaves base as it is.
    if (!patch.is_object()) return base;
    if (base.is_object()) {
        json::Object o;
        // Base members keep their order; each one named in the patch is merged with its patch
        // value.
        for (const auto& m : base.as_object()) {
            const json::Value* pv = patch.find(m.key);
            o.push_back(json::Member{m.key, pv ? merge_value(m.value, *pv) : m.value});
        }
        // Patch keys absent from base are appended in patch order, and the seen check adds each
        // such key once even if the patch repeats it.
        for (const auto& m : patch.as_object()) {
            if (!base.find(m.key)) {
                bool seen = false;
                for (const auto& x : o) seen = seen || x.key == m.key;
                if (!seen) o.push_back(json::Member{m.key, *patch.find(m.key)});
            }
        }
        return json::Value(std::move(o));
    }
    if (base.is_array()) {
        json::Array a;
        const auto& xs = base.as_array();
        // Indexes are matched as decimal keys: base [1,2] with patch {"1":5} gives [1,5]; a key
        // such as "2" or "x" names no element and is dropped, so an array never grows.
        for (size_t i = 0; i < xs.size(); ++i) {
            const json::Value* pv = patch.find(std::to_string(i));
            a.push_back(pv ? merge_value(xs[i], *pv) : xs[i]);
        }
        return json::Value(std::move(a));
    }
    // A scalar or null base with an object patch stays unchanged.
    return base;
}

}  // namespace

// --- value types ----------------------------------------------------------------

errs::Result<UUID> parse_uuid(std::string_view s) {
    std::string_view core = s;
    // Four lengths are taken: 38 drops the first and last character, 45 must begin with urn:uuid:
    // in any case, and 36 and 32 go to uuid::parse whole.
    if (s.size() == 38) {
        core = s.substr(1, 36);
    } else if (s.size() == 45) {
        if (!ascii_equal_fold(s.substr(0, 9), "urn:uuid:")) return errs::make("invalid UUID format");
        core = s.substr(9);
    } else if (s.size() != 36 && s.size() != 32) {
        // Any other length fails before parsing, with the length in the message.
        return errs::make("invalid UUID length: " + errs::Message::own(std::to_string(s.size())));
    }
    auto u = uuid::parse(core);
    if (!u.ok()) return errs::make("invalid UUID format");
    return UUID(*u);
}

namespace {

bool is_atext(unsigned char c) {
    if (std::isalnum(c)) return true;
    // The c != 0 test is needed because strchr also finds the string's terminating NUL, which
    // would make byte 0 count as atext.
    return std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr && c != 0;
}

// A cursor i over s; each parsing method moves i past what it accepts, and i is not restored when
// a method returns false.
struct MailParser {
    std::string_view s;
    size_t i = 0;

    // Skips spaces, tabs and parenthesised comments, which may nest and use backslash escapes; an
    // unclosed comment ends the skip without reporting anything.
    void skip_cfws() {
        for (;;) {
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
            if (i < s.size() && s[i] == '(') {
                int depth = 0;
                while (i < s.size()) {
                    if (s[i] == '\\') {
                        i += 2;
                        continue;
                    }
                    if (s[i] == '(') ++depth;
                    if (s[i] == ')' && --depth == 0) {
                        ++i;
                        break;
                    }
                    ++i;
                }
                if (depth != 0) return;
                continue;
            }
            return;
        }
    }
    bool atom(std::string& out, bool dots) {
        size_t start = i;
        // Bytes of 0x80 and above count as atom characters, so UTF-8 text is accepted byte by
        // byte.
        while (i < s.size() && (is_atext(static_cast<unsigned char>(s[i])) ||
                                static_cast<unsigned char>(s[i]) >= 0x80 || (dots && s[i] == '.'))) {
            ++i;
        }
        if (i == start) return false;
        out.assign(s.substr(start, i - start));
        // A dot-atom may not start or end with a dot or hold two in a row: a.b passes, while .a,
        // a. and a..b fail.
        if (dots && (out.front() == '.' || out.back() == '.' || out.find("..") != std::string::npos)) return false;
        return true;
    }
    bool quoted(std::string& out) {
        if (i >= s.size() || s[i] != '"') return false;
        ++i;
        out.clear();
        while (i < s.size() && s[i] != '"') {
            // A backslash makes the next character literal and is itself dropped from out.
            if (s[i] == '\\' && i + 1 < s.size()) ++i;
            const unsigned char c = static_cast<unsigned char>(s[i]);
            // Control characters other than tab fail the string, escaped or not.
            if (c < 0x20 && c != '\t') return false;
            out += s[i++];
        }
        if (i >= s.size()) return false;
        ++i;
        return true;
    }
    // local-part "@" domain
    bool addr_spec(std::string& out) {
        skip_cfws();
        std::string local;
        if (i < s.size() && s[i] == '"') {
            if (!quoted(local)) return false;
            // A quoted local part that would be a valid dot-atom loses its quotes, so "a.b" gives
            // a.b; any other keeps its quotes, with its escapes already removed.
            bool plain = !local.empty();
            for (unsigned char c : local) plain = plain && (is_atext(c) || c == '.');
            plain = plain && local.front() != '.' && local.back() != '.' && local.find("..") == std::string::npos;
            if (!plain) local = "\"" + local + "\"";
        } else if (!atom(local, true)) {
            return false;
        }
        skip_cfws();
        if (i >= s.size() || s[i] != '@') return false;
        ++i;
        skip_cfws();
        std::string domain;
        // A bracketed domain literal is copied with its brackets, and its contents are not
        // checked.
        if (i < s.size() && s[i] == '[') {
            size_t end = s.find(']', i);
            if (end == std::string_view::npos) return false;
            domain.assign(s.substr(i, end - i + 1));
            i = end + 1;
        } else if (!atom(domain, true)) {
            return false;
        }
        // The result leaves out comments and surrounding space, so one address written in
        // different ways comes out the same.
        out = local + "@" + domain;
        skip_cfws();
        return true;
    }
};

}  // namespace

// Returns only the address, in the normalised form addr_spec builds; any display name is checked
// and then discarded.
errs::Result<std::string> parse_email(std::string_view s) {
    const auto fail = [] { return errs::make("email: failed to pass regex validation"); };
    // A bare address first, then a display name with the address in brackets.
    {
        MailParser p{s};
        std::string out;
        // Only a parse that consumes the whole text counts; otherwise the name-and-brackets form
        // is tried from the start with a fresh parser.
        if (p.addr_spec(out) && p.i == s.size()) return out;
    }
    MailParser p{s};
    p.skip_cfws();
    // display-name: words (atoms or quoted strings), possibly empty.
    for (;;) {
        p.skip_cfws();
        // Text that ends before a '<' fails, so a bare name with no address is refused.
        if (p.i >= s.size()) return fail();
        if (s[p.i] == '<') break;
        std::string word;
        if (s[p.i] == '"') {
            if (!p.quoted(word)) return fail();
        } else if (!p.atom(word, true)) {
            return fail();
        }
    }
    ++p.i;  // '<'
    std::string out;
    if (!p.addr_spec(out)) return fail();
    if (p.i >= s.size() || s[p.i] != '>') return fail();
    ++p.i;
    p.skip_cfws();
    // Only comments or space may follow the closing '>'.
    if (p.i != s.size()) return fail();
    return out;
}

namespace detail {

bool one_of(std::string_view v, std::span<const std::string_view> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}
bool one_of(int64_t v, std::span<const int64_t> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

errs::Error type_error(const json::Value& got, std::string_view want) {
    return errs::make("json: cannot unmarshal " + errs::outside(kind_word(got)) + " into a value of type " +
                      errs::outside(std::string(want)));
}

errs::Error unknown_discriminator(std::string_view d) {
    return errs::make("unknown discriminator value: " + errs::outside(std::string(d)));
}

// --- records --------------------------------------------------------------------

errs::Error encode_record(const RecordDesc& d, const void* rec, json::Value& out) {
    // Fields are written in descriptor order; only an Optional field that is absent is left out,
    // and fields of any other presence are written even when absent.
    json::Object o;
    o.reserve(d.fields.size());
    for (const auto& f : d.fields) {
        if (f.presence == Presence::Optional && f.absent(rec)) continue;
        json::Value v;
        if (auto e = f.encode(rec, v)) return e;
        o.push_back(json::Member{std::string(f.key), std::move(v)});
    }
    out = json::Value(std::move(o));
    return nullptr;
}

// A JSON null leaves the record untouched and succeeds.
errs::Error decode_record(const RecordDesc& d, const json::Value& v, void* rec) {
    if (v.is_null()) return nullptr;
    if (!v.is_object()) return type_error(v, d.name);
    for (const auto& m : v.as_object()) {
        const FieldDesc* match = nullptr;
        // An exact key match is tried over all fields before any case-insensitive one, so an exact
        // match wins over an earlier field that matches only by case.
        for (const auto& f : d.fields) {
            if (f.key == m.key) {
                match = &f;
                break;
            }
        }
        if (!match) {
            for (const auto& f : d.fields) {
                if (ascii_equal_fold(f.key, m.key)) {
                    match = &f;
                    break;
                }
            }
        }
        // Members that match no field are ignored; repeated members are decoded in turn, so the
        // last one's value stays.
        if (!match) continue;
        if (auto e = match->decode(m.value, rec)) {
            // The message names the descriptor's key, not the member's own spelling, and wraps e
            // so the cause stays reachable.
            return errs::wrap("json: field " + errs::outside(std::string(d.name)) + "." +
                                  errs::outside(std::string(match->key)) + ": " + errs::text_parts(e),
                              e);
        }
    }
    return nullptr;
}

// --- unions ---------------------------------------------------------------------

errs::Status Union::from_value(errs::Error enc_err, const json::Value& v, std::string_view disc_key,
                               std::string_view disc_value) {
    // On an encoding error raw is cleared only when there is no discriminator key; with one, the
    // previous raw is kept.
    if (enc_err) {
        if (disc_key.empty()) raw.clear();
        return enc_err;
    }
    // With a discriminator key, the key and value are merged over the encoded value through
    // merge_json, which also sorts members: {"b":1} with key kind and value x becomes
    // {"b":1,"kind":"x"}.
    std::string text = json::html_safe(v);
    if (!disc_key.empty()) {
        json::Value disc = json::Value::object();
        disc.set(std::string(disc_key), json::Value(std::string(disc_value)));
        auto merged = merge_json(text, json::html_safe(disc));
        if (!merged.ok()) return merged.error();
        text = std::move(*merged);
    }
    raw = std::move(text);
    return {};
}

// Unlike from_value, this merges onto the existing raw; a failed merge clears raw, while an
// encoding error leaves it.
errs::Status Union::merge_value(errs::Error enc_err, const json::Value& v, std::string_view disc_key,
                                std::string_view disc_value) {
    if (enc_err) return enc_err;
    std::string patch = json::html_safe(v);
    if (!disc_key.empty()) {
        json::Value disc = json::Value::object();
        disc.set(std::string(disc_key), json::Value(std::string(disc_value)));
        auto merged = merge_json(patch, json::html_safe(disc));
        if (!merged.ok()) return merged.error();
        patch = std::move(*merged);
    }
    auto merged = merge_json(raw, patch);
    if (!merged.ok()) {
        raw.clear();
        return merged.error();
    }
    raw = std::move(*merged);
    return {};
}

errs::Result<std::string> Union::discriminator(std::string_view key) const {
    // Reparses raw on each call; raw holding JSON null gives an empty discriminator, and any other
    // non-object is a type error.
    auto v = json::parse(raw, {.max_depth = kMaxJSONDepth, .reject_invalid_utf8 = false});
    if (!v.ok()) return v.error();
    if (v->is_null()) return std::string();
    if (!v->is_object()) return type_error(*v, "object");
    // Members apply in order, as when reading a record: the last one that
    // matches the key, exactly or ignoring case, is the discriminator.
    const json::Value* found = nullptr;
    for (const auto& m : v->as_object()) {
        if (ascii_equal_fold(m.key, key)) found = &m.value;
    }
    // A missing or null discriminator reads as the empty string, the same result as an explicit
    // empty one.
    if (!found || found->is_null()) return std::string();
    if (!found->is_string()) return type_error(*found, "string");
    return found->as_string();
}

}  // namespace detail

errs::Result<std::string> merge_json(std::string_view base, std::string_view patch) {
    const json::ParseOptions opts{.max_depth = kMaxJSONDepth, .reject_invalid_utf8 = false};
    json::Value b = json::Value::object(), p = json::Value::object();
    // Empty text stands for an empty object on either side, so merging an object patch onto empty
    // raw yields the patch.
    if (!base.empty()) {
        auto v = json::parse(base, opts);
        if (!v.ok()) return v.error();
        b = std::move(*v);
    }
    if (!patch.empty()) {
        auto v = json::parse(patch, opts);
        if (!v.ok()) return v.error();
        p = std::move(*v);
    }
    // Members come out sorted and HTML-safe: base {"b":2,"a":1} with patch {"b":3} gives
    // {"a":1,"b":3}.
    return json::html_safe(json::sorted_members(merge_values(b, p)));
}

errs::Error encode_union_text(const std::string& raw, json::Value& out) {
    // An empty raw encodes as JSON null rather than being handed to the parser.
    if (raw.empty()) {
        out = json::Value();
        return nullptr;
    }
    auto v = json::parse(raw, {.max_depth = kMaxJSONDepth, .reject_invalid_utf8 = false});
    if (!v.ok()) return errs::wrap_prefix("json: error calling MarshalJSON", v.error());
    out = std::move(*v);
    return nullptr;
}

// --- codecs ---------------------------------------------------------------------

errs::Error WireCodec<int64_t>::decode(const json::Value& v, int64_t& out) {
    // Null leaves out unchanged, as in every decode here except the FreeForm, ExactObject and
    // AnyJSON ones, which store the null.
    if (v.is_null()) return nullptr;
    if (!v.is_number()) return detail::type_error(v, "integer");
    auto n = v.to_int64();
    // When to_int64 gives no value, the error quotes the literal text of the number.
    if (!n) {
        return errs::make("json: cannot unmarshal number " + errs::outside(v.as_number().text) +
                          " into a value of type integer");
    }
    out = *n;
    return nullptr;
}

errs::Error WireCodec<float>::encode(float f, json::Value& out) {
    // NaN and infinities have no JSON form and are refused.
    if (!std::isfinite(f)) return errs::make("json: unsupported value: " + errs::Message::own(std::to_string(f)));
    char buf[64];
    const float a = std::fabs(f);
    std::to_chars_result r;
    // Scientific form for nonzero magnitudes below 1e-6 or at least 1e21, fixed otherwise; with no
    // precision given, to_chars writes the shortest text that reads back as the same float.
    if (a != 0 && (a < 1e-6f || a >= 1e21f)) {
        r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    } else {
        r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
    }
    std::string s(buf, r.ptr);
    // to_chars writes at least two exponent digits; one leading zero after the sign is removed, so
    // 1e-07 becomes 1e-7 while 1e+21 stays.
    if (auto e = s.find('e'); e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
    out = json::Value(json::Number{std::move(s)});
    return nullptr;
}

errs::Error WireCodec<float>::decode(const json::Value& v, float& out) {
    if (v.is_null()) return nullptr;
    if (!v.is_number()) return detail::type_error(v, "float32");
    const auto& t = v.as_number().text;
    float f;
    auto r = std::from_chars(t.data(), t.data() + t.size(), f);
    // Trailing text or an out-of-range float sends the literal to a second parse as a double.
    if (r.ptr != t.data() + t.size() || r.ec == std::errc::result_out_of_range) {
        // Underflow to zero is no error; only magnitudes beyond the range are.
        double d = 0;
        auto rd = std::from_chars(t.data(), t.data() + t.size(), d);
        // Only a magnitude below 1 counts as underflow: 1e-50 becomes 0, while 1e50 parses as a
        // double but is still refused.
        if (rd.ec == std::errc() && std::fabs(d) < 1) {
            out = 0;
            return nullptr;
        }
        return errs::make("json: cannot unmarshal number " + errs::outside(t) + " into a value of type float32");
    }
    out = f;
    return nullptr;
}

errs::Error WireCodec<UUID>::decode(const json::Value& v, UUID& out) {
    if (v.is_null()) return nullptr;
    if (!v.is_string()) return detail::type_error(v, "UUID");
    // Strings go through parse_uuid, so the braced, urn:uuid: and 32-character forms are accepted
    // as well.
    auto u = parse_uuid(v.as_string());
    if (!u.ok()) return u.error();
    out = *u;
    return nullptr;
}

errs::Error WireCodec<timeutil::Time>::encode(const timeutil::Time& t, json::Value& out) {
    const int32_t off = t.offset_seconds();
    // The offset must be strictly inside a day either way, so exactly plus or minus 24 hours is
    // refused.
    if (off <= -24 * 3600 || off >= 24 * 3600) {
        return errs::make("Time.MarshalJSON: timezone hour outside of range [0,23]");
    }
    std::string s = t.rfc3339_nano();
    // The year is the text before the first '-' that follows a digit.
    size_t dash = s.find('-', s[0] == '-' ? 1 : 0);
    // A leading minus, or a first dash anywhere but index 4, means the year is not four digits, so
    // negative and five-digit years are refused.
    if (s[0] == '-' || dash != 4) return errs::make("Time.MarshalJSON: year outside of range [0,9999]");
    out = json::Value(std::move(s));
    return nullptr;
}

errs::Error WireCodec<timeutil::Time>::decode(const json::Value& v, timeutil::Time& out) {
    if (v.is_null()) return nullptr;
    if (!v.is_string()) return detail::type_error(v, "date-time");
    const auto& s = v.as_string();
    // Position 10 is where the date part ends; any character there but an upper-case T, such as a
    // lower-case t or a space, fails before parse_rfc3339 runs.
    if (s.size() > 10 && s[10] != 'T') {
        return errs::make("parsing time \"" + errs::outside(s) + "\": expected an upper-case T");
    }
    auto t = timeutil::parse_rfc3339(s);
    if (!t.ok()) return t.error();
    out = *t;
    return nullptr;
}

errs::Error WireCodec<Email>::encode(const Email& e, json::Value& out) {
    // Writing requires a valid address and emits it in parse_email's normalised form, not the
    // stored text.
    auto a = parse_email(e.value);
    if (!a.ok()) return a.error();
    out = json::Value(*a);
    return nullptr;
}

errs::Error WireCodec<Email>::decode(const json::Value& v, Email& out) {
    if (v.is_null()) return nullptr;
    if (!v.is_string()) return detail::type_error(v, "email");
    auto a = parse_email(v.as_string());
    if (!a.ok()) return a.error();
    out.value = *a;
    return nullptr;
}

errs::Error WireCodec<FreeForm>::encode(const FreeForm& f, json::Value& out) {
    return normalise_freeform(f.value, out, Direction::Writing);
}

errs::Error WireCodec<FreeForm>::decode(const json::Value& v, FreeForm& out) {
    // FreeForm accepts only an object or null; AnyJSON below takes any kind.
    if (!v.is_null() && !v.is_object()) return detail::type_error(v, "object");
    return normalise_freeform(v, out.value, Direction::Reading);
}

errs::Error WireCodec<ExactObject>::encode(const ExactObject& f, json::Value& out) {
    // Number literals are only checked for JSON syntax, never converted, so their exact text is
    // kept; members are then sorted.
    if (auto bad = first_non_number_text(f.value)) return errs::make("json: unsupported value: " + errs::outside(*bad));
    out = json::sorted_members(f.value);
    return nullptr;
}

errs::Error WireCodec<ExactObject>::decode(const json::Value& v, ExactObject& out) {
    if (!v.is_null() && !v.is_object()) return detail::type_error(v, "object");
    // Stored as received: no number is converted and member order is kept.
    out.value = v;
    return nullptr;
}

errs::Error WireCodec<AnyJSON>::decode(const json::Value& v, AnyJSON& out) {
    // Any JSON kind is accepted and normalised the same way FreeForm is on reading.
    return normalise_freeform(v, out.value, Direction::Reading);
}

}  // namespace vexamoor::platformapi
