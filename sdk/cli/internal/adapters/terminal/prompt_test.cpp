/*
 * Exercises TerminalPrompt with in-memory readers, a pipe and a pseudo-terminal. The string cases
 * check line splitting and the labels written, the pipe checks that a deadline ends the wait, and
 * the pseudo-terminal checks that hidden input is not echoed and that echo is restored afterwards.
 */
#include "adapters/terminal/prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace vexamoor::terminal {
namespace {

using namespace std::chrono_literals;

TEST(Prompt, PipedInputLinesAndTheLabel) {
    struct Case {
        std::string input;
        std::vector<std::string> values;
    };
    // Empty input yields an empty value rather than an error, because read_line returns the
    // partial line at end of input.
    const std::vector<Case> cases = {
        {"abc\r\n", {"abc"}},
        {"no line end", {"no line end"}},
        {"", {""}},
        {"  spaced  \nsecond\n", {"  spaced  ", "second"}},
        {"one\ntwo\r\r\n", {"one", "two"}},
    };
    for (const auto& c : cases) {
        iox::StringReader in(c.input);
        iox::StringWriter out;
        TerminalPrompt p(in, out);
        std::string labels;
        for (size_t i = 0; i < c.values.size(); ++i) {
            // Odd prompts ask for hidden input, but a StringReader has no descriptor, so every
            // prompt uses the line path.
            auto v = p.Prompt(ctx::Context::background(), "Name", i % 2 == 1);
            ASSERT_TRUE(v.ok());
            EXPECT_EQ(*v, c.values[i]) << c.input;
            labels += "Name: ";
        }
        EXPECT_EQ(out.str(), labels);
    }
}

TEST(Prompt, EndedContextPromptsNothing) {
    iox::StringReader in("x\n");
    iox::StringWriter out;
    TerminalPrompt p(in, out);
    auto c = ctx::Context::background().with_cancel();
    // The context is cancelled before Prompt, so not even the label may be written.
    c.cancel();
    auto v = p.Prompt(c, "Token", true);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), ctx::Canceled());
    EXPECT_EQ(out.str(), "");
}

TEST(Prompt, WaitingForInputEndsWithTheContext) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    iox::FdReader in(fds[0]);
    iox::StringWriter out;
    TerminalPrompt p(in, out);
    // Nothing is ever written to the pipe, so only the 100 ms deadline can end the wait.
    auto c = ctx::Context::background().with_timeout(100ms);
    auto v = p.Prompt(c, "Value", false);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), ctx::DeadlineExceeded());
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Prompt, HiddenInputOnATerminalIsNotEchoed) {
    // The pseudo-terminal gives the slave side a real terminal for isatty and termios, while the
    // master side plays the typist.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    iox::FdReader in(slave);
    iox::StringWriter out;
    TerminalPrompt p(in, out);
    errs::Result<std::string> got = errs::make("not run");
    std::thread asker([&] { got = p.Prompt(ctx::Context::background(), "Secret", true); });
    // Type once echo is off.
    for (int i = 0; i < 500; ++i) {
        // Polls for up to 500 times 5 ms until echo is off, since text typed earlier could be
        // echoed.
        termios t{};
        ::tcgetattr(slave, &t);
        if (!(t.c_lflag & ECHO)) break;
        std::this_thread::sleep_for(5ms);
    }
    // The leading and trailing spaces must survive in the returned value.
    ASSERT_EQ(::write(master, " s3cret \n", 9), 9);
    asker.join();
    ASSERT_TRUE(got.ok()) << errs::text(got.error());
    EXPECT_EQ(*got, " s3cret ");
    EXPECT_EQ(out.str(), "Secret: \n");
    // Nothing was echoed back to the terminal, and echo is on again.
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[64];
    // The non-blocking read returns nothing if the terminal echoed no input.
    ssize_t n = ::read(master, buf, sizeof buf);
    EXPECT_LE(n, 0) << std::string(buf, n > 0 ? size_t(n) : 0);
    termios after{};
    ::tcgetattr(slave, &after);
    EXPECT_TRUE(after.c_lflag & ECHO);
    ::close(slave);
    ::close(master);
}

}  // namespace
}  // namespace vexamoor::terminal
