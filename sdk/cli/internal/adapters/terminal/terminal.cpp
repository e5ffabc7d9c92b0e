// The terminal side of prompts over read and termios.
#include "adapters/terminal/terminal.h"

#include <optional>

#include <unistd.h>

#include <cerrno>

#include "errs/syserr.h"

namespace vexamoor::terminal {

// Delegates to ctx::wait_readable.
errs::Status wait_readable(const ctx::Context& c, int fd) { return ctx::wait_readable(c, fd); }

// A negative descriptor is rejected without calling isatty.
bool is_terminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

EchoOff::EchoOff(int fd) : fd_(fd) {
    // When the attributes cannot be read, the descriptor is left unchanged; the destructor
    // restores only when active_ is true.
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;
    active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
}

EchoOff::~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
}

// Reading one byte at a time takes nothing past the line feed from the descriptor, since no buffer
// is kept.
FdLine read_fd_line(const ctx::Context& c, int fd) {
    FdLine line;
    while (true) {
        if (auto st = ctx::wait_readable(c, fd); !st.ok()) {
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
        // End of input returns any partial text with end_of_input set.
        if (n == 0) {
            line.end_of_input = true;
            return line;
        }
        line.text += ch;
        if (ch == '\n') return line;
    }
}

namespace {
errs::Status write_all(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errs::sys(errno);
        }
        // Partial writes advance the view and loop until all bytes are written.
        s.remove_prefix(size_t(n));
    }
    return errs::ok();
}
}  // namespace

errs::Result<std::string> prompt_line(const ctx::Context& c, int in_fd, int out_fd, const std::string& label,
                                      bool hidden) {
    VX_RETURN_IF_ERROR(write_all(out_fd, label + ": "));
    FdLine line;
    {
        // The guard's scope ends right after the read, so echo is restored before the newline is
        // written or an error is returned.
        std::optional<EchoOff> guard;
        if (hidden) guard.emplace(in_fd);
        line = read_fd_line(c, in_fd);
    }
    // The newline is written even when the read failed.
    if (hidden) VX_RETURN_IF_ERROR(write_all(out_fd, "\n"));
    if (line.error) return line.error;
    // EOF is reported only when nothing was read; "abc" with no line feed returns "abc".
    if (line.end_of_input && line.text.empty()) return errs::make("EOF");
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r')) line.text.pop_back();
    return std::move(line.text);
}

}  // namespace vexamoor::terminal
