// Waits for tests that must hold on a loaded machine: a gate that a fake
// peer standing for a hang waits at until the test lets it go, a bound on a
// call that a fault would block for good (and ways to free such a call), and
// a wait for a condition. Their limits are generous; only a fault comes near
// them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vexamoor::testsupport {

// Closed until opened; waiters wait until it opens (or their limit passes).
class Gate {
public:
    // Whether the gate opened within `limit`.
    bool wait(std::chrono::milliseconds limit = std::chrono::minutes(10)) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, limit, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lk(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Opens a gate when it goes: declared after the server whose handlers wait
// at the gate, so that the server's end does not wait for them.
struct OpenAtExit {
    Gate& gate;
    ~OpenAtExit() { gate.open(); }
};

// Runs `body` on this thread while a watchdog waits for it to end. When it
// has not ended within `limit`, the watchdog calls `unblock`, which must make
// it end (by freeing or killing what it waits for). Whether it ended in time.
inline bool ends_within(std::chrono::milliseconds limit, const std::function<void()>& body,
                        const std::function<void()>& unblock) {
    Gate ended;
    bool late = false;
    std::thread watchdog([&] {
        if (ended.wait(limit)) return;
        late = true;
        if (unblock) unblock();
    });
    body();
    ended.open();
    watchdog.join();
    return !late;
}

// Polls `condition` every few milliseconds until it holds; false when `limit`
// passed first.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Frees whoever waits to read the named pipe at `path` (in its open or its
// first read): a writer comes and goes, and the reader sees the end.
inline void free_fifo_readers(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

// Kills the process whose id a script wrote to the file at `path` (a child,
// or a grandchild left behind), if it did and that process still runs the
// program named `command` (an id that was freed and given to another process
// is left alone).
inline void kill_recorded(const std::string& path, const std::string& command) {
    int pid = 0;
    std::ifstream(path) >> pid;
    if (pid <= 0) return;
    std::string comm;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
    if (comm == command) ::kill(pid, SIGKILL);
}

}  // namespace vexamoor::testsupport
