// Credential storage: the keyring (service "vexamoor-cli"), the owner-only
// fallback file credentials.json, and the backend state of every account in
// config.json, which tells readers where a credential lives and lets a later
// store or removal repair what an interrupted one left behind.

#include <algorithm>
#include <set>

#include "domains/profile/profile.h"
#include "domains/profile/records.h"
#include "errs/syserr.h"
#include "ports/failure.h"

namespace vexamoor::profile {
namespace {

struct CredentialRecord {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::string expires_at;
    std::string kind;
    std::optional<std::string> tenant_id;
    VX_FIELDS(CredentialRecord, VX_F(access_token, "access_token"), VX_F(refresh_token, "refresh_token"),
              VX_F(expires_at, "expires_at"), VX_F(kind, "kind"), VX_F(tenant_id, "tenant_id"))
};

// Backend states.
constexpr std::string_view kTransition = "transition";
// Credential is only in the keyring; GetCredential reads it from there and never consults the file
// for this account.
constexpr std::string_view kKeyring = "keyring";
// Set by StoreCredential only when no keyring is configured and the previous state called for no
// keyring cleanup; the file holds the only copy.
constexpr std::string_view kFallback = "fallback";
// Credential is in the file and a keyring is configured; DeleteCredentials turns this into
// deleting_keyring_pending, where an unreachable keyring does not fail the removal.
constexpr std::string_view kFallbackKeyringPending = "fallback_keyring_pending";
// Credential is in the file, but the keyring may still hold an older copy; reads use the file
// only, and a removal must delete the keyring copy (it becomes deleting).
constexpr std::string_view kFallbackKeyringCleanup = "fallback_keyring_cleanup";
// A removal must delete the keyring copy; an unreachable or absent keyring makes DeleteCredentials
// fail and leaves this state for a retry.
constexpr std::string_view kDeleting = "deleting";
// A removal with no keyring configured; only the file is touched.
constexpr std::string_view kDeletingFallback = "deleting_fallback";
// A removal that tries the keyring but treats unavailability as pending rather than failure; the
// account stays tracked until a later call completes it.
constexpr std::string_view kDeletingKeyringPending = "deleting_keyring_pending";

// Example: "work" with tenant "T" gives "work:T"; an empty tenant gives the bare name, the
// unscoped account.
std::string account_for(const std::string& name, const std::string& tenant_id) {
    return tenant_id.empty() ? name : name + ":" + tenant_id;
}

// Returns nullopt for an account that was never marked, which differs from every named state;
// GetCredential then probes both stores.
std::optional<std::string> state_of(const records::ConfigFile& cfg, const std::string& account) {
    auto it = cfg.credential_backends.find(account);
    if (it == cfg.credential_backends.end()) return std::nullopt;
    return it->second;
}

// An absent state matches no list, so callers fall through to their unknown-state handling.
bool is_one_of(const std::optional<std::string>& s, std::initializer_list<std::string_view> states) {
    if (!s) return false;
    return std::find(states.begin(), states.end(), *s) != states.end();
}

// One shared error object, so callers can compare against it; the message contains no path or
// token.
const errs::Error& fallback_not_private() {
    static const errs::Error& e = errs::immortal(errs::make("fallback credential store must be a regular file readable and writable only by its owner"));
    return e;
}

}  // namespace

// A zero expiry is replaced by a far-future time so the stored text always has an expires_at that
// DecodeCredential can parse. Expiry is written in UTC: 2030-01-02T03:04:05.5+02:00 becomes
// 2030-01-02T01:04:05.5Z. Empty refresh token or tenant become JSON null, and html_safe escapes <,
// & and >.
errs::Result<std::string> EncodeCredential(const Credential& cred) {
    timeutil::Time expiry = cred.ExpiresAt;
    if (expiry.is_zero()) {
        auto far = timeutil::parse_rfc3339("9999-12-31T23:59:59Z");
        expiry = *far;
    }
    CredentialRecord r;
    r.access_token = cred.AccessToken;
    if (!cred.RefreshToken.empty()) r.refresh_token = cred.RefreshToken;
    r.expires_at = expiry.utc().rfc3339_nano();
    r.kind = cred.Kind.str();
    if (!cred.TenantID.empty()) r.tenant_id = cred.TenantID;
    return json::html_safe(json::to_json(r));
}

// Non-JSON text, an empty access token, or an unparseable expiry all yield the same fixed error,
// so the stored text is never echoed in a message. Null optional fields become empty strings.
errs::Result<Credential> DecodeCredential(std::string_view text) {
    static const errs::Error& invalid = errs::immortal(errs::make("stored credential is invalid"));
    auto r = json::decode_text<CredentialRecord>(text);
    if (!r.ok() || r->access_token.empty()) return invalid;
    auto expiry = timeutil::parse_rfc3339(r->expires_at);
    if (!expiry.ok()) return invalid;
    Credential c;
    c.AccessToken = r->access_token;
    c.RefreshToken = r->refresh_token.value_or("");
    c.ExpiresAt = *expiry;
    c.Kind = CredentialKind(r->kind);
    c.TenantID = r->tenant_id.value_or("");
    return c;
}

// --- bookkeeping in config.json ----------------------------------------------

errs::Status Store::track_accounts(const ctx::Context& c, const std::string& name,
                                   const std::vector<std::string>& accounts) {
    // Merges accounts into the profile's tracked list without duplicates and sorts it, so
    // config.json lists them in a stable order.
    return with_config_lock(c, [&](Config& cfg) -> errs::Status {
        auto& list = cfg.credential_accounts[name];
        for (const auto& a : accounts) {
            if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
        }
        std::sort(list.begin(), list.end());
        return {};
    });
}

errs::Status Store::mark_backends(const ctx::Context& c,
                                  const std::vector<std::pair<std::string, std::string>>& states) {
    // All pairs are applied in one with_config_lock callback, so several accounts change state
    // together.
    return with_config_lock(c, [&](Config& cfg) -> errs::Status {
        for (const auto& [account, state] : states) cfg.credential_backends[account] = state;
        return {};
    });
}

errs::Status Store::untrack_accounts(const ctx::Context& c, const std::string& name,
                                     const std::function<bool(const std::string&)>& match) {
    // Drops each matching account from the profile's list along with its backend state, and
    // removes the profile's entry once the list is empty. A profile with no list is a no-op.
    return with_config_lock(c, [&](Config& cfg) -> errs::Status {
        auto it = cfg.credential_accounts.find(name);
        if (it == cfg.credential_accounts.end()) return {};
        std::vector<std::string> kept;
        for (const auto& a : it->second) {
            if (match(a)) {
                cfg.credential_backends.erase(a);
            } else {
                kept.push_back(a);
            }
        }
        if (kept.empty()) {
            cfg.credential_accounts.erase(it);
        } else {
            it->second = std::move(kept);
        }
        return {};
    });
}

// The bare name is always included. With a tenant, only name and name:tenant are returned; without
// one, every tracked account and the profile's own tenant account are added. Example: "work",
// tracked ["work:A"], profile tenant "C" gives {"work","work:A","work:C"}, sorted and deduplicated
// by the set.
errs::Result<std::vector<std::string>> Store::tracked_accounts(const ctx::Context& c, const std::string& name,
                                                               const std::string& tenant_id) {
    if (c.done()) return c.err();
    auto cfg = load_config();
    if (!cfg.ok()) return cfg.error();
    std::set<std::string> set{name};
    if (!tenant_id.empty()) {
        set.insert(name + ":" + tenant_id);
    } else {
        if (auto it = cfg->credential_accounts.find(name); it != cfg->credential_accounts.end()) {
            set.insert(it->second.begin(), it->second.end());
        }
        if (auto it = cfg->profiles.find(name); it != cfg->profiles.end()) {
            const std::string tid = it->second.tenant_id.value_or("");
            if (!tid.empty()) set.insert(name + ":" + tid);
        }
    }
    return std::vector<std::string>(set.begin(), set.end());
}

// --- the fallback file -------------------------------------------------------

errs::Result<std::map<std::string, std::string>> Store::load_fallback() {
    // Lstat rather than stat, so a symlink is not followed and fails the regular-file check. A
    // missing file is an empty table.
    const std::string file = path("credentials.json");
    auto info = files_->Lstat(file);
    if (!info.ok()) {
        if (errs::is_not_exist(info.error())) return std::map<std::string, std::string>{};
        return errs::wrap_prefix("read fallback credentials", info.error());
    }
    // Tokens are only ever read from a private regular file of this user.
    if (!info->is_regular() || (info->perm() & 077) != 0 || (info->from_stat && !info->owned_by_caller)) {
        return fallback_not_private();
    }
    auto data = files_->ReadFile(file);
    if (!data.ok()) {
        // A file removed between Lstat and the read also counts as empty.
        if (errs::is_not_exist(data.error())) return std::map<std::string, std::string>{};
        return errs::wrap_prefix("read fallback credentials", data.error());
    }
    auto parsed = json::decode_text<std::map<std::string, std::string>>(*data);
    // The file must be a JSON object of strings; {"work":1} is rejected here.
    if (!parsed.ok()) return errs::make("fallback credential store is invalid");
    return std::move(*parsed);
}

errs::Status Store::update_fallback(const ctx::Context& c,
                                    const std::function<void(std::map<std::string, std::string>&)>& change) {
    // The read, change and write all happen under "config.lock", so two processes cannot each
    // write a table that drops the other's entries. A file that fails load_fallback (e.g. not
    // private) is never rewritten. The 0600 mode keeps the privacy check passing.
    return with_lock(c, "config.lock", [&]() -> errs::Status {
        auto table = load_fallback();
        if (!table.ok()) return table.error();
        change(*table);
        return files_->WriteAtomic(path("credentials.json"), records::indented(json::to_json(*table)), 0600);
    });
}

// Returns whether any entry matched; the file is rewritten only then, and an absent file is left
// absent.
errs::Result<bool> Store::remove_fallback_accounts(const ctx::Context& c,
                                                   const std::function<bool(const std::string&)>& match) {
    bool changed = false;
    auto st = with_lock(c, "config.lock", [&]() -> errs::Status {
        auto info = files_->Lstat(path("credentials.json"));
        if (!info.ok()) {
            if (errs::is_not_exist(info.error())) return {};
            return errs::wrap_prefix("inspect fallback credentials", info.error());
        }
        auto table = load_fallback();
        if (!table.ok()) return table.error();
        for (auto it = table->begin(); it != table->end();) {
            if (match(it->first)) {
                it = table->erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        if (!changed) return {};
        return files_->WriteAtomic(path("credentials.json"), records::indented(json::to_json(*table)), 0600);
    });
    if (!st.ok()) return st.error();
    return changed;
}

// --- operations --------------------------------------------------------------

errs::Status Store::StoreCredential(const ctx::Context& c, const std::string& name, const Credential& cred) {
    VX_RETURN_IF_ERROR(ValidateName(name));
    auto text = EncodeCredential(cred);
    if (!text.ok()) return errs::wrap_prefix("encode credential", text.error());
    const std::string account = account_for(name, cred.TenantID);
    const bool scoped = !cred.TenantID.empty();

    // The account is tracked before any state or secret is written, so an interrupted store still
    // leaves something DeleteCredentials can find.
    VX_RETURN_IF_ERROR(track_accounts(c, name, {account}));
    auto cfg = load_config();
    if (!cfg.ok()) return cfg.error();
    // The state before this store decides the final state if the write ends up in the file.
    const std::optional<std::string> previous = state_of(*cfg, account);
    // While transition is set, readers get ErrCredentialTransition instead of a possibly stale
    // copy. Any keyring error other than unavailability returns with this state still set.
    VX_RETURN_IF_ERROR(mark_backends(c, {{account, std::string(kTransition)}}));

    if (keyring_) {
        auto st = keyring_->Store(c, std::string(kKeyringService), account, *text);
        if (st.ok()) {
            // Marked before cleanup, so a failed cleanup still leaves readers pointed at the new
            // keyring copy.
            VX_RETURN_IF_ERROR(mark_backends(c, {{account, std::string(kKeyring)}}));
            if (scoped) {
                // A scoped store replaces the profile's unscoped credential: its keyring entry
                // here and its file entry below.
                auto del = keyring_->Delete(c, std::string(kKeyringService), name);
                if (!del.ok()) return del.error();
            }
            auto removed = remove_fallback_accounts(
                c, [&](const std::string& a) { return a == account || (scoped && a == name); });
            if (!removed.ok()) return removed.error();
            return {};
        }
        // Only unavailability falls through to the file; any other keyring error is returned as
        // is.
        if (!errs::is(st.error(), ports::ErrSecretStoreUnavailable())) return st.error();
    }

    VX_RETURN_IF_ERROR(update_fallback(c, [&](std::map<std::string, std::string>& table) {
        table[account] = *text;
        if (scoped) table.erase(name);
    }));

    std::string next;
    // If the keyring may still hold an older copy (keyring, deleting, transition, cleanup), the
    // file copy is marked cleanup. Pending states stay pending. Otherwise the state is pending
    // with a keyring configured and fallback without one. Example: keyring, then a store during an
    // outage, gives cleanup.
    if (is_one_of(previous, {kKeyring, kDeleting, kTransition, kFallbackKeyringCleanup})) {
        next = kFallbackKeyringCleanup;
    } else if (is_one_of(previous, {kDeletingKeyringPending, kFallbackKeyringPending})) {
        next = kFallbackKeyringPending;
    } else {
        next = keyring_ ? kFallbackKeyringPending : kFallback;
    }
    return mark_backends(c, {{account, next}});
}

errs::Result<Credential> Store::GetCredential(const ctx::Context& c, const std::string& name,
                                              const std::string& tenant_id) {
    VX_RETURN_IF_ERROR(ValidateName(name));
    // Scoped account first, then the bare name: tenant "T" tries "work:T", then "work".
    std::vector<std::string> candidates;
    if (!tenant_id.empty()) candidates.push_back(name + ":" + tenant_id);
    candidates.push_back(name);

    auto cfg = load_config();
    if (!cfg.ok()) return cfg.error();
    // Loaded once before any candidate, so a non-private or invalid file fails every lookup,
    // including keyring-backed ones.
    auto fallback = load_fallback();
    if (!fallback.ok()) return fallback.error();
    auto from_fallback = [&](const std::string& account) -> std::optional<errs::Result<Credential>> {
        auto it = fallback->find(account);
        if (it == fallback->end()) return std::nullopt;
        return DecodeCredential(it->second);
    };

    for (const auto& account : candidates) {
        const auto state = state_of(*cfg, account);
        if (is_one_of(state, {kKeyring})) {
            // An empty value or a not-found result moves on to the next candidate.
            if (!keyring_) return ports::ErrSecretNotFound();
            auto text = keyring_->Load(c, std::string(kKeyringService), account);
            if (text.ok()) {
                if (!text->empty()) return DecodeCredential(*text);
                continue;
            }
            if (errs::is(text.error(), ports::ErrSecretNotFound())) continue;
            // The keyring holds this credential but cannot be reached right now:
            // an outage, which must not read as being logged out.
            return text.error();
        }
        if (is_one_of(state, {kFallback, kFallbackKeyringPending, kFallbackKeyringCleanup})) {
            // A file state with no entry is not-found at once; the unscoped candidate is not
            // tried.
            if (auto r = from_fallback(account)) return std::move(*r);
            return ports::ErrSecretNotFound();
        }
        if (is_one_of(state, {kTransition})) return ErrCredentialTransition();
        // Accounts being removed read as absent even if copies remain in either store.
        if (is_one_of(state, {kDeleting, kDeletingFallback, kDeletingKeyringPending})) {
            return ports::ErrSecretNotFound();
        }
        // No state (or one this version does not know): keyring first, then the file.
        if (keyring_) {
            // Not-found and unavailable both fall through to the file; any other keyring error is
            // returned.
            auto text = keyring_->Load(c, std::string(kKeyringService), account);
            if (text.ok() && !text->empty()) return DecodeCredential(*text);
            if (!text.ok() && !errs::is(text.error(), ports::ErrSecretNotFound()) &&
                !errs::is(text.error(), ports::ErrSecretStoreUnavailable())) {
                return text.error();
            }
        }
        if (auto r = from_fallback(account)) return std::move(*r);
    }
    return ports::ErrSecretNotFound();
}

errs::Status Store::DeleteCredentials(const ctx::Context& c, const std::string& name, const std::string& tenant_id) {
    VX_RETURN_IF_ERROR(ValidateName(name));
    // Matches the bare name, and either exactly name:tenant or, without a tenant, any "name:" with
    // a non-empty suffix. For "work", both "workshop" and "work2:A" are kept.
    auto match = [name, tenant_id](const std::string& a) {
        if (a == name) return true;
        if (!tenant_id.empty()) return a == name + ":" + tenant_id;
        return a.size() > name.size() + 1 && a.compare(0, name.size(), name) == 0 && a[name.size()] == ':';
    };
    auto set = tracked_accounts(c, name, tenant_id);
    if (!set.ok()) return set.error();
    // Every target is tracked before its state changes, so an interrupted removal can be found and
    // retried.
    VX_RETURN_IF_ERROR(track_accounts(c, name, *set));

    auto cfg = load_config();
    if (!cfg.ok()) return cfg.error();
    std::vector<std::pair<std::string, std::string>> next;
    for (const auto& a : *set) {
        const auto state = state_of(*cfg, a);
        std::string n;
        if (!state) {
            // Nothing was ever recorded for this account: an entry can only be
            // left over from an untracked store. Without a keyring there is
            // nothing to reach but the file; with one, an unreachable keyring
            // leaves the account unusable and the removal pending, so a
            // profile that never stored a credential can always be removed.
            n = keyring_ ? kDeletingKeyringPending : kDeletingFallback;
        } else if (*state == kFallback) {
            // A keyring delete is still attempted, but unavailability only leaves the removal
            // pending.
            n = keyring_ ? kDeletingKeyringPending : kDeletingFallback;
        } else if (*state == kDeletingFallback) {
            n = kDeletingFallback;
        } else if (*state == kDeletingKeyringPending || *state == kFallbackKeyringPending) {
            // Pending states stay pending.
            n = kDeletingKeyringPending;
        } else {
            // keyring, transition, cleanup and deleting all mean the keyring copy must go;
            // unavailability is then a failure.
            n = kDeleting;
        }
        next.emplace_back(a, n);
    }
    VX_RETURN_IF_ERROR(mark_backends(c, next));

    // File entries go first. Their error is kept and reported only after every keyring delete has
    // been tried.
    auto removed = remove_fallback_accounts(c, match);
    errs::Error fallback_err = removed.ok() ? nullptr : removed.error();

    std::vector<errs::Error> failures;
    bool pending = false;
    for (const auto& [account, state] : next) {
        if (keyring_) {
            if (state == kDeletingFallback) continue;
            auto st = keyring_->Delete(c, std::string(kKeyringService), account);
            if (st.ok()) continue;
            if (errs::is(st.error(), ports::ErrSecretStoreUnavailable()) && state == kDeletingKeyringPending) {
                pending = true;
            } else {
                failures.push_back(st.error());
            }
        } else if (state == kDeleting) {
            // A copy recorded in a keyring that is not configured cannot be reached, so this is a
            // failure.
            failures.push_back(ports::ErrSecretStoreUnavailable());
        } else if (state == kDeletingKeyringPending) {
            pending = true;
        }
    }
    if (fallback_err) failures.push_back(fallback_err);
    // On failure or pending, the accounts stay tracked with their deleting states, so a later call
    // retries; only a full removal untracks them.
    if (!failures.empty()) return errs::join(std::move(failures));
    if (pending) return {};
    return untrack_accounts(c, name, match);
}

errs::Result<bool> Store::DeleteProfile(const ctx::Context& c, const std::string& name) {
    // Per-profile lock bounded to 30 seconds; Release frees it on every return path, ignoring its
    // error.
    auto lock = LockCredential(c.with_timeout(std::chrono::seconds(30)), name);
    if (!lock.ok()) return lock.error();
    struct Release {
        ports::Lock& l;
        ~Release() { (void)l.Release(); }
    } release{**lock};

    // Cleared before the existence check, so a missing profile still loses its pending login.
    VX_RETURN_IF_ERROR(ClearPendingLogin(name));
    auto p = Get(c, name);
    if (!p.ok()) {
        if (errs::is(p.error(), ErrProfileNotFound())) return false;
        return p.error();
    }
    // Credentials are removed before the profile; if that fails, the profile remains.
    VX_RETURN_IF_ERROR(DeleteCredentials(c, name, ""));
    auto removed = Delete(c, name);
    // ForgetLookups runs only when a profile was actually removed, and its error is ignored.
    if (removed.ok() && *removed) (void)ForgetLookups(c, name);
    return removed;
}

}  // namespace vexamoor::profile
