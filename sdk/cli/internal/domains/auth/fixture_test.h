// Shared fixture of the authentication service tests: a recording fake of the
// platform interface and a service over a real profile store (file adapter,
// locker, fallback credential file) in a scratch configuration directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "clierr/clierr.h"
#include "domains/auth/auth.h"
#include "ports/failure.h"

namespace vexamoor::auth::testing {

// kTenant is acme and kTenant2 is globex, the Tenant reached by a switch.
inline constexpr const char* kHost = "https://p.example";
inline constexpr const char* kTenant = "11111111-1111-1111-1111-111111111111";
inline constexpr const char* kUser = "22222222-2222-2222-2222-222222222222";
inline constexpr const char* kTenant2 = "33333333-3333-3333-3333-333333333333";

// The platform as the service sees it. Every call is recorded as
// "<Operation> <origin> <token-or-argument>". Tokens are valid while listed
// in `valid`; each is answered with `user`.
class FakePlatform : public API {
public:
    // Guards `calls` only: record() and count() lock it, and every other field is used without the
    // lock.
    std::mutex mu;
    std::vector<std::string> calls;
    // By default the document is issued by kHost, with Git at kHost + "/git", and is not
    // synthesized.
    ports::PlatformDiscovery discovery{kHost, std::string(kHost) + "/git", false};
    errs::Error discover_err;
    ports::UserContext user;
    // Looked up after on_current_user runs, so the hook also sees tokens that are rejected.
    std::map<std::string, errs::Error> user_errs;  // by token
    std::vector<ports::TenantMembership> memberships;
    // Refresh increments `refreshes` before calling this, so the first refresh of "old-refresh"
    // yields "access-1" and "refresh-1-old-refresh".
    std::function<errs::Result<ports::TokenBundle>(const ctx::Context&, const std::string&)> refresh;
    int refreshes = 0;
    std::function<void(const std::string&)> on_current_user;  // called with the token before answering
    // Device logins: the challenge, then one answer per poll (the default
    // approves at once for Tenant acme).
    ports::DeviceAuthorization device;
    errs::Error start_err;
    std::function<errs::Result<ports::TokenBundle>(const ctx::Context&)> poll;
    // Tenant switches: the default answers with the target's bundle (acme or globex).
    std::function<errs::Result<ports::TokenBundle>(const ctx::Context&, const std::string& tenant)> switch_to;
    std::vector<ports::PersonalAccessToken> pats;
    errs::Error pat_err;

    // The defaults are an active user in kTenant with "user:read", holding a single membership,
    // acme, that is active and current.
    FakePlatform() {
        user.UserID = kUser;
        user.Active = true;
        user.CurrentTenantID = kTenant;
        user.Permissions = {"user:read"};
        ports::TenantMembership m;
        m.ID = kTenant;
        m.Slug = "acme";
        m.Name = "Acme";
        m.Active = true;
        m.Current = true;
        memberships = {m};
        refresh = [this](const ctx::Context&, const std::string& rt) -> errs::Result<ports::TokenBundle> {
            return Bundle("access-" + std::to_string(refreshes), "refresh-" + std::to_string(refreshes) + "-" + rt);
        };
        device.DeviceCode = "device-code";
        device.UserCode = "WXYZ-1234";
        device.VerificationURI = std::string(kHost) + "/device";
        device.VerificationURIComplete = std::string(kHost) + "/device?user_code=WXYZ-1234";
        device.ExpiresIn = std::chrono::seconds(600);
        device.Interval = std::chrono::seconds(5);
        poll = [](const ctx::Context&) -> errs::Result<ports::TokenBundle> {
            return Bundle("device-access", "device-refresh");
        };
        switch_to = [](const ctx::Context&, const std::string& tenant) -> errs::Result<ports::TokenBundle> {
            // The target is matched by slug or by ID; any other value gets the acme bundle.
            if (tenant == "globex" || tenant == kTenant2) return Globex("switched-access", "switched-refresh");
            return Bundle("switched-access", "switched-refresh");
        };
    }
    // A bundle of the same user in the second Tenant.
    static ports::TokenBundle Globex(std::string access, std::string refresh_token) {
        // Only the Tenant fields are replaced, so SharedUserID stays kUser.
        ports::TokenBundle b = Bundle(std::move(access), std::move(refresh_token));
        b.Identity.TenantID = kTenant2;
        b.Identity.TenantSlug = "globex";
        b.Identity.TenantName = "Globex";
        b.Identity.TenantUserID = "tu2";
        b.Identity.TenantIdentityID = "ti2";
        return b;
    }
    static ports::TokenBundle Bundle(std::string access, std::string refresh_token) {
        ports::TokenBundle b;
        b.AccessToken = std::move(access);
        b.RefreshToken = std::move(refresh_token);
        // The bundle expires one hour after it is built, given as 3600 seconds in nanoseconds.
        b.ExpiresAt = timeutil::Time::now().add_nanos(int64_t(3600) * 1000000000);
        b.Identity.TenantID = kTenant;
        b.Identity.TenantSlug = "acme";
        b.Identity.TenantName = "Acme";
        b.Identity.SharedUserID = kUser;
        b.Identity.TenantUserID = "tu";
        b.Identity.TenantIdentityID = "ti";
        b.Identity.CredentialCapabilities = {"cap"};
        return b;
    }
    // Counts calls that start with `op` followed by a space, so "Discover" never counts "DiscoverX
    // …". rfind at position 0 is a prefix test.
    int count(const std::string& op) {
        std::lock_guard<std::mutex> g(mu);
        int n = 0;
        for (const auto& c : calls) n += c.rfind(op + " ", 0) == 0;
        return n;
    }
    void record(std::string s) {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back(std::move(s));
    }

    errs::Result<ports::PersonalAccessToken> CreatePAT(const ctx::Context&, const std::string& origin,
                                                       const std::string& token, const std::string& name,
                                                       const timeutil::Time& expires) override {
        // The expiry is recorded in RFC 3339 form.
        record("CreatePAT " + origin + " " + token + " " + name + " " + expires.rfc3339());
        if (pat_err) return pat_err;
        ports::PersonalAccessToken t;
        t.ID = "44444444-4444-4444-4444-444444444444";
        t.Name = name;
        t.Token = "vm_pat_secret";
        t.TokenPrefix = "vm_pat_s";
        t.Active = true;
        t.ExpiresAt = expires;
        return t;
    }
    errs::Result<ports::UserContext> CurrentUser(const ctx::Context&, const std::string& origin,
                                                 const std::string& token) override {
        record("CurrentUser " + origin + " " + token);
        if (on_current_user) on_current_user(token);
        if (auto it = user_errs.find(token); it != user_errs.end()) return it->second;
        return user;
    }
    errs::Result<ports::PlatformDiscovery> Discover(const ctx::Context&, const std::string& origin) override {
        record("Discover " + origin + " -");
        if (discover_err) return discover_err;
        return discovery;
    }
    errs::Result<std::vector<ports::PersonalAccessToken>> ListPATs(const ctx::Context&, const std::string& origin,
                                                                   const std::string& token) override {
        record("ListPATs " + origin + " " + token);
        if (pat_err) return pat_err;
        return pats;
    }
    // This fake's Memberships never fails.
    errs::Result<std::vector<ports::TenantMembership>> Memberships(const ctx::Context&, const std::string& origin,
                                                                   const std::string& token) override {
        record("Memberships " + origin + " " + token);
        return memberships;
    }
    errs::Result<ports::TokenBundle> PollDevice(const ctx::Context& c, const std::string& origin,
                                                const std::string& code) override {
        record("PollDevice " + origin + " " + code);
        return poll(c);
    }
    errs::Result<ports::TokenBundle> Refresh(const ctx::Context& c, const std::string& origin,
                                             const std::string& refresh_token) override {
        record("Refresh " + origin + " " + refresh_token);
        ++refreshes;
        return refresh(c, refresh_token);
    }
    errs::Status RevokePAT(const ctx::Context&, const std::string& origin, const std::string& token,
                           const std::string& id) override {
        record("RevokePAT " + origin + " " + token + " " + id);
        if (pat_err) return pat_err;
        return {};
    }
    errs::Result<ports::DeviceAuthorization> StartDevice(const ctx::Context&, const std::string& origin) override {
        record("StartDevice " + origin + " -");
        if (start_err) return start_err;
        return device;
    }
    errs::Result<ports::TokenBundle> SwitchTenant(const ctx::Context& c, const std::string& origin,
                                                  const std::string& refresh_token,
                                                  const std::string& tenant) override {
        record("SwitchTenant " + origin + " " + refresh_token + " " + tenant);
        return switch_to(c, tenant);
    }
};

// Records every origin it is asked to set up, including those it then fails.
class RecordingGit final : public GitSetup {
public:
    std::vector<std::string> origins;
    errs::Error failure;  // answers every set-up when set
    errs::Status Setup(const ctx::Context&, const std::string& git_origin) override {
        origins.push_back(git_origin);
        if (failure) return failure;
        return {};
    }
};

// A result as one comparable line: "ok", or the exit status and the message.
inline std::string outcome(const errs::Status& st) {
    // E.g. "3 profile host disagrees with the platform's canonical issuer".
    if (st.ok()) return "ok";
    return std::to_string(clierr::ExitCode(st.error())) + " " + errs::text(st.error());
}
template <class T>
std::string outcome(const errs::Result<T>& r) {
    return r.ok() ? "ok" : outcome(errs::Status(r.error()));
}

// A time `d` after now; a negative `d` gives a past time, and hour durations convert to seconds
// without loss.
inline timeutil::Time in(std::chrono::seconds d) {
    return timeutil::Time::now().add_nanos(std::chrono::nanoseconds(d).count());
}

class ServiceTest : public ::testing::Test {
public:
    // mkdtemp creates a unique scratch root. `home` is only its "config" path and is not created
    // here, so the tests can assert that nothing wrote to it.
    ServiceTest() {
        char tmpl[] = "/tmp/vx-auth-XXXXXX";
        root = ::mkdtemp(tmpl);
        home = root + "/config";
        store = std::make_unique<profile::Store>(
            home, &os, &locker, nullptr,
            std::vector<profile::Option>{profile::WithPendingStorage(&reader, std::to_string(::getuid()))});
        svc.api = &platform;
        svc.store = store.get();
        svc.git = &git;
    }
    // Removes the whole scratch tree and ignores any removal error.
    ~ServiceTest() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // A logged-in OAuth profile "work" whose token expires after `left`.
    profile::Profile login(std::chrono::seconds left, std::string kind = "oauth", std::string name = "work") {
        profile::Profile p;
        p.Name = name;
        p.Host = kHost;
        p.TenantID = kTenant;
        p.TenantSlug = "acme";
        p.SharedUserID = kUser;
        p.TenantUserID = "tu";
        p.TenantIdentityID = "ti";
        p.CredentialKind = profile::CredentialKind(kind);
        EXPECT_TRUE(store->Put(bg, p).ok());
        profile::Credential cr;
        cr.AccessToken = "old-access";
        cr.RefreshToken = kind == "oauth" ? "old-refresh" : "";
        cr.ExpiresAt = in(left);
        cr.Kind = profile::CredentialKind(kind);
        cr.TenantID = kTenant;
        EXPECT_TRUE(store->StoreCredential(bg, name, cr).ok());
        return p;
    }
    // Reads the kTenant credential. On failure it records a test failure and returns an empty
    // credential.
    profile::Credential stored(const std::string& name = "work") {
        auto c = store->GetCredential(bg, name, kTenant);
        EXPECT_TRUE(c.ok()) << errs::text(c.error());
        return c.ok() ? *c : profile::Credential{};
    }

    const ctx::Context bg = ctx::Context::background();
    std::string root, home;
    filesystem::OS os;
    filesystem::Locker locker{std::chrono::milliseconds(10)};
    filesystem::PrivateReader reader;
    std::unique_ptr<profile::Store> store;
    FakePlatform platform;
    RecordingGit git;
    // Declared last; the constructor body points it at the fake platform, the store and the Git
    // recorder.
    Service svc;
};

// Reads the whole file as bytes; a missing file yields an empty string.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace vexamoor::auth::testing
