// Harness of the end-to-end tests: runs the built executable as a child
// process (own environment, standard input, working directory, time limit),
// starts and stops the standalone fake platform from a seed, makes scratch
// directories, loopback ports that refuse or never answer, and a private
// session bus with a real secret service.
#pragma once

#include "testsupport/private_bus.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexamoor::e2e {

// The build tree (VX_BINARY_DIR) and the source tree (VX_SOURCE_DIR).
std::string binary_dir();
std::string source_dir();
// build/bin/vexamoor and build/bin/vexamoor-fake-platform.
std::string vexamoor_path();
std::string fake_platform_path();

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
    bool timed_out = false;  // killed after the run's time limit
};

struct RunOptions {
    // The child's whole environment, "NAME=value" each.
    std::vector<std::string> env;
    std::string input;  // written to standard input, which is then closed
    std::string cwd;    // empty: the test's own
    // Far above what a run takes on a loaded machine under the sanitizers;
    // reached only by a run that hangs.
    std::chrono::milliseconds limit{120000};
    // Called with the child's process id once it runs (from the running thread).
    std::function<void(pid_t)> started = nullptr;
    // Standard input stays open after the input, until the run has ended.
    bool hold_input = false;
};

Outcome run(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options);

// Runs each job on one of a few threads (at least two, at most one per
// core) and returns when all have ended; for independent child runs.
void run_parallel(const std::vector<std::function<void()>>& jobs);

// This process's environment without any VEXAMOOR_* variable, with `set`
// ("NAME=value") replacing or adding variables.
std::vector<std::string> scrubbed_environment(const std::vector<std::string>& set = {});

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// vexamoor-fake-platform serving the given seed document until destroyed
// (SIGTERM, then wait).
class FakePlatformProcess {
public:
    explicit FakePlatformProcess(const std::string& seed_json);
    ~FakePlatformProcess();
    FakePlatformProcess(const FakePlatformProcess&) = delete;
    FakePlatformProcess& operator=(const FakePlatformProcess&) = delete;
    bool ok() const { return !url_.empty(); }
    const std::string& url() const { return url_; }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string url_;
};

// A run whose standard input is a pseudo-terminal; standard output and error
// are pipes. Each answer is typed once its prompt has appeared on standard
// error and the terminal's echo is off (prompts listed in `echoed` are
// answered without waiting for that).
struct TerminalRun {
    Outcome outcome;
    std::string display;  // what the terminal would have shown
};
TerminalRun run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& answers,
                            const std::vector<std::string>& echoed = {});

// The executable running in the background with its standard streams in
// files (standard input from /dev/null), so that a test can read its lines
// while it runs and signal it. Killed when destroyed while still running.
class LiveRun {
public:
    // The streams go to <dir>/stdout and <dir>/stderr.
    LiveRun(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& cwd, const std::string& dir);
    ~LiveRun();
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;
    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    // Waits until standard output holds every one of the texts, searching
    // from byte `from`; false when the limit passes or the process ends.
    bool wait_for(const std::vector<std::string>& texts, std::chrono::milliseconds limit, size_t from = 0);
    void signal(int sig) const;
    // The exit status (128 + signal when killed), or -1 while it runs after
    // the limit.
    int wait(std::chrono::milliseconds limit);

private:
    std::string out_, err_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Whether a process is gone (or a zombie that nobody reaped yet).
bool process_gone(pid_t pid);
// Whether a process has a handler of its own for the signal (its start-up
// installed the handlers a test is about to exercise).
bool catches_signal(pid_t pid, int sig);
// Whether something accepts TCP connections on the loopback port.
bool port_answers(int port);

// Sends REQUEST as it is on a new connection to the loopback PORT, stops
// sending, and returns what comes back until the peer closes or LIMIT
// passes; for requests no HTTP client would send.
std::string raw_exchange(int port, const std::string& request,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// A loopback port with nothing listening on it.
int closed_port();

// A loopback listener that accepts connections and never answers.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }
    int accepted() const;
    // Waits until at least n connections have been accepted; false on timeout.
    bool wait_accepted(int n, std::chrono::milliseconds limit) const;

private:
    int fd_ = -1;
    int port_ = 0;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    int accepted_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

// A private session bus running gnome-keyring with an unlocked login
// collection (the keyring tests' private-bus.sh; MODE "on-demand:keyring"
// has the bus start it on the first call instead). While it lives, this
// process's DBUS_SESSION_BUS_ADDRESS points at it; child_environment() gives
// the variables a child needs to reach the same keyring.
class PrivateKeyring : public testsupport::PrivateBus {
public:
    explicit PrivateKeyring(const std::string& mode = "keyring");
    static bool available() { return keyring_available(); }
};

}  // namespace vexamoor::e2e
