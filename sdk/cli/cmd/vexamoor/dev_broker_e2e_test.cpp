// `vexamoor dev`'s local broker from real pages: the test variant in a
// scratch checkout linked to the fake platform, its App served (by a fake
// pnpm running Python's file server) from the broker's browser fixture page,
// its HTTP Function served from a signed runtime. Headless Chromium then
// loads the page from the App's dev server: it mints, queries the fake
// platform's lake area and calls the Function's route, each through a real
// preflight; pages on another port, on https, in a sandboxed frame and under
// a rebinding host name read no answer
// (sdk/cli/internal/domains/dev/testdata/broker-page-test.mjs, external mode).
// And the template catalogue's list App, copied from its templated-apps test
// Workspace, served by the real pnpm and Vite under `vexamoor dev`: the
// catalogue's binding tests for the local adapter under Vitest, then the App
// in Chromium, against the broker and the fake platform's lake area answering
// in the App's record shape.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/e2e/dev_e2e_support.h"
#include "testsupport/e2e/e2e_profile.h"
#include "testsupport/e2e/e2e_support.h"
#include "testsupport/release_origin.h"

namespace vexamoor::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "vxe2e-broker-token";
constexpr const char* kLinked = "b70ce400-0000-4000-8000-000000000001";
constexpr const char* kSales = "b70ce400-0000-4000-8000-0000000000d1";

TEST(DevBrokerE2E, AppPagesInChromium) {
    const std::string tools = node_tools();
    if (tools.empty() || !fs::exists(tools + "/node_modules/playwright-core/index.mjs")) {
        GTEST_SKIP() << "playwright-core is not installed in the build tree";
    }
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no Chromium at /usr/bin/chromium";
    const char* python = std::getenv("VEXAMOOR_WORKSPACE_MODEL_PYTHON");
    ASSERT_TRUE(python && *python) << "VEXAMOOR_WORKSPACE_MODEL_PYTHON must name a CPython 3.12";
    const auto& releases = testsupport::published_releases(true);
    ASSERT_FALSE(releases.key.empty()) << releases.error;
    testsupport::ReleaseOrigin origin(releases.dir);
    FakePlatformProcess platform(dev_seed(kToken, kLinked, kSales));
    ASSERT_TRUE(platform.ok());

    TempDir home;
    write_fake_pnpm(home.file("bin"));
    fs::create_directories(home.file("config"));

    // The checkout: the App "shop" whose dev server serves the fixture pages,
    // and the HTTP Function "orders".
    const std::string root = home.file("checkout");
    const std::string fixtures = source_dir() + "/sdk/cli/internal/domains/dev/testdata";
    fs::create_directories(root + "/apps/shop/src");
    write_checkout_manifests(root);
    write_file(root + "/apps/shop/src/main.tsx", "export {}\n");
    write_file(root + "/apps/shop/vite.config.ts", "export default {}\n");
    write_file(root + "/apps/shop/index.html", read_file(fixtures + "/broker-page.html"));
    write_file(root + "/apps/shop/framed.html", read_file(fixtures + "/broker-framed.html"));
    fs::create_directories(root + "/functions/orders");
    write_file(root + "/functions/orders/function.py",
               "import vexamoor\n\nfn = vexamoor.function()\n\n@fn.get(\"/orders\")\ndef list_orders() -> int:\n"
               "    ...\n");
    fs::create_directories(root + "/.vexamoor");
    write_file(root + "/.vexamoor/link.json", link_json(kLinked, platform.url()));

    const char* path = std::getenv("PATH");
    const std::vector<std::string> env = scrubbed_environment({
        "PATH=" + home.file("bin") + ":" + (path ? path : "/usr/bin:/bin"),
        "VEXAMOOR_WORKSPACE_MODEL_PYTHON=" + std::string(python),
        "VEXAMOOR_CONFIG_HOME=" + home.file("config"),
        "XDG_CACHE_HOME=" + home.file("cache"),
        "VEXAMOOR_TOKEN=" + std::string(kToken),
        "VEXAMOOR_HOST=" + platform.url(),
        "VEXAMOOR_TENANT_ID=" + std::string(kFakeTenant),
        "VEXAMOOR_TEST_RELEASE_ORIGIN=" + origin.url("runtime-serving"),
        "VEXAMOOR_TEST_RELEASE_KEY=" + releases.key,
        "VEXAMOOR_TEST_RELEASE_CA_FILE=" + testsupport::ReleaseOrigin::ca().ca_file(),
        "VEXAMOOR_TEST_TOOLCHAIN_VERSION=1.2.3",
    });
    TempDir streams;
    LiveRun dev(binary_dir() + "/bin/vexamoor-release-test", {"dev", "--no-browser"}, env, root, streams.path());
    ASSERT_TRUE(dev.wait_for({"app shop: ready", "function orders: ready"}, 120s)) << dev.out() << dev.err();
    const std::string out = dev.out();
    const int app_port = number_after(out, "app shop: starting Vite dev server at http://127.0.0.1:");
    const int broker_port = number_after(out, "studio: protocol v1 on http://127.0.0.1:");
    ASSERT_GT(app_port, 0) << out;
    ASSERT_GT(broker_port, 0) << out;

    RunOptions page;
    page.env = scrubbed_environment({"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "HOME=" + home.path()});
    page.cwd = home.path();
    page.limit = 240s;
    const Outcome got =
        run("/usr/bin/node",
            {fixtures + "/broker-page-test.mjs", "external", "http://127.0.0.1:" + std::to_string(broker_port),
             "http://127.0.0.1:" + std::to_string(app_port), "sales", "orders", tools, home.file("page")},
            page);
    EXPECT_EQ(got.status, 0) << got.out << got.err << "\nthe loop printed:\n" << dev.out() << dev.err();

    dev.signal(SIGINT);
    EXPECT_EQ(dev.wait(60s), 0) << dev.out() << dev.err();
}

// Copies a Workspace without its installed node_modules.
void copy_sources(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path target = to / fs::relative(it->path(), from);
        if (it->path().filename() == "node_modules") {
            it.disable_recursion_pending();
        } else if (it->is_symlink()) {
            fs::copy_symlink(it->path(), target);
        } else if (it->is_directory()) {
            fs::create_directories(target);
        } else {
            fs::copy_file(it->path(), target);
        }
    }
}

TEST(DevBrokerE2E, TemplatedListAppAndBinding) {
    const std::string tools = node_tools();
    if (tools.empty() || !fs::exists(tools + "/node_modules/.bin/pnpm") || !fs::exists(tools + "/pnpm-store") ||
        !fs::exists(tools + "/node_modules/.bin/vitest")) {
        GTEST_SKIP() << "pnpm, Vite and Vitest are not installed in the build tree";
    }
    const char* templated = std::getenv("VX_TEMPLATED_APPS");
    ASSERT_TRUE(templated && fs::exists(std::string(templated) + "/apps/roster"))
        << "VX_TEMPLATED_APPS must name the catalogue's templated-apps test Workspace";
    const char* python = std::getenv("VEXAMOOR_WORKSPACE_MODEL_PYTHON");
    ASSERT_TRUE(python && *python) << "VEXAMOOR_WORKSPACE_MODEL_PYTHON must name a CPython 3.12";
    const std::string catalogue = source_dir() + "/toolchain/workspace-templates/testdata";
    const std::string page_test = source_dir() + "/sdk/cli/internal/domains/dev/testdata/list-app-page-test.mjs";
    const std::string search = node_tools_search(tools);
    TempDir home;

    // The platform's answers to the list Query, in its record shape.
    RunOptions node;
    node.env = scrubbed_environment({"PATH=" + search, "HOME=" + home.path()});
    node.cwd = home.path();
    node.limit = 60s;
    const Outcome answers = run("/usr/bin/node", {page_test, "answers", catalogue}, node);
    ASSERT_EQ(answers.status, 0) << answers.out << answers.err;
    FakePlatformProcess platform(dev_seed(kToken, kLinked, kSales, "Main", "main", R"(,"query_answers":)" + answers.out));
    ASSERT_TRUE(platform.ok());

    // The fixture: the list App's Workspace linked to the fake platform, its
    // node dependencies installed from the lockfile.
    const std::string root = home.file("checkout");
    copy_sources(templated, root);
    for (const char* other : {"plain", "board", "record"}) fs::remove_all(root + "/apps/" + other);
    fs::remove_all(root + "/apps/roster/test");
    fs::create_directories(root + "/.vexamoor");
    write_file(root + "/.vexamoor/link.json", link_json(kLinked, platform.url()));
    const Outcome installed = pnpm_install_offline(tools, root);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    fs::create_directories(root + "/apps/roster/test");
    fs::copy_file(catalogue + "/binding-broker.test.ts", root + "/apps/roster/test/binding-broker.test.ts");
    fs::copy_file(catalogue + "/vitest.config.mjs", root + "/apps/roster/vitest.config.mjs",
                  fs::copy_options::overwrite_existing);

    fs::create_directories(home.file("config"));
    const std::vector<std::string> env = scrubbed_environment({
        "PATH=" + search,
        "HOME=" + home.path(),
        "VEXAMOOR_WORKSPACE_MODEL_PYTHON=" + std::string(python),
        "VEXAMOOR_CONFIG_HOME=" + home.file("config"),
        "XDG_CACHE_HOME=" + home.file("cache"),
        "VEXAMOOR_TOKEN=" + std::string(kToken),
        "VEXAMOOR_HOST=" + platform.url(),
        "VEXAMOOR_TENANT_ID=" + std::string(kFakeTenant),
    });
    TempDir streams;
    LiveRun dev(vexamoor_path(), {"dev", "--no-browser"}, env, root, streams.path());
    ASSERT_TRUE(dev.wait_for({"app roster: ready"}, 120s)) << dev.out() << dev.err();
    const std::string out = dev.out();
    const int app_port = number_after(out, "app roster: starting Vite dev server at http://127.0.0.1:");
    const int broker_port = number_after(out, "studio: protocol v1 on http://127.0.0.1:");
    ASSERT_GT(app_port, 0) << out;
    ASSERT_GT(broker_port, 0) << out;
    const std::string broker = "http://127.0.0.1:" + std::to_string(broker_port);
    const std::string app = "http://127.0.0.1:" + std::to_string(app_port);

    RunOptions vitest;
    vitest.env = scrubbed_environment({"PATH=" + search, "HOME=" + home.path(), "CI=true",
                                       "VEXAMOOR_TEST_DEV_BROKER=" + broker, "VEXAMOOR_TEST_APP_ORIGIN=" + app});
    vitest.cwd = root + "/apps/roster";
    vitest.limit = 180s;
    const Outcome bound = run(tools + "/node_modules/.bin/vitest", {"run", "--config", "vitest.config.mjs"}, vitest);
    EXPECT_EQ(bound.status, 0) << bound.out << bound.err << "\nthe loop printed:\n" << dev.out() << dev.err();

    RunOptions page = node;
    page.limit = 240s;
    const Outcome shown = run("/usr/bin/node", {page_test, "external", broker, app, tools}, page);
    const bool skipped = shown.status == 77;
    if (!skipped) {
        EXPECT_EQ(shown.status, 0) << shown.out << shown.err << "\nthe loop printed:\n" << dev.out() << dev.err();
    }

    dev.signal(SIGINT);
    EXPECT_EQ(dev.wait(60s), 0) << dev.out() << dev.err();
    if (skipped && !HasFailure()) GTEST_SKIP() << shown.out;
}

}  // namespace
}  // namespace vexamoor::e2e
