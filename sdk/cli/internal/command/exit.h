// The command application's own error values: an exhausted command budget
// (always exit status 6) and a chosen process exit status that a leaf returns
// after printing its own output.
#pragma once

#include "errs/error.h"

namespace vexamoor::command {

class CommandTimeout final : public errs::ErrorBase {
public:
    enum Kind : int { kOperation = 0, kOverall = 1, kCaller = 2 };
    explicit CommandTimeout(int kind) : kind_(kind == kOverall || kind == kCaller ? kind : kOperation) {}
    std::string message() const override;
    std::optional<std::string> safe_message() const override { return message(); }
    errs::Message message_parts() const override { return errs::Message::own(message()); }
    std::optional<errs::Message> safe_message_parts() const override { return message_parts(); }
    std::optional<int> process_exit_code() const override { return 6; }
    int kind() const { return kind_; }

private:
    int kind_;
};

errs::Error command_timeout(int kind);

// Ends the process with `status`; no text, no class, no safe message.
class ProcessExit final : public errs::ErrorBase {
public:
    explicit ProcessExit(int status) : status_(status) {}
    std::string message() const override { return {}; }
    int status() const { return status_; }

private:
    int status_;
};

errs::Error process_exit(int status);

}  // namespace vexamoor::command
