// The shipped "cli-reference" documentation topic must be exactly what the
// command tree generates; VX_UPDATE_GOLDEN=1 rewrites it after a change.
#include "command/cli_reference.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vexamoor::command {
namespace {
namespace cli_reference {

TEST(CliReference, ShippedTopicMatchesTheTree) {
    const std::string path =
        std::string(std::getenv("VX_SOURCE_DIR")) + "/sdk/cli/internal/domains/docs/content/cli-reference.md";
    const std::string generated = cli_reference_markdown();
    if (std::getenv("VX_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << generated;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream shipped;
    shipped << in.rdbuf();
    EXPECT_TRUE(shipped.str() == generated)
        << "the cli-reference topic has drifted from the command tree; regenerate it with "
           "VX_UPDATE_GOLDEN=1 ctest -R '^command$'";
    EXPECT_NE(generated.find("## vexamoor lakehouse list\n"), std::string::npos);
    EXPECT_EQ(generated.find("## vexamoor sql"), std::string::npos);  // hidden
}

}  // namespace cli_reference
}  // namespace
}  // namespace vexamoor::command
