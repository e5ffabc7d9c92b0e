// Percent-encoding of URL paths and its reverse, URL references and their
// resolution against a base, and form-encoded queries.
#include "urlx/url.h"

#include <gtest/gtest.h>

namespace vexamoor::urlx {
namespace {

TEST(PathEncoding, DefaultEscapesAndStrictDecoding) {
    EXPECT_EQ(escape_path("/a b/c~d-e_f.g/$&+,:;=@"), "/a%20b/c~d-e_f.g/$&+,:;=@");
    EXPECT_EQ(escape_path("/x?y#z%!'()*\\\xC3\xA9"), "/x%3Fy%23z%25%21%27%28%29%2A%5C%C3%A9");
    EXPECT_EQ(escape_component("a/b c"), "a%2Fb%20c");

    std::string out;
    EXPECT_TRUE(unescape("/a%20b/%2e%2E/%C3%A9", out));
    EXPECT_EQ(out, "/a b/../\xC3\xA9");
    for (const char* bad : {"%", "%2", "a%zz", "%g0"}) EXPECT_FALSE(unescape(bad, out)) << bad;
    // The lenient reading decodes what it can around a malformed escape.
    EXPECT_EQ(unescape_lenient("a%zz%41+b%4", false), "a%zzA+b%4");
    EXPECT_EQ(unescape_lenient("a%zz%41+b%2B", true), "a%zzA b+");
    // The first malformed escape as it stands, at most three characters.
    const std::pair<const char*, const char*> first[] = {
        {"/a%20b", ""}, {"/a%zz/%2", "%zz"}, {"/a%25%2", "%2"}, {"%", "%"}, {"%4g%zz", "%4g"}};
    for (const auto& [in, want] : first) EXPECT_EQ(malformed_escape(in), want) << in;
}

// The examples of RFC 3986 (5.4) against its base, plus network-path and
// empty-path bases.
TEST(Resolve, ReferencesAgainstABase) {
    const struct {
        std::string base, ref, want;
    } cases[] = {
        {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
        {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
        {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
        {"http://a/b/c/d;p?q", "/g", "http://a/g"},
        {"http://a/b/c/d;p?q", "//g", "http://g"},
        {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
        {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
        {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
        {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
        {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
        {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
        {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
        {"http://a/b/c/d;p?q", "g/../h/./i", "http://a/b/c/h/i"},
        {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
        {"http://a/b/c/d;p?q", "wss://h:9/x/../y?t=1#f", "wss://h:9/y?t=1#f"},
        // A base without a path takes a relative path from the root.
        {"ws://h:8080", "agent/ws", "ws://h:8080/agent/ws"},
        {"ws://h:8080", "//other:1/p?q", "ws://other:1/p?q"},
        {"ws://h:8080", "/api/ws?session=s", "ws://h:8080/api/ws?session=s"},
    };
    for (const auto& c : cases) {
        auto base = parse(c.base);
        auto ref = parse_reference(c.ref);
        ASSERT_TRUE(base.ok() && ref.ok()) << c.ref;
        EXPECT_EQ(resolve(*base, *ref).str(), c.want) << c.base << " + " << c.ref;
    }
}

TEST(ParseReference, PartsAndRefusals) {
    auto r = parse_reference("//user@h:81/p%20q?a=1#frag");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->scheme, "");
    EXPECT_TRUE(r->has_authority);
    EXPECT_EQ(r->host, "h:81");
    EXPECT_EQ(r->path, "/p%20q");
    EXPECT_EQ(r->query, "a=1");
    EXPECT_EQ(r->fragment, "frag");
    EXPECT_EQ(r->str(), "//user@h:81/p%20q?a=1#frag");

    auto abs = parse_reference("HTTPS://h/x");
    ASSERT_TRUE(abs.ok());
    EXPECT_EQ(abs->scheme, "https");
    EXPECT_EQ(parse_reference("a/b:c")->path, "a/b:c");  // a colon after the first segment

    EXPECT_EQ(parse_reference("a:b/c")->scheme, "a");      // a scheme with an opaque path
    for (std::string_view bad : {":x", "/p%zz", "/p%4", "//h:8x/p", "//h o/p", "/p\n", "#%g1"}) {
        EXPECT_FALSE(parse_reference(bad).ok()) << bad;
    }
    EXPECT_FALSE(parse_reference("1a:b").ok()) << "a colon in the first segment of a relative path";
}

TEST(Query, ParseAndEncode) {
    auto pairs = parse_query("b=2&a=x+y&&token=old&a=%2F&bad=%zz&flag&token=again");
    ASSERT_EQ(pairs.size(), 6u);
    EXPECT_EQ(pairs[1].value, "x y");
    EXPECT_EQ(pairs[3].value, "/");
    EXPECT_EQ(pairs[4].name, "flag");
    EXPECT_EQ(pairs[4].value, "");
    // Names sorted, values of one name kept in order, form encoding.
    EXPECT_EQ(encode_query(pairs), "a=x+y&a=%2F&b=2&flag=&token=old&token=again");
    EXPECT_EQ(encode_query({{"k", "a b&c=d"}, {"ä", "~-._"}}), "k=a+b%26c%3Dd&%C3%A4=~-._");
    EXPECT_EQ(encode_query({}), "");
}

// Decoding keeps every byte it is given ("+" included) and may yield "/" or
// NUL: callers decide what a decoded segment may hold.
TEST(PathEncoding, DecodingKeepsEveryByte) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"sales", "sales"},
        {"Sales%20Ops", "Sales Ops"},
        {"a+b", "a+b"},
        {"%2f%2F", "//"},
        {"%c3%A9t%C3%A9", "\xc3\xa9t\xc3\xa9"},
        {"nul%00byte", std::string("nul\0byte", 8)},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_TRUE(unescape(c.in, out)) << c.in;
        EXPECT_EQ(out, c.want) << c.in;
    }
    std::string out;
    for (const char* bad : {"ab%4", "%4g", "x%"}) EXPECT_FALSE(unescape(bad, out)) << bad;
}

// A password never leaves in a shown URL, parsed or not; everything else
// of the text stays as written.
TEST(Redacted, PasswordsAndNothingElse) {
    const struct {
        const char* in;
        const char* shown;
        bool user;
    } cases[] = {
        {"http://alice:S3cretPW@127.0.0.1:9", "http://alice:***@127.0.0.1:9", true},
        {"https://alice:pw@h.example/p?q=a:b@c#f", "https://alice:***@h.example/p?q=a:b@c#f", true},
        {"https://a:p@ss@h.example", "https://a:***@h.example", true},  // the last "@" ends it
        {"https://:pw@h.example", "https://:***@h.example", true},
        {"https://alice:@h.example", "https://alice:***@h.example", true},
        {"https://alice:pw@h.example:port", "https://alice:***@h.example:port", true},  // does not parse
        {"HTTPS://alice:pw@h.example", "HTTPS://alice:***@h.example", true},
        {"alice:pw@h.example/x", "alice:***@h.example/x", true},  // no scheme
        {"//alice:pw@h.example", "//alice:***@h.example", true},
        {"https://user@h.example", "https://user@h.example", true},
        {"https://@h.example", "https://@h.example", true},
        {"git@h.example:org/repo.git", "git@h.example:org/repo.git", true},
        {"https://h.example:8443/a@b:c", "https://h.example:8443/a@b:c", false},  // "@" in the path
        {"https://h.example?u=a:b@c", "https://h.example?u=a:b@c", false},
        {"https://h.example#a:b@c", "https://h.example#a:b@c", false},
        {"h.example/x://a:b@c", "h.example/x://a:b@c", false},
        {"https://h.example", "https://h.example", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redacted(c.in), c.shown) << c.in;
        EXPECT_EQ(has_user_info(c.in), c.user) << c.in;
    }
    // The parser's own refusals quote the text without its password.
    auto bad = parse("http://alice:S3cretPW@h.example:x");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error()->message(), "parse \"http://alice:***@h.example:x\": invalid port \":x\" after host");
    auto bad_ref = parse_reference("http://alice:S3cretPW@h ex");
    ASSERT_FALSE(bad_ref.ok());
    EXPECT_EQ(bad_ref.error()->message(), "parse \"http://alice:***@h ex\": invalid character \" \" in host name");
}

}  // namespace
}  // namespace vexamoor::urlx
