// Session resolution: which credential a command uses (sandbox credential,
// environment token or saved profile, in that order), checked against the
// checkout link and the platform, plus the small operations built on it.
#include "clierr/clierr.h"
#include "domains/auth/auth.h"
#include "ports/failure.h"
#include "text/text.h"

namespace vexamoor::auth {

// Shared path behind Resolve, ResolveDetached and ResolveForInspection. Any recorded startup
// failure stops it first. It then takes an environment credential or a saved profile, checks the
// checkout binding when check_binding is set, loads discovery and builds the session. A session
// that fails on a cached discovery goes to rediscoverAfterFailure instead of straight back.
errs::Result<Session> Service::resolve(const ctx::Context& c, const std::string& profile, bool check_binding,
                                       bool explicit_profile_first, bool inspection) const {
    if (runtime.InitializationError || runtime.CheckoutDiscoveryError) {
        return errs::join({runtime.InitializationError, runtime.CheckoutDiscoveryError});
    }
    // The environment token wins unless explicit_profile_first is set and a profile was named
    // outside a sandbox. ResolveDetached with "work" falls through to the profile, while Resolve
    // with "home" and ResolveDetached with an empty name both take the token.
    if (!runtime.EnvironmentToken.empty() && (!explicit_profile_first || profile.empty() || runtime.Sandbox)) {
        // Registers the token among the service's held secrets before either branch runs, so it is
        // held even when resolution fails.
        hold(runtime.EnvironmentToken);
        if (runtime.Sandbox) return resolveSandbox(profile);
        return resolveEnvironment(c, profile, check_binding);
    }
    auto name = selectedProfile(c, profile);
    if (!name.ok()) return name.error();
    auto p = store->Get(c, *name);
    if (!p.ok()) {
        // Only a missing profile becomes the login hint with kAuthRequired (exit code 3); any
        // other store error passes through unchanged.
        if (errs::is(p.error(), profile::ErrProfileNotFound())) {
            return clierr::New(clierr::kAuthRequired, "profile " + errs::outside(text::quote(*name)) +
                                                          " is not configured -- run `vexamoor auth login`");
        }
        return p.error();
    }
    // Binding is checked against the name the caller asked for, before any network request.
    if (check_binding) VX_RETURN_IF_ERROR(checkLocalBinding(profile, *p));
    auto d = discover(c, inspection, *p);
    if (!d.ok()) return d.error();
    auto s = profileSession(c, profile, *p, d->doc, check_binding, inspection);
    if (!s.ok() && d->cached) return rediscoverAfterFailure(c, s.error(), *p);
    return s;
}

// Precedence is the explicit name, then the profile the checkout link names, then the store's
// active profile, which is given runtime.EnvironmentProfile.
errs::Result<std::string> Service::selectedProfile(const ctx::Context& c, const std::string& profile) const {
    if (!profile.empty()) return profile;
    if (runtime.CheckoutLink && !runtime.CheckoutLink->Profile.empty()) return runtime.CheckoutLink->Profile;
    return store->ActiveName(c, runtime.EnvironmentProfile);
}

// Takes the profile by value because a transition wait or a refresh can replace it, and the
// session is built from whichever copy is current at the end.
errs::Result<Session> Service::profileSession(const ctx::Context& c, const std::string& requested, profile::Profile p,
                                              const ports::PlatformDiscovery& d, bool check_binding,
                                              bool inspection) const {
    auto cred = store->GetCredential(c, p.Name, p.TenantID);
    // Only non-inspection calls wait out a credential transition; an error from the wait replaces
    // the original and goes through the same mapping below.
    if (!cred.ok() && !inspection && errs::is(cred.error(), profile::ErrCredentialTransition())) {
        auto waited = waitForCredentialTransition(c, p);
        if (waited.ok()) {
            p = waited->profile;
            cred = std::move(waited->credential);
        } else {
            cred = waited.error();
        }
    }
    if (!cred.ok()) {
        if (errs::is(cred.error(), ports::ErrSecretNotFound())) {
            return clierr::New(
                clierr::kAuthRequired,
                "no stored token for profile " + errs::outside(text::quote(p.Name)) + " -- run `vexamoor auth login`");
        }
        return cred.error();
    }
    profile::Credential credential = std::move(*cred);
    hold(credential);
    // Inspection never refreshes. An empty access token fails for any kind, and an OAuth
    // credential fails once ExpiresAt is not after now, so a token 30 seconds from expiry still
    // passes.
    if (inspection) {
        if (credential.AccessToken.empty() ||
            (credential.Kind.str() == "oauth" && !(credential.ExpiresAt > now()))) {
            return clierr::NewPublic(clierr::kAuthRequired,
                                     "stored credential is missing or expired; run `vexamoor auth status` to refresh it");
        }
    } else {
        // Passes an empty token here; the forced retry below passes the access token the platform
        // rejected.
        auto fresh = ensureFresh(c, check_binding, "", p, credential);
        if (!fresh.ok()) return fresh.error();
        credential = std::move(fresh->credential);
        p = std::move(fresh->profile);
    }
    // Checked again after ensureFresh because it may have returned a different profile.
    if (check_binding) VX_RETURN_IF_ERROR(checkLocalBinding(requested, p));
    auto user = validateLive(c, credential.AccessToken, check_binding, p);
    // A stale token generation on an OAuth credential buys one forced refresh and one more
    // validation, and that second answer is final. Other kinds, and inspection, keep the stale
    // error.
    if (!inspection && !user.ok() && errs::is(user.error(), ports::ErrStaleTokenGeneration()) &&
        credential.Kind.str() == "oauth") {
        auto fresh = ensureFresh(c, check_binding, credential.AccessToken, p, credential);
        if (!fresh.ok()) return fresh.error();
        credential = std::move(fresh->credential);
        p = std::move(fresh->profile);
        user = validateLive(c, credential.AccessToken, check_binding, p);
    }
    if (!user.ok()) return user.error();

    Session s;
    s.ProfileName = p.Name;
    s.Host = p.Host;
    // An empty runtime gateway falls back to the profile host.
    s.FunctionGateway = runtime.FunctionGateway.empty() ? p.Host : runtime.FunctionGateway;
    s.GitOrigin = d.Git;
    s.Token = credential.AccessToken;
    s.TenantID = p.TenantID;
    s.TenantSlug = p.TenantSlug;
    s.TenantName = p.TenantName;
    s.SharedUserID = p.SharedUserID;
    s.TenantUserID = p.TenantUserID;
    s.TenantIdentityID = p.TenantIdentityID;
    s.CredentialKind = p.CredentialKind;
    s.CredentialCapabilities = p.CredentialCapabilities;
    s.ExpiresAt = credential.ExpiresAt;
    s.WorkspaceRoot = runtime.WorkspaceRoot;
    s.Link = runtime.CheckoutLink;
    // Features must be copied before User is moved out of the result on the next line.
    s.Features = user->Features;
    s.User = std::move(*user);
    return s;
}

namespace {
// Only the address of this variable serves as a private context key; its value is never read.
const char kAggregateScopeKey = 0;
}  // namespace

ctx::Context WithAggregateWorkspaceScope(const ctx::Context& c) {
    return c.with_value(&kAggregateScopeKey, std::make_shared<const bool>(true));
}

bool AggregateWorkspaceScope(const ctx::Context& c) {
    auto v = c.value(&kAggregateScopeKey);
    // A context without the key, or holding false, means no aggregate scope.
    return v && *static_cast<const bool*>(v.get());
}

// Checks the binding and lets an environment token win over a named profile. A Workspace-bound
// session used with aggregate Workspace scope is refused with kPermissionDenied.
errs::Result<Session> Service::Resolve(const ctx::Context& c, const std::string& profile) const {
    auto s = resolve(c, profile, true, false, false);
    if (s.ok() && AggregateWorkspaceScope(c) && !s->BoundWorkspaceID.empty()) {
        return clierr::NewPublic(clierr::kPermissionDenied,
                                 "Workspace-bound credentials cannot select --all-workspaces");
    }
    return s;
}

// Skips the checkout binding and lets a named profile win over an environment token outside a
// sandbox.
errs::Result<Session> Service::ResolveDetached(const ctx::Context& c, const std::string& profile) const {
    return resolve(c, profile, false, true, false);
}

// Checks the binding but neither waits for credential transitions nor refreshes.
errs::Result<Session> Service::ResolveForInspection(const ctx::Context& c, const std::string& profile) const {
    return resolve(c, profile, true, false, true);
}

errs::Status Service::SetupGit(const ctx::Context& c, const std::string& profile) const {
    auto s = Resolve(c, profile);
    if (!s.ok()) return s.error();
    if (s->TenantID.empty()) {
        return clierr::NewPublic(clierr::kAuthRequired, "an explicit canonical Tenant ID is required for ordinary Git");
    }
    if (s->GitOrigin.empty()) {
        return clierr::NewPublic(clierr::kAuthRequired, "the platform did not advertise an ordinary Git endpoint");
    }
    return git->Setup(c, s->GitOrigin);
}

errs::Result<std::vector<ports::TenantMembership>> Service::ListMemberships(const ctx::Context& c,
                                                                            const std::string& profile) const {
    auto s = Resolve(c, profile);
    if (!s.ok()) return s.error();
    // The session is resolved first even here; a sandbox environment session then gets an empty
    // list without a platform call.
    if (runtime.Sandbox && !runtime.EnvironmentToken.empty()) return std::vector<ports::TenantMembership>{};
    return api->Memberships(c, s->Host, s->Token);
}

Service Service::ForClone() const {
    Service copy = *this;
    // The discovery error is cleared only when the copy has neither a workspace root nor a
    // checkout link, so resolve on such a copy no longer stops on it.
    if (copy.runtime.WorkspaceRoot.empty() && !copy.runtime.CheckoutLink) copy.runtime.CheckoutDiscoveryError = nullptr;
    return copy;
}

// Joins first and last name with a space and trims whitespace at both ends. " Ada" and "Lovelace"
// give "Ada Lovelace", and two empty names give a single space, which trims to "".
std::string FullName(const ports::UserContext& u) {
    std::string s = u.FirstName + " " + u.LastName;
    const auto ws = " \t\n\r\v\f";
    const auto b = s.find_first_not_of(ws);
    // Past this point the string has a non-whitespace character, so find_last_not_of cannot return
    // npos.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace vexamoor::auth
