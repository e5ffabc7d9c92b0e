/*
 * Runs a private D-Bus session for tests. It starts a given bash script with a fresh temporary
 * directory and a mode, in a session of its own, with the script's stdin held on a pipe. The
 * script and this object share files in that directory: the script writes the bus address to
 * "address" and the service pid to "service.pid", and hold_start places or removes a "hold-start"
 * marker. While the object lives, this process's DBUS_SESSION_BUS_ADDRESS points at the bus; the
 * destructor restores the earlier value, ends the script and removes the directory.
 */
#include "testsupport/private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vexamoor::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Checks each PATH entry for an executable file of that name; an unset or empty PATH falls back to
// "/usr/bin:/bin".
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path && *path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace

bool PrivateBus::keyring_available() { return on_path("gnome-keyring-daemon") && on_path("dbus-run-session"); }

PrivateBus::PrivateBus(const std::string& script, const std::string& mode) {
    char tmpl[] = "/tmp/vx-bus-XXXXXX";
    // Any early return leaves address_ empty, so the environment variable is not changed.
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    int in[2];
    // O_CLOEXEC keeps the write end out of the script. The read end is duplicated onto the
    // script's stdin, and that copy does not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const std::string log = dir_ + "/bus.log";  // the bus daemon's own complaints
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session makes the script leader of its own process group, so kill(-pid_) later reaches
    // everything it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::string bash = "/bin/bash", s = script, d = dir_, m = mode;
    char* argv[] = {bash.data(), s.data(), d.data(), m.data(), nullptr};
    if (::posix_spawn(&pid_, "/bin/bash", &fa, &attr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    stdin_ = in[1];
    if (pid_ <= 0) return;
    // The script publishes the address (by rename) once its service answers.
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        address_ = read_file(dir_ + "/address");
        if (!address_.empty()) break;
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The old value is saved before the override so the destructor can restore it.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old, had_ = true;
    if (!address_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateBus::~PrivateBus() {
    if (had_) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), 1);
    } else if (!address_.empty()) {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    if (stdin_ >= 0) ::close(stdin_);  // the script stops the service and the bus
    // Waits up to 10 s for the script to exit, then kills its whole group and reaps it.
    if (pid_ > 0) {
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > until) {
                ::kill(-pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(-pid_, SIGKILL);  // anything the session left behind in its group
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool PrivateBus::service_started() const { return !read_file(dir_ + "/service.pid").empty(); }

bool PrivateBus::stop_service() {
    const std::string pid_file = dir_ + "/service.pid";
    // atoi of an empty or garbled file gives 0, which is rejected before any signal is sent.
    const pid_t pid = ::atoi(read_file(pid_file).c_str());
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return false;
    std::filesystem::remove(pid_file);
    // Gone once the bus has taken its name back: asked of the bus itself, in
    // order after the disconnection it has seen.
    const std::string ask = "DBUS_SESSION_BUS_ADDRESS='" + address_ +
                            "' dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                            "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null";
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        // Once the process is gone, the bus is asked whether the name still has an owner. Only a
        // reply containing "boolean false" counts as stopped; otherwise it retries every 20 ms for
        // up to 20 s.
        if (::kill(pid, 0) != 0) {
            std::string answer;
            if (FILE* p = ::popen(ask.c_str(), "r")) {
                char buf[512];
                size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) answer.append(buf, n);
                ::pclose(p);
            }
            if (answer.find("boolean false") != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void PrivateBus::hold_start(bool held) {
    const std::string marker = dir_ + "/hold-start";
    if (held) {
        // Creates the marker as a file holding one newline.
        std::ofstream(marker).put('\n');
    } else {
        std::filesystem::remove(marker);
    }
}

// Points HOME and the XDG directories below the temporary directory, so a child's config, data,
// cache and runtime files land there.
std::vector<std::string> PrivateBus::child_environment() const {
    const std::string home = dir_ + "/home";
    return {"DBUS_SESSION_BUS_ADDRESS=" + address_,
            "HOME=" + home,
            "XDG_RUNTIME_DIR=" + dir_ + "/run",
            "XDG_DATA_HOME=" + home + "/.local/share",
            "XDG_CONFIG_HOME=" + home + "/.config",
            "XDG_CACHE_HOME=" + home + "/.cache"};
}

}  // namespace vexamoor::testsupport
