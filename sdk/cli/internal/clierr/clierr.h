// The command-line error record: an exit status class, the full message and a
// message safe for machine-readable output; hints; inspection failures of
// local paths; and ExitCode, which turns any error into the process status.
#pragma once

#include <string>
#include <string_view>

#include "errs/error.h"

namespace vexamoor::clierr {

// Exit status classes (also the process exit status).
enum Code : int {
    kOK = 0,
    kFailure = 1,
    kInvalidArgument = 2,
    kAuthRequired = 3,
    kNotFound = 4,
    kPermissionDenied = 5,
    kNetwork = 6,
    kFeatureDisabled = 7,
    kQuotaExhausted = 8,
    kUnsupported = 9,
    kVerificationIncomplete = 10,  // carried by a process exit of 10, never by an Error
};

class Error final : public errs::ErrorBase {
public:
    Error(int code, errs::Message message, errs::Message safe)
        : code_(code), message_(std::move(message)), safe_(std::move(safe)) {}
    std::string message() const override { return message_.str(); }
    std::optional<std::string> safe_message() const override { return safe_.str(); }
    errs::Message message_parts() const override { return message_; }
    std::optional<errs::Message> safe_message_parts() const override { return safe_; }
    int code() const { return code_; }

private:
    int code_;
    errs::Message message_;
    errs::Message safe_;
};

// An error of class `code`; its text stays out of machine-readable output.
errs::Error New(int code, errs::Message message);
// An error of class `code` whose text is written for users and may be shown anywhere.
errs::Error NewPublic(int code, errs::Message message);

// err with a one-line remedy; err itself when err is null or hint is empty.
errs::Error WithHint(errs::Error err, errs::Message hint);

// A failed look at a local path: class 5 when the cause is a permission
// failure, else 2. Text: could not inspect <subject> "<path>": <cause>.
errs::Error Inspection(std::string subject, std::string path, errs::Error cause);

// What the chain says as a command-line error: the first Error in it, or an
// inspection failure converted into one. Empty when there is neither.
struct Found {
    int code;
    std::string message;
    std::string safe_message;
};
std::optional<Found> find(const errs::Error& err);

// The process exit status of err: 0 for none, the first command-line error's
// class, else the first offered exit code, else 1.
int ExitCode(const errs::Error& err);

}  // namespace vexamoor::clierr
