// Child processes over posix_spawn: run one to completion and collect its
// output, or start one beside the caller that can be watched and stopped.
// Children keep our process group and session, start with default signal
// dispositions and an empty signal mask, and are interrupted (then killed
// after a delay) when the caller's context ends.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "errs/result.h"
#include "iox/io.h"
#include "ports/process.h"

namespace vexamoor::process {

// How long an interrupted child may take before it is killed, and how long
// output pipes held open by a child's own children stay open after it exited.
inline constexpr std::chrono::milliseconds kKillDelay{5000};
// Bytes of each stream kept for a started child.
inline constexpr size_t kStartedTailBytes = 65536;

class OS final : public ports::ProcessRunner, public ports::ProcessStarter, public ports::ExecutableFinder {
public:
    OS() = default;
    // Tests shorten the delay; production uses kKillDelay.
    explicit OS(std::chrono::milliseconds kill_delay) : kill_delay_(kill_delay) {}

    errs::Result<ports::ProcessResult> Run(const ctx::Context& c, const ports::ProcessRequest& req) override;
    errs::Result<std::unique_ptr<ports::StartedProcess>> Start(const ctx::Context& c,
                                                               const ports::ProcessRequest& req) override;
    errs::Result<std::string> LookPath(std::string_view name, std::string_view path) override;

private:
    std::chrono::milliseconds kill_delay_ = kKillDelay;
};

// Keeps only the last `limit` bytes ever written.
class TailBuffer final : public iox::Writer {
public:
    explicit TailBuffer(size_t limit) : limit_(limit) {}
    errs::Status write(std::string_view data) override;
    const std::string& bytes() const { return data_; }

private:
    size_t limit_;
    std::string data_;
};

// Finds name on the search path `path` (":"-separated). Empty and relative
// elements are skipped: nothing is ever found relative to the working directory.
// A name holding a "/" is tested directly, without the search path. A match
// exists, is no directory and has an execute bit; no match is an error
// wrapping ports::ErrExecutableNotFound.
errs::Result<std::string> look_path(std::string_view name, std::string_view path);

// The exit code of a wait status: the exit status, 128 + the signal number, or -1.
int exit_code_of(int wait_status);

}  // namespace vexamoor::process
