// The shared prompts of leaf commands: a yes/no confirmation, a secret typed
// twice, and one hidden read from the terminal. Questions and labels go to
// standard error so that standard output stays a clean record stream;
// --no-input turns every prompt into a usage failure (exit status 2).
#pragma once

#include <string>
#include <string_view>

#include "command/input.h"
#include "ctx/context.h"
#include "errs/result.h"
#include "iox/io.h"

namespace vexamoor::command {

// What a prompt needs of the command: its context (Ctrl-C ends a prompt), the
// --no-input setting, the shared standard-input reader and standard error.
struct PromptIO {
    const ctx::Context& context;
    bool no_input;
    InputReader& input;
    iox::Writer& errors;
};

// Asks "<question> [y/N] "; y or yes (any case, surrounding blanks allowed) accepts.
// The end of the input before an answer is an error.
errs::Result<bool> confirm(const PromptIO& io, std::string_view question);

// The confirmation of credential revoke and secret delete: asks
// "<question> [y/N]: " and accepts the same answers, but the end of the input
// (or a failed read) before anything was typed declines instead of failing.
errs::Result<bool> confirm_action(const PromptIO& io, std::string_view question);

// Reads a new secret twice (hidden on a terminal) and returns it when both
// entries agree and are not empty.
errs::Result<std::string> prompt_confirmed_secret(const PromptIO& io, std::string_view label);

// Writes "<label>: ", reads one line from the terminal with echo off, then
// writes the newline the user's Enter did not echo. Echo is restored on every
// return, Ctrl-C included.
errs::Result<std::string> read_terminal_secret(const PromptIO& io, int terminal_fd, std::string_view label);

}  // namespace vexamoor::command
