// Errors are values. An Error is a shared, immutable error record that may wrap
// one or more causes; callers walk the chain to find identities (Is), types (As)
// and the optional behaviours that presentation relies on (exit code, safe
// message, safe hint). A null Error means success. Texts carry which of their
// stretches came from outside the program (errs/message.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errs/message.h"

namespace vexamoor::errs {

class ErrorBase;
using Error = std::shared_ptr<const ErrorBase>;

class ErrorBase {
public:
    virtual ~ErrorBase() = default;
    // The full text of the error, as the legacy presentation shows it.
    virtual std::string message() const = 0;
    // The wrapped causes, in order (one for a plain wrap, several for a join).
    virtual std::vector<Error> causes() const { return {}; }
    // Optional behaviours: nullopt means this error does not offer it.
    virtual std::optional<int> process_exit_code() const { return std::nullopt; }
    virtual std::optional<std::string> safe_message() const { return std::nullopt; }
    virtual std::optional<std::string> safe_hint() const { return std::nullopt; }
    // The same texts with the stretches of them that came from outside the
    // program; unless an error says otherwise, all of each text.
    virtual Message message_parts() const { return Message(message()); }
    virtual std::optional<Message> safe_message_parts() const;
    virtual std::optional<Message> safe_hint_parts() const;
};

// A plain error with a fixed text and no cause.
Error make(Message message);

// `e` kept for the rest of the process and never destroyed: for an error
// that callers compare by identity (is) and return from a function-local
// static. Exit tears nothing down, so a worker still running then (a keyring
// read that outlived its wait, say) can still read or return it.
const Error& immortal(Error e);

// An error with its own text that wraps `cause` (the "%w" of a message format:
// the caller writes the full text, the cause stays reachable).
Error wrap(Message message, Error cause);

// "prefix: <cause text>", wrapping cause. Returns null when cause is null.
Error wrap_prefix(Message prefix, Error cause);

// Two or more failures as one: text is the messages on separate lines; all stay
// reachable. Null inputs are dropped; returns null when none is left, the only
// one unchanged when one is left.
Error join(std::vector<Error> errors);

// Walks the chain depth first (the error, then each cause in order), calling fn
// on every node until it returns true. Returns whether fn returned true.
template <class Fn>
bool walk(const Error& err, Fn&& fn) {
    if (!err) return false;
    if (fn(err)) return true;
    for (const auto& c : err->causes()) {
        if (walk(c, fn)) return true;
    }
    return false;
}

// Whether target (compared by identity) is err or somewhere in its chain.
bool is(const Error& err, const Error& target);

// The first error in the chain of dynamic type T (or derived from it).
template <class T>
const T* as(const Error& err) {
    const T* found = nullptr;
    walk(err, [&](const Error& e) {
        found = dynamic_cast<const T*>(e.get());
        return found != nullptr;
    });
    return found;
}

// The first offer of each optional behaviour along the chain.
std::optional<int> find_exit_code(const Error& err);
std::optional<std::string> find_safe_message(const Error& err);
std::optional<std::string> find_safe_hint(const Error& err);
// The same, with their stretches from outside the program.
std::optional<Message> find_safe_message_parts(const Error& err);
std::optional<Message> find_safe_hint_parts(const Error& err);

// The text of err, or "" for null.
std::string text(const Error& err);
// The same with its stretches from outside the program.
Message text_parts(const Error& err);

}  // namespace vexamoor::errs
