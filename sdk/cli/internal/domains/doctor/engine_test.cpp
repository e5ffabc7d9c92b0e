// The engine under slow, late, crashing and malformed probes, request
// validation, and whole diagnoses over recording fakes of the collaborators:
// offline runs, the once-only Workspace selection, the Connection limit and
// the texts of the probes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "clierr/clierr.h"
#include "domains/doctor/doctor.h"
#include "testsupport/waits.h"

namespace vexamoor::doctor {
namespace {

using std::chrono::milliseconds;

// The fixed Detail lets a test tell the probe's own answer from a substituted engine check.
Check with_status(std::string status, bool incomplete = false) {
    Check c;
    c.Status = std::move(status);
    c.Detail = "probe detail";
    c.incomplete = incomplete;
    return c;
}

// Sleeps for `ms` (ignoring cancellation, as a stuck call would), then answers.
Probe sleeper(std::string id, int ms, Check answer, int timeout_ms = 0) {
    // A timeout_ms of 0 leaves the engine's 5 second default in force.
    return Probe{std::move(id), false, Duration(timeout_ms), [ms, answer](const ctx::Context&) {
                     std::this_thread::sleep_for(milliseconds(ms));
                     return answer;
                 }};
}

// The late cases sleep 150 ms under a 50 ms probe timeout, so the probe context has ended when
// they answer.
TEST(Inspect, LateCrashingAndMalformedAnswers) {
    struct Case {
        const char* name;
        Probe probe;
        std::string status;
        std::string detail;
        bool complete;
        bool zero_elapsed;
    };
    const std::vector<Case> cases{
        {"late ok becomes the budget check", sleeper("p", 150, with_status("ok"), 50), "warn",
         "Diagnostic budget exhausted or cancelled; health is unknown.", false, false},
        {"late error stays", sleeper("p", 150, with_status("error"), 50), "error", "probe detail", true, false},
        {"late incomplete warn stays", sleeper("p", 150, with_status("warn", true), 50), "warn", "probe detail",
         false, false},
        {"late plain warn becomes the budget check", sleeper("p", 150, with_status("warn"), 50), "warn",
         "Diagnostic budget exhausted or cancelled; health is unknown.", false, false},
        {"empty status", sleeper("p", 0, Check{}), "error", "Diagnostic returned an invalid result.", true, true},
        {"unknown status", sleeper("p", 0, with_status("fine")), "error", "Diagnostic returned an invalid result.",
         true, true},
        {"crash", Probe{"p", false, Duration(0), [](const ctx::Context&) -> Check { throw std::runtime_error("x"); }},
         "error", "Diagnostic failed unexpectedly.", true, false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // One probe per run, so the report's verdict is that probe's alone.
        const Report r = Inspect(ctx::Context::background(), false, {tc.probe});
        ASSERT_EQ(r.Checks.size(), 1u);
        EXPECT_EQ(r.Checks[0].ID, "p");
        EXPECT_EQ(r.Checks[0].Status, tc.status);
        EXPECT_EQ(r.Checks[0].Detail, tc.detail);
        EXPECT_EQ(r.Checks[0].Complete, tc.complete);
        // Only the invalid-status cases assert zero, because InvalidResultCheck replaces the check
        // after ElapsedMS was set.
        if (tc.zero_elapsed) {
            EXPECT_EQ(r.Checks[0].ElapsedMS, 0);
        }
        EXPECT_EQ(r.Healthy, tc.status != "error");
        // Mirrors ExitStatus: an error gives 1, otherwise a complete check gives 0 and an
        // incomplete one 10.
        EXPECT_EQ(ExitStatus(r), tc.status == "error" ? 1 : (tc.complete ? 0 : 10));
    }
}

TEST(Inspect, FourWorkersInProbeOrderAndBudget) {
    // Eight probes on four workers: two rounds of four that run together
    // (each probe waits until its round has started: with fewer workers a
    // round never fills, with more the peak passes four). In each round the
    // first probe ends last, and the order still follows the list.
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::vector<Probe> probes;
    for (int i = 0; i < 8; ++i) {
        probes.push_back(Probe{"p" + std::to_string(i), false, Duration(60000), [&, i](const ctx::Context&) {
                                   const int now = ++running;
                                   int seen = peak.load();
                                   // Raises peak to the current running count if it is higher;
                                   // compare_exchange_weak reloads seen on each failure, so the
                                   // loop ends once peak is at least now.
                                   while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                                   }
                                   ++started;
                                   // Probes 0 to 3 wait for started to reach 4, and probes 4 to 7
                                   // wait for it to reach 8.
                                   const int round_end = (i / 4 + 1) * 4;
                                   testsupport::wait_until([&] { return started.load() >= round_end; });
                                   // Probes 0 and 4 wait until the other three of their round have
                                   // finished (finished reaches 3, then 7). They finish last, yet
                                   // their slots still come first.
                                   if (i % 4 == 0) {
                                       testsupport::wait_until([&] { return finished.load() >= round_end - 1; });
                                   }
                                   --running;
                                   ++finished;
                                   return with_status("ok");
                               }});
    }
    const Report r = Inspect(ctx::Context::background(), false, probes);
    EXPECT_EQ(peak.load(), 4);
    // Order holds because each result is written to its index, not appended as it finishes.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.Checks[i].ID, "p" + std::to_string(i));
    EXPECT_TRUE(r.Healthy);
    EXPECT_TRUE(r.Complete);

    // A probe not started before the run's context ends gets the budget check,
    // with no elapsed time.
    const ctx::Context ended = ctx::Context::background().with_cancel();
    ended.cancel();
    // The sleeper never runs: runSlot sees the ended context before starting it.
    const Report late = Inspect(ended, false, {sleeper("q", 0, with_status("ok"))});
    EXPECT_EQ(late.Checks[0].Status, "warn");
    EXPECT_EQ(late.Checks[0].ElapsedMS, 0);
    EXPECT_FALSE(late.Checks[0].Complete);
    EXPECT_EQ(ExitStatus(late), 10);
}

TEST(Inspect, OfflineSkipsNetworkProbes) {
    std::atomic<bool> ran{false};
    // The flag proves the network probe's Run is never invoked in offline mode.
    Probe net{"net", true, Duration(0), [&](const ctx::Context&) {
                  ran = true;
                  return with_status("ok");
              }};
    const Report r = Inspect(ctx::Context::background(), true, {net, sleeper("local", 0, with_status("ok"))});
    EXPECT_FALSE(ran);
    EXPECT_TRUE(r.Offline);
    EXPECT_EQ(r.Checks[0].Status, "skipped");
    EXPECT_EQ(r.Checks[0].Detail, "Network check skipped in offline mode.");
    EXPECT_EQ(r.Checks[0].Remedy, "Run vexamoor doctor without --offline to verify this check.");
    // A skipped check is unverified, so the report is healthy but incomplete and exits 10.
    EXPECT_FALSE(r.Checks[0].Complete);
    EXPECT_TRUE(r.Checks[1].Complete);
    EXPECT_EQ(ExitStatus(r), 10);
}

TEST(ValidateRequest, ConnectionSelectors) {
    struct Case {
        std::vector<std::string> refs;
        std::string message;
    };
    // Covers the boundary (21 rejected, exactly 20 accepted), a whitespace-only ref among valid
    // ones, and an empty list.
    const std::vector<Case> cases{
        {std::vector<std::string>(21, "c"), "doctor accepts at most 20 --connection selectors per run"},
        {std::vector<std::string>(20, "c"), ""},
        {{"a", "   "}, "doctor --connection requires a non-empty ref"},
        {{}, ""},
    };
    for (const Case& tc : cases) {
        Request req;
        req.Connections = tc.refs;
        const errs::Status st = ValidateRequest(req);
        if (tc.message.empty()) {
            EXPECT_TRUE(st.ok());
        } else {
            ASSERT_FALSE(st.ok());
            // The invalid-argument errors map to exit code 2.
            EXPECT_EQ(clierr::ExitCode(st.error()), 2);
            EXPECT_EQ(errs::text(st.error()), tc.message);
        }
    }
}

// --- whole diagnoses over fakes ------------------------------------------------

class FakeAuth final : public Authentication {
public:
    auth::LocalInspection inspection;
    errs::Error resolve_error;
    auth::Session session;
    // Local inspection never fails here, so only the live check can be made to fail through
    // resolve_error.
    std::pair<auth::LocalInspection, errs::Error> InspectLocal(const ctx::Context&, const std::string&) override {
        return {inspection, nullptr};
    }
    errs::Result<auth::Session> ResolveForInspection(const ctx::Context&, const std::string&) override {
        // A set resolve_error wins over the stored session.
        if (resolve_error) return resolve_error;
        return session;
    }
};

class FakeSelector final : public workspace::Selector {
public:
    // Atomic because probes call Select from the engine's worker threads.
    std::atomic<int> calls{0};
    milliseconds delay{0};
    errs::Result<workspace::Selection> Select(const ctx::Context&, const std::string& reference, const std::string&,
                                              bool) override {
        ++calls;
        std::this_thread::sleep_for(delay);
        workspace::Selection s;
        // Reference "sales" yields WorkspaceID "ws-sales", which the workspace probe's detail then
        // shows.
        s.WorkspaceID = "ws-" + reference;
        return s;
    }
    errs::Result<workspace::Selection> SelectOptional(const ctx::Context& c, const std::string& r,
                                                      const std::string& p) override {
        // Forwards to Select, so both entry points add to the same count.
        return Select(c, r, p, true);
    }
    errs::Status VerifySelection(const ctx::Context&, const workspace::Selection&) override { return errs::ok(); }
};

// Answers every probe healthy unless `answer` says otherwise, after `delay`
// (ignoring cancellation, as a stuck provider call would).
class FakeConnections final : public ConnectionInspector {
public:
    std::vector<ports::Connection> listed;
    // Atomic for the same reason as the selector's count; it shows how many Connections were
    // actually probed.
    std::atomic<int> probed{0};
    milliseconds delay{0};
    std::function<errs::Result<connection::ProbeReport>(const connection::ProbeRequest&)> answer;
    errs::Result<std::vector<ports::Connection>> ListForInspection(const ctx::Context&,
                                                                  const workspace::Selection&) override {
        return listed;
    }
    errs::Result<connection::ProbeReport> ProbeForInspection(const ctx::Context&, const connection::ProbeRequest& req,
                                                             const workspace::Selection&,
                                                             const ports::Connection&) override {
        ++probed;
        std::this_thread::sleep_for(delay);
        // Without answer, the report is healthy and echoes the request's Reference as
        // ConnectionID.
        if (answer) return answer(req);
        connection::ProbeReport r;
        r.ConnectionID = req.Reference;
        r.Configured = r.Connected = true;
        r.AuthVerified = r.Healthy = true;
        return r;
    }
};

class FakeReleases final : public ReleaseChecker {
public:
    release::CheckResult result;
    // Installed behind latest, so the latest probe sees an available upgrade.
    FakeReleases() {
        result.Installed = "1.0.0";
        result.Latest = "1.1.0";
        result.Status = "upgrade_available";
        result.UpgradeAvailable = true;
        result.UpgradeCommand = "vexamoor update";
    }
    errs::Result<release::CheckResult> Check(const ctx::Context&) override { return result; }
};

struct Fakes {
    FakeAuth auth;
    FakeSelector selector;
    FakeConnections connections;
    FakeReleases releases;
    // Repositories, Git, Toolchains, Files, PythonFiles and Processes stay null and exercise the
    // absent-collaborator paths. The Service holds pointers into this Fakes, which must outlive
    // it.
    Service service() {
        Service s;
        s.dependencies.Auth = &auth;
        s.dependencies.Workspaces = &selector;
        s.dependencies.Connections = &connections;
        s.dependencies.Releases = &releases;
        s.dependencies.Version = version::Info{"1.0.0", "release", "", "linux", "amd64"};
        return s;
    }
};

const Check& find(const Report& r, std::string_view id) {
    for (const Check& c : r.Checks) {
        if (c.ID == id) return c;
    }
    // On a miss the test records a failure and gets an empty Check, so later expectations still
    // have something valid to read.
    static const Check none;
    ADD_FAILURE() << "no check " << id;
    return none;
}

TEST(Diagnose, OfflineOutsideACheckout) {
    Fakes f;
    f.auth.inspection.Profile = "default";
    f.auth.inspection.CredentialKind = "device";
    f.auth.inspection.CredentialStatus = "available";
    Service s = f.service();
    Request req;
    req.Offline = true;
    const Report r = s.Diagnose(ctx::Context::background(), req);
    // All eleven probes appear in this fixed order even when offline.
    ASSERT_EQ(r.Checks.size(), 11u);
    const std::vector<std::string> order{"profile", "authentication", "checkout",  "workspace", "git",    "git_helper",
                                         "connections", "toolchain", "proto", "version", "latest"};
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(r.Checks[i].ID, order[i]);
    // The five network probes are skipped; the selector count below shows no Workspace selection
    // happens offline.
    for (const char* id : {"authentication", "workspace", "git_helper", "connections", "latest"}) {
        EXPECT_EQ(find(r, id).Status, "skipped") << id;
        EXPECT_EQ(find(r, id).Detail, "Network check skipped in offline mode.");
    }
    // With ExpiresAt unset, the text reads "expiry unknown".
    EXPECT_EQ(find(r, "profile").Detail, "Profile default: device, expiry unknown; local metadata only.");
    EXPECT_EQ(find(r, "checkout").Detail, "Outside a Workspace checkout.");
    EXPECT_EQ(find(r, "proto").Status, "skipped");
    EXPECT_EQ(find(r, "version").Detail, "CLI 1.0.0, source release (linux/amd64).");
    // The skipped checks are unverified, so the report cannot be complete.
    EXPECT_FALSE(r.Complete);
    EXPECT_EQ(f.selector.calls.load(), 0);
}

TEST(Diagnose, ProfileTexts) {
    struct Case {
        std::string status;
        bool pending;
        std::string detail;
    };
    const std::vector<Case> cases{
        {"available", false, "Profile p: pat, expires 2030-01-02T03:04:05Z; local metadata only."},
        {"expired", false, "Stored credential is missing, expired, or being replaced."},
        {"expired", true, "A device login is pending or has expired; stored credentials have not been replaced."},
    };
    // Only "available" gives ok; a pending login changes the error's wording but not its status.
    for (const Case& tc : cases) {
        Fakes f;
        f.auth.inspection.Profile = "p";
        f.auth.inspection.CredentialKind = "pat";
        f.auth.inspection.CredentialStatus = tc.status;
        // The expected detail for the available case shows this instant as 2030-01-02T03:04:05Z.
        f.auth.inspection.ExpiresAt = timeutil::Time::from_unix(1893553445);
        f.auth.inspection.PendingLogin = tc.pending;
        Service s = f.service();
        Request req;
        req.Offline = true;
        const Report r = s.Diagnose(ctx::Context::background(), req);
        const Check& c = find(r, "profile");
        EXPECT_EQ(c.Detail, tc.detail);
        EXPECT_EQ(c.Status, tc.status == "available" ? "ok" : "error");
        // Every profile verdict carries data, the error cases included.
        EXPECT_FALSE(c.Data.is_nil());
    }
}

TEST(Diagnose, OneSelectionForThreeProbes) {
    Fakes f;
    // The 50 ms delay keeps the first selection in flight while other probes start, so a call
    // count of 1 shows they share one selection.
    f.selector.delay = milliseconds(50);
    Service s = f.service();
    // A root that does not exist on disk.
    s.dependencies.Scope.Root = "/nonexistent-checkout";
    Request req;
    req.Workspace = "sales";
    const Report r = s.Diagnose(ctx::Context::background(), req);
    EXPECT_EQ(f.selector.calls.load(), 1);
    EXPECT_EQ(find(r, "workspace").Detail, "Live authority verified for Workspace ws-sales.");
    // An available upgrade is a warn whose remedy is the release checker's UpgradeCommand.
    EXPECT_EQ(find(r, "latest").Status, "warn");
    EXPECT_EQ(find(r, "latest").Remedy, "vexamoor update");
    EXPECT_EQ(find(r, "latest").Detail, "Installed 1.0.0; signed stable release 1.1.0.");
}

TEST(Diagnose, ConnectionLimitAndUnknownRefs) {
    Fakes f;
    // Listed in descending order. Zero-padded IDs make their text order match their numbers, and
    // the expected first and last rows show that the lowest 20 IDs are probed, not the first 20
    // listed.
    for (int i = 24; i >= 0; --i) {
        ports::Connection c;
        c.ID = "conn-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        c.Name = "Name " + std::to_string(i);
        f.connections.listed.push_back(c);
    }
    Service s = f.service();
    Request req;
    req.Workspace = "sales";
    const Report r = s.Diagnose(ctx::Context::background(), req);
    const Check& c = find(r, "connections");
    // Only 20 of the 25 are probed, while Total still counts all 25.
    EXPECT_EQ(f.connections.probed.load(), 20);
    EXPECT_EQ(c.Status, "warn");
    EXPECT_FALSE(c.Complete);
    // Capping marks the check incomplete rather than merely unverified.
    EXPECT_TRUE(c.incomplete);
    EXPECT_EQ(c.Detail,
              "Connection probes completed without provider response bodies. Only the first 20 of 25 Connections were "
              "selected.");
    EXPECT_EQ(c.Remedy, "Use repeatable --connection refs to inspect the remaining Connections.");
    ASSERT_NE(c.connections, nullptr);
    EXPECT_EQ(c.connections->Total, 25);
    ASSERT_EQ(c.connections->Checks.size(), 20u);
    EXPECT_EQ(c.connections->Checks.front().ID, "conn-00");
    EXPECT_EQ(c.connections->Checks.back().ID, "conn-19");
    EXPECT_EQ(c.connections->Checks.front().Detail, "Fresh authenticated Connection probe succeeded.");

    // A ref that matches nothing is an unverified warning; names match
    // case-insensitively.
    Request named = req;
    // "nothing" matches no Connection, and "NAME 3" matches "Name 3" despite the case. The rows
    // keep the refs' order and use the ref as given for their ID.
    named.Connections = {"nothing", "NAME 3"};
    const Report rn = s.Diagnose(ctx::Context::background(), named);
    const Check& n = find(rn, "connections");
    EXPECT_EQ(n.Status, "warn");
    EXPECT_EQ(n.Detail, "One or more Connections have unknown authentication health.");
    ASSERT_EQ(n.connections->Checks.size(), 2u);
    EXPECT_EQ(n.connections->Checks[0].ID, "NAME 3");
    EXPECT_EQ(n.connections->Checks[0].Status, "ok");
    EXPECT_EQ(n.connections->Checks[1].Detail, "The Connection ref could not be resolved in the selected Workspace.");
    // The unresolved row is a warn that cannot count as complete.
    EXPECT_FALSE(n.connections->Checks[1].Complete);

    // No Connections at all.
    f.connections.listed.clear();
    const Report r0 = s.Diagnose(ctx::Context::background(), req);
    const Check& none = find(r0, "connections");
    EXPECT_EQ(none.Status, "ok");
    EXPECT_EQ(none.Detail, "No Connections configured in the selected Workspace.");
    // An empty Workspace is a complete ok, not a warning.
    EXPECT_TRUE(none.Complete);
}

connection::ProbeReport probeReport(std::string id, bool configured, std::optional<bool> healthy,
                                    std::vector<int64_t> statuses = {}) {
    // Connected follows configured; AuthVerified and Healthy share the same optional value.
    connection::ProbeReport r;
    r.ConnectionID = std::move(id);
    r.Configured = configured;
    r.Connected = configured;
    r.AuthVerified = healthy;
    r.Healthy = healthy;
    // Each status becomes one observation with ID "p".
    for (int64_t st : statuses) {
        connection::ProbeObservation o;
        o.ID = "p";
        o.Status = st;
        r.Probes.push_back(o);
    }
    return r;
}

TEST(Diagnose, ConnectionVerdictsAndLateAnswers) {
    using Answer = std::function<errs::Result<connection::ProbeReport>(const connection::ProbeRequest&)>;
    auto report = [](bool configured, std::optional<bool> healthy, std::vector<int64_t> statuses = {}) -> Answer {
        return [=](const connection::ProbeRequest& req) {
            return errs::Result<connection::ProbeReport>(probeReport(req.Reference, configured, healthy, statuses));
        };
    };
    // Code 2 stands for the invalid-argument failure; the cases treat any other code as an
    // ordinary failure.
    auto failure = [](int code) -> Answer {
        return [code](const connection::ProbeRequest&) {
            return errs::Result<connection::ProbeReport>(clierr::New(code, "probe failed"));
        };
    };
    const std::string unknown = "Connection authentication health is unknown.";
    const std::string failed = "Connection is unconfigured or its probe failed.";
    const std::string budget = "Diagnostic budget exhausted or cancelled; health is unknown.";
    struct Case {
        const char* name;
        Answer answer;
        bool late;  // the answer comes after the diagnosis' context ended
        std::string status;
        std::string detail;
        std::string summary;
        bool has_data;
    };
    // On time, unconfigured or unhealthy is an error, unknown health is a warn, and code 2 keeps
    // the unknown default. After the deadline, only an unconfigured report or one with a non-2xx
    // observed status stays a definite error; every other answer becomes the budget warn without
    // data.
    const std::vector<Case> cases{
        {"healthy", report(true, true, {200}), false, "ok", "Fresh authenticated Connection probe succeeded.", "ok",
         true},
        {"unconfigured", report(false, false), false, "error", failed, "error", true},
        {"unhealthy", report(true, false, {401}), false, "error", failed, "error", true},
        {"health unknown", report(true, std::nullopt), false, "warn", unknown, "warn", true},
        {"invalid argument keeps the default", failure(2), false, "warn", unknown, "warn", false},
        {"other failures are errors", failure(6), false, "error", "Connection probe or authority verification failed.",
         "error", false},
        {"late unconfigured is definite", report(false, false), true, "error", failed, "error", true},
        {"late failed status is definite", report(true, false, {200, 503}), true, "error", failed, "error", true},
        {"late unhealthy with only 2xx answers", report(true, false, {200, 204}), true, "warn", budget, "warn",
         false},
        {"late unhealthy without answers", report(true, false), true, "warn", budget, "warn", false},
        {"late unknown health", report(true, std::nullopt, {500}), true, "warn", budget, "warn", false},
        {"late healthy", report(true, true, {200}), true, "warn", budget, "warn", false},
        {"late failure", failure(6), true, "warn", budget, "warn", false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Fakes f;
        ports::Connection conn;
        conn.ID = "conn-1";
        f.connections.listed = {conn};
        f.connections.answer = tc.answer;
        // A 300 ms answer against a 100 ms parent timeout arrives after the diagnosis' context has
        // ended.
        if (tc.late) f.connections.delay = milliseconds(300);
        Service s = f.service();
        Request req;
        req.Workspace = "sales";
        const ctx::Context parent = tc.late ? ctx::Context::background().with_timeout(milliseconds(100))
                                            : ctx::Context::background();
        const Report r = s.Diagnose(parent, req);
        const Check& c = find(r, "connections");
        // With a single row, the outer check's status follows that row.
        EXPECT_EQ(c.Status, tc.summary);
        ASSERT_NE(c.connections, nullptr);
        ASSERT_EQ(c.connections->Checks.size(), 1u);
        const Check& n = c.connections->Checks[0];
        EXPECT_EQ(n.ID, "conn-1");
        EXPECT_EQ(n.Status, tc.status);
        EXPECT_EQ(n.Detail, tc.detail);
        // Every warn row counts as incomplete or unverified; ok and error rows are complete.
        EXPECT_EQ(n.Complete, tc.status != "warn");
        EXPECT_EQ(n.Data.is_nil(), !tc.has_data);
        // On time, unknown health leaves the outer check's incomplete flag unset; only a late warn
        // sets it.
        EXPECT_EQ(c.incomplete, tc.late && tc.status == "warn");
    }
}

TEST(Diagnose, ToolchainOverrideAndAbsentCollaborators) {
    Fakes f;
    Service s = f.service();
    // The build override makes the toolchain an incomplete warn even though no toolchain inspector
    // is set.
    s.dependencies.Scope.BuildOverride = true;
    // Code 6 fails the live authentication check with the generic verification text.
    f.auth.resolve_error = clierr::New(6, "unreachable");
    Request req;
    const Report r = s.Diagnose(ctx::Context::background(), req);
    EXPECT_EQ(find(r, "toolchain").Status, "warn");
    EXPECT_FALSE(find(r, "toolchain").Complete);
    EXPECT_EQ(find(r, "authentication").Detail, "Live issuer, identity, Tenant or checkout verification failed.");
    // With no Git collaborator, the git probe reports the version requirement.
    EXPECT_EQ(find(r, "git").Detail, "Git 2.49 or newer is required for ordinary Workspace Git authentication.");
    // The error checks make the run unhealthy, so it exits 1.
    EXPECT_EQ(ExitStatus(r), 1);
}

}  // namespace
}  // namespace vexamoor::doctor
