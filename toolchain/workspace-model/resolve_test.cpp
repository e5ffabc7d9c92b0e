// The entry point and the shared path rules: root errors, area listings,
// containment through symbolic links, resource directories, and the
// canonical JSON form of a Model.
#include <gtest/gtest.h>

#include "errs/syserr.h"
#include "workspace-model/checkout_testing.h"

namespace vexamoor::workspacemodel {
namespace {

using testing::Checkout;
using testing::diagnostics;
using testing::Lines;

TEST(Root, ErrorsNameTheRootAsPassedIn) {
    Checkout co;
    co.file("plain", "x").link("plain", "to-plain");
    filesystem::OS files;
    auto resolve = [&](const std::string& root) { return Resolve(ctx::Context::background(), {.files = &files}, root); };

    const std::string missing = co / "nope";
    auto m = resolve(missing);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(errs::text(m.error()), "workspace root \"" + missing + "\": realpath " + missing + ": no such file or directory");
    EXPECT_TRUE(errs::is_not_exist(m.error()));  // the cause stays reachable

    for (const std::string& file : {co / "plain", co / "to-plain"}) {
        auto f = resolve(file);
        ASSERT_FALSE(f.ok());
        EXPECT_EQ(errs::text(f.error()), "workspace root \"" + file + "\" is not a directory");
    }
}

TEST(Resolve, OnlyARootProjectFile) {
    Checkout co;
    co.file("vexamoor.toml", "[workspace]\ncontract = 2\n");
    const Model m = co.model();
    EXPECT_EQ(*CanonicalJSON(m), R"({
  "model_version": 5,
  "contract": {
    "resolved": true,
    "version": 2,
    "toolchain_channel": "stable"
  },
  "apps": [],
  "functions": [],
  "queries": [],
  "dependencies": {
    "node": null,
    "python": null
  },
  "build_graph": {
    "targets": []
  },
  "diagnostics": []
}
)");
}

TEST(Resolve, ACancelledContextEndsTheCall) {
    Checkout co;
    co.contract(1).file("apps/web/src/main.tsx");
    filesystem::OS files;
    auto c = ctx::Context::background().with_cancel();
    c.cancel();
    auto m = Resolve(c, {.files = &files}, co.root());
    ASSERT_FALSE(m.ok());
    EXPECT_TRUE(errs::is(m.error(), ctx::Canceled()));
}

TEST(CanonicalJSON, TextEscapes) {
    Model m;
    m.diagnostics.push_back(Diagnostic{kWarning, Code("x"), "a<b>&c",
                                       "tab\there \x1b esc \xE2\x80\xA8 ls \xE2\x80\xA9 ps \xff bad \"q\" \\ \x7f"});
    const std::string json = *CanonicalJSON(m);
    EXPECT_NE(json.find(R"("path": "a<b>&c")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("message": "tab\there \u001b esc \u2028 ls \u2029 ps \ufffd bad \"q\" \\ )" "\x7f\"\n"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.back(), '\n');
    EXPECT_NE(json[json.size() - 2], '\n');
    EXPECT_EQ(json.rfind("{", 0), 0u);
}

}  // namespace
}  // namespace vexamoor::workspacemodel
