/*
 * Runs child processes through posix_spawn with pipes for all three standard streams, merging
 * stdout and stderr into one pipe when both go to the same writer. `spawn` creates the child,
 * makes the parent's pipe ends nonblocking and opens a pidfd where the kernel offers one. `pump`
 * is a single poll loop: each pass feeds stdin, copies output to the writers, reaps the child and
 * sends SIGINT and then SIGKILL when the context or a Stop asks for it. `Control` is shared
 * between `pump` and `Stop`; it holds the pid, the reaped flag and the stop time, all guarded by
 * its mutex. `OS::Run` calls `pump` on the caller's thread and turns the `Outcome` into a result
 * or an error. `OS::Start` hands the child to `StartedChild`, whose waiter thread runs `pump` and
 * publishes the result.
 */
#include "adapters/process/process.h"

#include "adapters/filesystem/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "errs/syserr.h"
#include "ports/failure.h"
#include "text/text.h"

extern char** environ;

namespace vexamoor::process {
namespace {

using Clock = std::chrono::steady_clock;

// Setting fd to -1 makes a second call do nothing, and the poll setup in `pump` skips closed
// streams by testing for a negative descriptor.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool is_executable_file(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    // stat follows symlinks, and any of the owner, group or other execute bits counts, whether or
    // not this process could actually run the file.
    return !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}


// The child's environment: the inherited one (with PWD for a given directory)
// or exactly the requested entries (none at all for an explicit empty one), a
// later entry for a name replacing an earlier one.
std::vector<std::string> child_env(const ports::ProcessRequest& req) {
    std::vector<std::string> in;
    // The inherited environment is used only when no entries were given and an empty list was not
    // asked for. PWD is appended last, so the deduplication below lets it replace the inherited
    // PWD.
    if (req.Env.empty() && !req.ExplicitEnv) {
        for (char** e = environ; e && *e; ++e) in.emplace_back(*e);
        if (!req.Dir.empty()) in.push_back("PWD=" + filesystem::paths::abs(req.Dir).value_or(req.Dir));
    } else {
        in = req.Env;
    }
    // The key is the text before the first '=', or the whole entry if it has none. For
    // {"A=1","B=2","A=3"}, last maps A to 2 and B to 1, so the output is "B=2","A=3": each
    // surviving entry keeps the place of its last occurrence.
    std::map<std::string, size_t> last;
    for (size_t i = 0; i < in.size(); ++i) last[in[i].substr(0, in[i].find('='))] = i;
    std::vector<std::string> out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (last[in[i].substr(0, in[i].find('='))] == i) out.push_back(in[i]);
    }
    return out;
}

struct Spawned {
    pid_t pid = -1;
    int pidfd = -1;
    int in = -1, out = -1, err = -1;
};

errs::Result<Spawned> spawn(const ports::ProcessRequest& req) {
    std::string path = req.Executable;
    if (path.find('/') == std::string::npos) {
        const char* p = std::getenv("PATH");
        // Only the path handed to posix_spawn is resolved; argv[0] below stays the name as
        // requested.
        VX_ASSIGN_OR_RETURN(path, look_path(path, p ? p : ""));
    }
    // Both streams share one pipe when they go to one writer.
    const bool shared = req.Stdout != nullptr && req.Stdout == req.Stderr;
    // err_p starts at -1 so that, with a shared pipe, s.err stays -1 and no stderr stream is ever
    // polled.
    int in_p[2], out_p[2], err_p[2] = {-1, -1};
    // O_CLOEXEC keeps the parent's pipe ends out of any other child. dup2 in the child clears the
    // flag on 0, 1 and 2.
    if (::pipe2(in_p, O_CLOEXEC) != 0) return errs::last_sys();
    if (::pipe2(out_p, O_CLOEXEC) != 0) {
        auto e = errs::last_sys();
        ::close(in_p[0]), ::close(in_p[1]);
        return e;
    }
    if (!shared && ::pipe2(err_p, O_CLOEXEC) != 0) {
        auto e = errs::last_sys();
        ::close(in_p[0]), ::close(in_p[1]), ::close(out_p[0]), ::close(out_p[1]);
        return e;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_p[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, shared ? out_p[1] : err_p[1], 2);
    // If the directory change fails, posix_spawn returns an error, and the caller reports it as a
    // start failure.
    if (!req.Dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, req.Dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask and default dispositions for every signal mean the child does not inherit
    // signals this process ignores or blocks, such as SIGPIPE or SIGINT.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (req.OwnProcessGroup) {
        // Group 0 makes the child's group id equal to its pid, which is what Control relies on
        // when it signals with kill(-pid).
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> env = child_env(req);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args;
    args.push_back(req.Executable);
    for (const auto& a : req.Args) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in_p[0]);
    ::close(out_p[1]);
    if (!shared) ::close(err_p[1]);
    if (rc != 0) {
        ::close(in_p[1]), ::close(out_p[0]);
        if (!shared) ::close(err_p[0]);
        // posix_spawn returns the error number itself rather than setting errno.
        return errs::sys(rc);
    }
    Spawned s;
    s.pid = pid;
    s.in = in_p[1];
    s.out = out_p[0];
    s.err = err_p[0];
    for (int fd : {s.in, s.out, s.err}) {
        // Nonblocking ends let `copy` stop at EAGAIN and let writes to stdin give way instead of
        // stalling the poll loop.
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
#ifdef SYS_pidfd_open
    // The pidfd becomes readable when the child exits, which wakes poll early. If the call fails
    // it is -1, and exit is still noticed by waitid on the next pass, within the 20 ms poll
    // timeout.
    s.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (s.pidfd >= 0) ::fcntl(s.pidfd, F_SETFD, FD_CLOEXEC);
#endif
    return s;
}

// Signals and reaping of one child: a signal is never sent to the child once
// it has been reaped, so it cannot reach a process that reused the id. A
// child that leads its own group is signalled with its group, which outlives
// it while any member is left (the id is not reused before the group ends).
struct Control {
    pid_t pid = -1;
    bool group = false;
    std::mutex mu;
    bool reaped = false;
    std::optional<Clock::time_point> stop_at;  // when Stop sent the interrupt

    // Signalling the group does not depend on reaped, because the group id stays valid while any
    // member is left.
    void signal(int sig) {
        std::lock_guard lk(mu);
        if (group) {
            ::kill(-pid, sig);
        } else if (!reaped) {
            ::kill(pid, sig);
        }
    }
    // Whether a member of the child's group still runs. A member that has
    // ended but waits for a parent elsewhere to reap it (an orphan waits for
    // init, which may reap late) holds nothing any more and is not waited for.
    bool group_left() const {
        // kill with signal 0 only checks that some member of the group exists; the /proc scan then
        // ignores members that have already ended.
        if (!group || ::kill(-pid, 0) != 0) return false;
        return group_member_runs(pid);
    }

private:
    // Scans the process table; without one, any member counts.
    static bool group_member_runs(pid_t pgid) {
        DIR* proc = ::opendir("/proc");
        // With no /proc to read, any existing member is taken to be running.
        if (proc == nullptr) return true;
        bool runs = false;
        char path[300];
        char line[512];
        while (!runs) {
            const dirent* e = ::readdir(proc);
            if (e == nullptr) break;
            // Only entries that start with a digit from 1 to 9 are process ids.
            if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
            std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            const ssize_t n = ::read(fd, line, sizeof line - 1);
            ::close(fd);
            if (n <= 0) continue;
            line[n] = '\0';
            // "pid (comm) state ppid pgrp ...": comm may hold any character.
            const char* close = std::strrchr(line, ')');
            char state = 0;
            long ppid = 0, group = 0;
            // The fields after comm are read from the last ')' onward, because a ')' inside comm
            // would throw off a scan from the start of the line.
            if (close == nullptr || std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &group) != 3) continue;
            // 'Z' (zombie) and 'X' (dead) mark members that have ended.
            runs = group == long(pgid) && state != 'Z' && state != 'X';
        }
        ::closedir(proc);
        return runs;
    }
};

// How long a stopped group's members may take to go once killed.
constexpr std::chrono::milliseconds kGroupKillGrace{1000};

// Run and the StartedChild waiter both map these fields to an exit code or an error.
struct Outcome {
    int status = 0;  // wait status
    bool interrupted = false;  // the context ended while the child ran
    bool pipes_forced = false;  // output pipes were still open after the delay
    errs::Error copy_error;  // a writer refused output
};

// Writes to a pipe without letting SIGPIPE end the process.
ssize_t write_nosigpipe(int fd, const char* data, size_t n) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t w = ::write(fd, data, n);
    int saved = errno;
    // A pending SIGPIPE is taken off with a zero timeout while it is still blocked, so restoring
    // the mask does not deliver it. errno is saved because these calls may change it.
    if (w < 0 && errno == EPIPE) {
        struct timespec zero = {0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return w;
}

// Feeds standard input, copies both output streams to their writers and
// waits for the child, interrupting and killing it as the context and Stop
// require.
Outcome pump(const ctx::Context& c, Spawned& sp, Control& ctl, std::string_view input, iox::Writer& out,
             iox::Writer& err, std::chrono::milliseconds delay) {
    Outcome o;
    size_t in_off = 0;
    // Empty input closes stdin at once, so the child sees end of input immediately.
    if (input.empty()) close_fd(sp.in);
    bool exited = false;
    bool killed = false;
    std::optional<Clock::time_point> interrupt_at, exited_at;
    std::vector<char> buf(65536);

    // Reads until EAGAIN. End of file or a hard error closes the stream; EINTR retries the read.
    auto copy = [&](int& fd, iox::Writer& w) {
        while (fd >= 0) {
            ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n > 0) {
                if (!o.copy_error) {
                    auto st = w.write(std::string_view(buf.data(), static_cast<size_t>(n)));
                    if (!st.ok()) o.copy_error = st.error();  // keep draining so the child never blocks
                }
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) close_fd(fd);
            if (n < 0 && errno == EINTR) continue;
            break;
        }
    };

    std::optional<Clock::time_point> killed_at;
    while (true) {
        const auto now = Clock::now();
        std::optional<Clock::time_point> stop_at;
        {
            // stop_at is copied under the lock because Stop writes it from another thread.
            std::lock_guard lk(ctl.mu);
            stop_at = ctl.stop_at;
        }
        // A stopped group is followed past its leader's end: whatever of it
        // remains is killed when the delay runs out.
        if (!exited || (ctl.group && (interrupt_at || stop_at))) {
            // The interrupt is sent only once, and only while the child is still running.
            if (!exited && c.done() && !interrupt_at) {
                o.interrupted = true;
                interrupt_at = now;
                ctl.signal(SIGINT);
            }
            // The delay runs from the interrupt or from the Stop. With a 300 ms delay and a cancel
            // at 1.0 s, SIGKILL goes out on the first pass at or after 1.3 s.
            const bool kill_due = (interrupt_at && now >= *interrupt_at + delay) || (stop_at && now >= *stop_at + delay);
            if (kill_due && !killed) {
                killed = true;
                killed_at = now;
                ctl.signal(SIGKILL);
            }
        }

        pollfd fds[4];
        int nfds = 0;
        int in_idx = -1, out_idx = -1, err_idx = -1, pid_idx = -1;
        if (sp.in >= 0) in_idx = nfds, fds[nfds++] = {sp.in, POLLOUT, 0};
        if (sp.out >= 0) out_idx = nfds, fds[nfds++] = {sp.out, POLLIN, 0};
        if (sp.err >= 0) err_idx = nfds, fds[nfds++] = {sp.err, POLLIN, 0};
        // The pidfd is polled only until the child has exited and is closed.
        if (sp.pidfd >= 0 && !exited) pid_idx = nfds, fds[nfds++] = {sp.pidfd, POLLIN, 0};
        (void)pid_idx;
        ::poll(fds, static_cast<nfds_t>(nfds), 20);

        if (in_idx >= 0 && fds[in_idx].revents) {
            while (sp.in >= 0 && in_off < input.size()) {
                ssize_t w = write_nosigpipe(sp.in, input.data() + in_off, input.size() - in_off);
                if (w > 0) {
                    in_off += static_cast<size_t>(w);
                } else if (w < 0 && errno == EINTR) {
                    continue;
                } else if (w < 0 && errno == EAGAIN) {
                    break;
                } else {
                    close_fd(sp.in);  // the child closed its input
                }
            }
            // Once all the input is written, closing stdin gives the child end of file.
            if (in_off >= input.size()) close_fd(sp.in);
        }
        if (out_idx >= 0 && fds[out_idx].revents) copy(sp.out, out);
        if (err_idx >= 0 && fds[err_idx].revents) copy(sp.err, err);

        if (!exited) {
            siginfo_t info{};
            // WNOWAIT only checks for an exit without reaping. The reap itself happens under
            // ctl.mu, so `signal` cannot run between the reap and `reaped` being set, and a reused
            // pid is never signalled.
            if (::waitid(P_PID, static_cast<id_t>(sp.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid != 0) {
                std::lock_guard lk(ctl.mu);
                int status = 0;
                while (::waitpid(sp.pid, &status, 0) < 0 && errno == EINTR) {
                }
                ctl.reaped = true;
                o.status = status;
                exited = true;
                exited_at = Clock::now();
                close_fd(sp.in);
                close_fd(sp.pidfd);
            }
        }
        if (exited) {
            // A stop that came while this pass polled still has its group
            // followed, however soon the leader ended.
            if (!stop_at) {
                std::lock_guard lk(ctl.mu);
                stop_at = ctl.stop_at;
            }
            if (ctl.group && (interrupt_at || stop_at) && ctl.group_left()) {
                // Until SIGKILL has gone out, and for kGroupKillGrace after it, the loop keeps
                // following the group. With a 400 ms delay, a stop at t, and a leader that exits
                // at t+10 ms, the kill comes at t+400 ms and the wait ends by t+1.4 s.
                if (!killed_at || Clock::now() < *killed_at + kGroupKillGrace) continue;
                break;  // members that cannot be reaped here (zombies of another parent)
            }
            // Both output streams have reached end of file, so nothing is left to copy.
            if (sp.out < 0 && sp.err < 0) break;
            // The output pipes may stay open at most one delay after the child exits.
            if (Clock::now() >= *exited_at + delay) {
                // The child's own children still hold the pipes.
                o.pipes_forced = true;
                break;
            }
        }
    }
    close_fd(sp.in);
    close_fd(sp.out);
    close_fd(sp.err);
    close_fd(sp.pidfd);
    return o;
}

errs::Error start_error(const std::string& exe, errs::Error cause) {
    // The cause is wrapped, so errs::is still matches it, for example ErrExecutableNotFound from
    // look_path.
    return errs::wrap("start executable " + errs::outside(text::quote(exe)) + ": " + errs::text_parts(cause), cause);
}

errs::Error wait_delay_error() { return ports::ErrWaitDelay(); }

class StartedChild final : public ports::StartedProcess {
public:
    StartedChild(const ctx::Context& c, Spawned sp, const ports::ProcessRequest& req, std::chrono::milliseconds delay)
        : out_tail_(kStartedTailBytes), err_tail_(kStartedTailBytes) {
        ctl_.pid = sp.pid;
        ctl_.group = req.OwnProcessGroup;
        // A writer the caller supplies receives the stream directly; otherwise a TailBuffer keeps
        // only the last kStartedTailBytes bytes.
        iox::Writer* out = req.Stdout ? req.Stdout : &out_tail_;
        iox::Writer* err = req.Stderr ? req.Stderr : &err_tail_;
        waiter_ = std::thread([this, c, sp, input = req.Stdin, out, err, delay, own_out = !req.Stdout,
                               own_err = !req.Stderr]() mutable {
            Outcome o = pump(c, sp, ctl_, input, *out, *err, delay);
            ports::ProcessResult r;
            if (own_out) r.Stdout = out_tail_.bytes();
            if (own_err) r.Stderr = err_tail_.bytes();
            // Unlike Run, a started child never yields an error. A clean exit that was
            // interrupted, whose pipes had to be closed after the delay, or whose writer failed is
            // reported as 130.
            const bool failed_exit = !WIFEXITED(o.status) || WEXITSTATUS(o.status) != 0;
            if (failed_exit) {
                r.ExitCode = exit_code_of(o.status);
                if (WIFSIGNALED(o.status)) r.Signal = WTERMSIG(o.status);
            } else if (o.interrupted || o.pipes_forced || o.copy_error) {
                r.ExitCode = 130;
            }
            // result_ and exited_ are set together under mu_, so WaitFor and Exit see either
            // nothing or the complete result.
            std::lock_guard lk(mu_);
            result_ = std::move(r);
            exited_ = true;
            cv_.notify_all();
        });
    }

    ~StartedChild() override {
        // Stop does nothing once the child has exited. Otherwise the destructor blocks until the
        // interrupt and the kill after the delay end the pump.
        Stop();
        waiter_.join();
    }

    bool WaitFor(std::chrono::milliseconds d) override {
        std::unique_lock lk(mu_);
        // Returns true only if the result was published within d.
        return cv_.wait_for(lk, d, [&] { return exited_; });
    }

    std::optional<ports::ProcessResult> Exit() override {
        std::lock_guard lk(mu_);
        if (!exited_) return std::nullopt;
        return result_;
    }

    void Stop() override {
        {
            std::lock_guard lk(mu_);
            // Only the first Stop records the time and sends SIGINT. Repeated calls, or calls
            // after exit, do nothing, so the kill timer is not restarted.
            if (exited_ || stopping_) return;
            stopping_ = true;
        }
        {
            std::lock_guard lk(ctl_.mu);
            // stop_at is set before the interrupt is sent, so the pump can time the kill from it.
            ctl_.stop_at = Clock::now();
        }
        ctl_.signal(SIGINT);
    }

private:
    Control ctl_;
    TailBuffer out_tail_, err_tail_;
    std::mutex mu_;
    std::condition_variable cv_;
    ports::ProcessResult result_;
    bool exited_ = false;
    bool stopping_ = false;
    std::thread waiter_;
};

}  // namespace

errs::Status TailBuffer::write(std::string_view data) {
    // With a limit of 4 and "ab" held, writing "cde" erases 1 byte and leaves "bcde". Writing
    // "123456" keeps only its last 4 bytes, "3456". Writing "" changes nothing.
    if (data.size() >= limit_) {
        data_.assign(data.substr(data.size() - limit_));
    } else {
        if (data_.size() + data.size() > limit_) data_.erase(0, data_.size() + data.size() - limit_);
        data_.append(data);
    }
    return {};
}

errs::Result<std::string> look_path(std::string_view name, std::string_view path) {
    const auto not_found = [&] {
        return errs::wrap(
            "exec: " + errs::outside(text::quote(name)) + ": " + errs::text_parts(ports::ErrExecutableNotFound()),
            ports::ErrExecutableNotFound());
    };
    if (name.find('/') != std::string_view::npos) {
        if (is_executable_file(std::string(name))) return std::string(name);
        return not_found();
    }
    size_t i = 0;
    // Using <= visits a trailing empty element. For "/nonexistent::/d" the elements are
    // "/nonexistent", "" and "/d"; an empty path gives a single empty element, which is skipped.
    while (i <= path.size()) {
        size_t j = path.find(':', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view dir = path.substr(i, j - i);
        i = j + 1;
        if (dir.empty() || dir.front() != '/') continue;  // never the working directory
        std::string candidate = std::string(dir) + "/" + std::string(name);
        if (is_executable_file(candidate)) return candidate;
    }
    return not_found();
}

errs::Result<std::string> OS::LookPath(std::string_view name, std::string_view path) { return look_path(name, path); }

int exit_code_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    // For example, SIGKILL (9) gives 137 and SIGTERM (15) gives 143. -1 covers any status that is
    // neither an exit nor a signal.
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

errs::Result<ports::ProcessResult> OS::Run(const ctx::Context& c, const ports::ProcessRequest& req) {
    if (req.Executable.empty()) return errs::make("process executable is required");
    auto spawned = spawn(req);
    if (!spawned.ok()) return start_error(req.Executable, spawned.error());
    Spawned sp = spawned.value();
    Control ctl;
    ctl.pid = sp.pid;
    ctl.group = req.OwnProcessGroup;
    iox::StringWriter out_buf, err_buf;
    iox::Writer& out = req.Stdout ? *req.Stdout : out_buf;
    iox::Writer& err = req.Stderr ? *req.Stderr : err_buf;
    Outcome o = pump(c, sp, ctl, req.Stdin, out, err, kill_delay_);

    ports::ProcessResult r;
    // When the caller supplied writers, these buffers were never written to, so the result's
    // streams stay empty.
    r.Stdout = out_buf.str();
    r.Stderr = err_buf.str();
    const bool failed_exit = !WIFEXITED(o.status) || WEXITSTATUS(o.status) != 0;
    // The context's error wins whenever it has ended and the child failed or was interrupted, even
    // if the child exited 0 on SIGINT.
    if ((failed_exit || o.interrupted) && c.done()) return c.err();
    // A failing exit is reported with its code even if a writer failed or the pipes were forced
    // closed; those two become errors only after a clean exit.
    if (failed_exit) {
        r.ExitCode = exit_code_of(o.status);
        if (WIFSIGNALED(o.status)) r.Signal = WTERMSIG(o.status);
        return r;
    }
    if (o.copy_error) return start_error(req.Executable, o.copy_error);
    if (o.pipes_forced) return start_error(req.Executable, wait_delay_error());
    return r;
}

errs::Result<std::unique_ptr<ports::StartedProcess>> OS::Start(const ctx::Context& c,
                                                               const ports::ProcessRequest& req) {
    if (req.Executable.empty()) return errs::make("process executable is required");
    auto spawned = spawn(req);
    // Only spawn failures are reported here; after that, the StartedChild's waiter thread owns the
    // descriptors and the child.
    if (!spawned.ok()) return start_error(req.Executable, spawned.error());
    return std::unique_ptr<ports::StartedProcess>(
        std::make_unique<StartedChild>(c, spawned.value(), req, kill_delay_));
}

}  // namespace vexamoor::process
