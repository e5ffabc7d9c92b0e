// Token files for children: what Start writes or accepts, rotation with its
// retries and its minimum interval, the children's environment and Close.
#include "domains/runtimecredential/owner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "adapters/filesystem/os.h"
#include "clierr/clierr.h"
#include "testsupport/waits.h"

namespace vexamoor::runtimecredential {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened reads as the empty string, so the
// polling in the rotation tests simply keeps waiting.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// lstat does not follow a symlink, and the 07777 mask keeps the setuid, setgid and sticky bits, so
// 0600 matches only a plain owner-only file; a failed lstat leaves the zeroed struct and yields 0.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Offsets base by a millisecond duration through nanoseconds, e.g. 700ms becomes
// add_nanos(700000000).
timeutil::Time at(timeutil::Time base, std::chrono::milliseconds d) {
    return base.add_nanos(std::chrono::nanoseconds(d).count());
}

// Answers Resolve from a script (the last entry repeats) and counts calls.
class ScriptedResolver final : public Resolver {
public:
    // Guards answers and calls, because Resolve runs on the owner's rotation thread while the test
    // thread reads count().
    std::mutex mu;
    std::vector<errs::Result<auth::Session>> answers;
    int calls = 0;
    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string& profile) override {
        std::lock_guard<std::mutex> g(mu);
        EXPECT_EQ(profile, "work");
        // The index stops at the last answer, so a one-entry script answers every call alike;
        // answers must hold at least one entry.
        const size_t i = std::min(size_t(calls), answers.size() - 1);
        ++calls;
        return answers[i];
    }
    int count() {
        std::lock_guard<std::mutex> g(mu);
        return calls;
    }
};

// Each test gets a fresh temporary root and a PAT session for Tenant "T"; a test changes the
// session before calling start().
class OwnerTest : public ::testing::Test {
protected:
    filesystem::OS files;
    OwnerTest() {
        char tmpl[] = "/tmp/vx-rtc-XXXXXX";
        root = ::mkdtemp(tmpl);
        session.Host = "https://p.example/";
        session.TenantID = "T";
        session.TenantSlug = "acme";
        session.Token = "tok-0";
        session.CredentialKind = profile::CredentialKind("pat");
    }
    ~OwnerTest() override { fs::remove_all(root); }
    // Copies the base session so host, Tenant and Workspace still match the started authority;
    // only the token and its expiry change, so a refresh passes validation unless a test alters
    // another field.
    auth::Session next(std::string token, std::chrono::seconds left) {
        auth::Session s = session;
        s.Token = std::move(token);
        s.ExpiresAt = at(timeutil::Time::now(), left);
        return s;
    }
    // The environment carries VEXAMOOR_TOKEN=secret so that the tests can see it scrubbed from
    // Environment().
    errs::Result<std::unique_ptr<Owner>> start(std::vector<Owner::Adjustment> adjust = {}) {
        return Owner::Start(bg, &files, &resolver, "work", {"PATH=/bin", "VEXAMOOR_TOKEN=secret", "HOME=/h"}, session,
                            std::move(adjust));
    }

    const ctx::Context bg = ctx::Context::background();
    std::string root;
    auth::Session session;
    ScriptedResolver resolver;
};

TEST_F(OwnerTest, PrivateFileWithoutRotationForStaticKinds) {
    for (const char* kind : {"pat", "env"}) {
        SCOPED_TRACE(kind);
        session.CredentialKind = profile::CredentialKind(kind);
        auto o = start();
        ASSERT_TRUE(o.ok()) << errs::text(o.error());
        const std::string path = (*o)->TokenPath();
        const std::string dir = fs::path(path).parent_path();
        // rfind(prefix, 0) == 0 is a starts-with test on the private directory's name.
        EXPECT_EQ(fs::path(dir).filename().string().rfind("vexamoor-runtime-credential-", 0), 0u);
        EXPECT_EQ(fs::path(path).filename(), "token");
        EXPECT_EQ(slurp(path), "tok-0");
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_EQ(mode_of(dir), 0700u);
        // The token variable is dropped, the other entries keep their order and the file variable
        // comes last.
        EXPECT_EQ((*o)->Environment(), (std::vector<std::string>{"PATH=/bin", "HOME=/h", "VEXAMOOR_TOKEN_FILE=" + path}));
        ASSERT_TRUE((*o)->Close().ok());
        EXPECT_FALSE(fs::exists(dir));
        EXPECT_TRUE((*o)->Close().ok()) << "closing twice is fine";
    }
    EXPECT_EQ(resolver.count(), 0);

    // A token of only whitespace counts as empty and fails with exit code 3.
    session.Token = " \n";
    auto blank = start();
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(clierr::ExitCode(blank.error()), 3);
    EXPECT_EQ(errs::find_safe_message(blank.error()), "the local runtime credential is empty");

    session.Token = "tok";
    // A WorkspaceRoot that does not exist cannot be made canonical, so building the authority
    // fails before anything is written.
    session.WorkspaceRoot = root + "/gone";
    EXPECT_EQ(errs::text(start().error()), "could not validate the local runtime authority");
}

TEST_F(OwnerTest, PlatformOwnedFileIsCheckedNotWritten) {
    const std::string checkout = root + "/checkout";
    fs::create_directories(checkout);
    const std::string outside = root + "/token";
    std::ofstream(outside) << "platform";
    session.CredentialKind = profile::CredentialKind("env");

    session.EnvironmentTokenFile = outside;
    auto ok = start();
    ASSERT_TRUE(ok.ok()) << errs::text(ok.error());
    EXPECT_EQ((*ok)->TokenPath(), outside);
    EXPECT_EQ((*ok)->Environment().back(), "VEXAMOOR_TOKEN_FILE=" + outside);
    ASSERT_TRUE((*ok)->Close().ok());
    EXPECT_EQ(slurp(outside), "platform") << "never written nor removed";

    struct Case {
        std::string path;
        std::string message;
    };
    // Two symlink cases: checkout/link lies in the Workspace but resolves outside it, and
    // root/pointer lies outside but resolves inside; both are refused, because the path's
    // canonical form and the directory holding it must each be outside.
    fs::create_symlink(outside, checkout + "/link");
    std::ofstream(checkout + "/inside") << "x";
    fs::create_symlink(checkout + "/inside", root + "/pointer");
    session.WorkspaceRoot = checkout;
    for (const Case& tc : std::vector<Case>{
             {"relative/token", "VEXAMOOR_TOKEN_FILE must be an absolute platform-owned path"},
             {root + "/missing", "could not validate the platform-owned VEXAMOOR_TOKEN_FILE path"},
             {checkout + "/inside", "the platform-owned VEXAMOOR_TOKEN_FILE path must be outside the Workspace"},
             {checkout + "/link", "the platform-owned VEXAMOOR_TOKEN_FILE path must be outside the Workspace"},
             {root + "/pointer", "the platform-owned VEXAMOOR_TOKEN_FILE path must be outside the Workspace"},
         }) {
        SCOPED_TRACE(tc.path);
        session.EnvironmentTokenFile = tc.path;
        auto r = start();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(clierr::ExitCode(r.error()), 3);
        EXPECT_EQ(errs::text(r.error()), tc.message);
    }
}

TEST_F(OwnerTest, OAuthTokenDueSoonIsRotatedAtOnce) {
    session.CredentialKind = profile::CredentialKind("oauth");
    // Thirty seconds left counts as due, so the worker rotates immediately instead of waiting.
    session.ExpiresAt = at(timeutil::Time::now(), 30s);
    resolver.answers = {next("tok-1", 3600s)};
    auto o = start();
    ASSERT_TRUE(o.ok());
    const std::string path = (*o)->TokenPath();
    // Rotation runs on the owner's thread, so the test polls the file until the new token lands.
    testsupport::wait_until([&] { return slurp(path) == "tok-1"; });
    EXPECT_EQ(slurp(path), "tok-1");
    EXPECT_EQ(resolver.count(), 1);
    EXPECT_FALSE((*o)->PollError());
    // The next rotation is about an hour away, so Close must cut short the worker's wait for the
    // test to finish.
    ASSERT_TRUE((*o)->Close().ok()) << "closing ends the long wait for the next rotation";
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(OwnerTest, RetriesThenReportsOnce) {
    session.CredentialKind = profile::CredentialKind("oauth");
    const auto now = timeutil::Time::now();
    session.ExpiresAt = at(now, 10s);
    auth::Session moved = next("tok-1", 3600s);
    // A changed Tenant makes every refreshed session fail validation, so all attempts are spent.
    moved.TenantID = "T2";  // the profile now resolves to another Tenant
    resolver.answers = {moved};

    std::vector<std::chrono::nanoseconds> waits;
    std::mutex mu;
    auto o = start({[&](Owner& w) {
        // With the clock frozen, ten seconds stay left, so the retry delays are not shortened:
        // 250ms, then doubled to 500ms, with no wait after the third attempt.
        w.now = [now] { return now; };  // due: 10 seconds left
        w.wait = [&](const ctx::Context& c, std::chrono::nanoseconds d) {
            std::lock_guard<std::mutex> g(mu);
            waits.push_back(d);
            // Returns at once instead of sleeping; false only when the context has ended, which
            // stops the retries.
            return !c.done();
        };
    }});
    ASSERT_TRUE(o.ok());
    // The timeout bounds the test if no error ever arrives.
    auto err = (*o)->WaitError(bg.with_timeout(60s));
    ASSERT_TRUE(err);
    auto* refresh = errs::as<RefreshError>(err);
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->Attempts, 3);
    EXPECT_EQ(clierr::ExitCode(err), 3);
    EXPECT_EQ(errs::text(err),
              "local runtime credential refresh failed after 3 attempts for profile \"work\": the resolved runtime "
              "authority changed during credential refresh");
    {
        std::lock_guard<std::mutex> g(mu);
        EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{250ms, 500ms}));
    }
    // The error slot was emptied by WaitError, so a second read finds nothing.
    EXPECT_FALSE((*o)->PollError()) << "sent once";
    // A failed rotation leaves the last good token in the file.
    EXPECT_EQ(slurp((*o)->TokenPath()), "tok-0") << "the file keeps its last token";
    ASSERT_TRUE((*o)->Close().ok());
}

// Expiry is 700ms after base. In the first case the second attempt sees 400ms left and waits half,
// 200ms, before the third; in the second case the clock reads 800ms, past expiry, so retrying
// stops after two attempts.
TEST_F(OwnerTest, RetryDelaysShrinkWithTheTimeLeft) {
    session.CredentialKind = profile::CredentialKind("oauth");
    const auto base = timeutil::Time::now();
    session.ExpiresAt = at(base, 700ms);
    resolver.answers = {errs::Result<auth::Session>(clierr::New(6, "unreachable"))};

    struct Case {
        std::vector<std::chrono::milliseconds> clock;  // now() at each call after the first validation
        std::vector<std::chrono::nanoseconds> waits;
        int attempts;
    };
    for (const Case& tc : std::vector<Case>{
             {{0ms, 300ms}, {250ms, 200ms}, 3},  // 400ms left after the second: half of it
             {{0ms, 800ms}, {250ms}, 2},            // expired after the second attempt
         }) {
        ScriptedResolver r;
        r.answers = resolver.answers;
        size_t tick = 0;
        std::vector<std::chrono::nanoseconds> waits;
        // Started as a PAT so no rotation thread runs; refresh is then called directly with the
        // OAuth session, and replacing now and wait after Start is only sound because no worker
        // reads them.
        auto owner = Owner::Start(bg, &files, &r, "work", {}, [&] {
            auth::Session pat = session;
            pat.CredentialKind = profile::CredentialKind("pat");
            return pat;
        }());
        ASSERT_TRUE(owner.ok());
        (*owner)->now = [&] { return at(base, tc.clock[std::min(tick++, tc.clock.size() - 1)]); };
        (*owner)->wait = [&](const ctx::Context&, std::chrono::nanoseconds d) {
            waits.push_back(d);
            return true;
        };
        auto res = (*owner)->refresh(bg, session);
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(errs::as<RefreshError>(res.error())->Attempts, tc.attempts);
        EXPECT_EQ(waits, tc.waits);
    }

    // A wait ended by cancellation returns the context's error as it is.
    auto owner = Owner::Start(bg, &files, &resolver, "work", {}, [&] {
        auth::Session pat = session;
        pat.CredentialKind = profile::CredentialKind("pat");
        return pat;
    }());
    ASSERT_TRUE(owner.ok());
    (*owner)->now = [&] { return base; };
    // An already-cancelled context makes the first wait return false; refresh then returns
    // ctx::Canceled() itself, not a RefreshError.
    auto cancelled = bg.with_cancel();
    cancelled.cancel();
    (*owner)->wait = [](const ctx::Context& c, std::chrono::nanoseconds) { return !c.done(); };
    auto res = (*owner)->refresh(cancelled, session);
    EXPECT_EQ(res.error(), ctx::Canceled());
}

// Each refreshed token has only 30 seconds left, so every rotation is due at once;
// minRotationInterval must hold each wait to at least 10 seconds.
TEST_F(OwnerTest, ShortLivedTokensDoNotSpin) {
    session.CredentialKind = profile::CredentialKind("oauth");
    session.ExpiresAt = at(timeutil::Time::now(), 30s);
    resolver.answers = {next("tok-n", 30s)};  // every refresh gives a token inside the margin
    std::vector<std::chrono::nanoseconds> waits;
    std::mutex mu;
    std::atomic<int> rounds{0};
    auto o = start({[&](Owner& w) {
        w.wait = [&](const ctx::Context& c, std::chrono::nanoseconds d) {
            std::lock_guard<std::mutex> g(mu);
            waits.push_back(d);
            // False on the fourth wait ends the rotation loop as a cancellation would: one
            // immediate rotation plus one after each of the first three waits gives four resolver
            // calls.
            return ++rounds < 4 && !c.done();
        };
    }});
    ASSERT_TRUE(o.ok());
    // rounds is atomic because the worker increments it while this thread polls.
    testsupport::wait_until([&] { return rounds >= 4; });
    ASSERT_TRUE((*o)->Close().ok());
    std::lock_guard<std::mutex> g(mu);
    ASSERT_EQ(waits.size(), 4u);
    for (auto d : waits) EXPECT_GE(d, std::chrono::nanoseconds(10s)) << "at least the minimum interval apart";
    EXPECT_EQ(resolver.count(), 4) << "one immediate rotation, then one per interval";
}

TEST_F(OwnerTest, ClosingDuringAWaitSendsNothing) {
    session.CredentialKind = profile::CredentialKind("oauth");
    // An hour left puts the worker into a long wait; the 30ms sleep lets it reach that wait before
    // Close cancels it.
    session.ExpiresAt = at(timeutil::Time::now(), 3600s);
    auto o = start();
    ASSERT_TRUE(o.ok());
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE((*o)->Close().ok());
    EXPECT_FALSE((*o)->PollError());
    EXPECT_EQ(resolver.count(), 0);
}

// Matching is exact and case-sensitive on the name: lower-case and longer names stay, "B=" stays
// because it has "=", and "junk" is dropped.
TEST(ScrubEnvironment, DropsOnlyTheTokenVariablesAndMalformedEntries) {
    EXPECT_EQ(ScrubEnvironment({"A=1", "VEXAMOOR_TOKEN=x", "junk", "vexamoor_token=y", "VEXAMOOR_TOKEN_FILE=/f",
                                "VEXAMOOR_TOKENS=z", "B="}),
              (std::vector<std::string>{"A=1", "vexamoor_token=y", "VEXAMOOR_TOKENS=z", "B="}));
}

}  // namespace
}  // namespace vexamoor::runtimecredential
