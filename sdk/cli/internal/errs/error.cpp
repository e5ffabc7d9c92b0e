/*
 * Builds error values as shared pointers to ErrorBase in three private kinds: a plain message, a
 * message over one cause, and a join of several errors whose text is their messages one per line.
 * The find_ functions pass each error of the chain to walk and keep the first answer offered. A
 * null Error stands for no error, so wrap_prefix, join and text all map null input to null or
 * empty output.
 */
#include "errs/error.h"

namespace vexamoor::errs {
namespace {

class Plain final : public ErrorBase {
public:
    explicit Plain(Message m) : msg_(std::move(m)) {}
    std::string message() const override { return msg_.str(); }
    Message message_parts() const override { return msg_; }

private:
    Message msg_;
};

class Wrapped final : public ErrorBase {
public:
    Wrapped(Message m, Error c) : msg_(std::move(m)), cause_(std::move(c)) {}
    std::string message() const override { return msg_.str(); }
    Message message_parts() const override { return msg_; }
    std::vector<Error> causes() const override {
        // A null cause gives no causes, so the chain never contains a null entry.
        if (!cause_) return {};
        return {cause_};
    }

private:
    Message msg_;
    Error cause_;
};

class Joined final : public ErrorBase {
public:
    explicit Joined(std::vector<Error> errs) : errs_(std::move(errs)) {}
    std::string message() const override { return message_parts().str(); }
    Message message_parts() const override {
        Message out;
        for (size_t i = 0; i < errs_.size(); ++i) {
            // Line feeds go only between parts: "a" and "b" give "a\nb".
            if (i) out += "\n";
            out += errs_[i]->message_parts();
        }
        return out;
    }
    std::vector<Error> causes() const override { return errs_; }

private:
    std::vector<Error> errs_;
};

}  // namespace

// Lifts the string form into a Message; an absent message stays absent.
std::optional<Message> ErrorBase::safe_message_parts() const {
    auto m = safe_message();
    if (!m) return std::nullopt;
    return Message(std::move(*m));
}

std::optional<Message> ErrorBase::safe_hint_parts() const {
    auto h = safe_hint();
    if (!h) return std::nullopt;
    return Message(std::move(*h));
}

Error make(Message message) { return std::make_shared<Plain>(std::move(message)); }

// Allocated with new and never deleted, so the returned reference stays valid to the end of the
// program.
const Error& immortal(Error e) { return *new const Error(std::move(e)); }

Error wrap(Message message, Error cause) { return std::make_shared<Wrapped>(std::move(message), std::move(cause)); }

// A prefix "open x" over the cause "denied" reads "open x: denied" with the cause still reachable;
// a null cause yields null, so no error stays no error.
Error wrap_prefix(Message prefix, Error cause) {
    if (!cause) return nullptr;
    Message m = std::move(prefix);
    m += ": ";
    m += cause->message_parts();
    return wrap(std::move(m), std::move(cause));
}

// Null entries are dropped; none left gives null, and a single survivor is returned as it is,
// without a Joined layer.
Error join(std::vector<Error> errors) {
    std::vector<Error> kept;
    for (auto& e : errors) {
        if (e) kept.push_back(std::move(e));
    }
    if (kept.empty()) return nullptr;
    if (kept.size() == 1) return kept.front();
    return std::make_shared<Joined>(std::move(kept));
}

bool is(const Error& err, const Error& target) {
    // A null target matches only a null error.
    if (!target) return !err;
    // Pointer identity, not message text: two errors with equal messages are different.
    return walk(err, [&](const Error& e) { return e.get() == target.get(); });
}

namespace {

// What the first error of the chain that offers it through `get` offers.
template <class T>
std::optional<T> first_offered(const Error& err, std::optional<T> (ErrorBase::*get)() const) {
    std::optional<T> out;
    walk(err, [&](const Error& e) {
        out = (e.get()->*get)();
        // Returning whether this error offered a value lets walk report the first offer.
        return out.has_value();
    });
    return out;
}

}  // namespace

std::optional<int> find_exit_code(const Error& err) { return first_offered(err, &ErrorBase::process_exit_code); }

std::optional<std::string> find_safe_message(const Error& err) { return first_offered(err, &ErrorBase::safe_message); }

std::optional<std::string> find_safe_hint(const Error& err) { return first_offered(err, &ErrorBase::safe_hint); }

std::optional<Message> find_safe_message_parts(const Error& err) {
    return first_offered(err, &ErrorBase::safe_message_parts);
}

std::optional<Message> find_safe_hint_parts(const Error& err) { return first_offered(err, &ErrorBase::safe_hint_parts); }

// A null error has empty text.
std::string text(const Error& err) { return err ? err->message() : std::string(); }

Message text_parts(const Error& err) { return err ? err->message_parts() : Message(); }

}  // namespace vexamoor::errs
