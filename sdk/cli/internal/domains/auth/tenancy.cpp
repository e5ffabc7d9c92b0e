// Changing a saved login without a new sign-in (moving an OAuth profile to
// another Tenant of the same user, logging out) and the signed-in user's
// personal access tokens on the platform.
#include <limits>

#include "clierr/clierr.h"
#include "domains/auth/auth.h"
#include "domains/auth/internal.h"
#include "text/text.h"

namespace vexamoor::auth {
namespace {

using internal::refuse;

// Nanoseconds per day, 86,400,000,000,000; CreatePAT uses it both to bound --days and to compute
// the expiry.
constexpr int64_t kNanosPerDay = int64_t(24) * 3600 * 1000000000;

}  // namespace

// Allows anything when there is no link or the link names no Tenant. Otherwise the profile pin is
// checked first, then the host for version 2 or later links that name one, and last the target,
// which may match the link's Tenant ID or slug.
errs::Status Service::checkSwitchBinding(const std::string& target, const profile::Profile& p) const {
    const auto& link = runtime.CheckoutLink;
    if (!link || link->TenantID.empty()) return {};
    if (!link->Profile.empty() && link->Profile != p.Name) {
        return clierr::New(clierr::kAuthRequired, "this checkout is pinned to profile " +
                                                      errs::outside(text::quote(link->Profile)) + ", not " +
                                                      errs::outside(text::quote(p.Name)));
    }
    if (link->Version >= 2 && !link->Host.empty() && !SameOrigin(link->Host, p.Host)) {
        return refuse("this checkout is pinned to another platform host; relink the checkout");
    }
    if (target != link->TenantID && target != link->TenantSlug) {
        return refuse("this checkout is pinned to another Tenant; switch outside it or relink the checkout");
    }
    return {};
}

// Cheap refusals and discovery run before the lock. Everything is then re-read and re-checked
// under it before the refresh token is spent.
errs::Result<profile::Profile> Service::SwitchTenant(const ctx::Context& c, const std::string& target,
                                                     const std::string& profile) const {
    if (auto e = startupErrors()) return e;
    if (environmentCredential()) return refuse("VEXAMOOR_TOKEN is tenant-bound for this process and cannot be switched");
    auto selected = selectedProfile(c, profile);
    if (!selected.ok()) return selected.error();
    const std::string name = *selected;
    // Any store error, not only a missing profile, becomes the login hint.
    auto before = store->Get(c, name);
    if (!before.ok()) {
        return clierr::New(clierr::kAuthRequired, "profile " + errs::outside(text::quote(name)) +
                                                      " is not configured -- run `vexamoor auth login`");
    }
    const std::string kind = before->CredentialKind.str();
    if (kind == "pat" || kind == "bearer") {
        return refuse("personal access tokens are tenant-bound and cannot switch tenants; log in with OAuth");
    }
    VX_RETURN_IF_ERROR(checkSwitchBinding(target, *before));
    auto d = api->Discover(c, before->Host);
    if (!d.ok()) return d.error();
    const std::string origin = d->ControlPlane;
    // The control plane from discovery must match the stored host, and it is the origin used for
    // the switch request.
    if (!SameOrigin(origin, before->Host)) return refuse("profile host disagrees with the platform's canonical issuer");

    // The held lock lives until return, covering the re-read, the grant and the writes; a busy
    // lock or an expired deadline ends the call here.
    VX_ASSIGN_OR_RETURN(internal::Held held,
                        internal::take_refresh_lock(c, *store, refresh_lock_wait, name, internal::kUpdatingBusy));
    // Re-read under the lock because another process may have changed the profile since the first
    // read.
    auto current = store->Get(c, name);
    if (!current.ok()) return current.error();
    if (!SameOrigin(current->Host, origin)) {
        return refuse("profile host changed while switching Tenant; refusing the request");
    }
    VX_RETURN_IF_ERROR(checkSwitchBinding(target, *current));
    auto cred = store->GetCredential(c, name, current->TenantID);
    if (cred.ok()) hold(*cred);
    if (!cred.ok() || cred->RefreshToken.empty()) {
        return refuse("tenant switching requires an active OAuth session -- run `vexamoor auth login`");
    }
    auto bundle = api->SwitchTenant(c, origin, cred->RefreshToken, target);
    if (!bundle.ok()) return bundle.error();
    hold(*bundle);
    // CompleteBundle must pass before the identity is used; an answer without a TenantIdentityID,
    // for example, is refused.
    if (!CompleteBundle(*bundle)) return internal::incomplete_bundle();
    const auto& id = bundle->Identity;
    if (target != id.TenantID && target != id.TenantSlug) return refuse("the platform switched to an unexpected Tenant");
    // A stored profile with an empty SharedUserID accepts any returned user.
    if (!current->SharedUserID.empty() && current->SharedUserID != id.SharedUserID) {
        return refuse("Tenant switch returned another authenticated identity; refusing the request");
    }

    // The old refresh token is spent: the new credential is written even when
    // the command is interrupted from here on.
    const ctx::Context persist = internal::persist_context();
    profile::Profile next = internal::oauth_profile(name, current->Host, id);
    // The credential is written before the profile, both on the persist context.
    VX_RETURN_IF_ERROR(store->StoreCredential(persist, name, internal::oauth_credential(*bundle)));
    VX_RETURN_IF_ERROR(store->Put(persist, next));
    // The old Tenant's credential is deleted only when the Tenant changed; a switch to the same
    // Tenant keeps the credential just written.
    if (!current->TenantID.empty() && current->TenantID != id.TenantID) {
        VX_RETURN_IF_ERROR(store->DeleteCredentials(persist, name, current->TenantID));
    }
    // Validation runs after the writes, so an error here returns with the new credential and
    // profile already stored.
    auto user = validateLive(c, bundle->AccessToken, true, next);
    if (!user.ok()) return user.error();
    return next;
}

// Neither startup errors nor an environment token stop it. The profile entry is kept, and the
// empty Tenant passed to DeleteCredentials removes the profile's credentials for every Tenant.
errs::Result<std::string> Service::Logout(const ctx::Context& c, const std::string& profile) const {
    auto selected = selectedProfile(c, profile);
    if (!selected.ok()) return selected.error();
    const std::string name = *selected;
    VX_ASSIGN_OR_RETURN(internal::Held held,
                        internal::take_refresh_lock(c, *store, refresh_lock_wait, name, internal::kUpdatingBusy));
    VX_RETURN_IF_ERROR(store->ClearPendingLogin(name));
    VX_RETURN_IF_ERROR(store->DeleteCredentials(c, name, ""));
    return name;
}

errs::Result<ports::PersonalAccessToken> Service::CreatePAT(const ctx::Context& c, const std::string& name,
                                                            int64_t days, const std::string& profile) const {
    // Both --days checks run before Resolve, so they fail without a profile or a request.
    if (days < 1) return clierr::NewPublic(clierr::kInvalidArgument, "--days must be positive");
    // Refuses any count whose nanosecond product would overflow int64_t, that is more than 106,751
    // days; 2^50 days is refused here.
    if (days > std::numeric_limits<int64_t>::max() / kNanosPerDay) {
        return clierr::NewPublic(clierr::kInvalidArgument, "--days is too large");
    }
    auto s = Resolve(c, profile);
    if (!s.ok()) return s.error();
    // The expiry is now plus a fixed number of nanoseconds per day, not calendar days.
    auto created = api->CreatePAT(c, s->Host, s->Token, name, now().add_nanos(days * kNanosPerDay));
    // Registers the new token among held secrets only when creation succeeded.
    if (created.ok()) hold(created->Token);
    return created;
}

errs::Result<std::vector<ports::PersonalAccessToken>> Service::ListPATs(const ctx::Context& c,
                                                                        const std::string& profile) const {
    auto s = Resolve(c, profile);
    if (!s.ok()) return s.error();
    return api->ListPATs(c, s->Host, s->Token);
}

errs::Status Service::RevokePAT(const ctx::Context& c, const std::string& token_id, const std::string& profile) const {
    auto s = Resolve(c, profile);
    if (!s.ok()) return s.error();
    return api->RevokePAT(c, s->Host, s->Token, token_id);
}

}  // namespace vexamoor::auth
