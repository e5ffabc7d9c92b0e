// The TOML reader: table forms that decode alike, distinct value kinds,
// integer limits and fault texts that name their place.
#include "toml/toml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vexamoor::toml {
namespace {

// Records a failure with the decoder's message, then returns an empty table so the test can
// continue.
Table must_parse(std::string_view text) {
    auto r = parse(text);
    EXPECT_TRUE(r.ok()) << errs::text(r.error());
    return r.ok() ? *r : Table{};
}

TEST(Toml, TableFormsDecodeAlike) {
    // Writes the same two tables as headers, inline tables and dotted keys. Equal decoded tables
    // show that all three forms read alike.
    const Table header = must_parse("# comment\n[workspace]\ncontract = 1\n[toolchain]\nchannel = \"stable\"\n");
    EXPECT_EQ(must_parse("workspace = { contract = 1 }\ntoolchain = { channel = \"stable\" }\n"), header);
    EXPECT_EQ(must_parse("workspace.contract = 1\ntoolchain.channel = \"stable\"\n"), header);
    ASSERT_EQ(header.size(), 2u);
    EXPECT_EQ(header[0].key, "toolchain");  // byte order, not file order
    EXPECT_EQ(header[1].key, "workspace");
    EXPECT_EQ(Value(header).find("workspace")->find("contract")->as_integer(), 1);
}

TEST(Toml, KindsStayDistinct) {
    // Uses one key per value form. All four date and time forms decode to DateTime, and an array
    // of tables is an Array.
    const Value doc(must_parse(R"(i = 2
f = 2.0
s = "2"
b = true
odt = 1979-05-27T07:32:00.5-07:30
ldt = 1979-05-27T07:32:00
ld = 1979-05-27
lt = 07:32:00
a = [1, "x"]
t = {}
aot = [{ name = "a" }, { name = "b" }]
)"));
    struct Case {
        const char* key;
        Kind kind;
    } cases[] = {{"i", Kind::Integer},  {"f", Kind::Float},    {"s", Kind::String},   {"b", Kind::Boolean},
                 {"odt", Kind::DateTime}, {"ldt", Kind::DateTime}, {"ld", Kind::DateTime}, {"lt", Kind::DateTime},
                 {"a", Kind::Array},    {"t", Kind::Table},    {"aot", Kind::Array}};
    for (const auto& c : cases) {
        const Value* v = doc.find(c.key);
        ASSERT_NE(v, nullptr) << c.key;
        EXPECT_EQ(v->kind(), c.kind) << c.key << " is " << kind_name(v->kind());
    }
    EXPECT_EQ(doc.find("f")->as_float(), 2.0);
    EXPECT_EQ(doc.find("s")->as_string(), "2");
    EXPECT_EQ(doc.find("odt")->as_datetime().text(), "1979-05-27T07:32:00.5-07:30");
    EXPECT_EQ(doc.find("ldt")->as_datetime().text(), "1979-05-27T07:32:00");
    EXPECT_EQ(doc.find("ld")->as_datetime().text(), "1979-05-27");
    EXPECT_EQ(doc.find("lt")->as_datetime().text(), "07:32:00");
    EXPECT_EQ(doc.find("a")->as_array()[1].as_string(), "x");
    EXPECT_EQ(doc.find("aot")->as_array()[1].find("name")->as_string(), "b");
    EXPECT_EQ(doc.find("s")->find("x"), nullptr);  // not a table
    EXPECT_EQ(doc.find("missing"), nullptr);
}

TEST(Toml, LimitsOfIntegers) {
    // The int64_t extremes decode exactly. One past the maximum is a fault, not a wrap or a float.
    EXPECT_EQ(Value(must_parse("n = 9223372036854775807\n")).find("n")->as_integer(), INT64_MAX);
    EXPECT_EQ(Value(must_parse("n = -9223372036854775808\n")).find("n")->as_integer(), INT64_MIN);
    EXPECT_FALSE(parse("n = 9223372036854775808\n").ok());
}

TEST(Toml, FaultsNameTheirPlace) {
    struct Case {
        const char* name;
        std::string text;
        const char* prefix;
    } cases[] = {
        {"missing value", "[workspace]\ncontract =\n", "line 2, column "},
        {"duplicate key", "a = 1\na = 2\n", "line 2, column "},
        {"redefined table", "[a]\nx = 1\n[a]\ny = 2\n", "line 3, column "},
        {"invalid UTF-8", "a = \"\xff\"\n", "line 1, column "},
        {"unterminated string", "a = \"x\n", "line 1, column "},
        // toml++ met these with __builtin_unreachable() and an assertion.
        {"letter where white space may stand", "\xc3\xa9 = 1\n", "line 1, column "},
        {"letter after a value", "x = \"a\"\xd0\x9d\n", "line 1, column "},
        {"stray character in a header", "[^]\n", "line 1, column "},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r.ok()) << c.name;
        const std::string msg = errs::text(r.error());
        // Each fault must start with its line and column. The length check then requires a
        // description after the column number.
        EXPECT_EQ(msg.rfind(c.prefix, 0), 0u) << c.name << ": " << msg;
        EXPECT_GT(msg.size(), std::string(c.prefix).size() + 3) << c.name << ": " << msg;
    }
}

// "a.a.…" of n parts.
std::string dotted(int n, std::string_view part = "a") {
    // Joins n copies of part with dots, so dotted(3) is "a.a.a".
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i > 0) out += '.';
        out += part;
    }
    return out;
}

// How deep the tree nests below the root table, walked without recursion.
int depth_of(const Table& root) {
    int deepest = 0;
    // An explicit stack avoids recursion on deep trees. Root members sit at depth 1, and each
    // member or element is one deeper than its container, so a key of n parts puts its value at
    // depth n.
    std::vector<std::pair<const Value*, int>> todo;
    for (const auto& m : root) todo.emplace_back(&m.value, 1);
    while (!todo.empty()) {
        auto [v, d] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, d);
        if (v->is_table()) {
            for (const auto& m : v->as_table()) todo.emplace_back(&m.value, d + 1);
        } else if (v->is_array()) {
            for (const auto& e : v->as_array()) todo.emplace_back(&e, d + 1);
        }
    }
    return deepest;
}

// Dotted keys and headers build one table per part; a document nesting
// deeper than the bound is refused with its place before toml++ builds it
// (20,000 parts ended the process on its stack), in every form a key takes.
TEST(Toml, DeepNestingIsRefusedWithItsPlace) {
    // Each case expects the place where a value would first reach depth 513. For a dotted key,
    // part k starts at column 2k-1, so part 513 is at column 1025. Quoted parts take four columns
    // each, giving 2049. A "[" shifts the place by one column and "[[" by two, and a leading byte
    // order mark adds no column.
    const std::string deep = dotted(20000);
    struct Case {
        const char* name;
        std::string text;
        const char* place;  // where the first node past the bound stands
    } cases[] = {
        {"dotted key", deep + " = 1\n", "line 1, column 1025: "},
        {"quoted parts", dotted(20000, "\"a\"") + " = 1\n", "line 1, column 2049: "},
        {"table header", "x = 1\n[" + deep + "]\ny = 2\n", "line 2, column 1026: "},
        {"array of tables header", "[[" + deep + "]]\n", "line 1, column 1027: "},
        {"inline table", "x = { " + deep + " = 1 }\n", "line 1, column 1029: "},
        {"inline table in an array", "x = [\n  1,\n  { " + deep + " = 1 },\n]\n", "line 3, column 1025: "},
        {"below a deep header", "[" + dotted(300) + "]\n" + dotted(300) + " = 1\n", "line 2, column 425: "},
        {"arrays below a deep key", dotted(500) + " = " + std::string(14, '[') + "1" + std::string(14, ']') + "\n",
         "line 1, column 1016: "},
        {"after a byte order mark", "\xEF\xBB\xBF[" + deep + "]\n", "line 1, column 1026: "},
    };
    // In "x = { ...", x is at depth 1, so part 512 is the first past the bound: 6 + 1022 + 1 =
    // 1029. With 500 parts before "= [[[...", the outer array is at depth 500, so the 14th bracket
    // reaches 513 at column 1002 + 14 = 1016.
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(errs::text(r.error()), std::string(c.place) + "exceeded maximum nesting depth of 512 (dotted keys, "
                                                                "table headers, inline tables and arrays)")
            << c.name;
    }
}

// The bound itself is accepted; what looks like nesting inside strings,
// comments and values is not nesting; deep arrays keep toml++'s own fault.
TEST(Toml, NestingUpToTheBoundIsRead) {
    // 512 parts put the value at depth 512, which is read; 513 parts are refused.
    EXPECT_EQ(depth_of(must_parse(dotted(kMaxDepth) + " = 1\n")), kMaxDepth);
    EXPECT_FALSE(parse(dotted(kMaxDepth + 1) + " = 1\n").ok());
    EXPECT_EQ(depth_of(must_parse("[" + dotted(kMaxDepth) + "]\n")), kMaxDepth);
    // 511 parts put the array at depth 511 and its element table at 512, so the key x added on the
    // next line would be at 513.
    EXPECT_EQ(depth_of(must_parse("[[" + dotted(kMaxDepth - 1) + "]]\n")), kMaxDepth);  // the element table
    EXPECT_FALSE(parse("[[" + dotted(kMaxDepth - 1) + "]]\nx = 1\n").ok());
    // With 510 header parts, x is at 511 and y at 512. Making y an array on the next line puts its
    // element at 513.
    EXPECT_EQ(depth_of(must_parse("[" + dotted(kMaxDepth - 2) + "]\nx = { y = 1 }\n")), kMaxDepth);
    EXPECT_FALSE(parse("[" + dotted(kMaxDepth - 2) + "]\nx = { y = [1] }\n").ok());

    std::string floats = "xs = [";
    for (int i = 0; i < 5000; ++i) floats += "1.5, ";
    floats += "]\n";
    const std::string dots = dotted(5000);
    // Dots and brackets inside basic, literal and multi-line strings, quoted keys and comments do
    // not count as nesting. 5000 array elements are width, not depth. The only nesting in this
    // document is u.v[0].
    const std::string text = floats + "s = \"" + dots + "\"\nl = '" + dots + "'\nm = \"\"\"\n[" + dots +
                             "]\n\\\"\"\"\"\"\nn = '''\n[[" + dots + "]]\n''''\n\"" + dots + "\" = 1\n'" + dots +
                             ".x' = 2\n# " + dots + "\nd = 1979-05-27 07:32:00\n[t]\n[[u.v]]\n";
    const Value doc(must_parse(text));
    EXPECT_EQ(doc.find("xs")->as_array().size(), 5000u);
    EXPECT_EQ(doc.find("s")->as_string(), dots);
    EXPECT_EQ(doc.find("m")->as_string(), "[" + dots + "]\n\"\"");
    EXPECT_EQ(doc.find("n")->as_string(), "[[" + dots + "]]\n'");
    EXPECT_EQ(doc.find(dots)->as_integer(), 1);
    EXPECT_EQ(depth_of(doc.as_table()), 3);  // u.v[0]

    // 300 nested arrays pass toml++'s own nested-value bound before reaching 512, so toml++'s
    // message is the one reported.
    auto r = parse("x = " + std::string(300, '[') + std::string(300, ']') + "\n");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(errs::text(r.error()).find("exceeded maximum nested value depth"), std::string::npos)
        << errs::text(r.error());
}

}  // namespace
}  // namespace vexamoor::toml
