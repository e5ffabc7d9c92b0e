// The supervisor under a clock the test drives: back-off, its resets, the
// start-up failure record and halting, readiness, reload and stop, and the
// helpers beside it.
#include "domains/dev/supervisor.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "domains/dev/dev_testing.h"
#include "errs/error.h"
#include "testsupport/waits.h"

namespace vexamoor::dev {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;
using testing::FakeClock;

// Stands in for a started child without a real process. WaitFor ignores the duration it is given
// and answers at once: the child counts as ended once it has been stopped, or, unless it runs
// forever, once the fake clock reaches exit_at.
class FakeChild final : public ports::StartedProcess {
public:
    FakeChild(FakeClock& clock, TimePoint exit_at, bool forever, ports::ProcessResult result,
              std::shared_ptr<std::atomic<bool>> stopped)
        : stopped_(std::move(stopped)), clock_(clock), exit_at_(exit_at), forever_(forever), result_(std::move(result)) {}
    bool WaitFor(std::chrono::milliseconds) override { return *stopped_ || (!forever_ && clock_.now() >= exit_at_); }
    // Gives no result while the child still runs. A stopped child reports status 130 in place of
    // its scripted status, so a test can tell a stop from a scripted exit.
    std::optional<ports::ProcessResult> Exit() override {
        if (!WaitFor(0ms)) return std::nullopt;
        auto r = result_;
        if (*stopped_) r.ExitCode = 130;
        return r;
    }
    void Stop() override { *stopped_ = true; }
    // Shared with FakeStarter::children_, so a test can check afterwards whether the supervisor
    // stopped this child.
    std::shared_ptr<std::atomic<bool>> stopped_;

private:
    FakeClock& clock_;
    TimePoint exit_at_;
    bool forever_;
    ports::ProcessResult result_;
};

// One start: a failure message, or a child that exits after `life` (never
// when forever) with the status and standard error given.
struct Step {
    // Implicit on purpose, so a script can list a failed start as its message text, as in {"A"}. A
    // non-empty fail makes Start return that error.
    Step(const char* failure) : fail(failure) {}  // NOLINT: a failure reads best as its text
    Step(std::string failure) : fail(std::move(failure)) {}  // NOLINT
    // Explicit, so a bare duration cannot be read as a failure text by mistake.
    explicit Step(Duration l, bool f = false, int s = 1, std::string e = "")
        : life(l), forever(f), status(s), stderr_text(std::move(e)) {}
    std::string fail;
    Duration life = 0s;
    bool forever = false;
    int status = 1;
    std::string stderr_text;
};

class FakeStarter final : public ports::ProcessStarter {
public:
    FakeStarter(FakeClock& clock, std::vector<Step> script, ctx::Context end)
        : clock_(clock), script_(std::move(script)), end_(std::move(end)) {}
    // Records the fake-clock time and the request of every start, failed or not. Start n follows
    // step n of the script. Once the script is used up, it cancels the run's context and fails,
    // which is how a run with no halt comes to an end.
    errs::Result<std::unique_ptr<ports::StartedProcess>> Start(const ctx::Context&,
                                                               const ports::ProcessRequest& req) override {
        std::lock_guard lk(mu_);
        starts_.push_back(clock_.now());
        requests_.push_back(req);
        const size_t n = starts_.size() - 1;
        if (n >= script_.size()) {
            end_.cancel();  // the script is over: the run ends
            return errs::make("script over");
        }
        const auto& s = script_[n];
        if (!s.fail.empty()) return errs::make(s.fail);
        ports::ProcessResult r;
        r.ExitCode = s.status;
        r.Stderr = s.stderr_text;
        children_.push_back(std::make_shared<std::atomic<bool>>(false));
        // The child's exit time is measured from the start, so Step(31s) exits 31 s after the fake
        // clock's time of this start.
        auto child = std::make_unique<FakeChild>(clock_, clock_.now() + s.life, s.forever, r, children_.back());
        return std::unique_ptr<ports::StartedProcess>(std::move(child));
    }
    size_t starts() {
        std::lock_guard lk(mu_);
        return starts_.size();
    }
    // Milliseconds between consecutive starts on the fake clock, so a back-off or an immediate
    // restart shows as a number: 500, 1000, 0.
    std::vector<int64_t> gaps() {
        std::lock_guard lk(mu_);
        std::vector<int64_t> out;
        for (size_t i = 1; i < starts_.size(); ++i) {
            out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(starts_[i] - starts_[i - 1]).count());
        }
        return out;
    }
    std::vector<ports::ProcessRequest> requests_;
    // Whether each child was stopped, in start order.
    std::vector<std::shared_ptr<std::atomic<bool>>> children_;

private:
    std::mutex mu_;
    FakeClock& clock_;
    std::vector<Step> script_;
    ctx::Context end_;
    std::vector<TimePoint> starts_;
};

class Events {
public:
    void add(const Event& e) {
        std::lock_guard lk(mu_);
        events_.push_back(e);
    }
    std::vector<Event> all() {
        std::lock_guard lk(mu_);
        return events_;
    }
    // Counts the events that carry Halted, so a test can check that a halt is announced only once.
    int halted() {
        int n = 0;
        for (const auto& e : all()) n += e.Halted;
        return n;
    }

private:
    std::mutex mu_;
    std::vector<Event> events_;
};

// A supervised process over the fakes, run on a task of its own.
struct Rig {
    FakeClock clock;
    ctx::Context c = ctx::Context::background().with_cancel();
    FakeStarter starter;
    Events events;
    supervisedProcess proc;
    std::thread task;

    Rig(std::string kind, std::vector<Step> script, std::function<bool(TimePoint started, TimePoint now)> ready = nullptr)
        : starter(clock, std::move(script), c),
          proc(std::move(kind), "orders", "127.0.0.1", 4000, starter,
               [] {
                   ports::ProcessRequest r;
                   r.Executable = "serve";
                   return r;
               },
               [this](const Event& e) { events.add(e); }, nullptr) {
        proc.clock = &clock;
        // Replaces the HTTP probe, so the nullptr probe client above is never used. With no ready
        // callback, the child never becomes ready. The probe also checks that the supervisor
        // probes the port it was given.
        proc.probe = [this, ready](const ctx::Context&, int port) {
            EXPECT_EQ(port, 4000);
            return ready && ready(last_start(), clock.now());
        };
    }
    TimePoint last_start() { return start_of_last_; }
    void run() {
        task = std::thread([this] { proc.Run(c); });
    }
    void join() {
        if (task.joinable()) task.join();
    }
    // Waits (really) until cond holds.
    bool eventually(const std::function<bool()>& cond) { return testsupport::wait_until(cond); }
    // Cancels first so Run returns, then joins, so the task never outlives the members it uses.
    ~Rig() {
        c.cancel();
        join();
    }
    TimePoint start_of_last_{};
};

// A halt's detail is the repeated failure text framed by these two pieces.
const std::string kHalt = "halted after 3 identical startup failures: ";
const std::string kHaltEnd = "; run `vexamoor dev --no-functions` or repair the Function runtime";

TEST(Supervisor, BackoffAndFailureRecord) {
    struct Case {
        const char* name;
        std::string kind;
        std::vector<Step> script;
        std::vector<int64_t> sleeps;  // back-off waits, ms
        bool halted;
        size_t starts;  // when it halted or ended
        std::string detail;  // when halted
    };
    const std::vector<Step> six_exits(6, Step(0s, false, 1, "boom\n"));
    // Back-off doubles from 500 ms and stops growing at 5000 ms. An App's six exits give 500,
    // 1000, 2000, 4000, 5000, 5000, and the seventh start ends the script. A Function halts at its
    // third identical start-up failure and waits after only two back-offs. A different text starts
    // the count again, so A, A, B, B, B halts at the fifth start. Exits 2 s after the start never
    // count. A child that lived over 30 s brings the back-off back to 500.
    const Case cases[] = {
        {"an App failing the same way never halts", "app", six_exits, {500, 1000, 2000, 4000, 5000, 5000}, false, 7,
         ""},
        {"a Function failing to start three times halts", "function", {{"start executable \"serve\": no"}, {"start executable \"serve\": no"}, {"start executable \"serve\": no"}},
         {500, 1000}, true, 3, kHalt + "start executable \"serve\": no" + kHaltEnd},
        {"a Function exiting at once three times halts", "function", six_exits, {500, 1000}, true, 3,
         kHalt + "process exited with status 1: boom" + kHaltEnd},
        {"A, A, B, B, B halts at the fifth", "function", {{"A"}, {"A"}, {"B"}, {"B"}, {"B"}}, {500, 1000, 2000, 4000},
         true, 5, kHalt + "B" + kHaltEnd},
        {"A, B, A are three runs", "function", {{"A"}, {"B"}, {"A"}}, {500, 1000, 2000}, false, 4, ""},
        {"exits 2 s after the start never count", "function",
         std::vector<Step>(4, Step(2s, false, 1, "late\n")), {500, 1000, 2000, 4000}, false, 5, ""},
        {"a child that lived more than 30 s restarts after 0.5 s", "app",
         {Step(0s), Step(0s), Step(31s), Step(0s)}, {500, 1000, 500, 1000}, false, 5, ""},
        {"exit status 0 is an exit like any other", "app", std::vector<Step>(2, Step(0s, false, 0)),
         {500, 1000}, false, 3, ""},
    };
    for (const auto& c : cases) {
        Rig rig(c.kind, c.script);
        rig.run();
        if (c.halted) {
            // Waits in real time until halted, then gives the supervisor 30 ms more to show that
            // it starts nothing while halted.
            ASSERT_TRUE(rig.eventually([&] { return rig.proc.Halted(); })) << c.name;
            std::this_thread::sleep_for(30ms);
            EXPECT_EQ(rig.starter.starts(), c.starts) << c.name << ": no start while halted";
            const auto st = rig.proc.Status();
            EXPECT_EQ(st.state, kStateProblem) << c.name;
            EXPECT_EQ(st.detail, c.detail) << c.name;
            EXPECT_EQ(rig.events.halted(), 1) << c.name;
            rig.c.cancel();
        }
        rig.join();
        // FakeClock records each wait it is asked for, so the back-off sequence is checked without
        // any real sleeping.
        EXPECT_EQ(rig.clock.sleeps(), c.sleeps) << c.name;
        EXPECT_EQ(rig.proc.Halted(), c.halted) << c.name;
        EXPECT_EQ(rig.proc.Status().state, kStateStopped) << c.name;
        if (!c.halted) {
            EXPECT_EQ(rig.starter.starts(), c.starts) << c.name;
        }
        // Every start request, including failed ones, must ask for a process group of its own.
        for (const auto& r : rig.starter.requests_) EXPECT_TRUE(r.OwnProcessGroup) << c.name;
    }
}

TEST(Supervisor, ReloadReleasesAHaltAndStartsAtOnce) {
    const std::string fail = "start executable \"serve\": no such file";
    // Three identical failures halt the Function. The fourth step is a child that runs forever and
    // is ready at once.
    Rig rig("function", {{fail}, {fail}, {fail}, Step(0s, true)}, [](TimePoint, TimePoint) { return true; });
    rig.run();
    ASSERT_TRUE(rig.eventually([&] { return rig.proc.Halted(); }));
    rig.proc.Reload();
    ASSERT_TRUE(rig.eventually([&] { return rig.proc.Status().state == kStateReady; }));
    EXPECT_FALSE(rig.proc.Halted());
    // The 0 ms gap shows that a reload starts the child at once, with no back-off after the halt.
    EXPECT_EQ(rig.starter.gaps(), (std::vector<int64_t>{500, 1000, 0}));
    EXPECT_EQ(rig.proc.Status().restarts, 3);
    rig.proc.Stop();
    // Stop may be called again after Run has ended and then returns at once.
    rig.proc.Stop();  // a second Stop returns once Run has ended
    EXPECT_EQ(rig.proc.Status().state, kStateStopped);
    // Stop ended the running child.
    EXPECT_TRUE(*rig.starter.children_.back());
}

TEST(Supervisor, ReadinessTimeoutStaysAProblem) {
    // The child answers only after 61 s: past the 60 s it stays a problem.
    Rig rig("function", {Step(0s, true)},
            [](TimePoint started, TimePoint now) { return now - started >= 61s; });
    rig.run();
    const std::string readiness = "did not answer on 127.0.0.1:4000 within 1m0s; still supervising";
    ASSERT_TRUE(rig.eventually([&] { return rig.proc.Status().detail == readiness; }));
    // Lets the fake clock run well past 61 s, when the probe would answer. The state must still be
    // problem, so probing stops once the timeout has passed.
    ASSERT_TRUE(rig.eventually([&] { return rig.clock.now() - TimePoint{} > 90s; }));
    EXPECT_EQ(rig.proc.Status().state, kStateProblem);
    EXPECT_EQ(rig.proc.Status().detail, readiness);
    rig.proc.Stop();
    const auto events = rig.events.all();
    // Exactly two events: the initial starting state is never announced, and nothing comes between
    // the problem and the stop.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (Event{"function", "orders", kStateProblem, readiness, false}));
    EXPECT_EQ(events[1], (Event{"function", "orders", kStateStopped, "", false}));
}

TEST(Supervisor, StatusReloadAndStop) {
    Rig rig("app", {Step(0s, true), Step(0s, true)}, [](TimePoint, TimePoint) { return true; });
    // Before Run, Status reports starting, with no detail and no restarts.
    const auto fresh = rig.proc.Status();
    EXPECT_EQ(fresh.state, kStateStarting);
    EXPECT_EQ(fresh.detail, "");
    EXPECT_EQ(fresh.restarts, 0);
    rig.run();
    ASSERT_TRUE(rig.eventually([&] { return rig.proc.Status().state == kStateReady; }));
    rig.proc.Reload();
    ASSERT_TRUE(rig.eventually([&] { return rig.starter.starts() == 2 && rig.proc.Status().state == kStateReady; }));
    EXPECT_EQ(rig.proc.Status().restarts, 1);
    // Reload stopped the first child before starting the second.
    EXPECT_TRUE(*rig.starter.children_[0]);
    rig.proc.Stop();
    std::vector<ResourceState> states;
    for (const auto& e : rig.events.all()) states.push_back(e.State);
    // A reload announces reloading and then starting for the new child, though the first start is
    // never announced.
    EXPECT_EQ(states, (std::vector<ResourceState>{kStateReady, kStateReloading, kStateStarting, kStateReady,
                                                  kStateStopped}));
    EXPECT_EQ(rig.starter.starts(), 2u);
}

// Whether the thread `tid` of this process sleeps (here: blocked in a wait).
bool sleeping(pid_t tid) {
    // Linux only. The state letter follows the last ')' because the thread name in parentheses may
    // itself contain ')' or spaces. "S" means an interruptible sleep.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');
    return end != std::string::npos && line.compare(end, 4, ") S ") == 0;
}

TEST(Supervisor, RunAfterStopEndsAtOnce) {
    Rig rig("app", {Step(0s, true)});
    std::atomic<pid_t> stopper_tid{0};
    std::thread stopper([&] {
        stopper_tid = pid_t(::syscall(SYS_gettid));
        // Stop is called before any Run, so it must block until a Run ends.
        rig.proc.Stop();
    });
    // Stop is waiting for Run: nothing else puts the stopper to sleep.
    ASSERT_TRUE(rig.eventually([&] { return stopper_tid.load() != 0 && sleeping(stopper_tid.load()); }));
    // Run must see the pending stop, start nothing and return, which lets the stopper return too.
    rig.proc.Run(rig.c);
    stopper.join();
    EXPECT_EQ(rig.starter.starts(), 0u);
    EXPECT_EQ(rig.proc.Status().state, kStateStopped);
}

TEST(ExitDetail, StatusAndStandardErrorTail) {
    // The tail is the last three lines of the trimmed text, each trimmed. "a\nb\n\nc\nd\n" keeps
    // "", "c" and "d", which join to " | c | d"; after ": " that gives two spaces. Whitespace-only
    // or empty stderr adds nothing.
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb\n\nc\nd\n", "process exited with status 3:  | c | d"},
        {"  \n\t\n", "process exited with status 3"},
        {"", "process exited with status 3"},
        {"  only line  ", "process exited with status 3: only line"},
        {"x\n y \nz", "process exited with status 3: x | y | z"},
    };
    for (const auto& [err, want] : cases) {
        ports::ProcessResult r;
        r.ExitCode = 3;
        r.Stderr = err;
        EXPECT_EQ(exitDetail(r), want) << err;
    }
    EXPECT_EQ(stderrTail("a\nb\nc\n", 1), "c");
    EXPECT_EQ(stderrTail("a\nb\n\nc\nd\n", 3), " | c | d");
}

class ScriptedPorts final : public ports::LoopbackPorts {
public:
    explicit ScriptedPorts(std::vector<int> ports) : ports_(std::move(ports)) {}
    // Hands out the scripted ports in order, then fails. calls counts every call, failed ones
    // included.
    errs::Result<int> ReserveLoopbackPort() override {
        ++calls;
        if (next_ >= ports_.size()) return errs::make("reserve loopback port: out of ports");
        return ports_[next_++];
    }
    int calls = 0;

private:
    std::vector<int> ports_;
    size_t next_ = 0;
};

TEST(FreePortExcluding, SkipsExcludedAndGivesUpAfter64) {
    ScriptedPorts some({5000, 5001, 6000});
    // 5000 and 5001 are excluded, so the third reservation gives 6000.
    EXPECT_EQ(*freePortExcluding(some, {5000, 5001}), 6000);
    EXPECT_EQ(some.calls, 3);

    ScriptedPorts all(std::vector<int>(100, 5000));
    // Every reservation is excluded, so it gives up after exactly 64 calls.
    auto got = freePortExcluding(all, {5000});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(errs::text(got.error()), "reserve loopback port outside the stable App range after 64 attempts");
    EXPECT_EQ(all.calls, 64);

    ScriptedPorts none({});
    // A failed reservation is passed back with its own error text.
    EXPECT_EQ(errs::text(freePortExcluding(none, {}).error()), "reserve loopback port: out of ports");
}

}  // namespace
}  // namespace vexamoor::dev
