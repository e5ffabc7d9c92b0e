// The Build toolchain's PATH entries: in order and without repeats.
#include "domains/release/buildtoolchain.h"

#include <gtest/gtest.h>

namespace vexamoor::release {
namespace {

TEST(BuildToolchain, PathEntriesInOrderWithoutRepeats) {
    BuildToolchain t{"/c", "1.2.3", "linux", "amd64", "/c/node/bin/node", "/c/node/bin/pnpm", "/c/python/bin/python3", "/c/uv/uv", {}};
    EXPECT_EQ(t.PathEntries(), (std::vector<std::string>{"/c/node/bin", "/c/python/bin", "/c/uv"}));
    BuildToolchain partial;
    partial.UV = "/c/uv/uv";
    EXPECT_EQ(partial.PathEntries(), std::vector<std::string>{"/c/uv"});
    EXPECT_TRUE(BuildToolchain{}.PathEntries().empty());
}

}  // namespace
}  // namespace vexamoor::release
