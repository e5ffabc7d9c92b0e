// Keeping a profile's OAuth token fresh: the refresh under the profile's
// refresh lock (so that of several processes only one spends the refresh
// token and the others pick up its result), the checks of a refreshed token
// pair against the stored identity, the live validation of a token, and the
// wait for another process's credential transition.
#include "clierr/clierr.h"
#include "domains/auth/auth.h"
#include "domains/auth/internal.h"
#include "ports/failure.h"
#include "text/text.h"

namespace vexamoor::auth {
namespace internal {
namespace {

// The command's own budget ended (deadline or interruption) while it waited
// for another process's lock: exit status 6 like every exhausted budget, not
// a report about the other process.
class LockWaitEnded final : public errs::ErrorBase {
public:
    LockWaitEnded(std::string profile, errs::Error cause) : profile_(std::move(profile)), cause_(std::move(cause)) {}
    std::string message() const override {
        return "stopped waiting for the refresh lock of profile " + text::quote(profile_) + ": " +
               errs::text(cause_);
    }
    std::vector<errs::Error> causes() const override { return {cause_}; }
    std::optional<int> process_exit_code() const override { return clierr::kNetwork; }

private:
    std::string profile_;
    errs::Error cause_;
};

}  // namespace

errs::Result<Held> take_refresh_lock(const ctx::Context& c, profile::Store& store, std::chrono::nanoseconds wait,
                                     const std::string& name, const char* busy) {
    auto lock = store.LockCredential(c.with_timeout(std::chrono::duration_cast<ctx::Clock::duration>(wait)), name);
    if (lock.ok()) return Held(std::move(*lock));
    if (c.done()) {
        errs::Error cause = c.cause() ? c.cause() : c.err();
        return errs::Error(std::make_shared<LockWaitEnded>(name, cause));
    }
    // Only a lock that stayed busy means another process; a lock file that
    // cannot be opened (a directory in its place, a read-only home) is
    // reported as what it is.
    if (!errs::is(lock.error(), ports::ErrLockUnavailable())) {
        return clierr::New(clierr::kAuthRequired, "could not take the refresh lock of profile " +
                                                      errs::outside(text::quote(name)) + ": " +
                                                      errs::text_parts(lock.error()));
    }
    return clierr::New(clierr::kAuthRequired, std::string(busy) + text::quote(name));
}

ctx::Context persist_context() { return ctx::Context::background().with_timeout(kRefreshLockWait); }

}  // namespace internal

namespace {

using internal::refuse;

bool is_oauth(const profile::CredentialKind& k) { return k.str() == "oauth"; }

}  // namespace

bool CompleteBundle(const ports::TokenBundle& b) {
    const auto& id = b.Identity;
    return !b.AccessToken.empty() && !b.RefreshToken.empty() && !id.TenantID.empty() && !id.TenantSlug.empty() &&
           !id.SharedUserID.empty() && !id.TenantUserID.empty() && !id.TenantIdentityID.empty();
}

namespace internal {

errs::Error incomplete_bundle() {
    return refuse("the platform did not return a complete token pair and canonical identity metadata");
}

profile::Profile oauth_profile(const std::string& name, const std::string& host, const ports::TenantIdentity& id) {
    profile::Profile p;
    p.Name = name;
    p.Host = host;
    p.TenantID = id.TenantID;
    p.TenantSlug = id.TenantSlug;
    p.TenantName = id.TenantName;
    p.SharedUserID = id.SharedUserID;
    p.TenantUserID = id.TenantUserID;
    p.TenantIdentityID = id.TenantIdentityID;
    p.CredentialKind = profile::CredentialKind("oauth");
    p.CredentialCapabilities = id.CredentialCapabilities;
    return p;
}

profile::Credential oauth_credential(const ports::TokenBundle& b) {
    profile::Credential cred;
    cred.AccessToken = b.AccessToken;
    cred.RefreshToken = b.RefreshToken;
    cred.ExpiresAt = b.ExpiresAt;
    cred.Kind = profile::CredentialKind("oauth");
    cred.TenantID = b.Identity.TenantID;
    return cred;
}

}  // namespace internal

errs::Status VerifyBundle(const ports::TokenBundle& b, const profile::Profile& p,
                          const std::optional<profile::Link>& link) {
    const auto& id = b.Identity;
    if (!CompleteBundle(b)) return internal::incomplete_bundle();
    if (id.TenantID != p.TenantID || (!p.SharedUserID.empty() && p.SharedUserID != id.SharedUserID) ||
        (!p.TenantUserID.empty() && p.TenantUserID != id.TenantUserID) ||
        (!p.TenantIdentityID.empty() && p.TenantIdentityID != id.TenantIdentityID)) {
        return refuse("refreshed identity disagrees with stored profile; refusing the request");
    }
    if (link && !link->TenantID.empty() && link->TenantID != id.TenantID) {
        return refuse("refreshed Tenant disagrees with this checkout's binding");
    }
    return {};
}

errs::Result<Service::Fresh> Service::ensureFresh(const ctx::Context& c, bool check_binding,
                                                  const std::string& stale_token, const profile::Profile& p,
                                                  const profile::Credential& cred) const {
    if (!is_oauth(cred.Kind)) return Fresh{cred, p};
    const auto margin = std::chrono::nanoseconds(kRefreshMargin).count();
    if (stale_token.empty() && cred.ExpiresAt > now().add_nanos(margin)) return Fresh{cred, p};

    VX_ASSIGN_OR_RETURN(internal::Held held,
                        internal::take_refresh_lock(c, *store, refresh_lock_wait, p.Name,
                                                    "another process is refreshing profile "));

    auto current = store->Get(c, p.Name);
    if (!current.ok()) return current.error();
    if (!SameOrigin(current->Host, p.Host)) {
        return refuse("profile host changed while refreshing; refusing the request");
    }
    if (check_binding) VX_RETURN_IF_ERROR(checkLocalBinding(current->Name, *current));
    auto stored = store->GetCredential(c, current->Name, current->TenantID);
    if (!stored.ok()) return stored.error();
    hold(*stored);

    // Another process may have refreshed while this one waited for the lock.
    if (!stale_token.empty() ? stored->AccessToken != stale_token : stored->ExpiresAt > now().add_nanos(margin)) {
        return Fresh{std::move(*stored), std::move(*current)};
    }
    if (stored->RefreshToken.empty()) {
        return refuse("credential cannot be refreshed -- run `vexamoor auth login`");
    }
    auto bundle = api->Refresh(c, current->Host, stored->RefreshToken);
    if (!bundle.ok()) return bundle.error();
    hold(*bundle);
    VX_RETURN_IF_ERROR(VerifyBundle(*bundle, *current, check_binding ? runtime.CheckoutLink : std::nullopt));

    // The platform may have spent the old refresh token: the new pair is
    // written even when the command is interrupted or out of time from here
    // on, or the profile would be left with nothing that works.
    const ctx::Context persist = internal::persist_context();
    profile::Credential next = internal::oauth_credential(*bundle);
    VX_RETURN_IF_ERROR(store->StoreCredential(persist, current->Name, next));
    profile::Profile saved = internal::oauth_profile(current->Name, current->Host, bundle->Identity);
    VX_RETURN_IF_ERROR(store->Put(persist, saved));

    auto user = validateLive(c, next.AccessToken, check_binding, saved);
    if (!user.ok()) return user.error();
    return Fresh{std::move(next), std::move(saved)};
}

errs::Result<ports::UserContext> Service::validateLive(const ctx::Context& c, const std::string& access_token,
                                                       bool check_binding, const profile::Profile& p) const {
    auto user = api->CurrentUser(c, p.Host, access_token);
    if (!user.ok()) return user.error();
    if (!user->Active || user->CurrentTenantID.empty()) {
        return refuse("authenticated credential has no active membership in its current Tenant");
    }
    if (user->CurrentTenantID != p.TenantID) {
        return refuse("authenticated Tenant disagrees with stored profile; run `vexamoor auth login`");
    }
    if (!p.SharedUserID.empty() && p.SharedUserID != user->UserID) {
        return refuse("authenticated identity disagrees with stored profile; run `vexamoor auth login`");
    }
    const auto& link = runtime.CheckoutLink;
    if (check_binding && link && !link->TenantID.empty() && link->TenantID != user->CurrentTenantID) {
        return refuse("authenticated Tenant disagrees with this checkout's binding");
    }
    return std::move(*user);
}

errs::Result<Service::Fresh> Service::waitForCredentialTransition(const ctx::Context& c,
                                                                  const profile::Profile& p) const {
    VX_ASSIGN_OR_RETURN(internal::Held held,
                        internal::take_refresh_lock(c, *store, refresh_lock_wait, p.Name, internal::kUpdatingBusy));

    auto current = store->Get(c, p.Name);
    if (!current.ok()) {
        if (errs::is(current.error(), profile::ErrProfileNotFound())) return ports::ErrSecretNotFound();
        return current.error();
    }
    if (!SameOrigin(current->Host, p.Host)) {
        return refuse("profile host changed while updating credentials; refusing the request");
    }
    VX_RETURN_IF_ERROR(checkLocalBinding(current->Name, *current));
    auto stored = store->GetCredential(c, current->Name, current->TenantID);
    if (!stored.ok()) {
        if (errs::is(stored.error(), profile::ErrCredentialTransition())) return ports::ErrSecretNotFound();
        return stored.error();
    }
    hold(*stored);
    return Fresh{std::move(*stored), std::move(*current)};
}

}  // namespace vexamoor::auth
