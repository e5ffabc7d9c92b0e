// bench/dev-reload.sh: how long `vexamoor dev` takes to bring a changed
// child back. A checkout with 50 Functions (10 of them served over HTTP, the
// rest actions) and one App on the real pnpm and Vite; the test variant gets
// a signed runtime from a loopback origin whose serve executable answers HTTP.
// 20 edits of one function.py, each timed from the write until the loop
// reports the restarted serve process ready (it has answered a probe); then
// 5 edits of the root package.json, each until the restarted Vite is ready.
// Prints one line per measure and exits 1 when the p95 of the Function
// edits reaches 1.5 s or a package.json reload 3 s.
// Usage: dev_reload_bench VEXAMOOR_RELEASE_TEST NODE_TOOLS_DIR SOURCE_DIR (with VX_BINARY_DIR
// naming the build tree, for the fake platform)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/e2e/e2e_support.h"
#include "testsupport/release_origin.h"

namespace fs = std::filesystem;
using namespace vexamoor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFunctions = 50;
constexpr int kServed = 10;
constexpr int kFunctionEdits = 20;
constexpr int kPackageEdits = 5;

std::string slug(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "fn%02d", i);
    return b;
}

std::string source(int i, int generation) {
    // The checkout is on contract 2: every Function carries its identity.
    char id[40];
    std::snprintf(id, sizeof id, "0b7c6a52-2f49-4d36-9f55-%012d", i);
    std::string s = "import vexamoor\n\nfn = vexamoor.function(id=\"" + std::string(id) + "\")\n\n";
    if (i < kServed) {
        s += "@fn.get(\"/items\")\ndef items() -> int:\n    return " + std::to_string(generation) + "\n";
    } else {
        s += "@fn.action\ndef run() -> None:\n    ...\n";
    }
    return s;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size()) + 0.999999) - 1);
    return v[i];
}

int fail(const std::string& why) {
    std::fprintf(stderr, "dev_reload_bench: %s\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: dev_reload_bench VEXAMOOR_RELEASE_TEST NODE_TOOLS_DIR SOURCE_DIR");
    const std::string exe = fs::absolute(argv[1]).string(), tools = fs::absolute(argv[2]).string(),
                      src = fs::absolute(argv[3]).string();
    const char* python = std::getenv("VEXAMOOR_WORKSPACE_MODEL_PYTHON");
    if (!python || !*python) return fail("VEXAMOOR_WORKSPACE_MODEL_PYTHON must name a CPython 3.12");
    const auto& releases = testsupport::published_releases(true);
    if (releases.key.empty()) return fail("publishing the test releases failed: " + releases.error);
    testsupport::ReleaseOrigin origin(releases.dir);

    e2e::TempDir home;
    const std::string root = home.file("checkout");
    fs::copy(src + "/toolchain/workspace-build/nodeapp/testdata/node-app", root, fs::copy_options::recursive);
    e2e::write_file(root + "/apps/web/vite.config.mjs", "export default {}\n");
    e2e::write_file(root + "/pyproject.toml", "[project]\nname = \"ws\"\nversion = \"0.1.0\"\n");
    e2e::write_file(root + "/uv.lock", "version = 1\nrequires-python = \">=3.12\"\n\n[[package]]\nname = \"ws\"\n"
                                       "version = \"0.1.0\"\nsource = { virtual = \".\" }\n");
    for (int i = 0; i < kFunctions; ++i) {
        fs::create_directories(root + "/functions/" + slug(i));
        e2e::write_file(root + "/functions/" + slug(i) + "/function.py", source(i, 0));
    }
    const char* path = std::getenv("PATH");
    const std::string search = tools + "/node_modules/.bin:" + (path ? path : "/usr/bin:/bin");
    e2e::RunOptions install;
    install.env = e2e::scrubbed_environment({"PATH=" + search, "HOME=" + tools + "/home", "CI=true"});
    install.cwd = root;
    install.limit = 300s;
    const e2e::Outcome installed = e2e::run(tools + "/node_modules/.bin/pnpm",
                                            {"install", "--offline", "--frozen-lockfile", "--ignore-workspace",
                                             "--store-dir", tools + "/pnpm-store", "--reporter=silent"},
                                            install);
    if (installed.status != 0) return fail("pnpm install: " + installed.err);

    // The session: an environment token of the fake platform.
    e2e::FakePlatformProcess platform(R"({"tokens":["bench-token"]})");
    if (!platform.ok()) return fail("the fake platform did not start");
    const std::vector<std::string> env = e2e::scrubbed_environment(
        {"PATH=" + search, "VEXAMOOR_WORKSPACE_MODEL_PYTHON=" + std::string(python),
         "VEXAMOOR_CONFIG_HOME=" + home.file("config"), "XDG_CACHE_HOME=" + home.file("cache"),
         "VEXAMOOR_TOKEN=bench-token", "VEXAMOOR_HOST=" + platform.url(),
         "VEXAMOOR_TENANT_ID=7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6",
         "VEXAMOOR_TEST_RELEASE_ORIGIN=" + origin.url("runtime-serving"),
         "VEXAMOOR_TEST_RELEASE_KEY=" + releases.key,
         "VEXAMOOR_TEST_RELEASE_CA_FILE=" + testsupport::ReleaseOrigin::ca().ca_file(),
         "VEXAMOOR_TEST_TOOLCHAIN_VERSION=1.2.3"});
    fs::create_directories(home.file("config"));
    e2e::TempDir streams;
    e2e::LiveRun dev(exe, {"dev", "--no-browser"}, env, root, streams.path());
    std::vector<std::string> ready{"app web: ready\n"};
    for (int i = 0; i < kServed; ++i) ready.push_back("function " + slug(i) + ": ready\n");
    if (!dev.wait_for(ready, 180s)) return fail("the loop did not come up:\n" + dev.out() + dev.err());

    // Each edit waits for the scanner's next tick to have passed the last
    // one's picture, as an editor's saves would.
    // One edit: the times from the write until the change is seen, until the
    // child is being restarted and until it is ready again.
    struct Phases {
        double seen = 0, reloading = 0, ready = 0;
    };
    const auto edit = [&](const std::string& file, const std::string& text, const std::string& child,
                          Phases& out) -> bool {
        std::this_thread::sleep_for(1s);
        const size_t from = dev.out().size();
        const auto t0 = Clock::now();
        e2e::write_file(file, text);
        if (!dev.wait_for({"change detected: "}, 30s, from)) return false;
        out.seen = ms(Clock::now() - t0);
        if (!dev.wait_for({child + ": reloading\n"}, 30s, from)) return false;
        out.reloading = ms(Clock::now() - t0);
        const size_t reloaded = dev.out().find(child + ": reloading\n", from);
        if (!dev.wait_for({child + ": ready\n"}, 30s, reloaded)) return false;
        out.ready = ms(Clock::now() - t0);
        return true;
    };
    std::vector<Phases> function_edits(kFunctionEdits), package_edits(kPackageEdits);
    for (int n = 1; n <= kFunctionEdits; ++n) {
        if (!edit(root + "/functions/fn00/function.py", source(0, n), "function fn00", function_edits[n - 1])) {
            return fail("the Function was not restarted:\n" + dev.out());
        }
    }
    for (int n = 1; n <= kPackageEdits; ++n) {
        if (!edit(root + "/package.json", e2e::read_file(root + "/package.json") + "\n", "app web",
                  package_edits[n - 1])) {
            return fail("Vite was not restarted:\n" + dev.out());
        }
    }
    const auto column = [](const std::vector<Phases>& v, double Phases::*field) {
        std::vector<double> out;
        for (const auto& p : v) out.push_back(p.*field);
        return out;
    };
    const std::vector<double> function_ms = column(function_edits, &Phases::ready);
    const std::vector<double> package_ms = column(package_edits, &Phases::ready);
    dev.signal(SIGINT);
    if (dev.wait(60s) != 0) return fail("the loop did not end cleanly:\n" + dev.out() + dev.err());

    const double p50 = percentile(function_ms, 0.50), p95 = percentile(function_ms, 0.95);
    const double worst_package = *std::max_element(package_ms.begin(), package_ms.end());
    const double median_package = percentile(package_ms, 0.50);
    const bool ok = p95 < 1500 && worst_package < 3000;
    std::printf("function.py edit to restarted serve process ready, %d Functions, %d edits: p50 %.0f ms, p95 %.0f ms "
                "(budget 1500; median change seen %.0f ms, restart begun %.0f ms)\n",
                kFunctions, kFunctionEdits, p50, p95, percentile(column(function_edits, &Phases::seen), 0.5),
                percentile(column(function_edits, &Phases::reloading), 0.5));
    std::printf("root package.json edit to real Vite ready again, %d edits: median %.0f ms, worst %.0f ms (budget "
                "3000; median change seen %.0f ms, restart begun %.0f ms): %s\n",
                kPackageEdits, median_package, worst_package, percentile(column(package_edits, &Phases::seen), 0.5),
                percentile(column(package_edits, &Phases::reloading), 0.5), ok ? "ok" : "OVER BUDGET");
    return ok ? 0 : 1;
}
