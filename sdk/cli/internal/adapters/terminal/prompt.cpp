/*
 * Reads one prompted value for TerminalPrompt. Prompt writes the label, then either turns echo off
 * on a terminal descriptor and reads it byte by byte in read_hidden, or reads through the buffered
 * read_line. Both paths wait for input with poll, so a cancelled or expired context ends the wait.
 * buffer_ and pos_ persist between calls, so bytes after one line feed stay buffered for the next
 * Prompt.
 */
#include "adapters/terminal/prompt.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "errs/syserr.h"

namespace vexamoor::terminal {
namespace {

constexpr size_t kBufferSize = 4096;

// Gives -1 for any reader that is not an FdReader, which makes wait_readable skip waiting and
// makes Prompt skip hidden mode.
int fd_of(iox::Reader& r) {
    auto* f = dynamic_cast<iox::FdReader*>(&r);
    return f ? f->fd() : -1;
}

// Waits until fd has input or the context ends, looking every 20 ms.
errs::Status wait_fd(const ctx::Context& c, int fd) {
    while (true) {
        if (c.done()) return c.err();
        pollfd p{fd, POLLIN, 0};
        // The 20 ms timeout bounds how late a context end is noticed; a poll interrupted by a
        // signal just loops.
        int n = ::poll(&p, 1, 20);
        if (n > 0) return {};
        if (n < 0 && errno != EINTR) return errs::last_sys();
    }
}

}  // namespace

errs::Status TerminalPrompt::wait_readable(const ctx::Context& c) {
    int fd = fd_of(input_);
    // Without a descriptor there is nothing to poll, so the context is checked only before the
    // read.
    if (fd < 0) return {};
    return wait_fd(c, fd);
}

errs::Result<std::string> TerminalPrompt::Prompt(const ctx::Context& c, const std::string& label, bool hidden) {
    if (c.done()) return c.err();
    VX_RETURN_IF_ERROR(output_.write(label + ": "));
    const int fd = fd_of(input_);
    // Hidden input from a pipe or a non-descriptor reader goes through read_line, so terminal
    // settings are never touched there.
    if (hidden && fd >= 0 && ::isatty(fd)) {
        auto value = read_hidden(c, fd);
        if (!value.ok()) return value.error();
        // Writes the line feed because the user's Enter was not echoed.
        VX_RETURN_IF_ERROR(output_.write("\n"));
        return value;
    }
    VX_ASSIGN_OR_RETURN(std::string line, read_line(c));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

errs::Result<std::string> TerminalPrompt::read_line(const ctx::Context& c) {
    std::string line;
    while (true) {
        if (pos_ < buffer_.size()) {
            auto nl = buffer_.find('\n', pos_);
            // The end includes the line feed: for buffer "ab\ncd" with pos_ 0, nl is 2 and end is
            // 3, so the line is "ab\n" and pos_ becomes 3.
            size_t end = nl == std::string::npos ? buffer_.size() : nl + 1;
            line.append(buffer_, pos_, end - pos_);
            pos_ = end;
            if (nl != std::string::npos) return line;
            continue;
        }
        VX_RETURN_IF_ERROR(wait_readable(c));
        buffer_.resize(kBufferSize);
        pos_ = 0;
        auto n = input_.read(buffer_.data(), kBufferSize);
        if (!n.ok()) {
            buffer_.clear();
            return n.error();
        }
        buffer_.resize(n.value());
        // At end of input the partial text is returned, possibly empty, with no EOF error, unlike
        // read_hidden.
        if (n.value() == 0) return line;  // end of input
    }
}

errs::Result<std::string> TerminalPrompt::read_hidden(const ctx::Context& c, int fd) {
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return errs::last_sys();
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ICANON makes read return only after Enter, and ICRNL turns CR into LF so Enter ends the
    // loop.
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;
    if (::tcsetattr(fd, TCSANOW, &quiet) != 0) return errs::last_sys();
    std::string value;
    errs::Error failure;
    while (true) {
        if (auto st = wait_fd(c, fd); !st.ok()) {
            failure = st.error();
            break;
        }
        char ch;
        ssize_t n = ::read(fd, &ch, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure = errs::last_sys();
            break;
        }
        // End of input before any byte is an error; after some bytes those bytes are returned.
        if (n == 0 && value.empty()) {
            failure = errs::make("EOF");
            break;
        }
        if (n == 0 || ch == '\n') break;
        if (ch == '\r') continue;
        value.push_back(ch);
    }
    ::tcsetattr(fd, TCSANOW, &saved);
    // Every exit leaves the loop by break, so the saved settings are restored before any failure
    // is returned.
    if (failure) return failure;
    return value;
}

}  // namespace vexamoor::terminal
