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

TEST(Unicode, FormatCharacters) {
    // Characters that are expected to be format characters, including both ends of several ranges.
    for (char32_t cp : {0x00AD, 0x0600, 0x061C, 0x200B, 0x200F, 0x202A, 0x202E, 0x2060, 0x2064, 0xFEFF, 0xFFFB, 0x110BD,
                        0xE0001, 0xE007F}) {
        EXPECT_TRUE(is_format(cp)) << std::hex << uint32_t(cp);
    }
    // Neighbours of those ranges (0x2065, 0xE0080) and invisible characters that are not format
    // characters (0x00A0, 0x2028), which must not match.
    for (char32_t cp : {0x0041, 0x00A0, 0x00AC, 0x00AE, 0x2028, 0x2029, 0x2065, 0x0009, 0x007F, 0x200A, 0xFFFD, 0xE0080}) {
        EXPECT_FALSE(is_format(cp)) << std::hex << uint32_t(cp);
    }
}

TEST(Join, PutsTheSeparatorBetweenParts) {
    EXPECT_EQ(join({}, ", "), "");
    EXPECT_EQ(join({"a"}, ", "), "a");
    EXPECT_EQ(join({"a", "", "c"}, ", "), "a, , c");
}

TEST(ShellQuote, SingleQuotesEverything) {
    EXPECT_EQ(shell_quote("refs/heads/main"), "'refs/heads/main'");
    EXPECT_EQ(shell_quote("refs/heads/it's"), "'refs/heads/it'\\''s'");
    EXPECT_EQ(shell_quote(""), "''");
    // Shell metacharacters, backslashes and double quotes stay as they are inside the single
    // quotes.
    EXPECT_EQ(shell_quote("$(x) `y` \\ \"z\""), "'$(x) `y` \\ \"z\"'");
}

TEST(EscapeControls, OnlyWhatATerminalActsOn) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"plain \"quoted\" \\ back", "plain \"quoted\" \\ back"},
        {"\x1b[2J\r\n\t", "\\x1b[2J\\r\\n\\t"},
        {"del\x7f c1\xc2\x9b", "del\\x7f c1\\u009b"},
        {"bad\xff\xc3", "bad\\xff\\xc3"},
        {"wide 名前 zwsp\u200b nbsp\u00a0", "wide 名前 zwsp\u200b nbsp\u00a0"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.out;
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
    // A combining acute accent after e adds no column.
    EXPECT_EQ(display_width("e\xCC\x81"), 1u);  // e + combining acute
    EXPECT_EQ(display_width("\xF0\x9F\x98\x80"), 2u);
    // A lone invalid byte counts as one column, the width of U+FFFD.
    EXPECT_EQ(display_width("\xff"), 1u);
}

}  // namespace
}  // namespace vexamoor::text

namespace vexamoor::text {
namespace {

TEST(TrimSpace, AsciiWhiteSpaceOnly) {
    EXPECT_EQ(trim_space(" \t\r\n\v\f a b \n"), "a b");
    EXPECT_EQ(trim_space(""), "");
    EXPECT_EQ(trim_space(" \n "), "");
    // The no-break space is two non-ASCII bytes and is not trimmed.
    EXPECT_EQ(trim_space("\xc2\xa0x\xc2\xa0"), "\xc2\xa0x\xc2\xa0");  // no-break space is not ASCII
}

TEST(LexicalPaths, CleanJoinParent) {
    const struct {
        std::string_view in, clean, parent;
    } cases[] = {
        {"", ".", "."},
        {"/", "/", "/"},
        {"/..", "/", "/"},
        {"a/..", ".", "a"},
        {"../a/./b//", "../a/b", "../a/./b/"},
        {"/a/b/../c/", "/a/c", "/a/b/../c"},
        {"/x", "/x", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_path(c.in), c.clean) << c.in;
        EXPECT_EQ(parent_path(c.in), c.parent) << c.in;
    }
    EXPECT_EQ(join_path("/w", "a/b"), "/w/a/b");
    EXPECT_EQ(join_path("/w", "/abs"), "/abs");
    // join_path does not clean, so an empty rel leaves a trailing slash.
    EXPECT_EQ(join_path("/w", ""), "/w/");
}

TEST(Split, KeepsEveryPieceEmptyOnesIncluded) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split("", ','), V{""});
    EXPECT_EQ(split("a", ','), V{"a"});
    EXPECT_EQ(split("a,b", ','), (V{"a", "b"}));
    // Leading, inner and trailing separators each give an empty piece.
    EXPECT_EQ(split(",a,,", ','), (V{"", "a", "", ""}));
}

}  // namespace
}  // namespace vexamoor::text
