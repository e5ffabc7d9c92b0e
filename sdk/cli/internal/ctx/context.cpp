/*
 * Implements contexts as a chain of shared nodes, each pointing to its parent, so a child sees
 * every ending of its ancestors by walking up the chain while a parent never looks down. A chain
 * ends in one of three ways: cancel() flags a node, a deadline passes, or a root marked
 * signal_root sees the process-wide flag set by the signal handler. One mutex and condition
 * variable serve all contexts. cancel() writes under the mutex and wakes every sleeper, and each
 * sleeper rechecks its own chain. err() and cause() report the earliest ending found, by comparing
 * monotonic nanosecond timestamps.
 */
#include "ctx/context.h"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <mutex>

#include "errs/syserr.h"

namespace vexamoor::ctx {

namespace {

// Holds the first handled signal only, so after SIGINT and then SIGTERM, received_signal() still
// returns SIGINT.
std::atomic<int> g_signal{0};
std::atomic<int64_t> g_signal_at{0};  // steady clock nanoseconds

// Shared by every context: guards each node's cancel_at and cancel_cause, and makes sleep_for's
// check-then-wait atomic with respect to cancel().
std::mutex g_mu;
std::condition_variable g_cv;

// Nanoseconds on the steady clock, the same base as the deadlines converted in ending() and as
// g_signal_at, so all three can be compared.
int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

extern "C" void on_signal(int sig) {
    int expected = 0;
    // Only an exchange from zero succeeds, so a repeated or second signal keeps the earlier number
    // and time.
    if (g_signal.compare_exchange_strong(expected, sig)) {
        // clock_gettime is async-signal-safe; steady_clock reads CLOCK_MONOTONIC.
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        g_signal_at.store(int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec);
    }
}

}  // namespace

// One link of a context chain, shared by every copy and child that points at it; after creation
// only cancelled, cancel_at and cancel_cause change.
struct Context::Node {
    std::shared_ptr<Node> parent;
    std::optional<Clock::time_point> deadline;
    errs::Error deadline_cause;
    // False for roots and value carriers, so cancel() on them does nothing.
    bool cancellable = false;
    bool signal_root = false;
    std::atomic<bool> cancelled{false};
    // Set once, before `cancelled` becomes true.
    int64_t cancel_at = 0;
    errs::Error cancel_cause;
    // Null on nodes that carry no value; value() never matches a null key.
    const void* key = nullptr;
    std::shared_ptr<const void> value;
};

const errs::Error& Canceled() {
    // A function-local static made on first call, so every call returns the same error and callers
    // can compare it by identity.
    static const errs::Error& e = errs::immortal(errs::make("context canceled"));
    return e;
}

const errs::Error& DeadlineExceeded() {
    static const errs::Error& e = errs::immortal(errs::make("context deadline exceeded"));
    return e;
}

int received_signal() { return g_signal.load(); }

Context Context::background() {
    // No parent, not cancellable, no deadline and no signal flag, so none of the checks in done()
    // or ending() can fire for it.
    static const std::shared_ptr<Node> root = std::make_shared<Node>();
    return Context(root);
}

Context Context::with_signals() {
    // The static initializer runs once, so the handlers are installed only on the first call.
    // SA_RESTART makes interrupted blocking calls resume instead of failing with EINTR.
    static const std::shared_ptr<Node> root = [] {
        auto n = std::make_shared<Node>();
        n->signal_root = true;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        return n;
    }();
    return Context(root);
}

// A separate root with the signal flag but no handlers; it reads the same g_signal, which only a
// handler installed by with_signals() or cancel_on_hangup() sets.
Context Context::signals_only() {
    static const std::shared_ptr<Node> root = [] {
        auto n = std::make_shared<Node>();
        n->signal_root = true;
        return n;
    }();
    return Context(root);
}

void cancel_on_hangup() {
    (void)Context::with_signals();
    // Started under nohup (the hang-up ignored): it stays ignored.
    struct sigaction current {};
    if (sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    // Uses the same handler as SIGINT and SIGTERM, so a hang-up is recorded in g_signal and ends
    // signal roots.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, nullptr);
}

Context Context::with_cancel() const {
    auto n = std::make_shared<Node>();
    n->parent = node_;
    n->cancellable = true;
    return Context(n);
}

Context Context::with_deadline(Clock::time_point at, errs::Error cause) const {
    auto n = std::make_shared<Node>();
    n->parent = node_;
    n->cancellable = true;
    n->deadline = at;
    n->deadline_cause = std::move(cause);
    return Context(n);
}

Context Context::with_value(const void* key, std::shared_ptr<const void> value) const {
    auto n = std::make_shared<Node>();
    n->parent = node_;
    n->key = key;
    n->value = std::move(value);
    return Context(n);
}

// Walks from this node toward the root, so the nearest carrier of the key shadows any further up.
std::shared_ptr<const void> Context::value(const void* key) const {
    for (const Node* n = node_.get(); n; n = n->parent.get()) {
        if (n->key == key && key != nullptr) return n->value;
    }
    return nullptr;
}

Clock::time_point after(Clock::time_point from, Clock::duration d) {
    // A budget past the clock's range (--timeout 2562047h47m16s) never ends
    // instead of wrapping into the past; how close that is depends on uptime.
    if (d > Clock::duration::zero() && from > Clock::time_point::max() - d) return Clock::time_point::max();
    if (d < Clock::duration::zero() && from < Clock::time_point::min() - d) return Clock::time_point::min();
    return from + d;
}

Context Context::with_timeout(Clock::duration d, errs::Error cause) const {
    return with_deadline(after(Clock::now(), d), std::move(cause));
}

void Context::cancel(errs::Error cause) const {
    // Roots and value carriers ignore this; their descendants still end when an ancestor is
    // cancelled, because done() walks up to it.
    if (!node_->cancellable) return;
    {
        std::lock_guard lk(g_mu);
        // A second cancel keeps the first time and the first cause.
        if (node_->cancelled.load()) return;
        node_->cancel_at = now_ns();
        node_->cancel_cause = cause ? std::move(cause) : Canceled();
        // Stored last, so anyone who sees it true under g_mu finds cancel_at and cancel_cause
        // already written.
        node_->cancelled.store(true);
    }
    // Every sleeper wakes and rechecks its own chain, since one condition variable serves all
    // contexts.
    g_cv.notify_all();
}

namespace {

struct Ending {
    int64_t at = 0;
    errs::Error err;
    errs::Error cause;
};

// The earliest event that ended the chain, if any.
std::optional<Ending> ending(const Context::Node* n) {
    const int64_t now = now_ns();
    std::optional<Ending> best;
    auto consider = [&](int64_t at, const errs::Error& err, const errs::Error& cause) {
        // Keeps the earliest candidate, and a missing cause falls back to the kind. Example: a
        // parent cancelled at 5 s and a deadline passed at 3 s give DeadlineExceeded with that
        // deadline's cause.
        if (!best || at < best->at) best = Ending{at, err, cause ? cause : err};
    };
    for (; n; n = n->parent.get()) {
        if (n->cancelled.load()) {
            // cancel() writes cancel_at and cancel_cause under g_mu, so they are read under it
            // too.
            std::lock_guard lk(g_mu);
            consider(n->cancel_at, Canceled(), n->cancel_cause);
        }
        if (n->deadline) {
            const int64_t d =
                std::chrono::duration_cast<std::chrono::nanoseconds>(n->deadline->time_since_epoch())
                    .count();
            // A passed deadline counts from its own time, not from when it was noticed.
            if (d <= now) consider(d, DeadlineExceeded(), n->deadline_cause);
        }
        if (n->signal_root && g_signal.load() != 0) {
            // A signal ending reports Canceled() as both the kind and the cause.
            consider(g_signal_at.load(), Canceled(), Canceled());
        }
    }
    return best;
}

// Decides whether sleep_for must poll, since nothing notifies g_cv when a signal arrives.
bool has_signal_root(const Context::Node* n) {
    for (; n; n = n->parent.get()) {
        if (n->signal_root) return true;
    }
    return false;
}

}  // namespace

// Checks the same three conditions as ending(), but stops at the first hit and takes no lock.
bool Context::done() const {
    for (const Node* n = node_.get(); n; n = n->parent.get()) {
        if (n->cancelled.load()) return true;
        if (n->deadline && Clock::now() >= *n->deadline) return true;
        if (n->signal_root && g_signal.load() != 0) return true;
    }
    return false;
}

errs::Error Context::err() const {
    auto e = ending(node_.get());
    return e ? e->err : nullptr;
}

errs::Error Context::cause() const {
    auto e = ending(node_.get());
    return e ? e->cause : nullptr;
}

// Earliest deadline anywhere up the chain, so a child's later deadline cannot extend its parent's.
std::optional<Clock::time_point> Context::deadline() const {
    std::optional<Clock::time_point> best;
    for (const Node* n = node_.get(); n; n = n->parent.get()) {
        if (n->deadline && (!best || *n->deadline < *best)) best = n->deadline;
    }
    return best;
}

std::optional<Clock::duration> Context::remaining() const {
    auto d = deadline();
    if (!d) return std::nullopt;
    auto left = *d - Clock::now();
    return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

bool Context::sleep_for(Clock::duration d) const {
    const auto end = after(Clock::now(), d);
    // Signals cannot notify the condition variable, so a chain that a signal
    // can end wakes up every 20 ms to look.
    const bool poll_signals = has_signal_root(node_.get());
    std::unique_lock lk(g_mu);
    while (true) {
        // done() takes no lock; checking under g_mu closes the window in which
        // a cancel() could slip between the check and the wait.
        if (done()) return false;
        const auto now = Clock::now();
        if (now >= end) return true;
        auto until = end;
        // Wakes at the chain's deadline if that comes sooner: a 1 s sleep under a 20 ms deadline
        // returns false after about 20 ms.
        if (auto dl = deadline(); dl && *dl < until) until = *dl;
        if (poll_signals && now + std::chrono::milliseconds(20) < until) {
            until = now + std::chrono::milliseconds(20);
        }
        // Spurious or notified wake-ups simply run the loop again, and the checks above decide the
        // result.
        g_cv.wait_until(lk, until);
    }
}

errs::Status wait_readable(const Context& c, int fd) {
    while (true) {
        if (c.done()) return c.err();
        pollfd p{fd, POLLIN, 0};
        // The 20 ms timeout rechecks the context regularly, because with SA_RESTART handlers a
        // signal alone does not end the wait.
        const int n = ::poll(&p, 1, 20);
        // Any returned event counts, hang-up or error included; the later read reports which.
        if (n > 0) return {};
        // A timeout (0) or EINTR loops to recheck the context; other poll failures are returned
        // wrapped.
        if (n < 0 && errno != EINTR) return errs::wrap_prefix("poll", errs::sys(errno));
    }
}

}  // namespace vexamoor::ctx
