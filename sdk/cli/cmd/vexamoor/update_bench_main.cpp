// Memory benchmark of the self-update: the test variant of the executable
// updates a copy of itself from a signed 100 MiB archive served over TLS on
// 127.0.0.1; its peak resident memory must stay under twice the archive's
// size plus 32 MiB. Exits 1 when the update fails or the budget is missed.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "domains/release/release_testing.h"

using namespace vexamoor;
namespace rt = vexamoor::release::testutil;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: update_bench path/to/vexamoor-release-test\n");
        return 2;
    }
    // Incompressible content, so that the archive is as large as the executable.
    constexpr size_t kExecutable = 100u << 20;
    std::string executable(kExecutable, '\0');
    std::mt19937_64 rng(42);
    for (size_t i = 0; i + 8 <= executable.size(); i += 8) {
        const uint64_t v = rng();
        std::memcpy(executable.data() + i, &v, 8);
    }
    const std::string archive = rt::valid_archive(executable).gz();
    executable = {};

    rt::TestKey key;
    rt::ReleaseOrigin origin;
    origin.publish(key, "/", "1.2.3", archive, "stable");

    const auto dir = std::filesystem::temp_directory_path() / ("vx-update-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string copy = (dir / "vexamoor").string();
    std::filesystem::copy_file(argv[1], copy);
    ::chmod(copy.c_str(), 0755);

    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(),
                                          "VEXAMOOR_TEST_RELEASE_ORIGIN=" + origin.origin("/"),
                                          "VEXAMOOR_TEST_RELEASE_KEY=" + key.public_base64(),
                                          "VEXAMOOR_TEST_RELEASE_CA_FILE=" + rt::ReleaseOrigin::ca().ca_file()};
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const char* args[] = {copy.c_str(), "update", "--version", "1.2.3", nullptr};
        ::execve(copy.c_str(), const_cast<char* const*>(args), envp.data());
        _exit(127);
    }
    // The child's own high-water mark, read while it runs: the rusage of a
    // forked child would also count the pages it shared with this process
    // (which holds the served release) before it executed the update.
    int status = 0;
    long peak_kib = 0;
    const std::string status_file = "/proc/" + std::to_string(pid) + "/status";
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        std::ifstream in(status_file);
        bool updater = false;  // the child has executed the copy (before, it is a copy of this process)
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Name:", 0) == 0) updater = line.find("vexamoor") != std::string::npos;
            if (updater && line.rfind("VmHWM:", 0) == 0) peak_kib = std::max(peak_kib, std::stol(line.substr(6)));
        }
        ::usleep(2000);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::uintmax_t installed = std::filesystem::file_size(copy);
    std::filesystem::remove_all(dir);

    const long budget_kib = long(2 * archive.size() / 1024) + 32 * 1024;
    const bool updated = WIFEXITED(status) && WEXITSTATUS(status) == 0 && installed == kExecutable;
    const bool within = peak_kib > 0 && peak_kib < budget_kib;
    std::printf("update from a %.1f MiB archive: %s in %.2f s, peak RSS %ld KiB, budget %ld KiB (2x archive + 32 MiB): %s\n",
                double(archive.size()) / (1 << 20), updated ? "installed" : "FAILED", secs, peak_kib, budget_kib,
                within ? "ok" : "EXCEEDED");
    return updated && within ? 0 : 1;
}
