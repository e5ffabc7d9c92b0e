/*
 * Builds the command-line error records and reads them back out of a wrap chain. New and NewPublic
 * differ only in the safe text: New gives a default-constructed Message, while NewPublic gives a
 * copy of the full message. HintedError and InspectionError each hold one cause and expose it
 * through causes(), so errs::walk can reach the errors inside them. find stops at the first Error
 * or InspectionError it meets. ExitCode prefers that class over any exit code offered by another
 * error in the chain, and uses kFailure when there is neither.
 */
#include "clierr/clierr.h"

#include "errs/syserr.h"
#include "text/text.h"

namespace vexamoor::clierr {
namespace {

// Passes the cause's text and parts through unchanged and adds only the hint, which safe_hint
// gives as plain text and safe_hint_parts gives as parts.
class HintedError final : public errs::ErrorBase {
public:
    HintedError(errs::Error cause, errs::Message hint) : cause_(std::move(cause)), hint_(std::move(hint)) {}
    std::string message() const override { return cause_->message(); }
    errs::Message message_parts() const override { return cause_->message_parts(); }
    std::vector<errs::Error> causes() const override { return {cause_}; }
    std::optional<std::string> safe_hint() const override { return hint_.str(); }
    std::optional<errs::Message> safe_hint_parts() const override { return hint_; }

private:
    errs::Error cause_;
    errs::Message hint_;
};

class InspectionError final : public errs::ErrorBase {
public:
    InspectionError(std::string subject, std::string path, errs::Error cause)
        : subject_(std::move(subject)), path_(std::move(path)), cause_(std::move(cause)) {
        // The class is fixed once, at construction, from the cause: a permission failure gives
        // kPermissionDenied (5), and anything else, including a missing file, gives
        // kInvalidArgument (2).
        code_ = errs::is_permission(cause_) ? kPermissionDenied : kInvalidArgument;
    }
    std::string message() const override { return message_parts().str(); }
    errs::Message message_parts() const override {
        // A path error on the very same path prints only its inner error, so
        // the path appears once.
        const errs::Error* detail = &cause_;
        // Only an outermost PathError whose path equals path_ is unwrapped; a PathError on another
        // path, such as "/a b/c" under "/a b", keeps its own "stat <path>:" prefix.
        if (const auto* pe = errs::as<errs::PathError>(cause_); pe && pe->path() == path_) detail = &pe->cause();
        // A null cause leaves nothing after the colon.
        return "could not inspect " + errs::Message::own(subject_) + " " + errs::outside(text::quote(path_)) + ": " +
               (*detail ? (*detail)->message_parts() : errs::Message());
    }
    std::vector<errs::Error> causes() const override { return {cause_}; }
    std::optional<int> process_exit_code() const override { return code_; }
    int code() const { return code_; }

private:
    std::string subject_, path_;
    errs::Error cause_;
    int code_;
};

}  // namespace

errs::Error New(int code, errs::Message message) {
    return std::make_shared<Error>(code, std::move(message), errs::Message());
}

errs::Error NewPublic(int code, errs::Message message) {
    errs::Message safe = message;
    return std::make_shared<Error>(code, std::move(message), std::move(safe));
}

errs::Error WithHint(errs::Error err, errs::Message hint) {
    // A null error or an empty hint returns the very same pointer instead of a wrapper.
    if (!err || hint.str().empty()) return err;
    return std::make_shared<HintedError>(std::move(err), std::move(hint));
}

errs::Error Inspection(std::string subject, std::string path, errs::Error cause) {
    return std::make_shared<InspectionError>(std::move(subject), std::move(path), std::move(cause));
}

std::optional<Found> find(const errs::Error& err) {
    std::optional<Found> out;
    errs::walk(err, [&](const errs::Error& e) {
        if (const auto* ce = dynamic_cast<const Error*>(e.get())) {
            // Error::safe_message always returns a value, so the dereference holds; returning true
            // ends the walk at this first match.
            out = Found{ce->code(), ce->message(), *ce->safe_message()};
            return true;
        }
        if (const auto* ie = dynamic_cast<const InspectionError*>(e.get())) {
            // A converted inspection failure has no text meant for machine-readable output, so its
            // safe message stays empty.
            out = Found{ie->code(), ie->message(), std::string()};
            return true;
        }
        return false;
    });
    return out;
}

int ExitCode(const errs::Error& err) {
    if (!err) return 0;
    // A command-line error anywhere in the chain wins over an exit code offered by an error above
    // it, because find runs before find_exit_code.
    if (auto f = find(err)) return f->code;
    if (auto c = errs::find_exit_code(err)) return *c;
    return kFailure;
}

}  // namespace vexamoor::clierr
