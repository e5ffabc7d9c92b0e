// Profiles and the active profile in config.json, profile names, and the
// per-profile refresh lock.
#include <algorithm>

#include "clierr/clierr.h"
#include "domains/profile/profile.h"
#include "domains/profile/records.h"
#include "errs/syserr.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::profile {

using records::ConfigFile;
using records::ProfileRecord;


namespace records {
std::string indented(const json::Value& v) { return json::write(v, {.escape_html = true, .indent = "  "}); }
}  // namespace records

namespace {

std::optional<std::string> nullable(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

ProfileRecord new_profile_record(const Profile& p) {
    ProfileRecord r;
    r.name = p.Name;
    r.host = p.Host;
    r.tenant = nullable(p.TenantSlug);
    r.tenant_id = nullable(p.TenantID);
    r.tenant_slug = nullable(p.TenantSlug);
    r.tenant_name = nullable(p.TenantName);
    r.shared_user_id = nullable(p.SharedUserID);
    r.tenant_user_id = nullable(p.TenantUserID);
    r.tenant_identity_id = nullable(p.TenantIdentityID);
    r.credential_kind = nullable(p.CredentialKind.str());
    if (!p.CredentialCapabilities.empty()) r.credential_capabilities = p.CredentialCapabilities;
    return r;
}

Profile profile_of(const std::string& name, const ProfileRecord& r) {
    Profile p;
    p.Name = name;
    p.Host = r.host;
    p.TenantID = r.tenant_id.value_or("");
    p.TenantSlug = r.tenant_slug.value_or("");
    if (p.TenantSlug.empty()) p.TenantSlug = r.tenant.value_or("");
    p.TenantName = r.tenant_name.value_or("");
    p.SharedUserID = r.shared_user_id.value_or("");
    p.TenantUserID = r.tenant_user_id.value_or("");
    p.TenantIdentityID = r.tenant_identity_id.value_or("");
    p.CredentialKind = CredentialKind(r.credential_kind.value_or(""));
    if (r.credential_capabilities) p.CredentialCapabilities = *r.credential_capabilities;
    return p;
}

std::string trim_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

const errs::Error& ErrProfileNotFound() {
    static const errs::Error& e = errs::immortal(errs::make("profile not found"));
    return e;
}

const errs::Error& ErrCredentialTransition() {
    static const errs::Error& e = errs::immortal(errs::make("credential transition in progress"));
    return e;
}

errs::Status ValidateName(std::string_view name) {
    auto alnum = [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    };
    bool ok = !name.empty() && name.size() <= 64 && alnum(name[0]);
    for (size_t i = 1; ok && i < name.size(); ++i) {
        const char ch = name[i];
        ok = alnum(ch) || ch == '.' || ch == '_' || ch == '-';
    }
    if (ok) return {};
    return clierr::New(clierr::kInvalidArgument, "profile name " + errs::outside(text::quote(name)) +
                                                     " must use 1-64 letters, numbers, dots, underscores, or hyphens");
}

Option WithPendingStorage(ports::FileOpener* opener, std::string owner) {
    return [opener, owner = std::move(owner)](Store& s) {
        s.pending_reader_ = opener;
        s.pending_owner_ = owner;
    };
}

Store::Store(std::string home, ports::Filesystem* files, ports::Locker* locker, ports::Keyring* keyring,
             std::vector<Option> options)
    : home_(std::move(home)), files_(files), locker_(locker), keyring_(keyring) {
    for (auto& o : options) o(*this);
}

std::string Store::path(std::string_view name) const {
    std::string out = home_;
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

errs::Status Store::with_lock(const ctx::Context& c, const std::string& lock_name,
                              const std::function<errs::Status()>& body) {
    auto lock = locker_->Acquire(c, path(lock_name));
    if (!lock.ok()) return lock.error();
    auto st = body();
    (void)(*lock)->Release();
    return st;
}

errs::Result<Store::Config> Store::load_config() {
    auto data = files_->ReadFile(path("config.json"));
    if (!data.ok()) {
        if (errs::is_not_exist(data.error())) return Config{};
        return errs::wrap_prefix("read CLI config", data.error());
    }
    auto parsed = json::decode_text<ConfigFile>(*data);
    if (!parsed.ok()) return errs::wrap_prefix("decode CLI config", parsed.error());
    Config c;
    static_cast<ConfigFile&>(c) = std::move(*parsed);
    return c;
}

errs::Status Store::with_config_lock(const ctx::Context& c, const std::function<errs::Status(Config&)>& change) {
    return with_lock(c, "config.lock", [&]() -> errs::Status {
        auto cfg = load_config();
        if (!cfg.ok()) return cfg.error();
        VX_RETURN_IF_ERROR(change(*cfg));
        const std::string text = records::indented(json::to_json(static_cast<const ConfigFile&>(*cfg)));
        return files_->WriteAtomic(path("config.json"), text, 0600);
    });
}

errs::Result<std::vector<Profile>> Store::List(const ctx::Context& c) {
    if (c.done()) return c.err();
    auto cfg = load_config();
    if (!cfg.ok()) return cfg.error();
    std::vector<Profile> out;
    for (const auto& [name, rec] : cfg->profiles) {
        VX_RETURN_IF_ERROR(ValidateName(name));
        out.push_back(profile_of(name, rec));
    }
    std::sort(out.begin(), out.end(), [](const Profile& a, const Profile& b) { return a.Name < b.Name; });
    return out;
}

errs::Result<Profile> Store::Get(const ctx::Context& c, const std::string& name) {
    VX_RETURN_IF_ERROR(ValidateName(name));
    auto all = List(c);
    if (!all.ok()) return all.error();
    for (auto& p : *all) {
        if (p.Name == name) return p;
    }
    return ErrProfileNotFound();
}

errs::Status Store::Put(const ctx::Context& c, const Profile& p) {
    VX_RETURN_IF_ERROR(ValidateName(p.Name));
    return with_config_lock(c, [&](Config& cfg) -> errs::Status {
        cfg.profiles[p.Name] = new_profile_record(p);
        return {};
    });
}

errs::Result<Profile> Store::SetHost(const ctx::Context& c, const std::string& name, const std::string& host) {
    // Every command would refuse such a host, and the profile listings would
    // show the password kept in it: refused here, as the platform gateway
    // refuses it, before anything is written.
    if (urlx::has_user_info(text::trim_space(host))) {
        return clierr::New(clierr::kInvalidArgument, "platform host " +
                                                         errs::outside(text::quote(urlx::redacted(host))) +
                                                         " is not an absolute HTTP(S) URL");
    }
    auto lock = LockCredential(c.with_timeout(std::chrono::seconds(30)), name);
    if (!lock.ok()) return lock.error();
    struct Release {
        ports::Lock& l;
        ~Release() { (void)l.Release(); }
    } release{**lock};

    Profile p;
    auto got = Get(c, name);
    if (got.ok()) {
        p = *got;
    } else if (errs::is(got.error(), ErrProfileNotFound())) {
        p.Name = name;
    } else {
        return got.error();
    }
    if (trim_trailing_slashes(p.Host) == trim_trailing_slashes(host)) return p;
    if (p.Authenticated()) {
        return clierr::New(clierr::kInvalidArgument,
                           "an authenticated profile's host cannot be changed in place; run `vexamoor auth login "
                           "--host " +
                               errs::outside(host) + " --profile " + errs::outside(name) + "`");
    }
    p.Host = host;
    VX_RETURN_IF_ERROR(Put(c, p));
    return p;
}

errs::Result<bool> Store::Delete(const ctx::Context& c, const std::string& name) {
    VX_RETURN_IF_ERROR(ValidateName(name));
    bool removed = false;
    auto st = with_config_lock(c, [&](Config& cfg) -> errs::Status {
        if (cfg.profiles.erase(name) > 0) {
            removed = true;
            if (cfg.active_profile == name) cfg.active_profile = std::string(kDefaultProfile);
        }
        return {};
    });
    if (!st.ok()) return st.error();
    return removed;
}

errs::Result<std::string> Store::ActiveName(const ctx::Context& c, const std::string& explicit_name) {
    if (!explicit_name.empty()) {
        VX_RETURN_IF_ERROR(ValidateName(explicit_name));
        return explicit_name;
    }
    if (c.done()) return c.err();
    auto cfg = load_config();
    if (!cfg.ok()) return cfg.error();
    if (cfg->active_profile.empty()) return std::string(kDefaultProfile);
    VX_RETURN_IF_ERROR(ValidateName(cfg->active_profile));
    return cfg->active_profile;
}

errs::Status Store::Use(const ctx::Context& c, const std::string& name) {
    VX_RETURN_IF_ERROR(ValidateName(name));
    return with_config_lock(c, [&](Config& cfg) -> errs::Status {
        if (!cfg.profiles.count(name)) return ErrProfileNotFound();
        cfg.active_profile = name;
        return {};
    });
}

errs::Result<std::unique_ptr<ports::Lock>> Store::LockCredential(const ctx::Context& c, const std::string& name) {
    VX_RETURN_IF_ERROR(ValidateName(name));
    return locker_->Acquire(c, path("refresh-" + name + ".lock"));
}

}  // namespace vexamoor::profile
