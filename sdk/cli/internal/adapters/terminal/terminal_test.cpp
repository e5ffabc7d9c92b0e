// The terminal side of prompts on pipes and a real pseudo-terminal.
#include "adapters/terminal/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace vexamoor::terminal {
namespace {

using namespace std::chrono_literals;

// Writes the eight bytes "one\r\ntwo" and closes the write end. The first read stops at the line
// feed and keeps the carriage return before it. The second read gets the unterminated rest, with
// end_of_input set and no error.
TEST(Terminal, LinesFromAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "one\r\ntwo", 8), 8);
    ::close(fds[1]);
    const auto c = ctx::Context::background();
    FdLine first = read_fd_line(c, fds[0]);
    EXPECT_EQ(first.text, "one\r\n");
    EXPECT_FALSE(first.end_of_input);
    FdLine second = read_fd_line(c, fds[0]);
    EXPECT_EQ(second.text, "two");
    EXPECT_TRUE(second.end_of_input);
    EXPECT_FALSE(second.error);
    EXPECT_FALSE(is_terminal(fds[0]));
    ::close(fds[0]);
}

// Nothing is ever written to the pipe, so only the 100 ms deadline can end the wait and the line
// read. Both then report DeadlineExceeded.
TEST(Terminal, WaitingEndsWithTheContext) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto c = ctx::Context::background().with_timeout(100ms);
    EXPECT_EQ(terminal::wait_readable(c, fds[0]).error(), ctx::DeadlineExceeded());
    FdLine line = read_fd_line(c, fds[0]);
    EXPECT_EQ(line.error, ctx::DeadlineExceeded());
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Terminal, EchoIsOffWhileReadingAndRestoredAfter) {
    // A pseudo-terminal pair: the slave is a real terminal, so EchoOff acts on it. Anything the
    // line discipline echoes would come back on the master.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_TRUE(is_terminal(slave));
    FdLine got;
    {
        EchoOff quiet(slave);
        ASSERT_TRUE(quiet.active());
        termios t{};
        ::tcgetattr(slave, &t);
        EXPECT_FALSE(t.c_lflag & ECHO);
        // The typed line ends with a carriage return. With CR-to-NL on, read_fd_line sees it as a
        // line feed and stops there.
        ASSERT_EQ(::write(master, " s3cret \r", 9), 9);
        got = read_fd_line(ctx::Context::background(), slave);
    }
    EXPECT_EQ(got.text, " s3cret \n");  // carriage return read as a line feed
    // Nothing was echoed back to the terminal, and echo is on again.
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[64];
    // The master was made non-blocking just above, so this read returns at once with n ≤ 0 when
    // nothing was echoed. Otherwise the stray bytes are printed with the failure.
    const ssize_t n = ::read(master, buf, sizeof buf);
    EXPECT_LE(n, 0) << std::string(buf, n > 0 ? size_t(n) : 0);
    termios after{};
    ::tcgetattr(slave, &after);
    EXPECT_TRUE(after.c_lflag & ECHO);
    ::close(slave);
    ::close(master);
}

// A pipe is not a terminal, so the constructor leaves it alone and active() stays false.
TEST(Terminal, EchoOffLeavesOtherDescriptorsAlone) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EchoOff nothing(fds[0]);
    EXPECT_FALSE(nothing.active());
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace vexamoor::terminal
