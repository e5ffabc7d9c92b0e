// Test support: a Runner that runs real child processes through the process
// adapter with an explicit environment (its PATH is the only search path),
// capturing both streams into one bounded buffer in the order written and,
// when asked, standard output on its own.
#pragma once

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/paths.h"
#include "adapters/process/process.h"
#include "iox/io.h"
#include "workspace-build/functionbuild/runner.h"

namespace vexamoor::functionbuild::testutil {

// Appends to bytes up to bound_. A bound of 0 becomes 1048576 (1 MiB) and a negative bound keeps
// everything, matching Command's MaxOutputBytes and MaxStdoutBytes. All captures of one Run share
// the mutex that Run owns.
class Capture final : public iox::Writer {
public:
    Capture(int64_t bound, std::mutex& mu) : bound_(bound == 0 ? 1048576 : bound), mu_(mu) {}
    errs::Status write(std::string_view data) override {
        std::lock_guard<std::mutex> lock(mu_);
        append(data);
        return errs::ok();
    }
    // The caller must already hold mu_. Tee calls append directly under the same lock, because
    // calling write there would lock the non-recursive std::mutex twice.
    void append(std::string_view data) {
        if (bound_ < 0) {
            bytes += data;
            return;
        }
        // Example: bound 10 with 8 bytes held and 5 arriving gives room 2. Two bytes are kept and
        // truncated is set. With room 0, nothing is kept, but any non-empty write still marks
        // truncation.
        const int64_t room = bound_ - int64_t(bytes.size());
        if (room > 0) bytes += data.substr(0, size_t(std::min<int64_t>(room, int64_t(data.size()))));
        if (room < int64_t(data.size())) truncated = true;
    }
    std::string bytes;
    bool truncated = false;

private:
    int64_t bound_;
    std::mutex& mu_;
};

// Standard output: first to its own capture (when kept), then to the combined one.
class Tee final : public iox::Writer {
public:
    // own is null when standard output is not kept on its own. Both appends happen under one lock,
    // so the two buffers see the same order.
    Tee(Capture* own, Capture& combined, std::mutex& mu) : own_(own), combined_(combined), mu_(mu) {}
    errs::Status write(std::string_view data) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (own_) own_->append(data);
        combined_.append(data);
        return errs::ok();
    }

private:
    Capture* own_;
    Capture& combined_;
    std::mutex& mu_;
};

// Fills CommandResult from a real child process. Lookup uses only the PATH inside env_, never the
// test process's own environment or cmd.Env.
class ProcessRunner final : public Runner {
public:
    // env: the children's whole environment; its PATH is the search path.
    explicit ProcessRunner(std::vector<std::string> env) : env_(std::move(env)) {}

    std::vector<Command> commands;  // every command asked for, in order

    errs::Status Run(const ctx::Context& c, const Command& cmd, CommandResult& result) override {
        // Recorded before lookup, so commands that are not found still appear in the list.
        commands.push_back(cmd);
        const std::string program = cmd.Executable.empty() ? cmd.Name : cmd.Executable;
        const std::string path = find(program);
        // Wrapping ErrBuildToolNotFound lets callers match it by identity. The message names
        // cmd.Name even when Executable was what the runner looked up.
        if (path.empty()) return errs::wrap(errs::text(ErrBuildToolNotFound()) + ": " + cmd.Name, ErrBuildToolNotFound());
        std::vector<std::string> env = env_;
        // Each cmd.Env entry replaces only the first base entry with the same key, or is appended
        // if none matches. An entry without '=' uses its whole text as the key.
        for (const auto& e : cmd.Env) {
            const std::string key = e.substr(0, e.find('='));
            bool replaced = false;
            for (auto& have : env) {
                if (!replaced && have.substr(0, have.find('=')) == key) {
                    have = e;
                    replaced = true;
                }
            }
            if (!replaced) env.push_back(e);
        }
        std::mutex mu;
        Capture combined(cmd.MaxOutputBytes, mu);
        Capture out(cmd.MaxStdoutBytes, mu);
        // Standard output goes through the tee and standard error straight into combined, so
        // combined keeps both streams in the order they were written.
        Tee tee(cmd.CaptureStdout ? &out : nullptr, combined, mu);
        ports::ProcessRequest req{path, cmd.Args, cmd.Dir, env, "", &tee, &combined};
        auto r = process::OS().Run(c, req);
        // If the start fails, the error is returned with result untouched and Started still false.
        if (!r.ok()) return r.error();
        result.Started = true;
        result.ExitCode = r->ExitCode;
        result.Output = combined.bytes;
        // The marker is added after the bound is applied, so Output can be longer than
        // MaxOutputBytes by the marker's length.
        if (combined.truncated) result.Output += "\n[vexamoor: output truncated]\n";
        result.OutputTruncated = combined.truncated;
        if (cmd.CaptureStdout) {
            result.Stdout = out.bytes;
            result.StdoutTruncated = out.truncated;
        }
        return errs::ok();
    }

private:
    // A program containing '/' is checked as given and is never searched. Otherwise, each
    // non-empty directory of the first PATH entry is tried in order. The first candidate that Stat
    // shows is not a directory and has any execute bit set is used.
    std::string find(const std::string& program) const {
        filesystem::OS fs;
        auto usable = [&](const std::string& p) {
            auto info = fs.Stat(p);
            return info.ok() && !info->is_dir() && (info->perm() & 0111) != 0;
        };
        if (program.find('/') != std::string::npos) return usable(program) ? program : "";
        for (const auto& e : env_) {
            if (!e.starts_with("PATH=")) continue;
            std::string_view rest = std::string_view(e).substr(5);
            while (!rest.empty()) {
                const size_t colon = rest.find(':');
                const std::string dir(rest.substr(0, colon));
                const std::string candidate = filesystem::paths::join(dir, program);
                if (!dir.empty() && usable(candidate)) return candidate;
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
            // Only the first PATH= entry of env_ is searched, even if later ones exist.
            break;
        }
        return "";
    }

    std::vector<std::string> env_;
};

}  // namespace vexamoor::functionbuild::testutil
