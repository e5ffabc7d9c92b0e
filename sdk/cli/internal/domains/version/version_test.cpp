// The build identity: the HTTP user agent, the operating system, toolchain
// and source revision it names.
#include "domains/version/version.h"

#include <gtest/gtest.h>

namespace vexamoor::version {
namespace {

TEST(Version, UserAgent) {
    struct {
        const char* version;
        const char* want;
    } cases[] = {
        {"1.4.2", "vexamoor/1.4.2"},
        {" \t1.4.2-rc.1\n", "vexamoor/1.4.2-rc.1"},
        {"", "vexamoor/dev"},
        {" \r\n ", "vexamoor/dev"},
    };
    for (const auto& c : cases) {
        Info i;
        i.Version = c.version;
        EXPECT_EQ(i.UserAgent(), c.want) << '"' << c.version << '"';
    }
}

TEST(Version, CurrentNamesTheTarget) {
    Info i = Service().Current();
    EXPECT_EQ(i.OS, "linux");
    EXPECT_FALSE(i.Toolchain.empty());
    EXPECT_TRUE(i.Source.empty() || i.Source.size() == 40) << i.Source;
    EXPECT_EQ(i.UserAgent(), i.Version.empty() ? "vexamoor/dev" : "vexamoor/" + i.Version);
}

}  // namespace
}  // namespace vexamoor::version
