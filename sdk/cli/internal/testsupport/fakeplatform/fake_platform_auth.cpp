// The fake platform's sign-in and account routes: OAuth device authorization
// and the token endpoint (device code, refresh and Tenant switch grants), the
// current user's context, Tenant memberships and personal access tokens.
//
// One user belongs to two Tenants, "acme" (the default) and "globex". A device
// login is approved on the second poll; a poll that comes sooner than the
// announced interval after the previous one is told to slow down. Refresh
// tokens rotate: each can be redeemed once. Personal access tokens carry the
// platform's "vm_pat_" prefix. Tokens accepted with
// accept_token() belong to "acme". Issued access and personal access tokens are
// accepted on every /api route.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>

#include "json/value.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "testsupport/fakeplatform/fake_platform_util.h"
#include "uuid/uuid.h"

namespace vexamoor::testsupport {
namespace {

using fakeutil::kJSON;

// Registers the sign-in and account handlers on the FakePlatform; they share one AuthState and
// also FakePlatform's accepted-token list tokens_, which is guarded by mu_. Device authorization
// creates a DeviceGrant that /oauth/token polls; on approval, issue mints an access and refresh
// pair, records their Tenant and adds the access token to tokens_, which is what lets it pass
// tenant_of. Refresh and Tenant switch grants consume a refresh token and issue a new pair.
// kDeviceInterval is the poll interval, in seconds, both announced and enforced, and
// kAccessLifetime is the access lifetime in seconds.
constexpr int kDeviceInterval = 1;  // seconds
constexpr int kAccessLifetime = 3600;

// Plain static strings, so pointers into kTenants stay valid for the maps in AuthState.
struct Tenant {
    const char* id;
    const char* slug;
    const char* name;
    const char* tenant_user_id;
    const char* tenant_identity_id;
};

// The first entry is the default, used by device login and by tenant_of for tokens it has no
// record of.
const Tenant kTenants[] = {
    {"7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6", "acme", "Acme Corp", "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d",
     "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9"},
    {"c3b2a190-8f7e-4d6c-9b5a-4f3e2d1c0b9a", "globex", "Globex", "1b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e",
     "6f7a8b9c-0d1e-4f2a-b3c4-d5e6f7a8b9c0"},
};
const char* kUserID = "2c4e6a8b-1d3f-4a5b-9c7e-0f2a4c6e8b1d";

// Matches either the Tenant's id or its slug.
const Tenant* find_tenant(const std::string& key) {
    for (const auto& t : kTenants) {
        if (key == t.id || key == t.slug) return &t;
    }
    return nullptr;
}

// Formats as UTC to whole seconds; gmtime_r is the POSIX reentrant form.
std::string utc_text(std::chrono::system_clock::time_point tp) {
    const std::time_t t = std::chrono::system_clock::to_time_t(tp);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// An application/x-www-form-urlencoded body; the first value of each name.
std::map<std::string, std::string> parse_form(std::string_view body) {
    std::map<std::string, std::string> out;
    while (!body.empty()) {
        const size_t amp = body.find('&');
        std::string_view kv = body.substr(0, amp);
        const size_t eq = kv.find('=');
        std::string k = fakeutil::percent_decode(kv.substr(0, eq));
        std::string v = eq == std::string_view::npos ? "" : fakeutil::percent_decode(kv.substr(eq + 1));
        // emplace keeps the first value of a repeated name, so "a=1&a=2" maps a to "1"; a pair
        // without '=' gets an empty value.
        out.emplace(std::move(k), std::move(v));
        if (amp == std::string_view::npos) break;
        body.remove_prefix(amp + 1);
    }
    return out;
}

// Always 400, with the OAuth error code and description fields.
void token_error(Exchange& ex, const char* code, const char* description) {
    json::Value v;
    v.set("error", code);
    v.set("error_description", description);
    ex.respond(400, kJSON, json::compact(v));
}

// An empty revoked_at means active; the full token is kept so revoking can remove it from tokens_.
struct Pat {
    std::string id, name, token, prefix, created_at, expires_at, revoked_at;
};

// polls counts non-throttled polls; polled marks that last holds a real time, so the first poll is
// never throttled.
struct DeviceGrant {
    int polls = 0;
    bool polled = false;
    std::chrono::steady_clock::time_point last;
};

// The handlers here take st->mu and mu_ one after the other, never nested.
struct AuthState {
    std::mutex mu;
    std::map<std::string, DeviceGrant> devices;     // by device code
    std::map<std::string, const Tenant*> refresh;   // live refresh tokens
    std::map<std::string, const Tenant*> sessions;  // issued access tokens
    std::vector<Pat> pats;
};

}  // namespace

void FakePlatform::install_auth_routes() {
    auto st = std::make_shared<AuthState>();

    // The Tenant of a request's bearer token, or null after answering 401.
    auto tenant_of = [this, st](Exchange& ex) -> const Tenant* {
        const std::string auth = ex.request().header("Authorization");
        // Only the exact "Bearer " prefix is stripped; anything else gives an empty token and 401.
        const std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
        bool ok = false;
        {
            std::lock_guard lk(mu_);
            ok = !token.empty() && std::find(tokens_.begin(), tokens_.end(), token) != tokens_.end();
        }
        if (!ok) {
            ex.respond(401, kJSON, R"({"detail":"Not authenticated"})");
            return nullptr;
        }
        std::lock_guard lk(st->mu);
        auto it = st->sessions.find(token);
        // Tokens accepted without going through issue, such as tests' tokens and PATs, map to the
        // first Tenant.
        return it == st->sessions.end() ? &kTenants[0] : it->second;
    };

    // A fresh token pair for a Tenant, as the token endpoint answers it.
    auto issue = [this, st](Exchange& ex, const Tenant* t) {
        const std::string access = "vxa_" + uuid::random_string();
        const std::string refresh = "vxr_" + uuid::random_string();
        {
            std::lock_guard lk(st->mu);
            // Earlier access tokens stay recorded and accepted; only refresh tokens are consumed.
            st->sessions[access] = t;
            st->refresh[refresh] = t;
        }
        // Called after st->mu is released.
        accept_token(access);
        json::Value tenant;
        tenant.set("id", t->id);
        tenant.set("name", t->name);
        tenant.set("slug", t->slug);
        json::Value caps = json::Value::array();
        caps.push_back("workspace:read");
        caps.push_back("workspace:write");
        json::Value v;
        v.set("access_token", access);
        v.set("credential_capabilities", caps);
        // expires_at follows the wall clock, while expires_in is always kAccessLifetime.
        v.set("expires_at", utc_text(std::chrono::system_clock::now() + std::chrono::seconds(kAccessLifetime)));
        v.set("expires_in", kAccessLifetime);
        v.set("refresh_token", refresh);
        v.set("scope", "");
        v.set("shared_user_id", kUserID);
        v.set("tenant", tenant);
        v.set("tenant_identity_id", t->tenant_identity_id);
        v.set("tenant_user_id", t->tenant_user_id);
        v.set("token_type", "Bearer");
        ex.respond(200, kJSON, json::compact(v));
    };

    handle("POST", "/oauth/device_authorization", [this, st](Exchange& ex) {
        auto form = parse_form(ex.request().body);
        // operator[] yields an empty string for a missing field, so a missing client_id also gets
        // 401.
        if (form["client_id"] != "vexamoor-cli") {
            ex.respond(401, kJSON, R"({"detail":"unknown client"})");
            return;
        }
        const std::string device = "vxd_" + uuid::random_string();
        // Two 4-character pieces taken from separate random UUIDs.
        const std::string user_code = uuid::random_string().substr(0, 4) + "-" + uuid::random_string().substr(0, 4);
        {
            std::lock_guard lk(st->mu);
            st->devices[device] = DeviceGrant{};
        }
        json::Value v;
        v.set("device_code", device);
        v.set("expires_in", 600);
        v.set("interval", kDeviceInterval);
        v.set("user_code", user_code);
        v.set("verification_uri", url("/device"));
        v.set("verification_uri_complete", url("/device?user_code=" + user_code));
        ex.respond(200, kJSON, json::compact(v));
    });

    handle("POST", "/oauth/token", [st, issue](Exchange& ex) {
        auto form = parse_form(ex.request().body);
        if (form["client_id"] != "vexamoor-cli") {
            ex.respond(401, kJSON, R"({"detail":"unknown client"})");
            return;
        }
        const std::string grant = form["grant_type"];
        if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
            // A unique_lock lets each branch unlock before it responds.
            std::unique_lock lk(st->mu);
            auto it = st->devices.find(form["device_code"]);
            if (it == st->devices.end()) {
                lk.unlock();
                token_error(ex, "invalid_grant", "unknown or used device code");
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            // First poll: nothing throttled, polls becomes 1, pending. Second poll at least 1 s
            // later: polls becomes 2, tokens are issued. A poll sooner than that gets slow_down
            // and resets last, without counting.
            if (it->second.polled && now - it->second.last < std::chrono::seconds(kDeviceInterval)) {
                it->second.last = now;
                lk.unlock();
                token_error(ex, "slow_down", "polling too fast");
                return;
            }
            it->second.polled = true;
            it->second.last = now;
            if (++it->second.polls < 2) {
                lk.unlock();
                token_error(ex, "authorization_pending", "waiting for the user");
                return;
            }
            // Erased on approval, so redeeming the code again gives invalid_grant.
            st->devices.erase(it);
            lk.unlock();
            issue(ex, &kTenants[0]);
            return;
        }
        if (grant == "refresh_token" || grant == "urn:vexamoor:params:oauth:grant-type:tenant-switch") {
            const Tenant* target = nullptr;
            bool known = false;
            {
                std::lock_guard lk(st->mu);
                auto it = st->refresh.find(form["refresh_token"]);
                if (it != st->refresh.end()) {
                    known = true;
                    // A refresh keeps the token's Tenant; a switch looks up "tenant" by id or
                    // slug.
                    target = grant == "refresh_token" ? it->second : find_tenant(form["tenant"]);
                    // The token is consumed only when a target is found, so a switch to an unknown
                    // Tenant leaves it usable.
                    if (target) st->refresh.erase(it);
                }
            }
            if (!known) {
                token_error(ex, "invalid_grant", "refresh token is not valid");
                return;
            }
            // An unknown refresh token is reported first, before the Tenant check.
            if (!target) {
                token_error(ex, "invalid_request", "not a member of that tenant");
                return;
            }
            issue(ex, target);
            return;
        }
        token_error(ex, "unsupported_grant_type", "grant type not supported");
    });

    // Only the current Tenant varies with the token; the user and permission fields are fixed.
    handle("GET", "/api/context/current", [tenant_of](Exchange& ex) {
        const Tenant* t = tenant_of(ex);
        if (!t) return;
        json::Value roles = json::Value::array();
        roles.push_back("admin");
        json::Value perms = json::Value::array();
        perms.push_back("*:*");
        json::Value features;
        features.set("ask_vexamoor", true);
        json::Value enabled = json::Value::array();
        enabled.push_back("ask_vexamoor");
        json::Value v;
        v.set("avatar_url", nullptr);
        v.set("current_tenant_id", t->id);
        v.set("current_tenant_name", t->name);
        v.set("email", "ada@example.com");
        v.set("enabled_features", enabled);
        v.set("features", features);
        v.set("first_name", "Ada");
        v.set("id", kUserID);
        v.set("is_active", true);
        v.set("is_verified", true);
        v.set("last_name", "Lovelace");
        v.set("locale", "en");
        v.set("permissions", perms);
        v.set("roles", roles);
        ex.respond(200, kJSON, json::compact(v));
    });

    // Every Tenant is listed, and the caller's Tenant is marked by current_tenant_id.
    handle("GET", "/api/tenants/my-memberships", [tenant_of](Exchange& ex) {
        const Tenant* current = tenant_of(ex);
        if (!current) return;
        json::Value list = json::Value::array();
        for (const auto& t : kTenants) {
            json::Value tenant;
            tenant.set("id", t.id);
            tenant.set("logo_url", nullptr);
            tenant.set("name", t.name);
            tenant.set("slug", t.slug);
            json::Value m;
            m.set("is_active", true);
            m.set("tenant", tenant);
            list.push_back(m);
        }
        json::Value v;
        v.set("current_tenant_id", current->id);
        v.set("memberships", list);
        ex.respond(200, kJSON, json::compact(v));
    });

    // is_active and revoked_at both follow revoked_at, and the full token is never included.
    auto pat_json = [](const Pat& p) {
        json::Value v;
        v.set("created_at", p.created_at);
        v.set("expires_at", p.expires_at);
        v.set("id", p.id);
        v.set("is_active", p.revoked_at.empty());
        v.set("last_used_at", nullptr);
        v.set("name", p.name);
        if (p.revoked_at.empty()) {
            v.set("revoked_at", nullptr);
        } else {
            v.set("revoked_at", p.revoked_at);
        }
        v.set("token_prefix", p.prefix);
        return v;
    };

    // Lists every PAT, revoked ones included, whatever the caller's Tenant.
    handle("GET", "/api/pats", [st, tenant_of, pat_json](Exchange& ex) {
        if (!tenant_of(ex)) return;
        json::Value list = json::Value::array();
        {
            std::lock_guard lk(st->mu);
            for (const auto& p : st->pats) list.push_back(pat_json(p));
        }
        ex.respond(200, kJSON, json::compact(list));
    });

    handle("POST", "/api/pats", [this, st, tenant_of](Exchange& ex) {
        if (!tenant_of(ex)) return;
        auto in = json::parse(ex.request().body);
        // A body that fails to parse or is not an object leaves both pointers null and gets 422.
        const json::Value* name = in.ok() && in->is_object() ? in->find("name") : nullptr;
        const json::Value* expires = in.ok() && in->is_object() ? in->find("expires_at") : nullptr;
        // expires_at is only checked to be a string and is stored as given.
        if (!name || !name->is_string() || name->as_string().empty() || !expires || !expires->is_string()) {
            ex.respond(422, kJSON,
                       R"({"detail":[{"loc":["body","name"],"msg":"field required","type":"value_error.missing"}]})");
            return;
        }
        Pat p;
        p.id = uuid::random_string();
        p.name = name->as_string();
        p.token = "vm_pat_" + uuid::random_string();
        // The prefix is the 7-character "vm_pat_" plus the first 4 characters of the UUID.
        p.prefix = p.token.substr(0, 11);
        p.created_at = utc_text(std::chrono::system_clock::now());
        p.expires_at = expires->as_string();
        {
            std::lock_guard lk(st->mu);
            st->pats.push_back(p);
        }
        // The token is accepted at once on every route that checks tokens_.
        accept_token(p.token);
        // Revoking is served at the token's own path.
        handle("DELETE", "/api/pats/" + p.id, [this, st, tenant_of, id = p.id](Exchange& dex) {
            if (!tenant_of(dex)) return;
            std::string secret;
            {
                std::lock_guard lk(st->mu);
                for (auto& q : st->pats) {
                    if (q.id == id && q.revoked_at.empty()) {
                        q.revoked_at = utc_text(std::chrono::system_clock::now());
                        secret = q.token;
                    }
                }
            }
            // Removing the token makes later requests with it get 401, while the PAT stays listed
            // as revoked.
            if (!secret.empty()) {
                std::lock_guard lk(mu_);
                tokens_.erase(std::remove(tokens_.begin(), tokens_.end(), secret), tokens_.end());
            }
            dex.respond(204);
        });
        // The full token appears only in this creation response; listings show just the prefix.
        json::Value v;
        v.set("created_at", p.created_at);
        v.set("expires_at", p.expires_at);
        v.set("id", p.id);
        v.set("name", p.name);
        v.set("token", p.token);
        v.set("token_prefix", p.prefix);
        ex.respond(201, kJSON, json::compact(v));
    });
}

}  // namespace vexamoor::testsupport
