// The embedded read-only file tree: sorted directory listings and file reads.
#include "embedfs/embedfs.h"

#include <gtest/gtest.h>

#include "errs/syserr.h"

namespace vexamoor::embedfs {
namespace {

// The entries are not in name order, so the top listing also checks ReadDir's sort; "empty" holds
// zero bytes.
constexpr File kFiles[] = {
    {"a/b/c.txt", "c"},
    {"a/x.txt", "x"},
    {"top.txt", "top"},
    {"empty", ""},
};

// Renders each entry as "name " with "/" added for directories, or the error text on failure, so
// one string comparison covers both outcomes.
std::string listing(const FS& fs, std::string_view dir) {
    auto entries = fs.ReadDir(dir);
    if (!entries.ok()) return errs::text(entries.error());
    std::string out;
    for (const auto& e : *entries) out += e.name + (e.is_dir ? "/ " : " ");
    return out;
}

TEST(EmbedFS, ReadDirListsDirectChildrenSorted) {
    FS fs(kFiles, std::size(kFiles));
    EXPECT_EQ(listing(fs, "."), "a/ empty top.txt ");
    EXPECT_EQ(listing(fs, "a"), "b/ x.txt ");
    EXPECT_EQ(listing(fs, "a/b"), "c.txt ");
    // "b" exists only below "a", and "top.txt" is a file, so neither is a directory at this level.
    EXPECT_EQ(listing(fs, "b"), "open b: no such file or directory");
    EXPECT_EQ(listing(fs, "top.txt"), "open top.txt: no such file or directory");
}

TEST(EmbedFS, ReadFile) {
    FS fs(kFiles, std::size(kFiles));
    EXPECT_EQ(*fs.ReadFile("a/b/c.txt"), "c");
    EXPECT_EQ(*fs.ReadFile("empty"), "");
    auto dir = fs.ReadFile("a");
    ASSERT_FALSE(dir.ok());
    // Reading a directory fails with EISDIR, which does not count as not-exist, while the missing
    // path does.
    EXPECT_FALSE(errs::is_not_exist(dir.error()));
    auto missing = fs.ReadFile("a/c.txt");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(errs::is_not_exist(missing.error()));
}

}  // namespace
}  // namespace vexamoor::embedfs
