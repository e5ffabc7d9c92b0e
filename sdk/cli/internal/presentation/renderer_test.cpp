// The renderer in its three formats, frozen with golden files under
// testdata/ (VX_UPDATE_GOLDEN=1 rewrites them after a deliberate change).
#include "presentation/renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "presentation/yaml_writer.h"

namespace vexamoor::presentation {
namespace {

// Builds the golden file path from VX_TEST_DATA when it is set, otherwise from the relative
// "testdata", so the default depends on the working directory. For example, "records.json" gives
// "testdata/records.json.golden".
std::string golden_path(const std::string& name) {
    const char* dir = std::getenv("VX_TEST_DATA");
    return std::string(dir ? dir : "testdata") + "/" + name + ".golden";
}

// If VX_UPDATE_GOLDEN is set to any value, even an empty one, this writes `got` and returns
// without comparing, so the test passes. Both the write and the read use binary mode, so line
// endings are compared byte for byte.
void expect_golden(const std::string& name, const std::string& got) {
    const std::string path = golden_path(name);
    if (std::getenv("VX_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << got;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // In a void helper, ASSERT_TRUE returns only from this function. The calling test goes on and
    // still fails.
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(got, want.str()) << "golden " << name;
}

// Gives the record a field of a json::NamedString-derived type, so the golden files fix how such a
// field is rendered.
struct Region : json::NamedString {
    using NamedString::NamedString;
};

struct Member {
    std::string user_id;
    std::string role;
    VX_FIELDS(Member, VX_F(user_id, "user_id"), VX_F(role, "role"))
};

struct Workspace {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    Region region;
    bool archived = false;
    int64_t lakehouses = 0;
    std::vector<Member> members;
    std::map<std::string, std::string> settings;
    std::optional<timeutil::Time> deleted_at;
    timeutil::Time created_at;
    std::string note;
    // The serialized key names can differ from the member names: `lakehouses` appears as
    // "lakehouse_count". `note` uses VX_F2 with two names and kYamlOmitEmpty, and the sample
    // leaves it empty.
    VX_FIELDS(Workspace, VX_F(id, "id"), VX_F(name, "name"), VX_F(description, "description"),
              VX_F(region, "region"), VX_F(archived, "archived"), VX_F(lakehouses, "lakehouse_count"),
              VX_F(members, "members"), VX_F(settings, "settings"), VX_F(deleted_at, "deleted_at"),
              VX_F(created_at, "created_at"), VX_F2(note, "note", "remark", json::kYamlOmitEmpty))
};

// The sample covers several edge cases. The name is not ASCII, and roles and settings contain
// characters such as '<' and '&'. `description` and `deleted_at` stay empty optionals. The
// settings are inserted in the order "z" then "a", but std::map yields them sorted. `created_at`
// carries fractional seconds and a +02:00 offset.
Workspace sample_workspace() {
    Workspace w;
    w.id = "3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d";
    w.name = "Finance 財務";
    w.region = Region("eu-west");
    w.lakehouses = 2;
    w.members = {{"u1", "owner"}, {"u2", "<viewer>"}};
    w.settings = {{"z", "last"}, {"a", "first & only"}};
    w.created_at = *timeutil::parse_rfc3339("2024-05-01T12:30:00.25+02:00");
    return w;
}

// Creates a Renderer over an in-memory writer for `format` and runs `fn` against it. A failed
// status is only a non-fatal EXPECT, so the output written so far is still returned. The error
// message is read only when the status failed.
std::string render(const std::string& format, const std::function<errs::Status(const Renderer&)>& fn) {
    iox::StringWriter out;
    Renderer r{out, format};
    auto st = fn(r);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error()->message());
    return out.str();
}

// Row `a` has a key ("extra") that is not in kKeys, a null owner and an empty comment. Row `b` has
// no "comment" key at all and its owner is a set optional. The golden files therefore separate
// missing, null and empty values.
std::vector<Row> sample_rows() {
    Row a{{"id", "l-1"},
          {"name", "sales 売上"},
          {"ready", true},
          {"size_bytes", int64_t(1024)},
          {"tags", std::vector<std::string>{"a", "<b>"}},
          {"owner", json::Any()},
          {"comment", std::string()},
          {"extra", "not a column"}};
    Row b{{"id", "l-22"}, {"name", "x"}, {"ready", false}, {"size_bytes", int64_t(0)},
          {"tags", std::vector<std::string>{}}, {"owner", std::optional<std::string>("ann")}};
    return {a, b};
}
// The order of this list sets the table's column order.
const std::vector<std::string> kKeys = {"id", "name", "ready", "size_bytes", "tags", "owner", "comment"};

TEST(Golden, RecordValueInEveryFormat) {
    const Workspace w = sample_workspace();
    for (const char* f : {"table", "json", "yaml"}) {
        expect_golden(std::string("value_record.") + f, render(f, [&](const Renderer& r) { return r.value(w); }));
    }
}

TEST(Golden, RecordsInEveryFormat) {
    const auto rows = sample_rows();
    for (const char* f : {"table", "json", "yaml"}) {
        expect_golden(std::string("records.") + f,
                      render(f, [&](const Renderer& r) { return r.records(rows, "No lakehouses.", kKeys); }));
    }
}

// The number cells are built from text such as "12.50". The second row has one value beyond the
// three columns and the third row has only one value, so the golden files capture how short and
// long rows are handled.
TEST(Golden, PositionalRowsInEveryFormat) {
    const std::vector<std::string> cols = {"n", "label", "amount"};
    const std::vector<std::vector<json::Any>> rows = {
        {int64_t(1), "一二三", json::Number{"12.50"}},
        {int64_t(22), json::Any(), json::Number{"-0.001"}, "beyond the last column"},
        {int64_t(3)},
    };
    for (const char* f : {"table", "json", "yaml"}) {
        expect_golden(std::string("rows.") + f,
                      render(f, [&](const Renderer& r) { return r.rows(cols, "No rows.", rows); }));
    }
}

// The table lists only the given keys, in the given order, and shows "-" for a key the row lacks.
// JSON and YAML ignore the list and show every key in sorted order. In the table, the key column
// is 9 wide: "missing" is 7 columns plus padding 2. In YAML, "n" is quoted because a reader would
// take it as a boolean, and "" is quoted because it is empty.
TEST(Renderer, RecordShowsListedKeysInTablesAndEveryKeyElsewhere) {
    Row row{{"name", "n"}, {"id", "i"}, {"zeta", false}, {"empty", std::string()}};
    EXPECT_EQ(render("table", [&](const Renderer& r) { return r.record(row, {"id", "name", "missing"}); }),
              "id       i\nname     n\nmissing  -\n");
    EXPECT_EQ(render("json", [&](const Renderer& r) { return r.record(row, {"id"}); }),
              R"({"empty":"","id":"i","name":"n","zeta":false})"
              "\n");
    EXPECT_EQ(render("yaml", [&](const Renderer& r) { return r.record(row, {"id"}); }),
              "empty: \"\"\nid: i\nname: \"n\"\nzeta: false\n");
}

// With no rows, the table shows the message, while JSON and YAML show an empty sequence. In the
// table, a scalar prints bare and a vector prints as "[a b]".
TEST(Renderer, EmptyListsAndScalars) {
    const std::vector<Row> none;
    EXPECT_EQ(render("table", [&](const Renderer& r) { return r.records(none, "No results.", kKeys); }),
              "No results.\n");
    EXPECT_EQ(render("json", [&](const Renderer& r) { return r.records(none, "No results.", kKeys); }), "[]\n");
    EXPECT_EQ(render("yaml", [&](const Renderer& r) { return r.records(none, "No results.", kKeys); }), "[]\n");
    EXPECT_EQ(render("table", [&](const Renderer& r) { return r.value(std::string("plain text")); }), "plain text\n");
    EXPECT_EQ(render("table", [&](const Renderer& r) { return r.value(true); }), "true\n");
    EXPECT_EQ(render("json", [&](const Renderer& r) { return r.value(std::string("<&>")); }), "\"<&>\"\n");
    EXPECT_EQ(render("yaml", [&](const Renderer& r) { return r.value(std::optional<int>()); }), "null\n");
    EXPECT_EQ(render("json", [&](const Renderer& r) { return r.value(std::optional<int>()); }), "null\n");
    EXPECT_EQ(render("table", [&](const Renderer& r) { return r.value(std::vector<std::string>{"a", "b"}); }),
              "[a b]\n");
}

TEST(Renderer, TableCellsShowControlsAsEscapes) {
    // Names the platform hands over: a title-setting sequence, a screen clear,
    // a line break that would forge a row, DEL, a C1 control and a byte that
    // is not UTF-8. JSON and YAML keep them exactly.
    struct Case {
        std::string name, cell;
    };
    const Case cases[] = {
        {"\x1b]0;pwned\x07", "\\x1b]0;pwned\\a"},
        {"\x1b[2J", "\\x1b[2J"},
        {"a\nforged-id\tforged", "a\\nforged-id\\tforged"},
        {"del\x7f", "del\\x7f"},
        {"csi\u009b1m", "csi\\u009b1m"},
        {"bad\xff", "bad\\xff"},
        {"売上 \\ plain", "売上 \\ plain"},
    };
    for (const auto& c : cases) {
        const std::vector<Row> rows = {Row{{"id", "l-1"}, {"name", c.name}}};
        // The same escaping must hold in all four table paths: records, record, rows and value,
        // plus a struct field.
        EXPECT_EQ(render("table", [&](const Renderer& r) { return r.records(rows, "", {"id", "name"}); }),
                  "id   name\nl-1  " + c.cell + "\n")
            << c.cell;
        EXPECT_EQ(render("table", [&](const Renderer& r) { return r.record(rows[0], {"name"}); }),
                  "name  " + c.cell + "\n");
        EXPECT_EQ(render("table", [&](const Renderer& r) { return r.rows({"name"}, "", {{json::Any(c.name)}}); }),
                  "name\n" + c.cell + "\n");
        EXPECT_EQ(render("table", [&](const Renderer& r) { return r.value(c.name); }), c.cell + "\n");
        Workspace w;
        w.name = c.name;
        // The whole struct output is not fixed here, so the check searches for the name line. Its
        // key column is 17 wide: the longest key, "lakehouse_count", is 15 plus padding 2.
        EXPECT_NE(render("table", [&](const Renderer& r) { return r.value(w); })
                      .find("\nname             " + c.cell + "\n"),
                  std::string::npos)
            << c.cell;
    }
    const std::vector<Row> exact = {Row{{"name", "\x1b[2J\n"}}};
    EXPECT_EQ(render("json", [&](const Renderer& r) { return r.records(exact, "", {"name"}); }),
              "[{\"name\":\"\\u001b[2J\\n\"}]\n");
    EXPECT_EQ(render("yaml", [&](const Renderer& r) { return r.records(exact, "", {"name"}); }),
              "-   name: \"\\e[2J\\n\"\n");
}

TEST(Renderer, UnsupportedFormatAndWriteErrors) {
    iox::StringWriter out;
    Renderer bad{out, "xml"};
    auto st = bad.value(1);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error()->message(), "unsupported output format \"xml\"");
    EXPECT_FALSE(bad.records({}, "", {}).ok());

    // Every write fails. The test expects the renderer to return that error's message unchanged
    // rather than swallow it or wrap it.
    struct Failing : iox::Writer {
        errs::Status write(std::string_view) override { return errs::make("write /dev/full: no space left on device"); }
    } failing;
    Renderer r{failing, "table"};
    auto e = r.records(sample_rows(), "", kKeys);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error()->message(), "write /dev/full: no space left on device");
}

TEST(Yaml, ScalarsQuotedOnlyWhereNeeded) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Text a YAML reader would take as null, a boolean, a number, a date or a merge key is
    // double-quoted. Text with ": ", a leading indicator or edge spaces is single-quoted. Control
    // characters are double-quoted with escapes. Multi-line text becomes a literal block: "|-"
    // without a final newline and "|" with one.
    const Case cases[] = {
        {"plain", "plain\n"},
        {"", "\"\"\n"},
        {"true", "\"true\"\n"},
        {"NO", "\"NO\"\n"},
        {"null", "\"null\"\n"},
        {"~", "\"~\"\n"},
        {"12", "\"12\"\n"},
        {"1.5", "\"1.5\"\n"},
        {"0x1F", "\"0x1F\"\n"},
        {"Yes", "\"Yes\"\n"},
        {"oFF", "\"oFF\"\n"},
        {"n", "\"n\"\n"},
        {"FALSE", "\"FALSE\"\n"},
        {"falsey", "falsey\n"},
        {"name", "name\n"},
        {"row 1", "row 1\n"},
        {".inf", "\".inf\"\n"},
        {"-.NaN", "\"-.NaN\"\n"},
        {"<<", "\"<<\"\n"},
        {"=", "\"=\"\n"},
        {"1:30", "\"1:30\"\n"},
        // The check folds case beyond ASCII too (long s).
        {"ye\u017f", "\"ye\u017f\"\n"},
        {"2024-05-01", "\"2024-05-01\"\n"},
        {"a: b", "'a: b'\n"},
        {"- item", "'- item'\n"},
        {"#comment", "'#comment'\n"},
        {"it's", "it's\n"},
        {" lead", "' lead'\n"},
        {"trail ", "'trail '\n"},
        {"tab\there", "\"tab\\there\"\n"},
        {"esc\x1b", "\"esc\\e\"\n"},
        {"日本語", "日本語\n"},
        {"a\nb", "|-\n    a\n    b\n"},
        {"a\nb\n", "|\n    a\n    b\n"},
        {"https://x.example/a?b=c", "https://x.example/a?b=c\n"},
        {"key:value", "key:value\n"},
        // Breaks of YAML 1.1 that 1.2 does not know are always escaped.
        {"a\u0085b", "\"a\\x85b\"\n"},
        // A no-break space stays as it is, also inside quotes.
        {"nb\u00a0sp\x01", "\"nb\u00a0sp\\x01\"\n"},
        {"a\u2028b", "\"a\\Lb\"\n"},
        {"\u2029", "\"\\P\"\n"},
        {"x\ny\u2028", "\"x\\ny\\L\"\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(yaml_document(json::Value(c.in)), c.out) << c.in;
}

// Each level indents 4 columns. A nested sequence or mapping inside a sequence starts on the
// item's own line ("-   - 2"). Empty collections use flow style.
TEST(Yaml, NestedBlocks) {
    auto v = json::parse(R"({"a":{"b":[1,[2,3],{"c":"d","e":[]}]},"f":{},"g":null,"msg":"x\ny"})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(yaml_document(*v),
              "a:\n"
              "    b:\n"
              "        - 1\n"
              "        -   - 2\n"
              "            - 3\n"
              "        -   c: d\n"
              "            e: []\n"
              "f: {}\n"
              "g: null\n"
              "msg: |-\n"
              "    x\n"
              "    y\n");
}

TEST(TabWriter, ColumnBlocksAndWideCharacters) {
    // Worked example: column 0 is max(1,3)+2 = 5 wide and column 1 is max(2,1)+2 = 4 wide. The
    // final cells "c" and "e" are not padded.
    EXPECT_EQ(TabWriter::format("a\tbb\tc\nccc\td\te\n"), "a    bb  c\nccc  d   e\n");
    // A line without tabs ends the column block above it.
    EXPECT_EQ(TabWriter::format("aaaa\tb\nno tabs here\nc\td\n"), "aaaa  b\nno tabs here\nc  d\n");
    // Wide characters count two columns.
    EXPECT_EQ(TabWriter::format("名前\tx\nab\ty\n"), "名前  x\nab    y\n");
    // "é" is two bytes but one column, so its column is max(1,2)+2 = 4 wide.
    EXPECT_EQ(TabWriter::format("é\tx\nab\ty\n"), "é   x\nab  y\n");
}

}  // namespace
}  // namespace vexamoor::presentation
