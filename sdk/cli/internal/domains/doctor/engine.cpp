// The doctor's engine: request validation, the bounded parallel runner that
// turns what each probe gives (late, crashed or malformed) into a Check, and
// the report's verdict.
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "clierr/clierr.h"
#include "domains/doctor/doctor.h"
#include "text/text.h"

namespace vexamoor::doctor {

namespace {

constexpr std::size_t kWorkers = 4;
constexpr std::size_t kMaxConnectionSelectors = 20;
// Every probe context is derived from the run context that carries this deadline, so once it
// passes, runSlot stops starting probes and hands out the budget check instead.
constexpr auto kRunBudget = std::chrono::seconds(45);
// Used when a Probe's Timeout is zero or negative.
constexpr Duration kDefaultTimeout{5000};

Check fixed(std::string status, std::string detail, std::string remedy) {
    Check c;
    c.Status = std::move(status);
    c.Detail = std::move(detail);
    c.Remedy = std::move(remedy);
    return c;
}

int64_t millis_since(ctx::Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ctx::Clock::now() - start).count();
}

// Any other status, including the empty one, is replaced by InvalidResultCheck in runSlot.
bool known_status(const std::string& s) { return s == "ok" || s == "warn" || s == "error" || s == "skipped"; }

// The probe's Run, with a crash stopped here.
Check runProbe(const ctx::Context& c, const Probe& p) {
    // A Probe with no Run and a thrown exception both become CrashCheck; an exception leaving a
    // worker thread would end the process through std::terminate.
    try {
        if (!p.Run) return CrashCheck();
        return p.Run(c);
    } catch (...) {
        return CrashCheck();
    }
}

Check runSlot(const ctx::Context& run, bool offline, const Probe& p) {
    // Offline skipping is tested before the budget, so an offline network probe reads skipped even
    // after the run ended; both early returns leave ElapsedMS at 0.
    if (offline && p.Network) {
        Check c = OfflineSkipCheck();
        c.ID = p.ID;
        return c;
    }
    if (run.done()) {
        Check c = BudgetCheck();
        c.ID = p.ID;
        return c;
    }
    const Duration timeout = p.Timeout.count() > 0 ? p.Timeout : kDefaultTimeout;
    const ctx::Context probe = run.with_timeout(timeout);
    const auto started = ctx::Clock::now();
    Check c = runProbe(probe, p);
    // Once its own context has ended, a probe's ok, skipped or plain warn is not trusted. A 150 ms
    // probe under a 50 ms timeout that answers ok becomes the budget check. An error or an
    // incomplete warn already reports failure or unknown health, so it is kept.
    if (probe.done() && !(c.Status == "error" || (c.Status == "warn" && c.incomplete))) c = BudgetCheck();
    // Cancelled only after done() was read; cancelling first would make every probe look late.
    probe.cancel();
    c.ID = p.ID;
    c.ElapsedMS = millis_since(started);
    // Runs after the budget substitution and replaces the whole check, so an invalid answer keeps
    // no elapsed time.
    if (!known_status(c.Status)) {
        c = InvalidResultCheck();
        c.ID = p.ID;
    }
    c.Complete = !c.incomplete && !c.unverified;
    return c;
}

}  // namespace

Check BudgetCheck() {
    Check c = fixed("warn", "Diagnostic budget exhausted or cancelled; health is unknown.",
                    "Retry this check with the focused diagnostic.");
    c.incomplete = true;
    return c;
}

Check OfflineSkipCheck() {
    Check c = fixed("skipped", "Network check skipped in offline mode.",
                    "Run vexamoor doctor without --offline to verify this check.");
    c.unverified = true;
    return c;
}

Check CrashCheck() {
    return fixed("error", "Diagnostic failed unexpectedly.", "Run the focused diagnostic and report the failure.");
}

Check InvalidResultCheck() {
    return fixed("error", "Diagnostic returned an invalid result.",
                 "Run the focused diagnostic and report the failure.");
}

int ExitStatus(const Report& r) {
    if (!r.Healthy) return 1;
    if (!r.Complete) return 10;
    return 0;
}

errs::Status ValidateRequest(const Request& req) {
    // The count is checked before the contents, so 21 valid refs fail while exactly 20 pass; the
    // message repeats the limit and must change with it.
    if (req.Connections.size() > kMaxConnectionSelectors) {
        return clierr::NewPublic(clierr::kInvalidArgument, "doctor accepts at most 20 --connection selectors per run");
    }
    for (const std::string& ref : req.Connections) {
        if (text::trim_space(ref).empty()) {
            return clierr::NewPublic(clierr::kInvalidArgument, "doctor --connection requires a non-empty ref");
        }
    }
    return errs::ok();
}

Report Inspect(const ctx::Context& c, bool offline, const std::vector<Probe>& probes) {
    const auto started = ctx::Clock::now();
    const ctx::Context run = c.with_timeout(kRunBudget);
    Report report;
    report.Offline = offline;
    // Pre-sizing lets each worker write its slot by index, so the report keeps probe order
    // whatever order the probes finish in.
    report.Checks.resize(probes.size());

    // Indices are handed out one at a time in probe order; each worker writes
    // only the slots it took.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < probes.size(); i = next.fetch_add(1)) {
            report.Checks[i] = runSlot(run, offline, probes[i]);
        }
    };
    // No more threads than probes; with no probes none start, and the report stays healthy and
    // complete.
    const std::size_t n = std::min(kWorkers, probes.size());
    std::vector<std::thread> workers;
    workers.reserve(n);
    for (std::size_t w = 0; w < n; ++w) workers.emplace_back(work);
    for (auto& t : workers) t.join();

    for (const Check& check : report.Checks) {
        if (check.incomplete || check.unverified) report.Complete = false;
        if (check.Status == "error") report.Healthy = false;
    }
    report.ElapsedMS = millis_since(started);
    run.cancel();
    return report;
}

}  // namespace vexamoor::doctor
