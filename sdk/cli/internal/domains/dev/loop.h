// The record of one running development loop as its preparation leaves it:
// the normalised options, the Workspace root, the output behind its own lock,
// the local-run store and invoker, the Studio's token and instance id, and
// the queue of the runtime credential's setup failure.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "domains/dev/options.h"
#include "domains/dev/runs.h"
#include "errs/error.h"
#include "iox/io.h"
#include "timeutil/time.h"

namespace vexamoor::dev {

// How long a dev session minted by an App page lives.
inline constexpr std::chrono::minutes kDevSessionTTL{15};

// A queue of errors with room for a fixed number; a full queue drops more.
class errorQueue {
public:
    explicit errorQueue(size_t capacity) : capacity_(capacity) {}
    bool push(errs::Error e) {
        std::lock_guard lk(mu_);
        if (errors_.size() >= capacity_) return false;
        errors_.push_back(std::move(e));
        return true;
    }
    errs::Error pop() {
        std::lock_guard lk(mu_);
        if (errors_.empty()) return nullptr;
        auto e = errors_.front();
        errors_.pop_front();
        return e;
    }
    size_t capacity() const { return capacity_; }

private:
    std::mutex mu_;
    size_t capacity_;
    std::deque<errs::Error> errors_;
};

// Where the loop writes its lines, each whole, behind one lock.
class lineOutput {
public:
    explicit lineOutput(iox::Writer* out) : out_(out) {}
    void line(const std::string& text) {
        std::lock_guard lk(mu_);
        if (out_) (void)out_->write(text + "\n");
    }
    iox::Writer* writer() const { return out_; }

private:
    std::mutex mu_;
    iox::Writer* out_;
};

struct loop {
    Options options;  // normalised; PollInterval positive
    std::string root;
    std::unique_ptr<lineOutput> output;
    std::unique_ptr<runStore> runs;
    std::chrono::minutes sessionTTL = kDevSessionTTL;
    std::string studioToken;  // 48 hexadecimal characters
    std::string instanceID;   // "studio-" and 16 hexadecimal characters
    timeutil::Time startedAt;  // UTC
    std::unique_ptr<errorQueue> credentialFailures;
    invoker runInvoker;

    // The lock of the loop's mutable state (the runtime below among it).
    std::mutex mu;
    std::string runtimeRunExecutable;  // of the prepared runtime; empty while none
    errs::Error runtimeError;          // met while preparing it
    std::vector<std::string> childEnvironment;  // what children and local runs get
};

}  // namespace vexamoor::dev
