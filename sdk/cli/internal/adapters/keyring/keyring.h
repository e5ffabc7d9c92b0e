// The desktop keyring as the Keyring port: every operation first checks in
// this process that the secret service is present and unlocked, then runs on
// a worker bounded by a timeout, through a re-executed helper process. The
// caller sees only the secret, "not found", "unavailable" or its own
// cancellation; causes are never passed on, so no secret or helper message
// can reach an error text.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/files.h"
#include "ports/keyring.h"

namespace vexamoor::keyring {

// A keyring reached some way. A missing secret is reported with
// ErrBackendNotFound(), which only the store sees.
class Backend {
public:
    virtual ~Backend() = default;
    virtual errs::Status Delete(const ctx::Context& c, const std::string& service, const std::string& account) = 0;
    virtual errs::Result<std::string> Get(const ctx::Context& c, const std::string& service,
                                          const std::string& account) = 0;
    virtual errs::Status Set(const ctx::Context& c, const std::string& service, const std::string& account,
                             const std::string& secret) = 0;
};

// A backend that can tell, before an operation, whether it is usable.
class ReadinessBackend {
public:
    virtual ~ReadinessBackend() = default;
    virtual errs::Status Ready(const ctx::Context& c) = 0;
};

// The backends' own not-found value.
const errs::Error& ErrBackendNotFound();

inline constexpr std::chrono::milliseconds kDefaultTimeout{5000};

// (Named KeyringStore: a C++ class cannot have a member named like itself,
// and the port's operation is Store.)
class KeyringStore final : public ports::Keyring {
public:
    explicit KeyringStore(std::shared_ptr<Backend> backend, std::chrono::milliseconds timeout = kDefaultTimeout)
        : backend_(std::move(backend)), timeout_(timeout) {}

    errs::Result<std::string> Load(const ctx::Context& c, const std::string& service,
                                   const std::string& account) override;
    // Load, calling `meanwhile` on this thread once the operation's worker
    // has started (never when the store is not ready): work begun there
    // overlaps the keyring's. Loading a library holds the process's loader
    // lock, and no thread can start while another thread holds it, so a
    // library load begun before the worker started would hold the worker
    // back until the library and all it needs were loaded.
    errs::Result<std::string> Load(const ctx::Context& c, const std::string& service, const std::string& account,
                                   const std::function<void()>& meanwhile);
    errs::Status Store(const ctx::Context& c, const std::string& service, const std::string& account,
                       const std::string& secret) override;
    errs::Status Delete(const ctx::Context& c, const std::string& service, const std::string& account) override;

private:
    errs::Status check_ready(const ctx::Context& c);
    errs::Result<std::string> execute(const ctx::Context& c,
                                      std::function<errs::Result<std::string>(const ctx::Context&)> op,
                                      const std::function<void()>& meanwhile = {});

    std::shared_ptr<Backend> backend_;
    std::chrono::milliseconds timeout_;
};

// The store over the native helper: `executable` is the path of the running
// program (re-executed as the helper); empty when it could not be found, and
// every operation then reports the store unavailable.
std::unique_ptr<KeyringStore> NewPlatform(const std::string& executable);

// The helper side, entered before anything else is built. When the process
// was started as the keyring helper (the switch variable is "1" and the only
// argument is the marker), serves one request on the standard streams and
// returns the exit status; otherwise returns nothing. `make_locker` builds the
// file locker (10 ms polling) the helper takes its cross-process lock with.
std::optional<int> MaybeRunHelper(int argc, char** argv,
                                  const std::function<std::unique_ptr<ports::Locker>()>& make_locker);

}  // namespace vexamoor::keyring
