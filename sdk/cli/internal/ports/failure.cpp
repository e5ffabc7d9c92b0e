/*
 * Builds the error values of adapter failures: NewFailure gives a Failure whose safe message is
 * empty, NewPublicFailure one whose safe message is a copy of its text, optionally with a cause.
 * The shared errors are each made once, on the first call of their function, and the same object
 * is returned on every later call, so callers can compare them by identity with errs::is.
 */
#include "ports/failure.h"

#include "clierr/clierr.h"

namespace vexamoor::ports {

errs::Error NewFailure(FailureCode code, errs::Message message) {
    return std::make_shared<Failure>(code, std::move(message), errs::Message());
}

errs::Error NewPublicFailure(FailureCode code, errs::Message message) {
    return NewPublicFailure(code, std::move(message), nullptr);
}

// The message is copied before it is moved so that the text and the safe text are equal.
errs::Error NewPublicFailure(FailureCode code, errs::Message message, errs::Error cause) {
    errs::Message safe = message;
    return std::make_shared<Failure>(code, std::move(message), std::move(safe), std::move(cause));
}

// The function-local static is initialized once, on first use, so every call returns the same
// error.
#define VX_SHARED_ERROR(name, expr)                          \
    const errs::Error& name() {                              \
        static const errs::Error& e = errs::immortal(expr); \
        return e;                                            \
    }

VX_SHARED_ERROR(ErrStaleTokenGeneration, NewFailure(clierr::kAuthRequired, "not authenticated: token generation is stale"))
VX_SHARED_ERROR(ErrLockUnavailable, errs::make("lock unavailable"))
VX_SHARED_ERROR(ErrResponseTooLarge, errs::make("HTTP response exceeded the configured byte limit"))
VX_SHARED_ERROR(ErrSecretNotFound, errs::make("secret not found"))
VX_SHARED_ERROR(ErrSecretStoreUnavailable, errs::make("secret store unavailable"))
VX_SHARED_ERROR(ErrAuthorizationPending, errs::make("authorization pending"))
VX_SHARED_ERROR(ErrExecutableNotFound, errs::make("executable file not found in $PATH"))
VX_SHARED_ERROR(ErrWaitDelay, errs::make("exec: WaitDelay expired before I/O complete"))
VX_SHARED_ERROR(ErrSlowDown, errs::make("device authorization polling must slow down"))

#undef VX_SHARED_ERROR

}  // namespace vexamoor::ports
