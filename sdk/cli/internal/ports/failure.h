// Failures of adapters and of the platform gateway, the platform's refusal of a
// publication, and the shared error values that callers compare by identity.
#pragma once

#include <string>

#include "errs/error.h"

namespace vexamoor::ports {

// The same exit status classes as the command-line error codes.
using FailureCode = int;

class Failure final : public errs::ErrorBase {
public:
    Failure(FailureCode code, errs::Message message, errs::Message safe, errs::Error cause = nullptr)
        : code_(code), message_(std::move(message)), safe_(std::move(safe)), cause_(std::move(cause)) {}
    std::string message() const override { return message_.str(); }
    std::optional<std::string> safe_message() const override { return safe_.str(); }
    errs::Message message_parts() const override { return message_; }
    std::optional<errs::Message> safe_message_parts() const override { return safe_; }
    std::optional<int> process_exit_code() const override { return code_; }
    std::vector<errs::Error> causes() const override {
        if (!cause_) return {};
        return {cause_};
    }
    FailureCode code() const { return code_; }

private:
    FailureCode code_;
    errs::Message message_;
    errs::Message safe_;
    errs::Error cause_;
};

errs::Error NewFailure(FailureCode code, errs::Message message);
errs::Error NewPublicFailure(FailureCode code, errs::Message message);
// A public failure that keeps what caused it reachable (its text stays the
// failure's own): callers can still tell, say, an ended deadline behind it.
errs::Error NewPublicFailure(FailureCode code, errs::Message message, errs::Error cause);

// The platform's refusal of a publish, rollback or follow request.
class PublishRefusal final : public errs::ErrorBase {
public:
    PublishRefusal(std::string code, FailureCode cls, std::string message)
        : code_(std::move(code)), class_(cls), message_(std::move(message)) {}
    std::string message() const override { return message_; }
    std::optional<int> process_exit_code() const override { return class_; }
    const std::string& code() const { return code_; }
    FailureCode cls() const { return class_; }

private:
    std::string code_;
    FailureCode class_;
    std::string message_;
};

// Shared values, compared with errs::is.
const errs::Error& ErrStaleTokenGeneration();    // Failure 3: "not authenticated: token generation is stale"
const errs::Error& ErrLockUnavailable();         // "lock unavailable"
const errs::Error& ErrResponseTooLarge();        // "HTTP response exceeded the configured byte limit"
const errs::Error& ErrSecretNotFound();          // "secret not found"
const errs::Error& ErrSecretStoreUnavailable();  // "secret store unavailable"
const errs::Error& ErrAuthorizationPending();    // "authorization pending"
const errs::Error& ErrSlowDown();                // "device authorization polling must slow down"
// A child's program is not on the search path (the process runner wraps it).
const errs::Error& ErrExecutableNotFound();      // "executable file not found in $PATH"
// A child exited but a child of its own still held its output pipes when the
// wait for them ran out (the process runner wraps it).
const errs::Error& ErrWaitDelay();               // "exec: WaitDelay expired before I/O complete"

}  // namespace vexamoor::ports
