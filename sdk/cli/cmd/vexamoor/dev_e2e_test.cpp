// End-to-end runs of `vexamoor dev`: the built executable in a scratch
// checkout with two Apps (served by a fake pnpm that runs Python's file
// server), Functions with HTTP, action and sync surfaces and a Query,
// against the fake platform for the session, the Lakehouse catalogue and the
// viewer. The loop's lines are compared with golden files (testdata/dev) once
// the Apps are ready and the command is interrupted or hung up on; refusals
// must come before anything binds. With the test variant and a signed runtime
// whose serve executable answers HTTP, a Function is served and reloaded on an
// edit. The RealVite case runs the real pnpm and Vite instead of the fake pnpm
// (CTest vexamoor_dev_vite_e2e, after the build tree's npm install).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/e2e/dev_e2e_support.h"
#include "testsupport/e2e/e2e_profile.h"
#include "testsupport/e2e/e2e_support.h"
#include "testsupport/golden.h"
#include "testsupport/release_origin.h"

namespace vexamoor::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "vxe2e-dev-token";
constexpr const char* kLinked = "de7de7de-0000-4000-8000-000000000001";
constexpr const char* kSales = "5a1e5000-0000-4000-8000-0000000000d1";

std::string python312() {
    const char* p = std::getenv("VEXAMOOR_WORKSPACE_MODEL_PYTHON");
    EXPECT_TRUE(p && *p) << "VEXAMOOR_WORKSPACE_MODEL_PYTHON must name a CPython 3.12";
    return p ? p : "";
}

std::vector<pid_t> pids_in(const std::string& path) {
    std::vector<pid_t> out;
    std::istringstream in(read_file(path));
    for (long p; in >> p;) out.push_back(pid_t(p));
    return out;
}

// Every occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The digits that follow `prefix` in a run of `count` characters of `set`
// (count 0: as many as there are), each replaced by `placeholder`.
std::string masked(const std::string& text, const std::string& prefix, const std::string& set, size_t count,
                   const std::string& placeholder) {
    std::string out;
    size_t pos = 0;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, pos)) {
        const size_t start = at + prefix.size();
        size_t end = start;
        while (end < text.size() && set.find(text[end]) != std::string::npos && (count == 0 || end - start < count)) {
            ++end;
        }
        out += text.substr(pos, start - pos);
        if (end > start && (count == 0 || end - start == count)) {
            out += placeholder;
            pos = end;
        } else {
            pos = start;
        }
    }
    return out + text.substr(pos);
}

// A supervision event: "<app|function> <slug>: <state>" with an optional
// " (<detail>)".
bool is_event(const std::string& line) {
    if (line.rfind("app ", 0) != 0 && line.rfind("function ", 0) != 0) return false;
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) return false;
    const std::string rest = line.substr(colon + 2);
    for (const std::string state : {"starting", "ready", "problem", "reloading", "stopped"}) {
        if (rest == state || rest.rfind(state + " (", 0) == 0) return true;
    }
    return false;
}

// The loop's lines with ports, the platform's address and the studio id
// made stable, the lines of the loop task in order, then the supervision
// events (which interleave with them) sorted.
std::string normalised(const std::string& out, const std::string& platform_url) {
    std::string text = replaced(out, platform_url, "PLATFORM");
    text = masked(text, "127.0.0.1:", "0123456789", 0, "PORT");
    text = masked(text, "studio-", "0123456789abcdef", 16, "ID");
    std::string loop_lines, events;
    std::vector<std::string> sorted;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (is_event(line)) {
            sorted.push_back(line);
        } else {
            loop_lines += line + "\n";
        }
    }
    std::sort(sorted.begin(), sorted.end());
    for (const auto& l : sorted) events += l + "\n";
    return "# the loop's lines, in order\n" + loop_lines + "# supervision events, sorted\n" + events;
}

std::string golden_path(const std::string& name) {
    return source_dir() + "/sdk/cli/cmd/vexamoor/testdata/dev/" + name + ".golden";
}

class DevE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        platform_ = new FakePlatformProcess(dev_seed(kToken, kLinked, kSales));
        const auto& releases = testsupport::published_releases(true);
        if (!releases.key.empty()) origin_ = new testsupport::ReleaseOrigin(releases.dir);
    }
    static void TearDownTestSuite() {
        delete platform_;
        platform_ = nullptr;
        delete origin_;
        origin_ = nullptr;
    }
    // The test variant's settings for the signed runtime whose serve
    // executable answers HTTP.
    static std::vector<std::string> serving_runtime() {
        return {"VEXAMOOR_TEST_RELEASE_ORIGIN=" + origin_->url("runtime-serving"),
                "VEXAMOOR_TEST_RELEASE_KEY=" + testsupport::published_releases(true).key,
                "VEXAMOOR_TEST_RELEASE_CA_FILE=" + testsupport::ReleaseOrigin::ca().ca_file(),
                "VEXAMOOR_TEST_TOOLCHAIN_VERSION=1.2.3"};
    }
    static std::string release_test_path() { return binary_dir() + "/bin/vexamoor-release-test"; }
    void SetUp() override {
        ASSERT_TRUE(platform_->ok());
        ASSERT_NE(origin_, nullptr) << testsupport::published_releases(true).error;
        write_fake_pnpm(home_.file("bin"), kRecordDevChild);
        fs::create_directories(home_.file("config"));
    }

    // The child's environment: the fake pnpm first on the search path, the
    // model's interpreter, a private configuration and cache, and (when
    // authenticated) the environment token for the fake platform's Tenant.
    std::vector<std::string> environment(bool authenticated, std::vector<std::string> more = {}) const {
        const char* path = std::getenv("PATH");
        std::vector<std::string> set = {"PATH=" + home_.file("bin") + ":" + (path ? path : "/usr/bin:/bin"),
                                        "VEXAMOOR_WORKSPACE_MODEL_PYTHON=" + python312(),
                                        "VEXAMOOR_CONFIG_HOME=" + home_.file("config"),
                                        "XDG_CACHE_HOME=" + home_.file("cache"),
                                        "DEV_E2E_CHILDREN=" + home_.file("children")};
        if (authenticated) {
            set.push_back("VEXAMOOR_TOKEN=" + std::string(kToken));
            set.push_back("VEXAMOOR_HOST=" + platform_->url());
            set.push_back("VEXAMOOR_TENANT_ID=" + std::string(kFakeTenant));
        }
        for (const auto& m : more) {
            const std::string name = m.substr(0, m.find('=') + 1);
            std::erase_if(set, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
            set.push_back(m);
        }
        return scrubbed_environment(set);
    }
    std::string checkout(bool linked) const {
        const std::string root = home_.file("checkout");
        write_dev_checkout(root, kLinked, linked ? platform_->url() : "");
        return root;
    }
    std::vector<std::string> sessions(const std::string& root) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root + "/.vexamoor/dev/sessions", ec)) {
            out.push_back(e.path().filename().string());
        }
        return out;
    }

    TempDir home_;
    static FakePlatformProcess* platform_;
    static testsupport::ReleaseOrigin* origin_;
};

FakePlatformProcess* DevE2E::platform_ = nullptr;
testsupport::ReleaseOrigin* DevE2E::origin_ = nullptr;

// Start-up in order up to the Apps (and, with the serving runtime and a
// session, the HTTP Function) being ready, then an interrupt or a hang-up:
// "shutting down", every child stopped, the session record gone, exit 0
// with nothing on standard error. The plain executable has no release
// origin, so it cannot prepare the Function runtime.
TEST_F(DevE2E, StartsServesAndShutsDownInOrder) {
    struct Case {
        std::string name;
        bool authenticated;
        int sig;
        bool runtime;
    };
    const Case cases[] = {
        {"linked-interrupt", true, SIGINT, false},
        {"linked-hangup", true, SIGHUP, false},
        {"runtime-linked-interrupt", true, SIGINT, true},
        {"runtime-unauthenticated-hangup", false, SIGHUP, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_.file("checkout"));
        fs::remove(home_.file("children"));
        const std::string root = checkout(c.authenticated);
        TempDir streams;
        LiveRun dev(c.runtime ? release_test_path() : vexamoor_path(), {"dev", "--no-browser"},
                    environment(c.authenticated, c.runtime ? serving_runtime() : std::vector<std::string>{}), root,
                    streams.path());
        std::vector<std::string> ready{"app shop: ready", "app admin: ready"};
        if (c.runtime && c.authenticated) ready.push_back("function orders: ready");
        ASSERT_TRUE(dev.wait_for(ready, 60s)) << dev.out() << dev.err();
        // While it runs, the session record names this loop and the Apps answer.
        const auto records = sessions(root);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(masked(records[0], "studio-", "0123456789abcdef", 16, "ID"), "studio-ID.json");
        const auto children = pids_in(home_.file("children"));
        EXPECT_EQ(children.size(), 2u);

        dev.signal(c.sig);
        EXPECT_EQ(dev.wait(60s), 0) << dev.out() << dev.err();
        EXPECT_EQ(dev.err(), "");
        const std::string got = normalised(dev.out(), platform_->url());
        const std::string diff = testsupport::CheckGolden(golden_path(c.name), got);
        EXPECT_TRUE(diff.empty()) << diff << "\n" << got;
        EXPECT_TRUE(sessions(root).empty());
        for (pid_t p : children) EXPECT_TRUE(process_gone(p)) << "child " << p << " outlived the loop";
    }
}

// Refusals that must come before the loop binds anything or starts a child:
// exit 2 with the reason, no session record, no App started.
TEST_F(DevE2E, RefusesBeforeBinding) {
    struct Case {
        std::string name;
        bool authenticated;
        bool linked;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"lakehouse without credentials", false, true, {"dev", "--lakehouse", "sales"},
         "--lakehouse requires an authenticated linked Workspace so the default can be resolved inside its catalog; "
         "run `vexamoor workspace link <workspace>` here first"},
        {"lakehouse without a link", true, false, {"dev", "--lakehouse", "sales"},
         "--lakehouse requires an authenticated linked Workspace so the default can be resolved inside its catalog; "
         "run `vexamoor workspace link <workspace>` here first"},
        {"lakehouse not in the catalogue", true, true, {"dev", "--lakehouse", "ledger"},
         "--lakehouse \"ledger\" does not match a Lakehouse in the linked Workspace"},
        {"port on a stable App port", false, false, {"dev", "--port", "47101", "--app-port-base", "47100"},
         "--port 47101 conflicts with the stable App port assigned to shop; choose a different --port or "
         "--app-port-base"},
        {"port out of range", false, false, {"dev", "--port", "70000"}, "--port must be between 0 and 65535"},
        {"wildcard host", false, false, {"dev", "--host", "0.0.0.0"},
         "--host must name a specific interface; wildcard addresses such as 0.0.0.0 expose the dev loop beyond the "
         "intended trusted network"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_.file("checkout"));
        fs::remove(home_.file("children"));
        const std::string root = checkout(c.linked);
        RunOptions o;
        o.env = environment(c.authenticated);
        o.cwd = root;
        const Outcome r = run(vexamoor_path(), c.args, o);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        // dev's standard output is the loop's lines: no legacy notice.
        EXPECT_EQ(r.err, c.err + "\n");
        EXPECT_EQ(r.out.find("studio:"), std::string::npos) << r.out;
        EXPECT_TRUE(sessions(root).empty());
        EXPECT_FALSE(fs::exists(home_.file("children")));
    }
}

// With a signed runtime whose serve executable answers HTTP, the HTTP
// Function is served beside the Apps; an edit of its source reloads it and
// nothing else; an interrupt stops it with the rest.
TEST_F(DevE2E, ServesAndReloadsAnHTTPFunction) {
    const std::string root = checkout(true);
    TempDir streams;
    LiveRun dev(release_test_path(), {"dev", "--no-browser"}, environment(true, serving_runtime()), root,
                streams.path());
    ASSERT_TRUE(dev.wait_for({"app shop: ready", "app admin: ready", "function orders: ready"}, 60s))
        << dev.out() << dev.err();
    const std::string before = dev.out();
    const int port = number_after(before, "function orders: supervising HTTP process on 127.0.0.1:");
    ASSERT_GT(port, 0) << before;
    EXPECT_TRUE(port_answers(port));
    // Only the Function with an HTTP surface is served.
    EXPECT_EQ(before.find("function ledger"), std::string::npos) << before;

    write_file(root + "/functions/orders/function.py", kDevOrdersFunction + "\n# edited\n");
    ASSERT_TRUE(dev.wait_for({"change detected: functions/orders/function.py\n",
                              "function orders: source changed, reloading\n", "function orders: reloading\n"},
                             60s))
        << dev.out();
    const size_t reloaded = dev.out().find("function orders: reloading\n");
    EXPECT_TRUE(dev.wait_for({"function orders: ready\n"}, 60s, reloaded)) << dev.out();
    EXPECT_EQ(dev.out().find("app shop: reloading"), std::string::npos) << dev.out();

    dev.signal(SIGINT);
    EXPECT_EQ(dev.wait(60s), 0) << dev.out() << dev.err();
    const std::string out = dev.out();
    EXPECT_NE(out.find("shutting down\n"), std::string::npos) << out;
    EXPECT_NE(out.find("function orders: stopped\n"), std::string::npos) << out;
    EXPECT_TRUE(sessions(root).empty());
    EXPECT_FALSE(port_answers(port)) << "the Function's server outlived the loop";
    for (pid_t p : pids_in(home_.file("children"))) EXPECT_TRUE(process_gone(p)) << "child " << p << " outlived the loop";
}

// Requests that no browser sends on its own but any page can make it send,
// and requests no browser sends at all: a field longer than the server's
// parsed header holds (a value, a name, a preflight naming a long header,
// twenty large cookies), two Host headers, a target that is not a path.
// Each is refused on its own connection; the loop serves on, and an
// interrupt still stops every child and removes the session record.
TEST_F(DevE2E, RefusesMalformedRequestsAndServesOn) {
    const std::string root = checkout(true);
    TempDir streams;
    LiveRun dev(vexamoor_path(), {"dev", "--no-browser"}, environment(true), root, streams.path());
    ASSERT_TRUE(dev.wait_for({"app shop: ready", "app admin: ready"}, 60s)) << dev.out() << dev.err();
    const int port = number_after(dev.out(), "studio: protocol v1 on http://127.0.0.1:");
    ASSERT_GT(port, 0) << dev.out();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string studio = "GET /studio/ HTTP/1.1\r\nHost: " + host + "\r\n";
    std::string cookies = "Cookie: ";
    for (int i = 0; i < 20; ++i) cookies += (i ? "; c" : "c") + std::to_string(i) + "=" + std::string(3900, 'v');
    struct Case {
        std::string name;
        std::string request;
        std::string status;
    };
    const Case cases[] = {
        {"a value of 65,535 bytes", studio + "X-Big: " + std::string(65535, 'b') + "\r\n\r\n", "431"},
        {"a name of 65,535 bytes", studio + std::string(65535, 'n') + ": v\r\n\r\n", "431"},
        {"a preflight naming a header of 70,000 characters",
         "OPTIONS /v1/session HTTP/1.1\r\nHost: " + host +
             "\r\nOrigin: http://127.0.0.1:9\r\nAccess-Control-Request-Method: POST\r\n"
             "Access-Control-Request-Headers: " +
             std::string(70000, 'x') + "\r\n\r\n",
         "431"},
        {"twenty cookies of 3,900 bytes", studio + cookies + "\r\n\r\n", "431"},
        // Refused for want of an Origin; the trailer comes with the body
        // that the server reads and drops after the answer.
        {"a chunked trailer of 65,535 bytes",
         "POST /v1/session HTTP/1.1\r\nHost: " + host +
             "\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nX-Big: " + std::string(65535, 't') +
             "\r\n\r\n",
         "403"},
        {"two Host headers", studio + "Host: evil.example\r\n\r\n", "400"},
        {"an absolute-form target",
         "GET http://evil.example:" + std::to_string(port) + "/studio/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         "400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = raw_exchange(port, c.request);
        EXPECT_EQ(got.rfind("HTTP/1.1 " + c.status + " ", 0), 0u) << got.substr(0, 300);
        EXPECT_EQ(raw_exchange(port, studio + "\r\n").rfind("HTTP/1.1 200 ", 0), 0u)
            << "the loop stopped serving:\n" << dev.out() << dev.err();
    }

    const auto children = pids_in(home_.file("children"));
    EXPECT_EQ(children.size(), 2u);
    dev.signal(SIGINT);
    EXPECT_EQ(dev.wait(60s), 0) << dev.out() << dev.err();
    EXPECT_TRUE(sessions(root).empty());
    for (pid_t p : children) {
        EXPECT_TRUE(process_gone(p)) << "child " << p << " outlived the loop";
        if (!process_gone(p)) ::kill(p, SIGKILL);
    }
}

// The processes whose command line carries "--port <port>" (pnpm exec and
// the Vite it runs for one App).
std::set<pid_t> serving_port(int port) {
    std::set<pid_t> out;
    const std::string needle = std::string("--port") + '\0' + std::to_string(port) + '\0';
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read as empty when the process ends meanwhile (the read fails with ESRCH).
        const std::string cmd = read_file(e.path() / "cmdline");
        if (cmd.find(needle) != std::string::npos && !process_gone(pid_t(std::stol(name)))) out.insert(pid_t(std::stol(name)));
    }
    return out;
}

// Once with the real tools: pnpm 10.27.0 and Vite from npm, installed into
// the build tree by the node_build_tools fixture. The App reaches ready; an
// edit of the root package.json reloads it with no Vite of the old
// generation left; stopping the loop frees the App's port.
TEST_F(DevE2E, RealViteReloadsOnARootPackageEdit) {
    const std::string tools = node_tools();
    if (tools.empty() || !fs::exists(tools + "/node_modules/.bin/pnpm") || !fs::exists(tools + "/pnpm-store")) {
        GTEST_SKIP() << "pnpm and Vite are not installed in the build tree (scripts/install-build-tools needs node "
                        "and npm)";
    }
    const std::string root = home_.file("vite-checkout");
    fs::copy(source_dir() + "/toolchain/workspace-build/nodeapp/testdata/node-app", root,
             fs::copy_options::recursive);
    write_file(root + "/apps/web/vite.config.mjs", "export default {}\n");
    const std::string search = node_tools_search(tools);
    const Outcome installed = pnpm_install_offline(tools, root);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

    TempDir streams;
    LiveRun dev(vexamoor_path(), {"dev", "--no-browser"}, environment(false, {"PATH=" + search}), root,
                streams.path());
    ASSERT_TRUE(dev.wait_for({"app web: ready\n"}, 120s)) << dev.out() << dev.err();
    const std::string started = dev.out();
    const int port = number_after(started, "app web: starting Vite dev server at http://127.0.0.1:");
    ASSERT_GT(port, 0) << started;
    EXPECT_TRUE(port_answers(port));
    const std::set<pid_t> first = serving_port(port);
    EXPECT_FALSE(first.empty());

    write_file(root + "/package.json", read_file(root + "/package.json") + "\n");
    ASSERT_TRUE(dev.wait_for({"node dependencies changed: reloading every App dev server\n", "app web: reloading\n"},
                             60s))
        << dev.out();
    const size_t reloaded = dev.out().find("app web: reloading\n");
    ASSERT_TRUE(dev.wait_for({"app web: ready\n"}, 60s, reloaded)) << dev.out();
    const std::set<pid_t> second = serving_port(port);
    EXPECT_EQ(second.size(), first.size());
    for (pid_t p : first) EXPECT_TRUE(process_gone(p)) << "a Vite of the first generation is still running: " << p;

    dev.signal(SIGINT);
    EXPECT_EQ(dev.wait(60s), 0) << dev.out() << dev.err();
    EXPECT_FALSE(port_answers(port)) << "the App's port is still taken";
    for (pid_t p : second) EXPECT_TRUE(process_gone(p)) << "Vite outlived the loop: " << p;
}

}  // namespace
}  // namespace vexamoor::e2e
