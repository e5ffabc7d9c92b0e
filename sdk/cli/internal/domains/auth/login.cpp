// Logging in: the interactive device login, the token login, and the steps
// every login shares (checkout-binding checks before anything is sent, the
// approved bundle turned into a verified profile, and the one way a login is
// written: git's credential helper first, then the writes under the
// profile's refresh lock).
#include "clierr/clierr.h"
#include "domains/auth/auth.h"
#include "domains/auth/internal.h"
#include "ports/failure.h"
#include "text/text.h"

namespace vexamoor::auth {
namespace {

using internal::kSlowDownStep;
using internal::refuse;

// The interval used when the challenge gives one below a nanosecond, that is zero or negative.
constexpr std::chrono::seconds kDefaultDeviceInterval{5};

// An empty requested name selects the default profile.
std::string profile_name(const std::string& requested) {
    return requested.empty() ? std::string(profile::kDefaultProfile) : requested;
}

// A token that never expires locally: only OAuth credentials are refreshed.
timeutil::Time no_local_expiry() { return timeutil::Time::from_unix(253402300799); }  // 9999-12-31T23:59:59Z

}  // namespace

// Returns null when neither startup error is set, and otherwise joins both, so neither hides the
// other.
errs::Error Service::startupErrors() const {
    if (!runtime.InitializationError && !runtime.CheckoutDiscoveryError) return nullptr;
    return errs::join({runtime.InitializationError, runtime.CheckoutDiscoveryError});
}

// Has three outcomes: the profile, an empty optional when it is not found, or any other store
// error passed through.
errs::Result<std::optional<profile::Profile>> Service::existingProfile(const ctx::Context& c,
                                                                       const std::string& name) const {
    auto p = store->Get(c, name);
    if (p.ok()) return std::optional<profile::Profile>(std::move(*p));
    if (errs::is(p.error(), profile::ErrProfileNotFound())) return std::optional<profile::Profile>();
    return p.error();
}

// Runs before any network call. It returns an empty status when the checkout has no link.
errs::Status Service::checkLoginRequest(const std::string& name, const std::string& requested_tenant) const {
    const auto& link = runtime.CheckoutLink;
    if (!link) return {};
    // A link with an empty profile binds no name. Otherwise a different name is refused with exit
    // status 3, and the names are quoted in the text.
    if (!link->Profile.empty() && link->Profile != name) {
        return clierr::New(clierr::kAuthRequired, "checkout is bound to profile " +
                                                      errs::outside(text::quote(link->Profile)) + ", not " +
                                                      errs::outside(text::quote(name)));
    }
    // The check is skipped when either side is empty. A requested Tenant matches the link by
    // either its ID or its slug.
    if (!requested_tenant.empty() && !link->TenantID.empty() && requested_tenant != link->TenantID &&
        requested_tenant != link->TenantSlug) {
        return refuse("this checkout is pinned to another Tenant; log in outside it or use its bound Tenant");
    }
    return {};
}

errs::Status Service::checkLoginHost(const std::string& origin) const {
    const auto& link = runtime.CheckoutLink;
    // Only link version 2 or later carries a host binding; a version 1 link with another host
    // passes.
    if (link && link->Version >= 2 && !link->Host.empty() && !SameOrigin(link->Host, origin)) {
        return refuse("checkout host binding disagrees with the login host");
    }
    return {};
}

errs::Result<Service::Fresh> Service::deviceProfile(const ctx::Context& c, const std::string& name,
                                                    const std::string& host, const std::string& requested_tenant,
                                                    ports::TokenBundle bundle, const BundleHook& hook) const {
    // Held before any check, so no failure from here on can show the tokens.
    hold(bundle);
    if (!CompleteBundle(bundle)) return internal::incomplete_bundle();
    const auto& id = bundle.Identity;
    // A switch happens only when the requested Tenant names neither the approved identity's ID nor
    // its slug. The switch is made with the approved refresh token.
    if (!requested_tenant.empty() && requested_tenant != id.TenantID && requested_tenant != id.TenantSlug) {
        // Copied because the bundle is replaced below, and the switched answer must belong to this
        // same user.
        const std::string user = id.SharedUserID;
        auto switched = api->SwitchTenant(c, host, bundle.RefreshToken, requested_tenant);
        if (!switched.ok()) return switched.error();
        hold(*switched);
        if (!CompleteBundle(*switched)) return internal::incomplete_bundle();
        if (switched->Identity.SharedUserID != user) {
            return refuse("Tenant switch returned another authenticated identity; refusing login");
        }
        bundle = std::move(*switched);
    }
    // The hook sees the final bundle, after any switch, and can refuse it before the live check.
    if (hook) VX_RETURN_IF_ERROR(hook(bundle));
    Fresh out{internal::oauth_credential(bundle), internal::oauth_profile(name, host, bundle.Identity)};
    // The new access token is checked against the platform before the local binding, so nothing is
    // written for a token the platform rejects.
    auto user = validateLive(c, bundle.AccessToken, true, out.profile);
    if (!user.ok()) return user.error();
    VX_RETURN_IF_ERROR(checkLocalBinding(name, out.profile));
    return out;
}

// Configures Git before the lock is taken, so a Git failure leaves the store untouched. The Held
// value releases the lock on every return after the writes.
errs::Status Service::persistLogin(const ctx::Context& c, const std::string& git_origin, const profile::Profile& p,
                                   const profile::Credential& cred) const {
    if (p.TenantID.empty()) return refuse("authenticated response did not identify a Tenant");
    if (git == nullptr) return errs::make("Git set-up is not available in this build");
    VX_RETURN_IF_ERROR(git->Setup(c, git_origin));
    VX_ASSIGN_OR_RETURN(internal::Held held,
                        internal::take_refresh_lock(c, *store, refresh_lock_wait, p.Name, internal::kUpdatingBusy));
    return persistLoginLocked(p, cred);
}

errs::Status Service::persistLoginLocked(const profile::Profile& p, const profile::Credential& cred) const {
    // The writes use the non-cancellable persist context, so a cancelled command cannot stop them
    // halfway once a device code or refresh token is spent.
    const ctx::Context persist = internal::persist_context();
    // Read before the Put, so the Tenant of the previous login is still known.
    auto existing = existingProfile(persist, p.Name);
    if (!existing.ok()) return existing.error();
    VX_RETURN_IF_ERROR(store->StoreCredential(persist, p.Name, cred));
    VX_RETURN_IF_ERROR(store->Put(persist, p));
    // The old Tenant's credential is deleted only after the new credential and profile are stored.
    // A relogin to the same Tenant, or a first login, deletes nothing.
    if (*existing && !(*existing)->TenantID.empty() && (*existing)->TenantID != p.TenantID) {
        VX_RETURN_IF_ERROR(store->DeleteCredentials(persist, p.Name, (*existing)->TenantID));
    }
    VX_RETURN_IF_ERROR(store->Use(persist, p.Name));
    (void)store->ForgetLookups(persist, p.Name);
    // The parked login is cleared last, after the profile is made active.
    return store->ClearPendingLogin(p.Name);
}

errs::Result<profile::Profile> Service::LoginDevice(const ctx::Context& c, const LoginDeviceRequest& req) const {
    if (auto e = startupErrors()) return e;
    const std::string name = profile_name(req.Profile);
    VX_RETURN_IF_ERROR(profile::ValidateName(name));
    VX_RETURN_IF_ERROR(checkLoginRequest(name, req.RequestedTenant));
    // Discovery gives both the control-plane origin used for the device flow and the Git origin
    // passed to persistLogin.
    auto d = api->Discover(c, req.Host);
    if (!d.ok()) return d.error();
    const std::string origin = d->ControlPlane;
    VX_RETURN_IF_ERROR(checkLoginHost(origin));
    auto device = api->StartDevice(c, origin);
    if (!device.ok()) return device.error();
    hold(device->DeviceCode);
    // Nothing the prompt shows may show the device code. The rest of the
    // challenge is taken as the platform gives it: the prompt blanks controls
    // in what it prints, and the loop polls for as long as the lifetime says.
    VX_RETURN_IF_ERROR(ValidateShownChallenge(*device));
    // The prompt runs before the first poll, so a prompt failure ends the login with nothing
    // polled or written.
    if (req.Prompt) VX_RETURN_IF_ERROR(req.Prompt(*device));

    // The deadline is fixed once, from now plus the challenge lifetime. Slow-down answers lengthen
    // the wait between polls but never extend the deadline.
    const timeutil::Time deadline = now().add_nanos(device->ExpiresIn.count());
    std::chrono::nanoseconds interval = device->Interval;
    if (interval < std::chrono::nanoseconds(1)) interval = kDefaultDeviceInterval;
    for (;;) {
        auto bundle = api->PollDevice(c, origin, device->DeviceCode);
        if (bundle.ok()) {
            auto made = deviceProfile(c, name, origin, req.RequestedTenant, std::move(*bundle), nullptr);
            if (!made.ok()) return made.error();
            VX_RETURN_IF_ERROR(persistLogin(c, d->Git, made->profile, made->credential));
            return std::move(made->profile);
        }
        if (errs::is(bundle.error(), ports::ErrSlowDown())) {
            // Each slow_down permanently adds 5 seconds. From the default interval, two slow
            // answers give sleeps of 10 and then 15, and every later sleep stays at 15.
            interval += kSlowDownStep;
        } else if (!errs::is(bundle.error(), ports::ErrAuthorizationPending())) {
            return bundle.error();
        }
        // Checked after a non-approval answer and before sleeping. A lifetime of 0 ends after the
        // first pending answer with no sleep. With a 12s lifetime and a 5s interval, polls at 0,
        // 5, 10 and 15 give sleeps {5,5,5}, and the poll at 15 ends the login.
        if (!(now() < deadline)) return refuse("device authorization expired before approval");
        // A failed sleep means the command was cancelled or hit its deadline, so its cause is
        // preferred over the bare context error.
        if (!sleep(c, interval)) return c.cause() ? c.cause() : c.err();
    }
}

errs::Result<profile::Profile> Service::LoginPAT(const ctx::Context& c, const LoginPATRequest& req) const {
    // Held first, so that no failure from here on can show it.
    hold(req.Token);
    if (auto e = startupErrors()) return e;
    const std::string name = profile_name(req.Profile);
    VX_RETURN_IF_ERROR(profile::ValidateName(name));
    VX_RETURN_IF_ERROR(checkLoginRequest(name, req.RequestedTenant));
    // A blank token is exit status 2 and is caught before Discover, so no request is sent.
    if (text::trim_space(req.Token).empty()) {
        return clierr::NewPublic(clierr::kInvalidArgument, "--token-stdin received an empty token");
    }
    auto d = api->Discover(c, req.Host);
    if (!d.ok()) return d.error();
    const std::string origin = d->ControlPlane;
    VX_RETURN_IF_ERROR(checkLoginHost(origin));
    std::vector<ports::TenantMembership> memberships;
    ports::UserContext user;
    // Fills both memberships and user from the platform with the token itself.
    VX_RETURN_IF_ERROR(identity(c, origin, req.Token, memberships, user));
    const ports::TenantMembership* chosen = CurrentMembership(memberships, user);
    // A null membership is refused, even when another active membership exists.
    if (!chosen) return refuse("authenticated credential has no active membership in its current Tenant");
    // A requested Tenant must be the token's own Tenant, matched by ID or slug. A token is never
    // switched to another Tenant.
    if (!req.RequestedTenant.empty() && req.RequestedTenant != chosen->ID && req.RequestedTenant != chosen->Slug) {
        return refuse("personal access tokens are tenant-bound; --tenant must match the authenticated tenant");
    }
    // The prefix test is case-sensitive. In the tests, "vm_pat_0123456789" is a pat, while
    // "vm_pat" and "vm_PAT_x" are bearer tokens.
    const profile::CredentialKind kind(std::string_view(req.Token).starts_with(kPATPrefix) ? "pat" : "bearer");
    profile::Profile p;
    p.Name = name;
    p.Host = origin;
    p.TenantID = chosen->ID;
    p.TenantSlug = chosen->Slug;
    p.TenantName = chosen->Name;
    p.SharedUserID = user.UserID;
    p.CredentialKind = kind;
    p.CredentialCapabilities = user.Permissions;
    profile::Credential cred;
    cred.AccessToken = req.Token;
    // Tokens get a far-future expiry, so they never look expired locally; only OAuth credentials
    // are refreshed.
    cred.ExpiresAt = no_local_expiry();
    cred.Kind = kind;
    cred.TenantID = chosen->ID;
    // The binding check runs after the identity call and before anything is written.
    VX_RETURN_IF_ERROR(checkLocalBinding(name, p));
    VX_RETURN_IF_ERROR(persistLogin(c, d->Git, p, cred));
    return p;
}

}  // namespace vexamoor::auth
