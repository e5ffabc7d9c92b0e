// Exact numbers in YAML and the pieces that write long outputs row by row:
// sequence items that concatenate to the whole document, and the grid that
// lays out a table as TabWriter would.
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
