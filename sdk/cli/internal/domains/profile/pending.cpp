// Pending device logins: one small private file per profile under
// pending-login/, written and read only as a private regular file of the
// current user, bounded, strictly decoded, and naming its user and profile.
#include "domains/profile/profile.h"
#include "domains/profile/records.h"
#include "errs/syserr.h"

namespace vexamoor::profile {
namespace {

// The byte cap applies both when writing and when reading. An empty file is also rejected.
constexpr size_t kPendingLimit = 32768;

// Field names match the Profile members they mirror. A null capabilities list stands for an empty
// one.
struct PreviousRecord {
    std::string Name, Host, TenantID, TenantSlug, TenantName, SharedUserID, TenantUserID, TenantIdentityID,
        CredentialKind;
    std::optional<std::vector<std::string>> CredentialCapabilities;
    VX_FIELDS(PreviousRecord, VX_F(Name, "Name"), VX_F(Host, "Host"), VX_F(TenantID, "TenantID"),
              VX_F(TenantSlug, "TenantSlug"), VX_F(TenantName, "TenantName"), VX_F(SharedUserID, "SharedUserID"),
              VX_F(TenantUserID, "TenantUserID"), VX_F(TenantIdentityID, "TenantIdentityID"),
              VX_F(CredentialKind, "CredentialKind"), VX_F(CredentialCapabilities, "CredentialCapabilities"))
};

struct IdentityRecord {
    std::string TenantID, TenantSlug, TenantName, SharedUserID, TenantUserID, TenantIdentityID;
    std::optional<std::vector<std::string>> CredentialCapabilities;
    VX_FIELDS(IdentityRecord, VX_F(TenantID, "TenantID"), VX_F(TenantSlug, "TenantSlug"),
              VX_F(TenantName, "TenantName"), VX_F(SharedUserID, "SharedUserID"),
              VX_F(TenantUserID, "TenantUserID"), VX_F(TenantIdentityID, "TenantIdentityID"),
              VX_F(CredentialCapabilities, "CredentialCapabilities"))
};

// Holds the access and refresh tokens and the identity they were issued for.
struct BundleRecord {
    std::string AccessToken, RefreshToken;
    timeutil::Time ExpiresAt;
    IdentityRecord Identity;
    VX_FIELDS(BundleRecord, VX_F(AccessToken, "AccessToken"), VX_F(RefreshToken, "RefreshToken"),
              VX_F(ExpiresAt, "ExpiresAt"), VX_F(Identity, "Identity"))
};

// Only bundle is omitted when empty. interval holds the count of PendingLogin::Interval, and
// from_record reads it back as nanoseconds.
struct PendingRecord {
    int schema_version = 0;
    std::string owner, profile, host, git_origin, tenant, device_code, user_code, url, complete_url;
    timeutil::Time expires_at, next_poll_at;
    int64_t interval = 0;
    std::optional<PreviousRecord> previous;
    std::optional<BundleRecord> bundle;
    VX_FIELDS(PendingRecord, VX_F(schema_version, "schema_version"), VX_F(owner, "owner"),
              VX_F(profile, "profile"), VX_F(host, "host"), VX_F(git_origin, "git_origin"), VX_F(tenant, "tenant"),
              VX_F(device_code, "device_code"), VX_F(user_code, "user_code"), VX_F(url, "url"),
              VX_F(complete_url, "complete_url"), VX_F(expires_at, "expires_at"),
              VX_F(next_poll_at, "next_poll_at"), VX_F(interval, "interval"), VX_F(previous, "previous"),
              VX_F(bundle, "bundle", json::kOmitEmpty))
};

// An empty list is written as null, and from_record turns null back into an empty list.
std::optional<std::vector<std::string>> nullable_list(const std::vector<std::string>& v) {
    if (v.empty()) return std::nullopt;
    return v;
}

PendingRecord to_record(const PendingLogin& p) {
    PendingRecord r;
    r.schema_version = p.SchemaVersion;
    r.owner = p.Owner;
    r.profile = p.Profile;
    r.host = p.Host;
    r.git_origin = p.GitOrigin;
    r.tenant = p.Tenant;
    r.device_code = p.DeviceCode;
    r.user_code = p.UserCode;
    r.url = p.URL;
    r.complete_url = p.CompleteURL;
    r.expires_at = p.ExpiresAt;
    r.next_poll_at = p.NextPollAt;
    r.interval = p.Interval.count();
    if (p.Previous) {
        const auto& q = *p.Previous;
        // CredentialKind is written through str() and rebuilt from that string by from_record.
        r.previous = PreviousRecord{q.Name,         q.Host,         q.TenantID,         q.TenantSlug,
                                    q.TenantName,   q.SharedUserID, q.TenantUserID,     q.TenantIdentityID,
                                    q.CredentialKind.str(), nullable_list(q.CredentialCapabilities)};
    }
    if (p.Bundle) {
        const auto& b = *p.Bundle;
        const auto& i = b.Identity;
        r.bundle = BundleRecord{b.AccessToken, b.RefreshToken, b.ExpiresAt,
                                IdentityRecord{i.TenantID, i.TenantSlug, i.TenantName, i.SharedUserID, i.TenantUserID,
                                               i.TenantIdentityID, nullable_list(i.CredentialCapabilities)}};
    }
    return r;
}

PendingLogin from_record(const PendingRecord& r) {
    PendingLogin p;
    p.SchemaVersion = r.schema_version;
    p.Owner = r.owner;
    p.Profile = r.profile;
    p.Host = r.host;
    p.GitOrigin = r.git_origin;
    p.Tenant = r.tenant;
    p.DeviceCode = r.device_code;
    p.UserCode = r.user_code;
    p.URL = r.url;
    p.CompleteURL = r.complete_url;
    p.ExpiresAt = r.expires_at;
    p.NextPollAt = r.next_poll_at;
    p.Interval = std::chrono::nanoseconds(r.interval);
    if (r.previous) {
        const auto& q = *r.previous;
        Profile prev;
        prev.Name = q.Name;
        prev.Host = q.Host;
        prev.TenantID = q.TenantID;
        prev.TenantSlug = q.TenantSlug;
        prev.TenantName = q.TenantName;
        prev.SharedUserID = q.SharedUserID;
        prev.TenantUserID = q.TenantUserID;
        prev.TenantIdentityID = q.TenantIdentityID;
        prev.CredentialKind = CredentialKind(q.CredentialKind);
        prev.CredentialCapabilities = q.CredentialCapabilities.value_or(std::vector<std::string>{});
        p.Previous = std::move(prev);
    }
    if (r.bundle) {
        const auto& b = *r.bundle;
        ports::TokenBundle t;
        t.AccessToken = b.AccessToken;
        t.RefreshToken = b.RefreshToken;
        t.ExpiresAt = b.ExpiresAt;
        t.Identity.TenantID = b.Identity.TenantID;
        t.Identity.TenantSlug = b.Identity.TenantSlug;
        t.Identity.TenantName = b.Identity.TenantName;
        t.Identity.SharedUserID = b.Identity.SharedUserID;
        t.Identity.TenantUserID = b.Identity.TenantUserID;
        t.Identity.TenantIdentityID = b.Identity.TenantIdentityID;
        t.Identity.CredentialCapabilities = b.Identity.CredentialCapabilities.value_or(std::vector<std::string>{});
        p.Bundle = std::move(t);
    }
    return p;
}

// Requires a regular file, no group or other permission bits, and a size of 1..kPendingLimit
// bytes. Example: mode 0640 fails, because 0640 & 077 is 040.
bool private_pending_file(const ports::FileInfo& info) {
    return info.is_regular() && (info.perm() & 077) == 0 && info.size >= 1 && size_t(info.size) <= kPendingLimit;
}

}  // namespace

// If pending-login exists, it must be a real, non-symlink directory with no group or other bits.
// An absent directory is accepted. Errors do not carry the underlying cause.
errs::Result<std::string> Store::pendingPath(const std::string& name) {
    VX_RETURN_IF_ERROR(ValidateName(name));
    const std::string dir = path("pending-login");
    auto info = files_->Lstat(dir);
    if (info.ok()) {
        if (!info->is_dir() || info->is_symlink() || (info->perm() & 077) != 0) {
            return errs::make("pending login directory must be private and not a symlink");
        }
    } else if (!errs::is_not_exist(info.error())) {
        return errs::make("inspect pending login directory");
    }
    return dir + "/" + name + ".json";
}

// Returns an empty optional when the file is absent or holds JSON null. Otherwise the metadata is
// checked, the file is opened through the pending reader and checked again, a bounded amount is
// read, it is decoded strictly, and it must carry this user and profile.
errs::Result<std::optional<PendingLogin>> Store::ReadPendingLogin(const std::string& name) {
    auto file = pendingPath(name);
    if (!file.ok()) return file.error();
    auto info = files_->Lstat(*file);
    if (!info.ok()) {
        if (errs::is_not_exist(info.error())) return std::optional<PendingLogin>();
        return errs::make("inspect pending login");
    }
    if (!private_pending_file(*info)) return errs::make("pending login must be a bounded private regular file");
    // Storage is required only once a file exists. An absent file returned above without needing
    // the reader.
    if (!pending_reader_ || pending_owner_.empty()) return errs::make("private pending login storage is unavailable");

    auto opened = pending_reader_->Open(*file);
    if (!opened.ok()) return errs::make("open pending login");
    auto& f = **opened;
    // Closes the handle on every return after a successful Open. The close result is ignored.
    struct Closer {
        ports::ReadableFile& f;
        ~Closer() { (void)f.Close(); }
    } closer{f};
    auto st = f.Stat();
    // The opened handle is checked again, so a file replaced between Lstat and Open is refused.
    if (!st.ok() || !private_pending_file(*st)) return errs::make("pending login file changed while opening");

    std::string data;
    char buf[8192];
    // At most kPendingLimit+1 bytes are ever requested. After four full 8192-byte reads, the fifth
    // asks for 1 byte; any byte returned means the file grew past the cap.
    while (data.size() <= kPendingLimit) {
        auto n = f.Read(buf, std::min(sizeof buf, kPendingLimit + 1 - data.size()));
        if (!n.ok()) return errs::make("read bounded pending login");
        if (*n == 0) break;
        data.append(buf, *n);
    }
    if (data.size() > kPendingLimit) return errs::make("read bounded pending login");

    // Nesting is capped at depth 32, and invalid UTF-8 is not rejected by the parser.
    auto value = json::parse(data, {.max_depth = 32, .reject_invalid_utf8 = false});
    if (!value.ok()) return errs::make("invalid pending login; restart auth login");
    // A JSON null is what ClearPendingLogin writes, and it reads as no pending login.
    if (value->is_null()) return std::optional<PendingLogin>();
    PendingRecord rec;
    // A non-empty result from the strict decode counts as failure.
    if (json::from_json(*value, rec, {.strict = true})) return errs::make("invalid pending login; restart auth login");
    // A record copied from another profile's file, or written for another owner, is refused even
    // when it is well formed.
    if (rec.schema_version != 1 || rec.profile != name || rec.owner != pending_owner_) {
        return errs::make("pending login belongs to another user or profile; restart auth login");
    }
    return std::optional<PendingLogin>(from_record(rec));
}

// Schema, owner and profile are stamped over the caller's values, so a written file always passes
// the checks in ReadPendingLogin. The size check covers the encoded text including its trailing
// newline.
errs::Status Store::WritePendingLogin(const std::string& name, PendingLogin login) {
    auto file = pendingPath(name);
    if (!file.ok()) return file.error();
    if (!pending_reader_ || pending_owner_.empty()) return errs::make("private pending login storage is unavailable");
    login.SchemaVersion = 1;
    login.Owner = pending_owner_;
    login.Profile = name;
    std::string text = json::html_safe(json::to_json(to_record(login))) + "\n";
    if (text.size() > kPendingLimit) return errs::make("pending login exceeds private storage bound");
    return files_->WriteAtomic(*file, text, 0600);
}

// Overwrites the file with "null\n" instead of deleting it. Those 5 bytes pass
// private_pending_file and read back as no login. An absent file succeeds without writing
// anything, and no pending reader is needed.
errs::Status Store::ClearPendingLogin(const std::string& name) {
    auto file = pendingPath(name);
    if (!file.ok()) return file.error();
    auto info = files_->Lstat(*file);
    if (!info.ok()) {
        if (errs::is_not_exist(info.error())) return {};
        return errs::make("inspect pending login cleanup");
    }
    return files_->WriteAtomic(*file, "null\n", 0600);
}

}  // namespace vexamoor::profile
