// Exact numbers in YAML and the pieces that write long outputs row by row:
// sequence items that concatenate to the whole document, and the grid that
// lays out a table as TabWriter would, and documents written piece by piece
// straight from JSON text.
#include "presentation/exact_numbers.h"

#include <gtest/gtest.h>

#include "presentation/grid.h"
#include "presentation/tabwriter.h"
#include "presentation/yaml_writer.h"

namespace vexamoor::presentation {
namespace {

json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : json::Value();
}

TEST(ExactNumbers, YAMLTagsEveryNumberByItsLiteral) {
    const json::Value in = parsed(
        R"({"big":123456789012345678901234567890,"neg":-7,"dec":1.50,"exp":6.02E23,"upper":1E5,"small":1e-3,)"
        R"("list":[0,[2.5,"3"]],"text":"12","flag":true,"none":null})");
    EXPECT_EQ(yaml_document(yaml_number_value(in)),
              "big: !!int 123456789012345678901234567890\n"
              "neg: !!int -7\n"
              "dec: !!float 1.50\n"
              "exp: !!float 6.02E23\n"
              "upper: !!float 1E5\n"
              "small: !!float 1e-3\n"
              "list:\n"
              "    - !!int 0\n"
              "    -   - !!float 2.5\n"
              "        - \"3\"\n"
              "text: \"12\"\n"
              "flag: true\n"
              "none: null\n");
    // The input is left as it was; scalars that are no numbers pass unchanged.
    EXPECT_EQ(json::compact(in).find("!!"), std::string::npos);
    EXPECT_EQ(yaml_number_value(json::Value("1")), json::Value("1"));
    EXPECT_EQ(yaml_number_value(json::Value()), json::Value());
}

TEST(YamlSequenceItems, ConcatenateToTheWholeSequence) {
    const json::Value items = parsed(
        R"([{"a":1,"b":"two\nlines","c":[]},[["x"],{}],"plain",null,{"k":{"n":[1,2]}},"two\nlines\n"])");
    std::string top;
    for (const auto& item : items.as_array()) top += yaml_sequence_item(item, 0);
    EXPECT_EQ(top, yaml_document(items));

    // As a mapping's value: items at indent 4 under "rows:".
    json::Object doc;
    doc.push_back(json::Member{"rows", items});
    std::string nested = "rows:\n";
    for (const auto& item : items.as_array()) nested += yaml_sequence_item(item, 4);
    EXPECT_EQ(nested, yaml_document(json::Value(std::move(doc))));
}

TEST(YamlDocument, JsonTextReadsAsTheTreeIsWritten) {
    // Each body goes straight from its text into {body, status}, and reads
    // byte for byte as the document of the parsed and tagged tree.
    const char* bodies[] = {
        R"([[1,[2,[]]],{"a":{"b":{}},"c":[{},[]]},[],{}])",
        "[]",
        "{}",
        R"({"e":[],"o":{},"n":null,"t":true,"f":false})",
        R"([" lead","trail ","a: b","a:b","x #y","#c","- item","-x","? q",": v","---","...",""])",
        R"(["yes","No","null","true","~","y","n","on","OFF","Null","<<","=","falsey"])",
        R"(["12","-7","1.50","0x1F","1e3",".inf","-.NaN","1:30","2024-05-01","0o17","+1"])",
        R"(["日本語","Zoë","ye\u017f","\u00a0nbsp","\ufeffbom","\ud83d\ude00","\ud800 lone"])",
        R"(["\u0000","tab\there","esc\u001b","bell\u0007","del\u007f","a\u0085b","a\u2028b","\u2029"])",
        R"(["a\nb","a\nb\n","a\nb\n\n"," lead\nx","\nfirst","trail \nx","x\n y","it's\nok","a\r\nb"])",
        R"({"yes":1,"a: b":2,"":3," k":4,"multi\nline":5,"日本":6,"#":7,"12":8})",
        R"({"big":123456789012345678901234567890,"neg":-0,"dec":1.50,"exp":6.02E23,"small":1e-3,"zero":0.0})",
        R"({"dup":1,"dup":"two","nested":{"dup":[{"dup":null}]}})",
        R"([{"id":1,"rows":[{"x":"a\nb","y":[[[]]]}]},"s",[[{"k":"v"}]]])",
        R"("just text")",
        R"("two\nlines\n")",
        R"(" lead\nand trail \n")",
        "  123456789012345678901234567890.000  ",
        "null",
        "\"raw \xc3\xa9 bad \xff\"",
    };
    for (const char* body : bodies) {
        json::Object doc;
        doc.push_back(json::Member{"body", yaml_number_value(parsed(body))});
        doc.push_back(json::Member{"status", json::Value(200)});
        const std::string tree = yaml_document(json::Value(std::move(doc)));

        // The {body, status} document written piece by piece into d.
        auto write_answer = [&](YamlDocument& d) {
            d.begin_mapping();
            d.key("body");
            const bool read = d.exact_json(body).ok();
            d.key("status");
            d.value(json::Value(200));
            d.end_mapping();
            return read;
        };
        YamlDocument streamed;
        ASSERT_TRUE(write_answer(streamed)) << body;
        EXPECT_EQ(streamed.finish(), tree) << body;

        // Streamed out line by line, and in blocks, it is the same text.
        for (const size_t block : {size_t(1), size_t(64)}) {
            std::string sunk;
            YamlDocument streamed_out;
            streamed_out.stream_to(
                [&](std::string_view s) {
                    EXPECT_EQ(s.back(), '\n') << "a block ends a line";
                    sunk += s;
                    return errs::ok();
                },
                block);
            ASSERT_TRUE(write_answer(streamed_out)) << body;
            sunk += streamed_out.finish();
            EXPECT_TRUE(streamed_out.streamed().ok());
            EXPECT_EQ(sunk, tree) << body << " in blocks of " << block;
        }

        // And as the whole document.
        YamlDocument alone;
        ASSERT_TRUE(alone.exact_json(body).ok()) << body;
        EXPECT_EQ(alone.finish(), yaml_document(yaml_number_value(parsed(body)))) << body;
    }
    // Numbers are tagged only in what comes from the JSON text.
    YamlDocument mixed;
    mixed.begin_mapping();
    mixed.key("body");
    ASSERT_TRUE(mixed.exact_json(R"({"n":[7]})").ok());
    mixed.key("status");
    mixed.value(json::Value(404));
    mixed.end_mapping();
    EXPECT_EQ(mixed.finish(), "body:\n    \"n\":\n        - !!int 7\nstatus: 404\n");
}

TEST(YamlDocument, AFailingSinkGetsNothingMore) {
    int calls = 0;
    YamlDocument doc;
    doc.stream_to(
        [&](std::string_view) {
            ++calls;
            return errs::Status(errs::make("disk full"));
        },
        1);
    ASSERT_TRUE(doc.exact_json(R"({"a":[1,2,3],"b":{"c":"d"}})").ok());
    (void)doc.finish();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(errs::text(doc.streamed().error()), "disk full");
}

TEST(YamlDocument, ManyKeysKeepTheirOwnForms) {
    // More distinct keys than the writer keeps forms of, each met twice:
    // plain, double-quoted (it reads as a number) and single-quoted ones.
    std::string body = "[";
    std::string want = "body:\n";
    for (int round = 0; round < 2; ++round) {
        body += round ? ",{" : "{";
        want += "    -";
        for (int i = 0; i < 300; ++i) {
            const std::string n = std::to_string(i);
            const std::string key = i % 3 == 0 ? "k" + n : i % 3 == 1 ? n : "# " + n;
            const std::string shown = i % 3 == 0 ? key : i % 3 == 1 ? "\"" + key + "\"" : "'" + key + "'";
            body += (i ? ",\"" : "\"") + key + "\":true";
            want += (i ? "        " : "   ") + shown + ": true\n";
        }
        body += "}";
    }
    body += "]";
    want += "status: 200\n";
    YamlDocument doc;
    doc.begin_mapping();
    doc.key("body");
    ASSERT_TRUE(doc.exact_json(body).ok());
    doc.key("status");
    doc.value(json::Value(200));
    doc.end_mapping();
    EXPECT_EQ(doc.finish(), want);
}

TEST(YamlDocument, RefusesWhatParsingRefuses) {
    for (const char* body : {"", "[1,]", "{\"a\":1,}", "[1] 2", "\"unterminated", "[{\"id\":1}, {\"id\":2", "01"}) {
        YamlDocument doc;
        doc.begin_mapping();
        doc.key("body");
        EXPECT_FALSE(doc.exact_json(body).ok()) << body;
    }
}

TEST(Grid, LaysOutAsTabWriterDoes) {
    const std::vector<std::vector<std::string>> tables[] = {
        {{"id", "name", "note"}, {"1", "Zoë", "-"}, {"22", "wide 漢字", "last column is never padded"}},
        {{"only"}, {"a"}, {"bbbbbb"}},
        {{"a", "b"}},
        {{}, {}, {}},
    };
    for (const auto& lines : tables) {
        std::string tabbed;
        for (const auto& cells : lines) {
            for (size_t j = 0; j < cells.size(); ++j) tabbed += (j ? "\t" : "") + cells[j];
            tabbed += '\n';
        }
        iox::StringWriter out;
        ASSERT_TRUE(write_grid(out, lines[0], lines.size() - 1, [&](size_t r, size_t c) {
                        return lines[r + 1][c];
                    }).ok());
        EXPECT_EQ(out.str(), TabWriter::format(tabbed)) << tabbed;
    }
}

TEST(Grid, LongTablesLeaveInPieces) {
    // A writer that counts the writes: a long table is not one string.
    struct Counting final : iox::Writer {
        int writes = 0;
        size_t bytes = 0;
        errs::Status write(std::string_view s) override {
            ++writes;
            bytes += s.size();
            return {};
        }
    } out;
    ASSERT_TRUE(write_grid(out, {"n", "text"}, 20000, [](size_t r, size_t c) {
                    return c == 0 ? std::to_string(r) : std::string(20, 'x');
                }).ok());
    EXPECT_GT(out.writes, 5);
    EXPECT_EQ(out.bytes, size_t((7 + 4 + 1) + 20000 * (7 + 20 + 1)));
}

}  // namespace
}  // namespace vexamoor::presentation
