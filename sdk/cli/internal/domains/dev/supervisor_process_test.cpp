// The supervisor with real children under sh, the real process adapter, the
// real readiness probe over loopback HTTP and the real clock: exits and
// their standard error, answers of any status, a child that never answers,
// and a grandchild holding the child's port across a reload and a stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "adapters/filesystem/testutil.h"
#include "adapters/httpclient/client.h"
#include "adapters/loopback/loopback.h"
#include "adapters/process/process.h"
#include "adapters/process/process_testing.h"
#include "domains/dev/supervisor.h"

namespace vexamoor::dev {
namespace {
namespace supervisor_process {

using namespace std::chrono_literals;
namespace fsutil = filesystem::testutil;

std::string python() {
    const char* p = std::getenv("VEXAMOOR_WORKSPACE_MODEL_PYTHON");
    return p && *p ? p : "python3";
}

// A loopback HTTP server answering every GET with the status given; status
// 0 accepts connections and never answers.
const char* kServer = R"PY(
import http.server, socket, sys, time
port, status = int(sys.argv[1]), int(sys.argv[2])
if status == 0:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(8)
    held = []
    while True:
        held.append(s.accept())
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(status)
        self.send_header("Location", "/elsewhere")
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *a):
        pass
http.server.HTTPServer(("127.0.0.1", port), H).serve_forever()
)PY";

using process::testing::live_members;
using process::testing::port_free;

struct Real {
    fsutil::TempDir dir;
    process::OS processes{300ms};
    httpclient::Client probes{0ms, httpclient::RedirectPolicy::Never};
    loopback::OS loopback;
    std::string server;
    Real() {
        server = dir / "server.py";
        fsutil::write_file(server, kServer);
    }
    int port() { return *loopback.ReserveLoopbackPort(); }
};

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

ports::ProcessRequest sh(const std::string& script) {
    ports::ProcessRequest r;
    r.Executable = "sh";
    r.Args = {"-c", script};
    return r;
}

TEST(SupervisorWithRealChildren, ExitsAnswersAndSilence) {
    struct Case {
        const char* name;
        std::string script;  // PORT and SERVER are replaced
        std::string state;
        std::string detail;  // PORT is replaced
        // How long the child may take to answer: only the silent one runs
        // into it; a loaded machine may need long to start the others.
        std::chrono::milliseconds ready_timeout = 120s;
    };
    const Case cases[] = {
        {"exits at once with standard error", "printf 'a\\nb\\n\\nc\\nd\\n' >&2; exit 3", kStateProblem,
         "process exited with status 3:  | c | d"},
        {"answers 302", "exec PY SERVER PORT 302", kStateReady, ""},
        {"answers 500", "exec PY SERVER PORT 500", kStateReady, ""},
        {"answers 404", "exec PY SERVER PORT 404", kStateReady, ""},
        {"never answers", "exec PY SERVER PORT 0", kStateProblem,
         "did not answer on 127.0.0.1:PORT within 1.5s; still supervising", 1500ms},
    };
    for (const auto& c : cases) {
        Real real;
        const int port = real.port();
        const auto fill = [&](std::string s) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"PORT", std::to_string(port)},
                                           {"SERVER", real.server},
                                           {"PY", python()}}) {
                for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
            }
            return s;
        };
        auto owned = newSupervisedProcess("function", "orders", port, real.processes,
                                          [&] { return sh(fill(c.script)); }, nullptr, &real.probes);
        supervisedProcess& proc = *owned;
        proc.readyTimeout = c.ready_timeout;
        const auto ctx = ctx::Context::background().with_cancel();
        std::thread task([&] { proc.Run(ctx); });
        const std::string want = fill(c.detail);
        EXPECT_TRUE(eventually(
            [&] {
                const auto st = proc.Status();
                return st.state == c.state && st.detail == want;
            },
            180s))
            << c.name << ": " << proc.Status().state << " " << proc.Status().detail;
        proc.Stop();
        task.join();
        EXPECT_EQ(proc.Status().state, kStateStopped) << c.name;
    }
}

// The child serves its port through a grandchild that ignores the interrupt
// (a background job of a non-interactive shell): a reload and a stop must
// end the grandchild too, or the next child cannot bind the port.
TEST(SupervisorWithRealChildren, GrandchildHoldingThePortGoesWithItsGroup) {
    Real real;
    const int port = real.port();
    int generation = 0;
    std::vector<std::string> pid_files;
    supervisedProcess proc("app", "shop", "127.0.0.1", port, real.processes, [&] {
        const std::string pid_file = real.dir / ("pid" + std::to_string(++generation));
        pid_files.push_back(pid_file);
        return sh("echo $$ > " + pid_file + "; " + python() + " " + real.server + " " + std::to_string(port) +
                  " 200 & wait");
    }, nullptr, &real.probes);
    const auto ctx = ctx::Context::background().with_cancel();
    std::thread task([&] { proc.Run(ctx); });
    ASSERT_TRUE(eventually([&] { return proc.Status().state == kStateReady; })) << proc.Status().detail;
    const auto pid_of = [](const std::string& file) {
        std::ifstream in(file);
        int pid = 0;
        in >> pid;
        return pid;
    };
    const int first = pid_of(pid_files.at(0));
    ASSERT_GT(first, 0);
    EXPECT_EQ(live_members(first), 2) << "the shell and its server";

    proc.Reload();
    ASSERT_TRUE(eventually([&] { return proc.Status().restarts == 1 && proc.Status().state == kStateReady; }))
        << proc.Status().state << " " << proc.Status().detail;
    EXPECT_EQ(live_members(first), 0);
    const int second = pid_of(pid_files.at(1));

    proc.Stop();
    task.join();
    EXPECT_EQ(live_members(second), 0);
    EXPECT_TRUE(port_free(port));
}

}  // namespace supervisor_process
}  // namespace
}  // namespace vexamoor::dev
