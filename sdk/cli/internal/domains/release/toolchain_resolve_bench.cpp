// Resolves the Build toolchain published in a release tree (as the release
// generator writes it) from a cache directory: "online" acquires it through a
// file-backed HTTP client that counts requests, "offline" only verifies the
// cached entry. Prints the milliseconds, the process's peak RSS in KiB and
// the number of requests; bench/toolchain-resolve.sh times it.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "adapters/filesystem/private_files.h"
#include "adapters/process/process.h"
#include "domains/release/bench_tree_client.h"
#include "domains/release/buildtoolchain_resolver.h"


int main(int argc, char** argv) {
    using namespace vexamoor;
    if (argc != 5 || (std::strcmp(argv[4], "online") != 0 && std::strcmp(argv[4], "offline") != 0)) {
        std::fprintf(stderr, "usage: toolchain_resolve_bench <release tree> <key> <cache root> online|offline\n");
        return 2;
    }
    release::bench::TreeClient http(argv[1]);
    filesystem::Locker locker = filesystem::NewLocker(std::chrono::milliseconds(10));
    filesystem::PrivateFiles private_files;
    filesystem::OS files;
    process::OS processes;
    release::BuildToolchainConfig config;
    config.Origin = release::bench::kOrigin;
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
