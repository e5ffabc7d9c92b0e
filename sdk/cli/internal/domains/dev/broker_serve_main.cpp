// Serves the loop's routes on 127.0.0.1 for the browser tests and the broker
// benchmark, without a Workspace: Apps supervised (in the loop record only)
// on the given ports, HTTP Functions on the given ports, a lake that answers
// every query with what it was asked (or, with --lake, passes each query on
// to that URL as {"sql", "lakehouses", "params", "max_rows"} and answers
// with its {"columns", "rows", "row_count"}), and one run in the run store.
// Prints "BROKER-ORIGIN RUN-ID" on the first line, then, with --log, one line
// per answered request: "METHOD PATH STATUS ORIGIN". Runs until SIGINT or
// SIGTERM.
// Usage: dev_broker_serve [--host HOST] [--token STUDIO-TOKEN] [--log] [--lake URL]
//                         [--app SLUG=PORT]... [--function SLUG=PORT]...
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "adapters/httpclient/client.h"
#include "adapters/httpserver/server.h"
#include "ctx/context.h"
#include "domains/dev/loop.h"
#include "domains/dev/routes.h"
#include "domains/dev/service.h"

namespace vexamoor::dev {
namespace {

// Stands in for the lake querier: opening always succeeds with Workspace "ws-local", workspace
// verification always passes, and queries are echoed or forwarded depending on whether a client is
// set.
class echoLake final : public LakeQuerier {
public:
    ports::HTTPClient* client = nullptr;
    std::string url;

    errs::Result<lake::Selection> OpenQuery(const ctx::Context&, const std::string&, const std::string&) override {
        lake::Selection s;
        s.WorkspaceID = "ws-local";
        return s;
    }
    errs::Result<ports::LakeQueryResult> QueryIn(const ctx::Context&, const lake::Selection&,
                                                 const lake::QueryRequest& request) override {
        // With --lake, the query goes to that URL; otherwise the answer is one row echoing the
        // SQL, the comma-joined Lakehouses and max_rows. Params are not echoed.
        if (client) return forward(request);
        ports::LakeQueryResult r;
        r.Columns = {"sql", "lakehouses", "max_rows"};
        std::string lakehouses;
        for (const auto& l : request.Lakehouses) lakehouses += (lakehouses.empty() ? "" : ",") + l;
        r.Rows = {{json::Value(request.SQL), json::Value(lakehouses), json::Value(request.MaxRows)}};
        r.RowCount = 1;
        return r;
    }
    // The only validation is a non-empty SQL string, which is enough to exercise the broker's
    // validation error path.
    errs::Status ValidateQuery(const lake::QueryRequest& request) override {
        if (request.SQL.empty()) return errs::make("a SQL query is required");
        return {};
    }
    errs::Status VerifyWorkspace(const ctx::Context&, const lake::Selection&) override { return {}; }

private:
    // Posts the query as JSON on a background context, so a client giving up does not cancel the
    // forwarded call; any status other than 200 becomes an error, which the broker reports as 502.
    errs::Result<ports::LakeQueryResult> forward(const lake::QueryRequest& request) {
        json::Value body = json::Value::object();
        body.set("sql", request.SQL);
        body.set("lakehouses", json::to_json(request.Lakehouses));
        body.set("params", json::to_json(request.Params));
        body.set("max_rows", request.MaxRows);
        ports::HTTPRequest req;
        req.Method = "POST";
        req.URL = url;
        req.Header.set("Content-Type", "application/json");
        req.Body = json::write(body);
        VX_ASSIGN_OR_RETURN(auto answer, client->Do(ctx::Context::background(), req));
        if (answer.StatusCode != 200) {
            return errs::make("the lake answered " + errs::Message::own(std::to_string(answer.StatusCode)));
        }
        return json::decode_text<ports::LakeQueryResult>(answer.Body);
    }
};

// Notes the status an answer went out with.
class statusWriter final : public ports::ResponseWriter {
public:
    explicit statusWriter(ports::ResponseWriter& w) : w_(w) {}
    ports::Headers& Header() override { return w_.Header(); }
    // Records only the first status, because later calls cannot change what was sent.
    void WriteHeader(int s) override {
        if (status == 0) status = s;
        w_.WriteHeader(s);
    }
    errs::Status Write(std::string_view d) override {
        // A body write without an explicit header implies 200; a status of 0 means the handler
        // wrote nothing.
        if (status == 0) status = 200;
        return w_.Write(d);
    }
    errs::Status Flush() override { return w_.Flush(); }
    void Abort() override { w_.Abort(); }
    int status = 0;

private:
    ports::ResponseWriter& w_;
};

// Splits "web=5173" into slug "web" and port 5173. It rejects a missing '=', an empty slug, and a
// port outside 1–65535; a non-numeric port parses as 0 and is rejected.
bool splitPair(const std::string& arg, std::string& slug, int& port) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    slug = arg.substr(0, eq);
    port = std::atoi(arg.c_str() + eq + 1);
    return port > 0 && port < 65536;
}

int serve(int argc, char** argv) {
    auto l = std::make_unique<loop>();
    l->runs = std::make_unique<runStore>();
    // A random studio token unless --token replaces it.
    l->studioToken = randomHex(24);
    bool log = false;
    std::string lakeURL;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string slug;
        int port = 0;
        if (a == "--log") {
            log = true;
        } else if (a == "--lake" && i + 1 < argc) {
            lakeURL = argv[++i];
        } else if (a == "--host" && i + 1 < argc) {
            l->options.Host = argv[++i];
        } else if (a == "--token" && i + 1 < argc) {
            l->studioToken = argv[++i];
        } else if (a == "--app" && i + 1 < argc && splitPair(argv[++i], slug, port)) {
            // No process is attached: the loop records only the port, so the routes treat the App
            // or Function as running there.
            l->apps[slug] = managedResource{nullptr, port};
        } else if (a == "--function" && i + 1 < argc && splitPair(argv[++i], slug, port)) {
            l->functions[slug] = managedResource{nullptr, port};
        } else {
            std::fprintf(stderr, "dev_broker_serve: bad argument %s\n", a.c_str());
            return 2;
        }
    }
    echoLake lake;
    // The client is created even without --lake but is handed to the lake only when a URL was
    // given.
    auto lakeClient = httpclient::New(std::chrono::seconds(30));
    if (!lakeURL.empty()) {
        lake.client = lakeClient.get();
        lake.url = lakeURL;
    }
    l->lakeQuerier = &lake;
    // An empty but present session is enough for handleQuery's authentication check to pass.
    l->currentSession = auth::Session{};
    l->workspaceID = "ws-local";
    l->lakehouseCatalog = {{"lh-1", "main", "Main", "main"}};
    auto routeClient = httpclient::NewNoRedirect(kFunctionRouteTimeout);
    l->routeClient = routeClient.get();
    // The single run that the status benchmark polls by ID.
    const std::string runID = l->runs->create("bench").ID;

    const ctx::Context c = ctx::Context::with_signals();
    // Runs started through the broker share the signal context, so SIGINT or SIGTERM cancels them
    // along with the server.
    l->runContext = c;
    const ports::HTTPHandler inner = handler(*l);
    std::mutex outMu;
    ports::HTTPHandler h = inner;
    if (log) {
        // Logs after the inner handler returns, under outMu, so lines from concurrent requests and
        // the first line never interleave.
        h = [&](const ctx::Context& rc, ports::ServerRequest& r, ports::ResponseWriter& w) {
            statusWriter sw(w);
            inner(rc, r, sw);
            std::lock_guard lk(outMu);
            std::printf("%s %s %d %s\n", r.Method.c_str(), r.Path.c_str(), sw.status,
                        r.Header.get("Origin").c_str());
            std::fflush(stdout);
        };
    }
    httpserver::Factory factory;
    auto listener = factory.Listen("127.0.0.1", 0);
    if (!listener.ok()) {
        std::fprintf(stderr, "dev_broker_serve: %s\n", errs::text(listener.error()).c_str());
        return 1;
    }
    const int port = (*listener)->Port();
    auto serving = factory.Serve(c, std::move(*listener), h, {});
    if (!serving.ok()) {
        std::fprintf(stderr, "dev_broker_serve: %s\n", errs::text(serving.error()).c_str());
        return 1;
    }
    {
        // Printed under outMu because request log lines may already be printed once Serve has
        // started.
        std::lock_guard lk(outMu);
        std::printf("http://127.0.0.1:%d %s\n", port, runID.c_str());
        std::fflush(stdout);
    }
    while (!c.done()) (void)c.sleep_for(std::chrono::milliseconds(100));
    (*serving)->Close();
    return 0;
}

}  // namespace
}  // namespace vexamoor::dev

// The process exit status is the one serve returns: 2 for a bad argument, 1 when listening or
// serving fails, and 0 after a signal.
int main(int argc, char** argv) { return vexamoor::dev::serve(argc, argv); }
