// Mutation reports in each output format and result schema.
#include "command/mutation.h"

#include <gtest/gtest.h>

namespace vexamoor::command {
namespace {
namespace mutation_report {

// Both streams are checked for each format and schema pair, so a stray notice on standard error
// fails as surely as wrong output.
TEST(Mutation, SchemaAndFormatChooseTheReport) {
    struct Case {
        const char* format;
        const char* schema;
        std::string out, err;
    };
    // A table gets the text line under either schema and never the notice. Only a machine format
    // under the legacy schema adds the notice.
    const Case cases[] = {
        {"json", "v1", "{\"schema_version\":1,\"action\":\"lakehouse.delete\",\"result\":{\"id\":\"l1\",\"ok\":true}}\n",
         ""},
        {"yaml", "v1", "schema_version: 1\naction: lakehouse.delete\nresult:\n    id: l1\n    ok: true\n", ""},
        {"json", "legacy", "Deleted lakehouse l1.\n", kLegacyResultNotice},
        {"table", "legacy", "Deleted lakehouse l1.\n", ""},
        {"table", "v1", "Deleted lakehouse l1.\n", ""},
    };
    for (const auto& c : cases) {
        iox::StringWriter out, err;
        // std::map orders the result keys, so id comes before ok in both the JSON and the YAML
        // document.
        auto st = WriteMutation(out, err, c.format, c.schema, "lakehouse.delete", {{"id", "l1"}, {"ok", true}},
                                "Deleted lakehouse l1.\n");
        EXPECT_TRUE(st.ok());
        EXPECT_EQ(out.str(), c.out) << c.format << " " << c.schema;
        EXPECT_EQ(err.str(), c.err) << c.format << " " << c.schema;
    }
}

}  // namespace mutation_report
}  // namespace
namespace {
namespace mutation_report {

TEST(MutationValues, PolicyAndNotice) {
    // Every file read fails, so values can come only from standard input, named by "-", and from
    // the --field words.
    const valueinput::FileReader no_files = [](const std::string&, int64_t) -> errs::Result<std::string> {
        return errs::make("unexpected");
    };
    iox::StringReader in(R"({"a":"1"})");
    iox::StringWriter err;
    // Standard input gives a=1 and the field gives a=2. The legacy policy keeps the last value,
    // "2", and writes the notice because the duplicate needed leniency.
    auto legacy = MutationValues(in, err, "-", {"a=2"}, no_files, "legacy");
    ASSERT_TRUE(legacy.ok());
    EXPECT_EQ(legacy->at("a"), "2");
    EXPECT_EQ(err.str(), kLegacyValuesNotice);

    iox::StringReader in2(R"({"a":"1"})");
    iox::StringWriter err2;
    // The same duplicate under strict is an error, and no notice is written.
    auto strict = MutationValues(in2, err2, "-", {"a=2"}, no_files, "strict");
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error()->message(),
              "duplicate field input; supply each key once across --values-from and --field");
    EXPECT_EQ(err2.str(), "");

    iox::StringReader in3(R"({"a":"1"})");
    iox::StringWriter err3;
    // Distinct keys a and b need no leniency: two values and no notice, even under the legacy
    // policy.
    auto clean = MutationValues(in3, err3, "-", {"b=2"}, no_files, "legacy");
    ASSERT_TRUE(clean.ok());
    EXPECT_EQ(clean->size(), 2u);
    EXPECT_EQ(err3.str(), "");
}

}  // namespace mutation_report
}  // namespace
}  // namespace vexamoor::command
