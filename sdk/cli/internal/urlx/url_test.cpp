// Percent-decoding of path segments.
#include "urlx/url.h"

#include <gtest/gtest.h>

namespace vexamoor::urlx {
namespace {

TEST(UnescapeSegment, Cases) {
    struct Case {
        std::string in;
        std::string want;  // the decoded text, or "error: <message>"
    };
    const Case cases[] = {
        {"sales", "sales"},
        {"Sales%20Ops", "Sales Ops"},
        {"a+b", "a+b"},
        {"%2f%2F", "//"},
        {"%c3%A9t%C3%A9", "\xc3\xa9t\xc3\xa9"},
        {"nul%00byte", std::string("nul\0byte", 8)},
        {"", ""},
        {"%", "error: invalid URL escape \"%\""},
        {"ab%4", "error: invalid URL escape \"%4\""},
        {"%zz", "error: invalid URL escape \"%zz\""},
        {"%4g", "error: invalid URL escape \"%4g\""},
    };
    for (const auto& c : cases) {
        auto got = unescape_segment(c.in);
        EXPECT_EQ(got.ok() ? *got : "error: " + got.error()->message(), c.want) << c.in;
    }
}

}  // namespace
}  // namespace vexamoor::urlx
