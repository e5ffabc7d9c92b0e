// The checkout's git identity as the loop shows it: the HEAD commit and
// whether the working tree has uncommitted changes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/process.h"

namespace vexamoor::dev {

inline constexpr std::chrono::seconds kGitTimeout{5};

// Runs "git -C <root> <args...>" with the environment given and a 5 s
// limit. A failed run or a non-zero exit is "git <args> failed" (the
// child's error output is not kept); else the trimmed standard output.
errs::Result<std::string> git(const ctx::Context& c, ports::ProcessRunner& runner,
                              const std::vector<std::string>& environment, const std::string& root,
                              const std::vector<std::string>& args);

struct gitIdentityReading {
    bool headRead = false;    // false: nothing changes
    std::string sourceSHA;
    bool statusRead = false;  // false: the dirty flag keeps its value
    bool dirty = false;
};

gitIdentityReading readGitIdentity(const ctx::Context& c, ports::ProcessRunner& runner,
                                   const std::vector<std::string>& environment, const std::string& root);

}  // namespace vexamoor::dev
