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
// Decodes a percent-encoded path segment: every "%" must start two
// hexadecimal digits; "+" stays "+". The result may hold any byte ("/" and
// NUL included): callers decide what a segment may contain. Errors read
// `invalid URL escape "%zz"`.
errs::Result<std::string> unescape_segment(std::string_view s);

}  // namespace vexamoor::urlx
