// Child processes, scratch directories, loopback sockets and the private
// keyring of the end-to-end tests.
#include "testsupport/e2e/e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// The test program's own environment, copied by scrubbed_environment and handed unchanged to the
// fake platform.
extern char** environ;

namespace vexamoor::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Falls back when the variable is unset and also when it is set but empty, so VX_BINARY_DIR=""
// gives ".".
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Builds a null-terminated argv or envp array whose pointers point into the strings of `items`, so
// `items` must outlive the result and must not be resized meanwhile; the reference is non-const
// because data() must yield char*.
std::vector<char*> pointers(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Matches only a whole name followed by '=': "PATH=/bin" matches "PATH", while "PATHX=1" and a
// bare "PATH" do not.
bool name_is(const std::string& entry, const std::string& name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

// Writes to a child's closed standard input must not end the test program.
void ignore_sigpipe() {
    // The static local is initialised once even when run_parallel calls run() from several
    // threads; the SIGPIPE disposition is process-wide, so a write to a child's closed stdin fails
    // with EPIPE instead.
    static const bool once = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)once;
}

// Retries waitpid after EINTR and maps the result the way a shell does: a normal exit gives its
// code, death by signal gives 128 plus the signal, so SIGKILL (9) gives 137.
int wait_status(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Build and source directories come from VX_BINARY_DIR and VX_SOURCE_DIR, defaulting to the
// current directory; both executables are expected under bin/ of the build directory.
std::string binary_dir() { return env_or("VX_BINARY_DIR", "."); }
std::string source_dir() { return env_or("VX_SOURCE_DIR", "."); }
std::string vexamoor_path() { return binary_dir() + "/bin/vexamoor"; }
std::string fake_platform_path() { return binary_dir() + "/bin/vexamoor-fake-platform"; }

// Spawns `exe` with exactly options.env (the caller's environment is not inherited), pipes all
// three standard streams, writes options.input while collecting stdout and stderr, kills the child
// with SIGKILL once options.limit has passed, then reaps it.
Outcome run(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options) {
    ignore_sigpipe();
    Outcome r;
    // argv[0] is the executable path itself.
    std::vector<std::string> argv_store{exe};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    // Copied because pointers() needs mutable strings.
    std::vector<std::string> env_store = options.env;
    auto argv = pointers(argv_store);
    auto envp = pointers(env_store);

    int in[2], out[2], err[2];
    // Close-on-exec keeps these ends out of every child, including those spawned at the same time
    // by other run_parallel threads, which would otherwise hold a pipe open and delay EOF; dup2
    // onto 0, 1 and 2 clears the flag, so only the three intended copies survive exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // An empty cwd leaves the child in the test program's working directory.
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    // The parent then drops the child's ends of the pipes, so the read ends report EOF once the
    // child closes its own; if they stayed open, the loop below would run until the limit.
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        // On spawn failure only `err` carries the reason; `out` is empty and timed_out stays
        // false.
        r.err = std::string("spawn failed: ") + std::strerror(spawned);
        return r;
    }

    // The callback gets the pid before any input is written or output read.
    if (options.started) options.started(pid);
    // Standard input is written as the child reads it, alongside its output.
    std::string_view pending = options.input;
    // Empty input closes stdin at once, so the child reads EOF, unless hold_input keeps it open
    // but silent until the run ends.
    int input_fd = in[1];
    int held_fd = -1;  // standard input kept open after everything was written
    if (pending.empty()) {
        if (options.hold_input) {
            held_fd = input_fd;
        } else {
            ::close(input_fd);
        }
        input_fd = -1;
    } else {
        ::fcntl(input_fd, F_SETFL, ::fcntl(input_fd, F_GETFL) | O_NONBLOCK);
    }
    // One deadline covers the whole run, not each wait.
    const auto until = Clock::now() + options.limit;
    // A negative fd in the third slot makes poll ignore it once input is done.
    struct pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {input_fd, POLLOUT, 0}};
    // The loop ends when both output pipes reach EOF, not when the child exits, so a descendant
    // still holding stdout or stderr keeps it running until the limit.
    int open_fds = 2;
    while (open_fds > 0) {
        // On timeout the child is killed and later reaped, so status reads 137 with timed_out set.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            r.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // input_fd may have become -1 in the previous round.
        p[2].fd = input_fd;
        const int n = ::poll(p, 3, int(left));
        if (n < 0 && errno == EINTR) continue;
        // A poll timeout (0) loops back to the deadline check.
        if (n <= 0) continue;
        // POLLERR or POLLHUP on the write end means the child closed stdin; the write then fails
        // with EPIPE rather than EAGAIN, and the rest of the input is dropped.
        if (input_fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = ::write(input_fd, pending.data(), pending.size());
            if (w > 0) pending.remove_prefix(size_t(w));
            // EAGAIN keeps the unwritten rest for a later round.
            if (w < 0 && errno != EAGAIN) pending = {};
            if (pending.empty()) {
                if (options.hold_input) {
                    held_fd = input_fd;
                } else {
                    ::close(input_fd);
                }
                input_fd = -1;
            }
        }
        // Each round reads at most 8192 bytes per stream; anything left makes the next poll return
        // at once.
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[8192];
            const ssize_t got = ::read(p[i].fd, buf, sizeof buf);
            // An interrupted read skips this stream until the next round.
            if (got < 0 && errno == EINTR) continue;
            // EOF or a read error ends that stream and counts it down.
            if (got <= 0) {
                ::close(p[i].fd);
                p[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, size_t(got));
            }
        }
    }
    // Only after a timeout can read ends still be open here.
    for (int i = 0; i < 2; ++i) {
        if (p[i].fd >= 0) ::close(p[i].fd);
    }
    if (input_fd >= 0) ::close(input_fd);
    if (held_fd >= 0) ::close(held_fd);
    // Reaping after all descriptors are closed; after a timeout this collects the SIGKILL.
    r.status = wait_status(pid);
    return r;
}

// Runs every job and returns when all are done, on min(jobs, max(2, hardware threads)) threads;
// for example, 5 jobs on 4 cores start 4 threads, and the first to finish takes job 4. No jobs
// starts no threads, and a hardware count of 0 still allows 2.
void run_parallel(const std::vector<std::function<void()>>& jobs) {
    std::atomic<size_t> next{0};
    const size_t workers = std::min<size_t>(jobs.size(), std::max(2u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < workers; ++t) {
        threads.emplace_back([&] {
            // The atomic post-increment hands out each index to exactly one thread; an index past
            // the end ends that worker.
            for (size_t i = next++; i < jobs.size(); i = next++) jobs[i]();
        });
    }
    for (auto& t : threads) t.join();
}

// Starts from the test program's own environment, drops every VEXAMOOR_ variable and every
// variable named in `set`, then appends `set`. For example, with HOME=/root and VEXAMOOR_HOST=x
// present and set {"HOME=/tmp/a"}, the result keeps the other variables and ends with HOME=/tmp/a.
std::vector<std::string> scrubbed_environment(const std::vector<std::string>& set) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("VEXAMOOR_", 0) == 0) continue;
        bool replaced = false;
        for (const auto& s : set) {
            const auto eq = s.find('=');
            if (name_is(kv, s.substr(0, eq))) replaced = true;
        }
        if (!replaced) out.push_back(kv);
    }
    out.insert(out.end(), set.begin(), set.end());
    return out;
}

// Starts the child in the background with stdin from /dev/null and stdout and stderr written to
// files in `dir`, so a test can read its output while it runs. argv and envp are built before
// fork, because only calls like open, dup2, chdir, execve and _exit may follow fork in a threaded
// program.
LiveRun::LiveRun(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& cwd, const std::string& dir)
    : out_(dir + "/stdout"), err_(dir + "/stderr") {
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Failing to open a stream, change directory or exec exits with 127, which looks the same
        // as the program itself exiting 127.
        if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
}

// status_ is negative until wait() has reaped the child; a child still running is killed and
// waited for up to 10 s, so a failed test does not leave it behind.
LiveRun::~LiveRun() {
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        (void)wait(std::chrono::seconds(10));
    }
}

// Each call rereads the whole file, so it returns everything written so far.
std::string LiveRun::out() const { return read_file(out_); }
std::string LiveRun::err() const { return read_file(err_); }
void LiveRun::signal(int sig) const { ::kill(pid_, sig); }

// Polls stdout every 5 ms until every text occurs at or after offset `from`; gives up once the
// child has exited or the limit has passed. An empty `texts` succeeds at once, and passing the
// previous out().size() as `from` ignores earlier matches.
bool LiveRun::wait_for(const std::vector<std::string>& texts, std::chrono::milliseconds limit, size_t from) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        const std::string o = out();
        bool all = true;
        for (const auto& t : texts) all = all && o.size() >= from && o.find(t, from) != std::string::npos;
        if (all) return true;
        if (wait(std::chrono::milliseconds(0)) >= 0 || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Polls a non-blocking waitpid every 10 ms; a limit of 0 checks once. It returns the cached status
// after reaping, since a pid can be reaped only once, and a negative value while the child still
// runs.
int LiveRun::wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (status_ < 0) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

// kill(pid, 0) failing means no such process; otherwise the state letter two characters after the
// last ')' of /proc/<pid>/stat is read, rfind allowing a ')' inside the command name. In "1234
// (vexamoor) Z 1 ...", 'Z' marks an exited but unreaped process, which counts as gone.
bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    // A process that ends meanwhile fails the read (ESRCH): it is gone.
    const std::string s = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (s.empty()) return true;
    const auto close = s.rfind(')');
    return close != std::string::npos && close + 2 < s.size() && s[close + 2] == 'Z';
}

// SigCgt is a hex mask of caught signals with bit sig-1 for signal sig, so SIGTERM (15) is bit 14,
// 0x4000; a missing process or line gives false.
bool catches_signal(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (sig - 1)) & 1u;
    }
    return false;
}

bool port_answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// mkdtemp creates a fresh mode-0700 directory; on failure path_ is empty and the destructor
// removes nothing.
TempDir::TempDir() {
    char tmpl[] = "/tmp/vx-e2e-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    path_ = made ? made : "";
}

// The error_code overload keeps a failed removal from throwing out of a destructor.
TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

// A missing or unreadable file yields an empty string, which process_gone relies on.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates any existing file; errors are not reported.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Writes the seed into its own scratch directory and starts the fake platform with that path,
// stdin from /dev/null, stdout on a pipe, stderr and environment inherited. It waits up to 120 s
// for a first line; EOF, timeout or spawn failure leaves url_ empty.
FakePlatformProcess::FakePlatformProcess(const std::string& seed_json) {
    const std::string seed = dir_.file("seed.json");
    write_file(seed, seed_json);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> argv_store{fake_platform_path(), seed};
    auto argv = pointers(argv_store);
    const int spawned = ::posix_spawn(&pid_, argv_store[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (spawned != 0) {
        pid_ = -1;
        ::close(out[0]);
        return;
    }
    // The first line is the base URL, printed once the server listens.
    std::string line;
    const auto until = Clock::now() + std::chrono::seconds(120);
    struct pollfd p = {out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, size_t(n));
    }
    ::close(out[0]);
    // Only the text before the first newline is kept; anything read after it is discarded.
    if (const auto nl = line.find('\n'); nl != std::string::npos) url_ = line.substr(0, nl);
}

// SIGTERM, then a wait with no time bound.
FakePlatformProcess::~FakePlatformProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    (void)wait_status(pid_);
}

// Sends `request` unaltered to a loopback port and returns every byte received until the server
// closes, an error or the limit; a refused connection gives "", and a timeout returns what arrived
// so far.
std::string raw_exchange(int port, const std::string& request, std::chrono::milliseconds limit) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return got;
    }
    // Sending and reading take turns, so that a server that answers before
    // it has read everything cannot stall the exchange.
    size_t sent = 0;
    bool sending = true;
    const auto until = Clock::now() + limit;
    for (;;) {
        // Half-closing after the last byte, or at once for an empty request, lets the server see
        // the end of the request while the answer is still read.
        if (sending && sent == request.size()) {
            ::shutdown(fd, SHUT_WR);
            sending = false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        struct pollfd p = {fd, short(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
        if (p.revents & POLLOUT) {
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += size_t(n);
            // A send error such as a reset stops sending but not reading, so an early answer is
            // still collected; MSG_NOSIGNAL avoids SIGPIPE.
            if (n < 0 && errno != EAGAIN) sending = false;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[65536];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            // Zero bytes means the server closed its side, which ends the exchange.
            if (n == 0 || (n < 0 && errno != EAGAIN)) break;
            if (n > 0) got.append(buf, size_t(n));
        }
    }
    ::close(fd);
    return got;
}

// Binding to port 0 makes the kernel pick a free loopback port, which is released without ever
// listening, so a connect to it is refused unless something else takes it meanwhile; any failure
// returns 0.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

// Accepts connections on a kernel-chosen loopback port from a background thread and keeps each
// open without reading or writing, so a client connects but never gets an answer. If setup fails,
// no thread starts and port_ keeps its initial value.
SilentListener::SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
        struct pollfd p = {fd_, POLLIN, 0};
        while (!stop_.load()) {
            // The 20 ms poll bounds how long the destructor waits for stop_ to be seen.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // held_ is touched only by this thread until the destructor has joined it, so it needs
            // no lock.
            held_.push_back(c);  // read nothing, answer nothing, keep it open
            std::lock_guard<std::mutex> g(mu_);
            ++accepted_;
            cv_.notify_all();
        }
    });
}

// Joining before closing keeps the thread from accepting on or storing into a closed descriptor.
SilentListener::~SilentListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int c : held_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
}

int SilentListener::accepted() const {
    std::lock_guard<std::mutex> g(mu_);
    return accepted_;
}

// The predicate is checked first, so a count already reached returns true at once.
bool SilentListener::wait_accepted(int n, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, limit, [&] { return accepted_ >= n; });
}

PrivateKeyring::PrivateKeyring(const std::string& mode)
    : testsupport::PrivateBus(source_dir() + "/sdk/cli/internal/adapters/keyring/testdata/private-bus.sh", mode) {}

// Runs the executable with stdin on a pseudo-terminal and stdout and stderr on pipes, for up to
// 120 s. `answers` are (prompt, reply) pairs used in order: once stderr contains the next prompt,
// the reply and a newline are typed. For a prompt not listed in `echoed`, typing also waits until
// the terminal's echo is off, so the reply is hidden. `display` collects what the terminal shows.
TerminalRun run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& answers,
                            const std::vector<std::string>& echoed) {
    TerminalRun r;
    // O_NOCTTY keeps the new terminal from becoming the test program's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return r;
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int out[2], err[2];
    if (slave < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return r;
    std::vector<std::string> argv_store{vexamoor_path()};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<std::string> env_store = env;
    std::vector<char*> argv, envp;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, slave, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv_store[0].c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) return r;

    // Reads the settings through the parent's own slave descriptor; the child shares the same
    // terminal, so its echo change shows here.
    auto echo_off = [&] {
        struct termios t {};
        return ::tcgetattr(slave, &t) == 0 && !(t.c_lflag & ECHO);
    };
    size_t next = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    struct pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {master, POLLIN, 0}};
    while ((p[0].fd >= 0 || p[1].fd >= 0) && std::chrono::steady_clock::now() < until) {
        const bool visible = next < answers.size() &&
                             std::find(echoed.begin(), echoed.end(), answers[next].first) != echoed.end();
        if (next < answers.size() && r.outcome.err.find(answers[next].first) != std::string::npos &&
            (visible || echo_off())) {
            const std::string line = answers[next++].second + "\n";
            // A short write leaves the loop; with the pipes still open, that counts as a timeout
            // below.
            if (::write(master, line.data(), line.size()) != ssize_t(line.size())) break;
        }
        // The 10 ms poll rechecks prompts and echo even when no output arrives.
        if (::poll(p, 3, 10) <= 0) continue;
        for (int i = 0; i < 3; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t got = ::read(p[i].fd, buf, sizeof buf);
            if (got <= 0) {
                // The terminal master is kept for the final drain; only its slot stops being
                // polled.
                if (i < 2) ::close(p[i].fd);
                p[i].fd = -1;
                continue;
            }
            std::string& to = i == 0 ? r.outcome.out : i == 1 ? r.outcome.err : r.display;
            to.append(buf, size_t(got));
        }
    }
    // Pipes still open mean the deadline passed or typing failed.
    if (p[0].fd >= 0 || p[1].fd >= 0) {
        r.outcome.timed_out = true;
        ::kill(pid, SIGKILL);
    }
    for (int i = 0; i < 2; ++i) {
        if (p[i].fd >= 0) ::close(p[i].fd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // What the terminal still holds after the child ended.
    for (;;) {
        struct pollfd m = {master, POLLIN, 0};
        char buf[4096];
        if (::poll(&m, 1, 0) <= 0) break;
        const ssize_t got = ::read(master, buf, sizeof buf);
        if (got <= 0) break;
        r.display.append(buf, size_t(got));
    }
    ::close(slave);
    ::close(master);
    return r;
}

}  // namespace vexamoor::e2e
