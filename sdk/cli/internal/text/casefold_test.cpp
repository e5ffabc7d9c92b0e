// Simple case folding and lower-casing across scripts.
#include <gtest/gtest.h>

#include "text/casefold.h"

namespace vexamoor::text {
namespace {

TEST(CaseFold, EqualFold) {
    struct Case {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"Finance", "fINANCE", true},
        {"", "", true},
        {"a", "", false},
        {"abc", "abd", false},
        {"CAFÉ", "café", true},              // Latin-1
        {"ÀÖØÞ", "àöøþ", true},
        {"Ÿ", "ÿ", true},                    // U+0178 folds outside Latin-1
        {"ΣΊΣΥΦΟΣ", "σίσυφος", true},       // Greek, final sigma
        {"ς", "Σ", true},
        {"ДАННЫЕ", "данные", true},          // Cyrillic
        {"Ёж", "ёЖ", true},
        {"K", "k", true},                   // KELVIN SIGN
        {"ſ", "S", true},                    // LONG S
        {"µ", "Μ", true},                    // MICRO SIGN and GREEK CAPITAL MU
        {"Ａ", "ａ", true},                   // fullwidth
        {"𐐀", "𐐨", true},                   // Deseret, outside the BMP
        {"İ", "i", false},                   // only full (Turkic) folding relates them
        {"ß", "ss", false},
        {"a\xff", "A\xff", true},            // invalid bytes compare as bytes
        {"a\xff", "a\xfe", false},
        {"a\xff", "a\xef\xbf\xbd", false},  // an invalid byte is not U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equal_fold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(equal_fold(c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
}

TEST(CaseFold, Lower) {
    EXPECT_EQ(lower("Finance-2024 ÉTÉ ΣΟΦΊΑ ДАННЫЕ Ａ"), "finance-2024 été σοφία данные ａ");
    EXPECT_EQ(lower("K"), "k");  // KELVIN SIGN lower-cases to k
    EXPECT_EQ(lower("ſ"), "ſ");   // LONG S has no lower-case mapping
    EXPECT_EQ(lower("İ"), "i");   // simple mapping only
    EXPECT_EQ(lower("A\xff" "B"), "a\xff" "b");
    EXPECT_EQ(simple_fold(U'ς'), U'σ');
    EXPECT_EQ(simple_fold(U'1'), U'1');
    EXPECT_EQ(simple_lower(0x10FFFF), char32_t(0x10FFFF));
}

}  // namespace
}  // namespace vexamoor::text
