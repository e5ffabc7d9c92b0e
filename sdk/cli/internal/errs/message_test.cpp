// Which stretches of a message came from outside the program, through
// literals, outside values, composition and the error chain.
#include "errs/message.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "errs/error.h"
#include "errs/syserr.h"

namespace vexamoor::errs {
namespace {

using Stretches = std::vector<Message::Stretch>;

TEST(Message, LiteralsAreTheProgramsOwnWordsAndAllElseIsOutside) {
    EXPECT_EQ(Message("could not reach the VexaMoor platform").outside(), Stretches{});
    const std::string typed = "x";
    EXPECT_EQ(Message(typed).outside(), (Stretches{{0, 1}}));
    EXPECT_EQ(Message(std::string_view("ab")).outside(), (Stretches{{0, 2}}));
    const char* pointer = "abc";
    EXPECT_EQ(Message(pointer).outside(), (Stretches{{0, 3}}));
    EXPECT_EQ(Message(std::string()).outside(), Stretches{});
    EXPECT_EQ(Message::own("HTTP " + std::to_string(500)).outside(), Stretches{});

    const Message m = "reserved header " + outside("\"Cookie\"") + " cannot be supplied";
    EXPECT_EQ(m.str(), "reserved header \"Cookie\" cannot be supplied");
    EXPECT_EQ(m.outside(), (Stretches{{16, 24}}));
    // Adjoining outside pieces read as one stretch.
    const Message joined = "a " + outside("tok") + outside("en") + " b" + std::string("c");
    EXPECT_EQ(joined.outside(), (Stretches{{2, 7}, {9, 10}}));
}

TEST(Message, TheChainKeepsTheStretches) {
    const Error inner = make("value " + outside("s3cret") + " refused");
    EXPECT_EQ(inner->message_parts().outside(), (Stretches{{6, 12}}));
    const Error prefixed = wrap_prefix("create secret", inner);
    EXPECT_EQ(prefixed->message(), "create secret: value s3cret refused");
    EXPECT_EQ(prefixed->message_parts().outside(), (Stretches{{21, 27}}));
    // A prefix held as text from elsewhere is outside as well.
    EXPECT_EQ(wrap_prefix(std::string("p"), inner)->message_parts().outside(), (Stretches{{0, 1}, {9, 15}}));
    const Error joined = join({make("first"), inner});
    EXPECT_EQ(joined->message_parts().outside(), (Stretches{{12, 18}}));
    // Composed without saying which part is which: all of it may carry a secret.
    EXPECT_EQ(wrap("x: " + inner->message(), inner)->message_parts().outside(), (Stretches{{0, 23}}));
    // The system's words, and a path from outside.
    EXPECT_EQ(sys(ENOENT)->message_parts().outside(), Stretches{});
    const Error path = path_error("open", "/tmp/a b", ENOENT);
    EXPECT_EQ(path->message(), "open /tmp/a b: no such file or directory");
    EXPECT_EQ(path->message_parts().outside(), (Stretches{{5, 13}}));
    // No safe message, no safe parts.
    EXPECT_EQ(find_safe_message_parts(inner), std::nullopt);
}

}  // namespace
}  // namespace vexamoor::errs
