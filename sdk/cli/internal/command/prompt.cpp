#include "command/prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "clierr/clierr.h"
#include "errs/syserr.h"
#include "text/text.h"

namespace vexamoor::command {

namespace {

std::string trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

std::string strip_line_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Switches terminal echo off for its lifetime.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) != 0) return;
        struct termios t = saved_;
        t.c_lflag &= ~tcflag_t(ECHO);
        active_ = ::tcsetattr(fd_, TCSANOW, &t) == 0;
    }
    ~EchoOff() {
        if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    struct termios saved_ {};
    bool active_ = false;
};

// A line from a terminal that is not the shared standard input.
InputReader::Line read_fd_line(const ctx::Context& c, int fd) {
    InputReader::Line line;
    while (true) {
        if (auto st = wait_readable(c, fd); !st.ok()) {
            line.error = st.error();
            return line;
        }
        char ch;
        const ssize_t n = ::read(fd, &ch, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            line.error = errs::sys(errno);
            return line;
        }
        if (n == 0) {
            line.error = ErrEndOfInput();
            return line;
        }
        line.text += ch;
        if (ch == '\n') return line;
    }
}

}  // namespace

errs::Result<bool> confirm(const PromptIO& io, std::string_view question) {
    if (io.no_input) return clierr::NewPublic(clierr::kInvalidArgument, "confirmation required; pass --yes with --no-input");
    VX_RETURN_IF_ERROR(io.errors.write(std::string(question) + " [y/N] "));
    auto line = io.input.read_line(io.context);
    const std::string answer = text::ascii_lower(trim(line.text));
    if (line.error && (answer.empty() || !errs::is(line.error, ErrEndOfInput()))) return line.error;
    return answer == "y" || answer == "yes";
}

errs::Result<std::string> read_terminal_secret(const PromptIO& io, int terminal_fd, std::string_view label) {
    VX_RETURN_IF_ERROR(io.errors.write(std::string(label) + ": "));
    InputReader::Line line;
    {
        EchoOff guard(terminal_fd);
        line = terminal_fd == io.input.fd() ? io.input.read_line(io.context) : read_fd_line(io.context, terminal_fd);
    }
    auto nl = io.errors.write("\n");
    if (line.error && !(errs::is(line.error, ErrEndOfInput()) && !line.text.empty())) return line.error;
    if (!nl.ok()) return nl.error();
    return strip_line_end(std::move(line.text));
}

errs::Result<std::string> prompt_confirmed_secret(const PromptIO& io, std::string_view label) {
    if (io.no_input) {
        return clierr::NewPublic(clierr::kInvalidArgument,
                                 "required input is missing; prompting is disabled by --no-input");
    }
    const std::string second = "Confirm " + text::ascii_lower(label);
    std::string first_entry, second_entry;
    if (io.input.stdin_terminal()) {
        VX_ASSIGN_OR_RETURN(first_entry, read_terminal_secret(io, 0, label));
        VX_ASSIGN_OR_RETURN(second_entry, read_terminal_secret(io, 0, second));
    } else {
        auto read_one = [&](std::string_view l) -> errs::Result<std::string> {
            VX_RETURN_IF_ERROR(io.errors.write(std::string(l) + ": "));
            auto line = io.input.read_line(io.context);
            if (line.error && (line.text.empty() || !errs::is(line.error, ErrEndOfInput()))) return line.error;
            return strip_line_end(std::move(line.text));
        };
        VX_ASSIGN_OR_RETURN(first_entry, read_one(label));
        VX_ASSIGN_OR_RETURN(second_entry, read_one(second));
    }
    if (!first_entry.empty() && first_entry == second_entry) return first_entry;
    return clierr::NewPublic(clierr::kInvalidArgument, "password confirmation did not match");
}

}  // namespace vexamoor::command
