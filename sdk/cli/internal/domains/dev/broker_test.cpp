// The broker's capabilities through the loop's handler: minting, live
// queries in the cached selection (a fake lake service counting what it is
// asked), and local runs through a fake run harness under the real process
// adapter.
#include "domains/dev/broker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/process/process.h"
#include "domains/dev/broker_testing.h"
#include "domains/dev/routes.h"
#include "domains/dev/service.h"
#include "ports/failure.h"
#include "testsupport/waits.h"

namespace vexamoor::dev {
namespace {
namespace broker {

using namespace std::chrono_literals;
using testing::Recorder;
using testing::Request;

using testing::kAppOrigin;
using testing::kStudio;

std::unique_ptr<loop> brokerLoop() {
    auto l = std::make_unique<loop>();
    l->studioToken = kStudio;
    l->runs = std::make_unique<runStore>();
    testing::superviseApps(*l, {{"orders", 5173}});
    return l;
}

// Builds a fresh request with its body held in memory and runs the loop's handler on it
// synchronously under a background context. Any state that outlives the call, such as minted
// sessions, cached selections and runs, is kept in the loop, so successive calls on one loop see
// each other's effects.
Recorder serve(loop& l, const std::string& method, const std::string& target, const std::string& body,
               std::initializer_list<std::pair<std::string, std::string>> headers) {
    Request q(method, target, body, headers);
    Recorder w;
    handler(l)(ctx::Context::background(), q.req, w);
    return w;
}

// The studio token as a bearer credential; the capability routes below accept it in place of a
// minted session token.
std::pair<std::string, std::string> studioBearer() { return {"Authorization", std::string("Bearer ") + kStudio}; }

// Three cases in order: a missing Origin, a refused Origin, then an admitted Origin, first on a
// loop without a CLI session and then on one with a session, a Workspace, a catalogue and a
// viewer.
TEST(SessionMint, Answers) {
    auto l = brokerLoop();
    // No Origin: refused before anything is minted.
    auto w = serve(*l, "POST", "/v1/session", "", {});
    // The refusal for a missing Origin is pinned as a whole document, message included.
    EXPECT_EQ(w.status, 403);
    EXPECT_EQ(w.json(), json::parse(R"({"code":"origin_required","message":"dev sessions are minted for launched App )"
                                    R"(origins; send the browser Origin header"})")
                            .value());
    // A refused Origin: the gate answers and nothing is minted.
    w = serve(*l, "POST", "/v1/session", "", {{"Origin", "http://127.0.0.1:9999"}});
    EXPECT_EQ(w.status, 403);
    EXPECT_EQ(w.code(), "origin_not_allowed");
    // The sessions map stays empty, which shows the Origin gate answers before any token is
    // minted.
    EXPECT_TRUE(l->devSessions.sessions.empty());

    // An admitted Origin, empty body, a loop without a session.
    w = serve(*l, "POST", "/v1/session", "", {{"Origin", kAppOrigin}});
    ASSERT_EQ(w.status, 200) << w.body;
    // The admitted Origin is echoed back for the browser rather than a wildcard.
    EXPECT_EQ(w.header.get("Access-Control-Allow-Origin"), kAppOrigin);
    auto doc = w.json();
    const std::string token = doc.find("session_token")->as_string();
    EXPECT_TRUE(token.starts_with(kDevSessionTokenPrefix));
    // The token is replaced by "T" so the whole document can be compared without depending on the
    // token's value.
    doc.set("session_token", "T");
    // Compares the raw body text before "session_token", pinning the written order of the leading
    // keys (alphabetical here) and their compact spacing, not just their values.
    EXPECT_EQ(w.body.substr(0, w.body.find("\"session_token\"")),
              R"({"capabilities":["query","function_run","function_route"],"default_lakehouse":null,)"
              R"("expires_in_seconds":900,"lakehouses":[],"protocol_version":2,)");
    // Without a CLI session the answer still lists all three capabilities, but default_lakehouse
    // and viewer are null and the workspace is unauthenticated with a null id.
    EXPECT_EQ(doc, json::parse(R"({"capabilities":["query","function_run","function_route"],"default_lakehouse":null,)"
                               R"("expires_in_seconds":900,"lakehouses":[],"protocol_version":2,"session_token":"T",)"
                               R"("viewer":null,"workspace":{"authenticated":false,"id":null}})")
                       .value());
    // Exactly one session is recorded, and it remembers the Origin it was minted for.
    ASSERT_EQ(l->devSessions.sessions.size(), 1u);
    EXPECT_EQ(l->devSessions.sessions.begin()->second.origin, kAppOrigin);

    // A loop with a session, a Workspace, a catalogue and a viewer.
    {
        // These loop fields are set under the loop's mutex.
        std::lock_guard lk(l->mu);
        l->currentSession = auth::Session{};
        l->workspaceID = "ws-1";
        l->defaultLakehouse = "sales";
        l->lakehouseCatalog = {{"lh-1", "sales", "Sales", "sales"}};
        l->viewer = ports::WorkspaceViewer{"tu-1", "Ada", "ada@example.test", "member"};
    }
    // The body names "orders", the one App that brokerLoop supervises.
    w = serve(*l, "POST", "/v1/session", R"({"app":"orders"})", {{"Origin", kAppOrigin}});
    ASSERT_EQ(w.status, 200) << w.body;
    doc = w.json();
    doc.set("session_token", "T");
    // Each catalogue entry is written out with the keys id, slug, name and sql_catalog_alias, and
    // the workspace turns authenticated with its id.
    EXPECT_EQ(doc, json::parse(R"({"capabilities":["query","function_run","function_route"],)"
                               R"("default_lakehouse":"sales","expires_in_seconds":900,)"
                               R"("lakehouses":[{"id":"lh-1","slug":"sales","name":"Sales","sql_catalog_alias":"sales"}],)"
                               R"("protocol_version":2,"session_token":"T",)"
                               R"("viewer":{"tenant_user_id":"tu-1","display_name":"Ada","email":"ada@example.test",)"
                               R"("access_level":"member"},"workspace":{"authenticated":true,"id":"ws-1"}})")
                       .value());
    // The minted token works on a capability route from the same origin.
    const std::string second = w.json().find("session_token")->as_string();
    // A 404 unknown_run rather than an authorization refusal shows that the second minted token
    // was accepted for this origin.
    w = serve(*l, "GET", "/v1/capability/functions/runs/local-none", "",
              {{"Origin", kAppOrigin}, {"Authorization", "Bearer " + second}});
    EXPECT_EQ(w.status, 404);
    EXPECT_EQ(w.code(), "unknown_run");
}

// A lake service that counts what the broker asks of it.
class fakeLake final : public LakeQuerier {
public:
    // Counts each opening and records its arguments. The optional delay keeps an opening in
    // progress long enough for concurrent queries to meet it. Without an error, the selection's
    // WorkspaceID is "ws-" plus the count so far, so the first opening yields "ws-1" and the
    // second "ws-2", which lets tests tell which opening a query ran in.
    errs::Result<lake::Selection> OpenQuery(const ctx::Context&, const std::string& workspace,
                                            const std::string& profile) override {
        ++opens;
        lastOpenWorkspace = workspace;
        lastOpenProfile = profile;
        if (openDelay.count() > 0) std::this_thread::sleep_for(openDelay);
        if (openError) return openError;
        lake::Selection s;
        s.Session = session;
        s.WorkspaceID = "ws-" + std::to_string(opens.load());
        return s;
    }
    // Runs under the fake's own mutex because concurrent queries reach it from several threads. It
    // records the request and the selection used. The fixed answer has a "<" in one cell and a
    // null in another, so escaping and nulls can be checked, and it sets LimitReached and MaxRows,
    // which the test's expected answer body does not contain.
    errs::Result<ports::LakeQueryResult> QueryIn(const ctx::Context&, const lake::Selection& s,
                                                 const lake::QueryRequest& request) override {
        std::lock_guard lk(mu);
        ++queries;
        last = request;
        lastSelection = s.WorkspaceID;
        if (queryError) return queryError;
        ports::LakeQueryResult r;
        r.Columns = {"n", "s"};
        r.Rows = {{json::Value(1), json::Value("a<b")}, {json::Value(), json::Value("x")}};
        r.RowCount = 2;
        r.MaxRows = request.MaxRows;
        r.LimitReached = true;
        return r;
    }
    // The fake's own bounds; ErrorTable shows the broker turns these messages into 502
    // query_failed answers.
    errs::Status ValidateQuery(const lake::QueryRequest& request) override {
        if (request.MaxRows > 50000) return errs::make("max rows must be between 1 and 50000");
        if (request.SQL.empty()) return errs::make("a SQL query is required");
        return {};
    }
    // Each call is counted; queued errors are returned one per call in order, and success follows
    // once the queue is empty.
    errs::Status VerifyWorkspace(const ctx::Context&, const lake::Selection&) override {
        ++verifies;
        if (verifyErrors.empty()) return {};
        auto e = verifyErrors.front();
        verifyErrors.erase(verifyErrors.begin());
        return e;
    }

    // Atomic because the concurrency test bumps these from several request threads while the main
    // thread reads them.
    std::atomic<int> opens{0}, verifies{0}, queries{0};
    std::chrono::milliseconds openDelay{0};
    errs::Error openError, queryError;
    std::vector<errs::Error> verifyErrors;
    auth::Session session;
    std::mutex mu;
    lake::QueryRequest last;
    std::string lastSelection, lastOpenWorkspace, lastOpenProfile;
};

// A loop with the fake lake, the profile "work", a clock the test moves by hand and an empty CLI
// session, which counts as authenticated.
struct queryFixture {
    std::unique_ptr<loop> l = brokerLoop();
    fakeLake lake;
    timeutil::Time now = timeutil::Time::from_unix(1'800'000'000);
    queryFixture() {
        l->lakeQuerier = &lake;
        l->options.Profile = "work";
        // The lambda reads now through this, so advancing f.now advances the broker's clock for
        // selection reuse and expiry.
        l->queryTarget.now = [this] { return now; };
        std::lock_guard lk(l->mu);
        l->currentSession = auth::Session{};
    }
    Recorder query(const std::string& body) {
        return serve(*l, "POST", "/v1/capability/query", body, {{"Origin", kAppOrigin}, studioBearer()});
    }
};

// Each case gets a fresh fixture, so no cached selection or count carries over between cases.
TEST(Query, ErrorTable) {
    const std::string eight = R"(["a","b","c","d","e","f","g","h"])";
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string code, message;
        bool unauthenticated = false;
    };
    // Shape and selection problems answer 400, messages from the lake's validation 502, a missing
    // CLI session 503.
    const Case cases[] = {
        {"no session", R"({"lakehouses":["sales"],"sql":"select 1"})", 503, "cli_unauthenticated",
         "the CLI is not authenticated; run `vexamoor auth login` and restart `vexamoor dev` to enable live queries",
         true},
        {"no Lakehouse", R"({"sql":"select 1"})", 400, "lakehouses_required",
         "select at least one Lakehouse from the Workspace catalog for this query"},
        {"eight Lakehouses", R"({"sql":"select 1","lakehouses":)" + eight + "}", 400, "lakehouses_limit_exceeded",
         "a query may select at most seven Lakehouses"},
        {"a blank reference", R"({"sql":"select 1","lakehouses":["sales"," \t"]})", 400,
         "lakehouse_reference_invalid", "every selected Lakehouse reference must be a non-empty string"},
        {"rows above the bound", R"({"sql":"select 1","lakehouses":["sales"],"max_rows":50001})", 502, "query_failed",
         "max rows must be between 1 and 50000"},
        {"no SQL", R"({"lakehouses":["sales"]})", 502, "query_failed", "a SQL query is required"},
        {"a body of the wrong shape", R"({"lakehouses":"sales"})", 400, "invalid_body", ""},
    };
    for (const auto& c : cases) {
        queryFixture f;
        if (c.unauthenticated) {
            std::lock_guard lk(f.l->mu);
            f.l->currentSession.reset();
        }
        auto w = f.query(c.body);
        EXPECT_EQ(w.status, c.status) << c.name << ": " << w.body;
        EXPECT_EQ(w.code(), c.code) << c.name;
        if (!c.message.empty()) {
            const auto doc = w.json();
            EXPECT_EQ(doc.find("message")->as_string(), c.message) << c.name;
        }
        // Holds even for the validation cases, so validation runs before any selection is opened.
        EXPECT_EQ(f.lake.opens, 0) << c.name << ": nothing is selected for a refused query";
    }
    // Failures of the selection and of the query itself.
    queryFixture f;
    // A failed opening's message reaches the caller unchanged as a 502.
    f.lake.openError = ports::NewFailure(2, "no Workspace specified -- pass --workspace or run inside a linked checkout");
    auto w = f.query(R"({"sql":"select 1","lakehouses":["sales"]})");
    EXPECT_EQ(w.status, 502);
    EXPECT_EQ(w.json().find("message")->as_string(),
              "no Workspace specified -- pass --workspace or run inside a linked checkout");
    // Nothing is cached after a failed opening, so the next query opens again.
    EXPECT_FALSE(f.l->queryTarget.target.has_value());
    f.lake.openError = nullptr;
    f.lake.queryError = errs::make("relation \"nope\" does not exist");
    w = f.query(R"({"sql":"select * from nope","lakehouses":["sales"]})");
    EXPECT_EQ(w.status, 502);
    EXPECT_EQ(w.json().find("message")->as_string(), "relation \"nope\" does not exist");
}

TEST(Query, AnswerAndRequest) {
    queryFixture f;
    // A max_rows of 0 takes the default, the params object is passed through unchanged, and the
    // Lakehouse references keep their surrounding spaces.
    auto w = f.query(R"({"sql":"select :n","lakehouses":[" sales ","ops"],"params":{"n":{"v":[1]}},"max_rows":0})");
    ASSERT_EQ(w.status, 200) << w.body;
    EXPECT_EQ(w.body, R"({"columns":["n","s"],"rows":[[1,"a\u003cb"],[null,"x"]],"row_count":2})"
                      "\n");
    EXPECT_EQ(f.lake.last.SQL, "select :n");
    EXPECT_EQ(f.lake.last.Lakehouses, (std::vector<std::string>{" sales ", "ops"}));  // untrimmed
    // The broker names no Workspace; only the profile from the loop's options reaches the lake.
    EXPECT_EQ(f.lake.last.Workspace, "");
    EXPECT_EQ(f.lake.last.MaxRows, 1000);
    EXPECT_EQ(f.lake.last.Profile, "work");
    ASSERT_EQ(f.lake.last.Params.count("n"), 1u);
    EXPECT_EQ(f.lake.last.Params.at("n"), json::parse(R"({"v":[1]})").value());
    EXPECT_EQ(f.lake.lastOpenWorkspace, "");
    EXPECT_EQ(f.lake.lastOpenProfile, "work");

    // A negative max_rows falls back to 1000 like 0; a positive one within the bound, such as 7,
    // passes unchanged.
    w = f.query(R"({"sql":"select 1","lakehouses":["sales"],"max_rows":-5})");
    EXPECT_EQ(f.lake.last.MaxRows, 1000);
    w = f.query(R"({"sql":"select 1","lakehouses":["sales"],"max_rows":7})");
    EXPECT_EQ(f.lake.last.MaxRows, 7);
}

// Reuse window: a selection opened at T is reused, with one verification, at T+59 s, and replaced
// at T+60 s.
TEST(Query, SelectionReuse) {
    const std::string q = R"({"sql":"select 1","lakehouses":["sales"]})";
    {
        // Two queries within 60 s open one selection; the second verifies it.
        queryFixture f;
        ASSERT_EQ(f.query(q).status, 200);
        EXPECT_EQ(f.lake.opens, 1);
        EXPECT_EQ(f.lake.verifies, 0);
        f.now = f.now.add_nanos(std::chrono::nanoseconds(59s).count());
        ASSERT_EQ(f.query(q).status, 200);
        EXPECT_EQ(f.lake.opens, 1);
        EXPECT_EQ(f.lake.verifies, 1);
        // At 60 s from the opening a new one is opened, unverified.
        f.now = f.now.add_nanos(std::chrono::nanoseconds(1s).count());
        ASSERT_EQ(f.query(q).status, 200);
        EXPECT_EQ(f.lake.opens, 2);
        EXPECT_EQ(f.lake.verifies, 1);
        EXPECT_EQ(f.lake.lastSelection, "ws-2");
    }
    {
        // An OAuth credential within 60 s of its expiry is not reused; other
        // kinds and unknown expiries never count as expiring.
        struct Case {
            std::string kind;
            int64_t expiresIn;  // seconds after the second query; 0: unknown
            int opens;
        };
        // Expected opens per case: an OAuth credential 60 s from expiry is replaced (2), one 61 s
        // away is reused (1), as are an OAuth credential without an expiry and a "pat" credential
        // 10 s away.
        const Case cases[] = {{"oauth", 60, 2}, {"oauth", 61, 1}, {"oauth", 0, 1}, {"pat", 10, 1}};
        for (const auto& c : cases) {
            queryFixture f;
            f.lake.session.CredentialKind = profile::CredentialKind(c.kind);
            if (c.expiresIn != 0) {
                // Plus one second because the second query comes 1 s after the first, so expiresIn
                // counts from the second query.
                f.lake.session.ExpiresAt = f.now.add_nanos(std::chrono::nanoseconds(std::chrono::seconds(c.expiresIn + 1)).count());
            }
            ASSERT_EQ(f.query(q).status, 200);
            f.now = f.now.add_nanos(std::chrono::nanoseconds(1s).count());
            ASSERT_EQ(f.query(q).status, 200);
            EXPECT_EQ(f.lake.opens, c.opens) << c.kind << " " << c.expiresIn;
        }
    }
    {
        // A reused selection refused with exit code 3: one new selection, and
        // the query runs in it without a second verification.
        queryFixture f;
        ASSERT_EQ(f.query(q).status, 200);
        // Exit code 3 on verification leads to one reopening, and the query runs in "ws-2" without
        // verifying it again.
        f.lake.verifyErrors = {ports::NewFailure(3, "authentication required")};
        auto w = f.query(q);
        ASSERT_EQ(w.status, 200) << w.body;
        EXPECT_EQ(f.lake.opens, 2);
        EXPECT_EQ(f.lake.verifies, 1);
        EXPECT_EQ(f.lake.lastSelection, "ws-2");
    }
    {
        // Any other failure of a reused selection is final.
        queryFixture f;
        ASSERT_EQ(f.query(q).status, 200);
        // Any other exit code ends the query with a 502 and no reopening.
        f.lake.verifyErrors = {ports::NewFailure(5, "the Workspace is not reachable with this credential")};
        auto w = f.query(q);
        EXPECT_EQ(w.status, 502);
        EXPECT_EQ(f.lake.opens, 1);
    }
    {
        // Exit code 3 from a fresh selection is final too.
        queryFixture f;
        // An exit code 3 from a selection that was just opened is not retried: one opening and one
        // query.
        f.lake.queryError = ports::NewFailure(3, "authentication required");
        auto w = f.query(q);
        EXPECT_EQ(w.status, 502);
        EXPECT_EQ(f.lake.opens, 1);
        EXPECT_EQ(f.lake.queries, 1);
    }
}

// Six queries arrive while the first opening sleeps 200 ms. One opening and five verifications
// show that the others wait and then reuse that selection instead of opening their own.
TEST(Query, ConcurrentQueriesWaitForOneOpening) {
    queryFixture f;
    f.lake.openDelay = 200ms;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            if (f.query(R"({"sql":"select 1","lakehouses":["sales"]})").status == 200) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 6);
    EXPECT_EQ(f.lake.opens, 1);
    EXPECT_EQ(f.lake.verifies, 5);
}

// With no selector, the one declared handler is chosen. Declaring both needs a selector, and
// declaring neither is refused. A selector must name a declared handler exactly; "http" and an
// empty string are unknown.
TEST(ResolveLocalRunHandler, Table) {
    struct Case {
        bool action, sync;
        std::optional<std::string> handler;
        std::string want, code;
    };
    const Case cases[] = {
        {true, false, std::nullopt, "action", ""},
        {false, true, std::nullopt, "sync", ""},
        {true, true, std::nullopt, "", "handler_selector_required"},
        {false, false, std::nullopt, "", "function_not_deliberate"},
        {true, true, "sync", "sync", ""},
        {true, false, "sync", "", "unknown_run_handler"},
        {false, true, "action", "", "unknown_run_handler"},
        {true, true, "http", "", "unknown_run_handler"},
        {true, true, "", "", "unknown_run_handler"},
    };
    for (const auto& c : cases) {
        FunctionPlan p;
        p.Slug = "orders";
        p.Action = c.action;
        p.Sync = c.sync;
        const auto got = resolveLocalRunHandler(c.handler, p);
        EXPECT_EQ(got.handler, c.want) << c.action << c.sync << c.handler.value_or("(none)");
        EXPECT_EQ(got.code, c.code) << c.action << c.sync << c.handler.value_or("(none)");
    }
    FunctionPlan p;
    p.Slug = "orders";
    p.Action = true;
    // The message quotes both the function slug and the selected handler.
    EXPECT_EQ(resolveLocalRunHandler("sync", p).message, R"(function "orders" does not declare the selected "sync" handler)");
}

namespace fsutil = filesystem::testutil;

// A loop whose invoker runs a fake harness: it records its handler, then
// echoes its input as the result after a short pause.
struct runFixture {
    std::unique_ptr<loop> l = brokerLoop();
    fsutil::TempDir work;
    process::OS processes{300ms};
    filesystem::OS files;
    // The fake harness sits inside the temporary directory, so it goes with the fixture.
    std::string exe = work / "vexamoor-run";

    runFixture() {
        // The shell script reads the result path, the input path and the handler from its flags.
        // It then sleeps 0.3 s, so a run is still in flight right after it starts, and writes a
        // completed harness document whose result echoes the handler and the input file. Mode 0755
        // makes it executable.
        fsutil::write_file(exe,
                           "#!/bin/sh\n"
                           "while [ $# -gt 0 ]; do case \"$1\" in --result-json) R=\"$2\"; shift 2;; --input-json) "
                           "I=\"$2\"; shift 2;; --handler) H=\"$2\"; shift 2;; *) shift;; esac; done\n"
                           "sleep 0.3\n"
                           "printf '{\"harness\":\"vexamoor-run-local\",\"version\":1,\"status\":\"completed\","
                           "\"result\":{\"handler\":\"%s\",\"input\":%s},\"error\":null}' \"$H\" \"$(cat \"$I\")\" > "
                           "\"$R\"\n",
                           0755);
        // The run invoker uses the real process and filesystem adapters; the fixed PATH lets the
        // script find sleep, cat and printf.
        l->runInvoker.runner = &processes;
        l->runInvoker.files = &files;
        l->runInvoker.root = work.path();
        l->runInvoker.runtimeExecutable = [this] { return exe; };
        l->runInvoker.environment = [] { return std::vector<std::string>{"PATH=/usr/bin:/bin"}; };
        // Four functions: "both" declares both handlers, "act" only action, "sync" only sync, and
        // "web" only HTTP without being deliberate.
        FunctionPlan both, action, sync, plain;
        both.Slug = "both";
        both.Deliberate = both.Action = both.Sync = true;
        action.Slug = "act";
        action.Deliberate = action.Action = true;
        sync.Slug = "sync";
        sync.Deliberate = sync.Sync = true;
        plain.Slug = "web";
        plain.HTTP = true;
        std::lock_guard lk(l->mu);
        l->plan.Functions = {both, action, sync, plain};
    }
    // Waits for supervised runs before the members are destroyed, so no harness process outlives
    // the temporary directory or the loop.
    ~runFixture() { l->supervision->Wait(); }
    Recorder run(const std::string& body) {
        return serve(*l, "POST", "/v1/capability/functions/run", body, {{"Origin", kAppOrigin}, studioBearer()});
    }
};

// NoFunctions makes even a declared function unknown. A null handler counts as no selector, and an
// array input is rejected as a body of the wrong shape.
TEST(FunctionRun, ErrorTable) {
    struct Case {
        std::string body;
        bool noFunctions;
        int status;
        std::string code, message;
    };
    const Case cases[] = {
        {R"({"function":"nope"})", false, 404, "unknown_function", R"(function "nope" is not declared in this Workspace)"},
        {R"({"function":"act"})", true, 404, "unknown_function", R"(function "act" is not declared in this Workspace)"},
        {R"({"function":"web"})", false, 422, "function_not_deliberate", R"(function "web" declares no action or sync handler)"},
        {R"({"function":"both"})", false, 422, "handler_selector_required",
         R"(function "both" declares both action and sync handlers; select handler="action" or handler="sync")"},
        {R"({"function":"both","handler":null})", false, 422, "handler_selector_required", ""},
        {R"({"function":"act","handler":"sync"})", false, 422, "unknown_run_handler",
         R"(function "act" does not declare the selected "sync" handler)"},
        {R"({"function":"act","input":[1]})", false, 400, "invalid_body", ""},
    };
    for (const auto& c : cases) {
        runFixture f;
        f.l->options.NoFunctions = c.noFunctions;
        auto w = f.run(c.body);
        EXPECT_EQ(w.status, c.status) << c.body << ": " << w.body;
        EXPECT_EQ(w.code(), c.code) << c.body;
        if (!c.message.empty()) {
            const auto doc = w.json();
            EXPECT_EQ(doc.find("message")->as_string(), c.message) << c.body;
        }
    }
}

// The start answer comes back at once with the run queued, wrapped under "run", and every record
// key present.
TEST(FunctionRun, QueuedThenCompletedThroughTheStatusRoute) {
    runFixture f;
    auto w = f.run(R"({"function":"sync","input":{"q":"x"}})");
    ASSERT_EQ(w.status, 200) << w.body;
    const auto doc = w.json();
    const json::Value* run = doc.find("run");
    ASSERT_TRUE(run && run->is_object()) << w.body;
    EXPECT_EQ(run->find("status")->as_string(), "queued");
    EXPECT_EQ(run->find("function")->as_string(), "sync");
    const std::string id = run->find("id")->as_string();
    for (const char* key : {"id", "function", "status", "result", "error", "error_message", "created_at",
                            "started_at", "completed_at"}) {
        EXPECT_NE(run->find(key), nullptr) << key;
    }

    json::Value last;
    // Polls the status route with the studio bearer alone and no Origin. A non-200 answer stops
    // the wait early, after the assertion has already recorded the failure.
    testsupport::wait_until([&] {
        auto g = serve(*f.l, "GET", "/v1/capability/functions/runs/" + id, "", {studioBearer()});
        EXPECT_EQ(g.status, 200) << g.body;
        if (g.status != 200) return true;
        last = g.json();
        return last.find("status")->as_string() == "completed" || last.find("status")->as_string() == "failed";
    });
    EXPECT_EQ(last.find("status")->as_string(), "completed") << json::write(last);
    // The run's result is the harness's result object, the handler and input the script echoed.
    EXPECT_EQ(*last.find("result"), json::parse(R"({"handler":"sync","input":{"q":"x"}})").value());
    EXPECT_EQ(last.find("run"), nullptr);  // the record itself, not wrapped

    // An id that was never issued answers 404 with the id quoted in the message.
    auto g = serve(*f.l, "GET", "/v1/capability/functions/runs/local-0000", "", {studioBearer()});
    EXPECT_EQ(g.status, 404);
    EXPECT_EQ(g.json(), json::parse(R"({"code":"unknown_run","message":"no local run \"local-0000\""})").value());
    // Without an Authorization header the status route answers 401.
    g = serve(*f.l, "GET", "/v1/capability/functions/runs/" + id, "", {});
    EXPECT_EQ(g.status, 401);
}

// Runs are bound to the loop's run context rather than to the request's.
TEST(FunctionRun, RunsOutliveTheRequestAndEndWithTheLoop) {
    runFixture f;
    const ctx::Context loopContext = ctx::Context::background().with_cancel();
    f.l->runContext = loopContext;
    // The request's own context ends at once; the run goes on.
    Request q("POST", "/v1/capability/functions/run", R"({"function":"act"})", {studioBearer()});
    Recorder w;
    const ctx::Context requestContext = ctx::Context::background().with_cancel();
    handler(*f.l)(requestContext, q.req, w);
    // Cancelling the request's context after the handler has answered does not stop the run; it
    // still completes.
    requestContext.cancel();
    ASSERT_EQ(w.status, 200) << w.body;
    const std::string id = w.json().find("run")->find("id")->as_string();
    f.l->supervision->Wait();
    EXPECT_EQ(f.l->runs->get(id).first.Status, "completed");

    // Ending the loop's context ends a run in flight.
    Recorder w2;
    Request q2("POST", "/v1/capability/functions/run", R"({"function":"act"})", {studioBearer()});
    handler(*f.l)(ctx::Context::background(), q2.req, w2);
    ASSERT_EQ(w2.status, 200) << w2.body;
    const std::string id2 = w2.json().find("run")->find("id")->as_string();
    // Cancelling the loop's context during the script's 0.3 s sleep ends the run as failed.
    loopContext.cancel();
    f.l->supervision->Wait();
    EXPECT_EQ(f.l->runs->get(id2).first.Status, "failed");
}

}  // namespace broker
}  // namespace
}  // namespace vexamoor::dev
