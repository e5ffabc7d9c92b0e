// The connection group in two tables: command lines decoded into leaf
// records, and records run against the real Connection service over
// recording fakes of its ports (the proxied calls reach a loopback egress
// server through the real HTTP client).
#include "command/connection_commands.h"

#include <gtest/gtest.h>

#include "adapters/httpclient/client.h"
#include "command/leaf_testing.h"
#include "command/mutation.h"
#include "domains/connection/connection_testing.h"
#include "testsupport/http_server.h"

namespace vexamoor::command {
namespace {
namespace connection_commands {

using connection::testing::conn;
using connection::testing::kWs;
using testing::describe;

// A distinctive secret value used as a password, both as a --field value and as a prompt answer.
// Every expected output below is compared exactly, so any case that printed the secret would fail.
constexpr const char* kMarker = "SECRET-MARKER-7f3a";

// ---- argv -> record ----

TEST(ConnectionCommands, CommandLinesDecodeIntoRecords) {
    // Every decode case is parsed with the legacy grammar; the grammar is chosen per case, so
    // other grammars would need their own rows.
    constexpr auto L = Grammar::kLegacy;
    // Each describer renders a decoded record as space-separated key=value pairs in the order of
    // its field table. Lists appear as [a,b] and strings are quoted, so expected strings must
    // follow that table order exactly.
    const auto create = &describe<kConnectionCreateFields>;
    const auto authorize = &describe<kConnectionAuthorizeFields>;
    const auto call = &describe<kConnectionCallFields>;
    const auto test = &describe<kConnectionTestFields>;
    const auto del = &describe<kConnectionDeleteFields>;
    const auto move = &describe<kConnectionMoveFields>;
    const auto pshow = &describe<kConnectionProviderShowFields>;
    // Each row holds argv, a describer, the expected rendering (or "error" for a rejected command
    // line) and a grammar. Unset options show their record defaults, e.g. values-policy="legacy"
    // and max-bytes=10485760. Repeated options accumulate in order: two --scope flags give
    // scope=[repo,gist]. Both reauthorize and authorize decode into the authorize record, and both
    // "provider show" and "connection provider show" decode into the provider-show record.
    const testing::DecodeCase cases[] = {
        {{"connection", "create", "--provider", "github", "--scope", "repo", "--scope", "gist", "--no-browser"}, create,
         R"(provider="github" custom=false name="" ref="" auth-method="" field=[] values-policy="legacy" values-from="" base-url="" allowed-host=[] inject-header="" inject-query="" scope=[repo,gist] no-browser=true)",
         L},
        {{"connection", "create", "--custom", "--name", "n", "--base-url", "https://x", "--allowed-host", "a",
          "--allowed-host", "b", "--field", "k=v", "--values-policy", "strict", "--values-from", "-",
          "--inject-header", "X-Key"},
         create,
         R"(provider="" custom=true name="n" ref="" auth-method="" field=[k=v] values-policy="strict" values-from="-" base-url="https://x" allowed-host=[a,b] inject-header="X-Key" inject-query="" scope=[] no-browser=false)",
         L},
        {{"connection", "create", "--values-policy", "loose"}, create, "error", L},
        {{"connection", "authorize", "gh"}, authorize, R"(reference="gh" scope=[] no-browser=false)", L},
        {{"connection", "reauthorize", "gh", "--scope", "repo"}, authorize, R"(reference="gh" scope=[repo] no-browser=false)", L},
        {{"connection", "call", "api", "--method", "get", "--path", "/x", "--query", "a=1", "--header", "X: y",
          "--input", "@body.json", "--output-file", "/tmp/out.bin", "--max-bytes", "5", "--fail"},
         call,
         R"(reference="api" fail=true method="get" path="/x" query=[a=1] header=[X: y] input="@body.json" output-file="/tmp/out.bin" max-bytes=5)",
         L},
        {{"connection", "call", "api", "--method", "GET", "--path", "/"}, call,
         R"(reference="api" fail=false method="GET" path="/" query=[] header=[] input="" output-file="" max-bytes=10485760)",
         L},
        {{"connection", "call", "api", "--path", "/"}, call, "error", L},  // --method is required
        {{"connection", "call", "api", "--method", "GET", "--path", "/", "--max-bytes", "ten"}, call, "error", L},
        {{"connection", "test", "api"}, test, R"(reference="api" probe="legacy" bucket="")", L},
        {{"connection", "test", "api", "--probe", "provider", "--bucket", "b"}, test,
         R"(reference="api" probe="provider" bucket="b")", L},
        {{"connection", "test", "api", "--probe", "other"}, test, "error", L},
        {{"connection", "delete", "api"}, del, R"(reference="api" yes=false)", L},
        {{"connection", "move", "api", "--to-workspace", "ops"}, move, R"(reference="api" to-workspace="ops")", L},
        {{"connection", "move", "api"}, move, "error", L},
        {{"provider", "show", "github"}, pshow, R"(provider="github")", L},
        {{"connection", "provider", "show", "github"}, pshow, R"(provider="github")", L},
    };
    // Each case is decoded and compared against its expected rendering or expected failure.
    testing::expect_decodes(cases);
}

// Each of the ten leaves listed here must carry a run function; this matches the ten
// run_connection_* functions in the header. A new leaf must be added to this list to be checked.
TEST(ConnectionCommands, EveryLeafIsBound) {
    for (const Leaf* l : {&kConnectionAuthorize, &kConnectionCall, &kConnectionCreate, &kConnectionDelete,
                          &kConnectionList, &kConnectionMove, &kConnectionProviderList, &kConnectionProviderShow,
                          &kConnectionShow, &kConnectionTest}) {
        // The record name in the failure message identifies which leaf has no run function bound.
        EXPECT_NE(l->run, nullptr) << l->record;
    }
}

// ---- record -> run ----

using Platform = connection::testing::Platform;
using Run = std::function<errs::Status(RuntimeContext&, Platform&)>;

// Builds a setup answer from a next-action string and an optional list of missing field keys.
// Every other member is left at its default, so cases only set what they test.
ports::SetupResponse answer(const char* next, std::vector<std::string> missing = {}) {
    ports::SetupResponse r;
    r.NextAction = ports::SetupAction(next);
    r.MissingFields = std::move(missing);
    return r;
}

// A PostgreSQL setup contract with one password auth option and four fields. The prompting cases
// depend on their labels and flags: each label becomes the prompt text, and the secret flag adds
// "(hidden)". allowed_hosts and region are both in the routing group, but only allowed_hosts is
// accepted; region makes the run fail after prompting.
ports::SetupContract pg_contract() {
    auto k = connection::testing::contract("catalog_connection", "postgres", "PostgreSQL");
    ports::SetupAuthOption opt;
    opt.AuthMethod = "password";
    ports::SetupFieldRequirement host, pw, hosts, other;
    host.Key = "host";
    host.Label = "Host";
    pw.Key = "password";
    pw.Label = "Password";
    // Marking the field secret is what makes the recorded prompt read "Password (hidden)".
    pw.Secret = true;
    hosts.Key = "allowed_hosts";
    hosts.Label = "Allowed hosts";
    // An answer to this routing field lands in the submitted Routing->AllowedHosts, not in the
    // plain Values map.
    hosts.Group = "routing";
    // A routing-group field that the create flow does not accept; the "unsupported routing field"
    // case relies on it.
    other.Key = "region";
    other.Label = "Region";
    other.Group = "routing";
    opt.Fields = {host, pw, hosts, other};
    k.AuthOptions = {opt};
    return k;
}

// The smallest valid create record: a catalog provider and every other option at its default.
connectionCreateCommand pg_create() {
    connectionCreateCommand c;
    c.provider = "postgres";
    return c;
}

// Each case runs a leaf against the service over recording fakes. It checks the exit code, the
// exact output and the exact ordered list of port calls the fakes recorded.
TEST(ConnectionCommands, SetupRunsAgainstTheService) {
    const ports::Connection pg = conn("c1", "postgresql", "PostgreSQL", "PostgreSQL", "postgres");
    // The table form of the finished Connection, with keys padded to one column. Several cases
    // share this string, so changing the table layout means updating it once here.
    const std::string ready = "id           c1\nref          postgresql\nname         PostgreSQL\nworkspace    finance\n"
                              "provider_id  postgres\nauth_method  oauth2\nstatus       active\n";
    // Returns a fresh "complete" answer carrying the PostgreSQL Connection on each call, so one
    // case can queue it after other answers.
    auto complete = [&] {
        auto r = answer("complete");
        r.Connection = pg;
        return r;
    };
    // Fields a case leaves unset keep the harness defaults, e.g. exit 0 and the finance workspace
    // seen in "select finance". The calls lists record each port call in order: a workspace
    // select, then a submit into kWs.
    const testing::RunCase<Platform> cases[] = {
        {.name = "neither provider nor custom",
         .run = [](RuntimeContext& rt, Platform& p) { return run_connection_create(rt, p.service, {}); },
         .exit = 2},
        {.name = "both injections before the name rule",
         .run = [](RuntimeContext& rt, Platform& p) {
             // A custom record with both a header and a query injection and no name. The run must
             // stop with a usage error, exit 2.
             connectionCreateCommand c;
             c.custom = true;
             c.inject_header = "h";
             c.inject_query = "q";
             return run_connection_create(rt, p.service, c);
         },
         .exit = 2},
        {.name = "routing without custom",
         .run = [](RuntimeContext& rt, Platform& p) {
             // A base URL on a catalog (non-custom) record is a usage error, exit 2.
             auto c = pg_create();
             c.base_url = "https://x";
             return run_connection_create(rt, p.service, c);
         },
         .exit = 2},
        {.name = "complete in a table shows the ready record",
         .run = [&](RuntimeContext& rt, Platform& p) {
             // One queued answer that finishes setup at once. The secret goes in through --field,
             // and the output must equal the ready record exactly.
             p.api.setup_answers = {complete()};
             auto c = pg_create();
             c.field = {std::string("password=") + kMarker};
             return run_connection_create(rt, p.service, c);
         },
         .out = ready,
         .calls = {"select finance", "submit catalog_connection in " + kWs}},
        {.name = "fields missing under json: the setup record and exit 1",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Under JSON the setup record is printed with only its non-empty members, and the run
             // exits 1. Compare this with the table form in the next case, which lists all six
             // keys with "-" for empty ones.
             p.api.setup_answers = {answer("provide_fields", {"host", "password"})};
             return run_connection_create(rt, p.service, pg_create());
         },
         .output = "json",
         .exit = 1,
         .out = R"({"missing_fields":["host","password"],"next_action":"provide_fields"})" "\n",
         .calls = {"select finance", "submit catalog_connection in " + kWs}},
        {.name = "fields missing with --no-input",
         .run = [](RuntimeContext& rt, Platform& p) {
             // With --no-input nothing is prompted; the setup record is printed as a table and the
             // run exits 1 after a single submit.
             p.api.setup_answers = {answer("provide_fields", {"host"})};
             return run_connection_create(rt, p.service, pg_create());
         },
         .no_input = true,
         .exit = 1,
         .out = "next_action     provide_fields\nmissing_fields  [\"host\"]\nunknown_fields  -\nredirect_url    -\n"
                "setup_id        -\nconnection      -\n",
         .calls = {"select finance", "submit catalog_connection in " + kWs}},
        {.name = "prompts for the missing fields, hidden for secrets, then submits again",
         .run = [&](RuntimeContext& rt, Platform& p) {
             // The first answer asks for three fields and the second completes. Prompt answers are
             // consumed in contract field order: host, password, allowed hosts. The hosts answer "
             // a.example , , b.example " is split on commas, trimmed, and its empty item dropped,
             // giving two hosts. The calls show a profile resolve and a contract lookup, three
             // prompts, then a second select and submit.
             p.api.contracts = {pg_contract()};
             p.api.setup_answers = {answer("provide_fields", {"host", "password", "allowed_hosts"}), complete()};
             p.prompter.answers = {"db.internal", kMarker, " a.example , , b.example "};
             auto st = run_connection_create(rt, p.service, pg_create());
             // back() is the second submission, the one built from the prompt answers.
             const auto& again = p.api.submitted.back();
             EXPECT_EQ(again.Values.at("host"), "db.internal");
             EXPECT_EQ(again.Values.at("password"), kMarker);
             EXPECT_EQ(again.Routing->AllowedHosts, (std::vector<std::string>{"a.example", "b.example"}));
             return st;
         },
         .out = ready,
         .calls = {"select finance", "submit catalog_connection in " + kWs, "resolve prof",
                   "contract catalog_connection postgres", "prompt Host", "prompt Password (hidden)",
                   "prompt Allowed hosts", "select finance", "submit catalog_connection in " + kWs}},
        {.name = "a field the contract does not describe",
         .run = [](RuntimeContext& rt, Platform& p) {
             // A missing field the contract does not describe fails with exit 1 right after the
             // contract lookup: no prompt and no second submit.
             p.api.contracts = {pg_contract()};
             p.api.setup_answers = {answer("provide_fields", {"api_key"})};
             return run_connection_create(rt, p.service, pg_create());
         },
         .exit = 1,
         .calls = {"select finance", "submit catalog_connection in " + kWs, "resolve prof",
                   "contract catalog_connection postgres"}},
        {.name = "an unsupported routing field",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Region is prompted and answered, yet the run exits 1 without submitting again,
             // because the routing field is not supported.
             p.api.contracts = {pg_contract()};
             p.api.setup_answers = {answer("provide_fields", {"region"})};
             p.prompter.answers = {"eu"};
             return run_connection_create(rt, p.service, pg_create());
         },
         .exit = 1,
         .calls = {"select finance", "submit catalog_connection in " + kWs, "resolve prof",
                   "contract catalog_connection postgres", "prompt Region"}},
        {.name = "OAuth with --no-browser prints the URL and waits for the active Connection",
         .run = [&](RuntimeContext& rt, Platform& p) {
             // An OAuth step: the answer carries a redirect URL and a setup id. With --no-browser
             // the URL is printed on its own line on standard output. The Connection is then found
             // through a workspace list and printed as JSON, and the legacy result notice goes to
             // standard error.
             auto r = answer("open_redirect");
             r.RedirectURL = "https://idp.test/authorize";
             r.SetupID = "c1c1c1c1-0000-4000-8000-000000000001";
             p.api.setup_answers = {r};
             auto c = pg;
             // Giving the listed Connection the setup id as its ID is what lets the wait find it;
             // the printed record shows that id.
             c.ID = r.SetupID;
             p.api.connections = {c};
             connectionCreateCommand cmd;
             cmd.provider = "github";
             cmd.no_browser = true;
             return run_connection_create(rt, p.service, cmd);
         },
         .output = "json",
         .out = "https://idp.test/authorize\n"
                R"({"auth_method":"oauth2","id":"c1c1c1c1-0000-4000-8000-000000000001","name":"PostgreSQL","provider_id":"postgres","ref":"postgresql","status":"active","workspace":"finance"})"
                "\n",
         .err = kLegacyResultNotice,
         .calls = {"select finance", "submit catalog_connection in " + kWs, "select finance", "list " + kWs}},
        {.name = "authorize without an OAuth step",
         .run = [&](RuntimeContext& rt, Platform& p) {
             // Reauthorizing first lists the workspace to resolve "gh", then submits. An answer of
             // "complete" with no redirect is printed as-is and exits 1.
             p.api.connections = {conn("c2", "gh", "GitHub", "GitHub", "github")};
             p.api.setup_answers = {answer("complete")};
             return run_connection_authorize(rt, p.service, {.reference = "gh", .scope = {}, .no_browser = false});
         },
         .output = "json",
         .exit = 1,
         .out = R"({"next_action":"complete"})" "\n",
         .calls = {"select finance", "list " + kWs, "submit catalog_connection in " + kWs}},
        {.name = "delete needs --yes",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Even with "y" waiting on standard input, delete without --yes exits 2.
             return run_connection_delete(rt, p.service, {.reference = "gh", .yes = false});
         },
         .input = "y\n",
         .exit = 2},
        {.name = "delete with --yes",
         .run = [](RuntimeContext& rt, Platform& p) {
             // The reference "gh" is resolved to the id c2 by a workspace list. Deletion goes by
             // id, while the message uses the reference as typed.
             p.api.connections = {conn("c2", "gh", "GitHub", "GitHub", "github")};
             return run_connection_delete(rt, p.service, {.reference = "gh", .yes = true});
         },
         .out = "Deleted connection gh.\n",
         .calls = {"select finance", "list " + kWs, "delete c2 in " + kWs}},
        {.name = "list of every Workspace, empty",
         .run = [](RuntimeContext& rt, Platform& p) {
             // With no workspace set, the select records an empty workspace and the listing spans
             // all workspaces. The empty-result message names any workspace, unlike the
             // one-workspace message in the next case.
             rt.flags.workspace_ref = "";
             return run_connection_list(rt, p.service, {});
         },
         .out = "No connections granted to any workspace you belong to.\n",
         .calls = {"select  (or none)", "list all"}},
        {.name = "list of one Workspace, empty",
         .run = [](RuntimeContext& rt, Platform& p) { return run_connection_list(rt, p.service, {}); },
         .out = "No connections granted to this workspace.\n",
         .calls = {"select finance (or none)", "list " + kWs}},
        {.name = "provider list under v1 shows provider_id first",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Under result schema v1 the provider table leads with provider_id. auth_methods is
             // built from the contract's auth options, here just ["password"].
             p.api.contracts = {pg_contract()};
             return run_connection_provider_list(rt, p.service, {});
         },
         .result_schema = "v1",
         .out = "provider_id  name        auth_methods  proxyable  revealable\n"
                "postgres     PostgreSQL  [\"password\"]  no         no\n",
         .calls = {"resolve prof", "list-contracts"}},
    };
    // The setup callback is empty; each case arranges its own fakes inside its run function.
    testing::expect_runs<Platform>(cases, [](Platform&) {});
}

// ---- connection call and test ----

struct CallPlatform {
    // A loopback server standing in for the egress endpoint. Proxied calls reach it through the
    // real HTTP client, so paths, methods, headers and bodies are exercised end to end.
    testsupport::HttpServer egress;
    // A client that does not follow redirects, with a long timeout.
    std::unique_ptr<httpclient::Client> client = httpclient::NewNoRedirect(std::chrono::seconds(600));
    Platform p;
    CallPlatform() {
        // Routes on substrings of the request target, so order matters: "/rows-broken" and
        // "/rows-empty" must be tested before "/rows", which also matches them.
        egress.fallback([](testsupport::Exchange& ex) {
            const std::string& t = ex.request().target;
            // A problem+json answer holding a 21-digit integer and 1.50, which check that numbers
            // are kept digit for digit when the body is treated as JSON.
            if (t.find("/numbers") != std::string::npos) {
                return ex.respond(200, {{"Content-Type", "application/problem+json"}},
                                  R"({"big":123456789012345678901,"price":1.50})");
            }
            // Arrays: read and written element by element.
            if (t.find("/rows-broken") != std::string::npos) {
                // A truncated JSON array; the call cases expect it to stay a plain string.
                return ex.respond(200, {{"Content-Type", "application/json"}}, R"([{"id":1}, {"id":2)");
            }
            if (t.find("/rows-empty") != std::string::npos) {
                // An empty array padded with spaces, which must still parse as an array.
                return ex.respond(200, {{"Content-Type", "application/json"}}, " [ ] ");
            }
            if (t.find("/rows") != std::string::npos) {
                return ex.respond(200, {{"Content-Type", "application/json"}},
                                  "\n[ {\"id\": 1, \"n\": 2.50, \"s\": \"a\\u0041\\n\", \"l\": [[], {}, \"yes\"]},\r\n"
                                  "  \"x\", [1, [true, null]] ]\t");
            }
            if (t.find("/text") != std::string::npos) {
                // JSON-looking text labelled text/plain, which must not be parsed.
                return ex.respond(200, {{"Content-Type", "text/plain"}}, R"({"big":1})");
            }
            // Three bytes that are not valid UTF-8 and carry no content type; they are printed as
            // "<3 binary bytes>".
            if (t.find("/binary") != std::string::npos) return ex.respond(200, {}, std::string("\xff\xfe\x00", 3));
            if (t.find("/missing") != std::string::npos) return ex.respond(404, {{"Content-Type", "text/plain"}}, "no");
            // Any other target echoes method, target and body, so cases can check the exact
            // request sent, e.g. "POST /v1/egress/api/echo?k= ...".
            ex.respond(200, {{"Content-Type", "text/plain"}}, ex.request().method + " " + t + " " + ex.request().body);
        });
        // The service uses the real client, the fake API points egress at the loopback server, and
        // one Connection "api" exists for references to resolve.
        p.service.http = client.get();
        p.api.egress = egress.url("");
        p.api.connections = {conn("c1", "api", "API", "API")};
    }
};

// A call record for the "api" Connection with only a method and path set; everything else keeps
// its defaults.
connectionCallCommand call_of(std::string method, std::string path) {
    connectionCallCommand c;
    c.reference = "api";
    c.method = std::move(method);
    c.path = std::move(path);
    return c;
}

// Each case breaks one part of an otherwise valid GET /x call. Every case must exit 2 with the
// exact message, and must leave no recorded port call and no egress request. That shows all checks
// run before the service is touched.
TEST(ConnectionCommands, CallChecksComeBeforeAnyPlatformCall) {
    struct Case {
        std::string name;
        std::function<void(connectionCallCommand&)> edit;
        std::string message;
    } cases[] = {
        {"TRACE", [](auto& c) { c.method = "TRACE"; }, R"(unsupported --method "TRACE")"},
        {"no slash", [](auto& c) { c.path = "x"; }, "--path must be an upstream-relative path beginning with /"},
        {"two slashes", [](auto& c) { c.path = "//x"; }, "--path must be an upstream-relative path beginning with /"},
        {"scheme", [](auto& c) { c.path = "/http://x"; }, "--path must be an upstream-relative path beginning with /"},
        {"fragment", [](auto& c) { c.path = "/x#y"; },
         "connection call: --path cannot contain a fragment; remove the #fragment (fragments are never sent to the "
         "provider)"},
        {"query", [](auto& c) { c.path = "/x?y"; },
         "connection call: --path cannot contain query data; use a separate --query key=value for each parameter, "
         "for example --path /users --query '$top=1'"},
        {"header without colon", [](auto& c) { c.header = {"X-A"}; }, "--header values must use name:value"},
        {"header without name", [](auto& c) { c.header = {" : v"}; }, "--header values must use name:value"},
        {"authorization", [](auto& c) { c.header = {"Authorization: x"}; },
         R"(reserved header "Authorization" cannot be supplied)"},
        {"cookie with spaces", [](auto& c) { c.header = {"  Cookie : a=1"}; },
         R"(reserved header "Cookie" cannot be supplied)"},
        {"content-length", [](auto& c) { c.header = {"content-length: 5"}; },
         R"(reserved header "content-length" cannot be supplied)"},
        {"transfer-encoding", [](auto& c) { c.header = {"Transfer-Encoding: chunked"}; },
         R"(reserved header "Transfer-Encoding" cannot be supplied)"},
        {"trailer", [](auto& c) { c.header = {"Trailer: X"}; }, R"(reserved header "Trailer" cannot be supplied)"},
        {"line feed in a value", [](auto& c) { c.header = {"X-A: a\nb"}; },
         R"(header "X-A" contains invalid control characters)"},
        {"NUL in a value", [](auto& c) { c.header = {std::string("X-A: a\0b", 8)}; },
         R"(header "X-A" contains invalid control characters)"},
        {"name that is no token", [](auto& c) { c.header = {"X A: b"}; },
         R"(header name "X A" is not a valid HTTP field name)"},
        {"query without =", [](auto& c) { c.query = {"a"}; }, "--query values must use key=value"},
        {"query without key", [](auto& c) { c.query = {" =1"}; }, "--query values must use key=value"},
        {"max-bytes 0", [](auto& c) { c.max_bytes = 0; }, "--max-bytes must be positive"},
        {"input not JSON", [](auto& c) { c.input = R"({"a":1} x)"; }, "--input must be valid JSON, @file, or -"},
        {"input over the limit", [](auto& c) {
             // The input "12345" with its quotes is 7 bytes, one over the 6-byte limit.
             c.input = "\"12345\"";
             c.max_bytes = 6;
         },
         "--input exceeds the 6-byte limit"},
    };
    for (const auto& c : cases) {
        // A fresh platform per case, so the recorded calls and the request count start empty.
        CallPlatform cp;
        auto cmd = call_of("get", "/x");
        c.edit(cmd);
        testing::LeafRun run;
        // A workspace is set so that a failure can only come from the call checks.
        run.flags.workspace_ref = "finance";
        errs::Error seen;
        EXPECT_EQ(run.run([&](RuntimeContext& rt) {
                      auto st = run_connection_call(rt, cp.p.service, cmd);
                      // The error is kept so its text can be compared, not just the exit code.
                      seen = st.ok() ? nullptr : st.error();
                      return st;
                  }),
                  2)
            << c.name;
        EXPECT_EQ(errs::text(seen), c.message) << c.name;
        EXPECT_TRUE(cp.p.calls.empty()) << c.name;
        EXPECT_EQ(cp.egress.request_count(), 0u) << c.name;
    }
}

// Each case runs one call under an output format and compares the exact output. Exit codes are 0
// except with --fail on an error status.
TEST(ConnectionCommands, CallAnswersInEveryFormat) {
    struct Case {
        std::string name;
        connectionCallCommand cmd;
        std::string output;
        int exit;
        std::string out;
        // Standard input for the run; used only by cases whose --input is "-".
        std::string input{};
    } cases[] = {
        {"lower-case method, repeated header, empty query value, sorted input",
         [] {
             auto c = call_of("post", "/echo");
             c.header = {"x-a: 1", "X-A: 2"};
             c.query = {"k="};
             c.input = R"({"b":1.50,"a":"<&>"})";
             return c;
         }(),
         "json", 0,
         R"({"body":"POST /v1/egress/api/echo?k= {\"a\":\"\\u003c\\u0026\\u003e\",\"b\":1.50}","status":200})" "\n"},
        {"input from standard input", [] {
             // "-" reads the body from standard input; " [1, 2] " is sent compacted as [1,2].
             auto c = call_of("PUT", "/echo");
             c.input = "-";
             return c;
         }(),
         "json", 0, R"({"body":"PUT /v1/egress/api/echo [1,2]","status":200})" "\n", " [1, 2] "},
        {"problem+json is a structure with exact numbers", call_of("GET", "/numbers"), "json", 0,
         R"({"body":{"big":123456789012345678901,"price":1.50},"status":200})" "\n"},
        {"YAML keeps every digit", call_of("GET", "/numbers"), "yaml", 0,
         "body:\n    big: !!int 123456789012345678901\n    price: !!float 1.50\nstatus: 200\n"},
        {"JSON array answer, compact", call_of("GET", "/rows"), "json", 0,
         R"({"body":[{"id":1,"n":2.50,"s":"aA\n","l":[[],{},"yes"]},"x",[1,[true,null]]],"status":200})" "\n"},
        {"JSON array answer in YAML", call_of("GET", "/rows"), "yaml", 0,
         "body:\n"
         "    -   id: !!int 1\n"
         "        \"n\": !!float 2.50\n"
         "        s: |\n"
         "            aA\n"
         "        l:\n"
         "            - []\n"
         "            - {}\n"
         "            - \"yes\"\n"
         "    - x\n"
         "    -   - !!int 1\n"
         "        -   - true\n"
         "            - null\n"
         "status: 200\n"},
        {"empty JSON array in YAML", call_of("GET", "/rows-empty"), "yaml", 0, "body: []\nstatus: 200\n"},
        {"broken JSON array stays a string (JSON)", call_of("GET", "/rows-broken"), "json", 0,
         R"({"body":"[{\"id\":1}, {\"id\":2","status":200})" "\n"},
        {"broken JSON array stays a string (YAML)", call_of("GET", "/rows-broken"), "yaml", 0,
         "body: '[{\"id\":1}, {\"id\":2'\nstatus: 200\n"},
        {"text/plain stays a string", call_of("GET", "/text"), "json", 0,
         R"({"body":"{\"big\":1}","status":200})" "\n"},
        {"binary bytes are counted", call_of("GET", "/binary"), "table", 0, "status  200\nbody    <3 binary bytes>\n"},
        {"404 without --fail", call_of("GET", "/missing"), "json", 0, R"({"body":"no","status":404})" "\n"},
        {"404 with --fail", [] {
             // --fail changes only the exit code on a 404 (1 instead of 0); the printed answer is
             // the same.
             auto c = call_of("GET", "/missing");
             c.fail = true;
             return c;
         }(),
         "json", 1, R"({"body":"no","status":404})" "\n"},
    };
    // A fresh platform and run per case keep server state and captured output apart.
    for (const auto& c : cases) {
        CallPlatform cp;
        testing::LeafRun run;
        run.flags.workspace_ref = "finance";
        run.flags.output = c.output;
        // Feeds the case's standard input, used when --input is "-".
        run.input = c.input;
        EXPECT_EQ(run.run([&](RuntimeContext& rt) { return run_connection_call(rt, cp.p.service, c.cmd); }), c.exit)
            << c.name;
        EXPECT_EQ(run.out.str(), c.out) << c.name;
    }
}

TEST(ConnectionCommands, TestVerdictsAndLegacyMode) {
    // Builds a probe contract for Connection c1 in kWs with the given reason and Configured false.
    // Cases change Configured and Probes afterwards when they need to.
    auto report = [](std::optional<bool> healthy, std::optional<std::string> reason) {
        ports::ConnectionProbeContract k;
        k.SchemaVersion = 1;
        k.ConnectionID = "c1";
        k.WorkspaceID = kWs;
        k.Configured = false;
        k.Reason = std::move(reason);
        (void)healthy;
        return k;
    };
    // Not configured: unhealthy, exit 1.
    {
        CallPlatform cp;
        // An unconfigured report: exit 1, with healthy false and an empty probe list in the JSON
        // output.
        cp.p.api.probe_contracts = {report(false, "not_connected")};
        testing::LeafRun run;
        run.flags.workspace_ref = "finance";
        run.flags.output = "json";
        EXPECT_EQ(run.run([&](RuntimeContext& rt) {
                      return run_connection_test(rt, cp.p.service, {.reference = "api", .probe = "provider", .bucket = ""});
                  }),
                  1);
        EXPECT_NE(run.out.str().find(R"("healthy":false)"), std::string::npos) << run.out.str();
        EXPECT_NE(run.out.str().find(R"("probes":[])"), std::string::npos) << run.out.str();
    }
    // Unknown health: 2 when a bucket is needed, else 9.
    for (auto [reason, want] : {std::pair{"bucket_required", 2}, std::pair{"other", 9}}) {
        CallPlatform cp;
        auto k = report(std::nullopt, reason);
        // The probe list only matters once the Connection is reported as configured.
        k.Configured = true;
        k.Probes = {ports::ConnectionProbe{"c", "connectivity", "GET", "/ok", {}, 100}};
        cp.p.api.probe_contracts = {k};
        testing::LeafRun run;
        run.flags.workspace_ref = "finance";
        EXPECT_EQ(run.run([&](RuntimeContext& rt) {
                      return run_connection_test(rt, cp.p.service, {.reference = "api", .probe = "provider", .bucket = ""});
                  }),
                  want)
            << reason;
    }
    // Legacy mode: the notice, GET / and exit 0 for any answer; --bucket needs provider mode.
    {
        // Legacy mode sends GET / through egress, whose echo shows the path, and exits 0. Standard
        // error must begin with the deprecation notice; rfind at position 0 is a starts-with test.
        CallPlatform cp;
        testing::LeafRun run;
        run.flags.workspace_ref = "finance";
        run.flags.output = "json";
        EXPECT_EQ(run.run([&](RuntimeContext& rt) {
                      return run_connection_test(rt, cp.p.service, {.reference = "api", .probe = "legacy", .bucket = ""});
                  }),
                  0);
        EXPECT_EQ(run.out.str(), R"({"body":"GET /v1/egress/api/ ","status":200})" "\n");
        EXPECT_EQ(run.err.str().rfind("Deprecated: connection test legacy mode does not verify authentication", 0), 0u);
        // The same run object is reused: combining --bucket with legacy mode is a usage error,
        // exit 2.
        EXPECT_EQ(run.run([&](RuntimeContext& rt) {
                      return run_connection_test(rt, cp.p.service, {.reference = "api", .probe = "legacy", .bucket = "b"});
                  }),
                  2);
    }
}

}  // namespace connection_commands
}  // namespace
}  // namespace vexamoor::command
