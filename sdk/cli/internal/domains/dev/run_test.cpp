// A loop run end to end over a real checkout, the real local HTTP server and
// the real session record: its lines in order, a change seen while waiting,
// cancellation, and the start-up failures that end it before binding.
#include "domains/dev/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/private_files.h"
#include "adapters/httpserver/server.h"
#include "clierr/clierr.h"
#include "domains/dev/addressing.h"
#include "domains/dev/service.h"
#include "domains/dev/session_record.h"
#include "errs/error.h"
#include "ports/files.h"
#include "testsupport/waits.h"
#include "workspace-model/checkout_testing.h"

namespace vexamoor::dev {
namespace {

using namespace std::chrono_literals;
using workspacemodel::testing::Checkout;

// Collects the loop's printed lines under a mutex, because run writes from its own thread while
// the test keeps reading str() inside its polling waits.
class LockedWriter final : public iox::Writer {
public:
    errs::Status write(std::string_view data) override {
        std::lock_guard lk(mu_);
        buf_.append(data);
        return {};
    }
    std::string str() {
        std::lock_guard lk(mu_);
        return buf_;
    }

private:
    std::mutex mu_;
    std::string buf_;
};

// Fails every lookup, so the loop starts without a session and prints its "not authenticated"
// line, which the expected output below includes.
class NoSession final : public SessionResolver {
public:
    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string&) override {
        return errs::make("not logged in");
    }
};

// The checkout's files as the watcher reads them, counting the scans begun
// (each begins with the checkout's vexamoor.toml).
class CountingTree final : public ports::FileTree {
public:
    CountingTree(ports::FileTree& inner, std::string first) : inner_(inner), first_(std::move(first)) {}
    errs::Result<std::string> Canonical(const std::string& path) override { return inner_.Canonical(path); }
    errs::Result<ports::FileInfo> Stat(const std::string& path) override {
        // Only a Stat of the checkout's vexamoor.toml counts as a scan, so each scan adds exactly
        // one here; Lstat and the other calls pass through uncounted.
        if (path == first_) ++scans;
        return inner_.Stat(path);
    }
    errs::Result<ports::FileInfo> Lstat(const std::string& path) override { return inner_.Lstat(path); }
    errs::Result<std::vector<ports::DirEntry>> ReadDir(const std::string& path) override { return inner_.ReadDir(path); }
    errs::Result<std::string> ReadFile(const std::string& path) override { return inner_.ReadFile(path); }
    // Atomic because the watcher increments it on the loop's thread while the test loads it from
    // its own.
    std::atomic<int> scans{0};

private:
    ports::FileTree& inner_;
    const std::string first_;
};

// The loop wired to real adapters. files is declared before tree, so it already exists when tree
// binds to it; l comes last and its pointers refer to the members above. resolveModel captures the
// Checkout by reference, so the Checkout must outlive the Rig, as each test's declaration order
// keeps.
struct Rig {
    explicit Rig(Checkout& co) : tree(files, co.root() + "/vexamoor.toml") {
        l.root = co.root();
        l.output = std::make_unique<lineOutput>(&out);
        l.credentialFailures = std::make_unique<errorQueue>(1);
        // A short poll interval keeps the scans frequent enough for the waits below to see them
        // within their limit.
        l.options.PollInterval = 30ms;
        l.host = "127.0.0.1";
        l.instanceID = "studio-0123456789abcdef";
        l.studioToken = std::string(48, 'a');
        l.files = &files;
        l.tree = &tree;
        l.privateFiles = &privateFiles;
        l.servers = &servers;
        l.resolver = &resolver;
        l.resolveModel = [&co](const ctx::Context&) { return co.resolve(); };
    }
    filesystem::OS files;
    CountingTree tree;
    filesystem::PrivateFiles privateFiles;
    httpserver::Factory servers;
    NoSession resolver;
    LockedWriter out;
    loop l;
};

// Polls cond under the waits helper's own limit and reports whether it became true.
bool eventually(const std::function<bool()>& cond) { return testsupport::wait_until(cond); }

TEST(Run, StartsWaitsSeesAChangeAndShutsDownOnCancel) {
    Checkout co;
    co.contract(1).query("daily");
    Rig r(co);
    const auto c = ctx::Context::background().with_cancel();
    // Seeded with an error so that a run that never returned fails the final assertion instead of
    // passing by default.
    errs::Status result = errs::make("not ended");
    // run blocks until cancelled, so it runs on its own thread while the test observes its output.
    std::thread t([&] { result = run(c, r.l); });

    ASSERT_TRUE(eventually([&] { return r.out.str().find("studio: ") != std::string::npos; })) << r.out.str();
    const std::string record = co.root() + "/" + sessionRecordPath(r.l.instanceID);
    // The record is written just after the studio line.
    EXPECT_TRUE(eventually([&] { return r.files.Lstat(record).ok(); }));
    std::string origin;
    {
        // Read under the loop's mutex because the run thread sets brokerOrigin while binding.
        std::lock_guard lk(r.l.mu);
        origin = r.l.brokerOrigin;
    }
    // Once the first scan has taken its picture (the second has begun),
    // change a Query.
    ASSERT_TRUE(eventually([&] { return r.tree.scans.load() >= 2; }));
    co.query("weekly");
    ASSERT_TRUE(eventually([&] { return r.out.str().find("change detected: ") != std::string::npos; }))
        << r.out.str();
    // A cancelled context ends the wait cleanly: run returns an ok status after its shutdown.
    c.cancel();
    t.join();
    ASSERT_TRUE(result.ok()) << errs::text(result.error());

    // The workspace name in the banner is the last path component of the checkout root.
    const std::string name = co.root().substr(co.root().rfind('/') + 1);
    const std::string printed = r.out.str();
    // The exact start-up order: banner, risk note, the unauthenticated notice, the model summary
    // with one Query, then the studio line with the session record's path.
    const std::string head = "vexamoor dev - workspace " + name + "\nNote: " + riskNote(r.l.options) +
                             "\nnot authenticated: live Query and platform capabilities are disabled (run `vexamoor "
                             "auth login`)\nmodel: 0 app(s), 0 function(s), 1 query\nstudio: protocol v1 on " +
                             origin + " (session in .vexamoor/dev/sessions/studio-0123456789abcdef.json)\n";
    EXPECT_EQ(printed.substr(0, head.size()), head) << printed;
    EXPECT_NE(printed.find("change detected: queries/weekly"), std::string::npos) << printed;
    EXPECT_NE(printed.find("model: 0 app(s), 0 function(s), 2 queries\n"), std::string::npos) << printed;
    // "shutting down\n" is 14 characters, so the last thing printed must be the shutdown line.
    EXPECT_EQ(printed.substr(printed.size() - 14), "shutting down\n") << printed;
    // Generation 2 is the initial model plus one rebuild after the Query change.
    EXPECT_EQ(r.l.generation, 2);
    EXPECT_FALSE(r.files.Lstat(record).ok());  // the record is gone
}

// An OAuth session that can no longer be refreshed: the token file's
// rotation fails for good while the loop waits, which ends the loop with
// that failure (exit status 3) after the ordered shutdown.
class ExpiringSession final : public SessionResolver {
public:
    explicit ExpiringSession(std::string root) : root_(std::move(root)) {}
    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string&) override {
        // The first call hands out a session; every later call, the refresh attempt, fails.
        if (calls_++ > 0) return errs::make("refresh token revoked");
        auth::Session s;
        s.Host = "https://platform.invalid";
        s.Token = "short-lived";
        s.TenantID = "t1";
        s.TenantSlug = "acme";
        s.CredentialKind = profile::CredentialKind("oauth");
        // Expires 1500 ms after now, passed as 1,500,000,000 nanoseconds, so the failing refresh
        // comes soon after start-up.
        s.ExpiresAt = timeutil::Time::now().add_nanos(std::chrono::nanoseconds(1500ms).count());
        s.WorkspaceRoot = root_;
        return s;
    }

private:
    std::string root_;
    std::atomic<int> calls_{0};
};

TEST(Run, ACredentialRotationFailureEndsTheWait) {
    Checkout co;
    co.contract(1).query("daily");
    Rig r(co);
    ExpiringSession expiring(co.root());
    r.l.resolver = &expiring;
    // run is called on this thread; the 120 s limit only bounds a loop that would otherwise never
    // end.
    const auto c = ctx::Context::background().with_timeout(120s);
    const errs::Status result = run(c, r.l);
    ASSERT_FALSE(result.ok());
    // A context that is not done shows the run ended through the credential failure, not the
    // deadline.
    EXPECT_FALSE(c.done()) << "the loop ended only by its time limit";
    EXPECT_NE(errs::text(result.error()).find("refresh token revoked"), std::string::npos)
        << errs::text(result.error());
    EXPECT_EQ(clierr::ExitCode(result.error()), 3);
    const std::string printed = r.out.str();
    // The session resolved at start-up, so no unauthenticated notice; a failure ends the loop
    // without printing the shutdown line.
    EXPECT_EQ(printed.find("not authenticated"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("shutting down"), std::string::npos) << printed;
    // The shutdown still ran: the session record and the token file are gone.
    EXPECT_FALSE(r.files.Lstat(co.root() + "/" + sessionRecordPath(r.l.instanceID)).ok());
    std::lock_guard lk(r.l.mu);
    // The shutdown released the credential; checked under the loop's mutex.
    EXPECT_EQ(r.l.credential, nullptr);
}

// In managed mode the banner names it, no risk note is printed, the studio
// line has no session record and none is written.
TEST(Run, ManagedModeAnnouncesTheStudioWithoutASessionRecord) {
    Checkout co;
    co.contract(1).query("daily");
    Rig r(co);
    // Managed mode: no risk note and no session record are expected below.
    r.l.options.Managed = true;
    const auto c = ctx::Context::background().with_cancel();
    errs::Status result = errs::make("not ended");
    std::thread t([&] { result = run(c, r.l); });
    ASSERT_TRUE(eventually([&] { return r.out.str().find("studio: ") != std::string::npos; })) << r.out.str();
    std::string origin;
    {
        std::lock_guard lk(r.l.mu);
        origin = r.l.brokerOrigin;
    }
    const std::string record = co.root() + "/" + sessionRecordPath(r.l.instanceID);
    // Already checked while the loop is up: managed mode never writes a record.
    EXPECT_FALSE(r.files.Lstat(record).ok());
    c.cancel();
    t.join();
    ASSERT_TRUE(result.ok()) << errs::text(result.error());
    const std::string name = co.root().substr(co.root().rfind('/') + 1);
    EXPECT_EQ(r.out.str(), "vexamoor dev --managed - workspace " + name +
                               "\nnot authenticated: live Query and platform capabilities are disabled (run "
                               "`vexamoor auth login`)\nmodel: 0 app(s), 0 function(s), 1 query\nstudio: protocol v1 "
                               "on " +
                               origin + "\nshutting down\n");
    // Not even the sessions directory is created in managed mode.
    EXPECT_FALSE(r.files.Lstat(co.root() + "/.vexamoor/dev/sessions").ok());
}

TEST(Run, StartUpFailuresEndBeforeBinding) {
    struct Case {
        const char* name;
        // Shapes the checkout and the loop so that start-up fails in one particular way.
        std::function<void(Checkout&, Rig&)> arrange;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"contract unresolved",
         [](Checkout& co, Rig&) { co.file("vexamoor.toml", "[workspace]\ncontract = 99\n"); }, 2,
         "the Workspace contract failed to resolve; fix the diagnostics above and rerun `vexamoor dev`"},
        {"lakehouse without a linked Workspace",
         [](Checkout& co, Rig& r) {
             // A checkout with only a contract is not a linked Workspace, so a Lakehouse option
             // cannot be resolved.
             co.contract(1);
             r.l.options.Lakehouse = "sales";
         },
         2,
         "--lakehouse requires an authenticated linked Workspace so the default can be resolved inside its "
         "catalog; run `vexamoor workspace link <workspace>` here first"},
        {"port on a stable App port",
         [](Checkout& co, Rig& r) {
             // One App, web, gets the stable port at the base 5300, which equals the requested
             // --port.
             co.contract(1).file("apps/web/src/main.tsx", "export {}\n").file("apps/web/vite.config.ts", "export default {}\n");
             r.l.options.AppPortBase = 5300;
             r.l.options.Port = 5300;
         },
         2,
         "--port 5300 conflicts with the stable App port assigned to web; choose a different --port or "
         "--app-port-base"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Checkout co;
        Rig r(co);
        tc.arrange(co, r);
        // A background context suffices, since each case returns from start-up without waiting.
        auto st = run(ctx::Context::background(), r.l);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(errs::text(st.error()), tc.message);
        EXPECT_EQ(clierr::ExitCode(st.error()), tc.code);
        // Nothing was bound and no .vexamoor directory was written before the failure.
        EXPECT_EQ(r.l.brokerOrigin, "");
        EXPECT_FALSE(r.files.Lstat(co.root() + "/.vexamoor").ok());
    }
}

}  // namespace
}  // namespace vexamoor::dev
