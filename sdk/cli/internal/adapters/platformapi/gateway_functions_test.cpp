// The Function operations of the gateway over real loopback HTTP against the
// fake platform: the catalogue, runs, the invocation of a Function's HTTP
// routes (its address, and the routes refused because they lead elsewhere),
// and the Workspace source reads and commits of a deploy.
#include <gtest/gtest.h>

#include <functional>

#include "adapters/httpclient/client.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/gateway_testutil.h"
#include "clierr/clierr.h"
#include "testsupport/fakeplatform/fake_platform.h"

namespace vexamoor::platformapi {
namespace {
namespace gateway_functions {

using testsupport::FakePlatform;

// The only bearer token the fake accepts, because the fixture's constructor registers it; every
// gateway call below passes it.
const char* kToken = "token-functions";
// The Workspace id in lower-case UUID form. InvocationAnswers upper-cases a copy of it and expects
// this exact lower-case text back in the request target.
const char* kWs = "3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d";
const char* kItem = "01HZ3F1C2A8E6B0D4C559A2E1D";  // the fake's Function of kWs
// The Function's path inside the Workspace. kEscapedPath is the same path with each slash
// percent-encoded, so fn_base() sends it as one path segment ("functions%2Freport%2Ffunction.py").
const char* kPath = "functions/report/function.py";
const char* kEscapedPath = "functions%2Freport%2Ffunction.py";
// A run id that the fake never created: the tests script its answers with override_route, so they
// control every member.
const char* kRun = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";

// One HTTP client fills all three client slots of the Gateway. gw is built from *http, and members
// are initialised in declaration order, so http must stay declared above gw.
struct FunctionsFixture : testutil::StrictPlatformTest {
    std::unique_ptr<httpclient::Client> http = httpclient::New(std::chrono::seconds(10));
    Gateway gw{*http, *http, *http};
    ctx::Context c = ctx::Context::background();

    // Runs before each test, so the token and the Workspace exist before any call; the tests look
    // up kWs and the fake's Function kItem in it.
    FunctionsFixture() {
        platform.accept_token(kToken);
        platform.add_workspace({kWs, "finance", "Finance", "", 1});
    }
    // The fake's base URL with no path; InvocationAddresses uses platform.url(path) when it needs
    // a base path.
    std::string origin() { return platform.url(); }
    // Copies the most recent recorded request, so each check reads the request made by the gateway
    // call just before it.
    testsupport::RecordedRequest last() { return platform.server().requests().back(); }
    // The number of requests the fake has received. The refusal tests compare it before and after
    // their calls to show that nothing reached the network.
    size_t sent() { return platform.server().request_count(); }
    // The per-Function route "/api/functions/<ws>/<escaped path>"; the runs routes append "/runs"
    // and "/runs/<id>" to it.
    std::string fn_base() { return std::string("/api/functions/") + kWs + "/" + kEscapedPath; }
};

using testutil::code_of;

// Covers three reads: the catalogue, the descriptor by item id and the Function by Workspace and
// path. Each is then given a sparse scripted answer to show how missing members are read.
TEST_F(FunctionsFixture, Catalogue) {
    auto list = gw.ListFunctions(c, origin(), kToken);
    ASSERT_TRUE(list.ok()) << list.error()->message();
    // The catalogue request always carries the capability=any query.
    EXPECT_EQ(last().target, "/api/functions?capability=any");
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].ItemID, kItem);
    EXPECT_EQ((*list)[0].AccessMode, "private");
    EXPECT_EQ((*list)[0].WorkspaceID, kWs);
    EXPECT_TRUE((*list)[0].HasHTTP);
    EXPECT_FALSE((*list)[0].MCPExposed);
    EXPECT_EQ((*list)[0].Description, "Daily report of finance");

    // Absent booleans are false, an absent description empty.
    platform.override_route("GET", "/api/functions", 200,
                            std::string(R"({"functions":[{"item_id":"f1","name":"n","access_mode":"public",)"
                                        R"("run_as_mode":"caller","workspace_id":")") +
                                kWs + R"("}]})");
    // The override replaces the fake's answer with one Function that has none of the has_*
    // members, no mcp flag and no description.
    auto bare = gw.ListFunctions(c, origin(), kToken);
    ASSERT_TRUE(bare.ok()) << bare.error()->message();
    ASSERT_EQ(bare->size(), 1u);
    EXPECT_FALSE((*bare)[0].HasHTTP || (*bare)[0].HasAction || (*bare)[0].HasSync || (*bare)[0].MCPExposed);
    EXPECT_EQ((*bare)[0].Description, "");

    // The item id is not a UUID and is sent as given.
    auto d = gw.FunctionDescriptor(c, origin(), kToken, kItem);
    ASSERT_TRUE(d.ok()) << d.error()->message();
    EXPECT_EQ(last().target, std::string("/api/functions/by-id/") + kItem);
    EXPECT_EQ(d->Path, kPath);
    EXPECT_EQ(d->WorkspaceID, kWs);
    // Compared in compact form, so the manifest object is kept as answered rather than reduced to
    // selected fields.
    EXPECT_EQ(json::compact(d->OpenAPI),
              R"({"openapi":"3.1.0","info":{"title":"report","version":"1.0.0"},"paths":{}})");
    // A descriptor answer with no openapi member; the next call shows that it becomes a null
    // OpenAPI value, not an error.
    platform.override_route("GET", "/api/functions/by-id/f1", 200,
                            std::string(R"({"item_id":"f1","path":"p.py","workspace_id":")") + kWs +
                                R"(","has_http":false,"has_action":true,"has_sync":false})");
    auto no_manifest = gw.FunctionDescriptor(c, origin(), kToken, "f1");
    ASSERT_TRUE(no_manifest.ok());
    EXPECT_TRUE(no_manifest->OpenAPI.is_null());
    // An item id the fake does not know reads as code 4, the same code used for a 404 elsewhere in
    // these tests.
    auto unknown = gw.FunctionDescriptor(c, origin(), kToken, "nope");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(code_of(unknown.error()), 4);

    // The path is sent escaped as a single segment: the target equals fn_base().
    auto f = gw.Function(c, origin(), kToken, kWs, kPath);
    ASSERT_TRUE(f.ok()) << f.error()->message();
    EXPECT_EQ(last().target, fn_base());
    EXPECT_EQ(f->DisplayName, "Report");
    EXPECT_EQ(f->TimeoutSeconds, 300);
    EXPECT_EQ(f->TriggerCount, 1);
    EXPECT_EQ(f->RunAsMode, "assigned");
    // The sparse answer has three empty trigger objects and no timeout, display name or access
    // mode. TriggerCount is the length of the array (3), and each absent field reads as empty or
    // zero.
    platform.override_route("GET", fn_base(), 200,
                            std::string(R"({"item_id":"f1","path":"p","workspace_id":")") + kWs +
                                R"(","has_http":true,"has_action":false,"has_sync":true,"triggers":[{},{},{}]})");
    auto sparse = gw.Function(c, origin(), kToken, kWs, kPath);
    ASSERT_TRUE(sparse.ok()) << sparse.error()->message();
    EXPECT_EQ(sparse->TriggerCount, 3);
    EXPECT_FALSE(sparse->TimeoutSeconds);
    EXPECT_EQ(sparse->DisplayName, "");
    EXPECT_EQ(sparse->AccessMode, "");
}

TEST_F(FunctionsFixture, RunsAreRequestedListedAndRead) {
    // A run request case. body is the expected JSON text between the opening brace and the item_id
    // member, since the keys after it are the same in every case.
    struct Case {
        const char* name;
        ports::FunctionRunRequest in;
        const char* body;  // after "{" and before the item id
    };
    // Numbers keep their text (no rounding through a double); keys are
    // sorted at every level.
    json::Value inner;
    // These values check that numbers are sent as text. 1.0000000000000000000001 and
    // 9007199254740993 (2^53+1) would change if they went through a double, and -0.0 and 2.50
    // would lose their sign or trailing zero.
    inner.set("y", json::Value(json::Number{"1.0000000000000000000001"}));
    inner.set("b", json::Value(json::Number{"-0.0"}));
    json::Value input;
    input.set("z", json::Value(json::Number{"9007199254740993"}));
    input.set("a", json::Value(json::Number{"2.50"}));
    // Members are set in the order z, a, m and y, b, but the expected body lists a, m, z and b, y:
    // keys are sorted at every level.
    input.set("m", inner);
    // The bare case sends "branch":"" and the reason even when both are empty. It omits the
    // handler when empty and the input when null. An empty object input is still sent as {}.
    const Case cases[] = {
        {"bare", {kItem, "", "", "", json::Value()}, R"({"branch":"",)"},
        {"empty input", {kItem, "main", "manual", "", json::Value::object()}, R"({"branch":"main","input":{},)"},
        {"handler and input", {kItem, "dev", "manual", "action", input},
         R"({"branch":"dev","handler":"action","input":{"a":2.50,"m":{"b":-0.0,"y":1.0000000000000000000001},"z":9007199254740993},)"},
    };
    // Run ids in the order the cases created them; the list and read checks below index into it.
    std::vector<std::string> ids;
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        auto r = gw.RunFunction(c, origin(), kToken, kWs, cs.in);
        ASSERT_TRUE(r.ok()) << r.error()->message();
        EXPECT_EQ(last().method, "POST");
        EXPECT_EQ(last().target, std::string("/api/workspaces/") + kWs + "/function-triggers/runs");
        // The tail is item_id, then reason, which matches sorted key order after branch, handler
        // and input.
        EXPECT_EQ(last().body,
                  std::string(cs.body) + R"("item_id":")" + kItem + R"(","reason":")" + cs.in.Reason + "\"}");
        EXPECT_EQ(r->ItemID, kItem);
        // A newly enqueued run is queued, with no execution, terminal reason, error or result yet.
        EXPECT_EQ(r->Status, "queued");
        EXPECT_EQ(r->ExecutionID, "");
        EXPECT_EQ(r->TerminalReason, "");
        EXPECT_EQ(r->ErrorMessage, "");
        EXPECT_TRUE(r->Result.is_null());
        ids.push_back(r->ID);
    }

    // A limit of 0 is passed through as limit=0 rather than dropped from the query.
    auto none = gw.FunctionRuns(c, origin(), kToken, kWs, kPath, 0);
    ASSERT_TRUE(none.ok()) << none.error()->message();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(last().target, fn_base() + "/runs?limit=0");
    // With limit=2 the first entry is ids[2], the last run created, so the most recent run is
    // listed first.
    auto two = gw.FunctionRuns(c, origin(), kToken, kWs, kPath, 2);
    ASSERT_TRUE(two.ok());
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].ID, ids[2]);

    // ids[1] is the "empty input" case, whose reason was "manual".
    auto one = gw.FunctionRun(c, origin(), kToken, kWs, kPath, ids[1]);
    ASSERT_TRUE(one.ok()) << one.error()->message();
    EXPECT_EQ(last().target, fn_base() + "/runs/" + ids[1]);
    EXPECT_EQ(one->RunReason, "manual");

    // A finished run carries its execution, reason, error and result.
    platform.override_route("GET", fn_base() + "/runs/" + kRun, 200,
                            std::string(R"({"id":")") + kRun + R"(","item_id":"f1","workspace_id":")" + kWs +
                                R"(","execution_id":")" + kRun +
                                R"(","status":"failed","terminal_reason":"error","run_reason":"schedule",)"
                                R"("created_at":"2024-05-06T07:08:09+02:00","error_message":"boom",)"
                                R"("result":{"rows":3},"attempts":1,"cascade_depth":0,"definition_snapshot":{},)"
                                R"("definition_version":1,"event_payload":{},"max_attempts":1,)"
                                R"("run_after":"2024-05-06T07:08:09Z","updated_at":"2024-05-06T07:08:09Z"})");
    // The answer's created_at has a +02:00 offset, and rfc3339() gives it back with that offset
    // rather than converted to UTC.
    auto done = gw.FunctionRun(c, origin(), kToken, kWs, kPath, kRun);
    ASSERT_TRUE(done.ok()) << done.error()->message();
    EXPECT_EQ(done->ExecutionID, kRun);
    EXPECT_EQ(done->TerminalReason, "error");
    EXPECT_EQ(done->ErrorMessage, "boom");
    EXPECT_EQ(done->CreatedAt.rfc3339(), "2024-05-06T07:08:09+02:00");
    EXPECT_EQ(json::compact(done->Result), R"({"rows":3})");

    // A selector refusal (400) is read like any failure.
    auto refused = gw.RunFunction(c, origin(), kToken, kWs, {kItem, "main", "manual", "sync", json::Value()});
    // A 400 answer maps to code 2. The message is the prefix "the server rejected the request: "
    // followed by the platform's own text.
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(code_of(refused.error()), 2);
    EXPECT_EQ(refused.error()->message(), "the server rejected the request: the Function declares no sync handler");

    // A success answer that names no run is malformed (code 6): a watch would
    // otherwise poll an empty status until its deadline.
    const std::string no_id = std::string(R"({"item_id":"f1","workspace_id":")") + kWs +
                              R"(","status":"running","run_reason":"manual","created_at":"2024-05-06T07:08:09Z"})";
    // Each entry scripts one route and then makes the call that reads it. The enqueue answer wraps
    // the run in a "run" member and uses status 202, and it is still malformed because the run has
    // no id.
    const struct {
        const char* name;
        std::string method, path, body;
        int status;
        std::function<errs::Error()> call;
    } malformed[] = {
        {"null run", "GET", fn_base() + "/runs/" + kRun, "null", 200,
         [&] { return gw.FunctionRun(c, origin(), kToken, kWs, kPath, kRun).error(); }},
        {"run without id", "GET", fn_base() + "/runs/" + kRun, no_id, 200,
         [&] { return gw.FunctionRun(c, origin(), kToken, kWs, kPath, kRun).error(); }},
        {"listed run without id", "GET", fn_base() + "/runs", "[" + no_id + "]", 200,
         [&] { return gw.FunctionRuns(c, origin(), kToken, kWs, kPath, 5).error(); }},
        {"enqueued run without id", "POST", std::string("/api/workspaces/") + kWs + "/function-triggers/runs",
         R"({"run":)" + no_id + "}", 202,
         [&] { return gw.RunFunction(c, origin(), kToken, kWs, {kItem, "main", "manual", "", json::Value()}).error(); }},
    };
    // The override is applied just before each call, so the two cases that share the GET run route
    // each see their own body.
    for (const auto& m : malformed) {
        platform.override_route(m.method, m.path, m.status, m.body);
        const errs::Error e = m.call();
        // An errs::Error tests true only when it holds an error; the call must have failed.
        ASSERT_TRUE(e) << m.name;
        EXPECT_EQ(code_of(e), 6) << m.name;
        EXPECT_EQ(e->message(), "the VexaMoor platform returned a malformed answer") << m.name;
    }
}

// Every case must fail with code 2 and no safe message while the fake's request count stays at
// zero. This shows that ids, the origin and the input are checked locally.
TEST_F(FunctionsFixture, IdentifiersAndInputsAreCheckedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::function<errs::Error()> op;
        std::string message;
    };
    // The second array element ends in a byte that is not valid UTF-8, and the message locates it
    // as input.rows[1].
    json::Value bad_text;
    bad_text.set("rows", json::Value(json::Array{json::Value("ok"), json::Value("bad \xc3")}));
    json::Value bad_key;
    // A member name that is not valid UTF-8 is reported as "input (a member name)" rather than by
    // a path.
    bad_key.set("\xff", 1);
    json::Value bad_number;
    // A number whose text is +Inf cannot be written as JSON, and the error quotes the JSON
    // encoder's message.
    bad_number.set("n", json::Value(json::Number{"+Inf"}));
    // Sends an otherwise valid run request, so only the given input can be the cause of a failure.
    auto run = [&](json::Value input) {
        return gw.RunFunction(c, origin(), kToken, kWs, {kItem, "main", "manual", "", std::move(input)}).error();
    };
    // The origin has user info ("u@"), which the gateway refuses as not an absolute HTTP(S) URL.
    // Most cases also pair it with a bad id to show which check comes first.
    const std::string origin_bad = "https://u@h.example";
    // Where both are bad, the id is reported ("origin after the id" uses a good id to reach the
    // origin check). The run id is checked after the Workspace id. The branch and file reads spell
    // "workspace" in lower case, and the table pins each exact message.
    const Case cases[] = {
        {"Function", [&] { return gw.Function(c, origin_bad, kToken, "12", kPath).error(); },
         "Workspace id \"12\" is not a UUID"},
        {"FunctionRuns", [&] { return gw.FunctionRuns(c, origin_bad, kToken, "12", kPath, 5).error(); },
         "Workspace id \"12\" is not a UUID"},
        {"FunctionRun workspace first",
         [&] { return gw.FunctionRun(c, origin_bad, kToken, "12", kPath, "7").error(); },
         "Workspace id \"12\" is not a UUID"},
        {"FunctionRun run id", [&] { return gw.FunctionRun(c, origin_bad, kToken, kWs, kPath, "7").error(); },
         "Function Run id \"7\" is not a UUID"},
        {"RunFunction", [&] { return gw.RunFunction(c, origin_bad, kToken, "12", {}).error(); },
         "Workspace id \"12\" is not a UUID"},
        {"WorkspaceBranches", [&] { return gw.WorkspaceBranches(c, origin_bad, kToken, "12").error(); },
         "workspace id \"12\" is not a UUID"},
        {"WorkspaceFile", [&] { return gw.WorkspaceFile(c, origin_bad, kToken, "12", "main", "a").error(); },
         "workspace id \"12\" is not a UUID"},
        {"WriteWorkspaceCommit",
         [&] { return gw.WriteWorkspaceCommit(c, origin_bad, kToken, "12", "main", "m", "", {}).error(); },
         "Workspace id \"12\" is not a UUID"},
        {"origin after the id", [&] { return gw.Function(c, origin_bad, kToken, kWs, kPath).error(); },
         "platform host \"https://u@h.example\" is not an absolute HTTP(S) URL"},
        {"origin of the catalogue", [&] { return gw.ListFunctions(c, origin_bad, kToken).error(); },
         "platform host \"https://u@h.example\" is not an absolute HTTP(S) URL"},
        {"input text not UTF-8", [&] { return run(bad_text); },
         "Function input cannot be encoded as JSON: the text at input.rows[1] is not valid UTF-8"},
        {"input member name not UTF-8", [&] { return run(bad_key); },
         "Function input cannot be encoded as JSON: the text at input (a member name) is not valid UTF-8"},
        {"input number not finite", [&] { return run(bad_number); },
         "Function input cannot be encoded as JSON: json: unsupported value: +Inf"},
        {"input not an object", [&] { return run(json::Value(json::Array{})); },
         "Function input must be a JSON object"},
    };
    // Each case is labelled through SCOPED_TRACE so that a failure names it.
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        auto e = cs.op();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->message(), cs.message);
        EXPECT_EQ(code_of(e), 2);
        // No separate safe message is attached to these local refusals.
        EXPECT_EQ(errs::find_safe_message(e).value_or(""), "");
    }
    EXPECT_EQ(sent(), 0u);
}

// --- HTTP invocation -------------------------------------------------------------

TEST_F(FunctionsFixture, InvocationAddresses) {
    using Query = std::map<std::string, std::vector<std::string>>;
    // One invocation case. The function path loses a trailing ".py", "/http" is appended, and the
    // sub-path is normalised after it.
    struct Case {
        const char* name;
        std::string origin_path;
        std::string function_path;
        std::string sub;
        Query query;
        std::string target;  // after origin_path + "/api/functions/<ws>/"
    };
    // The rules shown: one lower-case ".py" ending is removed; slashes in the function path stay
    // as path separators; "." and ".." segments are resolved; repeated slashes collapse; a
    // trailing slash stays; existing escapes stay; spaces and non-ASCII text are percent-encoded.
    // Query keys are sorted, spaces become "+", a key with no values is dropped and a key with ""
    // is kept.
    const Case cases[] = {
        {"documented example", "/base", "functions/report.py", "/items/1", {{"a", {"1", "3"}}, {"b", {"2"}}},
         "functions/report/http/items/1?a=1&a=3&b=2"},
        {"upper-case ending kept", "", "functions/report.PY", "/x", {}, "functions/report.PY/http/x"},
        {"only one ending removed", "", "f.py.py", "", {}, "f.py/http"},
        {"bare .py", "", ".py", "/x", {}, "http/x"},
        {"sub-path slash", "", "f.py", "/", {}, "f/http/"},
        {"empty sub-path", "", "f.py", "", {}, "f/http"},
        {"trailing slash kept", "", "f.py", "/items/", {}, "f/http/items/"},
        {"dot segments inside", "", "f.py", "/a/../b/./c", {}, "f/http/b/c"},
        {"back to the root", "", "f.py", "a/..", {}, "f/http"},
        {"repeated slashes", "", "f.py", "//a///b", {}, "f/http/a/b"},
        {"escapes kept, spaces escaped", "", "f.py", "/a%2Fb/c d/é", {}, "f/http/a%2Fb/c%20d/%C3%A9"},
        {"query escaping", "", "f.py", "", {{"q", {"a b&c=d/é~"}}, {"empty", {}}, {"e", {""}}},
         "f/http?e=&q=a+b%26c%3Dd%2F%C3%A9~"},
        {"encoded dots that stay below", "", "f.py", "/a/%2e%2e/b", {}, "f/http/a/%2e%2e/b"},
    };
    // Each case must produce exactly one request with the expected target.
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        const size_t before = sent();
        // The fake serves no route under a base path, so the case scripts one. Overrides are keyed
        // on the path, so the query is cut off at '?'.
        if (!cs.origin_path.empty()) {
            // Below a base path no route of the fake serves it: the answer is scripted.
            const std::string target = cs.origin_path + "/api/functions/" + kWs + "/" + cs.target;
            platform.override_route("GET", target.substr(0, target.find('?')), 200, "{}");
        }
        // platform.url(cs.origin_path) appends the base path to the fake's URL, and the target
        // must keep that prefix.
        auto r = gw.InvokeFunctionHTTP(c, platform.url(cs.origin_path), kToken, kWs, cs.function_path, cs.sub, "GET",
                                       cs.query, "");
        ASSERT_EQ(sent(), before + 1);
        EXPECT_EQ(last().target, cs.origin_path + "/api/functions/" + kWs + "/" + cs.target);
        // The body is empty, so no Content-Type header is sent.
        EXPECT_FALSE(last().has_header("Content-Type"));
    }
}

// Covers successful answers, a 204 with no body, a 404 from the Function, an unusual content type
// and an unreachable host.
TEST_F(FunctionsFixture, InvocationAnswers) {
    const std::map<std::string, std::vector<std::string>> none;
    // The Workspace id is sent in canonical form; a body carries its content type.
    std::string upper = kWs;
    // The upper-cased id must still be accepted and sent in lower case; the target below uses kWs.
    for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    auto r = gw.InvokeFunctionHTTP(c, origin(), kToken, upper, kPath, "/items/7", "POST", {{"x", {"1"}}},
                                   R"({"n":1})");
    ASSERT_TRUE(r.ok()) << r.error()->message();
    const auto req = last();
    EXPECT_EQ(req.method, "POST");
    // kPath "functions/report/function.py" becomes "functions/report/function/http/items/7" once
    // the ".py" ending is removed.
    EXPECT_EQ(req.target, std::string("/api/functions/") + kWs + "/functions/report/function/http/items/7?x=1");
    EXPECT_EQ(req.header("Authorization"), std::string("Bearer ") + kToken);
    // The request id is 36 characters long, the length of a hyphenated UUID.
    EXPECT_EQ(req.header("X-Request-ID").size(), 36u);
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.body, R"({"n":1})");
    EXPECT_EQ(r->StatusCode, 200);
    EXPECT_EQ(r->ContentType, "application/json");
    // The fake echoes the route and body it received as JSON, which shows that the sub-path and
    // body reached the Function unchanged.
    auto echoed = json::parse(r->Body);
    ASSERT_TRUE(echoed.ok());
    EXPECT_EQ(echoed->find("route")->as_string(), "/items/7");
    EXPECT_EQ(echoed->find("body")->as_string(), R"({"n":1})");

    // A 204 is a success with an empty content type and body.
    auto empty = gw.InvokeFunctionHTTP(c, origin(), kToken, kWs, kPath, "/status/204", "DELETE", none, "");
    ASSERT_TRUE(empty.ok()) << empty.error()->message();
    EXPECT_EQ(empty->StatusCode, 204);
    EXPECT_EQ(empty->ContentType, "");
    EXPECT_EQ(empty->Body, "");

    // A 404 from the Function is code 4 with a message that says the Function answered it.
    auto missing = gw.InvokeFunctionHTTP(c, origin(), kToken, kWs, kPath, "/status/404", "GET", none, "");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(code_of(missing.error()), 4);
    EXPECT_EQ(missing.error()->message(), "resource not found: the Function answered 404");

    const std::string route = std::string("/api/functions/") + kWs + "/functions/report/function/http/odd";
    // The header " Text/Plain ; charset=latin1" is read as "Text/Plain": spaces are trimmed,
    // parameters are dropped and the case is kept. A 202 still counts as success.
    platform.override_route("GET", route, 202, "done", {{"Content-Type", " Text/Plain ; charset=latin1"}});
    auto odd = gw.InvokeFunctionHTTP(c, origin(), kToken, kWs, kPath, "/odd", "GET", none, "");
    ASSERT_TRUE(odd.ok());
    EXPECT_EQ(odd->StatusCode, 202);
    EXPECT_EQ(odd->ContentType, "Text/Plain");
    EXPECT_EQ(odd->Body, "done");

    std::string closed;
    {
        // The server is started only to obtain a URL and is then stopped, so requests to that URL
        // fail to connect; this maps to code 6.
        testsupport::HttpServer gone;
        closed = gone.url();
        gone.stop();
    }
    auto down = gw.InvokeFunctionHTTP(c, closed, kToken, kWs, kPath, "/", "GET", none, "");
    ASSERT_FALSE(down.ok());
    EXPECT_EQ(code_of(down.error()), 6);
    EXPECT_EQ(down.error()->message(), "could not reach the VexaMoor platform");
}

TEST_F(FunctionsFixture, InvocationRefusalsSendNothing) {
    struct Case {
        const char* name;
        std::string origin;
        std::string workspace;
        std::string function_path;
        std::string sub;
        std::string message;
        // Defaults to GET; only the last two cases give another method.
        std::string method = "GET";
    };
    // The shared ending of every message for a sub-path that leaves the Function's HTTP routes.
    const std::string leaves = " leads outside the Function's HTTP routes";
    // Sub-paths are refused if they climb out, even when they come back under another http route.
    // Dots given as escapes in either case, half-escaped or double-escaped are refused too, as are
    // escaped slashes and backslashes. Quoted text in messages escapes backslashes and line
    // breaks, and a malformed escape is reported by the URL builder.
    const Case cases[] = {
        {"bad origin", "https://u@h.example", kWs, kPath, "/", "platform host \"https://u@h.example\" is not an absolute HTTP(S) URL"},
        {"workspace id", "", "not-a-uuid", kPath, "/", "Workspace id \"not-a-uuid\" is not a UUID"},
        {"workspace id with a path", "", "../../x", kPath, "/", "Workspace id \"../../x\" is not a UUID"},
        {"climbing sub-path", "", kWs, kPath, "/../../secrets", "Function route \"/../../secrets\"" + leaves},
        {"climbing just out of http", "", kWs, kPath, "..", "Function route \"..\"" + leaves},
        {"climbing then back elsewhere", "", kWs, kPath, "/../other/http/x", "Function route \"/../other/http/x\"" + leaves},
        {"encoded dots", "", kWs, kPath, "/%2e%2e/%2E%2E/secrets", "Function route \"/%2e%2e/%2E%2E/secrets\"" + leaves},
        {"half encoded dots", "", kWs, kPath, "/.%2e/x", "Function route \"/.%2e/x\"" + leaves},
        {"encoded slashes", "", kWs, kPath, "/a%2F..%2F..%2F..%2Fsecrets", "Function route \"/a%2F..%2F..%2F..%2Fsecrets\"" + leaves},
        {"double encoding", "", kWs, kPath, "/%252e%252e/x", "Function route \"/%252e%252e/x\"" + leaves},
        {"backslashes", "", kWs, kPath, "/..\\..\\secrets", "Function route \"/..\\\\..\\\\secrets\"" + leaves},
        {"malformed escape", "", kWs, kPath, "/a%zz", "build Function URL: invalid URL escape \"%zz\""},
        {"malformed escape at the end", "", kWs, kPath, "/a%2", "build Function URL: invalid URL escape \"%2\""},
        {"function path climbing", "", kWs, "../../../admin.py", "/", "Function path \"../../../admin.py\" is not a path inside its Workspace's Functions"},
        {"function path encoded", "", kWs, "%2e%2e/x.py", "/", "Function path \"%2e%2e/x.py\" is not a path inside its Workspace's Functions"},
        {"method with a line break", "", kWs, kPath, "/", "HTTP method \"GET /admin HTTP/1.1\\r\\nX:\" is not a valid method",
         "GET /admin HTTP/1.1\r\nX:"},
        {"empty method", "", kWs, kPath, "/", "HTTP method \"\" is not a valid method", ""},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        // An empty origin in a case means the fixture's own platform URL.
        const std::string o = cs.origin.empty() ? origin() : cs.origin;
        // The body "{}" is not empty, yet nothing must be sent when any part of the request is
        // refused.
        auto r = gw.InvokeFunctionHTTP(c, o, kToken, cs.workspace, cs.function_path, cs.sub, cs.method, {}, "{}");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error()->message(), cs.message);
        EXPECT_EQ(code_of(r.error()), 2);
    }
    EXPECT_EQ(sent(), 0u);
}

// --- Workspace source ---------------------------------------------------------------

TEST_F(FunctionsFixture, DeployReadsAndCommits) {
    // Covers the reads and writes a deploy makes: branches, file reads, a commit, a stale commit
    // and a commit to a new branch.
    auto branches = gw.WorkspaceBranches(c, origin(), kToken, kWs);
    ASSERT_TRUE(branches.ok()) << branches.error()->message();
    EXPECT_EQ(last().target, std::string("/api/workspaces/") + kWs + "/branches");
    ASSERT_EQ(branches->size(), 1u);
    // The head read here is used as the expected head of both commits below.
    const auto main = (*branches)[0];
    EXPECT_EQ(main.Name, "main");
    EXPECT_TRUE(main.IsDefault);
    // HeadSHA is 40 characters long.
    EXPECT_EQ(main.HeadSHA.size(), 40u);

    // The file query sends path before ref and escapes the path's slashes.
    auto readme = gw.WorkspaceFile(c, origin(), kToken, kWs, "main", "README.md");
    ASSERT_TRUE(readme.ok()) << readme.error()->message();
    EXPECT_EQ(last().target, std::string("/api/workspaces/") + kWs + "/file?path=README.md&ref=main");
    EXPECT_EQ(readme->Content, std::string("# ") + kWs + "\n");
    // The file's commit is the branch head it was read at.
    EXPECT_EQ(readme->CommitSHA, main.HeadSHA);
    EXPECT_EQ(readme->Ref, "main");

    // A file that does not exist is code 4, on which a deploy relies; the ref
    // is always passed, also when empty.
    auto absent = gw.WorkspaceFile(c, origin(), kToken, kWs, "", "functions/new/function.py");
    // Passing an empty ref still sends "ref=" and does not cause a local refusal.
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(code_of(absent.error()), 4);
    EXPECT_EQ(last().target,
              std::string("/api/workspaces/") + kWs + "/file?path=functions%2Fnew%2Ffunction.py&ref=");

    // The second change has empty content, which must still be sent as "content":"".
    std::vector<ports::WorkspaceFileChange> changes = {{"functions/new/function.py", "def main():\n    return 1\n"},
                                                       {"functions/new/empty.txt", ""}};
    auto commit = gw.WriteWorkspaceCommit(c, origin(), kToken, kWs, "main", "Deploy new", main.HeadSHA, changes);
    ASSERT_TRUE(commit.ok()) << commit.error()->message();
    EXPECT_EQ(last().target, std::string("/api/workspaces/") + kWs + "/commits");
    // Top-level keys are sorted, and each change has content before path. The changes keep the
    // order they were given in.
    EXPECT_EQ(last().body, R"({"branch":"main","changes":[{"content":"def main():\n    return 1\n","path":)"
                           R"("functions/new/function.py"},{"content":"","path":"functions/new/empty.txt"}],)"
                           R"("expected_head_sha":")" + main.HeadSHA + R"(","message":"Deploy new"})");
    EXPECT_EQ(commit->Branch, "main");
    // The commit produces a new head, and reading the file back at main must give that head and
    // the written content.
    EXPECT_NE(commit->CommitSHA, main.HeadSHA);
    auto back = gw.WorkspaceFile(c, origin(), kToken, kWs, "main", "functions/new/function.py");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->Content, changes[0].Content);
    EXPECT_EQ(back->CommitSHA, commit->CommitSHA);

    // The head read before the commit has moved on: the platform's refusal.
    auto stale = gw.WriteWorkspaceCommit(c, origin(), kToken, kWs, "main", "again", main.HeadSHA, changes);
    // Reusing the head read before the first commit is refused with code 1. The message is checked
    // only for its prefix: rfind at position 0 tests that it starts with that text.
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(code_of(stale.error()), 1);
    EXPECT_EQ(stale.error()->message().rfind("rejected: the branch moved on since it was read", 0), 0u);

    // A new branch: no expected head, and no changes give an empty list.
    auto fresh = gw.WriteWorkspaceCommit(c, origin(), kToken, kWs, "deploy-1", "empty", "", {});
    // An empty expected head omits expected_head_sha, and an empty change list is sent as [].
    ASSERT_TRUE(fresh.ok()) << fresh.error()->message();
    EXPECT_EQ(last().body, R"({"branch":"deploy-1","changes":[],"message":"empty"})");
    // The commit to "deploy-1" created that branch, so two branches are listed.
    auto after = gw.WorkspaceBranches(c, origin(), kToken, kWs);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->size(), 2u);
}

// Commits are checked for UTF-8 before sending: a bad content or a bad path refuses the whole
// commit with code 2, and the request count stays unchanged.
TEST_F(FunctionsFixture, CommitOfBytesThatAreNotTextIsRefused) {
    const size_t before = sent();
    std::vector<ports::WorkspaceFileChange> changes = {{"functions/a/function.py", "ok"},
                                                       {"functions/a/model.bin", std::string("\x89PNG\r\n\x1a\n\xff", 9)}};
    // The first change is valid, but the second makes the whole commit fail, and the message names
    // that file.
    auto r = gw.WriteWorkspaceCommit(c, origin(), kToken, kWs, "main", "m", "", changes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(code_of(r.error()), 2);
    EXPECT_EQ(r.error()->message(),
              "file \"functions/a/model.bin\" is not valid UTF-8 text and cannot be committed as a source file");
    // The message writes the byte that is not UTF-8 as the text \xff.
    auto bad_path = gw.WriteWorkspaceCommit(c, origin(), kToken, kWs, "main", "m", "", {{"a\xff.py", "x"}});
    ASSERT_FALSE(bad_path.ok());
    EXPECT_EQ(code_of(bad_path.error()), 2);
    EXPECT_EQ(bad_path.error()->message(), "file path \"a\\xff.py\" is not valid UTF-8 text");
    EXPECT_EQ(sent(), before);
}

// Shows how file content is chosen from the answer: text content over base64, base64 decoding
// rules, and the error for undecodable data.
TEST_F(FunctionsFixture, FileContentForms) {
    const std::string route = std::string("/api/workspaces/") + kWs + "/file";
    // Members shared by every answer, left unclosed; each case appends its own members and the
    // closing brace.
    const std::string head = std::string(R"({"commit_sha":"abc","path":"p","ref":"main","sha":"s","size":1,)"
                                         R"("encoding":"x","workspace_id":")") + kWs + "\"";
    struct Case {
        const char* name;
        std::string members;
        // Expected when error is empty; the error cases leave it empty.
        std::string content;  // expected
        std::string error;    // expected message, "" for success
    };
    // A "content" member, even an empty one, is used instead of content_base64. Base64 ignores
    // line breaks but must be padded, use only its alphabet and end at the padding. With neither
    // member the content is empty and the read succeeds.
    const Case cases[] = {
        {"text wins over base64", R"(,"content":"","content_base64":"aGk=")", "", ""},
        {"base64", R"(,"content_base64":"aGk=")", "hi", ""},
        {"base64 with line breaks", R"(,"content_base64":"AAEC\r\n/w==")", std::string("\x00\x01\x02\xff", 4), ""},
        {"unpadded length", R"(,"content_base64":"aGk")", "", "decode Workspace file \"asked/for.py\": illegal base64 data at input byte 0"},
        {"outside the alphabet", R"(,"content_base64":"aGk*")", "", "decode Workspace file \"asked/for.py\": illegal base64 data at input byte 3"},
        {"bad padding", R"(,"content_base64":"a===")", "", "decode Workspace file \"asked/for.py\": illegal base64 data at input byte 1"},
        {"trailing garbage", R"(,"content_base64":"aGk=x")", "", "decode Workspace file \"asked/for.py\": illegal base64 data at input byte 4"},
        {"neither", "", "", ""},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        platform.override_route("GET", route, 200, head + cs.members + "}");
        // The asked path is "asked/for.py", but the answer says "p". Errors quote the asked path,
        // while a success reports the answered one.
        auto f = gw.WorkspaceFile(c, origin(), kToken, kWs, "main", "asked/for.py");
        if (!cs.error.empty()) {
            ASSERT_FALSE(f.ok());
            EXPECT_EQ(f.error()->message(), cs.error);
            // Undecodable content is code 1, not the local-refusal code 2.
            EXPECT_EQ(code_of(f.error()), 1);
            continue;
        }
        ASSERT_TRUE(f.ok()) << f.error()->message();
        EXPECT_EQ(f->Content, cs.content);
        // Path and CommitSHA come from the answer's members, not from the request.
        EXPECT_EQ(f->Path, "p");
        EXPECT_EQ(f->CommitSHA, "abc");
    }
}

}  // namespace gateway_functions
}  // namespace
}  // namespace vexamoor::platformapi
