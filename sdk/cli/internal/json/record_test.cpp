// Record codecs: keys, omission, strict and lenient reading, cell texts.
#include "json/record.h"
#include "json/write_encoded.h"

#include <gtest/gtest.h>

namespace vexamoor::json {
namespace {

// State reuses NamedString's constructors unchanged; the tests read its text through `value`, and
// an empty State gives an empty cell rather than the "-" that an empty std::string gives.
struct State : NamedString {
    using NamedString::NamedString;
};

// A two-member nested record: when read strictly, any member beyond "id" and "email" is refused,
// and when read leniently it is skipped.
struct Owner {
    std::string id;
    std::string email;
    VX_FIELDS(Owner, VX_F(id, "id"), VX_F(email, "email"))
};

// Mixes optional, named-string, integer, bool, list, map, nested-record, time, number and
// plain-string fields, so that one record covers the codec's cases for reading, writing and cell
// text.
struct Sample {
    std::string id;
    std::optional<std::string> description;
    State state;
    int64_t count = 0;
    bool enabled = false;
    std::vector<std::string> tags;
    std::map<std::string, std::string> labels;
    std::optional<Owner> owner;
    timeutil::Time created;
    Number amount;
    std::string internal;
    std::string yaml_only;
    // id must be present when reading; description and tags are left out when empty. internal is
    // written as "internal_id" under JSON keys and "internal" under YAML keys. yaml_only has an
    // empty JSON key, so it appears only in YAML output, and its cell label is empty.
    VX_FIELDS(Sample, VX_F(id, "id", kRequired), VX_F(description, "description", kOmitEmpty),
              VX_F(state, "state"), VX_F(count, "count"), VX_F(enabled, "enabled"), VX_F(tags, "tags", kOmitEmpty),
              VX_F(labels, "labels"), VX_F(owner, "owner"), VX_F(created, "created_at"),
              VX_F(amount, "amount"), VX_F2(internal, "internal_id", "internal"),
              field2<Sample, std::string>("", "yaml_only", &Sample::yaml_only))
};

// description is null, labels are out of key order and amount has a trailing zero. This checks
// that null reads as an empty optional, that map keys come out sorted, and that number text is
// kept exactly as written.
const char* kPlatformAnswer = R"({"id":"a1","description":null,"state":"ACTIVE","count":3,"enabled":true,)"
                              R"("tags":["x","y"],"labels":{"b":"2","a":"1"},"owner":{"id":"u","email":"e@x"},)"
                              R"("created_at":"2024-05-01T12:30:00.5+02:00","amount":12.50})";

// On writing, description is dropped (an empty optional with kOmitEmpty), labels come out in
// std::map order, and internal_id is written even though it is empty, because it carries no omit
// flag.
TEST(Record, ReadsLenientlyAndWritesUnderItsKeys) {
    auto r = decode_text<Sample>(kPlatformAnswer);
    ASSERT_TRUE(r.ok()) << r.error()->message();
    const Sample& s = *r;
    EXPECT_EQ(s.state.value, "ACTIVE");
    EXPECT_FALSE(s.description.has_value());
    // An offset of +02:00 is 2 × 3600 = 7200 seconds.
    EXPECT_EQ(s.created.offset_seconds(), 7200);
    EXPECT_EQ(s.amount.text, "12.50");
    EXPECT_EQ(compact(to_json(s)),
              R"({"id":"a1","state":"ACTIVE","count":3,"enabled":true,"tags":["x","y"],"labels":{"a":"1","b":"2"},)"
              R"("owner":{"id":"u","email":"e@x"},"created_at":"2024-05-01T12:30:00.5+02:00","amount":12.50,)"
              R"("internal_id":""})");
    // YAML keys rename internal and add yaml_only, and the time is written unquoted.
    EXPECT_EQ(compact(to_json(s, Keys::Yaml)),
              R"({"id":"a1","state":"ACTIVE","count":3,"enabled":true,"tags":["x","y"],"labels":{"a":"1","b":"2"},)"
              R"("owner":{"id":"u","email":"e@x"},"created_at":2024-05-01T12:30:00.5+02:00,"amount":12.50,)"
              R"("internal":"","yaml_only":""})");  // times go to YAML as bare timestamps
}

// Only unknown members depend on the strict option; the same text reads without it. Type and range
// errors fail in both modes, and each message names the dotted path to the field.
TEST(Record, StrictReadingRefusesUnknownMembersAndWrongTypes) {
    auto unknown = decode_text<Owner>(R"({"id":"u","email":"e","extra":1})", {.strict = true});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error()->message(), "json: unknown field \"extra\"");
    EXPECT_TRUE(decode_text<Owner>(R"({"id":"u","email":"e","extra":1})").ok());

    auto wrong = decode_text<Sample>(R"({"id":"a","owner":{"id":5}})");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error()->message(), "json: cannot unmarshal number 5 into field owner.id of type string");

    auto range = decode_text<Sample>(R"({"id":"a","count":1.5})");
    ASSERT_FALSE(range.ok());
    // 1.5 has a fraction, so it cannot fill an integer field, even though it is a valid number.
    EXPECT_EQ(range.error()->message(), "json: cannot unmarshal number 1.5 into field count of type int");

    auto missing = decode_text<Sample>(R"({"count":1})");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error()->message(), "json: missing required field \"id\"");

    auto list = decode_text<std::vector<Owner>>(R"([{"id":"a"},{"id":["x"]}])");
    ASSERT_FALSE(list.ok());
    // A list element is named by its index, so the second owner's id reads as "[1].id".
    EXPECT_EQ(list.error()->message(), "json: cannot unmarshal array into field [1].id of type string");

    auto time = decode_text<Sample>(R"({"id":"a","created_at":"yesterday"})");
    ASSERT_FALSE(time.ok());
    EXPECT_EQ(time.error()->message(), "parsing time \"yesterday\" as RFC 3339: malformed date or time");
}

// Each member is omitted when empty, so a zero line is not written. refs has a different key under
// JSON and under YAML.
struct Where {
    std::string path;
    int64_t line = 0;
    std::vector<std::string> refs;
    VX_FIELDS(Where, VX_F(path, "path", kOmitEmpty), VX_F(line, "line", kOmitEmpty),
              VX_F2(refs, "allowed_refs", "allowed-refs", kOmitEmpty))
};

// VX_EMBED puts Where's members at the same level as code and message, in declaration order,
// instead of under a "where" key.
struct Flagged {
    std::string code;
    Where where;
    std::string message;
    VX_FIELDS(Flagged, VX_F(code, "code"), VX_EMBED(where), VX_F(message, "message"))
};

// Writing omits the zero line, yet each_cell still reports a "line" cell. A strict read accepts
// the embedded keys at the top level but refuses "where" itself. An error in an embedded field
// names it without a "where." prefix.
TEST(Record, EmbeddedRecordStandsBesideTheOuterMembers) {
    Flagged f{"c", {"apps/web", 0, {"refs/heads/main"}}, "m"};
    EXPECT_EQ(compact(to_json(f)), R"({"code":"c","path":"apps/web","allowed_refs":["refs/heads/main"],"message":"m"})");
    EXPECT_EQ(compact(to_json(f, Keys::Yaml)),
              R"({"code":"c","path":"apps/web","allowed-refs":["refs/heads/main"],"message":"m"})");
    EXPECT_EQ(compact(to_json(Flagged{})), R"({"code":"","message":""})");

    auto back = decode_text<Flagged>(R"({"code":"c","path":"p","line":3,"message":"m"})", {.strict = true});
    ASSERT_TRUE(back.ok()) << back.error()->message();
    EXPECT_EQ(back->where.path, "p");
    EXPECT_EQ(back->where.line, 3);
    EXPECT_EQ(back->message, "m");
    auto unknown = decode_text<Flagged>(R"({"code":"c","where":{}})", {.strict = true});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error()->message(), "json: unknown field \"where\"");
    auto wrong = decode_text<Flagged>(R"({"line":"x"})");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error()->message(), "json: cannot unmarshal string into field line of type int");

    std::vector<std::string> labels;
    Codec<Flagged>::each_cell(f, [&](std::string_view label, const std::string&) { labels.emplace_back(label); });
    EXPECT_EQ(labels, (std::vector<std::string>{"code", "path", "line", "allowed_refs", "message"}));
}

// Gathers nested records, maps of lists, optional and repeated records, bools, nested lists, a raw
// Value, an Any, a double and an optional with kJsonOmitEmpty. The direct writer is then compared
// with the tree writer over all of them.
struct Document {
    std::vector<Flagged> flagged;
    std::map<std::string, std::vector<int64_t>> counts;
    std::optional<Sample> sample;
    std::vector<Sample> samples;
    std::vector<bool> bits;
    std::vector<std::vector<std::string>> nested;
    Value raw;
    Any any;
    double ratio = 0;
    std::optional<std::string> note;
    VX_FIELDS(Document, VX_F(flagged, "flagged"), VX_F(counts, "counts"), VX_F(sample, "sample"),
              VX_F(samples, "samples", kOmitEmpty), VX_F(bits, "bits"), VX_F(nested, "nested"), VX_F(raw, "raw"),
              VX_F(any, "any", kOmitEmpty), VX_F(ratio, "ratio"), VX_F(note, "note", kJsonOmitEmpty))
};

// The writer without a tree appends exactly what the tree's writer appends,
// compact and indented, with and without HTML-safe escaping.
TEST(Record, WritesWithoutATreeWhatTheTreeWrites) {
    auto sample = decode_text<Sample>(kPlatformAnswer);
    ASSERT_TRUE(sample.ok());
    // The description holds bytes that reach each escaping branch of write_string, including one
    // that is not valid UTF-8.
    sample->description = "caf\xc3\xa9 <&> \xe2\x80\xa8 \x01 \"q\" \xff";
    Document full;
    full.flagged = {Flagged{"c", {"apps/<web>", 3, {"a", "b"}}, "m\n"}, Flagged{}};
    full.counts = {{"b", {1, -2}}, {"a", {}}, {"", {0}}};
    full.sample = *sample;
    full.samples = {*sample, Sample{}};
    full.bits = {true, false};
    full.nested = {{}, {"x"}, {"y", "z"}};
    // raw keeps a duplicate key "k" and empty containers, which the direct writer must reproduce
    // exactly as the tree holds them.
    full.raw = *parse(R"({"k":[1,{"z":null,"a":true}],"k":"dup","e":[],"o":{}})");
    full.any = Any(std::vector<std::string>{"<", ">"});
    full.ratio = 1e-7;
    full.note = "";
    const std::vector<std::pair<const char*, Document>> cases = {{"empty", Document{}}, {"full", full}};
    // The option sets are: default; HTML escaping without indent; two-space indent; and tab indent
    // with HTML escaping and raw line separators.
    const std::vector<WriteOptions> options = {
        {}, {.escape_html = true, .indent = {}}, {.escape_html = false, .indent = "  "},
        {.escape_html = true, .indent = "\t", .raw_line_separators = true}};
    for (const auto& [name, doc] : cases) {
        for (const auto& o : options) {
            // The prefix checks that write_encoded appends to out rather than replacing its
            // contents.
            std::string direct = "prefix:";
            write_encoded(direct, doc, o);
            EXPECT_EQ(direct, "prefix:" + write(to_json(doc), o)) << name << " indent \"" << o.indent << "\"";
        }
    }
    std::string flagged;
    write_encoded(flagged, std::vector<Flagged>{Flagged{}});
    EXPECT_EQ(flagged, R"([{"code":"","message":""}])");
}

// Cell rules shown here: an empty optional or empty plain string gives "-", false gives "no", a
// list or map gives its compact JSON with '<' escaped, and a default time gives its quoted JSON
// text.
TEST(Record, CellTexts) {
    Sample s;
    s.id = "a1";
    s.tags = {"<b>"};
    std::vector<std::pair<std::string, std::string>> cells;
    Codec<Sample>::each_cell(s, [&](std::string_view label, const std::string& cell) {
        cells.emplace_back(std::string(label), cell);
    });
    const std::vector<std::pair<std::string, std::string>> want = {
        {"id", "a1"},
        {"description", "-"},
        {"state", ""},
        {"count", "0"},
        {"enabled", "no"},
        {"tags", "[\"\\u003cb\\u003e\"]"},
        {"labels", "{}"},
        {"owner", "-"},
        {"created_at", "\"0001-01-01T00:00:00Z\""},
        {"amount", "0"},
        {"internal_id", "-"},
        {"", "-"},
    };
    EXPECT_EQ(cells, want);
    // Any follows the same rules: no value, an empty string and an empty optional all give "-",
    // and a held Value gives its compact JSON with HTML escaping.
    EXPECT_EQ(Any().cell(), "-");
    EXPECT_EQ(Any(true).cell(), "yes");
    EXPECT_EQ(Any(std::string()).cell(), "-");
    EXPECT_EQ(Any(State("")).cell(), "");
    EXPECT_EQ(Any(std::optional<int>()).cell(), "-");
    EXPECT_EQ(Any(std::optional<int>(7)).cell(), "7");
    EXPECT_EQ(Any(2.5).cell(), "2.5");
    EXPECT_EQ(Any(*parse(R"({"a":"<"})")).cell(), R"({"a":"\u003c"})");
}

}  // namespace
}  // namespace vexamoor::json
