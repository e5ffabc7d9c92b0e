// Normalised distribution names.
#include "workspace-build/schemaruntime/distribution.h"

#include <gtest/gtest.h>

namespace vexamoor::schemaruntime {
namespace {

// Each spelling either maps to one normalised name or is rejected with an empty result. Rejected
// inputs include names with a disallowed byte and names with no letter or digit at all, such as an
// empty name or separators only.
TEST(NormalizePythonDistribution, OneSpellingOrNone) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Foo__Bar.baz", "foo-bar-baz"},
        {"vexamoor", "vexamoor"},
        {"Vexamoor_API.Client", "vexamoor-api-client"},
        {"a-_.-b", "a-b"},
        {"__a", "a"},
        {"a.", "a"},
        {"py3k", "py3k"},
        {"\xE2\x84\xAA"
         "afka",
         "kafka"},  // the Kelvin sign lower-cases to k
        {"a+b", ""},
        {"a b", ""},
        {"caf\xC3\xA9", ""},
        {"", ""},
        {"-_.", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(NormalizePythonDistribution(in), want) << in;
}

}  // namespace
}  // namespace vexamoor::schemaruntime
