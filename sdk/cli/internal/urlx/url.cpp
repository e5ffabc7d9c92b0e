#include "urlx/url.h"

#include <algorithm>
#include <optional>

#include "text/text.h"

namespace vexamoor::urlx {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool is_scheme_char(char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

// Where the user information of a URL text lies: [begin, at), "@" at `at`.
struct UserInfo {
    size_t begin = 0, at = 0;
};

std::optional<UserInfo> find_user_info(std::string_view text) {
    size_t begin = 0;
    if (const size_t sep = text.find("://"); sep != std::string_view::npos && text.find_first_of("/?#") > sep) {
        begin = sep + 3;
    } else if (text.starts_with("//")) {
        begin = 2;
    }
    const size_t end = std::min(text.find_first_of("/?#", begin), text.size());
    const size_t at = text.substr(begin, end - begin).rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    return UserInfo{begin, begin + at};
}

errs::Error fail(std::string_view text, std::string_view why) {
    return errs::make("parse " + errs::outside(text::quote(redacted(text))) + ": " + errs::outside(std::string(why)));
}

bool valid_host_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '.' || c == '-' || c == '_' || c == '~' || c == '%' || c == '!' ||
           c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' ||
           c == ';' || c == '=' || c == '[' || c == ']' || c == ':';
}

errs::Error refuse_controls(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail(text, "invalid control character in URL");
    }
    return nullptr;
}

// Moves the fragment and then the query of rest into u.
void split_tail(std::string_view& rest, URL& u) {
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        u.has_fragment = true;
        u.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const size_t q = rest.find('?'); q != std::string_view::npos) {
        u.has_query = true;
        u.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
}

// Reads "//user@host:port/path" (rest starts after the "//") into u.
errs::Error read_authority(std::string_view text, std::string_view rest, URL& u) {
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    u.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        u.has_user = true;
        u.user = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    for (char c : authority) {
        if (!valid_host_char(c)) {
            return fail(text, "invalid character " + text::quote(std::string(1, c)) + " in host name");
        }
    }
    u.host = std::string(authority);
    const std::string port = u.port();
    for (char c : port) {
        if (!is_digit(c)) return fail(text, "invalid port " + text::quote(":" + port) + " after host");
    }
    return nullptr;
}

// Whether every "%" in s starts a two-digit escape.
bool valid_escapes(std::string_view s) {
    std::string decoded;
    return unescape(s, decoded);
}

// The path with "." and ".." segments removed (RFC 3986, 5.2.4).
std::string remove_dot_segments(std::string_view in) {
    std::string out;
    while (!in.empty()) {
        if (in.substr(0, 3) == "../") {
            in.remove_prefix(3);
        } else if (in.substr(0, 2) == "./") {
            in.remove_prefix(2);
        } else if (in.substr(0, 3) == "/./") {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.substr(0, 4) == "/../" || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            const size_t last = out.rfind('/');
            out.resize(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            const size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            out += in.substr(0, next);
            in = next == std::string_view::npos ? std::string_view() : in.substr(next);
        }
    }
    return out;
}

// Form decoding: "+" is a space, "%XX" a byte; none when an escape is bad.
std::optional<std::string> form_unescape(std::string_view s) {
    std::string plus(s);
    std::replace(plus.begin(), plus.end(), '+', ' ');
    std::string out;
    if (!unescape(plus, out)) return std::nullopt;
    return out;
}

// Percent-encodes every byte but letters, digits, "-._~" and those of keep.
std::string escape(std::string_view s, std::string_view keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alpha(char(c)) || is_digit(char(c)) || c == '-' || c == '.' || c == '_' || c == '~' ||
            (c != 0 && keep.find(char(c)) != std::string_view::npos)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Form encoding: escape() with a space written as "+".
std::string form_escape(std::string_view s) {
    std::string out;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != ' ') continue;
        out += escape(s.substr(start, i - start), "");
        if (i < s.size()) out += '+';
        start = i + 1;
    }
    return out;
}

}  // namespace

std::string URL::hostname() const {
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    const size_t colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

std::string URL::port() const {
    const size_t bracket = host.rfind(']');
    const size_t colon = host.rfind(':');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) return {};
    return host.substr(colon + 1);
}

std::string URL::str() const {
    std::string out;
    if (!scheme.empty()) out += scheme + ":";
    if (has_authority) {
        out += "//";
        if (has_user) out += user + "@";
        out += host;
        if (!path.empty() && path[0] != '/') out += '/';
    }
    out += path;
    if (has_query) out += "?" + query;
    if (has_fragment) out += "#" + fragment;
    return out;
}

errs::Result<URL> parse(std::string_view text) {
    if (auto e = refuse_controls(text)) return e;
    URL u;
    size_t i = 0;
    if (text.empty() || !is_alpha(text[0])) return fail(text, "missing protocol scheme");
    while (i < text.size() && is_scheme_char(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') return fail(text, "missing protocol scheme");
    u.scheme = text::ascii_lower(text.substr(0, i));
    std::string_view rest = text.substr(i + 1);
    split_tail(rest, u);
    if (rest.substr(0, 2) != "//") return fail(text, "missing authority");
    if (auto e = read_authority(text, rest.substr(2), u)) return e;
    return u;
}

errs::Result<URL> parse_reference(std::string_view text) {
    if (auto e = refuse_controls(text)) return e;
    URL u;
    u.has_authority = false;
    std::string_view rest = text;
    split_tail(rest, u);
    if (!rest.empty() && rest[0] == ':') return fail(text, "missing protocol scheme");
    size_t i = 0;
    while (i < rest.size() && is_scheme_char(rest[i])) ++i;
    const bool has_scheme = i < rest.size() && rest[i] == ':' && is_alpha(rest[0]);
    if (has_scheme) {
        u.scheme = text::ascii_lower(rest.substr(0, i));
        rest.remove_prefix(i + 1);
    }
    if (rest.substr(0, 2) == "//") {
        u.has_authority = true;
        if (auto e = read_authority(text, rest.substr(2), u)) return e;
    } else {
        if (!has_scheme && rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
            return fail(text, "first path segment in URL cannot contain colon");
        }
        u.path = std::string(rest);
    }
    if (!valid_escapes(u.path) || !valid_escapes(u.fragment)) return fail(text, "invalid URL escape");
    return u;
}

URL resolve(const URL& base, const URL& ref) {
    URL t;
    if (!ref.scheme.empty()) {
        t = ref;
        t.path = remove_dot_segments(ref.path);
        return t;
    }
    if (ref.has_authority) {
        t = ref;
        t.path = remove_dot_segments(ref.path);
    } else {
        t = base;
        t.has_fragment = false;
        t.fragment.clear();
        if (ref.path.empty()) {
            if (ref.has_query) {
                t.has_query = true;
                t.query = ref.query;
            }
        } else {
            std::string merged;
            if (ref.path[0] == '/') {
                merged = ref.path;
            } else if (base.has_authority && base.path.empty()) {
                merged = "/" + ref.path;
            } else {
                const size_t last = base.path.rfind('/');
                merged = (last == std::string::npos ? std::string() : base.path.substr(0, last + 1)) + ref.path;
            }
            t.path = remove_dot_segments(merged);
            t.has_query = ref.has_query;
            t.query = ref.query;
        }
    }
    t.scheme = base.scheme;
    t.has_fragment = ref.has_fragment;
    t.fragment = ref.fragment;
    return t;
}

std::vector<QueryPair> parse_query(std::string_view query) {
    std::vector<QueryPair> out;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        const size_t eq = piece.find('=');
        auto name = form_unescape(piece.substr(0, eq));
        auto value = form_unescape(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        if (name && value) out.push_back({std::move(*name), std::move(*value)});
    }
    return out;
}

std::string encode_query(const std::vector<QueryPair>& pairs) {
    std::vector<const QueryPair*> sorted;
    sorted.reserve(pairs.size());
    for (const auto& p : pairs) sorted.push_back(&p);
    std::stable_sort(sorted.begin(), sorted.end(), [](const QueryPair* a, const QueryPair* b) { return a->name < b->name; });
    std::string out;
    for (const QueryPair* p : sorted) {
        if (!out.empty()) out += '&';
        out += form_escape(p->name) + "=" + form_escape(p->value);
    }
    return out;
}

std::string redacted(std::string_view text) {
    const auto user = find_user_info(text);
    if (!user) return std::string(text);
    const size_t colon = text.substr(user->begin, user->at - user->begin).find(':');
    if (colon == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, user->begin + colon + 1)) + "***" + std::string(text.substr(user->at));
}

bool has_user_info(std::string_view text) { return find_user_info(text).has_value(); }

std::string escape_component(std::string_view s) { return escape(s, ""); }
std::string escape_segment(std::string_view s) { return escape(s, ""); }
std::string escape_path(std::string_view path) { return escape(path, "/$&+,:;=@"); }

namespace {

// s with its well-formed escapes decoded into out; whether every "%" began one.
bool decode_escapes(std::string_view s, bool plus_is_space, std::string& out) {
    out.clear();
    out.reserve(s.size());
    bool whole = true;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
            continue;
        }
        whole = whole && s[i] != '%';
        out += plus_is_space && s[i] == '+' ? ' ' : s[i];
    }
    return whole;
}

}  // namespace

bool unescape(std::string_view s, std::string& out) { return decode_escapes(s, false, out); }

std::string unescape_lenient(std::string_view s, bool plus_is_space) {
    std::string out;
    (void)decode_escapes(s, plus_is_space, out);
    return out;
}

std::string malformed_escape(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (i + 2 >= s.size() || hex_value(s[i + 1]) < 0 || hex_value(s[i + 2]) < 0) return std::string(s.substr(i, 3));
        i += 2;
    }
    return {};
}

}  // namespace vexamoor::urlx
