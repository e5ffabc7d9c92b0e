// Quoting, durations and display width.
#include "text/text.h"

#include <gtest/gtest.h>

namespace vexamoor::text {
namespace {

TEST(Quote, EscapesLikeMessageFormatsExpect) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
        {"caf\xC3\xA9 \xE6\x97\xA5", "\"caf\xC3\xA9 \xE6\x97\xA5\""},
        {"\xC2\x85\xC2\xA0\xE2\x80\x8B\xE2\x80\xA8", R"("\u0085\u00a0\u200b\u2028")"},
        {"\xF3\xB0\x80\x80", R"("\U000f0000")"},
        {"bad\xff\xC3", R"("bad\xff\xc3")"},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.out;
}

TEST(Duration, FormatsLikeTheUsualShortForm) {
    using std::chrono::nanoseconds;
    struct Case {
        int64_t ns;
        const char* out;
    };
    const Case cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {1100, "1.1\xC2\xB5s"},
        {2200000, "2.2ms"},
        {1500000000, "1.5s"},
        {180000000000, "3m0s"},
        {3600000000000, "1h0m0s"},
        {3723500000000, "1h2m3.5s"},
        {-2000000000, "-2s"},
        {INT64_MIN, "-2562047h47m16.854775808s"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_duration(nanoseconds(c.ns)), c.out);
}

TEST(Duration, ParsesAndRefuses) {
    struct Ok {
        const char* in;
        int64_t ns;
    };
    const Ok good[] = {
        {"0", 0},           {"5s", 5000000000},        {"1.5s", 1500000000}, {"300ms", 300000000},
        {"-1.5h", -5400000000000}, {"2h45m", 9900000000000}, {"1\xC2\xB5s", 1000}, {"1us", 1000},
        {".5s", 500000000}, {"1.s", 1000000000},       {"+3m", 180000000000},
        {"2562047h47m16.854775807s", INT64_MAX},
    };
    for (const auto& c : good) {
        auto d = parse_duration(c.in);
        ASSERT_TRUE(d.ok()) << c.in << ": " << d.error()->message();
        EXPECT_EQ(d->count(), c.ns) << c.in;
    }
    struct Bad {
        const char* in;
        const char* err;
    };
    const Bad bad[] = {
        {"", R"(time: invalid duration "")"},
        {"abc", R"(time: invalid duration "abc")"},
        {"10", R"(time: missing unit in duration "10")"},
        {"3d", R"(time: unknown unit "d" in duration "3d")"},
        {".s", R"(time: invalid duration ".s")"},
        {"-", R"(time: invalid duration "-")"},
        {"9999999999h", R"(time: invalid duration "9999999999h")"},
        {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
    };
    for (const auto& c : bad) {
        auto d = parse_duration(c.in);
        ASSERT_FALSE(d.ok()) << c.in;
        EXPECT_EQ(d.error()->message(), c.err);
    }
}

TEST(Width, CountsTerminalColumns) {
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_EQ(display_width("日本"), 4u);
    EXPECT_EQ(display_width("e\xCC\x81"), 1u);  // e + combining acute
    EXPECT_EQ(display_width("\xF0\x9F\x98\x80"), 2u);
    EXPECT_EQ(display_width("\xff"), 1u);
}

TEST(CaseFolding, LowerAndFold) {
    struct Case {
        const char* in;
        const char* lower;
        const char* folded;
    } cases[] = {
        {"Finance", "finance", "finance"},
        {"\xC3\x84RGER", "\xC3\xA4rger", "\xC3\xA4rger"},                                 // ÄRGER
        {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x83", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x83"},  // ΣΟΦΟΣ
        {"\xCF\x82", "\xCF\x82", "\xCF\x83"},                                             // final sigma folds
        {"\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80", "\xD0\xBC\xD0\xB8\xD1\x80"},  // МИР
        {"\xC4\xB0", "i", "i"},                                                               // İ
        {"\xE2\x84\xAA", "k", "k"},                                                          // kelvin sign
        {"a\xFF" "B", "a\xFF" "b", "a\xFF" "b"},                                                // invalid byte kept
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},  // no case
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(fold_case(c.in), c.folded) << c.in;
    }
    EXPECT_TRUE(equal_fold("SALES", "sales"));
    EXPECT_FALSE(equal_fold("sales ", "sales"));
}

}  // namespace
}  // namespace vexamoor::text
