// Child process ports: run to completion, or start and later stop; git runs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "iox/io.h"

namespace vexamoor::ports {

struct ProcessRequest {
    std::string Executable;
    std::vector<std::string> Args;
    std::string Dir;
    std::vector<std::string> Env;  // "NAME=value": the whole environment; empty inherits ours unless ExplicitEnv
    std::string Stdin;
    // When set, output goes only to the writer (the result's text stays empty).
    // One writer given for both streams gets them through one pipe, so their
    // order is the order the child wrote them.
    iox::Writer* Stdout = nullptr;
    iox::Writer* Stderr = nullptr;
    // Env is the whole environment even when empty (the child gets nothing).
    bool ExplicitEnv = false;
    // The child leads a process group of its own: stopping it (Stop or the
    // context's end) signals the whole group, so its own children go too.
    bool OwnProcessGroup = false;
};

struct ProcessResult {
    std::string Stdout;
    std::string Stderr;
    int ExitCode = 0;  // 128 + signal number for a child ended by a signal
    int Signal = 0;    // the signal that ended the child; 0 when it exited
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // A non-zero exit is a result, not an error. A program that is not on the
    // search path fails with an error wrapping ErrExecutableNotFound (failure.h).
    virtual errs::Result<ProcessResult> Run(const ctx::Context& c, const ProcessRequest& req) = 0;
};

// Finding a program by name the way a runner would start it.
class ExecutableFinder {
public:
    virtual ~ExecutableFinder() = default;
    // The path of the first executable file named name in an element of the
    // ":"-separated search path; empty and relative elements are skipped.
    virtual errs::Result<std::string> LookPath(std::string_view name, std::string_view path) = 0;
};

class StartedProcess {
public:
    virtual ~StartedProcess() = default;
    // Waits up to d for the child to end; true once it has ended.
    virtual bool WaitFor(std::chrono::milliseconds d) = 0;
    // The result once the child has ended.
    virtual std::optional<ProcessResult> Exit() = 0;
    // Asks the child to end (interrupt now, kill five seconds later); returns at once.
    virtual void Stop() = 0;
};

class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    virtual errs::Result<std::unique_ptr<StartedProcess>> Start(const ctx::Context& c,
                                                                const ProcessRequest& req) = 0;
};

struct GitRequest {
    std::string Dir;
    std::vector<std::string> Args;
    std::string Stdin;
    std::vector<std::string> Env;
};

class Git {
public:
    virtual ~Git() = default;
    virtual errs::Result<ProcessResult> Run(const ctx::Context& c, const GitRequest& req) = 0;
};

}  // namespace vexamoor::ports
