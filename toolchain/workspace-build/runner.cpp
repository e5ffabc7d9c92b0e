// ExecRunner over the process port: the search, the environment, the
// bounded captures and the way a child ended.
#include "workspace-build/runner.h"

#include "ctx/context.h"
#include "ports/failure.h"
#include "text/text.h"

namespace vexamoor::workspacebuild {

namespace {

// Returns the text before the first '='; an entry with no '=' gives an empty key.
std::string_view key_of(std::string_view entry) {
    const size_t eq = entry.find('=');
    return eq == std::string_view::npos ? std::string_view() : entry.substr(0, eq);
}

// Standard output: its own capture first, then the combined one.
class Tee final : public iox::Writer {
public:
    Tee(boundedCommandBuffer& own, boundedCommandBuffer& combined) : own_(own), combined_(combined) {}
    // A failure writing the standard-output capture is ignored; only the combined capture's status
    // reaches the child's writer.
    errs::Status write(std::string_view data) override {
        (void)own_.write(data);
        return combined_.write(data);
    }

private:
    boundedCommandBuffer& own_;
    boundedCommandBuffer& combined_;
};

// Zero selects the default bound; a negative value passes through and means unbounded in
// boundedCommandBuffer.
int64_t bound_of(int64_t field) { return field == 0 ? kDefaultCaptureBytes : field; }

}  // namespace

errs::Status boundedCommandBuffer::write(std::string_view data) {
    std::lock_guard lock(mu_);
    // A negative bound keeps every byte and never marks truncation.
    if (bound_ < 0) {
        bytes_ += data;
        return errs::ok();
    }
    // The room can be zero, or negative once full. For example, with bound 10, 8 bytes held and 5
    // written, 2 bytes are kept and truncated is set.
    const int64_t room = bound_ - int64_t(bytes_.size());
    if (room > 0) bytes_ += data.substr(0, size_t(std::min<int64_t>(room, int64_t(data.size()))));
    if (room < int64_t(data.size())) truncated_ = true;
    return errs::ok();
}

// Returns a copy taken under the lock; the marker is added only when it is asked for and some
// write was cut short.
std::string boundedCommandBuffer::Result(bool with_marker, bool* truncated) const {
    std::lock_guard lock(mu_);
    std::string out = bytes_;
    if (with_marker && truncated_) out += kTruncationMarker;
    if (truncated) *truncated = truncated_;
    return out;
}

std::optional<std::string> environmentValue(const std::vector<std::string>& env, std::string_view key) {
    for (const auto& e : env) {
        // The first entry with a matching key wins; the value is everything after that entry's
        // first '='.
        if (e.find('=') != std::string::npos && key_of(e) == key) return e.substr(key.size() + 1);
    }
    return std::nullopt;
}

// An override whose key is empty or missing is skipped; a key already present replaces only its
// first occurrence, and new keys are appended in override order.
std::vector<std::string> mergeCommandEnvironment(const std::vector<std::string>& base,
                                                 const std::vector<std::string>& overrides) {
    std::vector<std::string> out = base;
    for (const auto& o : overrides) {
        const std::string_view key = key_of(o);
        if (key.empty()) continue;
        bool replaced = false;
        for (auto& e : out) {
            if (e.find('=') != std::string::npos && key_of(e) == key) {
                e = o;
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(o);
    }
    return out;
}

// Returns the runner's environment unchanged when there is nothing to prepend or merge; a null
// result leaves req.Env unset.
std::optional<std::vector<std::string>> childEnvironment(const std::optional<std::vector<std::string>>& runner_env,
                                                         const std::vector<std::string>& inherited,
                                                         const std::vector<std::string>& path_prepend,
                                                         const std::vector<std::string>& command_env) {
    std::vector<std::string> dirs;
    for (const auto& d : path_prepend) {
        if (!d.empty()) dirs.push_back(d);
    }
    if (dirs.empty() && command_env.empty()) return runner_env;
    // The command's variables are merged before the prepend, so a PATH set by the command still
    // gets the extra directories in front.
    return prependPath(mergeCommandEnvironment(runner_env ? *runner_env : inherited, command_env), dirs);
}

// Only the first PATH entry is changed. For example, dirs {"/a", "/b"} with PATH=/usr/bin give
// PATH=/a:/b:/usr/bin; an empty PATH gets no trailing colon.
std::vector<std::string> prependPath(std::vector<std::string> env, const std::vector<std::string>& dirs) {
    const std::string joined = text::join(dirs, ":");
    if (joined.empty()) return env;
    for (auto& e : env) {
        if (e.starts_with("PATH=")) {
            const std::string old = e.substr(5);
            e = "PATH=" + joined + (old.empty() ? "" : ":" + old);
            return env;
        }
    }
    env.push_back("PATH=" + joined);
    return env;
}

errs::Status ExecRunner::Run(const ctx::Context& c, const Command& cmd, CommandResult& result) {
    // The result is reset first, so each early error return leaves Started false.
    result = CommandResult{};
    const std::string program = cmd.Executable.empty() ? cmd.Name : cmd.Executable;
    // The runner's own search path; a program with a "/" is tested as it is.
    const std::string search = environmentValue(Env ? *Env : inherited_, "PATH").value_or("");
    // The lookup ignores cmd.Env and cmd.PathPrepend, and a failure reports cmd.Name even when
    // Executable was the name searched.
    auto found = finder_.LookPath(program, search);
    if (!found.ok()) {
        return errs::wrap(errs::text_parts(ErrBuildToolNotFound()) + ": " + errs::outside(cmd.Name),
                          ErrBuildToolNotFound());
    }

    // The two captures have independent bounds: MaxOutputBytes for both streams together,
    // MaxStdoutBytes for standard output alone.
    boundedCommandBuffer combined(bound_of(cmd.MaxOutputBytes));
    boundedCommandBuffer out(bound_of(cmd.MaxStdoutBytes));
    Tee tee(out, combined);
    ports::ProcessRequest req;
    req.Executable = *found;
    req.Args = cmd.Args;
    req.Dir = cmd.Dir;
    if (auto env = childEnvironment(Env, inherited_, cmd.PathPrepend, cmd.Env)) req.Env = std::move(*env);
    // Without a separate standard output both streams share one pipe, so the
    // combined capture holds them in the exact order written.
    req.Stdout = cmd.CaptureStdout ? static_cast<iox::Writer*>(&tee) : &combined;
    req.Stderr = &combined;

    auto ran = process_.Run(c, req);
    const auto fill = [&](int exit_code) {
        result.Started = true;
        result.ExitCode = exit_code;
        result.Output = combined.Result(true, &result.OutputTruncated);
        if (cmd.CaptureStdout) result.Stdout = out.Result(false, &result.StdoutTruncated);
    };
    if (ran.ok()) {
        // A child ended by a signal is reported with exit code -1, whatever ExitCode holds.
        fill(ran->Signal != 0 ? -1 : ran->ExitCode);
        return errs::ok();
    }
    const errs::Error& err = ran.error();
    // A cancellation error counts as a kill only once the context is really done; otherwise it
    // falls through and is returned as an error.
    if (c.done() && (errs::is(err, ctx::Canceled()) || errs::is(err, ctx::DeadlineExceeded()))) {
        // The child was interrupted, then killed: a child ended by a signal.
        fill(-1);
        return errs::ok();
    }
    if (errs::is(err, ports::ErrWaitDelay())) {
        // The child exited successfully; a child of its own kept the pipes
        // open past the bounded wait, and its later output is not captured.
        fill(0);
        return errs::ok();
    }
    // The executable can also vanish between the lookup and the start, and this is reported the
    // same way as a failed lookup.
    if (errs::is(err, ports::ErrExecutableNotFound())) {
        return errs::wrap(errs::text_parts(ErrBuildToolNotFound()) + ": " + errs::outside(cmd.Name),
                          ErrBuildToolNotFound());
    }
    // Any other process error is returned as is, with the result left at its reset state.
    return err;
}

}  // namespace vexamoor::workspacebuild
