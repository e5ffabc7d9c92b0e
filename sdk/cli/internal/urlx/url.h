// URLs: parsing absolute URLs and URL references into parts, resolving a
// reference against a base (RFC 3986), writing back in standard form,
// percent-encoding of path segments and query components, and form-encoded
// query texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"

namespace vexamoor::urlx {

struct URL {
    std::string scheme;  // lower case; empty in a relative reference
    bool has_authority = true;  // "//" and a host follow the scheme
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

// Parses a URL reference: an absolute URL, or a reference without a scheme
// ("//host/path", "/path", "path", "?query", "#fragment", or empty). Refused:
// control characters, a text starting with ":", a colon in the first segment
// of a relative path, a bad host or port, and malformed percent-escapes in
// the path or fragment.
errs::Result<URL> parse_reference(std::string_view text);

// The reference resolved against an absolute base by the rules of RFC 3986:
// a scheme or an authority in the reference brings its own, an absolute path
// replaces the base's, a relative one is merged with it, and dot segments
// are removed.
URL resolve(const URL& base, const URL& reference);

// One name-value pair of a form-encoded query.
struct QueryPair {
    std::string name;
    std::string value;
};

// The pairs of a query text ("a=1&b=x+y"), decoded ("+" is a space), in
// order; empty pieces and pairs that do not decode are dropped.
std::vector<QueryPair> parse_query(std::string_view query);

// The pairs as a form-encoded query text: names in lexical order, the values
// of one name in their given order, a space written as "+".
std::string encode_query(const std::vector<QueryPair>& pairs);

// The URL text as it may be shown in a message or a listing: the password
// of its user information replaced by "***" ("http://alice:***@host"); a user
// name alone stays. The authority is found in the text itself (after
// "scheme://", or at the start of a text without a scheme, up to the first
// "/", "?" or "#"), so a text that does not parse is covered too.
std::string redacted(std::string_view text);
// Whether a URL text, with or without a scheme, carries user information
// (an "@" in its authority, found as redacted finds it).
bool has_user_info(std::string_view text);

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
// Decodes every well-formed %XX, leaving a malformed escape as written (so it
// cannot hide the escapes after it); with plus_is_space, "+" is read as a
// space, as a form-encoded query means it. For looking into a text, not for
// using it: the result of a malformed text is only a best reading.
std::string unescape_lenient(std::string_view s, bool plus_is_space);
// The first "%" of s not followed by two hex digits, with up to two
// characters after it; "" when every escape is well formed.
std::string malformed_escape(std::string_view s);

}  // namespace vexamoor::urlx
