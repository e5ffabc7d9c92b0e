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
    // The first malformed escape as it stands, at most three characters.
    const std::pair<const char*, const char*> first[] = {
        {"/a%20b", ""}, {"/a%zz/%2", "%zz"}, {"/a%25%2", "%2"}, {"%", "%"}, {"%4g%zz", "%4g"}};
    for (const auto& [in, want] : first) EXPECT_EQ(malformed_escape(in), want) << in;
}

}  // namespace
}  // namespace vexamoor::urlx
