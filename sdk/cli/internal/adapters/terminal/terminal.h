// The terminal side of prompts: waiting for input under a context, switching
// a terminal's echo off, and reading one line straight from a descriptor.
// command/prompt.cpp builds every prompt on these; nothing else touches
// terminal modes.
#pragma once

#include <termios.h>

#include <string>

#include "ctx/context.h"
#include "errs/result.h"

namespace vexamoor::terminal {

// Waits until fd has input or the context ends (its error then), looking
// every 20 ms.
errs::Status wait_readable(const ctx::Context& c, int fd);

// Whether fd is a terminal.
bool is_terminal(int fd);

// Switches a terminal's echo off (canonical input, signals and CR-to-NL on)
// for its lifetime; the saved mode is restored on every way out. Does nothing
// when fd is not a terminal.
class EchoOff {
public:
    explicit EchoOff(int fd);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool active() const { return active_; }

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

// One line read from fd byte by byte (nothing past the line feed is taken),
// waiting under the context. text keeps the line feed when there was one;
// end_of_input is set when the descriptor ended first.
struct FdLine {
    std::string text;
    bool end_of_input = false;
    errs::Error error;  // a read failure or the context's error
};
FdLine read_fd_line(const ctx::Context& c, int fd);

// One answer typed at the terminal: writes "<label>: " to out_fd, reads a
// line from in_fd (echo off when hidden; the unechoed line break is written
// afterwards) and returns it without its line end. The end of the input
// before any text is an error ("EOF").
errs::Result<std::string> prompt_line(const ctx::Context& c, int in_fd, int out_fd, const std::string& label,
                                      bool hidden);

}  // namespace vexamoor::terminal
