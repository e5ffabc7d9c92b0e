// The JSON reader and writers: exact numbers, strict refusals, escaping
// variants, invalid UTF-8 and the nesting bound.
#include "json/value.h"

#include <gtest/gtest.h>

#include "json/rewrite.h"

namespace vexamoor::json {
namespace {

// Each text must come back byte for byte: as_number keeps it, and compact writes it unchanged both
// alone and as an array element. This holds even for text that no fixed-width integer holds, such
// as the 30-digit integer or 18446744073709551616, which is one past the uint64 maximum used
// below.
TEST(Numbers, SurviveExactly) {
    const char* texts[] = {"0",       "-0",          "1.50",       "1e5",    "1E+05",  "-12.3400e-10",
                           "123456789012345678901234567890", "0.1",  "3.0",    "-1.0E-0",
                           "18446744073709551616",            "9007199254740993"};
    for (const char* t : texts) {
        auto v = parse(t);
        ASSERT_TRUE(v.ok()) << t;
        EXPECT_EQ(v->as_number().text, t);
        EXPECT_EQ(compact(*v), t);
        auto in_array = parse(std::string("[") + t + "]");
        ASSERT_TRUE(in_array.ok());
        EXPECT_EQ(compact(*in_array), std::string("[") + t + "]");
    }
    EXPECT_EQ(parse("9007199254740993")->to_int64(), 9007199254740993LL);
    // to_int64 takes only integer text; the fraction in "1.5" gives nullopt rather than a
    // truncated 1.
    EXPECT_EQ(parse("1.5")->to_int64(), std::nullopt);
    EXPECT_EQ(parse("18446744073709551615")->to_uint64(), 18446744073709551615ULL);
    // The text is still kept exactly, but the conversion is out of range by one and yields
    // nullopt.
    EXPECT_EQ(parse("18446744073709551616")->to_uint64(), std::nullopt);
}

// The double constructor writes the shortest text that reads back. A whole value drops its
// fraction (1.0 gives "1"), very large and very small magnitudes switch to exponent form with an
// explicit sign ("e+21", "e-7"), and NaN becomes null.
TEST(Numbers, FromDoublesShortest) {
    EXPECT_EQ(compact(Value(0.1)), "0.1");
    EXPECT_EQ(compact(Value(1.0)), "1");
    EXPECT_EQ(compact(Value(1e21)), "1e+21");
    EXPECT_EQ(compact(Value(1e-7)), "1e-7");
    EXPECT_EQ(compact(Value(123456.789)), "123456.789");
    EXPECT_EQ(compact(Value(0.0 / 0.0)), "null");
}

// Each input must fail with exactly this message, and offsets are byte positions. In "{} {}"
// offset 3 is the second '{'. In "01" the number ends after the leading zero, so '1' at offset 1
// counts as trailing content. Incomplete tokens such as "1.", "-" and "tru" run out of input and
// report end of input, not a character.
TEST(Reading, RefusesWhatIsNotExactlyOneValue) {
    struct Case {
        const char* in;
        const char* err;
    };
    const Case cases[] = {
        {"", "unexpected end of JSON input"},
        {"   ", "unexpected end of JSON input"},
        {"{} {}", "invalid character '{' after top-level value (offset 3)"},
        {"1 2", "invalid character '2' after top-level value (offset 2)"},
        {"[1,]", "invalid character ']' looking for beginning of value (offset 3)"},
        {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string (offset 7)"},
        {"{'a':1}", "invalid character '\\'' looking for beginning of object key string (offset 1)"},
        {"01", "invalid character '1' after top-level value (offset 1)"},
        {"1.", "unexpected end of JSON input"},
        {"-", "unexpected end of JSON input"},
        {"+1", "invalid character '+' looking for beginning of value (offset 0)"},
        {"tru", "unexpected end of JSON input"},
        {"nul!", "invalid character '!' in literal null (expecting 'l') (offset 3)"},
        {"NaN", "invalid character 'N' looking for beginning of value (offset 0)"},
        {"\"a\tb\"", "invalid character '\\t' in string literal (offset 2)"},
        {"\"\\x\"", "invalid character 'x' in string escape code (offset 2)"},
        {"\"\\u12G4\"", "invalid character 'G' in \\u hexadecimal character escape (offset 5)"},
        {"[1 2]", "invalid character '2' after array element (offset 3)"},
        {"{\"a\" 1}", "invalid character '1' after object key (offset 5)"},
        {"\"abc", "unexpected end of JSON input"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.in);
        ASSERT_FALSE(v.ok()) << c.in;
        EXPECT_EQ(v.error()->message(), c.err) << c.in;
    }
}

// parse_first accepts a complete first value and sets trailing for anything other than white space
// after it, including the control byte 0x01. White space alone after the value, as in the first
// case, leaves trailing false.
TEST(Reading, FirstValueReportsWhatFollows) {
    struct Case {
        const char* in;
        bool trailing;
    };
    const Case cases[] = {
        {" {\"a\":1} \n\t", false}, {"{}{}", true}, {"[1] x", true}, {"\"s\" \"t\"", true},
        {"1 2", true},  {"7", false}, {"{\"a\":1}\x01", true},
    };
    for (const auto& c : cases) {
        auto v = parse_first(c.in);
        ASSERT_TRUE(v.ok()) << c.in << ": " << v.error()->message();
        EXPECT_EQ(v->trailing, c.trailing) << c.in;
    }
    // The stray ']' after a complete array is only trailing content, not an error; the first value
    // still equals [1,2].
    EXPECT_EQ(parse_first("[1, 2] ]")->value, *parse("[1,2]"));
    // Empty input, white space only, a missing member value and an unclosed array or object all
    // fail, since the first value itself is faulty or absent.
    for (const char* bad : {"", "  ", "{\"a\":}", "[1,", "{\"a\":1"}) {
        EXPECT_FALSE(parse_first(bad).ok()) << bad;
    }
}

TEST(Reading, KeepsOrderAndDuplicatesLookupTakesLast) {
    auto v = parse(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(v.ok());
    // Compact output keeps both "b" members in their original positions.
    EXPECT_EQ(compact(*v), R"({"b":1,"a":2,"b":3})");
    // find returns the later "b", so "3", not "1".
    EXPECT_EQ(v->find("b")->as_number().text, "3");
    EXPECT_EQ(v->find("missing"), nullptr);
}

TEST(Reading, NestingIsBounded) {
    std::string deep(100000, '[');
    // The depth error is reported for 100000 unclosed brackets rather than end of input, so the
    // bound trips before the reader reaches the end.
    auto v = parse(deep);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error()->message(), "JSON nesting exceeds the maximum depth of 512");
    // Exactly 512 levels is accepted and 513 is refused: the bound is inclusive.
    std::string ok_depth = std::string(512, '[') + std::string(512, ']');
    EXPECT_TRUE(parse(ok_depth).ok());
    std::string too_deep = std::string(513, '[') + std::string(513, ']');
    EXPECT_FALSE(parse(too_deep).ok());
    std::string objects;
    // Objects count toward depth as arrays do. Ten nested objects pass with max_depth 10 and fail
    // with 9.
    for (int i = 0; i < 10; ++i) objects += "{\"a\":";
    objects += "1" + std::string(10, '}');
    EXPECT_TRUE(parse(objects, {.max_depth = 10, .reject_invalid_utf8 = false}).ok());
    EXPECT_FALSE(parse(objects, {.max_depth = 9, .reject_invalid_utf8 = false}).ok());
}

// A large document walked piece by piece reads as parse reads it whole:
// the same values, the same depth limit, the offset just past each value.
TEST(Reading, PieceByPiece) {
    const std::string doc = R"(  {"rows": [ [1, 2.50], {"a": [true]} , null ] } )";
    // at starts just past the "rows" array's '['. The elements there sit inside the object and
    // that array, so depth is 2.
    size_t at = doc.find('[') + 1;
    auto first = parse_at(doc, at, 2);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(compact(*first), "[1,2.50]");
    // On success the offset lands just past "[1, 2.50]", on the comma; the comma is the caller's
    // to skip.
    EXPECT_EQ(doc[at], ',');
    ++at;
    // parse_at skips the space before '{' on its own.
    auto second = parse_at(doc, at, 2);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(compact(*second), R"({"a":[true]})");
    at = doc.find("null");
    ASSERT_TRUE(parse_at(doc, at, 2).ok());
    // After "null" the offset points at the space that follows, and the closing brackets are left
    // untouched.
    EXPECT_EQ(doc.substr(at), " ] } ");

    // Arrays three deep inside the rows: refused exactly where parse refuses.
    const std::string nested = "[[[0]]]";
    // Inside the document "[[[0]]]" adds three levels to the one object, giving 4. So max 3
    // refuses and max 4 accepts, and parse_at given depth 1 must agree in both cases.
    for (int max = 3; max <= 4; ++max) {
        const ParseOptions opts{.max_depth = max, .reject_invalid_utf8 = false};
        size_t start = 0;
        const bool whole = parse(R"({"rows":)" + nested + "}", opts).ok();
        EXPECT_EQ(parse_at(nested, start, 1, opts).ok(), whole) << max;
        EXPECT_EQ(whole, max == 4);
    }
    // What follows a value is left alone; a bad value fails.
    size_t at_garbage = 0;
    // parse_at never looks past its value, so " garbage" is not an error and the offset stops at
    // 1, right after '7'.
    EXPECT_TRUE(parse_at("7 garbage", at_garbage, 0).ok());
    EXPECT_EQ(at_garbage, 1u);
    size_t at_bad = 0;
    EXPECT_FALSE(parse_at("[1,", at_bad, 0).ok());
    size_t at_end = 3;
    // An offset at the end of the text leaves no value to read, which is an error.
    EXPECT_FALSE(parse_at("[1]", at_end, 0).ok());
}

TEST(Strings, EscapesAndSurrogates) {
    auto v = parse(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00\ud800x\udc00")");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->as_string(), "a\"b\\c/d\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(Strings, InvalidUtf8ReadAsReplacementOrRefused) {
    // Leniently, each bad byte becomes U+FFFD. The 0xC3 lead byte followed by '(' yields one
    // U+FFFD and keeps '('. The three-byte encoded surrogate yields three U+FFFD, one per byte.
    const std::string bad = "\"a\xff\xc3(b\xed\xa0\x80\"";  // stray byte, truncated pair, encoded surrogate
    auto lenient = parse(bad);
    ASSERT_TRUE(lenient.ok());
    EXPECT_EQ(lenient->as_string(), "a\xEF\xBF\xBD\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    auto strict = parse(bad, {.max_depth = 512, .reject_invalid_utf8 = true});
    ASSERT_FALSE(strict.ok());
    // The strict reader reports the first bad byte, 0xFF at offset 2, after the quote and 'a'.
    EXPECT_EQ(strict.error()->message(), "invalid UTF-8 in string (offset 2)");
    // Writers never emit invalid UTF-8.
    EXPECT_EQ(compact(Value(std::string("x\xff"))), "\"x\\ufffd\"");
}

// Offsets point at the backslash of the offending escape, in keys as well as values. A high half
// followed by a non-low escape, and a low half that comes first, both count as lone. 0xD7FF and
// 0xE000 lie just outside the range and pass.
TEST(Strings, LoneSurrogatesReadAsReplacementOrRefused) {
    const ParseOptions strict{.reject_lone_surrogates = true};
    struct Case {
        const char* in;
        const char* refused;  // the strict reader's error; null when the text is accepted
    };
    const Case cases[] = {
        {R"(["\ud800"])", "lone surrogate in string escape (offset 2)"},
        {R"({"ex\udfff":1})", "lone surrogate in string escape (offset 4)"},
        {R"(["\ud800\u0041"])", "lone surrogate in string escape (offset 2)"},  // high, then no low half
        {R"(["a\udc00\ud800"])", "lone surrogate in string escape (offset 3)"},  // the halves swapped
        {R"(["\ud83d\ude00"])", nullptr},
        {R"(["\ud7ff\ue000"])", nullptr},  // the neighbours of the surrogate range
    };
    for (const auto& c : cases) {
        // Without the option every case reads, with U+FFFD in place of a lone half.
        ASSERT_TRUE(parse(c.in).ok()) << c.in;  // the default reads U+FFFD
        auto first = parse_first(c.in, strict);
        auto whole = parse(c.in, strict);
        if (c.refused) {
            ASSERT_FALSE(first.ok()) << c.in;
            EXPECT_EQ(first.error()->message(), c.refused);
            ASSERT_FALSE(whole.ok()) << c.in;
            EXPECT_EQ(whole.error()->message(), c.refused);
        } else {
            EXPECT_TRUE(first.ok()) << c.in;
            EXPECT_TRUE(whole.ok()) << c.in;
        }
    }
}

TEST(Writing, EscapingVariants) {
    const Value v(std::string("<a & b>\xE2\x80\xA8\xE2\x80\xA9\x01\x7f\b\f\n\"\\/\xC3\xA9"));
    // By default U+2028 and U+2029 and 0x01 are escaped, and \b, \f and \n keep their short forms.
    // DEL (0x7f), '/' and é are written raw, and <, & and > are left as is.
    EXPECT_EQ(compact(v), "\"<a & b>\\u2028\\u2029\\u0001\x7f\\b\\f\\n\\\"\\\\/\xC3\xA9\"");
    EXPECT_EQ(html_safe(v),
              "\"\\u003ca \\u0026 b\\u003e\\u2028\\u2029\\u0001\x7f\\b\\f\\n\\\"\\\\/\xC3\xA9\"");
    // Keys too; invalid UTF-8 still becomes \ufffd.
    Value o = Value::object();
    o.set("k\xE2\x80\xA8", Value(std::string("\xE2\x80\xA9<\xff")));
    EXPECT_EQ(write(o, {.escape_html = false, .indent = {}, .raw_line_separators = true}),
              "{\"k\xE2\x80\xA8\":\"\xE2\x80\xA9<\\ufffd\"}");
}

TEST(Writing, IndentedForm) {
    auto v = parse(R"({"a":[1,{"b":null}],"c":{},"d":[],"e":"x"})");
    ASSERT_TRUE(v.ok());
    // Indented form puts each element on its own line at depth times the indent and writes ": "
    // after keys. Empty containers stay "{}" and "[]" on one line.
    EXPECT_EQ(write(*v, {.escape_html = false, .indent = "  "}),
              "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {},\n  \"d\": [],\n"
              "  \"e\": \"x\"\n}");
}

TEST(Building, SetAndPushBack) {
    // set on a null Value turns it into an object. Setting "a" again replaces its value in place,
    // so "a" stays first in the output.
    Value v;
    v.set("a", 1);
    v.set("b", "x");
    v.set("a", true);
    Value arr;
    arr.push_back(nullptr);
    // The double 2.5 is written as "2.5"; push_back on null made arr an array first.
    arr.push_back(2.5);
    v.set("list", arr);
    EXPECT_EQ(compact(v), R"({"a":true,"b":"x","list":[null,2.5]})");
    EXPECT_TRUE(is_number_text("-0.5e+3"));
    // Hex and a missing leading digit are outside the RFC grammar.
    EXPECT_FALSE(is_number_text("0x1"));
    EXPECT_FALSE(is_number_text(".5"));
}

TEST(Writing, SortedMembersAtEveryLevel) {
    auto v = parse(R"({"b":[{"z":1,"a":2}],"\u00e9":0,"A":1e400,"b":{"y":1.50,"x":null}})");
    ASSERT_TRUE(v.ok());
    // Byte order, the last of a repeated key, numbers as written.
    EXPECT_EQ(compact(sorted_members(*v)), R"({"A":1e400,"b":{"x":null,"y":1.50},"é":0})");
    // A value that is not a container comes back unchanged.
    EXPECT_EQ(compact(sorted_members(Value(Number{"7"}))), "7");
}

}  // namespace
// The rewrite without a tree makes exactly what writing the read value makes,
// and refuses exactly what reading refuses.
TEST(Writing, CompactRewriteMatchesReadThenWrite) {
    const char* texts[] = {
        " [ 1 , -0.50e+3 , true , false , null ] ",
        "{\"a\" : {\"b\" : [ ] , \"c\" : { } } , \"a\" : \"dup\"}",
        R"("esc \" \\ \/ \b \f \n \r \t \u0001 \u00e9 \u2028 \ud83d\ude00 \ud800 <&>")",
        "\"raw \xc3\xa9 bad \xff\"",
        "\r\n\t123456789012345678901234567890\n",
        "[[[[[]]]],{\"\":\"\"}]",
        // Refused, as reading refuses them.
        "",
        "[1,]",
        "{\"a\":1,}",
        "[1] 2",
        "\"unterminated",
        "\"ctl \x01\"",
        "01",
        "[tru]",
    };
    for (const char* text : texts) {
        auto read = parse(text);
        std::string out = "prefix:";
        // rewrite_compact appends after the existing "prefix:" and must equal write of the parsed
        // value, succeeding and failing on the same inputs.
        auto st = rewrite_compact(out, text);
        EXPECT_EQ(st.ok(), read.ok()) << text;
        if (read.ok() && st.ok()) {
            EXPECT_EQ(out, "prefix:" + write(*read)) << text;
        }
        std::string scratch = "stale";
        // scratch starts non-empty to show that stale contents never leak into the returned form.
        auto form = compact_form(text, scratch);
        EXPECT_EQ(form.ok(), read.ok()) << text;
        if (read.ok() && form.ok()) {
            EXPECT_EQ(*form, write(*read)) << text;
        }
    }
    // Text that is its own compact form is not copied: the form is a view of it.
    for (std::string_view text : {R"({"a":[1,-0.5e3,"x y <&>",{},[]],"b":null})", R"(  [true]  )", R"("plain")"}) {
        std::string scratch;
        auto form = compact_form(text, scratch);
        ASSERT_TRUE(form.ok()) << text;
        // The expected form is the text with its surrounding spaces trimmed, since those spaces
        // are the only non-compact part.
        EXPECT_EQ(*form, text.substr(text.find_first_not_of(' '), text.find_last_not_of(' ') - text.find_first_not_of(' ') + 1));
        // The returned view points into the input itself, and scratch stays empty because nothing
        // was copied.
        EXPECT_TRUE(form->data() >= text.data() && form->data() < text.data() + text.size()) << text;
        EXPECT_TRUE(scratch.empty());
    }
    // One value of a larger document at a time, as parse_at reads them.
    const std::string_view doc = R"({"rows": [ [1, "a \u0041"] , null,[ {"k" : [ ]} ], [tru] ]})";
    // Both cursors start at the first row, at depth 2 inside the object and the "rows" array, and
    // must advance in step.
    size_t at = doc.find("[ [") + 1, read_at = at;
    for (int row = 0; row < 4; ++row) {
        std::string one;
        auto st = rewrite_compact_at(one, doc, at, 2);
        auto want = parse_at(doc, read_at, 2);
        ASSERT_EQ(st.ok(), want.ok()) << row;
        // The fourth row, [tru], fails; both readers must then give the same message.
        if (!want.ok()) {
            EXPECT_EQ(st.error()->message(), want.error()->message());
            break;
        }
        EXPECT_EQ(one, write(*want)) << row;
        EXPECT_EQ(at, read_at) << row;
        // Both cursors skip the separating spaces and commas to reach the next row.
        at = read_at = doc.find_first_not_of(" ,", at);
    }
    // The nesting bound holds as when reading.
    std::string deep(600, '[');
    deep += std::string(600, ']');
    std::string out;
    EXPECT_FALSE(rewrite_compact(out, deep).ok());
    out.clear();
    EXPECT_TRUE(rewrite_compact(out, deep, {.max_depth = 600}).ok());
    // The 600-deep input is already compact, so the output equals it once the bound allows 600
    // levels.
    EXPECT_EQ(out, deep);
}

namespace {

// Builds the value back from what walk tells.
class Rebuild final : public Events {
public:
    // Holds the top-level value once its last event has arrived.
    Value result;

    void null() override { put(Value()); }
    void boolean(bool b) override { put(Value(b)); }
    void number(std::string_view text) override { put(Value(Number{std::string(text)})); }
    void string(std::string_view s) override { put(Value(s)); }
    void begin_array() override { open_.push_back(Value::array()); }
    void end_array() override { close(); }
    void begin_object() override { open_.push_back(Value::object()); }
    // Keys are stacked because a key whose value is a container must wait until that container
    // closes, while inner objects push and pop their own keys above it.
    void key(std::string_view k) override { keys_.emplace_back(k); }
    void end_object() override { close(); }

private:
    // Containers still being filled, innermost last; each event adds to the last one.
    std::vector<Value> open_;
    std::vector<std::string> keys_;

    // With no open container the value is the top-level result. Otherwise it goes into the
    // innermost container: appended to an array, or paired with the latest pending key in an
    // object.
    void put(Value v) {
        if (open_.empty()) {
            result = std::move(v);
        } else if (open_.back().is_array()) {
            open_.back().push_back(std::move(v));
        } else {
            // Members are pushed directly rather than through set, so duplicate keys stay as parse
            // keeps them.
            open_.back().as_object().push_back(Member{std::move(keys_.back()), std::move(v)});
            keys_.pop_back();
        }
    }
    void close() {
        // The finished container is moved out before pop_back removes it, then placed into its
        // parent like any other value.
        Value v = std::move(open_.back());
        open_.pop_back();
        put(std::move(v));
    }
};

TEST(Reading, WalkTellsWhatParseReads) {
    const char* texts[] = {
        " [ 1 , -0.50e+3 , true , false , null ] ",
        "{\"a\" : {\"b\" : [ ] , \"c\" : { } } , \"a\" : \"dup\"}",
        R"({"k\n\u0000":"esc \" \\ \/ \b \f \n \r \t \u0001 \u00e9 \u2028 \ud83d\ude00 \ud800 <&>","":[{"x":[[]]}]})",
        "\"raw \xc3\xa9 bad \xff\"",
        "\r\n\t123456789012345678901234567890\n",
        "[[[[[]]]],{\"\":\"\"},\"last\"]",
        "false",
        // Refused, as reading refuses them.
        "",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{1:2}",
        "[1] 2",
        "\"unterminated",
        "\"ctl \x01\"",
        "01",
        "[tru]",
        "[\"\\x\"]",
    };
    for (const char* text : texts) {
        auto read = parse(text);
        Rebuild events;
        auto st = walk(text, events);
        // walk must succeed exactly where parse does. On success the events rebuild a value equal
        // to the parsed one, including order, duplicates, escapes and exact number text.
        EXPECT_EQ(st.ok(), read.ok()) << text;
        // check must accept and refuse the same inputs as parse.
        EXPECT_EQ(check(text).ok(), read.ok()) << text;
        if (read.ok() && st.ok()) {
            EXPECT_EQ(events.result, *read) << text;
        }
    }
    // Options hold as when reading.
    Rebuild strict;
    // walk and check honour reject_invalid_utf8 as parse does.
    EXPECT_FALSE(walk("\"bad \xff\"", strict, {.max_depth = 512, .reject_invalid_utf8 = true}).ok());
    EXPECT_FALSE(check("\"bad \xff\"", {.max_depth = 512, .reject_invalid_utf8 = true}).ok());
    std::string deep(600, '[');
    deep += std::string(600, ']');
    Rebuild shallow;
    EXPECT_FALSE(walk(deep, shallow).ok());
    Rebuild nested;
    EXPECT_TRUE(walk(deep, nested, {.max_depth = 600}).ok());
    // check keeps the default bound of 512 too, and only passes once max_depth is 600.
    EXPECT_FALSE(check(deep).ok());
    EXPECT_TRUE(check(deep, {.max_depth = 600}).ok());
    EXPECT_EQ(nested.result, *parse(deep, {.max_depth = 600}));
}

}  // namespace

}  // namespace vexamoor::json
