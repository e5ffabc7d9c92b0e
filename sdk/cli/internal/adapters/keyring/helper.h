// Both sides of the native keyring helper: the parent's backend, which starts
// the helper for each operation and checks every byte it answers, and the
// helper's serving loop, which holds the cross-process keyring lock while it
// answers one request.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/keyring/keyring.h"
#include "adapters/keyring/protocol.h"
#include "iox/io.h"
#include "ports/files.h"

namespace vexamoor::keyring {

// The parent side: one helper at a time per process (the gate), each one
// serving one exchange.
class PlatformBackend final : public Backend, public ReadinessBackend {
public:
    explicit PlatformBackend(std::string executable);
    // For tests: a fixed lock path and readiness test.
    PlatformBackend(std::string executable, std::string lock_path, std::function<errs::Status(const ctx::Context&)> ready);

    errs::Status Delete(const ctx::Context& c, const std::string& service, const std::string& account) override;
    errs::Result<std::string> Get(const ctx::Context& c, const std::string& service,
                                  const std::string& account) override;
    errs::Status Set(const ctx::Context& c, const std::string& service, const std::string& account,
                     const std::string& secret) override;
    errs::Status Ready(const ctx::Context& c) override;

    // One complete exchange with one helper.
    errs::Result<HelperResponse> Run(const ctx::Context& c, HelperRequest req);

private:
    errs::Status take_gate(const ctx::Context& c);
    void give_gate();

    std::mutex gate_mu_;
    bool gate_free_ = true;
    std::string lock_path_;
    std::string executable_;
    std::vector<std::string> arguments_;
    errs::Error configuration_err_;
    std::function<errs::Status(const ctx::Context&)> ready_;
};

// The helper's lock file: "/run/user/<uid>/vexamoor/native-keyring.lock" when
// that runtime directory exists, else "<home>/.cache/vexamoor/native-keyring.lock".
errs::Result<std::string> ResolveNativeKeyringLockPath();
// The same decision with its inputs given (run_user_root is "/run/user" in production).
errs::Result<std::string> NativeKeyringLockPathFor(const std::string& uid, const std::string& home,
                                                   const std::string& run_user_root);

// The helper's whole environment: HOME, USER, LOGNAME, XDG_RUNTIME_DIR and
// DBUS_SESSION_BUS_ADDRESS from `environment` (the later of two entries wins),
// then the helper switch and the lock path. Nothing else passes.
std::vector<std::string> SanitizedHelperEnvironment(const std::vector<std::string>& environment,
                                                    const std::string& lock_path);

// The helper side with the lock path and the keyring operation given.
// Returns the exit status: 0 after one answered request, 1 on any failure
// (nothing more is written then).
int ServeHelper(const std::string& lock_path, ports::Locker& locker, iox::Reader& input, iox::Writer& output,
                const std::function<HelperResponse(const HelperRequest&)>& operation);

// The helper side as the process entry runs it: the lock path from the
// environment, the secret service as the operation.
int ServePlatformKeyringHelper(ports::Locker& locker, iox::Reader& input, iox::Writer& output);

}  // namespace vexamoor::keyring
