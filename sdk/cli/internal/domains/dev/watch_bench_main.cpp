// Times the change watcher: primes a scanner over a checkout, then prints the
// fastest of five further scans in milliseconds (bench/dev-watch.sh).
#include <chrono>
#include <cstdio>

#include "adapters/filesystem/os.h"
#include "domains/dev/watcher.h"
#include "errs/error.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dev_watch_bench ROOT\n");
        return 2;
    }
    vexamoor::filesystem::OS files;
    vexamoor::dev::scanner s(files, argv[1]);
    if (auto first = s.Scan(); !first.ok()) {
        std::fprintf(stderr, "%s\n", vexamoor::errs::text(first.error()).c_str());
        return 1;
    }
    double best = 1e18;
    size_t stamped = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto got = s.Scan();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!got.ok() || !got->empty()) return 1;
        best = ms < best ? ms : best;
    }
    if (auto m = s.stamp(); m.ok()) stamped = m->size();
    std::printf("%zu %.2f\n", stamped, best);
    return 0;
}
