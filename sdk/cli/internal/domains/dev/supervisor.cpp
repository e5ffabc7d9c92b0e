// The process supervisor and its helpers.
#include "domains/dev/supervisor.h"

#include <algorithm>
#include <vector>

#include "domains/dev/addressing.h"
#include "ports/failure.h"
#include "text/text.h"

namespace vexamoor::dev {

namespace {

using namespace std::chrono_literals;

// Back-off doubles after each failed pass and stops at the cap: 500 ms, 1 s, 2 s, 4 s, then 5 s
// each time.
constexpr Duration kFirstBackoff = 500ms;
constexpr Duration kMaxBackoff = 5s;
// A child that dies sooner than this failed at start-up.
constexpr Duration kStartupWindow = 2s;
// A child that lived longer than this restarts after the first back-off.
constexpr Duration kLongLife = 30s;
// The count of identical start-up failures in a row that halts a Function.
constexpr int kHaltAfter = 3;

class SteadyClock final : public supervisorClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    // Wakes at least every 20 ms to re-test ready, because ready can turn true without a notify on
    // cv, for example when a child exits or the context ends.
    bool waitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Duration d,
                 const std::function<bool()>& ready) override {
        const auto deadline = ctx::after(now(), d);
        while (!ready()) {
            const auto left = deadline - now();
            if (left <= Duration::zero()) return false;
            cv.wait_for(lk, std::min<Duration>(left, 20ms));
        }
        return true;
    }
};

}  // namespace

// One shared clock held in a function-local static, alive until the program ends.
supervisorClock& systemSupervisorClock() {
    static SteadyClock clock;
    return clock;
}

supervisedProcess::supervisedProcess(std::string kind, std::string slug, std::string host, int port,
                                     ports::ProcessStarter& starter, RequestBuilder request, Notify notify,
                                     ports::HTTPClient* probe_client)
    : kind_(std::move(kind)),
      slug_(std::move(slug)),
      host_(std::move(host)),
      port_(port),
      starter_(starter),
      request_(std::move(request)),
      notify_(std::move(notify)) {
    // The client pointer is held raw and must outlive this record; with a null client the probe is
    // always false, so a child can only reach the problem state through readyTimeout.
    probe = [probe_client, host = host_](const ctx::Context& c, int p) {
        return probe_client != nullptr && httpProbeAt(c, *probe_client, host, p);
    };
}

bool supervisedProcess::isStopping() {
    std::lock_guard lk(mu_);
    return stop_;
}

void supervisedProcess::setChild(std::shared_ptr<ports::StartedProcess> child) {
    std::lock_guard lk(mu_);
    child_ = std::move(child);
}

// Listeners hear only real changes, and the callback runs after the lock is released.
void supervisedProcess::setState(const ResourceState& state, const std::string& detail) {
    bool changed = false;
    {
        std::lock_guard lk(mu_);
        changed = state_ != state || detail_ != detail;
        state_ = state;
        detail_ = detail;
    }
    if (changed && notify_) notify_(Event{kind_, slug_, state, detail, false});
}

void supervisedProcess::resetFailures() {
    std::lock_guard lk(mu_);
    lastFailure_.clear();
    failures_ = 0;
    halted_ = false;
}

// Only "function" records can halt. A text that differs from the last one restarts the count at 1,
// so A, A, A halts on the third while A, B, A never halts.
bool supervisedProcess::haltRepeatedFailure(const std::string& text) {
    if (kind_ != "function") return false;
    std::lock_guard lk(mu_);
    if (text != lastFailure_) {
        lastFailure_ = text;
        failures_ = 1;
        return false;
    }
    // The count reaches 2 on the second identical failure, which is below kHaltAfter, and 3 on the
    // third, which halts.
    if (++failures_ < kHaltAfter) return false;
    state_ = kStateProblem;
    halted_ = true;
    detail_ = "halted after 3 identical startup failures: " + text +
              "; run `vexamoor dev --no-functions` or repair the Function runtime";
    // Sent under the lock: the callback must not call back into this record.
    if (notify_) notify_(Event{kind_, slug_, kStateProblem, detail_, true});
    return true;
}

// Callers must hold mu_; the pending reload is consumed so that it acts only once.
bool supervisedProcess::takeReload() {
    if (!reloadPending_) return false;
    reloadPending_ = false;
    return true;
}

// Blocks until a reload, a stop or the context ends, re-waiting in one-hour spans; the lock is
// dropped before resetFailures because that call takes mu_ again.
bool supervisedProcess::waitHalted(const ctx::Context& c) {
    std::unique_lock lk(mu_);
    while (true) {
        if (stop_ || c.done()) return false;
        if (takeReload()) {
            lk.unlock();
            resetFailures();
            return true;
        }
        clock->waitFor(lk, cv_, std::chrono::hours(1), [&] { return stop_ || c.done() || reloadPending_; });
    }
}

// A reload ends the sleep early and is consumed here, so the next pass starts a child at once;
// false means stop or context end.
bool supervisedProcess::sleepInterruptible(const ctx::Context& c, Duration d) {
    std::unique_lock lk(mu_);
    clock->waitFor(lk, cv_, d, [&] { return stop_ || c.done() || reloadPending_; });
    if (stop_ || c.done()) return false;
    takeReload();
    return true;
}

// Each round waits up to probeEvery. When the wait ends with its condition true and neither stop
// nor reload is set, the only cause left is that the child has exited.
supervisedProcess::outcome supervisedProcess::superviseChild(const ctx::Context& c, ports::StartedProcess& child,
                                                             std::chrono::steady_clock::time_point startedAt) {
    bool settled = false;
    while (true) {
        {
            std::unique_lock lk(mu_);
            const bool woke = clock->waitFor(lk, cv_, probeEvery, [&] {
                return stop_ || c.done() || reloadPending_ || child.WaitFor(std::chrono::milliseconds(0));
            });
            if (stop_ || c.done()) return outcome::stop;
            if (takeReload()) return outcome::reload;
            if (woke) return outcome::exited;
        }
        // Once ready or timed out, no more probes are sent; the loop only waits for an exit, a
        // stop or a reload.
        if (settled) continue;
        if (probe(c, port_)) {
            resetFailures();
            setState(kStateReady, "");
            settled = true;
        } else if (clock->now() - startedAt > readyTimeout) {
            setState(kStateProblem, "did not answer on " + hostPort(host_, port_) + " within " +
                                        text::format_duration(readyTimeout) + "; still supervising");
            settled = true;
        }
    }
}

// Waits in one-second steps for as long as the child takes to exit after Stop.
void supervisedProcess::stopChild(ports::StartedProcess& child) {
    child.Stop();
    while (!child.WaitFor(std::chrono::seconds(1))) {
    }
}

void supervisedProcess::Run(const ctx::Context& c) {
    Duration backoff = kFirstBackoff;
    // A start-up failure that repeats: true to go on (a reload released the
    // halt), false to end.
    const auto halted = [&](const std::string& text, bool& cont) {
        if (!haltRepeatedFailure(text)) return false;
        cont = waitHalted(c);
        if (cont) backoff = kFirstBackoff;
        return true;
    };
    // The back-off sleep after a failure: false to end.
    const auto sleep_backoff = [&] {
        if (!sleepInterruptible(c, backoff)) return false;
        backoff = std::min(backoff * 2, kMaxBackoff);
        return true;
    };
    // Every pass after the first, including one after a reload, counts as a restart.
    for (int pass = 0;; ++pass) {
        if (c.done() || isStopping()) break;
        if (pass > 0) {
            std::lock_guard lk(mu_);
            ++restarts_;
        }
        // Each child leads a group of its own, so stopping it also ends what
        // it started (Vite under pnpm exec, a server's workers).
        ports::ProcessRequest req = request_();
        req.OwnProcessGroup = true;
        auto started = starter_.Start(c, req);
        // A failed start either halts through the repeat rule or is reported and retried after the
        // back-off.
        if (!started.ok()) {
            const std::string text = errs::text(started.error());
            bool cont = false;
            if (halted(text, cont)) {
                if (cont) continue;
                break;
            }
            setState(kStateProblem, text);
            if (!sleep_backoff()) break;
            continue;
        }
        std::shared_ptr<ports::StartedProcess> child = std::move(started).value();
        setChild(child);
        setState(kStateStarting, "");
        const auto startedAt = clock->now();
        const outcome out = superviseChild(c, *child, startedAt);
        // A reload stops the child and starts a fresh one with no sleep, and the back-off begins
        // again.
        if (out == outcome::reload) {
            setState(kStateReloading, "");
            stopChild(*child);
            backoff = kFirstBackoff;
            continue;
        }
        if (out == outcome::stop) {
            stopChild(*child);
            break;
        }
        // A child with no result is described as a default result.
        const std::string text = exitDetail(child->Exit().value_or(ports::ProcessResult{}));
        const Duration lived = clock->now() - startedAt;
        bool cont = false;
        // Only deaths within the start-up window count toward a halt; because of the
        // short-circuit, a later death leaves the stored last failure unchanged.
        if (lived < kStartupWindow && halted(text, cont)) {
            if (cont) continue;
            break;
        }
        setState(kStateProblem, text);
        // After a long life the sleep is 500 ms again, and the back-off then doubles to 1 s.
        if (lived > kLongLife) backoff = kFirstBackoff;
        if (!sleep_backoff()) break;
    }
    // stopped_ and the notify are what release a waiting Stop call.
    setState(kStateStopped, "");
    {
        std::lock_guard lk(mu_);
        stopped_ = true;
    }
    cv_.notify_all();
}

// Clears the failures and any halt before raising the flag, so a halted Run loop waiting in
// waitHalted starts over with a zero count.
void supervisedProcess::Reload() {
    resetFailures();
    {
        std::lock_guard lk(mu_);
        reloadPending_ = true;
    }
    cv_.notify_all();
}

// Blocks until Run has left its loop and marked the record stopped.
void supervisedProcess::Stop() {
    std::unique_lock lk(mu_);
    stop_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return stopped_; });
}

supervisedProcess::StatusView supervisedProcess::Status() {
    std::lock_guard lk(mu_);
    return {state_, detail_, restarts_};
}

bool supervisedProcess::Halted() {
    std::lock_guard lk(mu_);
    return halted_;
}

std::unique_ptr<supervisedProcess> newSupervisedProcessAt(std::string kind, std::string slug, std::string host, int port,
                                                          ports::ProcessStarter& starter,
                                                          supervisedProcess::RequestBuilder request,
                                                          supervisedProcess::Notify notify,
                                                          ports::HTTPClient* probe_client) {
    return std::make_unique<supervisedProcess>(std::move(kind), std::move(slug), std::move(host), port, starter,
                                               std::move(request), std::move(notify), probe_client);
}

std::unique_ptr<supervisedProcess> newSupervisedProcess(std::string kind, std::string slug, int port,
                                                        ports::ProcessStarter& starter,
                                                        supervisedProcess::RequestBuilder request,
                                                        supervisedProcess::Notify notify,
                                                        ports::HTTPClient* probe_client) {
    return newSupervisedProcessAt(std::move(kind), std::move(slug), kDefaultDevHost, port, starter, std::move(request),
                                  std::move(notify), probe_client);
}

// Exit code 1 with stderr "a\nb\nc\nd" gives "process exited with status 1: b | c | d".
std::string exitDetail(const ports::ProcessResult& result) {
    std::string out = "process exited with status " + std::to_string(result.ExitCode);
    const std::string tail = stderrTail(result.Stderr, 3);
    if (!tail.empty()) out += ": " + tail;
    return out;
}

// Trims the whole text, splits it on newlines, keeps the last lines pieces and trims each; a
// negative count keeps none and yields an empty string.
std::string stderrTail(std::string_view bytes, int lines) {
    const std::string all = text::trim_space(bytes);
    if (all.empty()) return "";
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t nl = all.find('\n', start);
        pieces.push_back(all.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    const size_t keep = std::min(pieces.size(), static_cast<size_t>(std::max(lines, 0)));
    std::vector<std::string> tail;
    for (size_t i = pieces.size() - keep; i < pieces.size(); ++i) tail.push_back(text::trim_space(pieces[i]));
    return text::join(tail, " | ");
}

bool httpProbeAt(const ctx::Context& c, ports::HTTPClient& client, std::string_view host, int port) {
    // Each probe has at most 500 ms, whatever time the caller's context has left.
    const ctx::Context bounded = c.with_timeout(std::chrono::milliseconds(500));
    ports::HTTPRequest req;
    req.Method = "GET";
    req.URL = devURL(host, port, "/");
    req.MaxResponseBytes = 4096;  // the body is not looked at
    auto answer = client.Do(bounded, req);
    // Any answer counts as alive, whatever its status code, including one cut off for exceeding
    // the size limit.
    return answer.ok() || errs::is(answer.error(), ports::ErrResponseTooLarge());
}

errs::Result<int> freePortExcluding(ports::LoopbackPorts& ports, const std::set<int>& excluded) {
    // Reserves up to 64 times, returning the first port not in the excluded set; an error from the
    // reservation itself ends the search at once.
    for (int attempt = 0; attempt < 64; ++attempt) {
        VX_ASSIGN_OR_RETURN(const int port, ports.ReserveLoopbackPort());
        if (!excluded.count(port)) return port;
    }
    return errs::make("reserve loopback port outside the stable App range after 64 attempts");
}

}  // namespace vexamoor::dev
