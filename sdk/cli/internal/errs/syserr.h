// Operating-system failures as error values: an errno with its text in lower
// case ("no such file or directory"), and the path error that names the
// operation and the path it failed on ("open /x: permission denied").
#pragma once

#include <string>

#include "errs/error.h"

namespace vexamoor::errs {

class SysError final : public ErrorBase {
public:
    explicit SysError(int errnum);
    std::string message() const override { return text_; }
    // The system's own words.
    Message message_parts() const override { return Message::own(text_); }
    int errnum() const { return errnum_; }

private:
    int errnum_;
    std::string text_;
};

class PathError final : public ErrorBase {
public:
    PathError(std::string op, std::string path, Error cause)
        : op_(std::move(op)), path_(std::move(path)), cause_(std::move(cause)) {}
    std::string message() const override { return op_ + " " + path_ + ": " + text(cause_); }
    // The operation is named by the program; the path came from outside.
    Message message_parts() const override {
        return Message::own(op_) + " " + outside(path_) + ": " + (cause_ ? cause_->message_parts() : Message());
    }
    std::vector<Error> causes() const override { return {cause_}; }
    const std::string& op() const { return op_; }
    const std::string& path() const { return path_; }
    const Error& cause() const { return cause_; }

private:
    std::string op_, path_;
    Error cause_;
};

Error sys(int errnum);
// The current errno as an error.
Error last_sys();
Error path_error(std::string op, std::string path, int errnum);

// The errno in err's chain, or 0.
int errno_of(const Error& err);
// Whether the chain holds "permission denied" or "operation not permitted".
bool is_permission(const Error& err);
// Whether the chain holds "no such file or directory".
bool is_not_exist(const Error& err);

}  // namespace vexamoor::errs
