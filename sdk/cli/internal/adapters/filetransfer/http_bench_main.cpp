// Loopback benchmark of the HTTP adapters: a 256 MiB download streamed to a
// file must keep the process's peak memory under 64 MiB, and 1,000
// sequential small requests must reuse connections. Exits 1 when either
// budget is missed.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "adapters/filetransfer/filetransfer.h"
#include "adapters/httpclient/client.h"
#include "testsupport/http_server.h"

using namespace vexamoor;
using namespace std::chrono_literals;

namespace {

// This is getrusage's high-water mark for the whole process, and the budget check reads it as KiB.
// The loopback server runs in the same process, so its memory counts too.
long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main() {
    constexpr int64_t kSize = 256LL * 1024 * 1024;
    testsupport::HttpServer srv;
    srv.route("GET", "/big", [](testsupport::Exchange& ex) {
        // The header announces all 268435456 bytes up front. The body then goes out as 256 writes
        // of one 1 MiB chunk, so the server never holds more than one chunk at a time.
        ex.write_raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n");
        const std::string chunk(1 << 20, 'b');
        for (int64_t sent = 0; sent < kSize; sent += static_cast<int64_t>(chunk.size())) ex.write_raw(chunk);
    });
    srv.route("GET", "/small", [](testsupport::Exchange& ex) { ex.respond(200, {}, "{\"ok\":true}"); });

    bool ok = true;
    const auto dir = std::filesystem::temp_directory_path() / ("vx-http-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const long before = peak_rss_kib();
    auto transfer = filetransfer::New(600s);
    auto t0 = std::chrono::steady_clock::now();
    // The limit equals the body size, and the limit is inclusive.
    auto got = transfer->Download(ctx::Context::background(), srv.url("/big"), (dir / "big.bin").string(), kSize);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long peak = peak_rss_kib();
    // The directory is removed before the result is checked, so a failed run leaves no 256 MiB
    // file behind.
    std::filesystem::remove_all(dir);
    if (!got.ok() || *got != kSize) {
        std::printf("download: FAILED %s\n", got.ok() ? "short" : errs::text(got.error()).c_str());
        ok = false;
    } else {
        // 64 * 1024 KiB is the 64 MiB budget, matching the 65536 KiB in the report.
        const bool within = peak < 64 * 1024;
        ok = ok && within;
        // The body is 256 MiB, so 256 / secs gives the throughput in MiB/s.
        std::printf("download 256 MiB to a file: %.2f s (%.0f MiB/s), peak RSS %ld KiB (before %ld KiB), budget 65536 KiB: %s\n",
                    secs, 256 / secs, peak, before, within ? "ok" : "EXCEEDED");
    }

    // These small requests go through the plain HTTP client rather than the transfer client.
    auto client = httpclient::New(30s);
    const int connections_before = srv.connections();
    t0 = std::chrono::steady_clock::now();
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
        ports::HTTPRequest req;
        req.URL = srv.url("/small");
        auto r = client->Do(ctx::Context::background(), req);
        if (!r.ok() || r->StatusCode != 200) ++failures;
    }
    const double small_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The difference in the server's connection count shows how many new connections the 1000
    // requests opened. Exactly one means every request after the first reused it.
    const int opened = srv.connections() - connections_before;
    const bool reused = failures == 0 && opened == 1;
    ok = ok && reused;
    std::printf("1000 sequential small requests: %.3f s (%.0f us each), %d failed, %d connection(s) opened: %s\n",
                small_secs, small_secs * 1e6 / 1000, failures, opened, reused ? "ok" : "NOT REUSED");
    // Exit status 0 only when both budgets hold, and 1 otherwise.
    return ok ? 0 : 1;
}
