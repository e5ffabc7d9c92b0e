#include "urlx/url.h"

#include "text/text.h"

namespace vexamoor::urlx {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

errs::Error fail(std::string_view text, std::string_view why) {
    return errs::make("parse " + text::quote(text) + ": " + std::string(why));
}

bool valid_host_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '.' || c == '-' || c == '_' || c == '~' || c == '%' || c == '!' ||
           c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' ||
           c == ';' || c == '=' || c == '[' || c == ']' || c == ':';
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
    std::string out = scheme + "://";
    if (has_user) out += user + "@";
    out += host;
    if (!path.empty() && path[0] != '/') out += '/';
    out += path;
    if (has_query) out += "?" + query;
    if (has_fragment) out += "#" + fragment;
    return out;
}

errs::Result<URL> parse(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail(text, "invalid control character in URL");
    }
    URL u;
    size_t i = 0;
    if (text.empty() || !is_alpha(text[0])) return fail(text, "missing protocol scheme");
    while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) ++i;
    if (i >= text.size() || text[i] != ':') return fail(text, "missing protocol scheme");
    u.scheme = text::ascii_lower(text.substr(0, i));
    std::string_view rest = text.substr(i + 1);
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
    if (rest.substr(0, 2) != "//") return fail(text, "missing authority");
    rest.remove_prefix(2);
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
    return u;
}

namespace {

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

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string escape_component(std::string_view s) { return escape(s, ""); }
std::string escape_segment(std::string_view s) { return escape(s, ""); }
std::string escape_path(std::string_view path) { return escape(path, "/$&+,:;=@"); }

bool unescape(std::string_view s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || hex_value(s[i + 1]) < 0 || hex_value(s[i + 2]) < 0) return false;
        out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
        i += 2;
    }
    return true;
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
