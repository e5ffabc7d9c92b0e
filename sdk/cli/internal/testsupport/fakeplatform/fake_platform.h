// A fake of the platform's REST API on 127.0.0.1 for tests and end-to-end
// runs: the real paths and bodies of discovery, Workspaces and Lakehouses,
// bearer tokens checked against the accepted set, and per-route overrides that
// script any other answer. Every request is recorded by the underlying server.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/http_server.h"

namespace vexamoor::testsupport {

struct FakeWorkspace {
    std::string id, name, display_name, description;
    int64_t member_count = 1;
};

struct FakeLakehouse {
    std::string id, name, slug, workspace_id, workspace_name, description;
    int64_t schema_count = 0;
    std::vector<std::string> schemas;  // schema names
};

// A Connection that exists before any setup: an active, connected catalog
// Connection of `provider_id` ("github": OAuth), or a custom one without it.
struct FakeConnection {
    std::string id, workspace_id, name, provider_id;
};

// A Function of a Workspace's catalogue. Once any is added (add_function),
// the added ones replace the one "report" Function every Workspace has by
// default. Its HTTP routes echo the request they got, as the default's do.
struct FakeFunction {
    std::string item_id, name, workspace_id, path;  // path: "functions/<slug>/function.py"
    std::string access_mode = "private", run_as_mode = "assigned", display_name{}, description{};
    bool has_http = false, has_action = false, has_sync = false, mcp_exposed = false;
    std::string openapi{};  // the OpenAPI document as JSON text; empty: none
    std::optional<int64_t> timeout_seconds{};
    int triggers = 0;
};

// What an area's routes may read of the platform: copies taken when the
// request came in, and the platform's own URL.
struct FakeAreaView {
    std::vector<FakeWorkspace> workspaces;
    std::vector<FakeLakehouse> lakehouses;
    std::vector<FakeFunction> functions;
    std::string origin;
};

class FakePlatform {
public:
    FakePlatform();
    ~FakePlatform();

    std::string url(std::string_view target = "") const { return server_.url(target); }
    HttpServer& server() { return server_; }

    // Bearer tokens the platform accepts; every other token gets 401.
    void accept_token(const std::string& token);
    void add_workspace(FakeWorkspace w);
    void add_lakehouse(FakeLakehouse l);
    std::vector<FakeLakehouse> lakehouses() const;
    void add_function(FakeFunction f);

    // Answers "METHOD path" (path without query) with this status and JSON body
    // instead of the fake's own answer.
    void override_route(const std::string& method, const std::string& path, int status, std::string body,
                        HeaderList headers = {{"Content-Type", "application/json"}});
    // Serves "METHOD path" with a handler of the test's own.
    void handle(const std::string& method, const std::string& path, Handler h);

    // Strict mode, for tests that must see every request they cause: a
    // request that no route of the fake and no scripted answer serves, and a
    // scripted answer (override_route or handle) that no request used or that
    // was replaced before use, each become a failure in strict_failures().
    void set_strict(bool strict = true);
    // The failures found so far ("unexpected request GET /api/x", "unused
    // scripted answer POST /api/y"); empty when all is well.
    std::vector<std::string> strict_failures() const;

    // Routes of further areas, each defined in its own fake_platform_<area>.cpp
    // and installed by the constructor.

    // (area routes: authentication)
    // Device login, token grants, the current user, memberships and personal
    // access tokens (fake_platform_auth.cpp).
    void install_auth_routes();

    // (area routes: Workspace lifecycle)
    // Workspaces and their lifecycle operations, repositories under
    // "/git/<tenant>/<name>.git" and the Git sessions that open them
    // (fake_platform_workspace.cpp).
    void install_workspace_routes();
    // Serves each Workspace's repository from "<root>/acme/<name>.git" with
    // git's http-backend, to Basic "x-access-token:<token>" for a token
    // minted for that Workspace; every other request gets 401.
    void serve_git(std::string root);
    // The Retry-After of accepted creations and deletions ("1" unless set;
    // empty: none).
    void set_lifecycle_retry_after(std::string value);

    // (area routes: Apps, lineage, shortcuts)
    // Apps (one per Workspace), each Workspace's flow graph, and the shortcut
    // grants of Lakehouses, kept from creation to deletion.
    void install_apps_routes();

    // (area routes: lake)
    void install_lake_routes();
    // Answers the lake query "DESCRIBE (" + statement + "\n)" with this body
    // (a query result: columns, rows, ...) as given; a DESCRIBE of any other
    // statement gets 400 "cannot describe statement".
    void add_description(const std::string& statement, std::string answer);
    // Answers a lake query (not a DESCRIBE) whose "params" hold exactly these
    // members, in any order, with this status and JSON body in place of the
    // one row per Lakehouse (an unknown Lakehouse still gets 404); answers are
    // tried in the order added, and one with a positive `uses` serves that
    // many queries before it is skipped.
    void add_query_answer(std::string params, int status, std::string body, int uses = 0);

    // (area routes: users, roles, members, billing, connections)
    void install_people_routes();
    void add_connection(const FakeConnection& c);

    // (area routes: credentials, secrets, static updates, publications, executions)
    void install_secrets_routes();

    // (area routes: ask, Functions, Workspace source)
    void install_functions_routes();

    // (area routes: Agents, their sessions and session WebSockets)
    // Scripted turns and the record of each (fake_platform_agents.cpp).
    void install_agent_routes();

    // Seeds workspaces, lakehouses, Functions and tokens from a JSON document
    // {"tokens":[...],"workspaces":[...],"lakehouses":[...],"functions":[...]}
    // with the wire keys (a Function's "openapi_manifest" is its document),
    // and scripted answers {"overrides":[{"method","path","status","body"}]}
    // (see override_route), descriptions {"descriptions":[{"statement",
    // "answer"}]} (see add_description, answer a JSON value), query answers
    // {"query_answers":[{"params","status","body","uses"}]} (see
    // add_query_answer; status 200 and no limit of uses unless given); "connections"
    // ({"id","workspace_id","name","provider_id"}) call add_connection; "git_root"
    // and "lifecycle_retry_after" call serve_git and set_lifecycle_retry_after.
    bool seed(const std::string& json_text, std::string* error);

private:
    // An area's router, put in front of the routes installed before it; it
    // hands requests that are not its own to next.
    using AreaRouter = std::function<void(Exchange& ex, const Handler& next)>;
    void chain_area(AreaRouter router);
    // Chains an area that sees only requests with an accepted bearer token and
    // no scripted answer (those stay with the rest of the chain); serve
    // returns false to hand a request on.
    void chain_bearer_area(std::function<bool(Exchange& ex, const FakeAreaView& view)> serve);
    std::function<void(const FakeConnection&)> add_connection_;  // set by install_people_routes
    Handler front_;  // the first router of the chain; set up before any request

    void serve(Exchange& ex);
    // With mu_ held: whether the request carries an accepted bearer token, and
    // whether a test scripted its answer (override_route or handle).
    bool bearer_accepted_locked(const RecordedRequest& req) const;
    bool scripted_locked(const RecordedRequest& req) const;
    mutable std::mutex mu_;
    std::vector<std::string> tokens_;
    std::vector<FakeWorkspace> workspaces_;
    std::vector<FakeLakehouse> lakehouses_;
    std::map<std::string, std::string> descriptions_;  // statement -> answer body
    struct QueryAnswer {
        std::string params;  // a JSON object
        int status;
        std::string body;
        int uses;  // left to serve: 0 for no limit, -1 once spent
    };
    std::vector<QueryAnswer> query_answers_;
    std::vector<FakeFunction> functions_;
    std::string git_root_;
    std::string lifecycle_retry_after_ = "1";
    struct Override {
        int status;
        std::string body;
        HeaderList headers;
    };
    std::map<std::string, Override> overrides_;
    std::map<std::string, Handler> handlers_;
    // Requests each scripted answer served, by "METHOD path".
    std::map<std::string, int> scripted_uses_;
    void script_locked(const std::string& key);
    void unexpected(const RecordedRequest& req);
    bool strict_ = false;
    std::vector<std::string> strict_failures_;
    HttpServer server_;
};

}  // namespace vexamoor::testsupport
