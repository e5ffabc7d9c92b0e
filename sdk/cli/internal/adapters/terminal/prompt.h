// Asks the user for one value: writes "<label>: " and reads one line. Hidden
// values typed at a terminal are read with echo switched off. The wiring gives
// standard error as the output, so prompts never mix with command output.
#pragma once

#include <string>

#include "ctx/context.h"
#include "errs/result.h"
#include "iox/io.h"

namespace vexamoor::terminal {

class TerminalPrompt {
public:
    // When input is an iox::FdReader its descriptor is used for terminal
    // detection, hidden input and waiting under the context.
    TerminalPrompt(iox::Reader& input, iox::Writer& output) : input_(input), output_(output) {}

    // Used from one task at a time.
    errs::Result<std::string> Prompt(const ctx::Context& c, const std::string& label, bool hidden);

private:
    // Reads through the 4096-byte buffer up to and including the next line feed.
    errs::Result<std::string> read_line(const ctx::Context& c);
    errs::Result<std::string> read_hidden(const ctx::Context& c, int fd);
    errs::Status wait_readable(const ctx::Context& c);

    iox::Reader& input_;
    iox::Writer& output_;
    std::string buffer_;
    size_t pos_ = 0;
};

}  // namespace vexamoor::terminal
