// End-to-end runs of the function, runtime, execution and sandbox commands:
// the built executable against the fake platform, served from this process
// so that a case can script answers (run and execution states that move on,
// log pages with chosen offsets) and read what reached the platform. Local
// runs go through a fake uv and harness on the search path. Every case
// checks the whole standard output, standard error and exit status.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "adapters/keyring/keyring.h"
#include "ctx/context.h"
#include "domains/profile/profile.h"
#include "json/value.h"
#include "testsupport/e2e/e2e_profile.h"
#include "testsupport/e2e/e2e_support.h"
#include "testsupport/e2e/e2e_expect.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "testsupport/waits.h"
#include "timeutil/time.h"
#include "urlx/url.h"

namespace vexamoor::e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::Exchange;
using testsupport::FakeFunction;
using testsupport::FakePlatform;

// Every Workspace, user and identity value below is only an opaque identifier; kToken is the one
// bearer token that each fake platform in this file is told to accept, so any command sent without
// it is refused.
constexpr const char* kTenant = "7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6";
constexpr const char* kToken = "vxe2e-function-token";
constexpr const char* kUserID = "2c4e6a8b-1d3f-4a5b-9c7e-0f2a4c6e8b1d";
constexpr const char* kTenantUserID = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
constexpr const char* kTenantIdentityID = "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9";
constexpr const char* kFinance = "f1a2b3c4-0000-4000-8000-000000000001";
constexpr const char* kMarketing = "f1a2b3c4-0000-4000-8000-000000000003";

constexpr const char* kReport = "01HZREPORT0000000000000001";    // HTTP and action, one POST route
constexpr const char* kHook = "01HZHOOK000000000000000001";      // HTTP only, a templated route
constexpr const char* kNightly = "01HZNIGHTLY000000000000001";   // action, sync, exposed to agents
constexpr const char* kIdle = "01HZIDLE000000000000000001";      // nothing callable
constexpr const char* kStamp = "2024-01-02T03:04:05Z";           // every time the fake writes


// The first line of a recorded file.
std::string text_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// This directory is put first on the PATH of every child, so the name uv resolves to the fake here
// and the local run and serve cases never reach a real tool.
std::string fake_uv_dir() { return source_dir() + "/sdk/cli/internal/domains/function/testdata/fakeuv"; }

// Builds a catalogue entry whose path is always functions/<slug>/function.py; the show, logs and
// watch cases address Functions by that path.
FakeFunction function(const char* item, const char* name, const char* ws, const std::string& slug) {
    FakeFunction f{item, name, ws, "functions/" + slug + "/function.py"};
    return f;
}

// The catalogue of the platform.
void add_functions(FakePlatform& p) {
    // report has HTTP and action surfaces, a single POST operation at /report, and display name,
    // description, timeout and trigger count set. The show cases print these fields back.
    FakeFunction report = function(kReport, "report", kFinance, "report");
    report.has_http = report.has_action = true;
    report.display_name = "Report";
    report.description = "Daily numbers";
    report.timeout_seconds = 300;
    report.triggers = 2;
    report.openapi = R"({"openapi":"3.1.0","paths":{"/report":{"post":{}}}})";
    // hook's only operation has an {id} path parameter, so an invoke with no --path cannot pick a
    // concrete route for it.
    FakeFunction hook = function(kHook, "hook", kFinance, "hook");
    hook.has_http = true;
    hook.openapi = R"({"paths":{"/items/{id}":{"get":{}}}})";
    FakeFunction nightly = function(kNightly, "nightly", kFinance, "nightly");
    // nightly has no HTTP surface and both an action and a sync handler. Its access and run-as
    // modes differ from the defaults, and the listing shows them as api_key and caller.
    nightly.has_action = nightly.has_sync = nightly.mcp_exposed = true;
    nightly.access_mode = "api_key";
    nightly.run_as_mode = "caller";
    // idle is the only Function in the marketing Workspace and has no callable surface; the
    // listing shows it with "-" and no invocation URL.
    FakeFunction idle = function(kIdle, "idle", kMarketing, "idle");
    // The order added here is the row order the listing cases expect: report, hook, nightly, idle.
    for (auto* f : {&report, &hook, &nightly, &idle}) p.add_function(*f);
}

// The platform of the suite: two Workspaces and the catalogue above.
FakePlatform* new_platform() {
    // The caller owns the returned platform. The suite deletes it in TearDownTestSuite, and the
    // OAuth case holds it in a unique_ptr.
    auto* p = new FakePlatform();
    p->accept_token(kToken);
    p->add_workspace({kFinance, "finance", "Finance", "", 1});
    p->add_workspace({kMarketing, "marketing", "Marketing", "", 1});
    add_functions(*p);
    return p;
}

std::string invocation_url(const std::string& origin, const std::string& slug) {
    // The URL is always built under kFinance, because only report and hook (both in finance) have
    // HTTP routes and so an invocation URL.
    return origin + "/api/functions/" + kFinance + "/functions/" + slug + "/function/http/";
}

// The catalogue path of a Function's runs, as the client escapes it.
std::string runs_path(const std::string& slug) {
    // The whole function path is escaped as one path segment, so its slashes do not split it.
    // Scripted handlers must register this exact escaped form to match what the client requests.
    return "/api/functions/" + std::string(kFinance) + "/" +
           urlx::escape_segment("functions/" + slug + "/function.py") + "/runs";
}

// terminal_reason is added only when reason is non-empty. The body always ends in '}', so callers
// add fields with insert(size() - 1, ...). created_at has a fraction and a +02:00 offset, and the
// expected outputs show it unchanged.
std::string run_json(const std::string& id, const std::string& status, const std::string& reason = "") {
    return R"({"id":")" + id + R"(","item_id":")" + kReport + R"(","workspace_id":")" + kFinance +
           R"(","status":")" + status + "\"" + (reason.empty() ? "" : R"(,"terminal_reason":")" + reason + "\"") +
           R"(,"run_reason":"schedule","created_at":"2024-01-02T03:04:05.5+02:00","attempts":1,"cascade_depth":0,)"
           R"("definition_snapshot":{},"definition_version":1,"event_payload":{},"max_attempts":3,)"
           R"("run_after":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})";
}

// A minimal execution record; only id and status vary, and watch cases script a sequence of these
// to move an execution from one state to the next.
std::string execution_json(const std::string& id, const std::string& status) {
    return R"({"id":")" + id + R"(","workspace_id":")" + kFinance + R"(","type":"job","status":")" + status +
           R"(","trigger_source":"user","created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})";
}

// Answers a route with each body in turn; the last one repeats.
std::function<void(Exchange&)> in_turn(std::vector<std::string> bodies) {
    // The counter is shared and atomic, so copies of the handler and concurrent server threads
    // step through one sequence. With three bodies, calls 0, 1 and 2 get each body in turn, and
    // every later call gets the third. The vector needs at least one body.
    auto next = std::make_shared<std::atomic<size_t>>(0);
    return [bodies = std::move(bodies), next](Exchange& ex) {
        const size_t i = std::min(next->fetch_add(1), bodies.size() - 1);
        ex.respond(200, {{"Content-Type", "application/json"}}, bodies[i]);
    };
}

// One fake platform for the suite; each case runs in its own configuration
// home, with an environment token, from a directory outside any checkout.
class FunctionE2E : public ::testing::Test {
protected:
    // One platform serves the whole suite, so handlers registered by one case stay for later ones.
    // Each case scripts run and execution ids that no other case uses.
    static void SetUpTestSuite() { platform_ = new_platform(); }
    static void TearDownTestSuite() {
        delete platform_;
        platform_ = nullptr;
    }
    void SetUp() override {
        // config, record and tmp are the directories that environment() points the executable and
        // fakes at. Creating them up front lets cases assert that tmp is empty afterwards.
        fs::create_directories(home_.file("config"));
        fs::create_directories(home_.file("record"));
        fs::create_directories(home_.file("tmp"));
        // The commit, local invoke and serve cases run inside this checkout. The same commands run
        // from home_.path() produce the failures for running outside a checkout.
        fs::create_directories(checkout() + "/.vexamoor");
    }
    std::string checkout() const { return home_.file("checkout"); }
    // Reads a file that a fake uv or harness wrote under FAKE_RECORD, such as its arguments,
    // environment, input or token.
    std::string record(const std::string& name) const { return read_file(home_.file("record/" + name)); }

    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
        // The token comes from the environment, not a stored profile. PATH holds only the fakes
        // and the system bin directories. TMPDIR is inside home_, so the cases can check that no
        // temporary file outlives a command.
        std::vector<std::string> set = {"VEXAMOOR_TOKEN=" + std::string(kToken), "VEXAMOOR_HOST=" + platform_->url(),
                                        "VEXAMOOR_TENANT_ID=" + std::string(kTenant),
                                        "VEXAMOOR_CONFIG_HOME=" + home_.file("config"),
                                        "PATH=" + fake_uv_dir() + ":/usr/bin:/bin",
                                        "TMPDIR=" + home_.file("tmp"), "FAKE_RECORD=" + home_.file("record")};
        for (const auto& e : extra) {  // replaces a variable of the same name
            // The name keeps its trailing '=', so "PATH=..." replaces only PATH and not a longer
            // variable that merely starts with those letters.
            const std::string name = e.substr(0, e.find('=') + 1);
            // rfind(name, 0) == 0 is a prefix test: it finds the first entry that starts with
            // "NAME=".
            auto same = std::find_if(set.begin(), set.end(), [&](const std::string& x) { return x.rfind(name, 0) == 0; });
            if (same != set.end()) {
                *same = e;
            } else {
                set.push_back(e);
            }
        }
        return scrubbed_environment(set);
    }
    Outcome vx(const std::vector<std::string>& args, const std::string& input = "") const {
        // vx runs from home_.path(), which is outside the checkout, so commands that need a
        // checkout fail from here.
        return run(vexamoor_path(), args, {environment(), input, home_.path()});
    }
    Outcome vx_in(const std::string& cwd, const std::vector<std::string>& args,
                  const std::vector<std::string>& extra = {}) const {
        // vx_in runs with a chosen working directory and extra variables; it cannot take standard
        // input.
        return run(vexamoor_path(), args, {environment(extra), "", cwd});
    }
    Batch batch() const {
        // The lambda captures this, so the batch must run while the fixture is alive. The outcomes
        // returned by add are read only after b.run().
        return Batch([this](const std::vector<std::string>& args, const std::string& input) { return vx(args, input); });
    }

    // The last request that reached a platform at path.
    static testsupport::RecordedRequest last_request_at(FakePlatform& p, const std::string& method,
                                                        const std::string& path) {
        // A default-constructed record is returned when nothing matched, so its body and target
        // compare as empty.
        testsupport::RecordedRequest found;
        for (const auto& r : p.server().requests()) {
            // There is no break, so a later match replaces an earlier one and the newest request
            // wins.
            if (r.method == method && r.path == path) found = r;
        }
        return found;
    }
    static testsupport::RecordedRequest last_request(const std::string& method, const std::string& path) {
        return last_request_at(*platform_, method, path);
    }

    static FakePlatform* platform_;
    TempDir home_;
};

// Null until SetUpTestSuite runs and reset to null after teardown.
FakePlatform* FunctionE2E::platform_ = nullptr;

// ---- listing and showing ----

TEST_F(FunctionE2E, ListInEveryFormat) {
    const std::string url = platform_->url();
    Batch b = batch();
    auto& table = b.add({"function", "list"});
    auto& json = b.add({"function", "list", "-o", "json"});
    auto& yaml = b.add({"function", "list", "-o", "yaml"});
    // --workspace plays no part: every Workspace is listed.
    auto& scoped = b.add({"--workspace", "marketing", "function", "list"});
    b.run();
    // Only report and hook have an invocation URL. Surfaces join http, action, sync and mcp (for
    // mcp_exposed) with commas, or show "-" when there are none.
    const std::string want_table =
        "name     surfaces         invocation_url\n"
        "report   http,action      " + invocation_url(url, "report") + "\n"
        "hook     http             " + invocation_url(url, "hook") + "\n"
        "nightly  action,sync,mcp  -\n"
        "idle     -                -\n";
    EXPECT_OUTCOME(table, 0, want_table, "");
    EXPECT_OUTCOME(scoped, 0, want_table, "");
    // JSON keys come out sorted. Absent descriptions and URLs are null, not missing, and the
    // defaults private and assigned appear for every Function that does not set them.
    EXPECT_OUTCOME(json, 0,
                   R"([{"access":"private","description":"Daily numbers","invocation_url":")" + invocation_url(url, "report") +
                       R"(","item_id":")" + kReport + R"(","name":"report","run_as":"assigned","surfaces":"http,action","workspace_id":")" +
                       kFinance + R"("},)" +
                       R"({"access":"private","description":null,"invocation_url":")" + invocation_url(url, "hook") +
                       R"(","item_id":")" + kHook + R"(","name":"hook","run_as":"assigned","surfaces":"http","workspace_id":")" +
                       kFinance + R"("},)" +
                       R"({"access":"api_key","description":null,"invocation_url":null,"item_id":")" + kNightly +
                       R"(","name":"nightly","run_as":"caller","surfaces":"action,sync,mcp","workspace_id":")" + kFinance +
                       R"("},)" +
                       R"({"access":"private","description":null,"invocation_url":null,"item_id":")" + kIdle +
                       R"(","name":"idle","run_as":"assigned","surfaces":"-","workspace_id":")" + kMarketing + "\"}]\n",
                   "");
    // YAML is checked by its first item and by one later item, not as a whole. The "-" surface is
    // quoted as '-' so it does not read as a list marker.
    EXPECT_EQ(yaml.status, 0) << yaml.err;
    EXPECT_EQ(yaml.out.rfind("-   access: private\n    description: Daily numbers\n    invocation_url: " +
                                 invocation_url(url, "report") + "\n    item_id: " + kReport + "\n",
                             0),
              0u)
        << yaml.out;
    EXPECT_NE(yaml.out.find("-   access: private\n    description: null\n    invocation_url: null\n    item_id: " +
                            std::string(kIdle) + "\n    name: idle\n    run_as: assigned\n    surfaces: '-'\n"),
              std::string::npos)
        << yaml.out;
}

TEST_F(FunctionE2E, AnEmptyOrFailingListing) {
    // This platform has no Workspaces, so the listing is empty; table output prints a sentence,
    // and both JSON and YAML print an empty array.
    FakePlatform empty;
    empty.accept_token(kToken);
    FakePlatform broken;
    broken.accept_token(kToken);
    broken.add_workspace({kFinance, "finance", "Finance", "", 1});
    add_functions(broken);
    // Only hook's descriptor fetch fails with 500. The other three Functions still answer, yet the
    // command exits 1 with the server's detail text.
    broken.override_route("GET", std::string("/api/functions/by-id/") + kHook, 500, R"({"detail":"Boom"})");
    // Each call points VEXAMOOR_HOST at its own platform, overriding the suite's host through
    // environment()'s replace-by-name rule.
    auto at = [this](const FakePlatform& p, std::vector<std::string> args) {
        auto env = environment({"VEXAMOOR_HOST=" + p.url()});
        return run(vexamoor_path(), args, {env, "", home_.path()});
    };
    EXPECT_OUTCOME(at(empty, {"function", "list"}), 0, "No Functions.\n", "");
    EXPECT_OUTCOME(at(empty, {"function", "list", "-o", "json"}), 0, "[]\n", "");
    EXPECT_OUTCOME(at(empty, {"function", "list", "-o", "yaml"}), 0, "[]\n", "");
    // One failing descriptor fails the whole listing.
    EXPECT_OUTCOME(at(broken, {"function", "list"}), 1, "", legacy_failure("the server returned HTTP 500: Boom"));
}

TEST_F(FunctionE2E, ShowInEveryFormat) {
    Batch b = batch();
    // The Workspace is given by slug here and by id in the JSON case; both resolve to finance.
    auto& table = b.add({"--workspace", "finance", "function", "show", "functions/report/function.py"});
    auto& json = b.add({"--workspace", kFinance, "function", "show", "functions/nightly/function.py", "-o", "json"});
    auto& yaml = b.add({"--workspace", "finance", "function", "show", "functions/report/function.py", "-o", "yaml"});
    auto& missing = b.add({"--workspace", "finance", "function", "show", "functions/none/function.py"});
    auto& no_workspace = b.add({"function", "show", "functions/report/function.py"});
    b.run();
    EXPECT_OUTCOME(table, 0,
                   "item_id          " + std::string(kReport) +
                       "\npath             functions/report/function.py\ndisplay_name     Report\n"
                       "access           private\nrun_as           assigned\nhas_http         yes\n"
                       "has_action       yes\nhas_sync         no\ntimeout_seconds  300\ntriggers         2\n"
                       "description      Daily numbers\n",
                   "");
    // nightly has no display name or timeout, so JSON shows null for them and 0 triggers.
    EXPECT_OUTCOME(json, 0,
                   R"({"item_id":")" + std::string(kNightly) +
                       R"(","path":"functions/nightly/function.py","display_name":null,"access":"api_key",)"
                       R"("run_as":"caller","has_http":false,"has_action":true,"has_sync":true,"timeout_seconds":null,)"
                       R"("triggers":0,"description":null})" "\n",
                   "");
    EXPECT_OUTCOME(yaml, 0,
                   "item_id: " + std::string(kReport) +
                       "\npath: functions/report/function.py\ndisplay_name: Report\naccess: private\n"
                       "run_as: assigned\nhas_http: true\nhas_action: true\nhas_sync: false\ntimeout_seconds: 300\n"
                       "triggers: 2\ndescription: Daily numbers\n",
                   "");
    // An unknown path exits 4 with the not-found wording. Without --workspace, show exits 2, and
    // only that status is checked.
    EXPECT_OUTCOME(missing, 4, "",
                   legacy_failure("resource not found: Function functions/none/function.py not found"));
    EXPECT_EQ(no_workspace.status, 2) << no_workspace.err;
}

// ---- running on the platform ----

// The echo of a Function's HTTP route as the fake answers it.
std::string echo(const std::string& method, const std::string& route, const std::string& query,
                 const std::string& content_type, const std::string& body) {
    // Builds the body the fake's HTTP route sends back, reporting the method, route, query,
    // content type and body it saw, so expected outputs can embed it compactly.
    json::Value v;
    v.set("method", method);
    v.set("route", route);
    v.set("query", query);
    v.set("content_type", content_type);
    v.set("body", body);
    return json::compact(v);
}

TEST_F(FunctionE2E, InvokeCallsHTTPOrDispatches) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, and 1e400 is beyond the double
    // range. The sorted form reorders only the keys and keeps each number literal, including 1.50,
    // as written.
    const std::string big = R"({"z":9007199254740993,"a":[1.50,1e400]})";
    const std::string sorted = R"({"a":[1.50,1e400],"z":9007199254740993})";
    Batch b = batch();
    // An HTTP route with a body read from standard input: the number arrives exactly.
    auto& http = b.add({"--workspace", "finance", "function", "invoke", "report", "--method", "post", "--input", "-",
                        "-o", "json"},
                       big);
    // Three --query flags become "a=x+y&a=&b=2": sorted by key, with the two a values kept in
    // their given order, the space sent as '+', and an empty value kept.
    auto& templated = b.add({"function", "invoke", "hook", "--path", "/items/7", "--query", "b=2", "--query", "a=x y",
                             "--query", "a=", "-o", "yaml"});
    // The name is matched regardless of case: HOOK resolves to hook. The old runtime spelling
    // still works but adds a deprecation notice on standard error.
    auto& runtime = b.add({"runtime", "invoke", "HOOK", "--path", "/items/7"});
    // hook's only operation is /items/{id}, so no route can be inferred without --path and the
    // command exits 1.
    auto& inferred = b.add({"function", "invoke", "hook"});
    // A 404 from the Function itself maps to exit 4, the same code as a missing resource.
    auto& refused = b.add({"function", "invoke", "hook", "--path", "/status/404"});
    // %2e%2e is an escaped "..", so the path is refused even though it contains no literal dot
    // segment.
    auto& bad_path = b.add({"function", "invoke", "hook", "--path", "/a/%2e%2e/b"});
    auto& bad_method = b.add({"function", "invoke", "hook", "--method", "TRACE"});
    auto& bad_query = b.add({"function", "invoke", "hook", "--path", "/items/1", "--query", "a"});
    auto& not_object = b.add({"function", "invoke", "report", "--input", "[1]"});
    // report lives in finance, so scoping to marketing finds no match and exits 4.
    auto& unknown = b.add({"--workspace", "marketing", "function", "invoke", "report"});
    auto& by_id = b.add({"function", "invoke", kHook, "--path", "/items/1", "-o", "json"});
    b.run();

    EXPECT_OUTCOME(http, 0,
                   R"({"item_id":")" + std::string(kReport) + R"(","status_code":200,"content_type":"application/json","body":)" +
                       echo("POST", "/", "", "application/json", sorted) + "}\n",
                   "");
    EXPECT_OUTCOME(templated, 0,
                   "item_id: " + std::string(kHook) +
                       "\nstatus_code: 200\ncontent_type: application/json\nbody:\n    method: GET\n"
                       "    route: /items/7\n    query: a=x+y&a=&b=2\n    content_type: \"\"\n    body: \"\"\n",
                   "");
    EXPECT_OUTCOME(runtime, 0,
                   "item_id       " + std::string(kHook) + "\nstatus_code   200\ncontent_type  application/json\nbody          " +
                       echo("GET", "/items/7", "", "", "") + "\n",
                   deprecated_spelling("runtime invoke", "function invoke"));
    EXPECT_OUTCOME(inferred, 1, "",
                   legacy_failure("the Function's only HTTP operation contains path parameters; supply a concrete --path"));
    EXPECT_OUTCOME(refused, 4, "", legacy_failure("resource not found: the Function answered 404"));
    EXPECT_OUTCOME(bad_path, 1, "", legacy_failure("--path cannot contain . or .. segments"));
    EXPECT_OUTCOME(bad_method, 1, "",
                   legacy_failure("--method must be one of: DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT"));
    EXPECT_OUTCOME(bad_query, 1, "", legacy_failure("--query values must use key=value"));
    EXPECT_OUTCOME(not_object, 1, "", legacy_failure("--input must be a JSON object"));
    EXPECT_OUTCOME(unknown, 4, "", legacy_failure("no function matches \"report\" in the given Workspace"));
    EXPECT_OUTCOME(by_id, 0,
                   R"({"item_id":")" + std::string(kHook) + R"(","status_code":200,"content_type":"application/json","body":)" +
                       echo("GET", "/items/1", "", "", "") + "}\n",
                   "");
    // What the Function received is what the user wrote.
    const auto req = last_request("POST", "/api/functions/" + std::string(kFinance) + "/functions/report/function/http/");
    EXPECT_EQ(req.body, sorted);
}

// The run record a dispatch answers with, the fake's run id read back.
std::string enqueued_json(const std::string& out, const char* item, const std::string& reason) {
    // The fake chooses the run id, so it is read back from the output. If it is missing, "?" is
    // used, which makes the comparison fail instead of crashing.
    const auto v = json::parse(out);
    const std::string id = v.ok() && v->find("run_id") ? v->find("run_id")->as_string() : "?";
    return R"({"run_id":")" + id + R"(","item_id":")" + item + R"(","status":"queued","reason":")" + reason +
           R"(","workspace_id":")" + kFinance + R"(","created_at":")" + kStamp + "\"}\n";
}

TEST_F(FunctionE2E, DispatchAndTriggerFire) {
    // Both action invokes and trigger fires post to this Workspace route; only the body tells them
    // apart.
    const std::string dispatches = "/api/workspaces/" + std::string(kFinance) + "/function-triggers/runs";
    Batch b = batch();
    // Without --method, this invoke of report goes to the dispatch route with reason manual, not
    // to the HTTP route. --branch dev replaces the default branch.
    auto& action = b.add({"function", "invoke", "report", "--branch", "dev", "--input",
                          R"({"n":9007199254740993,"b":{"y":2,"x":1}})", "-o", "json"});
    auto& fire = b.add({"function", "trigger", "fire", "nightly", "--handler", "sync", "-o", "json"});
    auto& fire_yaml = b.add({"runtime", "trigger", "fire", "report", "-o", "yaml"});
    // Input that is only whitespace counts as no input: the body sent has no input key and uses
    // branch main.
    auto& fire_table = b.add({"--workspace", "finance", "function", "trigger", "fire", "report", "--input", "-"}, "  \n");
    // nightly declares both an action and a sync handler, so firing it without --handler is
    // ambiguous and exits 1; with --handler sync, as above, it succeeds.
    auto& both = b.add({"function", "trigger", "fire", "nightly"});
    // --handler is case-sensitive: "Sync" is refused, though the Function has a sync handler.
    auto& unknown_handler = b.add({"function", "invoke", "nightly", "--handler", "Sync"});
    auto& http_only = b.add({"function", "trigger", "fire", "hook"});
    auto& nothing = b.add({"function", "invoke", "idle"});
    b.run();

    EXPECT_OUTCOME(action, 0, enqueued_json(action.out, kReport, "manual"), "");
    EXPECT_OUTCOME(fire, 0, enqueued_json(fire.out, kNightly, "schedule"), "");
    EXPECT_EQ(fire_yaml.status, 0) << fire_yaml.err;
    EXPECT_NE(fire_yaml.out.find("\nitem_id: " + std::string(kReport) + "\nstatus: queued\nreason: schedule\n"),
              std::string::npos)
        << fire_yaml.out;
    EXPECT_EQ(fire_table.status, 0) << fire_table.err;
    EXPECT_NE(fire_table.out.find("\nitem_id       " + std::string(kReport) + "\nstatus        queued\n"),
              std::string::npos)
        << fire_table.out;
    EXPECT_OUTCOME(both, 1, "",
                   legacy_failure("function \"nightly\" declares both an action and a sync handler; pass --handler "
                                  "action or --handler sync"));
    EXPECT_OUTCOME(unknown_handler, 1, "", legacy_failure("unknown --handler \"Sync\": expected action or sync"));
    EXPECT_OUTCOME(http_only, 1, "", legacy_failure("function \"hook\" is HTTP-only and cannot be fired as a schedule"));
    EXPECT_OUTCOME(nothing, 1, "",
                   legacy_failure("function \"idle\" has no callable HTTP, action, or sync surface"));

    // The dispatched input arrives digit for digit, keys sorted; a blank
    // input sends none.
    bool exact = false, bare = false;
    // Requests are shared with the rest of the suite, so this only checks that some dispatch had
    // each exact body, not which one came last.
    for (const auto& r : platform_->server().requests()) {
        if (r.method != "POST" || r.path != dispatches) continue;
        // Keys are sorted at every level, including the nested b object, and the 2^53 + 1 integer
        // is unchanged.
        exact = exact || r.body == R"({"branch":"dev","input":{"b":{"x":1,"y":2},"n":9007199254740993},"item_id":")" +
                                       std::string(kReport) + R"(","reason":"manual"})";
        // Both fires of report without input send this body, so either one sets bare.
        bare = bare || r.body == R"({"branch":"main","item_id":")" + std::string(kReport) + R"(","reason":"schedule"})";
    }
    EXPECT_TRUE(exact);
    EXPECT_TRUE(bare);
}

// ---- runs: logs and watching ----

TEST_F(FunctionE2E, LogsInEveryFormat) {
    // Runs that the fake does not make itself: scripted for another Function path.
    const std::string path = runs_path("report");
    // A private platform keeps these scripted runs off the suite's report path, so no other case
    // sees them.
    FakePlatform p;
    p.accept_token(kToken);
    p.add_workspace({kFinance, "finance", "Finance", "", 1});
    add_functions(p);
    // a appears in two of the three runs. The listing prints the rows as the platform sent them
    // and does not drop duplicates.
    const std::string a = "0a0a0a0a-0000-4000-8000-000000000001", c = "0a0a0a0a-0000-4000-8000-000000000003";
    const std::string failed = run_json(a, "failed", "error");
    std::string with_detail = failed;
    // This inserts before the closing brace of run_json's body, adding an execution id, an error
    // message and a result to this one run only.
    with_detail.insert(with_detail.size() - 1,
                       R"(,"execution_id":"e0e0e0e0-0000-4000-8000-000000000001","error_message":"boom","result":{"rows":3})");
    p.handle("GET", path, in_turn({"[" + run_json(c, "timed_out", "timeout") + "," + with_detail + "," +
                                   run_json(a, "failed", "heartbeat_lost") + "]"}));
    auto at = [&](std::vector<std::string> args) {
        return run(vexamoor_path(), args, {environment({"VEXAMOOR_HOST=" + p.url()}), "", home_.path()});
    };
    const std::vector<std::string> logs = {"--workspace", "finance", "function", "logs", "functions/report/function.py"};
    auto with = [&](std::vector<std::string> extra) {
        auto args = logs;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // In the table, timeout and heartbeat_lost follow the status in parentheses. The run with an
    // error message shows plain failed and puts boom in the error column. Results print as compact
    // JSON.
    EXPECT_OUTCOME(at(with({"--limit", "3"})), 0,
                   "id                                    execution_id                          status"
                   "                   reason    created_at                   error  result\n" +
                       c + "  -                                     timed_out (timeout)      schedule  "
                           "2024-01-02T03:04:05.5+02:00  -      -\n" +
                       a + "  e0e0e0e0-0000-4000-8000-000000000001  failed                   schedule  "
                           "2024-01-02T03:04:05.5+02:00  boom   {\"rows\":3}\n" +
                       a + "  -                                     failed (heartbeat_lost)  schedule  "
                           "2024-01-02T03:04:05.5+02:00  -      -\n",
                   "");
    // --limit becomes the limit query parameter. Without it, the JSON run below sends limit=20.
    EXPECT_EQ(last_request_at(p, "GET", path).target, path + "?limit=3");
    const Outcome json = at(with({"-o", "json"}));
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.find("timed_out ("), std::string::npos) << "JSON keeps the plain status";
    // In JSON, error_message is renamed error, terminal_reason has its own key, and the keys are
    // sorted.
    EXPECT_NE(json.out.find(R"({"created_at":"2024-01-02T03:04:05.5+02:00","error":"boom","execution_id":)"
                            R"("e0e0e0e0-0000-4000-8000-000000000001","id":")" + a +
                            R"(","reason":"schedule","result":{"rows":3},"status":"failed","terminal_reason":"error"})"),
              std::string::npos)
        << json.out;
    EXPECT_EQ(last_request_at(p, "GET", path).target, path + "?limit=20");
    const Outcome yaml = at(with({"-o", "yaml"}));
    EXPECT_NE(yaml.out.find("    status: timed_out\n    terminal_reason: timeout\n"), std::string::npos) << yaml.out;

    // Runs the platform made for a dispatch show up with their reason.
    Batch b = batch();
    // hook has no runs on the suite platform, so both formats print the empty forms.
    auto& none = b.add({"--workspace", "finance", "function", "logs", "functions/hook/function.py"});
    auto& none_json = b.add({"--workspace", "finance", "function", "logs", "functions/hook/function.py", "-o", "json"});
    b.run();
    EXPECT_OUTCOME(none, 0, "No Function Runs.\n", "");
    EXPECT_OUTCOME(none_json, 0, "[]\n", "");
}

TEST_F(FunctionE2E, WatchFollowsARunToItsEnd) {
    const std::string done = "0b0b0b0b-0000-4000-8000-000000000001", skipped = "0b0b0b0b-0000-4000-8000-000000000002",
                      moving = "0b0b0b0b-0000-4000-8000-000000000003";
    const std::string base = runs_path("nightly") + "/";
    // Each run has its own scripted sequence. done and skipped are terminal on the first poll,
    // while moving takes three polls before it ends.
    platform_->handle("GET", base + done, in_turn({run_json(done, "completed", "completed")}));
    platform_->handle("GET", base + skipped, in_turn({run_json(skipped, "skipped")}));
    platform_->handle("GET", base + moving,
                      in_turn({run_json(moving, "queued"), run_json(moving, "running"), run_json(moving, "failed", "error")}));
    const std::vector<std::string> watch = {"--workspace", "finance", "function", "watch", "functions/nightly/function.py"};
    auto with = [&](std::string id, std::vector<std::string> extra = {}) {
        auto args = watch;
        args.push_back(id);
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    Batch b = batch();
    auto& table = b.add(with(done));
    auto& json = b.add(with(skipped, {"-o", "json"}));
    auto& yaml = b.add(with(moving, {"-o", "yaml"}));
    auto& not_uuid = b.add(with("7"));
    b.run();
    // The record goes to standard output. Each status seen goes to standard error as "<id> ->
    // <status>", and a completed run exits 0.
    EXPECT_OUTCOME(table, 0,
                   "id               " + done + "\nexecution_id     -\nstatus           completed\n"
                   "terminal_reason  completed\nreason           schedule\ncreated_at       2024-01-02T03:04:05.5+02:00\n"
                   "error            -\nresult           -\n",
                   done + " -> completed\n");
    // A skipped run is terminal but not completed, so watch prints it and exits 1.
    EXPECT_OUTCOME(json, 1,
                   R"({"created_at":"2024-01-02T03:04:05.5+02:00","error":null,"execution_id":null,"id":")" + skipped +
                       R"(","reason":"schedule","result":null,"status":"skipped","terminal_reason":null})" "\n",
                   skipped + " -> skipped\n");
    // One status line appears per poll, in order: queued, running, then failed, which ends the
    // watch with exit 1.
    EXPECT_OUTCOME(yaml, 1,
                   "created_at: \"2024-01-02T03:04:05.5+02:00\"\nerror: null\nexecution_id: null\nid: " + moving +
                       "\nreason: schedule\nresult: null\nstatus: failed\nterminal_reason: error\n",
                   moving + " -> queued\n" + moving + " -> running\n" + moving + " -> failed\n");
    // The run id is checked before any request, and a non-UUID exits 2.
    EXPECT_OUTCOME(not_uuid, 2, "", legacy_failure("Function Run id \"7\" is not a UUID"));
}

// A status as a hostile platform sends it: terminal controls and the
// session's token. The status lines on standard error show neither.
TEST_F(FunctionE2E, WatchedStatusesShowNoCredentialAndNoRawControl) {
    // The backslash sequences are JSON escapes, so the decoded status holds raw escape and bell
    // characters followed by the live token.
    const std::string hostile = "running \\u001b]0;pwn\\u0007\\u001b[2J " + std::string(kToken);
    // Control characters are shown as \x1b and \a escapes, and the token is replaced by
    // [redacted].
    const std::string shown = "running \\x1b]0;pwn\\a\\x1b[2J [redacted]";
    const std::string run_id = "0b0b0b0b-0000-4000-8000-000000000004", exec = "e4000000-0000-4000-8000-000000000004";
    // The hostile status comes only on the first poll. The second poll completes the run, so both
    // watches exit 0 after two status lines.
    platform_->handle("GET", runs_path("nightly") + "/" + run_id,
                      in_turn({run_json(run_id, hostile), run_json(run_id, "completed", "completed")}));
    platform_->handle("GET", "/api/executions/" + exec,
                      in_turn({execution_json(exec, hostile), execution_json(exec, "completed")}));
    Batch b = batch();
    auto& function_watch = b.add({"--workspace", "finance", "function", "watch", "functions/nightly/function.py", run_id,
                                  "-o", "json"});
    auto& execution_watch = b.add({"execution", "watch", exec, "-o", "json"});
    b.run();
    EXPECT_OUTCOME(function_watch, 0,
                   R"({"created_at":"2024-01-02T03:04:05.5+02:00","error":null,"execution_id":null,"id":")" + run_id +
                       R"(","reason":"schedule","result":null,"status":"completed","terminal_reason":"completed"})" "\n",
                   run_id + " -> " + shown + "\n" + run_id + " -> completed\n");
    EXPECT_OUTCOME(execution_watch, 0,
                   R"({"created_at":"2024-01-02T03:04:05Z","duration_ms":null,"id":")" + exec +
                       R"(","status":"completed","trigger":"user","type":"job"})" "\n",
                   exec + " -> " + shown + "\n" + exec + " -> completed\n");
}

// A run's result may hold any number JSON allows: one beyond the range of a
// 64-bit float keeps its literal, in logs and while watching.
TEST_F(FunctionE2E, ResultsKeepNumbersBeyondTheFloatRange) {
    FakePlatform p;
    p.accept_token(kToken);
    p.add_workspace({kFinance, "finance", "Finance", "", 1});
    add_functions(p);
    const std::string id = "0c0c0c0c-0000-4000-8000-000000000001";
    std::string answer = run_json(id, "completed", "completed");
    // The result holds 1e400 and -1E+400, both beyond a double, and 1.50.
    answer.insert(answer.size() - 1, R"(,"result":{"huge":1e400,"plain":1.50,"tiny":-1E+400})");
    // Each of the four commands below reads its route once; since the last body repeats, the
    // second copy only matches the call count.
    p.handle("GET", runs_path("report"), in_turn({"[" + answer + "]", "[" + answer + "]"}));
    p.handle("GET", runs_path("report") + "/" + id, in_turn({answer, answer}));
    auto at = [&](std::vector<std::string> args) {
        return run(vexamoor_path(), args, {environment({"VEXAMOOR_HOST=" + p.url()}), "", home_.path()});
    };
    const std::vector<std::string> logs = {"--workspace", "finance", "function", "logs", "functions/report/function.py"};
    const std::vector<std::string> watch = {"--workspace", "finance", "function", "watch", "functions/report/function.py",
                                            id};
    auto with = [](std::vector<std::string> args, std::vector<std::string> extra) {
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const Outcome logs_json = at(with(logs, {"-o", "json"}));
    const Outcome logs_table = at(logs);
    const Outcome watch_yaml = at(with(watch, {"-o", "yaml"}));
    const Outcome watch_table = at(watch);
    // 1.50 is printed as 1.5, but the out-of-range literals keep their exact spelling, including
    // the capital E and the plus sign.
    const std::string result = R"({"huge":1e400,"plain":1.5,"tiny":-1E+400})";
    EXPECT_OUTCOME(logs_json, 0,
                   R"([{"created_at":"2024-01-02T03:04:05.5+02:00","error":null,"execution_id":null,"id":")" + id +
                       R"(","reason":"schedule","result":)" + result +
                       R"(,"status":"completed","terminal_reason":"completed"}])" "\n",
                   "");
    EXPECT_EQ(logs_table.status, 0) << logs_table.err;
    EXPECT_NE(logs_table.out.find(result), std::string::npos) << logs_table.out;
    EXPECT_EQ(watch_yaml.status, 0) << watch_yaml.err;
    EXPECT_NE(watch_yaml.out.find("result:\n    huge: 1e400\n    plain: 1.5\n    tiny: -1E+400\n"), std::string::npos)
        << watch_yaml.out;
    EXPECT_OUTCOME(watch_table, 0,
                   "id               " + id + "\nexecution_id     -\nstatus           completed\n"
                   "terminal_reason  completed\nreason           schedule\ncreated_at       2024-01-02T03:04:05.5+02:00\n"
                   "error            -\nresult           " + result + "\n",
                   id + " -> completed\n");
}

// ---- commits ----

TEST_F(FunctionE2E, CommitWritesChangedFilesAgainstTheBranchHead) {
    fs::create_directories(checkout() + "/functions/daily");
    fs::create_directories(checkout() + "/functions/weekly");
    write_file(checkout() + "/functions/daily/function.py", "print('daily')\n");
    // Two bytes that are not valid UTF-8, used by the case that refuses non-text sources.
    write_file(checkout() + "/functions/weekly/function.py", std::string("\xff\xfe", 2));
    write_file(home_.file("outside.py"), "x\n");
    // The link lies inside the checkout but points at a file outside it.
    fs::create_symlink(home_.file("outside.py"), checkout() + "/functions/escape.py");
    // Commits go to marketing, so they do not touch the finance data other cases read.
    const std::string commits = "/api/workspaces/" + std::string(kMarketing) + "/commits";
    const std::vector<std::string> on = {"--workspace", "marketing"};
    auto commit = [&](std::vector<std::string> args) {
        args.insert(args.begin(), on.begin(), on.end());
        return vx_in(checkout(), args);
    };
    // A new file: one commit on the branch's head.
    const Outcome first = commit({"function", "commit", "functions/daily/function", "-o", "json"});
    ASSERT_EQ(first.status, 0) << first.err;
    const auto v = json::parse(first.out);
    ASSERT_TRUE(v.ok()) << first.out;
    // The fake chooses the commit sha, so it is read back; the next command must report the same
    // sha as its head.
    const std::string sha = v->find("commit_sha")->as_string();
    EXPECT_EQ(first.out, R"({"files":1,"changed":1,"branch":"main","commit_sha":")" + sha + "\"}\n");
    const auto sent = last_request("POST", commits);
    EXPECT_NE(sent.body.find(R"("changes":[{"content":"print('daily')\n","path":"functions/daily/function.py"}])"),
              std::string::npos)
        << sent.body;
    // Committing to an existing branch sends the head it expects, so a commit made on top of a
    // moved head can be refused.
    EXPECT_NE(sent.body.find(R"("expected_head_sha":")"), std::string::npos) << sent.body;
    // The same file again: nothing to write; the head is the new commit.
    EXPECT_OUTCOME(commit({"function", "deploy", "./functions/../functions/daily/function.py", "-o", "yaml"}), 0,
                   "files: 1\nchanged: 0\nbranch: main\ncommit_sha: " + sha + "\n",
                   deprecated_spelling("function deploy", "function commit"));
    // A branch that does not exist yet takes every file without a head.
    const Outcome fresh = commit({"function", "commit", checkout() + "/functions/daily/function.py", "--branch", "feature", "-m", "first"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_NE(fresh.out.find("files       1\nchanged     1\nbranch      feature\ncommit_sha  "), std::string::npos)
        << fresh.out;
    EXPECT_EQ(last_request("POST", commits).body.find("expected_head_sha"), std::string::npos);
    EXPECT_NE(last_request("POST", commits).body.find(R"("message":"first")"), std::string::npos);

    // Requests counted from here belong to the four failing commands, which the loop below checks
    // never reach the commits route.
    const size_t before = platform_->server().request_count();
    // A directory is not a file, so it fails with "no such file" even though it exists.
    EXPECT_OUTCOME(commit({"function", "commit", "functions/daily"}), 1, "", legacy_failure("no such file: functions/daily"));
    EXPECT_OUTCOME(commit({"function", "commit", "functions/escape.py"}), 1, "",
                   legacy_failure("functions/escape.py is outside the Workspace checkout"));
    // Non-UTF-8 content exits 2, not 1 like the other local failures.
    EXPECT_OUTCOME(commit({"function", "commit", "functions/weekly/function.py"}), 2, "",
                   legacy_failure("file \"functions/weekly/function.py\" is not valid UTF-8 text and cannot be "
                                  "committed as a source file"));
    // vx runs from home_.path(), outside the checkout, so the command fails before reading any
    // file.
    EXPECT_OUTCOME(vx({"--workspace", "marketing", "function", "commit", "functions/daily/function.py"}), 1, "",
                   legacy_failure("deploy must run inside a Workspace checkout"));
    // Those failures were local, after the Workspace was read.
    for (size_t i = before; i < platform_->server().requests().size(); ++i) {
        EXPECT_EQ(platform_->server().requests()[i].path.find("/commits"), std::string::npos);
    }
}

// ---- local runs ----

TEST_F(FunctionE2E, LocalInvokeThroughUV) {
    const std::string root = checkout();
    auto local = [&](const std::string& mode, std::vector<std::string> args) {
        // FAKE_RUN_MODE picks how the fake harness behaves. The inherited tenant slug is there to
        // show that the child gets acme instead.
        return vx_in(root, args, {"FAKE_RUN_MODE=" + mode, "VEXAMOOR_TENANT_SLUG=inherited"});
    };
    const Outcome ok = local("completed", {"function", "invoke", "daily", "--local", "--input",
                                           R"({"n":9007199254740993,"a":1})", "--handler", "sync", "-o", "json"});
    // The harness's own output passes through. The result follows on standard output and the notes
    // on standard error.
    EXPECT_OUTCOME(ok, 0, "running daily\n" R"({"path":"daily","n":9007199254740993})" "\n",
                   "delegating to vexamoor-run\nharness notes\n");
    // The harness receives the input with its keys sorted and the big integer exact.
    EXPECT_EQ(record("input"), R"({"a":1,"n":9007199254740993})");
    EXPECT_EQ(record("token"), kToken);
    // The exchange directory is read from what the harness recorded, because the executable
    // creates it under TMPDIR with a name the test does not know.
    const std::string exchange = text_line(record("exchange"));
    // uv runs the harness in the checkout project. Input and result pass through files in the
    // exchange directory, and --handler is forwarded.
    EXPECT_EQ(record("args"), "run\n--project\n" + root + "\nvexamoor-run\n--path\ndaily\n--input-json\n" + exchange +
                                  "/input.json\n--result-json\n" + exchange + "/result.json\n--handler\nsync\n");
    const std::string env = record("env");
    EXPECT_EQ(env.find("VEXAMOOR_TOKEN="), std::string::npos) << "the token itself never reaches the child";
    EXPECT_NE(env.find("VEXAMOOR_TOKEN_FILE=" + home_.file("tmp") + "/vexamoor-runtime-credential-"), std::string::npos);
    EXPECT_NE(env.find("VEXAMOOR_TENANT_SLUG=acme\n"), std::string::npos);
    EXPECT_NE(env.find("VEXAMOOR_CLIENT_ENVIRONMENT=local\n"), std::string::npos);
    EXPECT_NE(env.find("VEXAMOOR_DISCOVERY_URL=" + platform_->url() + "/.well-known/vexamoor\n"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(home_.file("tmp"))) << "no exchange or token directory survives";

    // With no --input, the harness records null as the input. An empty result prints null in YAML
    // and "-" in the table.
    EXPECT_OUTCOME(local("completed-empty", {"runtime", "invoke", "daily", "--local", "-o", "yaml"}), 0,
                   "running daily\nnull\n",
                   deprecated_spelling("runtime invoke", "function invoke") + "delegating to vexamoor-run\nharness notes\n");
    EXPECT_EQ(record("input"), "null");
    EXPECT_OUTCOME(local("completed-empty", {"function", "invoke", "daily", "--local"}), 0, "running daily\n-\n",
                   "delegating to vexamoor-run\nharness notes\n");
    // An object result prints as an aligned key and value table.
    EXPECT_OUTCOME(local("completed", {"function", "invoke", "daily", "--local"}), 0,
                   "running daily\npath  daily\nn     9007199254740993\n", "delegating to vexamoor-run\nharness notes\n");
    // A harness that exits 3 ends the command with 3; its result is not read.
    EXPECT_OUTCOME(local("exit3", {"function", "invoke", "daily", "--local"}), 3, "running daily\n",
                   "delegating to vexamoor-run\nharness notes\n");
    // A failed result is reported with its error type and message and exits 1.
    EXPECT_OUTCOME(local("failed", {"function", "invoke", "daily", "--local"}), 1, "running daily\n",
                   "delegating to vexamoor-run\nharness notes\nlocal Function failed (ValueError): bad input\n");
    // A result whose format version is not supported is refused with exit 1, even though the
    // harness itself finished.
    EXPECT_OUTCOME(local("version2", {"function", "invoke", "daily", "--local"}), 1, "running daily\n",
                   "delegating to vexamoor-run\nharness notes\n"
                   "unsupported local Function result \"vexamoor-run-local\" version 2\n");
    // The input is checked before anything else.
    EXPECT_OUTCOME(local("completed", {"function", "invoke", "daily", "--local", "--input", "[1]"}), 1, "",
                   "delegating to vexamoor-run\n--input must be a JSON object\n");
    EXPECT_TRUE(fs::is_empty(home_.file("tmp")));
}

// Standard input is read up to 4 MiB, whichever way the input goes (it grew
// without a bound, ~100 MiB/s from /dev/zero); past it, a usage error before
// anything runs.
TEST_F(FunctionE2E, StandardInputIsBounded) {
    // 4 * 1024 * 1024 + 1 = 4194305 bytes, one more than the 4194304-byte limit in the message.
    const std::string big(4 * 1024 * 1024 + 1, ' ');
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"function", "invoke", "daily", "--local", "--input", "-"},
          {"function", "invoke", "daily", "--input", "-"},
          {"function", "trigger", "fire", "daily", "--input", "-"}}) {
        // Each command runs in the checkout with a working harness mode, so only the size can stop
        // it. For the remote forms, "daily" is not on the platform, yet the size error still comes
        // first.
        auto o = run(vexamoor_path(), args, {environment({"FAKE_RUN_MODE=completed"}), big, checkout()});
        EXPECT_EQ(o.status, 2) << args[1] << " " << args[3];
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("--input exceeds the 4194304-byte limit\n", 0), 0u) << o.err;
    }
    EXPECT_TRUE(fs::is_empty(home_.file("tmp")));
    // No harness ever started, so no arguments were recorded.
    EXPECT_EQ(record("args"), "") << "the harness ran";
}

TEST_F(FunctionE2E, ServeThroughUV) {
    EXPECT_OUTCOME(vx_in(checkout(), {"function", "serve", "--schedules", "functions/daily"}), 0, "serving\n",
                   "delegating to vexamoor-serve\n");
    // The path and --schedules are forwarded after --path. The token is handed over, and the
    // recorded token shows it.
    EXPECT_EQ(record("args"), "run\n--project\n" + checkout() + "\nvexamoor-serve\n--path\nfunctions/daily\n--schedules\n");
    EXPECT_EQ(record("token"), kToken);
    // The serve harness's exit status, 7, becomes the command's own.
    EXPECT_OUTCOME(vx_in(checkout(), {"runtime", "serve"}, {"FAKE_SERVE_EXIT=7"}), 7, "serving\n",
                   deprecated_spelling("runtime serve", "function serve") + "delegating to vexamoor-serve\n");
    EXPECT_EQ(record("serve_args"), "\n");
    // From outside the checkout, serve exits 4 with the guidance to link a checkout.
    EXPECT_OUTCOME(vx({"function", "serve"}), 4, "",
                   "delegating to vexamoor-serve\nnot inside a linked Workspace checkout -- use `git clone`, enter the "
                   "checkout, then run `vexamoor workspace link <workspace>`\n");
    // With no uv on PATH, starting the child fails with exit 1 and the error from exec.
    EXPECT_OUTCOME(vx_in(checkout(), {"function", "serve"}, {"PATH=/nonexistent"}), 1, "",
                   "delegating to vexamoor-serve\n"
                   "start executable \"uv\": exec: \"uv\": executable file not found in $PATH\n");
    EXPECT_TRUE(fs::is_empty(home_.file("tmp")));
}

// ---- executions and sandboxes ----

TEST_F(FunctionE2E, ExecutionsInEveryFormat) {
    // These executions come from the fake's own data, not from this file; running is a job, and
    // done has a duration and record counts.
    const std::string running = "e1000000-0000-4000-8000-000000000001", done = "e2000000-0000-4000-8000-000000000001";
    const std::string rows =
        "id                                    type    status     trigger   created_at\n" + running +
        "  job     running    user      2024-01-02T03:04:05Z\n" + done +
        "  invoke  completed  schedule  2024-01-02T03:04:05Z\n";
    Batch b = batch();
    auto& table = b.add({"execution", "list", "--workspace", "finance"});
    // The run and job spellings still work, each with its deprecation notice. --all fetches every
    // page.
    auto& json = b.add({"run", "list", "--workspace", "finance", "--all", "-o", "json"});
    // With a page size of 1, page 2 holds only the second execution, done.
    auto& yaml = b.add({"job", "list", "--workspace", "finance", "--size", "1", "--page", "2", "-o", "yaml"});
    // Without --workspace, the list includes an execution from outside finance.
    auto& all = b.add({"execution", "list"});
    // --all and --size conflict, so the command exits 2 before sending anything.
    auto& refused = b.add({"execution", "list", "--all", "--size", "10"});
    auto& show = b.add({"execution", "show", done});
    auto& show_json = b.add({"execution", "show", running, "-o", "json"});
    auto& view_yaml = b.add({"execution", "view", done, "-o", "yaml"});
    auto& missing = b.add({"execution", "show", "e9000000-0000-4000-8000-000000000001"});
    auto& not_uuid = b.add({"execution", "show", "e1"});
    b.run();
    EXPECT_OUTCOME(table, 0, rows, "");
    EXPECT_OUTCOME(json, 0,
                   R"([{"created_at":"2024-01-02T03:04:05Z","duration_ms":null,"id":")" + running +
                       R"(","status":"running","trigger":"user","type":"job"},{"created_at":"2024-01-02T03:04:05Z",)"
                       R"("duration_ms":1200,"id":")" + done + R"(","status":"completed","trigger":"schedule","type":"invoke"}])" "\n",
                   deprecated_spelling("run list", "execution list"));
    EXPECT_OUTCOME(yaml, 0,
                   "-   created_at: \"2024-01-02T03:04:05Z\"\n    duration_ms: 1200\n    id: " + done +
                       "\n    status: completed\n    trigger: schedule\n    type: invoke\n",
                   deprecated_spelling("job list", "execution list"));
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("e1000000-0000-4000-8000-000000000003"), std::string::npos) << "no Workspace filter";
    EXPECT_OUTCOME(refused, 2, "", legacy_failure("--all cannot be combined with --size"));
    // show adds records_read and records_written, which list does not print; a running execution
    // has null for both.
    EXPECT_OUTCOME(show, 0,
                   "id               " + done + "\ntype             invoke\nstatus           completed\n"
                   "trigger          schedule\ncreated_at       2024-01-02T03:04:05Z\nduration_ms      1200\n"
                   "records_read     10\nrecords_written  5\n",
                   "");
    EXPECT_OUTCOME(show_json, 0,
                   R"({"created_at":"2024-01-02T03:04:05Z","duration_ms":null,"id":")" + running +
                       R"(","records_read":null,"records_written":null,"status":"running","trigger":"user","type":"job"})" "\n",
                   "");
    EXPECT_EQ(view_yaml.status, 0) << view_yaml.err;
    EXPECT_NE(view_yaml.out.find("records_read: 10\nrecords_written: 5\n"), std::string::npos) << view_yaml.out;
    EXPECT_OUTCOME(missing, 4, "", legacy_failure("resource not found: Not Found"));
    EXPECT_OUTCOME(not_uuid, 2, "", legacy_failure("execution id \"e1\" is not a UUID"));
}

TEST_F(FunctionE2E, ExecutionLogsFollowScriptedOffsets) {
    // Log pages of four executions: advancing, repeating, and 1,001 pages.
    const std::string three = "e3000000-0000-4000-8000-000000000001", stuck = "e3000000-0000-4000-8000-000000000002",
                      endless = "e3000000-0000-4000-8000-000000000003", thousand = "e3000000-0000-4000-8000-000000000004";
    FakePlatform p;
    p.accept_token(kToken);
    // Server threads share the per-execution request counts, so the map and mutex are behind
    // shared_ptrs that the handler captures by value.
    auto requests = std::make_shared<std::map<std::string, int>>();
    auto mu = std::make_shared<std::mutex>();
    p.handle("GET", "/api/execution-logs", [=](Exchange& ex) {
        const std::string& t = ex.request().target;
        auto param = [&](const std::string& name) {
            const auto at = t.find(name + "=");
            // The value runs from after "name=" to the next '&'. When there is no '&', find
            // returns npos and substr takes the rest of the target.
            return at == std::string::npos ? std::string() : t.substr(at + name.size() + 1, t.find('&', at) - at - name.size() - 1);
        };
        const std::string id = param("execution_id");
        // Every request is expected to carry an offset, which decides both the page returned and
        // its timestamp.
        const int64_t offset = std::stoll(param("offset"));
        {
            std::lock_guard lk(*mu);
            ++(*requests)[id];
        }
        std::optional<int64_t> next;
        // three gives next offsets 0 -> 200 -> 400, then stops. stuck always gives 200. endless
        // always gives one more at or below offset 999. thousand stops after offset 999.
        if (id == three && offset < 400) next = offset + 200;
        if (id == stuck) next = 200;
        if (id == endless && offset < 1000) next = offset + 1;
        if (id == thousand && offset < 999) next = offset + 1;
        char stamp[32];
        // The offset becomes minutes and seconds; for example, offset 200 is 03:03:20 and 400 is
        // 03:06:40, as the table below shows.
        std::snprintf(stamp, sizeof stamp, "2024-01-02T03:%02d:%02d.25Z", int(offset / 60 % 60), int(offset % 60));
        std::string body = R"({"items":[{"id":"0c0c0c0c-0000-4000-8000-000000000001","execution_id":")" + id +
                           R"(","timestamp":")" + stamp + R"(","level":"info","message":"at )" + std::to_string(offset) +
                           R"(","truncated":false}],"total_count":3)";
        // A page without next_offset is the last one.
        if (next) body += R"(,"next_offset":)" + std::to_string(*next);
        ex.respond(200, {{"Content-Type", "application/json"}}, body + "}");
    });
    auto at = [&](std::vector<std::string> args) {
        return run(vexamoor_path(), args, {environment({"VEXAMOOR_HOST=" + p.url()}), "", home_.path()});
    };
    // Three pages of one line each are joined in offset order.
    EXPECT_OUTCOME(at({"execution", "logs", three, "--limit", "200"}), 0,
                   "timestamp                level  message\n"
                   "2024-01-02T03:00:00.25Z  info   at 0\n"
                   "2024-01-02T03:03:20.25Z  info   at 200\n"
                   "2024-01-02T03:06:40.25Z  info   at 400\n",
                   "");
    EXPECT_OUTCOME(at({"execution", "logs", three, "-o", "json"}), 0,
                   R"([{"level":"info","message":"at 0","timestamp":"2024-01-02T03:00:00.25Z"},)"
                   R"({"level":"info","message":"at 200","timestamp":"2024-01-02T03:03:20.25Z"},)"
                   R"({"level":"info","message":"at 400","timestamp":"2024-01-02T03:06:40.25Z"}])" "\n",
                   "");
    const Outcome yaml = at({"execution", "logs", three, "-o", "yaml"});
    EXPECT_EQ(yaml.status, 0) << yaml.err;
    EXPECT_EQ(yaml.out.rfind("-   level: info\n    message: at 0\n    timestamp: \"2024-01-02T03:00:00.25Z\"\n", 0), 0u)
        << yaml.out;
    // stuck answers offset 0 with 200, then answers 200 with 200 again. The client stops after two
    // requests and exits 6.
    EXPECT_OUTCOME(at({"execution", "logs", stuck}), 6, "",
                   legacy_failure("execution logs returned inconsistent pagination; retry"));
    // Both endless and thousand stop after 1000 pages. thousand ends with no next_offset and
    // succeeds, while endless still offers one and fails with exit 6.
    EXPECT_OUTCOME(at({"execution", "logs", endless, "--limit", "1"}), 6, "",
                   legacy_failure("execution logs exceed the pagination limit; raise --limit"));
    const Outcome full = at({"execution", "logs", thousand, "--limit", "1", "-o", "json"});
    EXPECT_EQ(full.status, 0) << full.err;
    // The lock stays held to the end of the test. By then all runs have finished, so no handler is
    // waiting on it.
    std::lock_guard lk(*mu);
    // Three pages for each of the three runs of three.
    EXPECT_EQ((*requests)[three], 3 * 3);
    EXPECT_EQ((*requests)[stuck], 2);
    EXPECT_EQ((*requests)[endless], 1000);
    EXPECT_EQ((*requests)[thousand], 1000);

    // An execution without log lines.
    EXPECT_OUTCOME(vx({"execution", "logs", "e2000000-0000-4000-8000-000000000003", "--limit", "0"}), 2, "",
                   legacy_failure("the server rejected the request"));
}

TEST_F(FunctionE2E, ExecutionWatchAndCancellations) {
    const std::string a = "e4000000-0000-4000-8000-000000000001", b2 = "e4000000-0000-4000-8000-000000000002";
    // a is queued, then running, then failed, so its watch prints three status lines and exits 1.
    platform_->handle("GET", "/api/executions/" + a,
                      in_turn({execution_json(a, "queued"), execution_json(a, "running"), execution_json(a, "failed")}));
    platform_->handle("GET", "/api/executions/" + b2, in_turn({execution_json(b2, "completed")}));
    const std::string running = "e1000000-0000-4000-8000-000000000003";
    const std::string sandbox = "5b000000-0000-4000-8000-000000000001";
    Batch b = batch();
    auto& failed = b.add({"execution", "watch", a, "-o", "json"});
    auto& completed = b.add({"run", "watch", b2});
    auto& completed_yaml = b.add({"job", "watch", b2, "-o", "yaml"});
    b.run();
    EXPECT_OUTCOME(failed, 1,
                   R"({"created_at":"2024-01-02T03:04:05Z","duration_ms":null,"id":")" + a +
                       R"(","status":"failed","trigger":"user","type":"job"})" "\n",
                   a + " -> queued\n" + a + " -> running\n" + a + " -> failed\n");
    EXPECT_OUTCOME(completed, 0,
                   "id           " + b2 + "\ntype         job\nstatus       completed\ntrigger      user\n"
                   "created_at   2024-01-02T03:04:05Z\nduration_ms  -\n",
                   deprecated_spelling("run watch", "execution watch") + b2 + " -> completed\n");
    EXPECT_OUTCOME(completed_yaml, 0,
                   "created_at: \"2024-01-02T03:04:05Z\"\nduration_ms: null\nid: " + b2 +
                       "\nstatus: completed\ntrigger: user\ntype: job\n",
                   deprecated_spelling("job watch", "execution watch") + b2 + " -> completed\n");

    // Cancellations report a mutation; a second one is refused.
    EXPECT_OUTCOME(vx({"--result-schema", "v1", "-o", "json", "execution", "cancel", running}), 0,
                   R"({"schema_version":1,"action":"execution.cancel","result":{"execution_id":")" + running + "\"}}\n", "");
    // The fake remembers the first cancellation, so a second cancel of the same execution gets a
    // 409 and exits 1.
    EXPECT_OUTCOME(vx({"execution", "cancel", running}), 1, "",
                   legacy_failure("the server returned HTTP 409 without a usable rejection; retry once, then contact VexaMoor "
                                  "support if it persists"));
    // Without a result schema, YAML prints a plain sentence and the legacy notice goes to standard
    // error.
    EXPECT_OUTCOME(vx({"execution", "cancel", "e1000000-0000-4000-8000-000000000001", "-o", "yaml"}), 0,
                   "Cancelled execution e1000000-0000-4000-8000-000000000001.\n", kLegacyResultNotice);
    EXPECT_OUTCOME(vx({"sandbox", "cancel", sandbox}), 0, "Cancelled sandbox " + sandbox + ".\n", "");
    // The second cancel of the same sandbox is answered as not found and exits 4, unlike the 409
    // for executions.
    EXPECT_OUTCOME(vx({"sandbox", "cancel", sandbox, "-o", "json"}), 4, "", legacy_failure("resource not found: Not Found"));
    EXPECT_OUTCOME(vx({"--result-schema", "v1", "-o", "yaml", "sandbox", "cancel", "5b000000-0000-4000-8000-000000000002"}),
                   0, "schema_version: 1\naction: sandbox.cancel\nresult:\n    sandbox_id: 5b000000-0000-4000-8000-000000000002\n",
                   "");
    EXPECT_OUTCOME(vx({"sandbox", "cancel", "s1"}), 2, "", legacy_failure("sandbox id \"s1\" is not a UUID"));
}

// ---- a local run under an OAuth profile ----

// A profile whose OAuth credential sits in a real secret service (on a
// private session bus) and expires soon, with a refresh token the platform
// no longer honours: the token file's rotation fails for good while the
// child runs.
class FunctionProfileE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The keyring is created only when its tools exist; otherwise SetUp skips every case.
        if (!PrivateKeyring::available()) return;
        keyring_ = new PrivateKeyring();
    }
    static void TearDownTestSuite() {
        delete keyring_;
        keyring_ = nullptr;
    }
    void SetUp() override {
        if (!PrivateKeyring::available()) GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";
        ASSERT_TRUE(keyring_->ok()) << "the private secret service did not start";
        for (const char* d : {"config", "record", "tmp", "checkout/.vexamoor"}) fs::create_directories(home_.file(d));
    }

    // Stores a profile named web with an OAuth credential that expires lifetime from now, then
    // makes web the current profile. Without VEXAMOOR_TOKEN in the environment, the command runs
    // as this profile.
    void login(const std::string& host, std::chrono::seconds lifetime, const std::string& refresh_token) {
        const auto c = ctx::Context::background();
        filesystem::OS os;
        filesystem::Locker locker(std::chrono::milliseconds(10));
        auto keyring = test_keyring();
        profile::Store store(home_.file("config"), &os, &locker, keyring.get());
        profile::Profile p;
        p.Name = "web";
        p.Host = host;
        p.TenantID = kTenant;
        p.TenantSlug = "acme";
        p.TenantName = "Acme Corp";
        p.SharedUserID = kUserID;
        p.TenantUserID = kTenantUserID;
        p.TenantIdentityID = kTenantIdentityID;
        p.CredentialKind = profile::CredentialKind("oauth");
        ASSERT_TRUE(store.Put(c, p).ok());
        profile::Credential cred;
        cred.AccessToken = kToken;
        cred.Kind = profile::CredentialKind("oauth");
        cred.TenantID = kTenant;
        cred.RefreshToken = refresh_token;
        // The lifetime is converted to nanoseconds and added to the current time, so 30 seconds
        // means the token expires 30 seconds after login.
        cred.ExpiresAt = timeutil::Time::now().add_nanos(std::chrono::nanoseconds(lifetime).count());
        const auto st = store.StoreCredential(c, "web", cred);
        ASSERT_TRUE(st.ok()) << errs::text(st.error());
        ASSERT_TRUE(store.Use(c, "web").ok());
    }

    static PrivateKeyring* keyring_;
    TempDir home_;
};

PrivateKeyring* FunctionProfileE2E::keyring_ = nullptr;

TEST_F(FunctionProfileE2E, ARotationFailureStopsTheLocalRunWithThree) {
    // A private platform keeps the scripted token route away from the other suite.
    std::unique_ptr<FakePlatform> platform(new_platform());
    // The stored token is inside the refresh margin, so the command refreshes
    // it before the local run (however long it takes to get there). The
    // platform answers with a token that is inside the margin a second later
    // and a refresh token it will not honour. Its refusal waits until the
    // harness runs: the rotation fails while it does, never before it starts.
    const std::string sleeping = home_.file("record/sleeping");
    // A refresh with the first refresh token succeeds with a short-lived token and a new refresh
    // token. Any other refresh waits until the harness writes record/sleeping, then gets
    // invalid_grant.
    platform->handle("POST", "/oauth/token", [sleeping](Exchange& ex) {
        if (ex.request().body.find("refresh_token=vxe2e-refresh-once") != std::string::npos) {
            json::Value tenant;
            tenant.set("id", kTenant);
            tenant.set("name", "Acme Corp");
            tenant.set("slug", "acme");
            json::Value caps = json::Value::array();
            caps.push_back("workspace:read");
            json::Value v;
            v.set("access_token", kToken);
            v.set("credential_capabilities", caps);
            // The expiry is 61 seconds from now, matching expires_in.
            v.set("expires_at", timeutil::Time::now().add_nanos(int64_t(61) * 1000000000).rfc3339());
            v.set("expires_in", 61);
            v.set("refresh_token", "vxe2e-refresh-no-longer-valid");
            v.set("scope", "");
            v.set("shared_user_id", kUserID);
            v.set("tenant", tenant);
            v.set("tenant_identity_id", kTenantIdentityID);
            v.set("tenant_user_id", kTenantUserID);
            v.set("token_type", "Bearer");
            ex.respond(200, {{"Content-Type", "application/json"}}, json::compact(v));
            return;
        }
        // Holding the refusal until the sleeping marker exists makes the rotation fail during the
        // child's run, never before it starts.
        testsupport::wait_until([&] { return fs::exists(sleeping); });
        ex.respond(400, {{"Content-Type", "application/json"}},
                   R"({"error":"invalid_grant","error_description":"refresh token is not valid"})");
    });
    login(platform->url(), std::chrono::seconds(30), "vxe2e-refresh-once");
    // The child needs the private session bus variables to reach the secret service that holds the
    // credential.
    std::vector<std::string> set = keyring_->child_environment();
    for (std::string v : {"VEXAMOOR_CONFIG_HOME=" + home_.file("config"), "PATH=" + fake_uv_dir() + ":/usr/bin:/bin",
                          "TMPDIR=" + home_.file("tmp"), "FAKE_RECORD=" + home_.file("record"),
                          std::string("FAKE_RUN_MODE=sleep")}) {
        set.push_back(v);
    }
    // The harness sleeps far longer than the run's limit: a child that was
    // not stopped keeps the command running past it.
    const Outcome r = run(vexamoor_path(), {"function", "invoke", "daily", "--local"},
                          {scrubbed_environment(set), "", home_.file("checkout")});
    EXPECT_FALSE(r.timed_out) << "the child was not stopped";
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "running daily\n");
    const std::string want = "delegating to vexamoor-run\nharness notes\nlocal runtime credential refresh failed after "
                             "3 attempts for profile \"web\": ";
    EXPECT_EQ(r.err.rfind(want, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find(kToken), std::string::npos) << "no token in the message";
    EXPECT_TRUE(fs::exists(home_.file("record/sleeping"))) << "the child was running when it was stopped";
    // The child read the refreshed token from its token file before the rotation failed.
    EXPECT_EQ(read_file(home_.file("record/token")), kToken);
    EXPECT_TRUE(fs::is_empty(home_.file("tmp"))) << "no exchange or token directory survives";
}

}  // namespace
}  // namespace vexamoor::e2e
