// ExecRunner: the one runner of the Build's tools. It finds a tool on a search
// path of its own (the runner's PATH, never the command's), builds the
// child's environment, runs the child through the process port and captures
// its output up to a bound: both streams together in the order written and,
// on request, standard output alone.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "iox/io.h"
#include "ports/process.h"
#include "workspace-build/functionbuild/runner.h"

namespace vexamoor::workspacebuild {

using functionbuild::Command;
using functionbuild::CommandResult;
using functionbuild::ErrBuildToolNotFound;
using functionbuild::Runner;

// The default bound of a capture, and the marker a truncated combined capture ends with.
inline constexpr int64_t kDefaultCaptureBytes = 1048576;
inline constexpr std::string_view kTruncationMarker = "\n[vexamoor: output truncated]\n";

// A capture that keeps the first `bound` bytes (all of them for a negative
// bound) and remembers whether it dropped any. Writes never fail and never
// come up short, so the child never notices the bound.
class boundedCommandBuffer final : public iox::Writer {
public:
    explicit boundedCommandBuffer(int64_t bound) : bound_(bound) {}
    errs::Status write(std::string_view data) override;
    // The bytes held; with_marker appends kTruncationMarker when truncated.
    std::string Result(bool with_marker, bool* truncated = nullptr) const;

private:
    mutable std::mutex mu_;
    std::string bytes_;
    int64_t bound_;
    bool truncated_ = false;
};

class ExecRunner final : public Runner {
public:
    // env: the children's environment (absent: this process's, `inherited`);
    // its PATH is the only search path, which finder searches.
    ExecRunner(ports::ProcessRunner& process, ports::ExecutableFinder& finder,
               std::optional<std::vector<std::string>> env, std::vector<std::string> inherited)
        : Env(std::move(env)), process_(process), finder_(finder), inherited_(std::move(inherited)) {}

    std::optional<std::vector<std::string>> Env;

    errs::Status Run(const ctx::Context& c, const Command& cmd, CommandResult& result) override;

private:
    ports::ProcessRunner& process_;
    ports::ExecutableFinder& finder_;
    std::vector<std::string> inherited_;
};

// Each override (KEY=VALUE) replaces the first base entry with its key in
// place, or is appended; overrides without "=" or with an empty key are skipped.
std::vector<std::string> mergeCommandEnvironment(const std::vector<std::string>& base,
                                                 const std::vector<std::string>& overrides);

// The child's environment: absent when the child inherits this process's
// unchanged (no runner environment, nothing to prepend or merge).
std::optional<std::vector<std::string>> childEnvironment(const std::optional<std::vector<std::string>>& runner_env,
                                                         const std::vector<std::string>& inherited,
                                                         const std::vector<std::string>& path_prepend,
                                                         const std::vector<std::string>& command_env);

// The environment with dirs (joined with ":") in front of its first PATH
// entry, or a PATH entry of dirs appended when it has none; unchanged when
// the joined text is empty.
std::vector<std::string> prependPath(std::vector<std::string> env, const std::vector<std::string>& dirs);

// The value of the first entry whose key is exactly key, if any.
std::optional<std::string> environmentValue(const std::vector<std::string>& env, std::string_view key);

}  // namespace vexamoor::workspacebuild
