// Checkout roots and links, worktrees included.
#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "domains/profile/fixture_test.h"

namespace vexamoor::profile {
namespace {

using testing::StoreTest;
using LinkTest = StoreTest;

TEST_F(LinkTest, FindsTheNearestMarker) {
    std::filesystem::create_directories(root + "/repo/.git");
    std::filesystem::create_directories(root + "/repo/a/b");
    // value_or("?") turns an error into a visible mismatch instead of an exception.
    EXPECT_EQ(store().FindWorkspaceRoot(root + "/repo/a/b").value_or("?"), root + "/repo");
    std::filesystem::create_directories(root + "/repo/a/.vexamoor");
    EXPECT_EQ(store().FindWorkspaceRoot(root + "/repo/a/b/").value_or("?"), root + "/repo/a");
    // The gitdir target does not exist, but only the marker's presence matters, so wt is its own
    // root.
    testing::spit(root + "/wt/.git", "gitdir: ../repo/.git/worktrees/wt\n");
    EXPECT_EQ(store().FindWorkspaceRoot(root + "/wt").value_or("?"), root + "/wt");
    EXPECT_EQ(store().FindWorkspaceRoot("").value_or("?"), "");
    std::filesystem::create_directories(root + "/plain/x");
    // Without markers the search ends at the file-system root (assumes none above /tmp).
    EXPECT_EQ(store().FindWorkspaceRoot(root + "/plain/x").value_or("?"), "");
}

TEST_F(LinkTest, WritesAndReadsLinks) {
    const std::string co = root + "/co";
    std::filesystem::create_directories(co + "/.git");
    // value_or(Link{}) yields an engaged optional on error, so this check fails on an error as
    // well as on a found link.
    EXPECT_FALSE(store().ReadLink(co).value_or(Link{})) << "no link file, a main checkout";
    Link l;
    l.WorkspaceID = "ws-1";
    l.Profile = "";
    ASSERT_TRUE(store().WriteLink(bg, co, l).ok());
    // Empty tenant fields and host are omitted, the empty profile is kept, version is stamped 2,
    // indentation is two spaces, and there is no trailing newline.
    EXPECT_EQ(testing::slurp(co + "/.vexamoor/link.json"),
              "{\n  \"workspace\": \"ws-1\",\n  \"profile\": \"\",\n  \"version\": 2\n}");
    EXPECT_EQ(testing::mode_of(co + "/.vexamoor/link.json"), 0600u);
    EXPECT_TRUE(std::filesystem::exists(file("link.lock")));
    auto back = store().ReadLink(co);
    ASSERT_TRUE(back.ok());
    ASSERT_TRUE(back->has_value());
    // The empty profile written above comes back as the default name.
    EXPECT_EQ((*back)->Profile, "default");
    EXPECT_EQ((*back)->Version, 2);

    // The unknown "other" field is ignored, and the missing version reads as 1.
    testing::spit(co + "/.vexamoor/link.json", R"({"workspace":"ws-2","tenant_id":"T","other":1})");
    back = store().ReadLink(co);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ((*back)->Version, 1);
    EXPECT_EQ((*back)->TenantID, "T");
}

// Every bad file gives exit code 2 and a message prefixed with the quoted checkout path. The empty
// detail for "{" matches any message, because find("") returns 0.
TEST_F(LinkTest, BadLinksAreInspectionErrors) {
    const std::string co = root + "/co";
    struct Case {
        std::string content, detail;
    } cases[] = {
        {R"({"workspace":""})", "binding has no Workspace identity"},
        {R"({"workspace":"w","profile":"a b"})", "must use 1-64 letters"},
        {"{", ""},
    };
    for (const auto& c : cases) {
        testing::spit(co + "/.vexamoor/link.json", c.content);
        auto r = store().ReadLink(co);
        ASSERT_FALSE(r.ok()) << c.content;
        EXPECT_EQ(clierr::ExitCode(r.error()), 2);
        const std::string msg = r.error()->message();
        EXPECT_EQ(msg.rfind("could not inspect Workspace link for checkout \"" + co + "\": ", 0), 0u) << msg;
        EXPECT_NE(msg.find(c.detail), std::string::npos) << msg;
    }
}

// Builds a worktree by hand. commondir "../.." from main/.git/worktrees/wt resolves to main/.git.
TEST_F(LinkTest, WorktreeUsesTheMainCheckoutsLink) {
    const std::string main = root + "/main";
    std::filesystem::create_directories(main + "/.git/worktrees/wt");
    testing::spit(main + "/.git/worktrees/wt/commondir", "../..\n");
    const std::string wt = root + "/wt";
    testing::spit(wt + "/.git", "gitdir: ../main/.git/worktrees/wt\n");
    EXPECT_EQ(store().mainCheckout(wt).value_or("?"), main);
    // The main checkout's .git is a directory, so reading it as a file fails and yields nullopt.
    EXPECT_FALSE(store().mainCheckout(main)) << "a main checkout's .git is a directory";

    // The main checkout has no link yet, so the worktree read returns an empty optional rather
    // than an error.
    EXPECT_FALSE(store().ReadLink(wt).value_or(Link{}));
    Link l;
    l.WorkspaceID = "ws-main";
    l.Profile = "work";
    ASSERT_TRUE(store().WriteLink(bg, main, l).ok());
    auto back = store().ReadLink(wt);
    ASSERT_TRUE(back.ok());
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ((*back)->WorkspaceID, "ws-main");
    EXPECT_FALSE(std::filesystem::exists(wt + "/.vexamoor")) << "reading never writes into the worktree";

    testing::spit(main + "/.vexamoor/link.json", R"({"workspace":""})");
    auto bad = store().ReadLink(wt);
    ASSERT_FALSE(bad.ok());
    // subject_path switched to main, so the decode error quotes main, not wt.
    EXPECT_NE(bad.error()->message().find("\"" + main + "\""), std::string::npos) << "errors name the main checkout";
}

}  // namespace
}  // namespace vexamoor::profile
