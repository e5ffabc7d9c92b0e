// Token files for child processes: children that call the platform get the
// path of a private file holding the current access token (never the token
// itself), kept current while they run by refreshing an OAuth token shortly
// before it expires, and removed when the run ends. A token file that the
// platform's sandbox provides is passed on after checks, never written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ctx/context.h"
#include "domains/auth/auth.h"
#include "errs/result.h"
#include "timeutil/time.h"

namespace vexamoor::ports {
class Filesystem;
}

namespace vexamoor::runtimecredential {

// Re-resolves the session of a profile during rotation.
class Resolver {
public:
    virtual ~Resolver() = default;
    virtual errs::Result<auth::Session> Resolve(const ctx::Context& c, const std::string& profile) = 0;
};

// The authentication service's ordinary resolution as a Resolver.
class ServiceResolver final : public Resolver {
public:
    explicit ServiceResolver(const auth::Service* service) : service_(service) {}
    errs::Result<auth::Session> Resolve(const ctx::Context& c, const std::string& profile) override {
        return service_->Resolve(c, profile);
    }

private:
    const auth::Service* service_;
};

// What a refreshed session must keep: same platform, Tenant, Workspace and
// checkout as the session the children were started with.
struct Authority {
    std::string host;
    std::string tenantID;
    std::string tenantSlug;
    std::string workspaceID;
    std::string workspaceRoot;  // canonical; empty outside a checkout
    friend bool operator==(const Authority&, const Authority&) = default;
};
errs::Result<Authority> authorityFrom(ports::Filesystem& files, const auth::Session& s);

// Rotation failed for good.
class RefreshError final : public errs::ErrorBase {
public:
    RefreshError(std::string profile, int attempts, errs::Error cause)
        : Profile(std::move(profile)), Attempts(attempts), Cause(std::move(cause)) {}
    std::string message() const override;
    std::vector<errs::Error> causes() const override { return {Cause}; }
    std::optional<int> process_exit_code() const override { return 3; }

    std::string Profile;
    int Attempts;
    errs::Error Cause;
};

class Owner {
public:
    using Adjustment = std::function<void(Owner&)>;

    // Writes (or, for the sandbox's own file, checks) the token file of
    // `session` and, for an OAuth session, starts rotating it.
    // The files are reached through `files`, which must outlive the owner.
    static errs::Result<std::unique_ptr<Owner>> Start(const ctx::Context& c, ports::Filesystem* files,
                                                      Resolver* resolver,
                                                      const std::string& profile, std::vector<std::string> environment,
                                                      const auth::Session& session,
                                                      std::vector<Adjustment> adjustments = {});
    ~Owner();
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    // The base environment without any token variable, ending with
    // VEXAMOOR_TOKEN_FILE=<token path>.
    std::vector<std::string> Environment() const;
    const std::string& TokenPath() const { return tokenPath_; }
    // The rotation failure, once, when there is one: PollError does not wait,
    // WaitError waits until one arrives or the context ends (null then).
    errs::Error PollError();
    errs::Error WaitError(const ctx::Context& c);
    // Stops rotation and removes the private directory; every call returns
    // the result of that one removal.
    errs::Status Close();

    // Adjustable before rotation starts (tests).
    std::function<timeutil::Time()> now = [] { return timeutil::Time::now(); };
    std::function<bool(const ctx::Context&, std::chrono::nanoseconds)> wait =
        [](const ctx::Context& c, std::chrono::nanoseconds d) {
            return c.sleep_for(std::chrono::duration_cast<ctx::Clock::duration>(d));
        };
    // The shortest time between two rotations, so that tokens that live
    // shorter than the refresh margin, or a clock running ahead of the
    // platform's, cannot make rotation spin.
    std::chrono::nanoseconds minRotationInterval = std::chrono::seconds(10);

    // Internal steps, public for tests.
    errs::Result<auth::Session> refresh(const ctx::Context& c, const auth::Session& current);
    errs::Status validateRefreshedSession(const auth::Session& s) const;

private:
    Owner(ctx::Context rotation, ports::Filesystem* files) : rotation_(std::move(rotation)), files_(files) {}
    void rotate(auth::Session session);
    void send(errs::Error err);

    ctx::Context rotation_;
    ports::Filesystem* files_;
    std::vector<std::string> environment_;
    std::string ownedDirectory_;
    std::string tokenPath_;
    Resolver* resolver_ = nullptr;
    std::string profileName_;
    Authority authority_;

    std::mutex mu_;
    std::condition_variable arrived_;
    errs::Error pending_;  // the one slot of the error queue
    bool sent_ = false;
    std::thread worker_;
    std::once_flag closeOnce_;
    errs::Error closeErr_;
};

// The environment entries without VEXAMOOR_TOKEN, VEXAMOOR_TOKEN_FILE and
// entries lacking "=", in their order.
std::vector<std::string> ScrubEnvironment(const std::vector<std::string>& environment);

// Whether `path` (made canonical) lies within `root`, and whether the
// directory holding `path` does; false for an empty root.
errs::Result<bool> pathWithin(ports::Filesystem& files, const std::string& root, const std::string& path);
errs::Result<bool> pathLocationWithin(ports::Filesystem& files, const std::string& root, const std::string& path);

}  // namespace vexamoor::runtimecredential
