// The exchange files: the result document's decoding (types, unknown members,
// the supported harness and version) and the private directory with its
// input file on a real file system.
#include "domains/localrun/exchange.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "adapters/filesystem/os.h"

namespace vexamoor::localrun {
namespace {

// A non-empty `error` expects decoding to fail; "*" accepts any message, any other text must equal
// the message.
TEST(Exchange, ResultDocumentsDecode) {
    struct Case {
        const char* name;
        std::string doc;
        std::string error;  // empty: decodes
        bool supported = false;
        // These are checked only for documents that decode; `result` is compared in compact form,
        // "null" when absent.
        std::string status{}, result{}, kind{}, message{};
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so seeing it unchanged shows the
    // number is not rounded through a double.
    const Case cases[] = {
        {"completed", R"({"harness":"vexamoor-run-local","version":1,"status":"completed","result":{"n":9007199254740993}})",
         "", true, "completed", R"({"n":9007199254740993})"},
        {"failed with detail",
         R"({"harness":"vexamoor-run-local","version":1,"status":"failed","error":{"kind":"ValueError","message":"bad input"}})",
         "", true, "failed", "null", "ValueError", "bad input"},
        {"unknown members ignored", R"({"harness":"vexamoor-run-local","version":1,"status":"completed","extra":[1],"result":null})",
         "", true, "completed", "null"},
        {"version 2", R"({"harness":"vexamoor-run-local","version":2,"status":"completed"})", "", false, "completed", "null"},
        {"another harness", R"({"harness":"other","version":1,"status":"completed"})", "", false, "completed", "null"},
        {"version as a fraction", R"({"harness":"vexamoor-run-local","version":1.5})",
         "json: cannot unmarshal number 1.5 into field version of type int"},
        {"version as text", R"({"harness":"vexamoor-run-local","version":"1"})",
         "json: cannot unmarshal string into field version of type int"},
        {"result as a list", R"({"harness":"vexamoor-run-local","version":1,"result":[1]})",
         "json: cannot unmarshal array into field result of type object"},
        {"error not an object", R"({"error":"boom"})", "json: cannot unmarshal string into field error of type object"},
        {"two documents", R"({} {})", "*"},
        {"not JSON", "harness=x", "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = DecodeResult(c.doc);
        // Failing cases skip the field checks below.
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok());
            if (c.error != "*") {
                EXPECT_EQ(r.error()->message(), c.error);
            }
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error()->message();
        EXPECT_EQ(Supported(*r), c.supported);
        EXPECT_EQ(r->Status, c.status);
        EXPECT_EQ(json::compact(r->Result), c.result);
        // An error object is expected exactly when the case names a kind.
        EXPECT_EQ(r->Error.has_value(), !c.kind.empty());
        if (r->Error) {
            EXPECT_EQ(r->Error->Kind, c.kind);
            EXPECT_EQ(r->Error->Message, c.message);
        }
    }
}

// Uses the real file system: a directory is made in the system's temporary directory and removed
// at the end.
TEST(Exchange, PrivateDirectoryWithItsInput) {
    filesystem::OS files;
    auto ex = Exchange::Create(files, "vexamoor-exchange-test-");
    ASSERT_TRUE(ex.ok()) << ex.error()->message();
    const std::string dir = ex->Directory();
    // The prefix follows a slash, so the directory's own name begins with it.
    EXPECT_NE(dir.find("/vexamoor-exchange-test-"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ex->InputPath(), dir + "/input.json");
    EXPECT_EQ(ex->ResultPath(), dir + "/result.json");

    auto input = json::parse(R"({"a":[1,2.50],"b":null})");
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(ex->WriteInput(files, *input).ok());
    ASSERT_EQ(::stat(ex->InputPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(ex->InputPath());
    std::stringstream text;
    text << in.rdbuf();
    // Compared byte for byte: the compact form keeps 2.50 as it was parsed.
    EXPECT_EQ(text.str(), R"({"a":[1,2.50],"b":null})");

    // The harness has written nothing: the read fails.
    EXPECT_FALSE(ex->ReadResult(files).ok());
    // Stands in for the harness; the temporary stream closes at the end of the statement, so the
    // read below sees "{}".
    std::ofstream(ex->ResultPath()) << "{}";
    auto got = ex->ReadResult(files);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, "{}");

    ASSERT_TRUE(ex->Remove(files).ok());
    // Remove deleted the directory along with both files in it.
    EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace vexamoor::localrun
