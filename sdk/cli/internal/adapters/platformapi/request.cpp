// Request construction: text forms of parameter values, the escapes of path
// segments and query components, resolution of an operation path against the
// server URL, form bodies, and the checks that keep a parameter inside its
// path segment and a header on its line.
#include <algorithm>
#include <map>

#include "adapters/platformapi/wire.h"

namespace vexamoor::platformapi::detail {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Appends the three-character escape %XY, high nibble first, so a space (0x20) becomes "%20" and
// 0xE9 becomes "%E9".
void put_escaped(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters allowed in a header field name; both canonical_header_name and check_header use this
// set.
bool is_token_char(unsigned char c) {
    return alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

struct URLParts {
    std::string scheme;  // without ':'
    bool has_authority = false;
    std::string authority;
    std::string path;
};

// Splits a server URL into scheme, authority and path; the fragment and query are discarded, since
// resolve only needs the first three.
errs::Result<URLParts> parse_url(std::string_view s) {
    const auto fail = [&](std::string why) {
        return errs::make("parse " + errs::outside(std::string("\"")) + errs::outside(std::string(s)) +
                          "\": " + errs::outside(why));
    };
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
    }
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' must be followed by two hex digits inside the string, so a trailing "%4" or a
        // "%G1" is refused before any splitting.
        if (s[i] == '%' && (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2]))) {
            return fail("invalid URL escape");
        }
    }
    URLParts u;
    std::string_view rest = s;
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    // scheme
    size_t colon = rest.find(':');
    // The text before the first ':' counts as a scheme only if it starts with a letter, holds only
    // letters, digits, '+', '-' or '.', and no '/' or '?' comes before the colon; otherwise the
    // whole string stays as the path.
    if (colon != std::string_view::npos) {
        bool scheme_ok = colon > 0 && ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'));
        for (size_t i = 1; i < colon && scheme_ok; ++i) {
            const unsigned char c = static_cast<unsigned char>(rest[i]);
            scheme_ok = alnum(c) || c == '+' || c == '-' || c == '.';
        }
        const size_t first_special = rest.find_first_of("/?");
        if (scheme_ok && (first_special == std::string_view::npos || first_special > colon)) {
            u.scheme = std::string(rest.substr(0, colon));
            rest = rest.substr(colon + 1);
        } else if (colon == 0) {
            return fail("missing protocol scheme");
        }
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
    if (rest.substr(0, 2) == "//") {
        rest = rest.substr(2);
        size_t end = rest.find('/');
        u.has_authority = true;
        u.authority = std::string(rest.substr(0, end));
        for (unsigned char c : u.authority) {
            if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
                c == '|' || c == '}') {
                return fail("invalid character in host name");
            }
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    u.path = std::string(rest);
    return u;
}

// RFC 3986 section 5.2.4 on the merged path. Segments written from parameters
// never equal "." or "..", so only the server's own path is affected.
std::string remove_dot_segments(std::string_view in) {
    // Holds views into the input, so the result is built before the input goes away.
    std::vector<std::string_view> out;
    size_t i = 0;
    const bool absolute = !in.empty() && in[0] == '/';
    if (absolute) i = 1;
    bool trailing = false;
    // Runs while i is at most the size, so a trailing '/' yields a final empty segment and the
    // slash is kept.
    while (i <= in.size()) {
        size_t j = in.find('/', i);
        if (j == std::string_view::npos) j = in.size();
        std::string_view seg = in.substr(i, j - i);
        const bool last = j == in.size();
        if (seg == ".") {
            // A "." or ".." as the last segment still implies a directory, so "/a/b/.." becomes
            // "/a/" rather than "/a".
            trailing = last;
        } else if (seg == "..") {
            // A ".." at the root is dropped, so "/../x" becomes "/x".
            if (!out.empty()) out.pop_back();
            trailing = last;
        } else {
            out.push_back(seg);
            trailing = false;
        }
        i = j + 1;
    }
    std::string r = absolute ? "/" : "";
    for (size_t k = 0; k < out.size(); ++k) {
        if (k) r += '/';
        r += out[k];
    }
    if (trailing && (r.empty() || r.back() != '/')) r += '/';
    return r;
}

}  // namespace

// --- text forms -------------------------------------------------------------------

std::string param_text(const std::string& s) { return s; }
std::string param_text(std::string_view s) { return std::string(s); }
std::string param_text(int64_t n) { return std::to_string(n); }
std::string param_text(bool b) { return b ? "true" : "false"; }
std::string param_text(const UUID& u) { return u.str(); }
std::string param_text(const timeutil::Time& t) { return t.rfc3339_nano(); }
std::string param_text(const Email& e) { return e.value; }
std::string param_text(const StringEnum& e) { return e.value; }
std::string param_text(const IntEnum& e) { return std::to_string(e.value); }

std::string escape_path_segment(std::string_view s) {
    // A whole segment of dots would be a dot segment; write its dots escaped.
    const bool dots = !s.empty() && s.size() <= 2 && s.find_first_not_of('.') == std::string_view::npos;
    std::string out;
    for (unsigned char c : s) {
        // '/' is not in the kept set, so a value such as "a/b" becomes "a%2Fb" and stays inside
        // one segment.
        if (!dots && (alnum(c) || std::string_view("-._~$&+:=@").find(char(c)) != std::string_view::npos)) {
            out += char(c);
        } else {
            put_escaped(out, c);
        }
    }
    return out;
}

std::string escape_query(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        // Apart from these unreserved characters, a space becomes '+' and every other byte is
        // percent-escaped, so "a b&c" becomes "a+b%26c".
        if (alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            put_escaped(out, c);
        }
    }
    return out;
}

std::string canonical_header_name(std::string_view name) {
    std::string out(name);
    for (unsigned char c : name) {
        if (!is_token_char(c)) return out;  // left as given, refused later
    }
    // Uppercases the first letter and each letter after '-', and lowercases the rest: "x-API-key"
    // becomes "X-Api-Key".
    bool upper = true;
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        upper = c == '-';
    }
    return out;
}

errs::Status check_header(std::string_view name, std::string_view value) {
    if (name.empty()) return errs::make("invalid header field name \"\"");
    for (unsigned char c : name) {
        if (!is_token_char(c)) {
            return errs::make("invalid header field name \"" + errs::outside(std::string(name)) + "\"");
        }
    }
    // CR, LF or NUL in a value could end the header line early, so any of them fails the header.
    for (unsigned char c : value) {
        if (c == '\r' || c == '\n' || c == 0) {
            return errs::make("invalid header field value for \"" + errs::outside(std::string(name)) + "\"");
        }
    }
    return {};
}

// --- parameters and builder ------------------------------------------------------------

void ParamWriter::add_query(std::string_view name, std::string_view value) {
    // Pairs are joined with '&' in call order; repeated names are all kept.
    if (!query_.empty()) query_ += '&';
    query_ += escape_query(name);
    query_ += '=';
    query_ += escape_query(value);
}

void RequestBuilder::add_path(std::string text) {
    // An empty parameter would leave an empty segment and address another
    // resource (the collection above it, after a server's slash merging).
    if (text.empty() && !path_error_) path_error_ = errs::make("empty path parameter");
    path_.push_back(escape_path_segment(text));
}

errs::Result<std::string> resolve(std::string_view server, std::string_view path) {
    auto base = parse_url(server);
    if (!base.ok()) return base.error();
    // "." + path is a relative path reference: merge with the base path.
    std::string merged;
    if (base->has_authority && base->path.empty()) {
        merged = "/";
    } else {
        size_t slash = base->path.rfind('/');
        merged = slash == std::string::npos ? std::string() : base->path.substr(0, slash + 1);
    }
    merged += "./";
    // A leading '/' is stripped so that the path is never absolute and cannot replace the server's
    // base path.
    merged += path.substr(path.empty() || path[0] != '/' ? 0 : 1);
    std::string out;
    if (!base->scheme.empty()) out += base->scheme + ":";
    if (base->has_authority) out += "//" + base->authority;
    out += remove_dot_segments(merged);
    return out;
}

errs::Result<ports::HTTPRequest> RequestBuilder::build(std::string_view server) {
    // A recorded path error wins over every other check, including template mismatches.
    if (path_error_) return path_error_;
    // Fill the template's {name} places in order.
    std::string path;
    size_t next = 0;
    for (size_t i = 0; i < template_.size(); ++i) {
        // The text between the braces is ignored; placeholders are matched to add_path calls
        // purely by position.
        if (template_[i] == '{') {
            size_t end = template_.find('}', i);
            if (end == std::string_view::npos || next >= path_.size()) {
                return errs::make("path template and parameters disagree");
            }
            path += path_[next++];
            i = end;
        } else {
            path += template_[i];
        }
    }
    // Leftover segments mean more add_path calls than placeholders, which is as much a mismatch as
    // too few.
    if (next != path_.size()) return errs::make("path template and parameters disagree");
    auto url = resolve(server, path);
    if (!url.ok()) return url.error();
    ports::HTTPRequest req;
    req.Method = method_;
    req.URL = std::move(*url);
    if (!params_.query_text().empty()) req.URL += "?" + params_.query_text();
    if (has_body_) {
        // The content type is checked like any other header before the body is moved into the
        // request.
        VX_RETURN_IF_ERROR(check_header("Content-Type", content_type_));
        req.Body = std::move(body_);
        req.Header.set("Content-Type", content_type_);
    }
    for (const auto& [name, value] : params_.headers()) {
        // Every header parameter is validated before it is set; the first bad one aborts the build
        // with no request returned.
        VX_RETURN_IF_ERROR(check_header(name, value));
        req.Header.set(name, value);
    }
    return req;
}

errs::Result<std::string> encode_form(const RecordDesc& d, const void* rec) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    for (const auto& f : d.fields) {
        // Optional fields that are absent are left out entirely; required fields are always
        // written, even if their text is empty.
        if (f.presence == Presence::Optional && f.absent(rec)) continue;
        pairs.emplace_back(f.key, f.text(rec));
    }
    // Keys are sorted so the body is independent of field order, while the stable sort keeps
    // repeated keys in their declared order.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out += '&';
        out += escape_query(k);
        out += '=';
        out += escape_query(v);
    }
    return out;
}

}  // namespace vexamoor::platformapi::detail
