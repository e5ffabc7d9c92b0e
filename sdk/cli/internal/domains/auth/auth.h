// The records that every part of the authentication service shares: the
// authentication facts read once at start-up (Runtime), the resolved identity
// of one command (Session), the platform operations the service needs (API),
// the Git set-up it calls after a login (GitSetup), and the small checks of
// origins, checkout bindings and live identity.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/auth/api.h"
#include "domains/profile/profile.h"
#include "errs/result.h"
#include "ports/records_identity.h"
#include "redact/redact.h"
#include "timeutil/time.h"

namespace vexamoor::auth {

// The authentication facts, filled once at start-up and only read afterwards.
struct Runtime {
    std::string EnvironmentToken;      // secret; the environment or sandbox credential
    std::string EnvironmentTokenFile;  // the file the sandbox token came from
    std::string EnvironmentHost;
    std::string FunctionGateway;
    std::string EnvironmentTenantID;
    std::string EnvironmentProfile;  // checked as a profile name wherever it is used
    std::string WorkspaceRoot;       // empty outside a checkout
    std::optional<profile::Link> CheckoutLink;
    bool Sandbox = false;
    std::string SandboxTenantSlug;
    std::string EnvironmentWorkspaceID;
    errs::Error InitializationError;     // makes every resolution fail
    errs::Error CheckoutDiscoveryError;  // met while finding the checkout root
};

// The resolved identity and endpoints of one command, passed by value.
struct Session {
    std::string ProfileName;
    std::string Host;
    std::string FunctionGateway;
    std::string BoundWorkspaceID;  // environment and sandbox credentials only
    std::string GitOrigin;
    std::string Token;  // secret: the bearer credential
    std::string EnvironmentTokenFile;
    std::string TenantID;
    std::string TenantSlug;
    std::string TenantName;
    std::string SharedUserID;
    std::string TenantUserID;
    std::string TenantIdentityID;
    profile::CredentialKind CredentialKind;
    std::vector<std::string> CredentialCapabilities;  // always a copy
    timeutil::Time ExpiresAt;                         // zero when unknown
    std::string WorkspaceRoot;
    std::optional<profile::Link> Link;
    ports::UserContext User;
    std::optional<ports::TenantFeatures> Features;
};

// The authentication service's collaborators; its operations build on these.
struct Service {
    API* api = nullptr;
    profile::Store* store = nullptr;
    GitSetup* git = nullptr;
    // Every token the service loads, receives or refreshes goes here, so that
    // no failure shows it; may be null.
    redact::Registry* secrets = nullptr;
    Runtime runtime;
    std::function<timeutil::Time()> now = [] { return timeutil::Time::now(); };
    // Waits for the duration or until the context ends; false when it ended first.
    std::function<bool(const ctx::Context&, std::chrono::nanoseconds)> sleep =
        [](const ctx::Context& c, std::chrono::nanoseconds d) { return c.sleep_for(d); };
    // How long a refresh waits for another process holding the profile's
    // refresh lock (kRefreshLockWait; shorter in tests).
    std::chrono::nanoseconds refresh_lock_wait = std::chrono::seconds(30);

    // --- session resolution ---
    // The session of a command, with the checkout-binding checks; refuses a
    // Workspace-bound credential when the context carries the all-Workspaces
    // scope (--all-workspaces).
    errs::Result<Session> Resolve(const ctx::Context& c, const std::string& profile) const;
    // Without checkout-binding checks; an explicit profile beats an
    // environment token (not a sandbox credential).
    errs::Result<Session> ResolveDetached(const ctx::Context& c, const std::string& profile) const;
    // For diagnostics: live discovery, no cache, no refresh, no waiting.
    errs::Result<Session> ResolveForInspection(const ctx::Context& c, const std::string& profile) const;
    errs::Status SetupGit(const ctx::Context& c, const std::string& profile) const;
    errs::Result<std::vector<ports::TenantMembership>> ListMemberships(const ctx::Context& c,
                                                                       const std::string& profile) const;
    // A copy for cloning, which may start where checkout discovery failed.
    Service ForClone() const;

    // --- the steps, public for tests and the login operations ---
    errs::Result<Session> resolve(const ctx::Context& c, const std::string& profile, bool check_binding,
                                  bool explicit_profile_first, bool inspection) const;
    errs::Result<std::string> selectedProfile(const ctx::Context& c, const std::string& profile) const;
    errs::Result<Session> profileSession(const ctx::Context& c, const std::string& requested, profile::Profile p,
                                         const ports::PlatformDiscovery& d, bool check_binding,
                                         bool inspection) const;
    errs::Result<Session> resolveEnvironment(const ctx::Context& c, const std::string& profile,
                                             bool check_binding) const;
    errs::Result<Session> resolveSandbox(const std::string& profile) const;

    struct Discovery {
        ports::PlatformDiscovery doc;
        bool cached = false;
    };
    errs::Result<Discovery> discover(const ctx::Context& c, bool inspection, const profile::Profile& p) const;
    errs::Result<ports::PlatformDiscovery> liveDiscovery(const ctx::Context& c, const profile::Profile& p) const;
    errs::Error rediscoverAfterFailure(const ctx::Context& c, errs::Error failure, const profile::Profile& p) const;

    struct Fresh {
        profile::Credential credential;
        profile::Profile profile;
    };
    // The credential to use: unchanged while it is fresh, else refreshed once
    // across processes under the profile's refresh lock. A non-empty
    // `stale_token` forces the refresh unless another process already
    // replaced that token.
    errs::Result<Fresh> ensureFresh(const ctx::Context& c, bool check_binding, const std::string& stale_token,
                                    const profile::Profile& p, const profile::Credential& cred) const;
    errs::Result<ports::UserContext> validateLive(const ctx::Context& c, const std::string& access_token,
                                                  bool check_binding, const profile::Profile& p) const;
    errs::Result<Fresh> waitForCredentialTransition(const ctx::Context& c, const profile::Profile& p) const;

    // Remembers tokens in `secrets`.
    void hold(std::string_view token) const;
    void hold(const profile::Credential& cred) const;

    // A profile against the checkout link of the runtime facts.
    errs::Status checkLocalBinding(const std::string& requested, const profile::Profile& p) const;
    // The live user context and Tenant memberships of a token.
    errs::Status identity(const ctx::Context& c, const std::string& origin, const std::string& access_token,
                          std::vector<ports::TenantMembership>& memberships, ports::UserContext& user) const;
};

// How long before its expiry an OAuth access token is refreshed, and how long
// a refresh waits for another process holding the profile's refresh lock.
inline constexpr std::chrono::seconds kRefreshMargin{60};
inline constexpr std::chrono::seconds kRefreshLockWait{30};
// How long a discovery document stays in the lookup cache.
inline constexpr std::chrono::hours kDiscoveryLifetime{168};

// Checks a refreshed (or detached-login) bundle against the stored profile
// and, when given, the checkout link.
errs::Status VerifyBundle(const ports::TokenBundle& b, const profile::Profile& p,
                          const std::optional<profile::Link>& link);

// The all-Workspaces scope of --all-workspaces, carried by the command's context.
ctx::Context WithAggregateWorkspaceScope(const ctx::Context& c);
bool AggregateWorkspaceScope(const ctx::Context& c);

// The user's first and last name joined by one space, trimmed.
std::string FullName(const ports::UserContext& u);

// Two origins are the same when equal after every trailing "/" is removed.
bool SameOrigin(std::string_view a, std::string_view b);

// A profile against a checkout link (none: nothing to check). `requested` is
// the profile name the command asked for, empty when none was asked for.
errs::Status CheckLocalBinding(const std::optional<profile::Link>& link, const std::string& requested,
                               const profile::Profile& p);

}  // namespace vexamoor::auth
