// Absolute URLs: parsing into parts, writing back in standard form, and
// percent-encoding of path segments and query components.
#pragma once

#include <string>
#include <string_view>

#include "errs/result.h"

namespace vexamoor::urlx {

struct URL {
    std::string scheme;  // lower case
    bool has_user = false;
    std::string user;  // user information as written, without "@"
    std::string host;  // host and optional ":port", as written
    std::string path;  // as written (percent-encoded)
    bool has_query = false;
    std::string query;  // without "?"
    bool has_fragment = false;
    std::string fragment;  // without "#"

    // The host without its port (brackets of an IPv6 literal removed).
    std::string hostname() const;
    std::string port() const;
    std::string str() const;
};

// Parses an absolute URL ("scheme://authority/path?query#fragment"). Errors
// read `parse "x": ...`.
errs::Result<URL> parse(std::string_view text);

// Percent-encodes everything but unreserved characters (RFC 3986).
std::string escape_component(std::string_view s);
// Percent-encodes a path segment ("/" encoded too).
std::string escape_segment(std::string_view s);
// Percent-encodes a decoded path the way a URL's path is written by default:
// unreserved characters, "/" and "$&+,:;=@" stay, every other byte becomes
// %XX (upper-case hex).
std::string escape_path(std::string_view path);
// Decodes every %XX; false for a "%" not followed by two hex digits.
bool unescape(std::string_view s, std::string& out);
// The first "%" of s not followed by two hex digits, with up to two
// characters after it; "" when every escape is well formed.
std::string malformed_escape(std::string_view s);

}  // namespace vexamoor::urlx
