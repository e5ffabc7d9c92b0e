// The one reader of standard input for a command line. Prompts and leaves that
// read standard input share its buffer, so input read ahead for one prompt is
// still there for the next prompt or for the leaf. Reads from a file
// descriptor wait in short slices so that a cancelled context (Ctrl-C) ends
// them.
#pragma once

#include <string>

#include "ctx/context.h"
#include "errs/result.h"
#include "iox/io.h"

namespace vexamoor::command {

// The end of the input before a complete answer: "EOF".
const errs::Error& ErrEndOfInput();

class InputReader final : public iox::Reader {
public:
    // fd, when not -1, is the descriptor behind `source`: it is polled so that a
    // cancelled context interrupts a wait, and tells whether input is a terminal.
    explicit InputReader(iox::Reader& source, int fd = -1) : source_(source), fd_(fd) {}

    // Buffered bytes first, then the source; waits end with the context, for
    // the plain read the one bound last (none before a command binds its own).
    errs::Result<size_t> read(char* buf, size_t n) override { return read(bound_, buf, n); }
    errs::Result<size_t> read(const ctx::Context& c, char* buf, size_t n);
    void bind(const ctx::Context& c) { bound_ = c; }

    struct Line {
        std::string text;    // up to and including the line feed, when there was one
        errs::Error error;   // ErrEndOfInput() at the end, a read failure, or the context's error
    };
    // One line. At the end of the input the text read so far comes with ErrEndOfInput().
    Line read_line(const ctx::Context& c);

    int fd() const { return fd_; }
    // Whether the input is the process's standard input on a terminal.
    bool stdin_terminal() const;

private:
    errs::Status fill(const ctx::Context& c);

    iox::Reader& source_;
    int fd_;
    ctx::Context bound_ = ctx::Context::background();
    std::string buf_;
    size_t pos_ = 0;
    bool eof_ = false;
};

}  // namespace vexamoor::command
