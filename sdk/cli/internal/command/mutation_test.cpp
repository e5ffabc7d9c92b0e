// Mutation reports in each output format and result schema.
#include "command/mutation.h"

#include <gtest/gtest.h>

namespace vexamoor::command {
namespace {

TEST(Mutation, SchemaAndFormatChooseTheReport) {
    struct Case {
        const char* format;
        const char* schema;
        std::string out, err;
    };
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
        auto st = WriteMutation(out, err, c.format, c.schema, "lakehouse.delete", {{"id", "l1"}, {"ok", true}},
                                "Deleted lakehouse l1.\n");
        EXPECT_TRUE(st.ok());
        EXPECT_EQ(out.str(), c.out) << c.format << " " << c.schema;
        EXPECT_EQ(err.str(), c.err) << c.format << " " << c.schema;
    }
}

}  // namespace
}  // namespace vexamoor::command
