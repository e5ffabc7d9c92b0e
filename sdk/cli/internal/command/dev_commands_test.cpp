// The dev leaf in three tables: command lines decoded into the record, the
// record turned into the loop's options, and runs through the real dev
// Service whose loop (or managed mode) is replaced by a recorder of the
// options it is handed.
#include "command/dev_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "command/leaf_testing.h"
#include "domains/dev/dev_testing.h"
#include "domains/dev/loop.h"
#include "domains/dev/service.h"
#include "ports/failure.h"

namespace vexamoor::command {
namespace {
namespace dev_commands {

using namespace std::chrono_literals;
using testing::describe;
using testing::LeafRun;

TEST(DevCommand, CommandLinesDecodeIntoTheRecord) {
    const auto dev = &describe<kDevFields>;
    const std::string defaults =
        R"(lakehouse="" host="127.0.0.1" port=0 app-port-base=0 no-browser=false no-functions=false managed=false )"
        R"(directory="")";
    const testing::DecodeCase cases[] = {
        {{"dev"}, dev, defaults},
        {{"dev", "--lakehouse", "Sales", "--host", "::1", "--port", "8080", "--app-port-base", "5000"}, dev,
         R"(lakehouse="Sales" host="::1" port=8080 app-port-base=5000 no-browser=false no-functions=false )"
         R"(managed=false directory="")"},
        {{"dev", "--no-browser", "--no-functions", "--managed", "--directory", "/"}, dev,
         R"(lakehouse="" host="127.0.0.1" port=0 app-port-base=0 no-browser=true no-functions=true managed=true )"
         R"(directory="/")"},
        {{"dev", "--port", "http"}, dev, "error"},
        {{"dev", "--directory", "/no/such/directory/anywhere"}, dev, "error"},
        {{"dev", "extra"}, dev, "error"},
    };
    testing::expect_decodes(cases);
    EXPECT_NE(kDev.run, nullptr);
}

// The options record: every field from its flag, 700 ms polling, and a
// browser only for interactive input without --no-browser or --managed.
// Ports beyond an int keep their side of the range so the loop refuses them.
TEST(DevCommand, OptionsFollowTheFlags) {
    iox::StringWriter out;
    struct Case {
        std::string name;
        devCommand cmd;
        bool interactive;
        bool browser;
        int port = 0;
        int appPortBase = 0;
    };
    const Case cases[] = {
        {"interactive", {}, true, true},
        {"redirected input", {}, false, false},
        {"no browser", {.no_browser = true}, true, false},
        {"managed", {.managed = true}, true, false},
        {"ports", {.port = 8080, .app_port_base = 5000}, true, true, 8080, 5000},
        {"huge ports", {.port = int64_t(1) << 40, .app_port_base = -(int64_t(1) << 40)}, false, false, 65536, -1},
        {"ports just outside", {.port = 65536, .app_port_base = -1}, false, false, 65536, -1},
    };
    for (const auto& c : cases) {
        const dev::Options o = devOptions(c.cmd, "prof", c.interactive, &out);
        EXPECT_EQ(o.OpenBrowser, c.browser) << c.name;
        EXPECT_EQ(o.Port, c.port) << c.name;
        EXPECT_EQ(o.AppPortBase, c.appPortBase) << c.name;
        EXPECT_EQ(o.PollInterval, 700ms) << c.name;
        EXPECT_EQ(o.Profile, "prof") << c.name;
        EXPECT_EQ(o.Output, &out) << c.name;
    }
    const devCommand full{.lakehouse = "sales",
                          .host = " example.test ",
                          .no_functions = true,
                          .managed = true,
                          .directory = "/w"};
    const dev::Options o = devOptions(full, "", true, nullptr);
    EXPECT_EQ(o.Lakehouse, "sales");
    EXPECT_EQ(o.Host, " example.test ");  // the loop trims and checks it
    EXPECT_EQ(o.Directory, "/w");
    EXPECT_TRUE(o.NoFunctions);
    EXPECT_TRUE(o.Managed);
    EXPECT_FALSE(o.OpenBrowser);
}

// The leaf through the Service: the local loop gets the normalised options
// and the command's standard output; managed mode gets no browser; refused
// addressing answers exit 2 before any loop is prepared.
TEST(DevCommand, RunsTheServiceWithTheOptions) {
    const auto root = std::filesystem::temp_directory_path() / ("vx-dev-leaf-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "sub");
    std::ofstream(root / "vexamoor.toml") << "[workspace]\ncontract = 1\n";
    dev::testing::Files files((root / "sub").string());

    struct Case {
        std::string name;
        devCommand cmd;
        int exit;
        std::string seen;  // what reached the loop or managed mode
        std::string err{};
    };
    const Case cases[] = {
        {"local loop", {.host = " LocalHost. ", .port = 0}, 0, "loop root=" + root.string() + " host=localhost base=0 browser=0 output=1"},
        {"remote host gets a stable range", {.host = "Dev.Example.Test."}, 0,
         "loop root=" + root.string() + " host=dev.example.test base=4301 browser=0 output=1"},
        {"managed", {.managed = true}, 0, "managed browser=0 output=1"},
        {"wildcard host", {.host = "0.0.0.0"}, 2, ""},
        {"port out of range", {.port = 70000}, 2, ""},
    };
    for (const auto& c : cases) {
        std::string seen;
        dev::Service svc = dev::New(nullptr, nullptr, nullptr, nullptr, nullptr, {}, &files);
        LeafRun run;
        svc.runPrepared = [&](const ctx::Context&, dev::loop& l) {
            seen = "loop root=" + l.root + " host=" + l.options.Host + " base=" +
                   std::to_string(l.options.AppPortBase) + " browser=" + std::to_string(l.options.OpenBrowser) +
                   " output=" + std::to_string(l.options.Output == &run.out);
            return errs::ok();
        };
        svc.runManaged = [&](const ctx::Context&, const dev::Service&, const dev::Options& o) {
            seen = "managed browser=" + std::to_string(o.OpenBrowser) +
                   " output=" + std::to_string(o.Output == &run.out);
            return errs::ok();
        };
        EXPECT_EQ(run.run([&](RuntimeContext& rt) { return run_dev(rt, svc, c.cmd); }), c.exit) << c.name;
        EXPECT_EQ(seen, c.seen) << c.name;
        EXPECT_EQ(run.out.str(), "") << c.name;
    }
    std::filesystem::remove_all(root);
}

}  // namespace dev_commands
}  // namespace
}  // namespace vexamoor::command
