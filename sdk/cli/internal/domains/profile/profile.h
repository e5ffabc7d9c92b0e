// The profile store: the one owner of the per-user state in the configuration
// directory (profiles and the active profile in config.json, credential
// bookkeeping and the fallback credentials.json, the lookup cache, pending
// device logins, the lock files guarding them) and of checkout links. It
// keeps nothing in memory: every read goes to the files, every change is a
// locked read-modify-write ending in an atomic replacement, so several
// processes can share one configuration directory.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "json/record.h"
#include "ports/files.h"
#include "ports/keyring.h"
#include "ports/records_identity.h"
#include "timeutil/time.h"

namespace vexamoor::profile {

inline constexpr std::string_view kDefaultProfile = "default";
inline constexpr std::string_view kKeyringService = "vexamoor-cli";

// Kind of a stored credential: "oauth", "pat", "bearer" or "env", as the
// authentication service sets it; the store does not interpret it.
struct CredentialKind : json::NamedString {
    using NamedString::NamedString;
};

struct Profile {
    std::string Name;
    std::string Host;
    std::string TenantID;
    std::string TenantSlug;
    std::string TenantName;
    std::string SharedUserID;
    std::string TenantUserID;
    std::string TenantIdentityID;
    profile::CredentialKind CredentialKind;
    std::vector<std::string> CredentialCapabilities;

    // Whether the profile has logged in at some point.
    bool Authenticated() const { return !CredentialKind.empty() || !TenantID.empty() || !SharedUserID.empty(); }
    friend bool operator==(const Profile&, const Profile&) = default;
};

struct Credential {
    std::string AccessToken;
    std::string RefreshToken;  // empty when there is none
    timeutil::Time ExpiresAt;  // zero: no expiry
    CredentialKind Kind;
    std::string TenantID;  // empty for a credential not bound to a Tenant
};

// A device login started by one command and finished by a later one.
struct PendingLogin {
    int SchemaVersion = 0;
    std::string Owner;    // decimal user id of the writer
    std::string Profile;  // the profile the login is for
    std::string Host;
    std::string GitOrigin;
    std::string Tenant;
    std::string DeviceCode;  // secret; empty once redeemed
    std::string UserCode;
    std::string URL;
    std::string CompleteURL;
    timeutil::Time ExpiresAt;
    timeutil::Time NextPollAt;
    std::chrono::nanoseconds Interval{0};
    std::optional<profile::Profile> Previous;
    std::optional<ports::TokenBundle> Bundle;  // redeemed, not yet persisted
};

// The link of a checkout to its Workspace.
struct Link {
    std::string WorkspaceID;
    std::string TenantSlug;
    std::string TenantID;
    std::string Profile;
    std::string Host;
    int Version = 0;
    friend bool operator==(const Link&, const Link&) = default;
};

// Shared values, compared with errs::is.
const errs::Error& ErrProfileNotFound();       // "profile not found"
const errs::Error& ErrCredentialTransition();  // "credential transition in progress"

// Nothing for a valid profile name, else a usage error (exit status 2).
errs::Status ValidateName(std::string_view name);

class Store;
using Option = std::function<void(Store&)>;

// Lets the store read and write pending device logins: `opener` opens only
// private files, `owner` is the process's decimal user id.
Option WithPendingStorage(ports::FileOpener* opener, std::string owner);

class Store {
public:
    // `home` is the configuration directory (empty: none known). The
    // adapters are borrowed and must outlive the store; `keyring` may be null.
    Store(std::string home, ports::Filesystem* files, ports::Locker* locker, ports::Keyring* keyring,
          std::vector<Option> options = {});

    const std::string& home() const { return home_; }

    // --- profiles (config.json) ---
    errs::Result<std::vector<Profile>> List(const ctx::Context& c);
    errs::Result<Profile> Get(const ctx::Context& c, const std::string& name);
    errs::Status Put(const ctx::Context& c, const Profile& p);
    errs::Result<Profile> SetHost(const ctx::Context& c, const std::string& name, const std::string& host);
    errs::Result<bool> Delete(const ctx::Context& c, const std::string& name);
    errs::Result<std::string> ActiveName(const ctx::Context& c, const std::string& explicit_name);
    errs::Status Use(const ctx::Context& c, const std::string& name);
    // The profile's refresh lock; the caller releases it.
    errs::Result<std::unique_ptr<ports::Lock>> LockCredential(const ctx::Context& c, const std::string& name);

    // --- credentials (keyring, credentials.json, backend states) ---
    errs::Status StoreCredential(const ctx::Context& c, const std::string& name, const Credential& cred);
    errs::Result<Credential> GetCredential(const ctx::Context& c, const std::string& name,
                                           const std::string& tenant_id);
    errs::Status DeleteCredentials(const ctx::Context& c, const std::string& name, const std::string& tenant_id);
    errs::Result<bool> DeleteProfile(const ctx::Context& c, const std::string& name);

    // --- lookup cache (cache.json) ---
    std::optional<ports::PlatformDiscovery> CachedDiscovery(const std::string& profile, const std::string& host,
                                                            const timeutil::Time& oldest);
    errs::Status RememberDiscovery(const ctx::Context& c, const std::string& profile, const std::string& host,
                                   const ports::PlatformDiscovery& d, const timeutil::Time& fetched);
    errs::Status ForgetDiscovery(const ctx::Context& c, const std::string& profile);
    std::optional<std::string> CachedWorkspace(const std::string& profile, const std::string& host,
                                               const std::string& tenant, const std::string& name,
                                               const timeutil::Time& oldest);
    errs::Status RememberWorkspace(const ctx::Context& c, const std::string& profile, const std::string& host,
                                   const std::string& tenant, const std::string& name, const std::string& id,
                                   const timeutil::Time& resolved);
    errs::Status ForgetWorkspace(const ctx::Context& c, const std::string& profile, const std::string& name);
    errs::Status ForgetLookups(const ctx::Context& c, const std::string& profile);

    // --- pending device logins ---
    errs::Result<std::optional<PendingLogin>> ReadPendingLogin(const std::string& name);
    errs::Status WritePendingLogin(const std::string& name, PendingLogin login);
    errs::Status ClearPendingLogin(const std::string& name);

    // --- checkout root and link ---
    errs::Result<std::string> FindWorkspaceRoot(const std::string& start);
    errs::Result<std::optional<Link>> ReadLink(const std::string& checkout);
    errs::Status WriteLink(const ctx::Context& c, const std::string& checkout, const Link& link);

    // Internal pieces, public for tests.
    std::optional<std::string> mainCheckout(const std::string& checkout);
    errs::Result<std::string> pendingPath(const std::string& name);

private:
    friend Option WithPendingStorage(ports::FileOpener*, std::string);
    struct Config;
    struct Lookup;

    std::string path(std::string_view name) const;
    errs::Status with_lock(const ctx::Context& c, const std::string& lock_name, const std::function<errs::Status()>& body);
    errs::Status with_config_lock(const ctx::Context& c, const std::function<errs::Status(Config&)>& change);
    errs::Result<Config> load_config();

    errs::Status track_accounts(const ctx::Context& c, const std::string& name, const std::vector<std::string>& accounts);
    errs::Status mark_backends(const ctx::Context& c, const std::vector<std::pair<std::string, std::string>>& states);
    errs::Status untrack_accounts(const ctx::Context& c, const std::string& name,
                                  const std::function<bool(const std::string&)>& match);
    errs::Result<std::vector<std::string>> tracked_accounts(const ctx::Context& c, const std::string& name,
                                                            const std::string& tenant_id);
    errs::Result<std::map<std::string, std::string>> load_fallback();
    errs::Status update_fallback(const ctx::Context& c,
                                 const std::function<void(std::map<std::string, std::string>&)>& change);
    errs::Result<bool> remove_fallback_accounts(const ctx::Context& c,
                                                const std::function<bool(const std::string&)>& match);

    Lookup load_lookup();
    errs::Status mutate_lookup(const ctx::Context& c, const std::function<void(Lookup&)>& change);

    std::string home_;
    ports::Filesystem* files_;
    ports::Locker* locker_;
    ports::Keyring* keyring_;
    ports::FileOpener* pending_reader_ = nullptr;
    std::string pending_owner_;
};

// The stored text of a credential (compact JSON, as the keyring and the
// fallback file hold it) and back.
errs::Result<std::string> EncodeCredential(const Credential& cred);
errs::Result<Credential> DecodeCredential(std::string_view text);

}  // namespace vexamoor::profile
