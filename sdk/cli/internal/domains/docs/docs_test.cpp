// The embedded documentation topics: the nine built-in ones in byte order,
// their front matter, case-insensitive lookup and damaged content.
#include "domains/docs/docs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexamoor::docs {
namespace {

// Sorted by byte value, so the uppercase "SKILL" comes first.
const std::vector<std::string> kTopics = {"SKILL",          "agents",          "cli-reference",
                                          "connections",    "functions",       "getting-started",
                                          "push-rejections", "querying-data", "reporting-problems"};

TEST(Docs, TopicsAreTheNineBuiltInOnesInByteOrder) {
    auto topics = Service().Topics();
    ASSERT_TRUE(topics.ok()) << errs::text(topics.error());
    EXPECT_EQ(*topics, kTopics);
}

// Each topic must open with a "---" fenced block of exactly title, slug and summary. Its slug must
// equal its topic name, and a body must follow.
TEST(Docs, EveryTopicHasFrontMatterNamingItself) {
    for (const auto& topic : kTopics) {
        SCOPED_TRACE(topic);
        auto text = Service().Read(topic);
        ASSERT_TRUE(text.ok());
        ASSERT_TRUE(text->has_value());
        const std::string& doc = **text;
        ASSERT_EQ(doc.rfind("---\n", 0), 0u);
        // The search starts at 4, past the opening fence, so the opening fence cannot be taken for
        // the closing one.
        const auto end = doc.find("\n---\n", 4);
        ASSERT_NE(end, std::string::npos);
        // The extra character keeps the final newline, so every front-matter line ends in "\n" and
        // the loop below can split on it.
        const std::string front = doc.substr(4, end - 4 + 1);
        // Three plain "key: value" lines whose values read back as YAML scalars.
        std::vector<std::string> keys;
        for (size_t at = 0; at < front.size();) {
            const size_t nl = front.find('\n', at);
            const std::string line = front.substr(at, nl - at);
            const size_t colon = line.find(": ");
            ASSERT_NE(colon, std::string::npos) << line;
            keys.push_back(line.substr(0, colon));
            // A second ": " in a value would make the line ambiguous as a plain scalar.
            EXPECT_EQ(line.find(": ", colon + 2), std::string::npos) << line;
            // " #" would start a YAML comment and cut the value short.
            EXPECT_EQ(line.find(" #"), std::string::npos) << line;
            at = nl + 1;
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"title", "slug", "summary"}));
        // Leading and trailing newlines make this match a whole line, not part of a summary.
        EXPECT_NE(front.find("\nslug: " + topic + "\n"), std::string::npos);
        EXPECT_NE(doc.find("vexamoor"), std::string::npos);
        // end+5 is the first byte after "\n---\n". At least 100 more bytes must follow it.
        EXPECT_GT(doc.size(), end + 5 + 100) << "topic body is missing";
    }
}

// Case and the long-s fold are the only leeway. Extensions, paths, separators, the empty name and
// prefixes all give no topic without an error.
TEST(Docs, ReadMatchesNamesIgnoringCaseAndNothingElse) {
    Service s;
    auto plain = s.Read("getting-started");
    ASSERT_TRUE(plain.ok() && plain->has_value());
    struct {
        const char* topic;
        const char* want;  // the topic whose text comes back, or nullptr
    } cases[] = {
        {"GETTING-STARTED", "getting-started"},
        {"Getting-Started", "getting-started"},
        {"skill", "SKILL"},
        {"\xC5\xBF" "kill", "SKILL"},  // long s folds to s
        {"getting-started.md", nullptr},
        {"../docs/getting-started", nullptr},
        {"content/SKILL", nullptr},
        {"..\\SKILL", nullptr},
        {"", nullptr},
        {"no-such-topic", nullptr},
        {"SKIL", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        auto got = s.Read(c.topic);
        ASSERT_TRUE(got.ok()) << errs::text(got.error());
        if (!c.want) {
            EXPECT_FALSE(got->has_value());
            continue;
        }
        ASSERT_TRUE(got->has_value());
        // The text must equal that of the canonically named topic.
        EXPECT_EQ(**got, **s.Read(c.want));
    }
}

// A hand-built tree mixing topics, a name without an extension, a different extension, a nested
// directory, a file outside content and two names that differ only by case.
constexpr embedfs::File kOdd[] = {
    {"content/B.md", "# B"},
    {"content/Dup.md", "first"},
    {"content/README", "no extension"},
    {"content/a.md", "# a"},
    {"content/dup.md", "second"},
    {"content/notes.txt", "not a topic"},
    {"content/sub/inner.md", "nested"},
    {"other/x.md", "elsewhere"},
};

// Topics keeps only ".md" files directly in content, in byte order, and lists both case-variant
// duplicates.
TEST(Docs, OnlyMarkdownFilesDirectlyInContentAreTopics) {
    embedfs::FS tree(kOdd, std::size(kOdd));
    Service s(tree);
    auto topics = s.Topics();
    ASSERT_TRUE(topics.ok());
    EXPECT_EQ(*topics, (std::vector<std::string>{"B", "Dup", "a", "dup"}));

    // The first match in directory order wins; directories are never topics.
    EXPECT_EQ(**s.Read("DUP"), "first");
    // "sub" is a directory and is skipped even though its name matches.
    EXPECT_FALSE(s.Read("sub")->has_value());
    EXPECT_FALSE(s.Read("x")->has_value());
    // Read compares extension-less names whole, so this file is readable although Topics never
    // lists it.
    EXPECT_EQ(**s.Read("readme"), "no extension");
}

// A tree without a content directory makes both methods return the same wrapped listing error.
TEST(Docs, DamagedContentIsAnError) {
    constexpr embedfs::File files[] = {{"elsewhere/SKILL.md", "x"}};
    embedfs::FS tree(files, 1);
    Service s(tree);
    auto topics = s.Topics();
    ASSERT_FALSE(topics.ok());
    EXPECT_EQ(errs::text(topics.error()), "read embedded documentation index: open content: no such file or directory");
    auto read = s.Read("SKILL");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(errs::text(read.error()), "read embedded documentation index: open content: no such file or directory");
    // Invalid input is refused before the index is read.
    EXPECT_TRUE(s.Read("a/b").ok());
}

// Besides ASCII case, only the Kelvin sign and long s fold. Other letters and length differences
// never compare equal.
TEST(Docs, EqualFold) {
    EXPECT_TRUE(equal_fold("Kelvin", "\xE2\x84\xAA" "elvin"));  // Kelvin sign
    EXPECT_TRUE(equal_fold("ABC-def", "abc-DEF"));
    EXPECT_FALSE(equal_fold("abc", "abcd"));
    EXPECT_FALSE(equal_fold("\xC3\xA9", "\xC3\x89"));  // only the folds that reach ASCII names
}

}  // namespace
}  // namespace vexamoor::docs
