// Rows kept as compact text: what goes in as values or as text comes back as
// the same values, cells are counted on the text, and the record codec reads
// and writes them as the list of arrays they stand for.
#include "ports/json_rows.h"

#include <gtest/gtest.h>

#include "json/rewrite.h"

namespace vexamoor::ports {
namespace {

using json::Value;

JSONRows::Row parsed(std::string_view text) { return json::parse(text)->as_array(); }

TEST(JSONRows, KeepRowsAsTheirCompactTextAndReadThemBack) {
    const std::vector<std::string_view> texts = {
        R"([12345678901234567890,0.10,-1e-7,"x",null,true,false])",
        R"([])",
        R"(["a,b","c\"]","[{",{"k":[1,{"z":"}"}],"k":"dup"},[[],{}]])",
        "[\"caf\u00e9 \\u2028 \\u0001 <&>\"]",
    };
    JSONRows from_values, from_text;
    for (auto t : texts) {
        from_values.push_back(parsed(t));
        std::string compact;
        ASSERT_TRUE(json::rewrite_compact(compact, t).ok()) << t;
        from_text.push_text(compact);
    }
    EXPECT_EQ(from_values, from_text);
    ASSERT_EQ(from_values.size(), texts.size());
    const std::vector<size_t> widths = {7, 0, 5, 1};
    size_t i = 0;
    for (const JSONRows::Row& row : from_values) {
        EXPECT_EQ(row, parsed(texts[i])) << texts[i];
        EXPECT_EQ(from_values.text(i), json::compact(Value(row))) << texts[i];
        EXPECT_EQ(from_values.cells(i), widths[i]) << texts[i];
        ++i;
    }
    EXPECT_EQ(from_values[0][0].as_number().text, "12345678901234567890");
    EXPECT_EQ(from_values.back(), parsed(texts.back()));
    EXPECT_THROW((void)from_values.at(texts.size()), std::out_of_range);

    const JSONRows listed = {{Value(1), Value("a<b")}, {}};
    EXPECT_EQ(listed.text(0), R"([1,"a<b"])");
    EXPECT_EQ(listed.text(1), "[]");
    EXPECT_NE(listed, from_values);
    JSONRows cleared = listed;
    cleared.clear();
    EXPECT_TRUE(cleared.empty());
}

TEST(JSONRows, RecordCodecReadsAndWritesTheListOfArrays) {
    JSONRows rows;
    ASSERT_EQ(json::from_json(*json::parse(R"([[1,"x"],null,[{"a":0.10}]])"), rows), nullptr);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.text(1), "[]");  // a null row is an empty one
    EXPECT_EQ(json::compact(json::to_json(rows)), R"([[1,"x"],[],[{"a":0.10}]])");
    EXPECT_EQ(json::Codec<JSONRows>::cell(rows), R"([[1,"x"],[],[{"a":0.10}]])");

    ASSERT_EQ(json::from_json(Value(), rows), nullptr);
    EXPECT_TRUE(rows.empty());

    // What the list of arrays refuses, in the same words.
    for (const char* bad : {R"([[1],"x"])", R"({"rows":[]})"}) {
        JSONRows kept = {{Value(1)}};
        std::vector<std::vector<Value>> plain;
        const auto want = json::from_json(*json::parse(bad), plain);
        const auto got = json::from_json(*json::parse(bad), kept);
        ASSERT_NE(want, nullptr) << bad;
        ASSERT_NE(got, nullptr) << bad;
        EXPECT_EQ(got->message(), want->message()) << bad;
    }
}

}  // namespace
}  // namespace vexamoor::ports
