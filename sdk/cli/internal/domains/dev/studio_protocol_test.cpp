// The Studio Protocol: who may speak it, the status document and its
// readiness rules, select, the frame-check route, present and what was
// presented, and the routes served by the loop's real HTTP server.
#include "domains/dev/studio_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "adapters/httpclient/client.h"
#include "adapters/httpserver/server.h"
#include "domains/dev/addressing.h"
#include "domains/dev/broker_testing.h"
#include "domains/dev/dev_testing.h"
#include "domains/dev/routes.h"
#include "domains/dev/studio_auth.h"
#include "errs/error.h"
#include "httprouter/router.h"
#include "json/value.h"
#include "testsupport/http_server.h"
#include "testsupport/waits.h"

namespace vexamoor::dev {
namespace {
namespace studio_protocol {

using namespace std::chrono_literals;

using testing::Recorder;
using testing::StringBody;

// Reads the "message" field of a JSON reply and gives an empty string when that field is absent or
// not a string, so a case can compare error texts even when the field is missing.
std::string messageOf(const Recorder& w) {
    const auto v = w.json();
    const auto* m = v.find("message");
    return m && m->is_string() ? m->as_string() : std::string();
}

// The host and origin share port 4312, and prepare makes kSelf the broker origin. A request whose
// Host is kHost therefore matches the announced Studio host, while one through localhost:4312 or
// another port does not.
const char* const kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
const char* const kHost = "127.0.0.1:4312";
const char* const kSelf = "http://127.0.0.1:4312";

// A request as the HTTP server hands it over.
struct Req {
    // The request handed to a handler; its Body points at the body member of the same object.
    ports::ServerRequest r;
    StringBody body;
    Req(std::string method, std::string host, std::vector<std::pair<std::string, std::string>> headers,
        std::string data = "")
        : body(std::move(data)) {
        r.Method = std::move(method);
        r.Host = std::move(host);
        for (auto& [k, v] : headers) r.Header.add(k, v);
        // r.Body holds the address of this Req's own body, so a Req must stay where it was built:
        // a copy or move would leave the new r reading the old body.
        r.Body = &body;
    }
};

// The defaults are the one combination the auth matrix accepts from a browser: site same-origin,
// mode cors, dest empty. Each refused metadata case changes exactly one of the three.
std::vector<std::pair<std::string, std::string>> fetchMetadata(std::string site = "same-origin",
                                                               std::string mode = "cors",
                                                               std::string dest = "empty") {
    return {{"Sec-Fetch-Site", site}, {"Sec-Fetch-Mode", mode}, {"Sec-Fetch-Dest", dest}};
}

// Returns a copy of a with b's entries appended in order, to join header lists; a is taken by
// value so the caller's list is untouched.
template <class V>
V with(V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sets the token, instance ID, broker origin and host that every Studio test relies on. The
// browser rule compares Host, Origin and VexaMoor-Studio-Origin against the broker origin.
void prepare(loop& l) {
    l.studioToken = kToken;
    l.instanceID = "studio-0123456789abcdef";
    l.brokerOrigin = kSelf;
    l.host = "127.0.0.1";
}

// Runs every case through requireStudioAuth on one shared loop with a fresh request and recorder
// per case. A refused case must also carry the matching code, the exact message and a JSON content
// type. The cases pin down the rules. A bearer header decides alone whenever one is present, so a
// wrong token fails even beside valid browser metadata. Header names match in any case but values
// do not. A browser request needs the exact announced Host, and a POST also needs an exact Origin.
TEST(StudioAuth, Matrix) {
    loop l;
    prepare(l);
    using H = std::vector<std::pair<std::string, std::string>>;
    // Given for a bearer credential that is present but wrong, such as one a character short;
    // unlike noCredential it does not point to the Local Studio page.
    const std::string wrongBearer =
        "send the Studio token from this loop's record under .vexamoor/dev/sessions as a bearer credential";
    // Given when neither a usable credential nor browser metadata arrives. A lower-case "bearer"
    // scheme also lands here, because it is not read as a credential at all.
    const std::string noCredential =
        "send the Studio token from this loop's record under .vexamoor/dev/sessions as a bearer credential, or use "
        "the Local Studio page at http://127.0.0.1:4312/studio/";
    const std::string originRequired = "Local Studio Protocol requests must come from the exact announced Studio origin";
    struct Case {
        const char* name;
        std::string method;
        std::string host;
        H headers;
        int status;  // 0: accepted
        std::string message;
    };
    // The header sets the cases combine: the correct bearer, the Studio's own origin header, and a
    // matching Origin.
    const H bearer = {{"Authorization", std::string("Bearer ") + kToken}};
    const H studioOrigin = {{"VexaMoor-Studio-Origin", kSelf}};
    const H sameOrigin = {{"Origin", kSelf}};
    const Case cases[] = {
        {"the token", "POST", kHost, bearer, 0, ""},
        {"the token through any host, with no browser metadata", "GET", "localhost:4312", bearer, 0, ""},
        {"the token with padding", "GET", kHost, {{"Authorization", std::string("Bearer   ") + kToken + " "}}, 0, ""},
        {"a wrong token with valid browser metadata", "POST", kHost,
         with(with(H{{"Authorization", "Bearer nope"}}, fetchMetadata()), sameOrigin), 401, wrongBearer},
        {"a token one character short", "GET", kHost,
         {{"Authorization", std::string("Bearer ") + std::string(kToken).substr(1)}}, 401, wrongBearer},
        {"the scheme word in lower case is no credential", "GET", kHost,
         {{"Authorization", std::string("bearer ") + kToken}}, 401, noCredential},
        {"nothing at all", "GET", kHost, {}, 401, noCredential},
        {"browser GET", "GET", kHost, fetchMetadata(), 0, ""},
        {"browser GET in same-origin mode", "GET", kHost, fetchMetadata("same-origin", "same-origin"), 0, ""},
        {"browser GET with its Origin", "GET", kHost, with(fetchMetadata(), sameOrigin), 0, ""},
        {"browser GET with another Origin", "GET", kHost, with(fetchMetadata(), H{{"Origin", "http://127.0.0.1:5173"}}),
         403, originRequired},
        {"browser POST with its Origin", "POST", kHost, with(fetchMetadata(), sameOrigin), 0, ""},
        {"browser POST without Origin", "POST", kHost, fetchMetadata(), 403, originRequired},
        {"header names in any case", "POST", kHost,
         {{"sec-fetch-site", "same-origin"}, {"SEC-FETCH-MODE", "cors"}, {"sec-fetch-dest", "empty"}, {"origin", kSelf}},
         0, ""},
        {"Sec-Fetch-Site same-site", "GET", kHost, fetchMetadata("same-site"), 403, originRequired},
        {"Sec-Fetch-Site cross-site", "GET", kHost, fetchMetadata("cross-site"), 403, originRequired},
        {"Sec-Fetch-Site none", "GET", kHost, fetchMetadata("none"), 403, originRequired},
        {"Sec-Fetch-Site in another case", "GET", kHost, fetchMetadata("Same-Origin"), 403, originRequired},
        {"Sec-Fetch-Mode navigate", "GET", kHost, fetchMetadata("same-origin", "navigate"), 403, originRequired},
        {"Sec-Fetch-Dest document", "GET", kHost, fetchMetadata("same-origin", "cors", "document"), 403,
         originRequired},
        {"only some Fetch metadata", "GET", kHost, {{"Sec-Fetch-User", "?1"}}, 403, originRequired},
        {"Host localhost with the right port", "GET", "localhost:4312", fetchMetadata(), 403, originRequired},
        {"Host with another port", "GET", "127.0.0.1:4313", fetchMetadata(), 403, originRequired},
        {"Studio origin header with a matching Origin on POST", "POST", kHost, with(studioOrigin, sameOrigin), 0, ""},
        {"Studio origin header on POST without Origin", "POST", kHost, studioOrigin, 403, originRequired},
        {"Studio origin header on GET without Origin", "GET", kHost, studioOrigin, 0, ""},
        {"Studio origin header naming another origin", "POST", kHost,
         {{"VexaMoor-Studio-Origin", "http://localhost:4312"}, {"Origin", kSelf}}, 403, originRequired},
        {"Studio origin header through another Host", "POST", "localhost:4312",
         {{"VexaMoor-Studio-Origin", "http://localhost:4312"}, {"Origin", "http://localhost:4312"}}, 403,
         originRequired},
        {"an empty Studio origin header is no browser metadata", "GET", kHost, {{"VexaMoor-Studio-Origin", ""}}, 401,
         noCredential},
    };
    for (const auto& c : cases) {
        Req req(c.method, c.host, c.headers);
        Recorder w;
        const bool ok = requireStudioAuth(l, w, req.r);
        EXPECT_EQ(ok, c.status == 0) << c.name;
        EXPECT_EQ(w.status, c.status) << c.name;
        // Only refused cases have a body to check; in this table a 401 always carries
        // studio_token_required and a 403 studio_origin_required.
        if (c.status != 0) {
            EXPECT_EQ(w.code(), c.status == 401 ? "studio_token_required" : "studio_origin_required") << c.name;
            EXPECT_EQ(messageOf(w), c.message) << c.name;
            EXPECT_EQ(w.header.get("Content-Type"), "application/json") << c.name;
        }
    }

    // The browser-only rule takes no token.
    Req tokenOnly("GET", kHost, bearer);
    Recorder w;
    // requireStudioBrowserOrigin ignores the bearer token entirely, so a request carrying only the
    // correct token gets 403, while the same-origin browser request below passes.
    EXPECT_FALSE(requireStudioBrowserOrigin(l, w, tokenOnly.r));
    EXPECT_EQ(w.status, 403);
    EXPECT_EQ(w.code(), "studio_origin_required");
    Req browser("GET", kHost, fetchMetadata());
    Recorder w2;
    EXPECT_TRUE(requireStudioBrowserOrigin(l, w2, browser.r));

    // A broker origin that does not parse admits no browser request.
    l.brokerOrigin = "";
    // With no parseable broker origin there is no announced host to compare against, so the
    // browser request that passed just above no longer counts as same-origin.
    EXPECT_EQ(announcedStudioHost(l), "");
    EXPECT_FALSE(sameOriginStudioBrowserRequest(l, browser.r));
}

TEST(StudioAuth, AddressesOfTheStudio) {
    loop l;
    l.brokerOrigin = "http://127.0.0.1:4312";
    EXPECT_EQ(localStudioURL(l), "http://127.0.0.1:4312/studio/");
    EXPECT_EQ(announcedStudioHost(l), "127.0.0.1:4312");
    l.brokerOrigin = "http://[::1]:4312//";
    EXPECT_EQ(localStudioURL(l), "http://[::1]:4312/studio/");
    EXPECT_EQ(announcedStudioHost(l), "[::1]:4312");
}

// --- supervised processes in a chosen state ---------------------------------

class ForeverChild final : public ports::StartedProcess {
public:
    // Polls every millisecond until Stop is called or the deadline passes, then reports whether
    // the child is stopped; without Stop it never ends on its own.
    bool WaitFor(std::chrono::milliseconds d) override {
        const auto until = std::chrono::steady_clock::now() + d;
        while (!stopped_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        return stopped_;
    }
    // Gives no result while running and exit code 130 once stopped, so the supervisor sees an exit
    // only after it asked for one.
    std::optional<ports::ProcessResult> Exit() override {
        if (!stopped_) return std::nullopt;
        ports::ProcessResult r;
        r.ExitCode = 130;
        return r;
    }
    void Stop() override { stopped_ = true; }

private:
    // Atomic because Stop and the polling in WaitFor may run on different threads.
    std::atomic<bool> stopped_{false};
};

// Hands out a ForeverChild on each Start. When built with fail set, it returns an error on every
// Start instead, so no process ever runs.
class Starter final : public ports::ProcessStarter {
public:
    explicit Starter(bool fail) : fail_(fail) {}
    errs::Result<std::unique_ptr<ports::StartedProcess>> Start(const ctx::Context&,
                                                               const ports::ProcessRequest&) override {
        if (fail_) return errs::make("start executable \"serve\": no such file");
        return std::unique_ptr<ports::StartedProcess>(std::make_unique<ForeverChild>());
    }

private:
    bool fail_;
};

// The state a Running waits for: Ready (the probe passes), Starting (the probe never passes) or
// Halted (every start fails).
enum class Mode { Ready, Starting, Halted };

// One supervised process run until it shows the state asked for.
struct Running {
    // Declared before proc and task, so the starter, clock and context exist before the supervisor
    // thread starts and are still alive when the destructor joins it.
    Starter starter;
    testing::FakeClock instant;
    // The context handed to Run; cancelling it is how the destructor stops the supervisor.
    ctx::Context c = ctx::Context::background().with_cancel();
    std::shared_ptr<supervisedProcess> proc;
    std::thread task;
    // Only Halted builds a failing starter; Ready and Starting both get a child that runs until
    // stopped.
    Running(const std::string& kind, const std::string& slug, int port, Mode mode) : starter(mode == Mode::Halted) {
        proc = std::make_shared<supervisedProcess>(
            kind, slug, "127.0.0.1", port, starter, [] { return ports::ProcessRequest{}; }, nullptr, nullptr);
        // The probe ignores its port and answers by mode alone, so a Starting process stays
        // starting for as long as the test runs.
        proc->probe = [mode](const ctx::Context&, int) { return mode == Mode::Ready; };
        // Only the halted case, where failed starts repeat until the supervisor gives up, gets the
        // fake clock in place of the real one.
        if (mode == Mode::Halted) proc->clock = &instant;
        // The supervisor runs on its own thread until c is cancelled. The constructor then blocks
        // in wait_until until the chosen state shows, so each test starts from a settled state.
        task = std::thread([this] { proc->Run(c); });
        testsupport::wait_until([&] {
            return mode == Mode::Halted ? proc->Halted()
                   : mode == Mode::Ready ? proc->Status().state == kStateReady
                                         : proc->Status().state == kStateStarting;
        });
    }
    // The context Run was given is cancelled before the join; joining first would wait on a Run
    // that had not been told to stop.
    ~Running() {
        c.cancel();
        task.join();
    }
};

// Titles are "Title of " plus the slug, which the written status document checks. Passing
// supported false with a problem text gives an App that the status reports as a problem.
AppPlan appPlan(std::string slug, bool supported = true, std::string problem = "") {
    AppPlan a;
    a.Slug = slug;
    a.Title = "Title of " + slug;
    a.Supported = supported;
    a.Problem = std::move(problem);
    return a;
}

// An HTTP Function gets two routes, one of them with an empty method. A non-HTTP one is marked
// deliberate and an action, which the status writes as "deliberate":true.
FunctionPlan functionPlan(std::string slug, bool http) {
    FunctionPlan f;
    f.Slug = std::move(slug);
    f.HTTP = http;
    f.Deliberate = !http;
    f.Action = !http;
    if (http) f.Routes = {{"GET", "/orders"}, {"", "/health"}};
    return f;
}

// Starts four supervised processes once and shares them among all cases: a case only swaps which
// process a loop entry points at. The assertions confirm each process reached its state before any
// case runs.
TEST(StudioStatus, Readiness) {
    Running readyApp("app", "web", 5173, Mode::Ready);
    Running startingApp("app", "web", 5173, Mode::Starting);
    Running readyFn("function", "orders", 4400, Mode::Ready);
    Running haltedFn("function", "orders", 4400, Mode::Halted);
    ASSERT_EQ(readyApp.proc->Status().state, kStateReady);
    ASSERT_EQ(startingApp.proc->Status().state, kStateStarting);
    ASSERT_EQ(readyFn.proc->Status().state, kStateReady);
    ASSERT_TRUE(haltedFn.proc->Halted());

    // The base: a resolved plan, App "web" and HTTP Function "orders" served
    // and ready, action Function "report" without a process, a session held.
    auto base = [&](loop& l) {
        prepare(l);
        l.plan.Resolved = true;
        l.plan.Apps = {appPlan("web")};
        l.plan.Functions = {functionPlan("report", false), functionPlan("orders", true)};
        // A loop entry pairs a supervised process with its port; the status builds the App's
        // preview URL from the loop host and this port.
        l.apps["web"] = {readyApp.proc, 5173};
        l.functions["orders"] = {readyFn.proc, 4400};
        // An empty session counts as signed in. Resetting it is what makes an HTTP Function
        // without a process report the login instruction.
        l.currentSession = auth::Session{};
    };
    struct Case {
        const char* name;
        std::function<void(loop&)> change;
        bool ready;
        std::function<void(const StatusDocument&)> expect;
    };
    // Finds an App by slug; on a miss it records a failure and falls back to the first entry so
    // the case can go on.
    auto app = [](const StatusDocument& d, const std::string& slug) -> const AppStatus& {
        for (const auto& a : d.apps) {
            if (a.slug == slug) return a;
        }
        ADD_FAILURE() << "no App " << slug;
        return d.apps.front();
    };
    auto fn = [](const StatusDocument& d, const std::string& slug) -> const FunctionStatus& {
        for (const auto& f : d.functions) {
            if (f.slug == slug) return f;
        }
        ADD_FAILURE() << "no Function " << slug;
        return d.functions.front();
    };
    // Only two cases are ready: everything served, and --no-functions. Any one unready App or HTTP
    // Function, or an unresolved plan, is enough to clear ready. Functions disabled by
    // --no-functions do not count against it.
    const Case cases[] = {
        {"everything served and ready", [](loop&) {}, true,
         [&](const StatusDocument& d) {
             // An action Function with no process still reports ready, with no detail, no port and
             // the default "restart" policy; only the HTTP Function is given a process here.
             const auto& report = fn(d, "report");
             EXPECT_EQ(report.state, "ready");
             EXPECT_EQ(report.detail, std::nullopt);
             EXPECT_EQ(report.port, std::nullopt);
             EXPECT_EQ(report.restartPolicy, "restart");
             EXPECT_EQ(fn(d, "orders").port, 4400);
             EXPECT_EQ(app(d, "web").previewURL, "http://127.0.0.1:5173/");
         }},
        {"the plan did not resolve", [](loop& l) { l.plan.Resolved = false; }, false, nullptr},
        {"an unsupported App", [](loop& l) { l.plan.Apps.push_back(appPlan("legacy", false, "no Vite config")); },
         false,
         [&](const StatusDocument& d) {
             // An unsupported App is a problem whose detail is the plan's problem text, and it has
             // no port or preview URL.
             const auto& legacy = app(d, "legacy");
             EXPECT_EQ(legacy.state, "problem");
             EXPECT_EQ(legacy.detail, "no Vite config");
             EXPECT_EQ(legacy.port, std::nullopt);
             EXPECT_EQ(legacy.previewURL, std::nullopt);
             EXPECT_FALSE(legacy.supported);
         }},
        {"a supported App without a dev server", [](loop& l) { l.apps.clear(); }, false,
         [&](const StatusDocument& d) {
             // A supported App with no dev-server entry is also a problem, but with a null detail,
             // unlike the unsupported case, which carries its reason.
             EXPECT_EQ(app(d, "web").state, "problem");
             EXPECT_EQ(app(d, "web").detail, std::nullopt);
         }},
        {"an App still starting", [&](loop& l) { l.apps["web"] = {startingApp.proc, 5173}; }, false,
         [&](const StatusDocument& d) { EXPECT_EQ(app(d, "web").state, "starting"); }},
        {"an HTTP Function without a process, not signed in",
         [](loop& l) {
             l.functions.clear();
             l.currentSession.reset();
         },
         false,
         [&](const StatusDocument& d) {
             // Without a process, an HTTP Function's detail depends on the cause. No session gives
             // the login instruction, a runtime error gives that error's text, and with neither
             // the detail stays null.
             EXPECT_EQ(fn(d, "orders").state, "problem");
             EXPECT_EQ(fn(d, "orders").detail,
                       "the CLI is not authenticated; run `vexamoor auth login` and restart `vexamoor dev` to serve "
                       "HTTP Functions");
             EXPECT_FALSE(d.workspace.authenticated);
         }},
        {"an HTTP Function without a process, the runtime failed",
         [](loop& l) {
             l.functions.clear();
             l.runtimeError = errs::make("verify the Function runtime: bad signature");
         },
         false,
         [&](const StatusDocument& d) {
             EXPECT_EQ(fn(d, "orders").detail, "verify the Function runtime: bad signature");
         }},
        {"an HTTP Function without a process, nothing known", [](loop& l) { l.functions.clear(); }, false,
         [&](const StatusDocument& d) { EXPECT_EQ(fn(d, "orders").detail, std::nullopt); }},
        {"--no-functions",
         [](loop& l) {
             l.functions.clear();
             l.options.NoFunctions = true;
         },
         true,
         [&](const StatusDocument& d) {
             // With --no-functions every Function, HTTP or not, is stopped with the same detail
             // and a disabled policy. The document is still ready although no Function process
             // exists.
             for (const auto& f : d.functions) {
                 EXPECT_EQ(f.state, "stopped") << f.slug;
                 EXPECT_EQ(f.detail, "disabled by --no-functions") << f.slug;
                 EXPECT_EQ(f.restartPolicy, "disabled") << f.slug;
             }
         }},
        {"a halted Function", [&](loop& l) { l.functions["orders"] = {haltedFn.proc, 4400}; }, false,
         [&](const StatusDocument& d) {
             // A halted Function is a problem with the halted policy, and its restart count is at
             // least 2 by the time the supervisor halts it.
             EXPECT_EQ(fn(d, "orders").state, "problem");
             EXPECT_EQ(fn(d, "orders").restartPolicy, "halted");
             EXPECT_GE(fn(d, "orders").restarts, 2);
         }},
    };
    // Each case builds a fresh loop from base and then applies its change, so no change leaks into
    // another case.
    for (const auto& c : cases) {
        loop l;
        base(l);
        c.change(l);
        // statusDocument takes the loop lock itself; statusDocumentLocked would require the caller
        // to hold it.
        const auto doc = statusDocument(l);
        EXPECT_EQ(doc.ready, c.ready) << c.name;
        if (c.expect) {
            SCOPED_TRACE(c.name);
            c.expect(doc);
        }
    }
}

// Checks the exact bytes a status request writes. The root "/home/dev/shop/" is written as "shop"
// despite its trailing slash, and the absent workspace ID is null. Apps and Functions come out in
// slug order here (admin before web, billing before orders), while Queries keep plan order. The
// document is not ready because web has no dev server.
TEST(StudioStatus, DocumentAsWritten) {
    loop l;
    prepare(l);
    l.root = "/home/dev/shop/";
    l.generation = 3;
    l.generationDigest = "sha256:abc";
    l.plan.Resolved = true;
    l.plan.ContractVersion = 2;
    // admin is unsupported with an empty problem text, and its detail is written as null rather
    // than as an empty string.
    l.plan.Apps = {appPlan("web"), appPlan("admin", false, "")};
    // A diagnostic holds severity, code, path and message, written under those four keys.
    l.plan.Apps[0].Diagnostics = {{{"warning"}, {"app.title"}, "apps/web", "no title"}};
    l.plan.Functions = {functionPlan("orders", true), functionPlan("billing", false)};
    l.plan.Queries = {{"top", "queries/top.sql"}, {"all", "queries/all.sql"}};
    l.plan.WorkspaceDiagnostics = {{{"error"}, {"contract"}, "vexamoor.toml", "x < y & z"}};
    // Only web is marked stale, so only web reports generated_client_stale true.
    l.generatedStale["web"] = true;
    l.lakehouseCatalog = {{"lh-1", "sales", "Sales", "sales"}};
    l.defaultLakehouse = "sales";
    l.sourceSHA = "";
    l.dirty = false;
    l.selectedApp = "web";
    // NoFunctions makes both Functions stopped and disabled, so the false ready here comes from
    // the Apps.
    l.options.NoFunctions = true;

    Req req("GET", kHost, {{"Authorization", std::string("Bearer ") + kToken}});
    Recorder w;
    handleStudioStatus(l, ctx::Context::background(), req.r, w);
    ASSERT_EQ(w.status, 200);
    // The body is one JSON object on a single line, followed by a newline. The risk note is taken
    // from riskNote, so the check follows whatever that returns.
    const std::string expected =
        R"({"protocol_version":1,"studio_instance_id":"studio-0123456789abcdef","workspace_generation":3,)"
        R"("content_digest":"sha256:abc","ready":false,"dev_server_url":"http://127.0.0.1:4312","risk_note":")" +
        riskNote(l.options) +
        R"(","workspace":{"root":"shop","workspace_id":null,"contract_version":2,"source_sha":null,"dirty":false,)"
        R"("authenticated":false,"default_lakehouse":"sales","lakehouses":[{"id":"lh-1","slug":"sales","name":"Sales",)"
        R"("sql_catalog_alias":"sales"}]},"selected_app":"web","apps":[)"
        R"({"slug":"admin","title":"Title of admin","state":"problem","detail":null,"preview_url":null,"port":null,)"
        R"("restarts":0,"supported":false,"generated_client_stale":false,"diagnostics":[]},)"
        R"({"slug":"web","title":"Title of web","state":"problem","detail":null,"preview_url":null,"port":null,)"
        R"("restarts":0,"supported":true,"generated_client_stale":true,"diagnostics":[{"severity":"warning",)"
        R"("code":"app.title","path":"apps/web","message":"no title"}]}],"functions":[)"
        R"({"slug":"billing","state":"stopped","detail":"disabled by --no-functions","http":false,"deliberate":true,)"
        R"("sync":false,"port":null,"restarts":0,"restart_policy":"disabled","routes":[],"diagnostics":[]},)"
        R"({"slug":"orders","state":"stopped","detail":"disabled by --no-functions","http":true,"deliberate":false,)"
        R"("sync":false,"port":null,"restarts":0,"restart_policy":"disabled","routes":[{"method":"GET",)"
        R"("path":"/orders"},{"method":"","path":"/health"}],"diagnostics":[]}],)"
        R"("queries":[{"slug":"top","path":"queries/top.sql"},{"slug":"all","path":"queries/all.sql"}],)"
        R"("diagnostics":[{"severity":"error","code":"contract","path":"vexamoor.toml",)"
        R"("message":"x \u003c y \u0026 z"}]})"
        "\n";
    EXPECT_EQ(w.body, expected);
}

// Calls one handler the way the router would, with the Studio token.
template <class H>
Recorder call(loop& l, H handler, std::string method, std::string body) {
    Req req(std::move(method), kHost, {{"Authorization", std::string("Bearer ") + kToken}}, std::move(body));
    Recorder w;
    handler(l, ctx::Context::background(), req.r, w);
    return w;
}

// The handshake accepts exactly protocol version 1 and answers with the loop's instance ID and
// generation.
TEST(StudioHandshake, OneVersion) {
    loop l;
    prepare(l);
    l.generation = 7;
    auto ok = call(l, handleStudioHandshake, "POST", R"({"client":"vexamoor-studio","protocol_version":1})");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body,
              R"({"protocol_version":1,"studio_instance_id":"studio-0123456789abcdef","workspace_generation":7})"
              "\n");
    struct Case {
        std::string body;
        int64_t requested;
    };
    // Any other version gets a 409 that names both versions. An empty body, or one without the
    // field, counts as requested version 0 rather than as a bad request.
    for (const Case& c : {Case{R"({"protocol_version":2})", 2}, Case{"", 0}, Case{"{}", 0},
                          Case{R"({"protocol_version":-1,"client":"x"})", -1}}) {
        auto w = call(l, handleStudioHandshake, "POST", c.body);
        EXPECT_EQ(w.status, 409) << c.body;
        EXPECT_EQ(w.body, R"({"code":"studio_protocol_upgrade_required","message":"this vexamoor dev speaks exactly )"
                          R"(one Studio Protocol version; upgrade the client or the CLI so both speak the same version",)"
                          R"("supported_version":1,"requested_version":)" +
                              std::to_string(c.requested) + "}\n")
            << c.body;
    }
    // A version sent as a string is a malformed body (400), not a version mismatch.
    auto bad = call(l, handleStudioHandshake, "POST", R"({"protocol_version":"1"})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.code(), "invalid_body");
}

// Select accepts any App in the plan, supported or not, and answers with the App now selected.
TEST(StudioSelect, AnyAppOfThePlan) {
    loop l;
    prepare(l);
    l.plan.Apps = {appPlan("web"), appPlan("legacy", false, "no Vite config")};
    l.selectedApp = "web";
    // An App outside the plan gets 404 and leaves the previous selection in place.
    auto missing = call(l, handleStudioSelect, "POST", R"({"app":"nope"})");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.code(), "unknown_app");
    EXPECT_EQ(messageOf(missing), "app \"nope\" is not part of this Workspace");
    EXPECT_EQ(l.selectedApp, "web");

    auto unsupported = call(l, handleStudioSelect, "POST", R"({"app":"legacy"})");
    EXPECT_EQ(unsupported.status, 200);
    EXPECT_EQ(l.selectedApp, "legacy");
    EXPECT_EQ(unsupported.json().find("selected_app")->as_string(), "legacy");

    // A slug differing in case is another App.
    EXPECT_EQ(call(l, handleStudioSelect, "POST", R"({"app":"WEB"})").status, 404);
    // Slugs match case-sensitively, and an empty body names no App, so both get 404 and the
    // selection stays "legacy".
    EXPECT_EQ(call(l, handleStudioSelect, "POST", "").status, 404);
    EXPECT_EQ(l.selectedApp, "legacy");
}

// Serves a plain page and a page sending X-Frame-Options DENY. The test server's port is
// registered as web's dev server, with no process, so its origin counts as supervised.
TEST(StudioFrameCheck, DenialAndAnswer) {
    testsupport::HttpServer app;
    app.route("GET", "/", [](testsupport::Exchange& ex) { ex.respond(200, {}, "<html>"); });
    app.route("GET", "/deny", [](testsupport::Exchange& ex) { ex.respond(200, {{"X-Frame-Options", "DENY"}}); });
    // A client with a two-second limit that does not follow redirects, used for the frame checks.
    // l holds only its raw pointer, and client is declared before l so it outlives the loop.
    auto client = httpclient::NewNoRedirect(2000ms);
    loop l;
    prepare(l);
    l.apps["web"] = {nullptr, app.port()};
    l.frameChecks = client.get();
    const std::string url = app.url("/");
    auto ok = call(l, handleStudioFrameCheck, "POST", R"({"url":")" + url + R"("})");
    EXPECT_EQ(ok.status, 200);
    // An allowed URL is echoed back unchanged.
    EXPECT_EQ(ok.body, R"({"url":")" + url + "\"}\n");
    auto denied = call(l, handleStudioFrameCheck, "POST", R"({"url":")" + app.url("/deny") + R"("})");
    EXPECT_EQ(denied.status, 409);
    EXPECT_EQ(denied.code(), "app_preview_frame_denied");
    EXPECT_EQ(messageOf(denied),
              "the App refuses embedding through X-Frame-Options; open it in a new tab or remove that header for "
              "local development");
    // A URL on a port the loop does not supervise is refused with 409 and the supervised-origins
    // message.
    auto outside = call(l, handleStudioFrameCheck, "POST", R"({"url":"http://localhost:1/%d"})");
    EXPECT_EQ(outside.status, 409);
    EXPECT_EQ(messageOf(outside), "the App preview URL is not one of this loop's supervised origins");
}

// Present answers with a fresh target id, the loop's identity and an expiry counted from
// studioClock. The clock sits half a second past a whole second, and each expiry drops that half:
// 600 s gives 00:10:00Z and 30 s gives 00:00:30Z. A lifetime of 0 or below takes the 600 s
// default. Any sum past the RFC 3339 limit is held there: 1767225600 + 251635075199 =
// 253402300799, the limit itself, and the int64 maximum lands there too.
TEST(StudioPresent, TargetsAndLifetimes) {
    loop l;
    prepare(l);
    l.generation = 4;
    l.generationDigest = "sha256:four";
    l.apps["web"] = {nullptr, 5173};
    const auto now = timeutil::Time::from_unix(1767225600, 500000000);  // 2026-01-01T00:00:00.5Z
    // A fixed clock makes every expiry exact.
    l.studioClock = [&] { return now; };

    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string code, message;
        std::string previewURL;  // "null" for none
        std::string expiresAt;
    };
    const Case cases[] = {
        {"an App route without its slash", R"({"target":{"kind":"app","app":"web","route":"settings"}})", 200, "", "",
         "http://127.0.0.1:5173/settings", "2026-01-01T00:10:00Z"},
        {"an App route with one", R"({"target":{"kind":"app","app":"web","route":"/a/b?c=1"},"expires_in_seconds":30})",
         200, "", "", "http://127.0.0.1:5173/a/b?c=1", "2026-01-01T00:00:30Z"},
        {"an empty route", R"({"target":{"kind":"app","app":"web"},"expires_in_seconds":0})", 200, "", "",
         "http://127.0.0.1:5173/", "2026-01-01T00:10:00Z"},
        {"a negative lifetime", R"({"target":{"kind":"studio"},"expires_in_seconds":-5})", 200, "", "", "null",
         "2026-01-01T00:10:00Z"},
        {"the Studio itself, App fields not examined",
         R"({"target":{"kind":"studio","app":"nope","route":"x","focus":"f"},"expires_in_seconds":1})", 200, "", "",
         "null", "2026-01-01T00:00:01Z"},
        {"a lifetime past what RFC 3339 writes",
         R"({"target":{"kind":"studio"},"expires_in_seconds":9223372036854775807})", 200, "", "", "null",
         "9999-12-31T23:59:59Z"},
        {"a second before the last one RFC 3339 writes",
         R"({"target":{"kind":"studio"},"expires_in_seconds":251635075198})", 200, "", "", "null",
         "9999-12-31T23:59:58Z"},
        {"the last second RFC 3339 writes",
         R"({"target":{"kind":"studio"},"expires_in_seconds":251635075199})", 200, "", "", "null",
         "9999-12-31T23:59:59Z"},
        {"one second past it", R"({"target":{"kind":"studio"},"expires_in_seconds":251635075200})", 200, "", "",
         "null", "9999-12-31T23:59:59Z"},
        {"no kind", R"({"target":{"app":"web"}})", 422, "target_invalid", "target.kind must be \"app\" or \"studio\"",
         "", ""},
        {"no target", "", 422, "target_invalid", "target.kind must be \"app\" or \"studio\"", "", ""},
        {"a kind in capitals", R"({"target":{"kind":"APP","app":"web"}})", 422, "target_invalid",
         "target.kind must be \"app\" or \"studio\"", "", ""},
        {"an App target without its App", R"({"target":{"kind":"app","app":null,"route":"x"}})", 422, "target_invalid",
         "target.app is required for kind \"app\"", "", ""},
        {"an App without a dev server", R"({"target":{"kind":"app","app":"docs"}})", 404, "unknown_app",
         "app \"docs\" has no running dev server", "", ""},
        {"a lifetime that is no integer", R"({"target":{"kind":"studio"},"expires_in_seconds":1e99})", 400,
         "invalid_body", "", "", ""},
    };
    for (const auto& c : cases) {
        // Cleared before each call, so a refused case can show it left nothing presented.
        l.presented.reset();
        auto w = call(l, handleStudioPresent, "POST", c.body);
        EXPECT_EQ(w.status, c.status) << c.name << ": " << w.body;
        if (c.status != 200) {
            EXPECT_EQ(w.code(), c.code) << c.name;
            if (!c.message.empty()) {
                EXPECT_EQ(messageOf(w), c.message) << c.name;
            }
            EXPECT_EQ(l.presented, nullptr) << c.name;
            continue;
        }
        const auto doc = w.json();
        // Compares the written JSON so that a null preview URL and a quoted one are told apart.
        EXPECT_EQ(json::write(*doc.find("preview_url")), c.previewURL == "null" ? "null" : "\"" + c.previewURL + "\"")
            << c.name;
        EXPECT_EQ(doc.find("expires_at")->as_string(), c.expiresAt) << c.name;
        const std::string id = doc.find("id")->as_string();
        // The id is "target-" followed by 16 lowercase hexadecimal characters, 23 characters in
        // all.
        EXPECT_EQ(id.size(), 23u) << id;
        EXPECT_EQ(id.rfind("target-", 0), 0u) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 7), std::string::npos) << id;
        EXPECT_EQ(doc.find("studio_instance_id")->as_string(), "studio-0123456789abcdef");
        EXPECT_EQ(doc.find("workspace_generation")->to_int64(), 4);
        EXPECT_EQ(doc.find("content_digest")->as_string(), "sha256:four");
        ASSERT_NE(l.presented, nullptr) << c.name;
    }

    // The target is recorded as sent: the route unnormalised, absent texts null.
    auto w = call(l, handleStudioPresent, "POST", R"({"target":{"kind":"app","app":"web","route":"settings"}})");
    // The echoed target is the one sent: the route stays unnormalised and the absent focus is
    // null.
    EXPECT_EQ(json::write(*w.json().find("target")), R"({"kind":"app","app":"web","route":"settings","focus":null})");
    const std::string first = w.json().find("id")->as_string();
    // The next one replaces it with a new id.
    auto again = call(l, handleStudioPresent, "POST", R"({"target":{"kind":"studio"}})");
    // Each present makes a new id and replaces the loop's single presented target.
    EXPECT_NE(again.json().find("id")->as_string(), first);
    EXPECT_EQ(l.presented->id, again.json().find("id")->as_string());
}

// Reads the presented target back and classifies it against the loop's current state.
TEST(StudioPresent, WhatWasPresented) {
    loop l;
    prepare(l);
    l.generation = 1;
    l.generationDigest = "sha256:one";
    l.apps["web"] = {nullptr, 5173};
    auto now = timeutil::Time::from_unix(1767225600);
    // The clock reads now through a reference, so moving now later advances what the handler sees.
    l.studioClock = [&] { return now; };

    // Before any present, the answer is a null presented field rather than an error.
    auto none = call(l, handleStudioPresentGet, "GET", "");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "{\"presented\":null}\n");

    auto presented = call(l, handleStudioPresent, "POST", R"({"target":{"kind":"app","app":"web"},"expires_in_seconds":60})");
    ASSERT_EQ(presented.status, 200);
    // Each read must echo the original present answer unchanged along with the loop's current
    // generation; it then returns the resolution.
    auto resolution = [&] {
        auto w = call(l, handleStudioPresentGet, "GET", "");
        EXPECT_EQ(w.status, 200);
        const auto doc = w.json();
        EXPECT_EQ(json::write(*doc.find("presented")), json::write(presented.json()));
        EXPECT_EQ(doc.find("current_generation")->to_int64(), l.generation);
        return doc.find("resolution")->as_string();
    };
    EXPECT_EQ(resolution(), "live");
    now = now.add_nanos(60'000'000'000);  // at the expiry instant itself
    // Expiry is inclusive: at the exact expiry instant the target is still live.
    EXPECT_EQ(resolution(), "live");
    l.generationDigest = "sha256:other";
    // A changed digest, generation or instance ID alone makes the target stale; each is restored
    // before the next one is tried.
    EXPECT_EQ(resolution(), "stale");
    l.generationDigest = "sha256:one";
    l.generation = 2;
    EXPECT_EQ(resolution(), "stale");
    l.generation = 1;
    l.instanceID = "studio-fedcba9876543210";  // another loop's target
    EXPECT_EQ(resolution(), "stale");
    l.instanceID = "studio-0123456789abcdef";
    now = now.add_nanos(1);
    EXPECT_EQ(resolution(), "expired");
    l.generation = 9;
    // One nanosecond past expiry the target is expired, and expiry is reported ahead of staleness:
    // a changed generation after that still reads expired.
    EXPECT_EQ(resolution(), "expired");
}

// Sends one request to each Studio route through a real listener. Port 0 picks a free port, and
// the broker origin is set from it so that Host and Origin headers match the announced origin.
TEST(StudioRoutes, OverTheLoopsServer) {
    // The whole table on the real server, reached over loopback.
    httpserver::Factory factory;
    loop l;
    prepare(l);
    l.plan.Apps = {appPlan("web")};
    l.plan.Resolved = true;
    auto listener = factory.Listen("127.0.0.1", 0);
    ASSERT_TRUE(listener.ok()) << errs::text(listener.error());
    const int port = (*listener)->Port();
    l.brokerOrigin = "http://127.0.0.1:" + std::to_string(port);
    // handler(l) supplies the loop's route table to the server.
    auto served = factory.Serve(ctx::Context::background(), std::move(*listener), handler(l), {});
    ASSERT_TRUE(served.ok()) << errs::text(served.error());

    // Redirects are never followed, so each status is the route's own answer.
    httpclient::Client client{5000ms, httpclient::RedirectPolicy::Never};
    auto send = [&](std::string method, std::string path, std::string body,
                    std::vector<std::pair<std::string, std::string>> headers) {
        ports::HTTPRequest req;
        req.Method = std::move(method);
        req.URL = l.brokerOrigin + path;
        req.Body = std::move(body);
        for (auto& [k, v] : headers) req.Header.add(k, v);
        auto r = client.Do(ctx::Context::background(), req);
        EXPECT_TRUE(r.ok()) << errs::text(r.error());
        return r.ok() ? *r : ports::HTTPResponse{};
    };
    const std::pair<std::string, std::string> bearer{"Authorization", std::string("Bearer ") + kToken};
    const std::pair<std::string, std::string> json{"Content-Type", "application/json"};

    auto hs = send("POST", "/studio/v1/handshake", R"({"client":"vexamoor-studio","protocol_version":1})", {bearer, json});
    EXPECT_EQ(hs.StatusCode, 200);
    auto status = send("GET", "/studio/v1/status", "", {bearer});
    EXPECT_EQ(status.StatusCode, 200);
    EXPECT_EQ(status.Header.get("Content-Type"), "application/json");
    // A page without Fetch metadata names its own origin.
    const std::string self = l.brokerOrigin;
    // This select passes the browser rule with no token: the Studio origin header marks it as the
    // page. A POST also needs the matching Origin, which the next call leaves out to get 403.
    auto selected = send("POST", "/studio/v1/select", R"({"app":"web"})",
                         {{"VexaMoor-Studio-Origin", self}, {"Origin", self}, json});
    EXPECT_EQ(selected.StatusCode, 200) << selected.Body;
    auto noOrigin = send("POST", "/studio/v1/select", R"({"app":"web"})", {{"VexaMoor-Studio-Origin", self}, json});
    EXPECT_EQ(noOrigin.StatusCode, 403);
    auto present = send("POST", "/studio/v1/present", R"({"target":{"kind":"studio"}})", {bearer, json});
    EXPECT_EQ(present.StatusCode, 200);
    // Reading the target back on the same loop right after the present finds it live.
    auto presented = send("GET", "/studio/v1/present", "", {bearer});
    EXPECT_EQ(presented.StatusCode, 200);
    EXPECT_NE(presented.Body.find("\"resolution\":\"live\""), std::string::npos) << presented.Body;
    // Port 1 is not a supervised origin, so the check is refused even with a valid token.
    auto check = send("POST", "/studio/v1/frame-check", R"({"url":"http://127.0.0.1:1/"})", {bearer, json});
    EXPECT_EQ(check.StatusCode, 409);
    // A request with no credential at all gets 401.
    auto unauth = send("GET", "/studio/v1/status", "", {});
    EXPECT_EQ(unauth.StatusCode, 401);
    // (A GET would reach the page's asset route, which serves everything
    // below /studio/ that no other GET route takes.)
    auto wrongMethod = send("PUT", "/studio/v1/handshake", "", {bearer});
    // PUT on a route that only takes POST gets 405.
    EXPECT_EQ(wrongMethod.StatusCode, 405);
    (*served)->Close();
}

// Builds 400 Functions with one diagnostic each so the status document passes 64 KiB. The served
// answer is then compared byte for byte with the handler's answer when called directly.
TEST(StudioRoutes, ALargeStatusAnswerGoesOutWithItsLength) {
    // A Workspace whose status document is far larger than the server holds
    // back before it starts sending: the answer still says its length (no
    // chunks for the page to reassemble), and each answer is the document as
    // written, also after a smaller answer from the same serving thread.
    httpserver::Factory factory;
    loop l;
    prepare(l);
    l.plan.Resolved = true;
    for (int i = 0; i < 400; ++i) {
        // Even-numbered Functions are HTTP with two routes each; odd-numbered ones are actions.
        l.plan.Functions.push_back(functionPlan("function-" + std::to_string(i), i % 2 == 0));
        l.plan.Functions.back().Diagnostics = {{{"warning"}, {"x"}, "functions/f" + std::to_string(i), "a diagnostic"}};
    }
    auto listener = factory.Listen("127.0.0.1", 0);
    ASSERT_TRUE(listener.ok()) << errs::text(listener.error());
    l.brokerOrigin = "http://127.0.0.1:" + std::to_string((*listener)->Port());
    auto served = factory.Serve(ctx::Context::background(), std::move(*listener), handler(l), {});
    ASSERT_TRUE(served.ok()) << errs::text(served.error());

    // The direct call gives the reference body and asserts that it passed 64 KiB, so the test
    // stops if the document ever shrinks below the size it exercises.
    Recorder direct = call(l, handleStudioStatus, "GET", "");
    ASSERT_EQ(direct.status, 200);
    ASSERT_GT(direct.body.size(), 64u * 1024);

    httpclient::Client client{60s, httpclient::RedirectPolicy::Never};
    auto get = [&](const std::string& path, bool authorized) {
        ports::HTTPRequest req;
        req.URL = l.brokerOrigin + path;
        if (authorized) req.Header.add("Authorization", std::string("Bearer ") + kToken);
        auto r = client.Do(ctx::Context::background(), req);
        EXPECT_TRUE(r.ok()) << errs::text(r.error());
        return r.ok() ? *r : ports::HTTPResponse{};
    };
    // Each round sends a large answer followed by a small refused one on the same server. The
    // second round checks that a large answer is unaffected by the small one sent before it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto status = get("/studio/v1/status", true);
        EXPECT_EQ(status.StatusCode, 200);
        // No Transfer-Encoding, and a Content-Length equal to the body size, show the answer went
        // out whole rather than in chunks.
        EXPECT_EQ(status.Header.get("Transfer-Encoding"), "");
        EXPECT_EQ(status.Header.get("Content-Length"), std::to_string(direct.body.size()));
        EXPECT_TRUE(status.Body == direct.body);
        auto refused = get("/studio/v1/status", false);
        EXPECT_EQ(refused.StatusCode, 401);
        // The refusal also carries its own length, and its body is one JSON object ending in a
        // newline.
        EXPECT_EQ(refused.Header.get("Content-Length"), std::to_string(refused.Body.size()));
        EXPECT_EQ(refused.Body.front(), '{');
        EXPECT_EQ(refused.Body.back(), '\n');
    }
    (*served)->Close();
}

}  // namespace studio_protocol
}  // namespace
}  // namespace vexamoor::dev
