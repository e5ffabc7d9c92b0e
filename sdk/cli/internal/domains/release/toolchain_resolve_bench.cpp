// Resolves the Build toolchain published in a release tree (as the release
// generator writes it) from a cache directory: "online" acquires it through a
// file-backed HTTP client that counts requests, "offline" only verifies the
// cached entry. Prints the milliseconds, the process's peak RSS in KiB and
// the number of requests; bench/toolchain-resolve.sh times it.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "adapters/filesystem/private_files.h"
#include "adapters/process/process.h"
#include "domains/release/buildtoolchain_resolver.h"

namespace {

// Answers GET https://bench.invalid/<path> with the file <root>/<path>.
class TreeClient final : public vexamoor::ports::HTTPClient {
public:
    explicit TreeClient(std::string root) : root_(std::move(root)) {}
    vexamoor::errs::Result<vexamoor::ports::HTTPResponse> Do(const vexamoor::ctx::Context&,
                                                             const vexamoor::ports::HTTPRequest& req) override {
        ++requests;
        const std::string prefix = "https://bench.invalid/";
        std::ifstream in(root_ + "/" + req.URL.substr(prefix.size()), std::ios::binary);
        vexamoor::ports::HTTPResponse r;
        if (!in) {
            r.StatusCode = 404;
            return r;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        r.StatusCode = 200;
        r.Body = ss.str();
        return r;
    }
    int requests = 0;

private:
    std::string root_;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace vexamoor;
    if (argc != 5 || (std::strcmp(argv[4], "online") != 0 && std::strcmp(argv[4], "offline") != 0)) {
        std::fprintf(stderr, "usage: toolchain_resolve_bench <release tree> <key> <cache root> online|offline\n");
        return 2;
    }
    TreeClient http(argv[1]);
    filesystem::Locker locker = filesystem::NewLocker(std::chrono::milliseconds(10));
    filesystem::PrivateFiles private_files;
    filesystem::OS files;
    process::OS processes;
    release::BuildToolchainConfig config;
    config.Origin = "https://bench.invalid/";
    config.TrustedManifestKey = argv[2];
    config.CacheRoot = argv[3];
    config.CurrentVersion = "1.2.3";
    config.OS = "linux";
    config.Arch = "amd64";
    auto resolver = release::NewBuildToolchainResolver(
        release::BuildToolchainPorts{.http = &http,
                                     .process = &processes,
                                     .locker = &locker,
                                     .fs = &private_files,
                                     .files = &files,
                                     .tree = &files,
                                     .opener = &files},
        config);
    release::BuildToolchainOptions opts;
    opts.Offline = std::strcmp(argv[4], "offline") == 0;
    const auto start = std::chrono::steady_clock::now();
    auto resolved = resolver.Resolve(ctx::Context::background(), opts);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!resolved.ok()) {
        std::fprintf(stderr, "resolve: %s\n", errs::text(resolved.error()).c_str());
        return 1;
    }
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    std::printf("%.1f %ld %d\n", ms, ru.ru_maxrss, http.requests);
    return 0;
}
