// The records of one tool run of a Build: the command, its result and the
// runner interface every tool goes through. A runner reports a program it
// cannot find with an error that wraps ErrBuildToolNotFound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"

namespace vexamoor::functionbuild {

struct Command {
    std::string Name;        // looked up when Executable is empty; first word of String()
    std::string Executable;  // the program to run instead of Name
    std::vector<std::string> Args;
    std::string Dir;
    std::vector<std::string> PathPrepend;
    std::vector<std::string> Env;  // KEY=VALUE merged into the child's environment
    bool CaptureStdout = false;
    int64_t MaxOutputBytes = 0;  // 0: 1 MiB; negative: no bound
    int64_t MaxStdoutBytes = 0;  // 0: 1 MiB; negative: no bound

    // Name and arguments joined by single spaces, unquoted.
    std::string String() const;
};

struct CommandResult {
    bool Started = false;
    int ExitCode = 0;  // -1 when ended by a signal
    std::string Output;  // both streams as written, bounded, with the truncation marker
    std::string Stdout;  // with CaptureStdout: standard output alone, bounded, no marker
    bool OutputTruncated = false;
    bool StdoutTruncated = false;
};

class Runner {
public:
    virtual ~Runner() = default;
    // The result is filled whenever the child was started, also when waiting
    // for it failed afterwards (then both the result and the error are set).
    virtual errs::Status Run(const ctx::Context& c, const Command& cmd, CommandResult& result) = 0;
};

// "build tool not found", compared by identity through any wrapping.
const errs::Error& ErrBuildToolNotFound();

}  // namespace vexamoor::functionbuild
