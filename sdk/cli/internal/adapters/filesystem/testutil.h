// Helpers shared by the file adapter's tests: scratch directories, small file
// utilities and child processes (plain or under a dropped user id) whose
// outcome comes back to the test as text.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "testsupport/fork.h"

namespace vexamoor::filesystem::testutil {

// Removes path and everything below it, making directories writable first.
inline void remove_tree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);
        if (DIR* d = ::opendir(path.c_str())) {
            std::vector<std::string> names;
            while (const dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            ::closedir(d);
            for (const auto& n : names) remove_tree(path + "/" + n);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// A fresh directory under /dev/shm (else TMPDIR or /tmp), removed with its content at the end.
class TempDir {
public:
    TempDir() {
        // Memory-backed when available: the transaction syncs often, and
        // waiting for a disk adds nothing to what the tests can observe.
        const char* t = std::getenv("TMPDIR");
        std::string base = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : (t && *t ? t : "/tmp");
        std::string tmpl = base + "/vx-fs-XXXXXX";
        char* made = ::mkdtemp(tmpl.data());
        if (!made) std::abort();
        path_ = made;
        char real[PATH_MAX];
        if (::realpath(path_.c_str(), real)) path_ = real;
    }
    ~TempDir() { remove_tree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

inline void write_file(const std::string& path, const std::string& data, mode_t mode = 0644) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd, data.data(), data.size()), ssize_t(data.size()));
    ::fchmod(fd, mode);
    ::close(fd);
}

inline std::string read_file(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::close(fd);
    return out;
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t perm_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return mode_t(-1);
    return st.st_mode & 07777;
}

// The permission bits of path as four octal digits ("0755").
inline std::string perm_text(const std::string& path) {
    char b[8];
    std::snprintf(b, sizeof b, "%04o", unsigned(perm_of(path)));
    return b;
}

// The names in dir, sorted; none when it cannot be read.
inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

inline void mkdir_p(const std::string& path, mode_t mode = 0755) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
    }
    ::chmod(path.c_str(), mode);
}

// A symbolic link at path pointing at target, as written.
inline void symlink(const std::string& target, const std::string& path) {
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
}

// Copies the tree under from to to (directories, regular files and links).
inline void copy_tree(const std::string& from, const std::string& to) {
    struct stat st {};
    ASSERT_EQ(::lstat(from.c_str(), &st), 0) << from;
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(from.c_str(), target, sizeof target);
        ASSERT_GE(n, 0) << from;
        symlink(std::string(target, size_t(n)), to);
    } else if (S_ISDIR(st.st_mode)) {
        mkdir_p(to);
        DIR* d = ::opendir(from.c_str());
        ASSERT_NE(d, nullptr) << from;
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
        for (const auto& n : names) copy_tree(from + "/" + n, to + "/" + n);
    } else {
        write_file(to, read_file(from), st.st_mode & 0777);
    }
}

// Whether /proc/locks shows the process pid queued for a whole-file lock
// (flock(2)) that another holder has: a wait on a condition, not on time.
inline bool waiting_for_flock(pid_t pid) {
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string index, arrow, kind;
        if (!(words >> index >> arrow >> kind) || arrow != "->" || kind != "FLOCK") continue;
        std::string advisory, mode;
        pid_t who = 0;
        if (words >> advisory >> mode >> who && who == pid) return true;
    }
    return false;
}

// Polls cond every 10 ms for up to a minute; whether it held.
inline bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 6000; ++i) {
        if (cond()) return true;
        ::usleep(10000);
    }
    return cond();
}

// Sets the file-creation mask for one scope.
class Umask {
public:
    explicit Umask(mode_t m) : old_(::umask(m)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

struct ChildOutcome {
    bool exited = false;
    int status = -1;  // exit status, or the signal number when !exited
    std::string report;
};

// Runs body in a forked child. The body returns "" on success or a failure
// description; the child sends it back through a pipe and exits at once
// (without running the parent's exit handlers).
inline ChildOutcome run_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        testsupport::close_inherited_descriptors({fds[1]});
        const std::string r = body();
        (void)!::write(fds[1], r.data(), r.size());
        ::_exit(r.empty() ? 0 : 1);
    }
    ::close(fds[1]);
    ChildOutcome out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.report.append(buf, size_t(n));
    ::close(fds[0]);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    out.exited = WIFEXITED(st);
    out.status = out.exited ? WEXITSTATUS(st) : WTERMSIG(st);
    return out;
}

// The unprivileged identity tests run as: "nobody" when the test runs as root.
inline uid_t unprivileged_uid() {
    const passwd* pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}
inline gid_t unprivileged_gid() {
    const group* gr = ::getgrnam("nogroup");
    return gr ? gr->gr_gid : 65534;
}

// Runs body in a child that has no privileges over file modes: as root it
// drops to nobody/nogroup (without supplementary groups) first; as another
// user it runs as that user. prepare (run in the parent before the fork)
// receives the uid and gid the body will run as, so the test can hand it its
// scratch directory. Fails the test if privileges cannot be dropped.
inline std::string run_unprivileged(const std::function<std::string()>& body) {
    ChildOutcome out = run_child([&]() -> std::string {
        if (::geteuid() == 0) {
            const gid_t g = unprivileged_gid();
            if (::setgroups(0, nullptr) != 0) return std::string("setgroups: ") + std::strerror(errno);
            if (::setresgid(g, g, g) != 0) return std::string("setresgid: ") + std::strerror(errno);
            if (::setresuid(unprivileged_uid(), unprivileged_uid(), unprivileged_uid()) != 0) {
                return std::string("setresuid: ") + std::strerror(errno);
            }
            if (::geteuid() == 0 || ::setuid(0) == 0) return "privileges were not dropped";
        }
        return body();
    });
    if (!out.exited) return "unprivileged child ended by signal " + std::to_string(out.status);
    if (out.status != 0 && out.report.empty()) return "unprivileged child exited " + std::to_string(out.status);
    return out.report;
}

// Hands a scratch directory to the identity run_unprivileged runs as.
inline void give_to_unprivileged(const std::string& path) {
    if (::geteuid() != 0) return;
    ::lchown(path.c_str(), unprivileged_uid(), unprivileged_gid());
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (DIR* d = ::opendir(path.c_str())) {
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
        for (const auto& n : names) give_to_unprivileged(path + "/" + n);
    }
}

// This test program started again to run only the test gtest_filter names,
// with env ("NAME=value") over the inherited environment, as the
// unprivileged user when asked and running as root. Its standard output
// (and error, with merge_stderr) arrives on fd. Everything is prepared
// before the fork: between fork and exec the child only redirects, drops
// privileges and execs, since another thread may hold a lock at the fork.
struct TestChild {
    pid_t pid = -1;
    int fd = -1;
};
struct TestChildResult {
    int status = 0;
    std::string out;
};
inline TestChild start_test_child(const std::string& gtest_filter, const std::vector<std::string>& env,
                                  bool unprivileged, bool merge_stderr) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view kv(*e);
        const std::string_view name = kv.substr(0, kv.find('='));
        bool replaced = false;
        for (const auto& x : env) replaced = replaced || std::string_view(x).substr(0, x.find('=')) == name;
        if (!replaced) env_text.emplace_back(kv);
    }
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& kv : env_text) envp.push_back(kv.data());
    envp.push_back(nullptr);
    const std::string filter = "--gtest_filter=" + gtest_filter;
    const char* argv[] = {"test-child", filter.c_str(), nullptr};
    const bool drop = unprivileged && ::geteuid() == 0;
    const gid_t g = drop ? unprivileged_gid() : 0;
    const uid_t u = drop ? unprivileged_uid() : 0;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        if (merge_stderr) ::dup2(fds[1], 2);
        if (drop && (::setgroups(0, nullptr) != 0 || ::setresgid(g, g, g) != 0 || ::setresuid(u, u, u) != 0)) ::_exit(90);
        ::execve("/proc/self/exe", const_cast<char* const*>(argv), envp.data());
        ::_exit(91);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// Reads the child's output to its end and waits for it.
inline TestChildResult finish_test_child(const TestChild& child) {
    TestChildResult r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(child.fd, buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
    ::close(child.fd);
    while (::waitpid(child.pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}

}  // namespace vexamoor::filesystem::testutil
