// The native keyring helper: the parent starts its own executable again with
// the marker argument and a reduced environment, waits for the readiness line
// (sent once the helper holds the cross-process lock), sends one request frame
// and reads one response frame; the helper performs that one operation.
#include "adapters/keyring/helper.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "adapters/keyring/secret_service.h"
#include "errs/syserr.h"
#include "ports/failure.h"

extern char** environ;

namespace vexamoor::keyring {
namespace {

// Poll interval shared by the readiness read and the gate wait, so a cancelled context is noticed
// within about 20 ms.
constexpr auto kPoll = std::chrono::milliseconds(20);


errs::Error too_large_response() { return errs::make("native keyring helper response is too large"); }

// A started helper: its pid and the parent's ends of its two pipes.
struct Child {
    pid_t pid = -1;
    int in = -1;   // the helper's standard input
    int out = -1;  // the helper's standard output

    void close_input() {
        if (in >= 0) {
            ::close(in);
            in = -1;
        }
    }
    void close_output() {
        if (out >= 0) {
            ::close(out);
            out = -1;
        }
    }
    // Waits for the helper to end; its exit status as an error when not 0.
    errs::Status wait() {
        // A child that was never started, or was already reaped, has nothing to wait for.
        if (pid < 0) return {};
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        // Cleared before the result is checked so the destructor never waits on or kills a reaped
        // pid.
        pid = -1;
        if (r < 0) return errs::wrap_prefix("wait for native keyring helper", errs::last_sys());
        if (WIFEXITED(status)) {
            if (WEXITSTATUS(status) == 0) return {};
            return errs::make("native keyring helper failed: exit status " +
                              errs::Message::own(std::to_string(WEXITSTATUS(status))));
        }
        if (WIFSIGNALED(status)) {
            // Reports the signal's description, for example "signal: Killed" after kill_and_wait.
            return errs::make(errs::Message::own(std::string("native keyring helper failed: signal: ") + ::strsignal(WTERMSIG(status))));
        }
        return errs::make("native keyring helper failed");
    }
    void kill_and_wait() {
        close_input();
        // Input is closed first so a helper that is still reading sees end of input too.
        if (pid > 0) ::kill(pid, SIGKILL);
        (void)wait();
    }
    // A helper still running when its Child goes out of scope is killed and reaped; the pipe ends
    // are closed in every case.
    ~Child() {
        if (pid > 0) kill_and_wait();
        close_input();
        close_output();
    }
};

errs::Status start_helper(const std::string& executable, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, Child& child) {
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the helper; the dup2 onto descriptors 0 and 1
    // gives the helper its own copies without that flag.
    if (::pipe2(in, O_CLOEXEC) != 0) return errs::wrap_prefix("native keyring helper pipe", errs::last_sys());
    if (::pipe2(out, O_CLOEXEC) != 0) {
        auto e = errs::last_sys();
        ::close(in[0]);
        ::close(in[1]);
        return errs::wrap_prefix("native keyring helper pipe", e);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The helper's standard error goes to /dev/null, so it never writes to the parent's terminal.
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // The helper starts with no blocked signals, every handler reset to default, and its own
    // session, so signals aimed at the parent's terminal session do not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv{const_cast<char*>(executable.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, executable.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        // posix_spawn returns the error number instead of setting errno, hence errs::sys(rc).
        return errs::wrap_prefix("start native keyring helper", errs::sys(rc));
    }
    child.pid = pid;
    child.in = in[1];
    child.out = out[0];
    return {};
}

// Reads the first line (through its line feed) while watching the context.
// Bytes after the line feed are kept in `rest`.
struct FirstLine {
    errs::Error err;
    bool context_ended = false;
    std::string line;
    std::string rest;
};

FirstLine read_first_line(const ctx::Context& c, int fd) {
    FirstLine r;
    std::string buf;
    char chunk[4096];
    while (true) {
        if (c.done()) {
            r.context_ended = true;
            return r;
        }
        struct pollfd p {fd, POLLIN, 0};
        // Waits at most kPoll, so the context is rechecked about every 20 ms while the helper is
        // silent.
        const int n = ::poll(&p, 1, int(kPoll.count()));
        if (n < 0) {
            if (errno == EINTR) continue;
            r.err = errs::wrap_prefix("read native keyring helper", errs::last_sys());
            return r;
        }
        if (n == 0) continue;
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            r.err = errs::wrap_prefix("read native keyring helper", errs::last_sys());
            return r;
        }
        if (got == 0) {
            // The helper closed its output before sending a full line, for example when it failed
            // to take the lock.
            r.err = errs::make("EOF");
            return r;
        }
        buf.append(chunk, size_t(got));
        const size_t nl = buf.find('\n');
        if (nl != std::string::npos) {
            // The limit applies to the line including its line feed.
            if (nl + 1 > kFrameLimit) {
                r.err = too_large_response();
                return r;
            }
            r.line = buf.substr(0, nl + 1);
            // Bytes that came in the same read after the line feed belong to the response frame
            // and are handed to drain.
            r.rest = buf.substr(nl + 1);
            return r;
        }
        // Without a line feed, reading stops once the buffer passes the frame limit instead of
        // growing without bound.
        if (buf.size() > kFrameLimit) {
            r.err = too_large_response();
            return r;
        }
    }
}

// Writes all of data to a pipe without letting a vanished reader raise SIGPIPE.
errs::Status write_all_nosigpipe(int fd, std::string_view data) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    // SIGPIPE is blocked only for this thread and only while it writes; a closed reader then shows
    // up as EPIPE from write.
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    errs::Error err;
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errs::wrap_prefix("write native keyring helper request", errs::last_sys());
            break;
        }
        data.remove_prefix(size_t(n));
    }
    if (err && errs::errno_of(err) == EPIPE) {
        // Consume the signal this thread raised before unblocking it again.
        struct timespec zero {0, 0};
        // A zero timeout takes any pending SIGPIPE without waiting, so unblocking the signal
        // afterwards does not deliver it.
        while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
        }
    }
    // The thread's previous mask is restored on every path, whether the write succeeded or not.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return err;
}

// Reads to the end of the output, keeping at most the frame limit.
struct Drained {
    std::string frame;
    bool overflow = false;
    errs::Error err;
};

Drained drain(int fd, std::string initial) {
    Drained d;
    d.frame = std::move(initial);
    if (d.frame.size() > kFrameLimit) {
        // Leftover bytes from the readiness read can already exceed the limit; they are cut and
        // flagged the same way as later reads.
        d.frame.resize(kFrameLimit);
        d.overflow = true;
    }
    char chunk[8192];
    while (true) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            d.err = errs::wrap_prefix("read native keyring helper", errs::last_sys());
            return d;
        }
        if (got == 0) return d;
        // `frame` never exceeds kFrameLimit here, so `room` does not underflow; once it reaches 0,
        // later bytes are discarded but still read to the end.
        const size_t room = kFrameLimit - d.frame.size();
        if (size_t(got) > room) {
            d.frame.append(chunk, room);
            d.overflow = true;
        } else {
            d.frame.append(chunk, size_t(got));
        }
    }
}

bool env_name_is(const std::string& entry, std::string_view name) {
    // "HOME=/x" matches HOME, while "HOMEDIR=/x" and a bare "HOME" without '=' do not.
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

}  // namespace

// --- parent side -------------------------------------------------------------

errs::Result<std::string> NativeKeyringLockPathFor(const std::string& uid, const std::string& home,
                                                   const std::string& run_user_root) {
    // At most 10 digits keeps stoull from overflowing; "4294967296" passes this test and is then
    // rejected as over 32 bits.
    bool numeric = !uid.empty() && uid.size() <= 10;
    for (char ch : uid) numeric = numeric && ch >= '0' && ch <= '9';
    if (numeric && std::stoull(uid) <= 0xFFFFFFFFull) {
        // The number is reformatted, so a uid of "007" looks for /run/user/7.
        const std::string dir = run_user_root + "/" + std::to_string(std::stoull(uid));
        struct stat st {};
        // The per-user runtime directory is used only when it already exists as a directory;
        // otherwise the home cache directory is used.
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return dir + "/vexamoor/" + std::string(kLockFileName);
        }
    }
    if (!home.empty() && home[0] == '/') {
        std::string h = home;
        while (h.size() > 1 && h.back() == '/') h.pop_back();
        // Trailing slashes are trimmed: "/home/a//" gives "/home/a/.cache/vexamoor/…", and a home
        // of "/" gives "/.cache/vexamoor/…".
        if (h == "/") h.clear();
        return h + "/.cache/vexamoor/" + std::string(kLockFileName);
    }
    return errs::make("native keyring user home is unavailable");
}

errs::Result<std::string> ResolveNativeKeyringLockPath() {
    const uid_t uid = ::getuid();
    std::string home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    const int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    // A lookup error fails here, while a missing passwd entry (rc 0 and found null) falls back to
    // HOME.
    if (rc != 0) return errs::wrap_prefix("look up the current user", errs::sys(rc));
    if (found && found->pw_dir) {
        home = found->pw_dir;
    } else if (const char* h = std::getenv("HOME")) {
        home = h;
    }
    return NativeKeyringLockPathFor(std::to_string(uid), home, "/run/user");
}

std::vector<std::string> SanitizedHelperEnvironment(const std::vector<std::string>& environment,
                                                    const std::string& lock_path) {
    static constexpr std::string_view kPassed[] = {"HOME", "USER", "LOGNAME", "XDG_RUNTIME_DIR",
                                                   "DBUS_SESSION_BUS_ADDRESS"};
    std::vector<std::string> out;
    for (auto name : kPassed) {
        // When a name appears more than once, the last entry wins, so each passed name appears at
        // most once.
        const std::string* last = nullptr;
        for (const auto& e : environment) {
            if (env_name_is(e, name)) last = &e;
        }
        if (last) out.push_back(*last);
    }
    // Only the listed variables are passed, in kPassed order, followed by the helper mode and lock
    // path entries that MaybeRunHelper and ServePlatformKeyringHelper read.
    out.push_back(std::string(kHelperEnv) + "=1");
    out.push_back(std::string(kHelperLockEnv) + "=" + lock_path);
    return out;
}

PlatformBackend::PlatformBackend(std::string executable)
    : executable_(std::move(executable)), arguments_{std::string(kHelperMarker)}, ready_(SecretServiceReady) {
    auto lock = ResolveNativeKeyringLockPath();
    errs::Error lock_err;
    if (lock.ok()) {
        lock_path_ = *lock;
    } else {
        lock_err = lock.error();
    }
    errs::Error exe_err;
    if (executable_.empty()) exe_err = errs::make("native keyring helper executable is empty");
    // Both problems are kept in one error and returned by every later Run, not thrown by the
    // constructor.
    configuration_err_ = errs::join({lock_err, exe_err});
}

PlatformBackend::PlatformBackend(std::string executable, std::string lock_path,
                                 std::function<errs::Status(const ctx::Context&)> ready)
    : lock_path_(std::move(lock_path)),
      executable_(std::move(executable)),
      arguments_{std::string(kHelperMarker)},
      ready_(std::move(ready)) {
    if (executable_.empty()) configuration_err_ = errs::make("native keyring helper executable is empty");
}

// A backend built with an empty readiness function reports itself ready.
errs::Status PlatformBackend::Ready(const ctx::Context& c) { return ready_ ? ready_(c) : errs::Status(); }

errs::Status PlatformBackend::take_gate(const ctx::Context& c) {
    while (true) {
        {
            std::lock_guard<std::mutex> g(gate_mu_);
            if (gate_free_) {
                gate_free_ = false;
                return {};
            }
        }
        // Rechecks the gate about every 20 ms; it gives up only when the context has ended.
        if (!c.sleep_for(kPoll)) {
            if (c.done()) return c.err();
        }
    }
}

void PlatformBackend::give_gate() {
    std::lock_guard<std::mutex> g(gate_mu_);
    gate_free_ = true;
}

errs::Result<HelperResponse> PlatformBackend::Run(const ctx::Context& c, HelperRequest req) {
    if (configuration_err_) return configuration_err_;
    VX_RETURN_IF_ERROR(take_gate(c));
    struct GateReturn {
        PlatformBackend* b;
        ~GateReturn() { b->give_gate(); }
    } gate_return{this};

    std::vector<std::string> parent_env;
    // The environment is copied at each Run, so later changes to it in the parent reach the next
    // helper.
    for (char** e = environ; e && *e; ++e) parent_env.emplace_back(*e);
    Child child;
    VX_RETURN_IF_ERROR(
        start_helper(executable_, arguments_, SanitizedHelperEnvironment(parent_env, lock_path_), child));

    FirstLine first = read_first_line(c, child.out);
    if (first.context_ended) {
        child.kill_and_wait();
        return c.err();
    }
    // Anything but the exact readiness line means the helper does not hold the lock, so it is
    // killed before any request is sent.
    if (first.err || first.line != kReadyLine) {
        child.kill_and_wait();
        if (first.err) return first.err;
        return errs::make("native keyring helper returned an invalid readiness message");
    }
    if (c.done()) {
        child.kill_and_wait();
        return c.err();
    }

    req.version = kProtocolVersion;
    // The helper works no longer than this side waits for it: a helper left
    // waiting on the service would hold the cross-process lock for nothing.
    if (const auto left = c.remaining()) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*left).count();
        // For example, 1500 ms left gives 1500, and a deadline already past gives 1; with no
        // deadline the field is left unchanged.
        req.timeout_ms = uint32_t(std::clamp<long long>(ms, 1, UINT32_MAX));
    }
    const std::string frame = EncodeRequestFrame(req);
    // Checked before writing, while killing the helper is still harmless because it has not
    // received a request.
    if (frame.size() > kFrameLimit) {
        child.kill_and_wait();
        return errs::make("native keyring helper request is too large");
    }

    // From here on the helper is never killed: it may be working on the keyring.
    if (auto st = write_all_nosigpipe(child.in, frame); !st.ok()) {
        // A failed write does not kill the helper: it is left to exit on its own and is then
        // reaped.
        child.close_input();
        (void)child.wait();
        return st.error();
    }
    // Closing input gives the helper end of file, which ends its read of the request.
    child.close_input();

    // Output is drained to end of file before waiting, so a helper blocked on a full pipe can
    // still finish and exit.
    Drained out = drain(child.out, std::move(first.rest));
    child.close_output();
    auto exited = child.wait();
    // Read errors take precedence, then overflow, then a non-zero exit status, and only then is
    // the frame decoded.
    if (out.err) return out.err;
    if (out.overflow) return too_large_response();
    if (!exited.ok()) return exited.error();

    auto resp = DecodeResponseFrame(out.frame);
    if (!resp.ok()) return resp.error();
    if (resp->version != kProtocolVersion) {
        return errs::make("native keyring helper returned an unsupported response version");
    }
    VX_RETURN_IF_ERROR(CheckStatus(req.operation, *resp));
    return resp;
}

errs::Result<std::string> PlatformBackend::Get(const ctx::Context& c, const std::string& service,
                                               const std::string& account) {
    auto r = Run(c, HelperRequest{kProtocolVersion, "get", service, account, {}});
    if (!r.ok()) return r.error();
    // Any status other than ok and not_found is reported as the store being unavailable.
    if (r->status == "not_found") return ErrBackendNotFound();
    if (r->status == "ok") return r->value;
    return ports::ErrSecretStoreUnavailable();
}

errs::Status PlatformBackend::Set(const ctx::Context& c, const std::string& service, const std::string& account,
                                  const std::string& secret) {
    auto r = Run(c, HelperRequest{kProtocolVersion, "set", service, account, secret});
    if (!r.ok()) return r.error();
    if (r->status == "ok") return {};
    return ports::ErrSecretStoreUnavailable();
}

errs::Status PlatformBackend::Delete(const ctx::Context& c, const std::string& service, const std::string& account) {
    auto r = Run(c, HelperRequest{kProtocolVersion, "delete", service, account, {}});
    if (!r.ok()) return r.error();
    if (r->status == "not_found") return ErrBackendNotFound();
    if (r->status == "ok") return {};
    return ports::ErrSecretStoreUnavailable();
}

std::unique_ptr<KeyringStore> NewPlatform(const std::string& executable) {
    // Each store gets its own backend and so its own gate.
    return std::make_unique<KeyringStore>(std::make_shared<PlatformBackend>(executable), kDefaultTimeout);
}

// --- helper side -------------------------------------------------------------

int ServeHelper(const std::string& lock_path, ports::Locker& locker, iox::Reader& input, iox::Writer& output,
                const std::function<HelperResponse(const HelperRequest&)>& operation) {
    const auto slash = lock_path.rfind('/');
    // The path must be absolute and end in the lock file name, so the rfind cannot miss and substr
    // takes what follows the last slash.
    if (lock_path.empty() || lock_path[0] != '/' || lock_path.substr(slash + 1) != kLockFileName) return 1;

    const ctx::Context c = ctx::Context::background().with_cancel();
    std::optional<errs::Result<HelperRequest>> request;
    // The request is read on its own thread while the lock is taken, so the parent's write never
    // waits on the lock.
    std::thread reader([&] {
        auto data = iox::read_all(input, kFrameLimit);
        errs::Result<HelperRequest> r = data.ok() ? DecodeRequestFrame(*data)
                                                  : errs::Result<HelperRequest>(errs::make(
                                                        "native keyring helper request is too large"));
        // A bad or oversized request cancels the context that Acquire is given, so the helper need
        // not keep waiting for the lock.
        if (!r.ok()) c.cancel();
        request.emplace(std::move(r));
    });
    struct Joiner {
        std::thread& t;
        ~Joiner() {
            // Joins the reader on any early return, because a joinable thread that is destroyed
            // ends the process.
            if (t.joinable()) t.join();
        }
    } joiner{reader};

    auto lock = locker.Acquire(c, lock_path);
    if (!lock.ok()) return 1;
    struct Releaser {
        ports::Lock& l;
        ~Releaser() { (void)l.Release(); }
    } releaser{**lock};

    // The readiness line goes out only after the lock is held, which is what the parent waits for
    // before sending the request.
    if (!output.write(kReadyLine).ok()) return 1;
    // The reader ends when the parent closes its input or the frame limit is reached.
    reader.join();
    if (!request || !request->ok()) return 1;
    const HelperRequest& req = request->value();

    HelperResponse resp = operation(req);
    resp.version = kProtocolVersion;
    // A response that does not fit the operation is never sent; the parent then sees end of file
    // and exit status 1.
    if (!CheckStatus(req.operation, resp).ok()) return 1;
    const std::string frame = EncodeResponseFrame(resp);
    if (frame.size() > kFrameLimit) return 1;
    if (!output.write(frame).ok()) return 1;
    return 0;
}

int ServePlatformKeyringHelper(ports::Locker& locker, iox::Reader& input, iox::Writer& output) {
    const char* lock = std::getenv(std::string(kHelperLockEnv).c_str());
    // A missing variable becomes an empty path, which ServeHelper rejects with exit status 1.
    return ServeHelper(lock ? lock : "", locker, input, output, RunSecretServiceOperation);
}

std::optional<int> MaybeRunHelper(int argc, char** argv,
                                  const std::function<std::unique_ptr<ports::Locker>()>& make_locker) {
    const char* mode = std::getenv(std::string(kHelperEnv).c_str());
    // Helper mode needs the variable set to exactly "1" and the marker as the only argument; any
    // other invocation returns nullopt and runs normally.
    if (!mode || std::string_view(mode) != "1" || argc != 2 || std::string_view(argv[1]) != kHelperMarker) {
        return std::nullopt;
    }
    auto locker = make_locker();
    if (!locker) return 1;
    iox::FdReader in(0);
    iox::FdWriter out(1);
    return ServePlatformKeyringHelper(*locker, in, out);
}

}  // namespace vexamoor::keyring
