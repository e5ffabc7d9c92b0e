// The process supervisor of the development loop: one record per App dev
// server or HTTP Function process that starts the child, asks it over HTTP
// whether it is ready, restarts it with back-off when it exits or cannot be
// started, restarts it at once on reload, stops it on request, and halts a
// Function that keeps failing at start-up the same way. Time and waiting go
// through a clock that tests replace.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/http.h"
#include "ports/network.h"
#include "ports/process.h"

namespace vexamoor::dev {

// "starting", "ready", "problem", "reloading" or "stopped".
using ResourceState = std::string;
inline const ResourceState kStateStarting = "starting";
inline const ResourceState kStateReady = "ready";
inline const ResourceState kStateProblem = "problem";
inline const ResourceState kStateReloading = "reloading";
inline const ResourceState kStateStopped = "stopped";

// A supervised child's state-change notice.
struct Event {
    std::string Kind;  // "app" or "function"
    std::string Slug;
    ResourceState State;
    std::string Detail;
    bool Halted = false;
    friend bool operator==(const Event&, const Event&) = default;
};

using Duration = std::chrono::steady_clock::duration;

// The supervisor's time: what it reads as now and how it waits.
class supervisorClock {
public:
    virtual ~supervisorClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Waits up to d (lk held on entry and return) until ready() holds;
    // returns ready()'s last answer. ready is tested again whenever cv is
    // notified and every few milliseconds besides.
    virtual bool waitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Duration d,
                         const std::function<bool()>& ready) = 0;
};

// The steady clock; waits test ready() at least every 20 ms.
supervisorClock& systemSupervisorClock();

class supervisedProcess {
public:
    using RequestBuilder = std::function<ports::ProcessRequest()>;
    using Probe = std::function<bool(const ctx::Context&, int port)>;
    using Notify = std::function<void(const Event&)>;

    // probe_client answers the readiness probe (no overall time-out, no
    // redirects followed); without one the child never becomes ready.
    supervisedProcess(std::string kind, std::string slug, std::string host, int port, ports::ProcessStarter& starter,
                      RequestBuilder request, Notify notify, ports::HTTPClient* probe_client);

    // Supervises until the context ends or Stop is called; the state is then
    // "stopped".
    void Run(const ctx::Context& c);
    // Clears the failure record and posts one reload (a pending one absorbs it).
    void Reload();
    // Asks Run to end and waits until it has (the child stopped first).
    void Stop();

    struct StatusView {
        ResourceState state;
        std::string detail;
        int restarts = 0;
    };
    StatusView Status();
    bool Halted();

    const std::string& kind() const { return kind_; }
    const std::string& slug() const { return slug_; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }

    // Settings a test may change before Run.
    Duration readyTimeout = std::chrono::seconds(60);
    Duration probeEvery = std::chrono::milliseconds(150);
    Probe probe;
    supervisorClock* clock = &systemSupervisorClock();

private:
    enum class outcome { exited, reload, stop };

    bool isStopping();
    void setChild(std::shared_ptr<ports::StartedProcess> child);
    void setState(const ResourceState& state, const std::string& detail);
    void resetFailures();
    bool haltRepeatedFailure(const std::string& text);
    bool waitHalted(const ctx::Context& c);
    bool sleepInterruptible(const ctx::Context& c, Duration d);
    outcome superviseChild(const ctx::Context& c, ports::StartedProcess& child,
                           std::chrono::steady_clock::time_point startedAt);
    void stopChild(ports::StartedProcess& child);
    bool takeReload();

    const std::string kind_, slug_, host_;
    const int port_;
    ports::ProcessStarter& starter_;
    RequestBuilder request_;
    Notify notify_;

    std::mutex mu_;
    std::condition_variable cv_;
    ResourceState state_ = kStateStarting;
    std::string detail_;
    std::shared_ptr<ports::StartedProcess> child_;
    bool reloadPending_ = false;
    bool stop_ = false;
    bool stopped_ = false;
    int restarts_ = 0;
    bool halted_ = false;
    std::string lastFailure_;
    int failures_ = 0;
};

// A supervised App dev server on the dev host, or a Function process on
// 127.0.0.1 (newSupervisedProcess).
std::unique_ptr<supervisedProcess> newSupervisedProcessAt(std::string kind, std::string slug, std::string host, int port,
                                                          ports::ProcessStarter& starter,
                                                          supervisedProcess::RequestBuilder request,
                                                          supervisedProcess::Notify notify,
                                                          ports::HTTPClient* probe_client);
std::unique_ptr<supervisedProcess> newSupervisedProcess(std::string kind, std::string slug, int port,
                                                        ports::ProcessStarter& starter,
                                                        supervisedProcess::RequestBuilder request,
                                                        supervisedProcess::Notify notify,
                                                        ports::HTTPClient* probe_client);

// "process exited with status %d", and ": " with the last three lines of
// standard error when it wrote any.
std::string exitDetail(const ports::ProcessResult& result);
// The last `lines` lines of the trimmed text, each trimmed, joined by " | ".
std::string stderrTail(std::string_view bytes, int lines);
// Any HTTP answer to GET / within 500 ms means ready.
bool httpProbeAt(const ctx::Context& c, ports::HTTPClient& client, std::string_view host, int port);

// A free port outside excluded, after at most 64 reservations.
errs::Result<int> freePortExcluding(ports::LoopbackPorts& ports, const std::set<int>& excluded);

}  // namespace vexamoor::dev
