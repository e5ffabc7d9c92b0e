/*
 * Keeps the loop's session and runtime credential. resolveSession does nothing when a credential
 * already exists or no resolver is set, and it treats a failed session lookup as success.
 * Otherwise it starts a credential Owner outside the lock and installs it only if no other caller
 * did so meanwhile. runtimeCredentialSnapshot copies both the session and the credential under the
 * mutex. closeCredential moves the Owner out under the lock and closes it after the lock is
 * released.
 */
#include "domains/dev/session.h"

#include "domains/dev/service.h"
#include "domains/runtimecredential/owner.h"

namespace vexamoor::dev {

namespace {

// The dev service's resolver as the runtime credential asks for one.
class credentialResolver final : public runtimecredential::Resolver {
public:
    explicit credentialResolver(SessionResolver& r) : r_(r) {}
    errs::Result<auth::Session> Resolve(const ctx::Context& c, const std::string& profile) override {
        return r_.Resolve(c, profile);
    }

private:
    SessionResolver& r_;
};

}  // namespace

std::string linkedWorkspaceID(const auth::Session& session) {
    if (!session.BoundWorkspaceID.empty()) return session.BoundWorkspaceID;
    return session.Link ? session.Link->WorkspaceID : std::string();
}

errs::Status resolveSession(const ctx::Context& c, loop& l) {
    {
        std::lock_guard lk(l.mu);
        if (l.credential) return {};
    }
    if (!l.resolver) return {};
    auto session = l.resolver->Resolve(c, l.options.Profile);
    // A failed lookup is degraded mode, so success is returned and no credential is set.
    if (!session.ok()) return {};
    // The resolver lives as long as the credential that refreshes through it.
    auto resolver = std::make_shared<credentialResolver>(*l.resolver);
    auto started = runtimecredential::Owner::Start(c, l.files, resolver.get(), l.options.Profile, l.environment,
                                                   *session);
    if (!started.ok()) return started.error();
    // The deleter captures the shared resolver, so the resolver is freed only when the Owner
    // itself is destroyed.
    std::shared_ptr<runtimecredential::Owner> owner(started->release(),
                                                    [resolver](runtimecredential::Owner* o) { delete o; });
    {
        std::lock_guard lk(l.mu);
        // This is checked again because two concurrent calls can both pass the first check while
        // unlocked. Only the first to reach this point keeps its Owner. The other's Owner is
        // closed and that Close status returned.
        if (!l.credential) {
            l.currentSession = *session;
            l.credential = std::move(owner);
            return {};
        }
    }
    return owner->Close();
}

sessionSnapshot runtimeCredentialSnapshot(loop& l) {
    std::lock_guard lk(l.mu);
    sessionSnapshot s;
    if (l.currentSession) {
        s.haveSession = true;
        s.host = l.currentSession->Host;
        s.tenantSlug = l.currentSession->TenantSlug;
        s.workspaceID = linkedWorkspaceID(*l.currentSession);
    }
    if (l.credential) {
        s.haveCredential = true;
        s.credentialEnvironment = l.credential->Environment();
        s.tokenFile = l.credential->TokenPath();
    }
    return s;
}

// The Owner is closed outside the lock. A second call finds no credential and returns success.
errs::Status closeCredential(loop& l) {
    std::shared_ptr<runtimecredential::Owner> owner;
    {
        std::lock_guard lk(l.mu);
        owner = std::move(l.credential);
    }
    if (!owner) return {};
    return owner->Close();
}

}  // namespace vexamoor::dev
