// The TOML reader: table forms that decode alike, distinct value kinds,
// integer limits and fault texts that name their place.
#include "toml/toml.h"

#include <gtest/gtest.h>

namespace vexamoor::toml {
namespace {

Table must_parse(std::string_view text) {
    auto r = parse(text);
    EXPECT_TRUE(r.ok()) << errs::text(r.error());
    return r.ok() ? *r : Table{};
}

TEST(Toml, TableFormsDecodeAlike) {
    const Table header = must_parse("# comment\n[workspace]\ncontract = 1\n[toolchain]\nchannel = \"stable\"\n");
    EXPECT_EQ(must_parse("workspace = { contract = 1 }\ntoolchain = { channel = \"stable\" }\n"), header);
    EXPECT_EQ(must_parse("workspace.contract = 1\ntoolchain.channel = \"stable\"\n"), header);
    ASSERT_EQ(header.size(), 2u);
    EXPECT_EQ(header[0].key, "toolchain");  // byte order, not file order
    EXPECT_EQ(header[1].key, "workspace");
    EXPECT_EQ(Value(header).find("workspace")->find("contract")->as_integer(), 1);
}

TEST(Toml, KindsStayDistinct) {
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
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r.ok()) << c.name;
        const std::string msg = errs::text(r.error());
        EXPECT_EQ(msg.rfind(c.prefix, 0), 0u) << c.name << ": " << msg;
        EXPECT_GT(msg.size(), std::string(c.prefix).size() + 3) << c.name << ": " << msg;
    }
}

}  // namespace
}  // namespace vexamoor::toml
