// Times the Studio status answer over loopback for a Workspace of 50 Apps and
// 200 Functions (every open Local Studio page polls it each 2 s): prints the
// document size and the median, 99th percentile and largest time of 500
// requests on one keep-alive connection, in milliseconds
// (bench/studio-status.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "adapters/httpclient/client.h"
#include "adapters/httpserver/server.h"
#include "domains/dev/studio_protocol.h"
#include "errs/error.h"

namespace {

using namespace vexamoor;

// Never asked to start anything: the processes stay "starting".
class IdleStarter final : public ports::ProcessStarter {
public:
    // Returns a failure so that any Start call yields no child; nothing in this program calls Run
    // on the processes that hold this starter.
    errs::Result<std::unique_ptr<ports::StartedProcess>> Start(const ctx::Context&,
                                                               const ports::ProcessRequest&) override {
        return errs::make("not started");
    }
};

// The text carries angle brackets and an ampersand, so the timed answer includes whatever the
// status writer does with such characters.
workspacemodel::Diagnostic diagnostic(const std::string& path) {
    return {{"warning"}, {"example.code"}, path, "a diagnostic about " + path + " with <markup> & text"};
}

}  // namespace

int main() {
    IdleStarter starter;
    dev::loop l;
    // The same token is sent back as the Bearer credential on each timed request below.
    l.studioToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
    l.instanceID = "studio-0123456789abcdef";
    l.host = "127.0.0.1";
    l.root = "/home/dev/workspace";
    l.generation = 12;
    l.generationDigest = "sha256:" + std::string(64, 'a');
    l.currentSession = auth::Session{};
    l.plan.Resolved = true;
    l.plan.ContractVersion = 1;
    // Every tenth App (i = 9, 19, …, 49) is unsupported, so 45 Apps get a process on ports 5200 +
    // i; every third App (i = 0, 3, …, 48, 17 in all) is marked stale.
    for (int i = 0; i < 50; ++i) {
        dev::AppPlan a;
        a.Slug = "app-" + std::to_string(i);
        a.Title = "App number " + std::to_string(i);
        a.Supported = i % 10 != 9;
        if (!a.Supported) a.Problem = "no Vite config";
        a.Diagnostics = {diagnostic("apps/" + a.Slug)};
        l.plan.Apps.push_back(a);
        if (a.Supported) {
            // Run is never called on this record, so it keeps its initial state and the starter is
            // never reached.
            auto proc = std::make_shared<dev::supervisedProcess>(
                "app", a.Slug, "127.0.0.1", 5200 + i, starter, [] { return ports::ProcessRequest{}; }, nullptr,
                nullptr);
            l.apps[a.Slug] = {proc, 5200 + i};
        }
        l.generatedStale[a.Slug] = i % 3 == 0;
    }
    // Even i gives an HTTP Function with two routes and a process on 6000 + i (100 of them); odd i
    // gives a deliberate one without a process.
    for (int i = 0; i < 200; ++i) {
        dev::FunctionPlan f;
        f.Slug = "function-" + std::to_string(i);
        f.HTTP = i % 2 == 0;
        f.Deliberate = !f.HTTP;
        if (f.HTTP) {
            f.Routes = {{"GET", "/items"}, {"POST", "/items/{id}"}};
            auto proc = std::make_shared<dev::supervisedProcess>(
                "function", f.Slug, "127.0.0.1", 6000 + i, starter, [] { return ports::ProcessRequest{}; }, nullptr,
                nullptr);
            l.functions[f.Slug] = {proc, 6000 + i};
        }
        f.Diagnostics = {diagnostic("functions/" + f.Slug)};
        l.plan.Functions.push_back(f);
    }
    for (int i = 0; i < 50; ++i) l.plan.Queries.push_back({"query-" + std::to_string(i), "queries/q.sql"});
    for (int i = 0; i < 5; ++i) {
        const std::string s = "lakehouse-" + std::to_string(i);
        l.lakehouseCatalog.push_back({"id-" + s, s, "Lakehouse " + s, s});
    }

    httpserver::Factory factory;
    // Port 0 leaves the choice of a free port to the system; the real port is read back to build
    // the origin the client calls.
    auto listener = factory.Listen("127.0.0.1", 0);
    if (!listener.ok()) {
        std::fprintf(stderr, "%s\n", errs::text(listener.error()).c_str());
        return 1;
    }
    l.brokerOrigin = "http://127.0.0.1:" + std::to_string((*listener)->Port());
    // Every request goes straight to the status handler with no router, so the path set on the
    // request only mirrors the real route.
    auto served = factory.Serve(
        ctx::Context::background(), std::move(*listener),
        [&l](const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w) {
            dev::handleStudioStatus(l, c, r, w);
        },
        {});
    if (!served.ok()) {
        std::fprintf(stderr, "%s\n", errs::text(served.error()).c_str());
        return 1;
    }

    // One client serves all requests, so they share one keep-alive connection as the timing
    // intends.
    httpclient::Client client{std::chrono::seconds(10), httpclient::RedirectPolicy::Never};
    ports::HTTPRequest req;
    req.URL = l.brokerOrigin + "/studio/v1/status";
    req.Header.set("Authorization", "Bearer " + l.studioToken);
    size_t bytes = 0;
    std::vector<double> times;
    // 550 requests: the first 50 are dropped, leaving 500 timings.
    for (int i = 0; i < 550; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto r = client.Do(ctx::Context::background(), req);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!r.ok() || r->StatusCode != 200) {
            std::fprintf(stderr, "status request failed\n");
            return 1;
        }
        // Overwritten on each pass; the size printed is that of the last answer.
        bytes = r->Body.size();
        if (i >= 50) times.push_back(ms);  // the first ones warm up
    }
    (*served)->Close();
    std::sort(times.begin(), times.end());
    // With 500 sorted times the median is index 250, the 99th percentile index 495 and the largest
    // index 499.
    std::printf("%zu %.3f %.3f %.3f\n", bytes, times[times.size() / 2], times[times.size() * 99 / 100], times.back());
    return 0;
}
