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
#include "testsupport/private_bus.h"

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
// DBUS_SESSION_BUS_ADDRESS of this process while the fixture lives. MODE
// "keyring" runs gnome-keyring, "empty" no service, "fake:BEHAVIOUR" the
// scripted service.
class PrivateBus : public testsupport::PrivateBus {
public:
    explicit PrivateBus(const std::string& mode) : testsupport::PrivateBus(test_data("private-bus.sh"), mode) {}
};

}  // namespace vexamoor::keyring::testing
