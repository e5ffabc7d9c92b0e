// Ensures the Function execution runtime published in a directory (a release
// tree as the release generator writes it) into a cache directory, once: the
// first run downloads from the tree through a file-backed HTTP client, a
// later one only verifies the cached entry. Prints the milliseconds and the
// process's peak RSS in KiB; bench/runtime-cache.sh times it.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/private_files.h"
#include "domains/release/runtime.h"

namespace {

// Answers GET https://bench.invalid/<path> with the file <root>/<path>.
class TreeClient final : public vexamoor::ports::HTTPClient {
public:
    explicit TreeClient(std::string root) : root_(std::move(root)) {}
    vexamoor::errs::Result<vexamoor::ports::HTTPResponse> Do(const vexamoor::ctx::Context&,
                                                             const vexamoor::ports::HTTPRequest& req) override {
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

private:
    std::string root_;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace vexamoor;
    if (argc != 4) {
        std::fprintf(stderr, "usage: runtime_cache_bench <release tree> <key> <cache root>\n");
        return 2;
    }
    TreeClient http(argv[1]);
    filesystem::Locker locker = filesystem::NewLocker(std::chrono::milliseconds(10));
    filesystem::PrivateFiles files;
    auto resolver = release::NewFunctionExecutionRuntimeResolver(
        &http, &locker, &files,
        release::FunctionExecutionRuntimeConfig{.Origin = "https://bench.invalid/",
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
