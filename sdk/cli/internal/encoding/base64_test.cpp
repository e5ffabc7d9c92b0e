// Standard base64 with padding: encoding, and decoding with its error positions.
#include "encoding/base64.h"

#include <gtest/gtest.h>

namespace vexamoor::encoding {
namespace {

// The three-byte input reaches the last two alphabet symbols and keeps its zero byte through the
// explicit length.
TEST(Base64, EncodeStandardAlphabetWithPadding) {
    EXPECT_EQ(EncodeBase64(""), "");
    EXPECT_EQ(EncodeBase64("f"), "Zg==");
    EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
    EXPECT_EQ(EncodeBase64("foo"), "Zm9v");
    EXPECT_EQ(EncodeBase64("x-access-token:git-tok"), "eC3cM3Chf6BqcP6mLW56D8l4GYAgme==");
    EXPECT_EQ(EncodeBase64(std::string("\xfb\xff\x00", 3)), "+/8A");
}

TEST(Base64, Decode) {
    struct Case {
        const char* in;
        const char* out;    // nullptr: refused
        const char* error;
    };
    // Error positions are zero-based: the cut-off "aGVsbG8" reports its last group's start 4,
    // "aGVs=G8=" the "=" opening a group at 4, "aGV*bG8=" the "*" at 3.
    const Case cases[] = {
        {"", "", nullptr},
        {"aGVsbG8=", "hello", nullptr},
        {"aGVs\r\nbG8=\n", "hello", nullptr},
        {"aGVsbA==", "hell", nullptr},
        {"aGVsbG8", nullptr, "illegal base64 data at input byte 4"},
        {"aGVs=G8=", nullptr, "illegal base64 data at input byte 4"},
        {"aGVsbG8=AAAA", nullptr, "illegal base64 data at input byte 8"},
        {"aGV*bG8=", nullptr, "illegal base64 data at input byte 3"},
        {"a===", nullptr, "illegal base64 data at input byte 1"},
    };
    for (const auto& c : cases) {
        auto r = DecodeBase64(c.in);
        if (c.out) {
            // On failure the decoder's message is streamed, naming the input that broke.
            ASSERT_TRUE(r.ok()) << c.in << ": " << errs::text(r.error());
            EXPECT_EQ(*r, c.out);
        } else {
            ASSERT_FALSE(r.ok()) << c.in;
            EXPECT_EQ(errs::text(r.error()), c.error) << c.in;
        }
    }
}

}  // namespace
}  // namespace vexamoor::encoding
