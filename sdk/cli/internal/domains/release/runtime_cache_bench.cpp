// Ensures the Function execution runtime published in a directory (a release
// tree as the release generator writes it) into a cache directory, once: the
// first run downloads from the tree through a file-backed HTTP client, a
// later one only verifies the cached entry. Prints the milliseconds and the
// process's peak RSS in KiB; bench/runtime-cache.sh times it.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/private_files.h"
#include "domains/release/bench_tree_client.h"
#include "domains/release/runtime.h"


int main(int argc, char** argv) {
    using namespace vexamoor;
    if (argc != 4) {
        std::fprintf(stderr, "usage: runtime_cache_bench <release tree> <key> <cache root>\n");
        return 2;
    }
    release::bench::TreeClient http(argv[1]);
    filesystem::Locker locker = filesystem::NewLocker(std::chrono::milliseconds(10));
    filesystem::PrivateFiles files;
    auto resolver = release::NewFunctionExecutionRuntimeResolver(
        &http, &locker, &files,
        release::FunctionExecutionRuntimeConfig{.Origin = release::bench::kOrigin,
                                                .TrustedManifestKey = argv[2],
                                                .CacheRoot = argv[3],
                                                .CurrentVersion = "1.2.3",
                                                .OS = "linux",
                                                .Arch = "amd64"});
    const auto c = ctx::Context::background();
    const auto start = std::chrono::steady_clock::now();
    auto cached = resolver.Ensure(c, false);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!cached.ok()) {
        std::fprintf(stderr, "cached: %s\n", errs::text(cached.error()).c_str());
        return 1;
    }
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    std::printf("%.1f %ld\n", ms, ru.ru_maxrss);
    return 0;
}
