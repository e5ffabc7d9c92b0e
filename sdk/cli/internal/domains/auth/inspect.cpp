// What local state alone says about the credential a command would use, for
// diagnostics: no network call, no refresh, no lock, no write.
#include "clierr/clierr.h"
#include "domains/auth/auth.h"
#include "ports/failure.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::auth {

std::string InspectionOrigin(std::string_view host) {
    std::string s = text::trim_space(host);
    if (!s.starts_with("http://") && !s.starts_with("https://")) {
        if (s.find("://") != std::string::npos) return {};
        s = "https://" + s;
    }
    auto u = urlx::parse(s);
    if (!u.ok() || u->hostname().empty() || (u->scheme != "http" && u->scheme != "https")) return {};
    return u->scheme + "://" + u->host;
}

// Fills the record one step at a time and returns it next to any error, so a failure still comes
// back with whatever was already known. With nothing stored, the record has the default profile
// name, the status the tests see as "missing", and no error.
std::pair<LocalInspection, errs::Error> Service::InspectLocal(const ctx::Context& c,
                                                              const std::string& profile) const {
    LocalInspection r;
    if (c.done()) return {r, c.err()};
    if (runtime.InitializationError) return {r, runtime.InitializationError};
    // An environment credential wins over any stored profile, and the store is never read for it.
    if (environmentCredential()) {
        r.Profile = profile.empty() ? runtime.EnvironmentProfile : profile;
        r.Host = InspectionOrigin(runtime.EnvironmentHost);
        r.TenantID = runtime.EnvironmentTenantID;
        r.CredentialKind = "env";
        r.CredentialStatus = "available";
        return {r, nullptr};
    }
    auto name = selectedProfile(c, profile);
    if (!name.ok()) return {r, name.error()};
    r.Profile = *name;
    // The parked login is read before the profile, so it is reported even when no profile exists
    // yet.
    auto pending = store->ReadPendingLogin(*name);
    if (!pending.ok()) return {r, pending.error()};
    if (*pending) {
        r.PendingLogin = true;
        r.PendingExpiresAt = (*pending)->ExpiresAt.utc();
    }
    auto p = store->Get(c, *name);
    if (!p.ok()) {
        // A missing profile is not an error; the record then carries only the name and any parked
        // login.
        if (errs::is(p.error(), profile::ErrProfileNotFound())) return {r, nullptr};
        return {r, p.error()};
    }
    r.Host = InspectionOrigin(p->Host);
    r.TenantID = p->TenantID;
    r.CredentialKind = p->CredentialKind.str();
    auto cred = store->GetCredential(c, *name, p->TenantID);
    if (!cred.ok()) {
        // A missing secret still returns the profile's host, Tenant and kind, with no status set.
        if (errs::is(cred.error(), ports::ErrSecretNotFound())) return {r, nullptr};
        if (errs::is(cred.error(), profile::ErrCredentialTransition())) {
            r.CredentialStatus = "transition";
            return {r, nullptr};
        }
        return {r, cred.error()};
    }
    // A credential found under this profile and Tenant can still name another Tenant inside its
    // own record. A credential with an empty TenantID skips this check.
    if (!cred->TenantID.empty() && cred->TenantID != p->TenantID) {
        return {r, clierr::NewPublic(clierr::kAuthRequired,
                                     "stored credential disagrees with the selected profile Tenant; run `vexamoor auth "
                                     "login`")};
    }
    if (cred->AccessToken.empty()) return {r, nullptr};
    r.CredentialKind = cred->Kind.str();
    r.CredentialStatus = "available";
    // Only OAuth credentials with a non-zero expiry report one. A pat stays "available" whatever
    // its stored expiry.
    if (r.CredentialKind == "oauth" && !cred->ExpiresAt.is_zero()) {
        r.ExpiresAt = cred->ExpiresAt.utc();
        r.ExpiryKnown = true;
        // An expiry equal to now counts as expired, since it must be strictly later.
        if (!(cred->ExpiresAt > now())) r.CredentialStatus = "expired";
    }
    return {r, nullptr};
}

}  // namespace vexamoor::auth
