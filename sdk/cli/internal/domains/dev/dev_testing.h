// Test support of the dev package: the real file adapter with a working
// directory of the test's choosing, and a supervisor clock the test drives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/filesystem/os.h"
#include "domains/dev/supervisor.h"
#include "ports/files.h"

namespace vexamoor::dev::testing {

class Files final : public ports::Filesystem {
public:
    // An empty cwd makes WorkingDirectory fail.
    explicit Files(std::string cwd) : cwd_(std::move(cwd)) {}
    errs::Result<ports::FileInfo> Lstat(const std::string& p) override { return os_.Lstat(p); }
    errs::Result<ports::FileInfo> Stat(const std::string& p) override { return os_.Stat(p); }
    errs::Result<std::string> ReadFile(const std::string& p) override { return os_.ReadFile(p); }
    errs::Status WriteAtomic(const std::string& p, std::string_view d, mode_t m) override {
        return os_.WriteAtomic(p, d, m);
    }
    errs::Result<std::string> Canonical(const std::string& p) override { return os_.Canonical(p); }
    errs::Result<std::string> WorkingDirectory() override {
        if (cwd_.empty()) return errs::make("getcwd: no such file or directory");
        return cwd_;
    }
    errs::Result<std::string> MakePrivateTempDir(std::string_view prefix) override {
        return os_.MakePrivateTempDir(prefix);
    }
    errs::Status RemoveAll(const std::string& p) override { return os_.RemoveAll(p); }

private:
    filesystem::OS os_;
    std::string cwd_;
};

// Time moves only when the supervisor waits: a wait that nothing ends passes
// its whole duration at once. Waits of ten minutes or more stand for waits
// on an outside event (a halted Function's reload) and really wait.
class FakeClock final : public supervisorClock {
public:
    std::chrono::steady_clock::time_point now() override {
        std::lock_guard lk(mu_);
        return t_;
    }
    bool waitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Duration d,
                 const std::function<bool()>& ready) override {
        if (ready()) return true;
        if (d >= std::chrono::minutes(10)) {
            while (!ready()) cv.wait_for(lk, std::chrono::milliseconds(2));
            return true;
        }
        {
            std::lock_guard g(mu_);
            t_ += d;
            if (d != probe_every_) sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        }
        return ready();
    }
    // The waits other than the readiness timer's, in milliseconds.
    std::vector<int64_t> sleeps() {
        std::lock_guard lk(mu_);
        return sleeps_;
    }
    Duration probe_every_ = std::chrono::milliseconds(150);

private:
    std::mutex mu_;
    std::chrono::steady_clock::time_point t_{};
    std::vector<int64_t> sleeps_;
};

}  // namespace vexamoor::dev::testing
