// Test fixtures of the keyring package: a flock locker behind the Locker
// port, temporary directories, the path of the running test program (which
// doubles as the helper executable) and a private session bus.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ctx/context.h"
#include "ports/failure.h"
#include "ports/files.h"

namespace vexamoor::keyring::testing {

// An advisory lock file through the port, polled every 10 ms.
class FlockLocker final : public ports::Locker {
public:
    errs::Result<std::unique_ptr<ports::Lock>> Acquire(const ctx::Context& c, const std::string& path) override {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        while (true) {
            if (c.done()) return errs::join({ports::ErrLockUnavailable(), c.err()});
            const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) return errs::make("open lock");
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::unique_ptr<ports::Lock>(new Held(fd));
            ::close(fd);
            c.sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    struct Held final : ports::Lock {
        explicit Held(int fd) : fd(fd) {}
        ~Held() override { (void)Release(); }
        errs::Status Release() override {
            if (fd >= 0) ::close(fd);
            fd = -1;
            return {};
        }
        int fd;
    };
};

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vx-keyring-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string self_executable() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

inline std::string test_data(const std::string& name) {
    const char* d = std::getenv("VX_TEST_DATA");
    return std::string(d ? d : "testdata") + "/" + name;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_script(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/bash\n" << body;
    ::chmod(path.c_str(), 0700);
}

// A private session bus (see testdata/private-bus.sh) whose address replaces
// DBUS_SESSION_BUS_ADDRESS of this process while the fixture lives. Closing
// the script's input ends the bus and its service.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& mode) {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        const std::string script = test_data("private-bus.sh");
        std::string dir = dir_.path();
        char* argv[] = {const_cast<char*>("/bin/bash"), const_cast<char*>(script.c_str()),
                        const_cast<char*>(dir.c_str()), const_cast<char*>(mode.c_str()), nullptr};
        ::posix_spawn(&pid_, "/bin/bash", &fa, &attr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(in[0]);
        stdin_ = in[1];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            address_ = read_file(dir_.file("address"));
            if (!address_.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old, had_ = true;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateBus() {
        if (had_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ <= 0) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(-pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(-pid_, SIGKILL);  // anything the session left behind in its group
    }
    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string address_, saved_;
    bool had_ = false;
};

}  // namespace vexamoor::keyring::testing
