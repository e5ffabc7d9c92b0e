// Percent-encoding of URL paths and its reverse.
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

}  // namespace
}  // namespace vexamoor::urlx
