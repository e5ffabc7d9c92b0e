// Cancellation contexts: every operation takes one. A context ends when it or
// an ancestor is cancelled, when a deadline in its chain passes, or (for the
// process root) on SIGINT/SIGTERM (and SIGHUP after cancel_on_hangup). err() says how it ended (cancelled or
// deadline exceeded); cause() says why (a custom cause where one was given).
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "errs/error.h"
#include "errs/result.h"

namespace vexamoor::ctx {

using Clock = std::chrono::steady_clock;

// The two ways a context ends, compared by identity.
const errs::Error& Canceled();          // "context canceled"
const errs::Error& DeadlineExceeded();  // "context deadline exceeded"

class Context {
public:
    // A context that never ends.
    static Context background();
    // The process root: cancelled when SIGINT or SIGTERM arrives. Installs the
    // signal handlers on first call; later calls share the same root.
    static Context with_signals();
    // A root that ends as the process root does, once a handled signal has
    // arrived, without installing anything (where with_signals() never ran it
    // never ends). For waits that take no context and have no time limit
    // but must still end on SIGINT and SIGTERM.
    static Context signals_only();

    // A child that can be cancelled on its own with cancel().
    Context with_cancel() const;
    // A child that ends at `at` (or earlier, with its parent). `cause`, when
    // given, is what cause() reports once this deadline ended the context.
    Context with_deadline(Clock::time_point at, errs::Error cause = nullptr) const;
    Context with_timeout(Clock::duration d, errs::Error cause = nullptr) const;

    // Ends this context and its descendants. No effect on the background
    // context or after the context already ended by cancellation.
    void cancel(errs::Error cause = nullptr) const;

    bool done() const;
    // Null while running; Canceled() or DeadlineExceeded() once ended.
    errs::Error err() const;
    // The cause given with cancel() or with_deadline(), else err().
    errs::Error cause() const;
    // The earliest deadline in the chain.
    std::optional<Clock::time_point> deadline() const;
    // Time left before the earliest deadline, if any (never negative).
    std::optional<Clock::duration> remaining() const;

    // A child that carries `value` under `key` (compared by address); the
    // nearest carrier in the chain wins.
    Context with_value(const void* key, std::shared_ptr<const void> value) const;
    // The value carried under `key`, or null.
    std::shared_ptr<const void> value(const void* key) const;

    // Sleeps for d or until the context ends. True when the full time passed
    // and the context is still running.
    bool sleep_for(Clock::duration d) const;

    struct Node;

private:
    explicit Context(std::shared_ptr<Node> n) : node_(std::move(n)) {}
    std::shared_ptr<Node> node_;
};

// from + d, held at the clock's ends instead of overflowing.
Clock::time_point after(Clock::time_point from, Clock::duration d);

// From now on a hang-up (SIGHUP) ends the process root as SIGINT does,
// instead of ending the process at once. For commands that must stop in
// order when their terminal goes away. An inherited ignore (nohup) stays.
void cancel_on_hangup();

// Whether any signal handled by with_signals() has arrived, and which.
int received_signal();

// Waits until fd is readable, at its end or in error, or until the context
// ends (then its error), looking at the context every 20 ms. For waits on
// pipes, terminals and devices, whose reads would otherwise block through
// SIGINT and SIGTERM (the handlers restart interrupted calls).
errs::Status wait_readable(const Context& c, int fd);

}  // namespace vexamoor::ctx
