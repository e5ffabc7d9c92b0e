// Sessions that need no saved profile: an environment token (verified live on
// every resolution) and the platform sandbox's credential (taken as it is).
// Neither touches the profile store, the lookup cache or the refresh lock.
#include "clierr/clierr.h"
#include "domains/auth/auth.h"
#include "domains/auth/internal.h"
#include "uuid/uuid.h"

namespace vexamoor::auth {
namespace {

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

using internal::refuse;

}  // namespace

// Checks that need no network come first: the host, the Tenant and, when `check_binding` is set,
// the link's Tenant binding. Then come discovery, the link's host binding for versions above 1,
// and the live identity. Last, the current membership must exist and must match
// VEXAMOOR_TENANT_ID. The discovered control plane, not VEXAMOOR_HOST as written, becomes the
// session host. No profile store or cache is used.
errs::Result<Session> Service::resolveEnvironment(const ctx::Context& c, const std::string& profile,
                                                  bool check_binding) const {
    const Runtime& rt = runtime;
    if (rt.EnvironmentHost.empty()) return refuse("VEXAMOOR_HOST is required whenever VEXAMOOR_TOKEN is set");
    if (rt.EnvironmentTenantID.empty()) {
        return refuse("VEXAMOOR_TENANT_ID is required whenever VEXAMOOR_TOKEN is set");
    }
    const auto& link = rt.CheckoutLink;
    if (check_binding && link && !link->TenantID.empty() && link->TenantID != rt.EnvironmentTenantID) {
        return refuse("VEXAMOOR_TENANT_ID must match this checkout's Tenant binding");
    }
    // Name precedence is the argument, then the environment profile, then the link's profile, then
    // kDefaultProfile. The name only labels the session.
    std::string name = profile;
    if (name.empty()) name = rt.EnvironmentProfile;
    if (name.empty() && link && !link->Profile.empty()) name = link->Profile;
    if (name.empty()) name = std::string(profile::kDefaultProfile);

    auto d = api->Discover(c, rt.EnvironmentHost);
    if (!d.ok()) return d.error();
    // The host binding is compared with the discovered control plane. A version 1 link, or one
    // with an empty host, is never compared.
    if (check_binding && link && link->Version > 1 && !link->Host.empty() && !SameOrigin(link->Host, d->ControlPlane)) {
        return refuse("VEXAMOOR_HOST must match this checkout's host binding");
    }
    std::vector<ports::TenantMembership> memberships;
    ports::UserContext user;
    // Fills `memberships` and `user`; any failure is returned as it is.
    VX_RETURN_IF_ERROR(identity(c, d->ControlPlane, rt.EnvironmentToken, memberships, user));
    const ports::TenantMembership* current = CurrentMembership(memberships, user);
    // A null result, which the tests show for an inactive or missing membership, is refused.
    if (!current) return refuse("authenticated credential has no active membership in its current Tenant");
    if (current->ID != rt.EnvironmentTenantID) {
        return refuse("VEXAMOOR_TENANT_ID does not match the environment token's current Tenant");
    }

    Session s;
    s.ProfileName = name;
    s.Host = d->ControlPlane;
    s.GitOrigin = d->Git;
    // Without a configured gateway, functions are reached through the control plane.
    s.FunctionGateway = rt.FunctionGateway.empty() ? d->ControlPlane : rt.FunctionGateway;
    s.Token = rt.EnvironmentToken;
    s.EnvironmentTokenFile = rt.EnvironmentTokenFile;
    s.TenantID = current->ID;
    s.TenantSlug = current->Slug;
    s.TenantName = current->Name;
    s.SharedUserID = user.UserID;
    // ExpiresAt is never set, so an environment session carries a zero expiry.
    s.CredentialKind = profile::CredentialKind("env");
    s.CredentialCapabilities = user.Permissions;
    s.WorkspaceRoot = rt.WorkspaceRoot;
    s.Link = rt.CheckoutLink;
    s.BoundWorkspaceID = rt.EnvironmentWorkspaceID;
    s.Features = user.Features;
    s.User = std::move(user);
    return s;
}

// Makes no platform call and does no identity check. It needs host, gateway and token, and a
// Workspace ID that parses as a UUID. The Tenant ID is copied even when it is empty, and GitOrigin
// and Features stay unset.
errs::Result<Session> Service::resolveSandbox(const std::string& profile) const {
    const Runtime& rt = runtime;
    if (rt.EnvironmentHost.empty() || rt.FunctionGateway.empty() || rt.EnvironmentToken.empty()) {
        return refuse("incomplete VexaMoor sandbox runtime configuration");
    }
    if (!uuid::parse(rt.EnvironmentWorkspaceID).ok()) {
        return refuse("sandbox credentials are missing a valid Workspace binding");
    }
    Session s;
    // Without an explicit name the session is labelled "sandbox".
    s.ProfileName = profile.empty() ? "sandbox" : profile;
    s.Host = without_trailing_slashes(rt.EnvironmentHost);
    s.FunctionGateway = without_trailing_slashes(rt.FunctionGateway);
    s.Token = rt.EnvironmentToken;
    s.EnvironmentTokenFile = rt.EnvironmentTokenFile;
    s.TenantID = rt.EnvironmentTenantID;
    s.TenantSlug = rt.SandboxTenantSlug;
    s.WorkspaceRoot = rt.WorkspaceRoot;
    s.Link = rt.CheckoutLink;
    s.BoundWorkspaceID = rt.EnvironmentWorkspaceID;
    s.CredentialKind = profile::CredentialKind("env");
    return s;
}

}  // namespace vexamoor::auth
