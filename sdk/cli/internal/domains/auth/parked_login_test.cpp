// The parked device login: beginning (and keeping or replacing a parked
// login), one poll per call at most, the states a poll reports, finishing
// after approval, and the checks that refuse a challenge or a changed profile.
#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "domains/auth/fixture_test.h"

namespace vexamoor::auth {
namespace {

using testing::FakePlatform;
using testing::kHost;
using testing::kTenant;
using namespace std::chrono_literals;

using testing::outcome;

// The full pending hint, so tests compare the whole text rather than a part.
constexpr const char* kPendingHint =
    "Sign in yourself at the URL, then poll auth status; accepted pending login is not authenticated.";

// Fixture whose clock moves only through later(), injected as the service's notion of now.
class Parked : public testing::ServiceTest {
public:
    Parked() { svc.now = [this] { return clock; }; }
    void later(std::chrono::seconds d) { clock = clock.add_nanos(std::chrono::nanoseconds(d).count()); }
    // Every request targets profile "work"; host, Tenant and restart vary per test.
    LoginDeviceRequest request(std::string host = "p.example", std::string tenant = "", bool restart = false) {
        return {.Host = std::move(host), .Profile = "work", .RequestedTenant = std::move(tenant), .Restart = restart,
                .Prompt = nullptr};
    }
    // One poll: the status state, "none", or the failure.
    std::string poll(const ctx::Context& c) {
        auto r = svc.PollDeviceLogin(c, "work");
        if (!r.ok()) return outcome(r.error());
        // "none" stands for the empty optional: nothing parked, nothing to report, or the login
        // finished.
        return *r ? (*r)->State : "none";
    }
    std::string poll() { return poll(bg); }
    // Reads the pending file directly; a read failure fails the test and counts as nothing parked.
    std::optional<profile::PendingLogin> parked() {
        auto p = store->ReadPendingLogin("work");
        EXPECT_TRUE(p.ok());
        return p.ok() ? *p : std::nullopt;
    }
    // Replaces the fake platform's answer for every later PollDevice call.
    void answer(std::function<errs::Result<ports::TokenBundle>()> f) {
        platform.poll = [f](const ctx::Context&) { return f(); };
    }

    // Near the real time: the fake platform's bundles expire an hour from it.
    timeutil::Time clock = timeutil::Time::now();
};

TEST_F(Parked, BeginParksTheChallenge) {
    auto s = svc.BeginDeviceLogin(bg, request());
    ASSERT_TRUE(s.ok()) << outcome(s.error());
    EXPECT_EQ(s->State, "pending");
    EXPECT_EQ(s->Profile, "work");
    EXPECT_EQ(s->URL, "https://p.example/device") << "the plain URL, not the complete one";
    EXPECT_EQ(s->UserCode, "WXYZ-1234");
    // The fake platform's 600 s lifetime and 5 s interval, counted from the fixed clock.
    EXPECT_EQ(s->ExpiresAt, clock.add_nanos(600'000'000'000));
    EXPECT_EQ(s->Interval, 5);
    EXPECT_EQ(s->NextPollAt, clock.add_nanos(5'000'000'000));
    EXPECT_EQ(s->PollCommand, "vexamoor auth status --profile work");
    EXPECT_EQ(s->Hint, kPendingHint);
    auto p = parked();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Host, kHost);
    EXPECT_EQ(p->GitOrigin, std::string(kHost) + "/git");
    EXPECT_EQ(p->DeviceCode, "device-code");
    EXPECT_EQ(p->CompleteURL, "https://p.example/device?user_code=WXYZ-1234");
    EXPECT_FALSE(p->Previous) << "no profile existed";
    EXPECT_FALSE(p->Bundle);

    // Right away, and again within the interval: pending, without a poll.
    EXPECT_EQ(poll(), "pending");
    // Four seconds is still before the 5 s next poll time, so no platform poll is made.
    later(4s);
    EXPECT_EQ(poll(), "pending");
    EXPECT_EQ(platform.count("PollDevice"), 0);
}

TEST_F(Parked, BeginAgainKeepsOrReplaces) {
    ASSERT_TRUE(svc.BeginDeviceLogin(bg, request("p.example", "acme")).ok());
    const std::string kept = "Existing login retained for host \"https://p.example\" and Tenant \"acme\".";
    const std::string tail =
        " Continue with its auth status command, or repeat auth login --no-wait with --restart to replace it.";
    // Trailing slashes and spaces are normalised away; the http scheme, another host, an empty
    // Tenant and a Tenant differing only in case all count as different options.
    const struct {
        std::string host, tenant, hint;
    } cases[] = {
        {"p.example", "acme", kept + tail},
        {"https://p.example/", "acme", kept + tail},
        {" p.example// ", "acme", kept + tail},
        {"http://p.example", "acme", kept + " New host/Tenant options were not applied." + tail},
        {"q.example", "acme", kept + " New host/Tenant options were not applied." + tail},
        {"p.example", "", kept + " New host/Tenant options were not applied." + tail},
        {"p.example", "ACME", kept + " New host/Tenant options were not applied." + tail},
    };
    for (const auto& c : cases) {
        auto s = svc.BeginDeviceLogin(bg, request(c.host, c.tenant));
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(s->Hint, c.hint) << c.host << " " << c.tenant;
        EXPECT_EQ(s->UserCode, "WXYZ-1234");
    }
    // None of the repeated begins reached the platform.
    EXPECT_EQ(platform.count("StartDevice"), 1);

    // --restart issues a new code.
    platform.device.DeviceCode = "second-code";
    platform.device.UserCode = "SECOND";
    auto s = svc.BeginDeviceLogin(bg, request("p.example", "", true));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->UserCode, "SECOND");
    EXPECT_EQ(parked()->DeviceCode, "second-code");

    // So does beginning over an expired one.
    later(601s);
    platform.device.UserCode = "THIRD";
    EXPECT_EQ(svc.BeginDeviceLogin(bg, request())->UserCode, "THIRD");
    // Three starts in all: the first, the restart, and the one after expiry.
    EXPECT_EQ(platform.count("StartDevice"), 3);

    // The Tenant text when none was requested.
    EXPECT_EQ(svc.BeginDeviceLogin(bg, request())->Hint,
              "Existing login retained for host \"https://p.example\" and Tenant \"chosen during sign-in\"." + tail);
}

TEST_F(Parked, PollsAdvanceOncePerCall) {
    ASSERT_TRUE(svc.BeginDeviceLogin(bg, request()).ok());
    later(5s);
    answer([] { return ports::ErrAuthorizationPending(); });
    EXPECT_EQ(poll(), "pending");
    EXPECT_EQ(platform.count("PollDevice"), 1);
    // clock has already moved by 5 s, so this is the next poll time written before the request
    // went out.
    EXPECT_EQ(parked()->NextPollAt, clock.add_nanos(5'000'000'000)) << "moved before the poll was sent";

    later(5s);
    // The slow-down answer grows the interval from 5 s to 10 s, with the next poll 10 s from now.
    answer([] { return ports::ErrSlowDown(); });
    auto slowed = svc.PollDeviceLogin(bg, "work");
    ASSERT_TRUE(slowed.ok() && *slowed);
    EXPECT_EQ((*slowed)->Interval, 10);
    EXPECT_EQ((*slowed)->NextPollAt, clock.add_nanos(10'000'000'000));
    // Nine seconds is still before the 10 s next poll time, so the count stays at two.
    later(9s);
    EXPECT_EQ(poll(), "pending");
    EXPECT_EQ(platform.count("PollDevice"), 2);

    // A network failure is returned and the login stays, its next poll moved.
    later(1s);
    answer([] { return ports::NewPublicFailure(clierr::kNetwork, "network failure"); });
    EXPECT_EQ(poll(), "6 network failure");
    ASSERT_TRUE(parked());
    EXPECT_EQ(parked()->NextPollAt, clock.add_nanos(10'000'000'000));

    // Approval finishes the login into the profile store.
    later(10s);
    answer([] { return FakePlatform::Bundle("device-access", "device-refresh"); });
    EXPECT_EQ(poll(), "none");
    EXPECT_FALSE(parked());
    auto p = store->Get(bg, "work");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->TenantID, kTenant);
    EXPECT_EQ(stored().AccessToken, "device-access");
    // Finishing also makes the new profile the active one.
    EXPECT_EQ(*store->ActiveName(bg, ""), "work");
    EXPECT_EQ(git.origins, std::vector<std::string>{std::string(kHost) + "/git"});
    // With nothing parked, a further poll has nothing to report.
    EXPECT_EQ(poll(), "none") << "nothing left to report";
}

TEST_F(Parked, EndStates) {
    const struct {
        const char* name;
        std::function<void(Parked&)> arrange;
        std::string poll;
        bool kept;
    } cases[] = {
        {"the platform refused the code",
         [](Parked& t) {
             t.answer([] { return ports::NewPublicFailure(clierr::kAuthRequired, "session expired"); });
         },
         "denied", false},
        {"the authorization expired", [](Parked& t) { t.later(600s); }, "expired", false},
        {"the profile changed meanwhile",
         [](Parked& t) {
             // A profile saved after the login began no longer matches the absent Previous one.
             profile::Profile p;
             p.Name = "work";
             p.Host = kHost;
             ASSERT_TRUE(t.store->Put(t.bg, p).ok());
         },
         "3 profile changed after device login began; restart auth login to avoid overwriting it", false},
        {"finishing fails with another code",
         [](Parked& t) { t.platform.user_errs["device-access"] = ports::NewPublicFailure(clierr::kFailure, "boom"); },
         "1 boom", true},
        {"finishing fails with code 3",
         [](Parked& t) { t.platform.user.CurrentTenantID = "someone-else's"; },
         "3 authenticated Tenant disagrees with stored profile; run `vexamoor auth login`", false},
    };
    // Each case starts a fresh restarted login with no saved profile, moves past the 5 s next poll
    // time, and resets the platform to approve with the expected Tenant.
    for (const auto& c : cases) {
        ASSERT_TRUE(store->Delete(bg, "work").ok());
        ASSERT_TRUE(svc.BeginDeviceLogin(bg, request("p.example", "", true)).ok());
        later(5s);
        platform.poll = [](const ctx::Context&) -> errs::Result<ports::TokenBundle> {
            return FakePlatform::Bundle("device-access", "device-refresh");
        };
        platform.user_errs.clear();
        platform.user.CurrentTenantID = kTenant;
        c.arrange(*this);
        EXPECT_EQ(poll(), c.poll) << c.name;
        EXPECT_EQ(parked().has_value(), c.kept) << c.name;
        // No case stores a credential.
        EXPECT_FALSE(store->GetCredential(bg, "work", kTenant).ok()) << c.name;
    }
}

TEST_F(Parked, RedeemedLoginIsFinalizedLater) {
    ASSERT_TRUE(svc.BeginDeviceLogin(bg, request()).ok());
    later(5s);
    platform.poll = [this](const ctx::Context&) -> errs::Result<ports::TokenBundle> {
        auto b = FakePlatform::Bundle("device-access", "device-refresh");
        // The bundle expires 60 s after the clock, which already stands 5 s after beginning.
        b.ExpiresAt = clock.add_nanos(60'000'000'000);
        return b;
    };
    // Finishing fails after the code is redeemed, so the bundle must already be in the file.
    platform.user_errs["device-access"] = ports::NewPublicFailure(clierr::kNetwork, "network failure");
    EXPECT_EQ(poll(), "6 network failure");
    auto held = parked();
    ASSERT_TRUE(held && held->Bundle);
    EXPECT_TRUE(held->DeviceCode.empty()) << "the code was redeemed";

    // Beginning again reports the redeemed login as finalizing instead of issuing a new code.
    auto s = svc.BeginDeviceLogin(bg, request());
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->State, "finalizing");
    EXPECT_TRUE(s->URL.empty());
    EXPECT_TRUE(s->UserCode.empty());
    EXPECT_TRUE(s->Hint.ends_with(
        " The code was already redeemed; finish credential setup with vexamoor auth status --profile work."));

    // By the next poll the held access token has expired: it is refreshed
    // (and the refreshed pair kept) before the login is finished.
    later(120s);
    platform.user_errs.clear();
    EXPECT_EQ(poll(), "none");
    EXPECT_EQ(platform.count("PollDevice"), 1);
    EXPECT_EQ(platform.count("Refresh"), 1);
    EXPECT_EQ(stored().AccessToken, "access-1");
    EXPECT_FALSE(parked());
}

TEST_F(Parked, FinishingOutlastsAnInterruption) {
    ASSERT_TRUE(svc.BeginDeviceLogin(bg, request()).ok());
    later(5s);
    // Ctrl-C arrives while the platform redeems the code.
    const ctx::Context c = bg.with_cancel();
    // The context given to the poll is cancelled while a bundle is still returned; the test
    // expects the login to finish anyway.
    platform.poll = [c](const ctx::Context&) -> errs::Result<ports::TokenBundle> {
        c.cancel();
        return FakePlatform::Bundle("device-access", "device-refresh");
    };
    EXPECT_EQ(poll(c), "none");
    auto p = store->Get(bg, "work");
    ASSERT_TRUE(p.ok()) << "the profile was written";
    EXPECT_EQ(p->TenantID, kTenant);
    EXPECT_EQ(stored().AccessToken, "device-access");
    EXPECT_FALSE(parked());
}

TEST_F(Parked, Refusals) {
    // An unusable parked login is refused and left as it is.
    profile::PendingLogin broken;
    // No interval is set, so the login fails the usable check even though host, origin and times
    // are present.
    broken.Host = kHost;
    broken.GitOrigin = kHost;
    broken.ExpiresAt = clock.add_nanos(600'000'000'000);
    broken.NextPollAt = clock;
    ASSERT_TRUE(store->WritePendingLogin("work", broken).ok());
    EXPECT_EQ(poll(), "3 invalid pending login; restart auth login");
    EXPECT_TRUE(parked());

    // An environment credential: nothing to poll, nothing to begin.
    svc.runtime.EnvironmentToken = "env-token";
    EXPECT_EQ(poll(), "none");
    auto begun = svc.BeginDeviceLogin(bg, request());
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(outcome(begun.error()),
              "3 pending device login requires a local saved profile; unset the environment credential first");
}

TEST(PendingChallenge, RefusedBeforeAnythingIsWritten) {
    // Each case edits a copy of the fake platform's default challenge.
    const auto base = testing::FakePlatform().device;
    const struct {
        const char* name;
        std::function<void(ports::DeviceAuthorization&)> edit;
        bool ok;
    } cases[] = {
        {"as served", [](auto&) {}, true},
        {"no interval", [](auto& a) { a.Interval = 0s; }, true},
        {"an interval of 60 seconds", [](auto& a) { a.Interval = 60s; }, true},
        {"an interval above 60 seconds", [](auto& a) { a.Interval = 61s; }, false},
        {"a lifetime of an hour", [](auto& a) { a.ExpiresIn = 3600s; }, true},
        {"a lifetime above an hour", [](auto& a) { a.ExpiresIn = 3601s; }, false},
        {"no lifetime", [](auto& a) { a.ExpiresIn = 0s; }, false},
        {"the URL holds the device code", [](auto& a) { a.VerificationURI += "?c=" + a.DeviceCode; }, false},
        {"the user code is the device code", [](auto& a) { a.UserCode = a.DeviceCode; }, false},
        {"a user code with a control", [](auto& a) { a.UserCode = "AB\x1b" "CD"; }, false},
        {"a user code with DEL", [](auto& a) { a.UserCode = "AB\x7f"; }, false},
        {"a URL with a line break", [](auto& a) { a.VerificationURI = "https://p.example/de\nvice"; }, false},
        {"a URL with user information", [](auto& a) { a.VerificationURI = "https://u@p.example/device"; }, false},
        {"a URL of another scheme", [](auto& a) { a.VerificationURI = "javascript://p.example/x"; }, false},
        {"a URL without host", [](auto& a) { a.VerificationURI = "https:///device"; }, false},
        {"a URL of 2049 bytes", [](auto& a) { a.VerificationURI = "https://p.example/" + std::string(2031, 'a'); },
         false},
        {"no device code", [](auto& a) { a.DeviceCode.clear(); }, false},
        {"a user code of 129 bytes", [](auto& a) { a.UserCode = std::string(129, 'A'); }, false},
        {"an odd complete URL is shown with its controls blanked", [](auto& a) { a.VerificationURIComplete = "\x1b]"; },
         true},
        {"no complete URL", [](auto& a) { a.VerificationURIComplete.clear(); }, true},
        // Neither URL may show the device code: not as written, not
        // percent-encoded in part or whole, not form-encoded.
        {"the complete URL holds the device code",
         [](auto& a) { a.VerificationURIComplete = "https://p.example/device?device_code=" + a.DeviceCode; }, false},
        {"the complete URL holds it encoded",
         [](auto& a) { a.VerificationURIComplete = "https://p.example/device?c=%64evice%2Dcode"; }, false},
        {"the URL holds it encoded", [](auto& a) { a.VerificationURI = "https://p.example/%64%65vice%2dcode"; }, false},
        {"the URL holds it encoded beside a malformed escape",
         [](auto& a) { a.VerificationURI = "https://p.example/x%zz/device%2Dcode"; }, false},
        {"a code with a space, form-encoded",
         [](auto& a) {
             a.DeviceCode = "dev code";
             a.VerificationURIComplete = "https://p.example/device?c=dev+code";
         },
         false},
        {"a code with a plus, encoded",
         [](auto& a) {
             a.DeviceCode = "dev+code";
             a.VerificationURI = "https://p.example/device/dev%2Bcode";
         },
         false},
        {"the complete URL holds only the user code",
         [](auto& a) { a.VerificationURIComplete = "https://p.example/device?user_code=WXYZ%2D1234"; }, true},
    };
    for (const auto& c : cases) {
        auto a = base;
        c.edit(a);
        const auto st = ValidatePendingChallenge(a);
        EXPECT_EQ(st.ok(), c.ok) << c.name;
        if (!st.ok()) {
            EXPECT_EQ(outcome(st), "3 platform returned an invalid device authorization challenge") << c.name;
        }
    }
}

// A user code equal to the device code is refused before the pending file is written.
TEST_F(Parked, RefusedChallengeWritesNothing) {
    platform.device.UserCode = platform.device.DeviceCode;
    auto s = svc.BeginDeviceLogin(bg, request());
    ASSERT_FALSE(s.ok());
    EXPECT_FALSE(parked());
}

}  // namespace
}  // namespace vexamoor::auth
