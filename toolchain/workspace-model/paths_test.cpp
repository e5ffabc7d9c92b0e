// The name rules: resource slugs, durable identities, safe components and
// safe relative paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {
namespace {

// Checks the name predicates against accepted and rejected samples, and checks the exact text of
// the slug diagnostic.
TEST(Names, ResourceSlugs) {
    const std::string max(64, 'a');
    // max is exactly the 64-character limit.
    for (const std::string ok : {"a", "a-b", "a--b", "0", "web2", max.c_str()}) {
        EXPECT_TRUE(ValidResourceSlug(ok)) << ok;
    }
    // These are built as std::string so the embedded NUL survives; max + "a" is 65 characters, one
    // past the limit.
    for (const std::string& bad : std::vector<std::string>{"", "-a", "a-", "A", "a_b", "a.b", "caf\xC3\xA9", "a b", max + "a",
                                                          std::string("a\0b", 3)}) {
        EXPECT_FALSE(ValidResourceSlug(bad)) << bad;
    }
    // The name is quoted with its tab escaped as \t, after the kind given as the first argument.
    EXPECT_EQ(ResourceSlugMessage("app", "My\tApp"),
              "app name \"My\\tApp\" is not a valid slug (lowercase letters, digits, and interior hyphens; at most 64 "
              "characters)");
}

TEST(Names, DurableIdentities) {
    const std::string good = "0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_TRUE(ValidIdentity(good));
    // Version digits 1 and 8 pass as well as 4, and variant digits b and 9 pass as well as a; the
    // rejected list below sets the bounds.
    EXPECT_TRUE(ValidIdentity("0f8fad5b-d9cb-169f-b165-70867728950e"));
    EXPECT_TRUE(ValidIdentity("0f8fad5b-d9cb-869f-9165-70867728950e"));
    for (const std::string bad : {
             "0F8fad5b-d9cb-469f-a165-70867728950e",    // upper case
             "0f8fad5b-d9cb-069f-a165-70867728950e",    // version 0
             "0f8fad5b-d9cb-969f-a165-70867728950e",    // version 9
             "0f8fad5b-d9cb-469f-c165-70867728950e",    // variant c
             "{0f8fad5b-d9cb-469f-a165-70867728950e}",  // braces
             "0f8fad5bd9cb469fa16570867728950e",        // no hyphens
             "0f8fad5b-d9cb-469f-a165-70867728950e\n",  // trailing line feed
             "",
         }) {
        EXPECT_FALSE(ValidIdentity(bad)) << bad;
    }
}

TEST(Names, SafeComponentsAndRelativePaths) {
    // Leading dots pass unless the whole name is . or ..
    for (const std::string ok : {"a", ".a", "a.b", "..a", "a b"}) EXPECT_TRUE(safeComponent(ok)) << ok;
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0", 2)}) {
        EXPECT_FALSE(safeComponent(bad)) << bad;
    }
    for (const std::string ok : {"src/index.tsx", "main.tsx", "a/.b/c"}) EXPECT_TRUE(safeRelativePath(ok)) << ok;
    // A path fails on an empty, . or .. component, on a leading, doubled or trailing slash, or on
    // a backslash.
    for (const std::string bad : {"", "../x.tsx", "/abs.tsx", "src//main.tsx", "./main.tsx", "src\\main.tsx", "src/",
                                  "src/../x", "src/."}) {
        EXPECT_FALSE(safeRelativePath(bad)) << bad;
    }
}

}  // namespace
}  // namespace vexamoor::workspacemodel
