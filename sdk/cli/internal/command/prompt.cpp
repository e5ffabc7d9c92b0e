// The prompts of leaf commands over the shared standard-input reader and the
// terminal adapter (echo off, reads from another terminal descriptor).
#include "command/prompt.h"

#include "adapters/terminal/terminal.h"
#include "clierr/clierr.h"
#include "errs/syserr.h"
#include "text/text.h"

namespace vexamoor::command {

namespace {

std::string strip_line_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// A line from a terminal that is not the shared standard input.
InputReader::Line read_fd_line(const ctx::Context& c, int fd) {
    terminal::FdLine got = terminal::read_fd_line(c, fd);
    InputReader::Line line;
    line.text = std::move(got.text);
    line.error = got.error ? got.error : got.end_of_input ? ErrEndOfInput() : nullptr;
    return line;
}

// Writes the question with its suffix and reads one answer line; refused
// outright under --no-input.
errs::Result<InputReader::Line> ask_yes_no(const PromptIO& io, std::string_view question, std::string_view suffix) {
    if (io.no_input) return clierr::NewPublic(clierr::kInvalidArgument, "confirmation required; pass --yes with --no-input");
    VX_RETURN_IF_ERROR(io.errors.write(std::string(question) + std::string(suffix)));
    return io.input.read_line(io.context);
}

bool yes(std::string_view answer) {
    const std::string a = text::ascii_lower(text::trim_space(answer));
    return a == "y" || a == "yes";
}

}  // namespace

errs::Result<bool> confirm(const PromptIO& io, std::string_view question) {
    VX_ASSIGN_OR_RETURN(InputReader::Line line, ask_yes_no(io, question, " [y/N] "));
    if (line.error && (text::trim_space(line.text).empty() || !errs::is(line.error, ErrEndOfInput()))) {
        return line.error;
    }
    return yes(line.text);
}

errs::Result<bool> confirm_action(const PromptIO& io, std::string_view question) {
    VX_ASSIGN_OR_RETURN(InputReader::Line line, ask_yes_no(io, question, " [y/N]: "));
    if (line.error && line.text.empty()) return false;
    return yes(line.text);
}

errs::Result<std::string> read_terminal_secret(const PromptIO& io, int terminal_fd, std::string_view label) {
    VX_RETURN_IF_ERROR(io.errors.write(std::string(label) + ": "));
    InputReader::Line line;
    {
        terminal::EchoOff guard(terminal_fd);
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
