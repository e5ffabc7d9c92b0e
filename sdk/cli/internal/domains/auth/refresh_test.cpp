// Token freshness within one process: when a refresh happens, the checks of
// its answer, the refresh lock and its waits, and live validation.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "clierr/clierr.h"
#include "domains/auth/fixture_test.h"

namespace vexamoor::auth {
namespace {

using testing::kHost;
using testing::kTenant;
using namespace std::chrono_literals;

// Shares the single-process service, store and fake platform of ServiceTest.
class Refresh : public testing::ServiceTest {};

TEST_F(Refresh, OnlyDueOAuthCredentialsAreRefreshed) {
    // 61s lies just beyond the refresh margin and 60s (below) does not, so the two logins bracket
    // it.
    auto p = login(61s);
    auto kept = svc.ensureFresh(bg, true, "", p, stored());
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->credential.AccessToken, "old-access");
    EXPECT_EQ(platform.refreshes, 0);
    // A credential that is not due returns before take_refresh_lock, so no lock file is created.
    EXPECT_FALSE(std::filesystem::exists(home + "/refresh-work.lock")) << "a fresh credential costs no lock";

    p = login(60s);
    auto fresh = svc.ensureFresh(bg, true, "", p, stored());
    ASSERT_TRUE(fresh.ok()) << errs::text(fresh.error());
    EXPECT_EQ(fresh->credential.AccessToken, "access-1");
    // The fake logs each call as its name, the host and the token it was given.
    EXPECT_EQ(platform.calls.front(), "Refresh https://p.example old-refresh");
    EXPECT_EQ(stored().AccessToken, "access-1");
    // The fake's new refresh token embeds the one it spent, which shows which token was sent.
    EXPECT_EQ(stored().RefreshToken, "refresh-1-old-refresh");
    auto saved = store->Get(bg, "work");
    // The saved profile is rebuilt from the answer's identity, so fields such as capabilities and
    // tenant name come from the platform.
    EXPECT_EQ(saved->CredentialCapabilities, std::vector<std::string>{"cap"});
    EXPECT_EQ(saved->TenantName, "Acme");
    // The refreshed token goes through validateLive exactly once.
    EXPECT_EQ(platform.count("CurrentUser"), 1) << "the new token is validated";

    for (const char* kind : {"pat", "bearer"}) {
        // Non-OAuth kinds come back unchanged even an hour past expiry, so the refresh count stays
        // at one.
        auto q = login(-3600s, kind, "static");
        auto r = svc.ensureFresh(bg, true, "", q, stored("static"));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->credential.AccessToken, "old-access");
    }
    EXPECT_EQ(platform.refreshes, 1);
}

TEST_F(Refresh, StaleTokenAlreadyReplacedByAnotherProcess) {
    auto p = login(10s);
    auto cred = stored();
    profile::Credential replaced = cred;
    replaced.AccessToken = "replaced";
    // Stands in for another process that replaced the token after this one read it.
    ASSERT_TRUE(store->StoreCredential(bg, "work", replaced).ok());
    // With a stale token given, only a change of the stored access token counts, not its expiry:
    // it differs here, so the stored credential is returned.
    auto r = svc.ensureFresh(bg, true, "old-access", p, cred);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->credential.AccessToken, "replaced") << "even close to its expiry";
    EXPECT_EQ(platform.refreshes, 0);

    // The stale token now matches what is stored, so a refresh is forced.
    auto forced = svc.ensureFresh(bg, true, "replaced", p, stored());
    ASSERT_TRUE(forced.ok());
    EXPECT_EQ(platform.refreshes, 1);
}

TEST_F(Refresh, RefusalsLeaveTheStoredCredential) {
    auto p = login(0s);
    struct Case {
        const char* name;
        std::function<void(ports::TokenBundle&)> edit;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no refresh token", [](auto& b) { b.RefreshToken.clear(); },
         "the platform did not return a complete token pair and canonical identity metadata"},
        {"no identity id", [](auto& b) { b.Identity.TenantIdentityID.clear(); },
         "the platform did not return a complete token pair and canonical identity metadata"},
        {"other tenant", [](auto& b) { b.Identity.TenantID = "T2"; },
         "refreshed identity disagrees with stored profile; refusing the request"},
        {"other user", [](auto& b) { b.Identity.SharedUserID = "U2"; },
         "refreshed identity disagrees with stored profile; refusing the request"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Each case edits a well-formed bundle into the case's bad answer.
        platform.refresh = [&](const ctx::Context&, const std::string&) -> errs::Result<ports::TokenBundle> {
            auto b = testing::FakePlatform::Bundle("bad", "bad-refresh");
            tc.edit(b);
            return b;
        };
        auto r = svc.ensureFresh(bg, true, "", p, stored());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(clierr::ExitCode(r.error()), 3);
        EXPECT_EQ(errs::find_safe_message(r.error()), tc.message);
        // Every check runs before StoreCredential, so a refused answer leaves the old pair in
        // place.
        EXPECT_EQ(stored().AccessToken, "old-access");
    }

    // A checkout link bound to T2, a tenant other than the profile's.
    svc.runtime.CheckoutLink = profile::Link{"ws", "", "T2", "work", "", 1};
    platform.refresh = [](const ctx::Context&, const std::string&) -> errs::Result<ports::TokenBundle> {
        return testing::FakePlatform::Bundle("a", "r");
    };
    auto bound = svc.ensureFresh(bg, true, "", p, stored());
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(errs::find_safe_message(bound.error()), "checkout Tenant binding disagrees with the selected profile");
    // Four calls from the four cases above: the binding refusal happened under the lock and the
    // platform saw no call.
    EXPECT_EQ(platform.count("Refresh"), 4) << "refused under the lock, before the platform is asked";
    // Without the binding check, no link is passed to VerifyBundle, so the refresh succeeds and
    // stores "a".
    auto detached = svc.ensureFresh(bg, false, "", p, stored());
    ASSERT_TRUE(detached.ok()) << "without the binding check the link is not consulted";
    EXPECT_EQ(stored().AccessToken, "a");
    // Reload the profile, since the refresh rewrote it.
    p = *store->Get(bg, "work");
    svc.runtime.CheckoutLink.reset();

    auto refused = ports::NewPublicFailure(3, "session expired or authorization was denied -- run `vexamoor auth login`");
    // A platform failure is returned as the very same error object, not wrapped.
    platform.refresh = [&](const ctx::Context&, const std::string&) -> errs::Result<ports::TokenBundle> {
        return refused;
    };
    profile::Credential due = stored();
    due.ExpiresAt = testing::in(0s);
    // Stored due again so that the next call refreshes.
    ASSERT_TRUE(store->StoreCredential(bg, "work", due).ok());
    EXPECT_EQ(svc.ensureFresh(bg, true, "", p, due).error(), refused);

    // No refresh token: refused before the platform is called.
    due.RefreshToken.clear();
    ASSERT_TRUE(store->StoreCredential(bg, "work", due).ok());
    EXPECT_EQ(errs::find_safe_message(svc.ensureFresh(bg, true, "", p, due).error()),
              "credential cannot be refreshed -- run `vexamoor auth login`");

    profile::Profile moved = p;
    // The profile passed in no longer shares an origin with the stored one, which ensureFresh
    // re-reads under the lock.
    moved.Host = "https://old.example";
    EXPECT_EQ(errs::find_safe_message(svc.ensureFresh(bg, true, "", moved, due).error()),
              "profile host changed while refreshing; refusing the request");
}

TEST_F(Refresh, LockHeldElsewhere) {
    auto p = login(0s);
    // The test itself holds the lock, standing in for another process.
    auto held = store->LockCredential(bg, "work");
    ASSERT_TRUE(held.ok());

    svc.refresh_lock_wait = 100ms;
    // The lock stays busy for the whole 100ms, which gives the busy message with exit status 3.
    auto busy = svc.ensureFresh(bg, true, "", p, stored());
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(clierr::ExitCode(busy.error()), 3);
    EXPECT_EQ(errs::text(busy.error()), "another process is refreshing profile \"work\"");

    // The command's own budget ending first is a deadline, not a busy peer.
    svc.refresh_lock_wait = 30s;
    // The context's 50ms runs out before the 30s lock wait, so the error is LockWaitEnded with
    // exit status 6, and errs::is still finds the deadline through its causes.
    auto deadline = svc.ensureFresh(bg.with_timeout(50ms), true, "", p, stored());
    ASSERT_FALSE(deadline.ok());
    EXPECT_EQ(clierr::ExitCode(deadline.error()), 6);
    EXPECT_TRUE(errs::is(deadline.error(), ctx::DeadlineExceeded()));
    auto cancelled_ctx = bg.with_cancel();
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancelled_ctx.cancel();
    });
    // waitForCredentialTransition takes the same lock helper, so a cancellation there is reported
    // the same way.
    auto cancelled = svc.waitForCredentialTransition(cancelled_ctx, p);
    canceller.join();
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(clierr::ExitCode(cancelled.error()), 6);
    EXPECT_TRUE(errs::is(cancelled.error(), ctx::Canceled()));

    svc.refresh_lock_wait = 100ms;
    // Same wait, with the message for updating rather than refreshing.
    EXPECT_EQ(errs::text(svc.waitForCredentialTransition(bg, p).error()), "another process is updating profile \"work\"");
    ASSERT_TRUE((*held)->Release().ok());
    // Nothing reached the platform while the lock was held.
    EXPECT_EQ(platform.refreshes, 0);
}

TEST_F(Refresh, ALockFileThatCannotBeOpenedIsReportedAsItself) {
    // Only a lock that stays busy is another process's refresh; a directory or
    // a link in the lock file's place fails at once with the path and the
    // system's reason.
    struct Case {
        const char* name;
        std::function<void(const std::string& lock)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"directory", [](const std::string& lock) { std::filesystem::create_directories(lock); }, "is a directory"},
        {"link", [this](const std::string& lock) { std::filesystem::create_symlink(root + "/elsewhere", lock); },
         "too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        auto p = login(0s);
        const std::string lock = home + "/refresh-work.lock";
        // Puts a non-file in the lock file's place before the call.
        c.make(lock);
        // Waiting out a busy lock would take ten minutes; the call's own
        // limit is one.
        svc.refresh_lock_wait = 10min;
        const ctx::Context limited = bg.with_timeout(60s);
        auto r = svc.ensureFresh(limited, true, "", p, stored());
        ASSERT_FALSE(r.ok()) << c.name;
        // The limited context is still live, so the call failed at once instead of waiting.
        EXPECT_FALSE(limited.done()) << c.name << ": waited as for a busy lock";
        EXPECT_EQ(clierr::ExitCode(r.error()), 3) << c.name;
        // The message carries the lock path and the system's reason.
        EXPECT_EQ(errs::text(r.error()), "could not take the refresh lock of profile \"work\": acquire file lock: open " +
                                             lock + ": " + c.reason)
            << c.name;
        EXPECT_FALSE(errs::find_safe_message(r.error()).value_or("").size()) << "the path stays out of documents";
        // The link's target was never created.
        EXPECT_FALSE(std::filesystem::exists(root + "/elsewhere")) << c.name;
        // Clears the lock path so the next case starts clean.
        std::filesystem::remove_all(lock);
    }
    EXPECT_EQ(platform.refreshes, 0);
}

TEST_F(Refresh, EveryTokenItMeetsIsHeldForRedaction) {
    redact::Registry held;
    svc.secrets = &held;
    auto p = login(0s);
    ASSERT_TRUE(svc.ensureFresh(bg, true, "", p, stored()).ok());
    // Held in order: the stored pair read under the lock, then the refreshed pair from the answer.
    EXPECT_EQ(held.Values(), (std::vector<std::string>{"old-access", "old-refresh", "access-1", "refresh-1-old-refresh"}));
}

TEST_F(Refresh, InterruptionAfterTheAnswerStillStoresTheNewPair) {
    auto p = login(0s);
    auto c = bg.with_cancel();
    platform.refresh = [&](const ctx::Context&, const std::string&) -> errs::Result<ports::TokenBundle> {
        // Cancels the command's context after the platform has answered.
        c.cancel();  // the user presses Ctrl-C as the answer arrives
        return testing::FakePlatform::Bundle("new-access", "new-refresh");
    };
    (void)svc.ensureFresh(c, true, "", p, stored());
    // The pair is still stored, because the writes use persist_context, not the cancelled context.
    EXPECT_EQ(stored().AccessToken, "new-access");
    EXPECT_EQ(stored().RefreshToken, "new-refresh");
    EXPECT_EQ(store->Get(bg, "work")->TenantIdentityID, "ti");
}

TEST_F(Refresh, ValidateLive) {
    // Valid for an hour, so nothing in these cases is refreshed.
    auto p = login(3600s);
    struct Case {
        const char* name;
        std::function<void(ports::UserContext&, profile::Profile&, Service&)> edit;
        std::string message;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"as stored", [](auto&, auto&, auto&) {}, ""},
        {"inactive", [](auto& u, auto&, auto&) { u.Active = false; },
         "authenticated credential has no active membership in its current Tenant"},
        {"no tenant", [](auto& u, auto&, auto&) { u.CurrentTenantID.clear(); },
         "authenticated credential has no active membership in its current Tenant"},
        {"other tenant", [](auto& u, auto&, auto&) { u.CurrentTenantID = "T2"; },
         "authenticated Tenant disagrees with stored profile; run `vexamoor auth login`"},
        {"other user", [](auto& u, auto&, auto&) { u.UserID = "U2"; },
         "authenticated identity disagrees with stored profile; run `vexamoor auth login`"},
        {"profile without user",
         [](auto& u, auto& q, auto&) {
             // The profile has no shared user id, so any user id the platform reports is accepted.
             u.UserID = "U2";
             q.SharedUserID.clear();
         },
         ""},
        {"link tenant",
         [](auto&, auto&, Service& s) { s.runtime.CheckoutLink = profile::Link{"ws", "", "T2", "", "", 1}; },
         "authenticated Tenant disagrees with this checkout's binding"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A fresh fake per case, whose user is the one the case edits.
        testing::FakePlatform platform;
        // A copy of the service, so a case's checkout link does not reach the next case.
        Service s = svc;
        s.api = &platform;
        profile::Profile q = p;
        tc.edit(platform.user, q, s);
        // Any token works: the fake answers with its edited user whatever token it is given.
        auto r = s.validateLive(bg, "tok", true, q);
        if (tc.message.empty()) {
            EXPECT_TRUE(r.ok());
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(clierr::ExitCode(r.error()), 3);
            EXPECT_EQ(errs::find_safe_message(r.error()), tc.message);
        }
    }
}

}  // namespace
}  // namespace vexamoor::auth
