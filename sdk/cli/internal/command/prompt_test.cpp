// Prompts: confirmations on pipes and at end of input, the shared reader,
// and hidden secrets on a real pseudo-terminal (no echo, Ctrl-C restores it).
#include "command/prompt.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "clierr/clierr.h"

namespace vexamoor::command {
namespace {

struct Piped {
    explicit Piped(std::string input, bool no_input = false) : source(std::move(input)), reader(source), no_input(no_input) {}
    PromptIO io() { return PromptIO{context, no_input, reader, errors}; }
    ctx::Context context = ctx::Context::background();
    iox::StringReader source;
    InputReader reader;
    iox::StringWriter errors;
    bool no_input;
};

TEST(Confirm, Answers) {
    struct Case {
        const char* input;
        bool accepted;
    };
    for (const Case& c : {Case{"Y\n", true}, Case{"  yes  \n", true}, Case{"YES", true}, Case{"n\n", false},
                          Case{"\n", false}, Case{"yep\n", false}}) {
        Piped p(c.input);
        auto r = confirm(p.io(), "Delete workspace finance?");
        ASSERT_TRUE(r.ok()) << c.input;
        EXPECT_EQ(*r, c.accepted) << c.input;
        EXPECT_EQ(p.errors.str(), "Delete workspace finance? [y/N] ");
    }
}

TEST(Confirm, EndOfInputAndNoInput) {
    Piped empty("");
    auto r = confirm(empty.io(), "Q?");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(errs::text(r.error()), "EOF");
    EXPECT_EQ(clierr::ExitCode(r.error()), 1);
    EXPECT_EQ(empty.errors.str(), "Q? [y/N] ");

    Piped refused("y\n", /*no_input=*/true);
    r = confirm(refused.io(), "Q?");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(clierr::ExitCode(r.error()), 2);
    EXPECT_EQ(errs::text(r.error()), "confirmation required; pass --yes with --no-input");
    EXPECT_EQ(refused.errors.str(), "");
}

// The action confirmation asks with " [y/N]: " and declines, without an
// error, when the input ends before anything was typed.
TEST(ConfirmAction, AnswersAndEndOfInput) {
    struct Case {
        const char* input;
        bool accepted;
    };
    for (const Case& c : {Case{"Y\n", true}, Case{" yes \r\n", true}, Case{"YES", true}, Case{"n\n", false},
                          Case{"\n", false}, Case{"", false}, Case{"yep\n", false}}) {
        Piped p(c.input);
        auto r = confirm_action(p.io(), "Delete secret \"s\" from workspace \"\"?");
        ASSERT_TRUE(r.ok()) << c.input << ": " << errs::text(r.error());
        EXPECT_EQ(*r, c.accepted) << c.input;
        EXPECT_EQ(p.errors.str(), "Delete secret \"s\" from workspace \"\"? [y/N]: ");
    }

    Piped refused("y\n", /*no_input=*/true);
    auto r = confirm_action(refused.io(), "Q?");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(clierr::ExitCode(r.error()), 2);
    EXPECT_EQ(errs::text(r.error()), "confirmation required; pass --yes with --no-input");
    EXPECT_EQ(refused.errors.str(), "");
}

TEST(Confirm, SharedReaderKeepsPipedAnswersForLaterPrompts) {
    Piped p("y\nn\nrest of stdin");
    EXPECT_TRUE(*confirm(p.io(), "first?"));
    EXPECT_FALSE(*confirm(p.io(), "second?"));
    char buf[64];
    auto n = p.reader.read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(std::string(buf, *n), "rest of stdin");
}

TEST(ConfirmedSecret, Piped) {
    Piped p("s3cret\r\ns3cret\n");
    auto r = prompt_confirmed_secret(p.io(), "Initial password");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "s3cret");
    EXPECT_EQ(p.errors.str(), "Initial password: Confirm initial password: ");

    for (const char* bad : {"a\nb\n", "\n\n"}) {
        Piped q(bad);
        auto e = prompt_confirmed_secret(q.io(), "Initial password");
        ASSERT_FALSE(e.ok());
        EXPECT_EQ(errs::text(e.error()), "password confirmation did not match");
        EXPECT_EQ(clierr::ExitCode(e.error()), 2);
    }
    Piped none("");
    EXPECT_EQ(errs::text(prompt_confirmed_secret(none.io(), "P").error()), "EOF");
    Piped off("x\nx\n", true);
    EXPECT_EQ(errs::text(prompt_confirmed_secret(off.io(), "P").error()),
              "required input is missing; prompting is disabled by --no-input");
    EXPECT_EQ(off.errors.str(), "");
}

// Runs read_terminal_secret in a child on a pseudo-terminal. The child reports
// the outcome and whether echo is on afterwards as one line on the terminal.
class TerminalSecret : public ::testing::Test {
protected:
    // hidden: read_terminal_secret with the label "Token"; otherwise confirm
    // with the question "Token:".
    void start(bool hidden = true) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            const ctx::Context c = ctx::Context::with_signals();
            iox::FdReader in(0);
            InputReader reader(in, 0);
            iox::FdWriter err(2);
            errs::Result<std::string> r = std::string();
            if (hidden) {
                r = read_terminal_secret(PromptIO{c, false, reader, err}, 0, "Token");
            } else {
                auto yes = confirm(PromptIO{c, false, reader, err}, "Token:");
                r = yes.ok() ? errs::Result<std::string>(*yes ? "yes" : "no") : errs::Result<std::string>(yes.error());
            }
            struct termios t {};
            tcgetattr(0, &t);
            const std::string report = std::string("\nRESULT ") + (r.ok() ? "ok:" + *r : "err:" + errs::text(r.error())) +
                                       " echo=" + ((t.c_lflag & ECHO) ? "on" : "off") + "\n";
            (void)err.write(report);
            _exit(0);
        }
    }
    // Everything the terminal shows until the child's report line is complete.
    std::string read_until_report() {
        std::string seen;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            struct pollfd p {master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, size_t(n));
            const auto at = seen.find("RESULT ");
            if (at != std::string::npos && seen.find('\n', at) != std::string::npos) break;
        }
        return seen;
    }
    void wait_prompt() {
        std::string seen;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen.find("Token: ") == std::string::npos && std::chrono::steady_clock::now() < until) {
            struct pollfd p {master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, size_t(n));
        }
        ASSERT_NE(seen.find("Token: "), std::string::npos);
        // The prompt is written before echo goes off; give the child a moment.
        usleep(100 * 1000);
    }
    void TearDown() override {
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status)) << status;
        }
        if (master_ >= 0) close(master_);
    }
    pid_t pid_ = -1;
    int master_ = -1;
};

TEST_F(TerminalSecret, HiddenInputIsNotEchoed) {
    start();
    wait_prompt();
    ASSERT_EQ(write(master_, "hunter2\n", 8), 8);
    const std::string seen = read_until_report();
    EXPECT_EQ(seen.find("hunter2\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("RESULT ok:hunter2 echo=on"), std::string::npos) << seen;
}

TEST_F(TerminalSecret, CtrlCEndsThePromptAndRestoresEcho) {
    start();
    wait_prompt();
    ASSERT_EQ(write(master_, "hun\x03", 4), 4);
    const std::string seen = read_until_report();
    EXPECT_NE(seen.find("RESULT err:context canceled echo=on"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("hun"), std::string::npos) << seen;
}

TEST_F(TerminalSecret, CtrlCEndsAConfirmation) {
    start(/*hidden=*/false);
    wait_prompt();
    ASSERT_EQ(write(master_, "\x03", 1), 1);
    const std::string seen = read_until_report();
    EXPECT_NE(seen.find("RESULT err:context canceled echo=on"), std::string::npos) << seen;
}

}  // namespace
}  // namespace vexamoor::command
