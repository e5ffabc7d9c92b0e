// The keyring store: readiness check, bounded worker and the mapping of every
// backend outcome onto the few answers callers may see.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "adapters/keyring/keyring.h"
#include "ports/failure.h"

namespace vexamoor::keyring {
namespace {

// How long a waiter sleeps on the worker's answer before it looks at its
// context's deadline again.
constexpr auto kDeadlineCheck = std::chrono::milliseconds(20);

// The hand-over between a worker and its waiter; the worker's late result is
// dropped when nobody waits any more.
struct Slot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<errs::Result<std::string>> result;
};

}  // namespace

const errs::Error& ErrBackendNotFound() {
    static const errs::Error& e = errs::immortal(errs::make("keyring item not found"));
    return e;
}

errs::Status KeyringStore::check_ready(const ctx::Context& c) {
    if (c.done()) return c.err();
    auto* ready = dynamic_cast<ReadinessBackend*>(backend_.get());
    if (!ready) return {};
    const ctx::Context bounded = c.with_timeout(timeout_);
    auto st = ready->Ready(bounded);
    bounded.cancel();
    if (st.ok()) return {};
    if (c.done()) return c.err();
    return ports::ErrSecretStoreUnavailable();
}

errs::Result<std::string> KeyringStore::execute(const ctx::Context& c,
                                               std::function<errs::Result<std::string>(const ctx::Context&)> op,
                                               const std::function<void()>& meanwhile) {
    const ctx::Context derived = c.with_timeout(timeout_);
    auto slot = std::make_shared<Slot>();
    std::thread worker([slot, derived, op = std::move(op)]() mutable {
        auto r = op(derived);
        op = nullptr;  // what the operation holds goes before the answer is handed over
        std::lock_guard<std::mutex> g(slot->m);
        slot->result.emplace(std::move(r));
        slot->cv.notify_all();
    });
    if (meanwhile) meanwhile();

    std::optional<errs::Result<std::string>> got;
    {
        std::unique_lock<std::mutex> g(slot->m);
        while (!slot->result && !derived.done()) slot->cv.wait_for(g, kDeadlineCheck);
        if (slot->result) got = std::move(slot->result);
    }
    derived.cancel();
    if (got) {
        // The worker has answered and only ends now: it leaves nothing running.
        worker.join();
        return std::move(*got);
    }
    // Abandoned: the worker waits only on the helper process (which bounds
    // itself), in system calls of its own, and drops its late answer.
    worker.detach();
    if (c.done()) return c.err();
    return ports::ErrSecretStoreUnavailable();
}

errs::Result<std::string> KeyringStore::Load(const ctx::Context& c, const std::string& service,
                                            const std::string& account) {
    return Load(c, service, account, {});
}

errs::Result<std::string> KeyringStore::Load(const ctx::Context& c, const std::string& service,
                                            const std::string& account, const std::function<void()>& meanwhile) {
    VX_RETURN_IF_ERROR(check_ready(c));
    auto backend = backend_;
    auto r = execute(
        c, [backend, service, account](const ctx::Context& w) { return backend->Get(w, service, account); }, meanwhile);
    if (c.done()) return c.err();
    if (r.ok()) return r;
    if (errs::is(r.error(), ErrBackendNotFound())) return ports::ErrSecretNotFound();
    return ports::ErrSecretStoreUnavailable();
}

errs::Status KeyringStore::Store(const ctx::Context& c, const std::string& service, const std::string& account,
                                const std::string& secret) {
    VX_RETURN_IF_ERROR(check_ready(c));
    auto backend = backend_;
    auto r = execute(c, [backend, service, account, secret](const ctx::Context& w) -> errs::Result<std::string> {
        auto st = backend->Set(w, service, account, secret);
        if (!st.ok()) return st.error();
        return std::string();
    });
    if (r.ok()) return {};
    if (c.done()) return c.err();
    return ports::ErrSecretStoreUnavailable();
}

errs::Status KeyringStore::Delete(const ctx::Context& c, const std::string& service, const std::string& account) {
    VX_RETURN_IF_ERROR(check_ready(c));
    auto backend = backend_;
    auto r = execute(c, [backend, service, account](const ctx::Context& w) -> errs::Result<std::string> {
        auto st = backend->Delete(w, service, account);
        if (!st.ok()) return st.error();
        return std::string();
    });
    if (c.done()) return c.err();
    if (r.ok() || errs::is(r.error(), ErrBackendNotFound())) return {};
    return ports::ErrSecretStoreUnavailable();
}

}  // namespace vexamoor::keyring
