// The waiting device login and the token login: the poll loop's timing, what
// a login writes (and what a refused one leaves), Tenant selection, the
// checkout-binding checks, and the refresh lock around the writes.
#include <gtest/gtest.h>

#include <deque>

#include "clierr/clierr.h"
#include "domains/auth/fixture_test.h"
#include "domains/auth/internal.h"

namespace vexamoor::auth {
namespace {

using testing::FakePlatform;
using testing::kHost;
using testing::kTenant;
using testing::kTenant2;
using testing::kUser;
using namespace std::chrono_literals;

using testing::outcome;

// Runs the device login against a fake clock, so the poll loop's timing can be checked without
// real waits.
class Login : public testing::ServiceTest {
protected:
    Login() {
        // The fake sleep records each wait in whole seconds and advances the clock by it, so the
        // deadline checks see the time waited. It always returns true, so no wait counts as
        // cancelled.
        svc.now = [this] { return clock; };
        svc.sleep = [this](const ctx::Context&, std::chrono::nanoseconds d) {
            sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
            clock = clock.add_nanos(d.count());
            return true;
        };
    }
    // Polls answer from `answers` ("pending", "slow", "ok"), then approve.
    void script(std::vector<std::string> answers) {
        queue.assign(answers.begin(), answers.end());
        // Each poll takes the next scripted answer. Once the script runs out, every poll approves
        // with the "device-access"/"device-refresh" bundle.
        platform.poll = [this](const ctx::Context&) -> errs::Result<ports::TokenBundle> {
            std::string next = "ok";
            if (!queue.empty()) {
                next = queue.front();
                queue.pop_front();
            }
            if (next == "pending") return ports::ErrAuthorizationPending();
            if (next == "slow") return ports::ErrSlowDown();
            return FakePlatform::Bundle("device-access", "device-refresh");
        };
    }
    // Fills in the "p.example" host and the "work" profile unless the request names its own.
    errs::Result<profile::Profile> device(LoginDeviceRequest req = {}) {
        if (req.Host.empty()) req.Host = "p.example";
        if (req.Profile.empty()) req.Profile = "work";
        return svc.LoginDevice(bg, req);
    }

    timeutil::Time clock = timeutil::Time::from_unix(1700000000);
    std::vector<int64_t> sleeps;
    std::deque<std::string> queue;
};

TEST_F(Login, DevicePollIntervals) {
    // Each case sets the challenge interval and lifetime, then lists the expected sleeps. With an
    // interval of 0, the default 5s applies; with 1800s under a 3h lifetime, three pending answers
    // sleep 1800 each and the fourth poll approves. A 5s interval with a 1s lifetime sleeps once,
    // and the second pending answer at 5s ends the login.
    const struct {
        const char* name;
        std::chrono::seconds interval, lifetime;
        std::vector<std::string> answers;
        std::vector<int64_t> sleeps;
        std::string outcome;
    } cases[] = {
        {"no interval polls every 5 seconds", 0s, 600s, {"pending", "pending"}, {5, 5}, "ok"},
        {"each slow-down adds 5 seconds", 0s, 600s, {"slow", "slow", "pending"}, {10, 15, 15}, "ok"},
        {"the announced interval", 2s, 600s, {"pending"}, {2}, "ok"},
        {"approval on the first poll sleeps never", 3s, 600s, {}, {}, "ok"},
        {"a lifetime of 0 ends after the first pending answer", 5s, 0s, {"pending"}, {},
         "3 device authorization expired before approval"},
        {"a lifetime shorter than the interval ends after one wait", 5s, 1s, {"pending", "pending"}, {5},
         "3 device authorization expired before approval"},
        {"a lifetime over an hour is polled past the hour", 1800s, 3h, {"pending", "pending", "pending"},
         {1800, 1800, 1800}, "ok"},
        {"an interval over a minute is kept", 90s, 600s, {"pending", "slow"}, {90, 95}, "ok"},
        {"the deadline passes while waiting", 5s, 12s, {"pending", "pending", "pending", "pending"}, {5, 5, 5},
         "3 device authorization expired before approval"},
    };
    // Only the sleep log is cleared between cases. The clock keeps advancing, which is harmless
    // because each deadline is taken from now.
    for (const auto& c : cases) {
        sleeps.clear();
        platform.device.Interval = c.interval;
        platform.device.ExpiresIn = c.lifetime;
        script(c.answers);
        // The expected strings pair an exit status with the message, or read "ok".
        EXPECT_EQ(outcome(device()), c.outcome) << c.name;
        EXPECT_EQ(sleeps, c.sleeps) << c.name;
    }
}

TEST_F(Login, DeviceLoginSavesVerifiesAndActivates) {
    // A previous login of another Tenant, a parked login and cached lookups
    // are all replaced.
    auto old = FakePlatform::Globex("g-access", "g-refresh");
    // Sets up a previous login under the second Tenant: its profile, its credential, a parked
    // login and a remembered workspace. All of these must be replaced or removed.
    ASSERT_TRUE(store->Put(bg, internal::oauth_profile("work", kHost, old.Identity)).ok());
    profile::Credential oldcred;
    oldcred.AccessToken = "g-access";
    oldcred.Kind = profile::CredentialKind("oauth");
    oldcred.TenantID = kTenant2;
    ASSERT_TRUE(store->StoreCredential(bg, "work", oldcred).ok());
    ASSERT_TRUE(store->WritePendingLogin("work", profile::PendingLogin{}).ok());
    ASSERT_TRUE(store->RememberWorkspace(bg, "work", kHost, kTenant2, "finance", "ws-1", clock).ok());

    std::vector<std::string> prompted;
    LoginDeviceRequest req;
    // Records what the prompt saw and how many polls had happened by then.
    req.Prompt = [&](const ports::DeviceAuthorization& a) {
        prompted.push_back(a.UserCode + " " + a.VerificationURIComplete + " polls=" +
                           std::to_string(platform.count("PollDevice")));
        return errs::Status();
    };
    auto p = device(req);
    ASSERT_TRUE(p.ok()) << outcome(p);
    // polls=0 shows that the prompt runs before the first poll.
    EXPECT_EQ(prompted, std::vector<std::string>{"WXYZ-1234 https://p.example/device?user_code=WXYZ-1234 polls=0"});
    EXPECT_EQ(p->Name, "work");
    EXPECT_EQ(p->Host, kHost);
    EXPECT_EQ(p->TenantID, kTenant);
    EXPECT_EQ(p->TenantUserID, "tu");
    EXPECT_EQ(p->CredentialKind.str(), "oauth");
    EXPECT_EQ(p->CredentialCapabilities, std::vector<std::string>{"cap"});
    EXPECT_EQ(*store->Get(bg, "work"), *p);
    auto cred = stored();
    EXPECT_EQ(cred.AccessToken, "device-access");
    EXPECT_EQ(cred.RefreshToken, "device-refresh");
    EXPECT_EQ(cred.Kind.str(), "oauth");
    // The credential under the old Tenant is deleted because the profile moved to another Tenant.
    EXPECT_FALSE(store->GetCredential(bg, "work", kTenant2).ok()) << "the old Tenant's credential is gone";
    EXPECT_EQ(*store->ActiveName(bg, ""), "work");
    EXPECT_FALSE(*store->ReadPendingLogin("work"));
    // The remembered workspace of the old login is no longer found.
    EXPECT_FALSE(store->CachedWorkspace("work", kHost, kTenant2, "finance", clock.add_nanos(-1)));
    // Git was set up once, with the Git origin from discovery.
    EXPECT_EQ(git.origins, std::vector<std::string>{std::string(kHost) + "/git"});
    // Exactly these four calls, in this order: no switch, and nothing but the live check after the
    // approval.
    EXPECT_EQ(platform.calls,
              (std::vector<std::string>{"Discover p.example -", "StartDevice https://p.example -",
                                        "PollDevice https://p.example device-code",
                                        "CurrentUser https://p.example device-access"}));
}

TEST_F(Login, RequestedTenant) {
    // The slug of the Tenant the sign-in chose: no switch.
    ASSERT_TRUE(device({.Host = "", .Profile = "", .RequestedTenant = "acme", .Restart = false, .Prompt = nullptr}).ok());
    EXPECT_EQ(platform.count("SwitchTenant"), 0);

    // Another Tenant: one switch with the approved refresh token; the saved
    // identity is the switched one.
    platform.user.CurrentTenantID = kTenant2;
    auto p = device({.Host = "", .Profile = "", .RequestedTenant = "globex", .Restart = false, .Prompt = nullptr});
    ASSERT_TRUE(p.ok()) << outcome(p);
    EXPECT_EQ(platform.count("SwitchTenant"), 1);
    // The switch is the second-to-last call and uses the approved refresh token; the live check
    // comes after it.
    EXPECT_EQ(platform.calls[platform.calls.size() - 2], "SwitchTenant https://p.example device-refresh globex");
    EXPECT_EQ(p->TenantID, kTenant2);
    EXPECT_EQ(p->TenantIdentityID, "ti2");
    // The credential is stored under the switched Tenant and holds the switched access token.
    EXPECT_EQ(store->GetCredential(bg, "work", kTenant2)->AccessToken, "switched-access");

    // A switch that answers for another user is refused and nothing changes.
    platform.switch_to = [](const ctx::Context&, const std::string&) -> errs::Result<ports::TokenBundle> {
        auto b = FakePlatform::Globex("x", "y");
        b.Identity.SharedUserID = "someone-else";
        return b;
    };
    // This time the Tenant is requested by ID rather than slug. The refusal is exit status 3.
    EXPECT_EQ(outcome(device({.Host = "", .Profile = "", .RequestedTenant = kTenant2, .Restart = false,
                              .Prompt = nullptr})),
              "3 Tenant switch returned another authenticated identity; refusing login");
}

TEST_F(Login, IncompleteBundles) {
    const struct {
        const char* name;
        std::function<void(ports::TokenBundle&)> edit;
        std::string outcome;
    } cases[] = {
        {"no Tenant name is fine", [](auto& b) { b.Identity.TenantName.clear(); }, "ok"},
        {"no Tenant user id", [](auto& b) { b.Identity.TenantUserID.clear(); },
         "3 the platform did not return a complete token pair and canonical identity metadata"},
        {"no refresh token", [](auto& b) { b.RefreshToken.clear(); },
         "3 the platform did not return a complete token pair and canonical identity metadata"},
    };
    // Each case uses a fresh profile name, so the passing first case cannot make a later Get
    // succeed.
    int n = 0;
    for (const auto& c : cases) {
        // The first poll answers at once with the edited bundle.
        platform.poll = [&c](const ctx::Context&) -> errs::Result<ports::TokenBundle> {
            auto b = FakePlatform::Bundle("a", "r");
            c.edit(b);
            return b;
        };
        const std::string name = "p" + std::to_string(n++);
        EXPECT_EQ(outcome(device({.Host = "", .Profile = name, .RequestedTenant = "", .Restart = false,
                                  .Prompt = nullptr})),
                  c.outcome)
            << c.name;
        // A profile is written only when the login succeeds.
        EXPECT_EQ(store->Get(bg, name).ok(), c.outcome == "ok") << c.name;
    }
}

TEST_F(Login, RefusedLoginsWriteNothing) {
    struct Arrangement {
        ports::UserContext user;
        errs::Error git_failure, prompt_failure;
        std::optional<profile::Link> link;
        std::string tenant;
    };
    // Each case starts from the current platform user, with no failures, no link and no requested
    // Tenant.
    const Arrangement base{platform.user, nullptr, nullptr, std::nullopt, ""};
    const struct {
        const char* name;
        std::function<void(Arrangement&)> arrange;
        std::string outcome;
    } cases[] = {
        {"git cannot be configured",
         [](Arrangement& a) { a.git_failure = clierr::NewPublic(clierr::kInvalidArgument, "git too old"); },
         "2 git too old"},
        {"the prompt cannot be written", [](Arrangement& a) { a.prompt_failure = errs::make("broken pipe"); },
         "1 broken pipe"},
        {"the platform's user is inactive", [](Arrangement& a) { a.user.Active = false; },
         "3 authenticated credential has no active membership in its current Tenant"},
        {"the checkout is bound to another profile",
         [](Arrangement& a) { a.link = profile::Link{"ws", "", "", "home", "", 1}; },
         "3 checkout is bound to profile \"home\", not \"work\""},
        {"the checkout is pinned to another Tenant",
         [](Arrangement& a) {
             // A link pinned to the "acme" Tenant, while the request asks for "globex", which
             // matches neither its ID nor its slug.
             a.link = profile::Link{"ws", "acme", kTenant, "work", "", 1};
             a.tenant = "globex";
         },
         "3 this checkout is pinned to another Tenant; log in outside it or use its bound Tenant"},
        {"the checkout's host binding differs",
         [](Arrangement& a) { a.link = profile::Link{"ws", "", "", "work", "https://q.example", 2}; },
         "3 checkout host binding disagrees with the login host"},
        {"a version 1 link carries no host binding",
         [](Arrangement& a) { a.link = profile::Link{"ws", "", "", "work", "https://q.example", 1}; }, "ok"},
    };
    // Each case resets the platform user, the Git failure and the link from the base arrangement.
    for (const auto& c : cases) {
        Arrangement a = base;
        c.arrange(a);
        platform.user = a.user;
        git.failure = a.git_failure;
        svc.runtime.CheckoutLink = a.link;
        LoginDeviceRequest req;
        req.RequestedTenant = a.tenant;
        // The prompt returns the arranged failure, or an empty status when none is arranged.
        req.Prompt = [&a](const ports::DeviceAuthorization&) { return errs::Status(a.prompt_failure); };
        EXPECT_EQ(outcome(device(req)), c.outcome) << c.name;
        // The passing version-1 case comes last, so the profile it writes cannot affect the other
        // cases' checks.
        if (c.outcome == "ok") continue;
        EXPECT_FALSE(store->Get(bg, "work").ok()) << c.name;
        EXPECT_FALSE(store->GetCredential(bg, "work", kTenant).ok()) << c.name;
        // A refused login also leaves the active profile at "default".
        EXPECT_EQ(*store->ActiveName(bg, ""), "default") << c.name;
    }
}

// The challenge passes the parked login's checks before anything is shown:
// a platform that would have the device code printed, in the user code or in
// either URL, is refused before the prompt and before any poll.
TEST_F(Login, UnfitChallengesAreRefusedBeforeThePrompt) {
    const struct {
        const char* name;
        std::function<void(ports::DeviceAuthorization&)> edit;
    } cases[] = {
        {"the user code is the device code", [](auto& a) { a.UserCode = a.DeviceCode; }},
        {"the complete URL holds the device code",
         [](auto& a) { a.VerificationURIComplete = std::string(kHost) + "/device?device_code=" + a.DeviceCode; }},
        {"the complete URL holds it percent-encoded",
         [](auto& a) { a.VerificationURIComplete = std::string(kHost) + "/device?c=device%2Dcode"; }},
        {"the URL holds the device code", [](auto& a) { a.VerificationURI += "/" + a.DeviceCode; }},
        {"the URL holds it form-encoded",
         [](auto& a) {
             // A device code with a space, which form encoding writes as "+", so the URL below
             // holds it encoded.
             a.DeviceCode = "device code";
             a.VerificationURI += "?c=device+code";
         }},
    };
    // Each case starts again from the challenge the fake serves by default.
    const ports::DeviceAuthorization served = platform.device;
    for (const auto& c : cases) {
        platform.device = served;
        c.edit(platform.device);
        platform.calls.clear();
        int prompted = 0;
        LoginDeviceRequest req;
        req.Prompt = [&prompted](const ports::DeviceAuthorization&) {
            ++prompted;
            return errs::Status();
        };
        // Every case is refused before the prompt and before any poll, and Git is never set up.
        EXPECT_EQ(outcome(device(req)), "3 platform returned an invalid device authorization challenge") << c.name;
        EXPECT_EQ(prompted, 0) << c.name;
        EXPECT_EQ(platform.count("PollDevice"), 0) << c.name;
        EXPECT_FALSE(store->Get(bg, "work").ok()) << c.name;
        EXPECT_TRUE(git.origins.empty()) << c.name;
    }
}

// Only a parked login bounds the rest of the challenge, since it keeps all of
// it for later processes. The waiting login shows the user code and URL as
// given (its prompt blanks controls), and polls for as long as the lifetime
// says at the interval given.
TEST_F(Login, ChallengesOnlyAParkedLoginRefusesAreTakenAsGiven) {
    const struct {
        const char* name;
        std::function<void(ports::DeviceAuthorization&)> edit;
    } cases[] = {
        {"no lifetime", [](auto& a) { a.ExpiresIn = 0s; }},
        {"a lifetime over an hour", [](auto& a) { a.ExpiresIn = 2h; }},
        {"an interval over a minute", [](auto& a) { a.Interval = 61s; }},
        {"a user code with control characters", [](auto& a) { a.UserCode = "WX\x1b[2J\nYZ\x7f"; }},
        {"an empty user code", [](auto& a) { a.UserCode.clear(); }},
        {"an empty device code, as empty as the user code (nothing to show)", [](auto& a) {
             a.DeviceCode.clear();
             a.UserCode.clear();
         }},
        {"an over-long user code", [](auto& a) { a.UserCode = std::string(129, 'W'); }},
        {"an empty complete URL and a URL with user information", [](auto& a) {
             a.VerificationURIComplete.clear();
             a.VerificationURI = "https://u:pw@p.example/device";
         }},
    };
    const ports::DeviceAuthorization served = platform.device;
    for (const auto& c : cases) {
        platform.device = served;
        c.edit(platform.device);
        // Every edited challenge is one that the parked-login check refuses. The rest of the case
        // shows that the waiting login still accepts it.
        ASSERT_FALSE(ValidatePendingChallenge(platform.device).ok()) << c.name << ": a parked login refuses it";
        // Removes the profile a previous passing case wrote, so the final Get reflects only this
        // case.
        ASSERT_TRUE(store->DeleteProfile(bg, "work").ok());
        platform.calls.clear();
        sleeps.clear();
        script({"pending"});
        std::vector<ports::DeviceAuthorization> prompted;
        LoginDeviceRequest req;
        req.Prompt = [&prompted](const ports::DeviceAuthorization& a) {
            prompted.push_back(a);
            return errs::Status();
        };
        // Only a zero lifetime ends the login: the first answer is pending, and the deadline is
        // already reached.
        const bool expires = platform.device.ExpiresIn == 0s;
        EXPECT_EQ(outcome(device(req)), expires ? "3 device authorization expired before approval" : "ok") << c.name;
        ASSERT_EQ(prompted.size(), 1u) << c.name;
        EXPECT_EQ(prompted[0].UserCode, platform.device.UserCode) << c.name;
        EXPECT_EQ(prompted[0].VerificationURI, platform.device.VerificationURI) << c.name;
        // An expiring case polls once. Any other case polls once pending, then once approved.
        EXPECT_EQ(platform.count("PollDevice"), expires ? 1 : 2) << c.name;
        const int64_t interval = std::chrono::duration_cast<std::chrono::seconds>(platform.device.Interval).count();
        // Any case that did not expire sleeps once, at the challenge's own interval, for example
        // 61 seconds with no cap.
        EXPECT_EQ(sleeps, expires ? std::vector<int64_t>{} : std::vector<int64_t>{interval}) << c.name;
        EXPECT_EQ(store->Get(bg, "work").ok(), !expires) << c.name;
    }
}

// Checks the refresh lock taken around the login's writes.
TEST_F(Login, TheRefreshLockAroundTheWrites) {
    // A short wait so the busy case ends quickly.
    svc.refresh_lock_wait = 50ms;
    // The test holds the profile's lock itself, standing for another process.
    auto held = store->LockCredential(bg, "work");
    ASSERT_TRUE(held.ok());
    // Busy for the whole wait: another process.
    EXPECT_EQ(outcome(device()), "3 another process is updating profile \"work\"");
    // The command's own deadline ends the wait: exit status 6.
    svc.refresh_lock_wait = 30s;
    LoginDeviceRequest req{.Host = "p.example", .Profile = "work", .RequestedTenant = "", .Restart = false,
                           .Prompt = nullptr};
    // The command's 100ms deadline ends the wait long before the 30s lock wait would, which gives
    // exit status 6.
    auto r = svc.LoginDevice(bg.with_timeout(std::chrono::milliseconds(100)), req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(clierr::ExitCode(r.error()), 6) << errs::text(r.error());
    // Neither refusal wrote a profile.
    EXPECT_FALSE(store->Get(bg, "work").ok());
    (void)(*held)->Release();
}

class TokenLogin : public testing::ServiceTest {
protected:
    errs::Result<profile::Profile> login_with(const std::string& token, const std::string& tenant = "") {
        // Every call logs in the "ci" profile at "p.example".
        return svc.LoginPAT(bg, {.Host = "p.example", .Profile = "ci", .Token = token, .RequestedTenant = tenant});
    }
};

TEST_F(TokenLogin, KindsAndWhatIsStored) {
    // Permissions are stored as the credential's capabilities exactly as given, in the same order.
    platform.user.Permissions = {"workspace:read", "*:*", "app:write"};
    const struct {
        std::string token, kind;
    } cases[] = {{"vm_pat_0123456789", "pat"}, {"vm_pat", "bearer"}, {"vm_PAT_x", "bearer"}, {"eyJhbGciOi", "bearer"}};
    for (const auto& c : cases) {
        auto p = login_with(c.token);
        ASSERT_TRUE(p.ok()) << outcome(p);
        EXPECT_EQ(p->CredentialKind.str(), c.kind) << c.token;
        EXPECT_EQ(p->SharedUserID, kUser);
        // A token login records no Tenant user ID.
        EXPECT_TRUE(p->TenantUserID.empty());
        EXPECT_EQ(p->TenantSlug, "acme");
        EXPECT_EQ(p->CredentialCapabilities, platform.user.Permissions);
        auto cred = store->GetCredential(bg, "ci", kTenant);
        ASSERT_TRUE(cred.ok());
        EXPECT_EQ(cred->AccessToken, c.token);
        EXPECT_EQ(cred->Kind.str(), c.kind);
        EXPECT_TRUE(cred->RefreshToken.empty());
        // Tokens are stored with the far-future expiry.
        EXPECT_EQ(cred->ExpiresAt.rfc3339(), "9999-12-31T23:59:59Z");
    }
    EXPECT_EQ(*store->ActiveName(bg, ""), "ci");
    // Git is set up once per login: four cases, four origins.
    EXPECT_EQ(git.origins.size(), 4u);
}

TEST_F(TokenLogin, Refusals) {
    ports::TenantMembership other;
    other.ID = kTenant2;
    other.Slug = "globex";
    other.Active = true;
    const struct {
        const char* name;
        std::string token, tenant;
        std::function<void(FakePlatform&)> arrange;
        std::string outcome;
        bool network;
    } cases[] = {
        {"a blank token", " \t\n", "", nullptr, "2 --token-stdin received an empty token", false},
        {"the token's Tenant by slug", "tok", "acme", nullptr, "ok", true},
        {"another Tenant", "tok", "globex", nullptr,
         "3 personal access tokens are tenant-bound; --tenant must match the authenticated tenant", true},
        {"an inactive current membership",
         "tok", "",
         [&other](FakePlatform& p) {
             // The current membership is made inactive while another active membership is added.
             // The login is still refused, since no other membership is used instead.
             p.memberships.front().Active = false;
             p.memberships.push_back(other);
         },
         "3 authenticated credential has no active membership in its current Tenant", true},
        {"the platform refuses the token", "tok", "",
         [](FakePlatform& p) { p.user_errs["tok"] = ports::NewPublicFailure(clierr::kAuthRequired, "unauthorized"); },
         "3 unauthorized", true},
    };
    // The platform's memberships are restored before each case, because one case edits them.
    const auto memberships = platform.memberships;
    int n = 0;
    for (const auto& c : cases) {
        platform.memberships = memberships;
        platform.user_errs.clear();
        platform.calls.clear();
        if (c.arrange) c.arrange(platform);
        // A fresh registry per case makes Values show only that case's token. The blank token is
        // held too, even though it fails before any request.
        redact::Registry held;
        svc.secrets = &held;
        const std::string name = "ci" + std::to_string(n++);
        EXPECT_EQ(outcome(svc.LoginPAT(bg, {.Host = "p.example", .Profile = name, .Token = c.token,
                                            .RequestedTenant = c.tenant})),
                  c.outcome)
            << c.name;
        // Only the blank token is refused without reaching the platform.
        EXPECT_EQ(!platform.calls.empty(), c.network) << c.name;
        EXPECT_EQ(store->Get(bg, name).ok(), c.outcome == "ok") << c.name;
        // Whatever happens, no failure can show the token.
        EXPECT_EQ(held.Values(), std::vector<std::string>{c.token}) << c.name;
        svc.secrets = nullptr;
    }
}

}  // namespace
}  // namespace vexamoor::auth
