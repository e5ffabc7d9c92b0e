// The records that every part of the authentication service shares: the
// authentication facts read once at start-up (Runtime), the resolved identity
// of one command (Session), the platform operations the service needs (API),
// the Git set-up it calls after a login (GitSetup), and the small checks of
// origins, checkout bindings and live identity.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// A device login as the commands ask for it.
struct LoginDeviceRequest {
    std::string Host;             // as typed; discovery normalises it
    std::string Profile;          // empty: "default"
    std::string RequestedTenant;  // id or slug; empty: the Tenant the sign-in chose
    bool Restart = false;         // parked logins only: replace a parked one
    // Called once with the challenge before polling starts; its error ends
    // the login. The parked login never calls it.
    std::function<errs::Status(const ports::DeviceAuthorization&)> Prompt;
};

// A login with a token the user already has.
struct LoginPATRequest {
    std::string Host;
    std::string Profile;  // empty: "default"
    std::string Token;    // secret; used and stored exactly as given
    std::string RequestedTenant;
};

// Where a parked device login stands, as the commands show it.
struct DeviceLoginStatus {
    std::string State;  // "pending", "finalizing", "denied" or "expired"
    std::string Profile;
    std::string URL;  // the plain verification URL; empty once the code was redeemed
    std::string UserCode;
    timeutil::Time ExpiresAt;
    int64_t Interval = 0;  // whole seconds
    timeutil::Time NextPollAt;
    std::string PollCommand;
    std::string Hint;
    VX_FIELDS(DeviceLoginStatus, VX_F(State, "state"), VX_F(Profile, "profile"), VX_F(URL, "url"),
              VX_F(UserCode, "user_code"), VX_F(ExpiresAt, "expires_at"), VX_F(Interval, "interval"),
              VX_F(NextPollAt, "next_poll_at"), VX_F(PollCommand, "poll_command"), VX_F(Hint, "hint"))
};

// What local state alone says about the credential a command would use;
// nothing in it has been checked with the platform.
struct LocalInspection {
    std::string Profile;
    std::string Host;  // an origin; empty when unknown or unusable
    std::string TenantID;
    std::string CredentialKind;
    std::string CredentialStatus = "missing";  // "missing", "available", "expired" or "transition"
    std::optional<timeutil::Time> ExpiresAt;
    bool ExpiryKnown = false;
    bool Verified = false;
    bool PendingLogin = false;
    std::optional<timeutil::Time> PendingExpiresAt;
    VX_FIELDS(LocalInspection, VX_F(Profile, "profile"), VX_F(Host, "host"), VX_F(TenantID, "tenant_id"),
              VX_F(CredentialKind, "credential_kind"), VX_F(CredentialStatus, "credential_status"),
              VX_F(ExpiresAt, "expires_at"), VX_F(ExpiryKnown, "expiry_known"), VX_F(Verified, "verified"),
              VX_F(PendingLogin, "pending_login"), VX_F(PendingExpiresAt, "pending_expires_at"))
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

    // --- logins, Tenant switch, logout, personal access tokens ---
    // The interactive device login: waits for the approval, then saves the
    // profile, installs git's credential helper and makes the profile active.
    errs::Result<profile::Profile> LoginDevice(const ctx::Context& c, const LoginDeviceRequest& req) const;
    // A device login split over several processes: Begin parks it, each Poll
    // advances it by at most one platform poll and finishes it once approved
    // (none: nothing to report, or finished just now).
    errs::Result<DeviceLoginStatus> BeginDeviceLogin(const ctx::Context& c, const LoginDeviceRequest& req) const;
    errs::Result<std::optional<DeviceLoginStatus>> PollDeviceLogin(const ctx::Context& c,
                                                                   const std::string& profile) const;
    errs::Result<profile::Profile> LoginPAT(const ctx::Context& c, const LoginPATRequest& req) const;
    errs::Result<profile::Profile> SwitchTenant(const ctx::Context& c, const std::string& target,
                                                const std::string& profile) const;
    // Deletes every stored credential and the parked login of the profile;
    // returns the profile's name. The profile itself stays.
    errs::Result<std::string> Logout(const ctx::Context& c, const std::string& profile) const;
    errs::Result<ports::PersonalAccessToken> CreatePAT(const ctx::Context& c, const std::string& name, int64_t days,
                                                       const std::string& profile) const;
    errs::Result<std::vector<ports::PersonalAccessToken>> ListPATs(const ctx::Context& c,
                                                                   const std::string& profile) const;
    errs::Status RevokePAT(const ctx::Context& c, const std::string& token_id, const std::string& profile) const;
    // From local state only: no network, no refresh, no waiting, no writes.
    // The record holds what was learned also when an error is returned.
    std::pair<LocalInspection, errs::Error> InspectLocal(const ctx::Context& c, const std::string& profile) const;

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
    void hold(const ports::TokenBundle& b) const;

    // A profile against the checkout link of the runtime facts.
    errs::Status checkLocalBinding(const std::string& requested, const profile::Profile& p) const;

    // Login steps shared by the three logins.
    using BundleHook = std::function<errs::Status(const ports::TokenBundle&)>;
    errs::Result<Fresh> deviceProfile(const ctx::Context& c, const std::string& name, const std::string& host,
                                      const std::string& requested_tenant, ports::TokenBundle bundle,
                                      const BundleHook& hook) const;
    errs::Status persistLogin(const ctx::Context& c, const std::string& git_origin, const profile::Profile& p,
                              const profile::Credential& cred) const;
    // The writes of a login; the caller holds the profile's refresh lock.
    // They run to the end even when the command is interrupted: the platform
    // has spent the device code or refresh token that produced the credential.
    errs::Status persistLoginLocked(const profile::Profile& p, const profile::Credential& cred) const;
    errs::Status checkLoginRequest(const std::string& name, const std::string& requested_tenant) const;
    errs::Status checkLoginHost(const std::string& origin) const;
    errs::Status checkSwitchBinding(const std::string& target, const profile::Profile& p) const;
    errs::Status refreshPendingLogin(const ctx::Context& c, const profile::PendingLogin& pending,
                                     const BundleHook& save) const;
    errs::Result<std::optional<profile::Profile>> existingProfile(const ctx::Context& c,
                                                                  const std::string& name) const;
    // The start-up errors of the runtime facts, joined; none when there are none.
    errs::Error startupErrors() const;
    bool environmentCredential() const { return !runtime.EnvironmentToken.empty(); }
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

// The first seven bytes of a personal access token; other tokens are bearer tokens.
inline constexpr std::string_view kPATPrefix = "vm_pat_";

// Whether a bundle carries both tokens and the whole canonical identity.
bool CompleteBundle(const ports::TokenBundle& b);

// A parked login's host against the host a new request names (as typed:
// "https://" assumed, trailing "/" ignored).
bool PendingHostMatches(std::string_view requested, std::string_view parked);
// A device authorization challenge whose shown parts (the user code, the
// verification URL and the complete one) do not show the device code, as
// written or percent- or form-encoded: checked by both device logins before
// anything of it is printed.
errs::Status ValidateShownChallenge(const ports::DeviceAuthorization& a);
// A device authorization challenge fit to park: the shown parts as above, and
// bounds on the URL, both codes, the lifetime and the interval, since a parked
// login keeps all of it for later processes.
errs::Status ValidatePendingChallenge(const ports::DeviceAuthorization& a);
// The scheme and host (with port) of a host text, or empty when unusable.
std::string InspectionOrigin(std::string_view host);

// Checks a refreshed (or detached-login) bundle against the stored profile
// and, when given, the checkout link.
errs::Status VerifyBundle(const ports::TokenBundle& b, const profile::Profile& p,
                          const std::optional<profile::Link>& link);

// The all-Workspaces scope of --all-workspaces, carried by the command's context.
ctx::Context WithAggregateWorkspaceScope(const ctx::Context& c);
bool AggregateWorkspaceScope(const ctx::Context& c);

// The user's first and last name joined by one space, trimmed.
std::string FullName(const ports::UserContext& u);

// The first active membership in the user's current Tenant, or null.
const ports::TenantMembership* CurrentMembership(const std::vector<ports::TenantMembership>& memberships,
                                                 const ports::UserContext& user);

// Two origins are the same when equal after every trailing "/" is removed.
bool SameOrigin(std::string_view a, std::string_view b);

// A profile against a checkout link (none: nothing to check). `requested` is
// the profile name the command asked for, empty when none was asked for.
errs::Status CheckLocalBinding(const std::optional<profile::Link>& link, const std::string& requested,
                               const profile::Profile& p);

}  // namespace vexamoor::auth
