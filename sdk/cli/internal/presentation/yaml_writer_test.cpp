// The YAML writer against a YAML reader: texts with every kind of ending,
// break and indicator read back exactly as they were written.
#include "presentation/yaml_writer.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "presentation/yaml_roundtrip_testing.h"

namespace vexamoor::presentation {
namespace {

using testing::yaml_round_trip_failure;

TEST(YamlRoundTrip, TrailingBreaksOfKeptTextsStay) {
    // Two or more final breaks are written as a kept ("|+") literal block;
    // the last of them must survive at the end of a document as well.
    EXPECT_EQ(yaml_document(json::Value("a\n\n")), "|+\n    a\n\n");
    EXPECT_EQ(yaml_document(json::Value("```\n\n")), "|+\n    ```\n\n");
    EXPECT_EQ(yaml_document(json::Value("\n")), "|4+\n\n");
    for (const char* s : {"a\n\n", "a\n\n\n", "```\n\n", "\n", "\n\n", "\n\n\n", "a\nb\n\n", " a\n\n", "\na\n\n",
                          "a\n \nb\n\n", "x\n\ny\n"}) {
        EXPECT_EQ(yaml_round_trip_failure(s), std::nullopt);
    }
    // A kept text before the next key: one blank line per extra break.
    json::Object doc;
    doc.push_back(json::Member{"content", json::Value("a\n\n")});
    doc.push_back(json::Member{"next", json::Value(1)});
    EXPECT_EQ(yaml_document(json::Value(doc)), "content: |+\n    a\n\nnext: 1\n");
}

// Texts made of the pieces that decide a scalar's style, in random order:
// every one reads back exactly.
TEST(YamlRoundTrip, AnyTextReadsBackAsWritten) {
    const std::vector<std::string> pieces = {
        "a", "Z", "0", "1.5", " ", "  ", "\n", "\n\n", "\r", "\r\n", "\t", ":", ": ", "#", " #", "-", "- ", "?", "? ",
        "'", "\"", "\\", "|", ">", "!", "&", "*", "%", "@", "`", ",", "[", "]", "{", "}", "~", "---", "...", "null",
        "true", "no", "\x01", "\x7f", "\u0085", "\u00a0", "\u2028", "\u2029", "\ufeff", "é", "日本", "😀", "=", "<<"};
    std::mt19937 random(53);
    for (int n = 0; n < 20000; ++n) {
        std::string s;
        const int parts = int(random() % 7);
        for (int k = 0; k < parts; ++k) s += pieces[random() % pieces.size()];
        const auto failure = yaml_round_trip_failure(s);
        ASSERT_EQ(failure, std::nullopt) << json::compact(json::Value(s));
    }
}

}  // namespace
}  // namespace vexamoor::presentation
