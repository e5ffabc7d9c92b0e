// The fake platform's routes for ask, Functions and Workspace source.
// Every Workspace has one Function, "functions/report/function.py", unless
// Functions were added (add_function), which then replace it; HTTP routes
// echo the request they got (or answer a status asked for with
// ".../http/status/<code>"); runs and commits live from their
// creation on. Each Workspace's repository starts with a "main" branch holding
// a README; a commit names the head it expects and is refused as a conflict
// when that head has moved. The Ask endpoint answers a table and remembers
// each idempotency key with the question it came with. Scripted routes
// (override_route, handle) still answer first.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "json/value.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "testsupport/fakeplatform/fake_platform_util.h"
#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::testsupport {
namespace {

using namespace fakeutil;

// Serves the Functions catalogue, Function HTTP routes, manual runs, a per-Workspace file
// repository and the Ask endpoint, all from one FunctionsState that every request shares through
// the handler installed at the bottom. The catalogue is rebuilt from the area view on each
// request. Runs, repositories, ask keys and the commit counter live in the state under its mutex.
// serve_functions takes paths under /api/functions/ and serve_workspace_parts takes repository and
// run paths under /api/workspaces/; each returns false for paths it does not own. repo_of creates
// a repository the first time a route touches it.
const char* kFunctionPath = "functions/report/function.py";

// A manual run as run_now stores it and run_json renders it; handler and branch hold whatever the
// request sent, and input stays null when the body had no "input" member.
struct Run {
    std::string id, item_id, workspace_id, reason, handler, branch;
    json::Value input;
};

// One Workspace's repository, with heads and files both keyed by branch name; write_commit keeps
// them in step by setting both for the branch it commits to.
struct Repo {
    std::map<std::string, std::string> heads;                                // branch -> head
    std::map<std::string, std::map<std::string, std::string>> files;         // branch -> path -> bytes
};

// Shared by every request of the installed handler, and runs, repos, ask_keys and commits are only
// touched with mu held. commits counts commits across all Workspaces, so each new commit sha is
// seeded with a number not used before.
struct FunctionsState {
    std::mutex mu;
    std::vector<Run> runs;                                    // in creation order
    std::map<std::string, Repo> repos;                        // by Workspace id
    std::map<std::string, std::string> ask_keys;              // idempotency key -> request body
    int commits = 0;
};

// Drops the dashes, upper-cases the rest and keeps at most 22 characters after the "01HZ" prefix.
// A 36-character UUID with 32 hex digits gives a 26-character id, and a short id such as "ab-cd"
// gives "01HZABCD".
std::string item_id(const std::string& workspace_id) {
    // A ULID-like id derived from the Workspace's.
    std::string hex;
    for (char c : workspace_id) {
        if (c != '-') hex += char(std::toupper(static_cast<unsigned char>(c)));
    }
    return "01HZ" + hex.substr(0, 22);
}

// Folds the seed text with n appended into a 32-bit hash, then steps it 40 times through a linear
// recurrence; each step adds bits 16 to 19 as one lowercase hex digit. The same (n, seed) always
// gives the same 40 digits, so a Workspace's first main head and a file's sha stay stable between
// requests.
std::string hex_sha(int n, const std::string& seed) {
    std::string s;
    const char* digits = "0123456789abcdef";
    unsigned h = 2166136261u;
    for (char c : seed + std::to_string(n)) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    for (int i = 0; i < 40; ++i) {
        h = h * 1103515245u + 12345u;
        s += digits[(h >> 16) & 15];
    }
    return s;
}

// The Function every Workspace has while no Function was added.
FakeFunction default_function(const FakeWorkspace& w) {
    // The item id comes from the Workspace id, so a Workspace's default Function keeps the same id
    // on every request even though catalogue rebuilds it each time; triggers = 1 makes config_json
    // list one cron trigger.
    FakeFunction f{item_id(w.id), "report", w.id, kFunctionPath};
    f.display_name = "Report";
    f.description = "Daily report of " + w.name;
    f.has_http = true;
    f.has_action = true;
    f.openapi = R"({"openapi":"3.1.0","info":{"title":"report","version":"1.0.0"},"paths":{}})";
    f.timeout_seconds = 300;
    f.triggers = 1;
    return f;
}

// The Functions of the platform: the added ones, else one per Workspace.
std::vector<FakeFunction> catalogue(const FakeAreaView& view) {
    // Added Functions replace the defaults wholesale: once any Function is added, a Workspace with
    // no added Function has none at all. The vector is returned by value, so pointers into it stay
    // valid only while the caller keeps it.
    if (!view.functions.empty()) return view.functions;
    std::vector<FakeFunction> out;
    for (const auto& w : view.workspaces) out.push_back(default_function(w));
    return out;
}

// Returns the first Function of the Workspace whose path matches exactly, or null; the pointer
// points into all and lives only as long as that vector.
const FakeFunction* function_at(const std::vector<FakeFunction>& all, const std::string& workspace_id,
                                const std::string& path) {
    for (const auto& f : all) {
        if (f.workspace_id == workspace_id && f.path == path) return &f;
    }
    return nullptr;
}

// The short form used by the list route; description is left out when it is empty.
json::Value function_summary(const FakeFunction& f) {
    json::Value v;
    v.set("access_mode", f.access_mode);
    if (!f.description.empty()) v.set("description", f.description);
    v.set("has_action", f.has_action);
    v.set("has_http", f.has_http);
    v.set("has_sync", f.has_sync);
    v.set("item_id", f.item_id);
    v.set("mcp_exposed", f.mcp_exposed);
    v.set("name", f.name);
    v.set("run_as_mode", f.run_as_mode);
    v.set("workspace_id", f.workspace_id);
    return v;
}

// The by-id form. An openapi text that fails to parse is reported as an empty object instead of
// failing the request, and timeout_seconds is written only when it is set.
json::Value descriptor_json(const FakeFunction& f) {
    json::Value v;
    v.set("access_mode", f.access_mode);
    if (!f.display_name.empty()) v.set("display_name", f.display_name);
    v.set("has_action", f.has_action);
    v.set("has_http", f.has_http);
    v.set("has_sync", f.has_sync);
    v.set("item_id", f.item_id);
    if (!f.openapi.empty()) {
        auto doc = json::parse(f.openapi);
        v.set("openapi_manifest", doc.ok() ? *doc : json::Value::object());
    }
    v.set("path", f.path);
    v.set("run_as_mode", f.run_as_mode);
    if (f.timeout_seconds) v.set("timeout_seconds", *f.timeout_seconds);
    v.set("workspace_id", f.workspace_id);
    return v;
}

// All fields are fixed text except the id and the name. Trigger 0 gets the base id and the name
// "daily"; trigger 2 gets the id suffix "100000000002" and the name "daily-2", so the triggers of
// one Function have distinct ids and names.
json::Value trigger_json(const FakeFunction& f, int n) {
    json::Value t;
    t.set("branch", "main");
    t.set("concurrency_policy", "skip");
    t.set("cooldown_seconds", 0);
    t.set("created_at", kStamp);
    t.set("cron_expression", "0 6 * * *");
    t.set("cron_timezone", "UTC");
    t.set("debounce_ms", 0);
    t.set("definition_version", 1);
    t.set("id", n == 0 ? std::string("7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")
                       : "7a1b2c3d-4e5f-4a6b-8c7d-" + std::to_string(100000000000 + n));
    t.set("is_enabled", true);
    t.set("item_id", f.item_id);
    t.set("max_concurrent_runs", 1);
    t.set("name", n == 0 ? std::string("daily") : "daily-" + std::to_string(n));
    t.set("trigger_type", "cron");
    t.set("updated_at", kStamp);
    t.set("workspace_id", f.workspace_id);
    return t;
}

// Body of the per-Function configuration route: the config fields plus f.triggers triggers
// numbered from 0. A triggers count of zero or less gives an empty array.
json::Value config_json(const FakeFunction& f) {
    json::Value v;
    v.set("access_mode", f.access_mode);
    if (!f.description.empty()) v.set("description", f.description);
    if (!f.display_name.empty()) v.set("display_name", f.display_name);
    v.set("has_action", f.has_action);
    v.set("has_http", f.has_http);
    v.set("has_sync", f.has_sync);
    v.set("item_id", f.item_id);
    v.set("path", f.path);
    v.set("run_as_mode", f.run_as_mode);
    if (f.timeout_seconds) v.set("timeout_seconds", *f.timeout_seconds);
    json::Value triggers = json::Value::array();
    for (int i = 0; i < f.triggers; ++i) triggers.push_back(trigger_json(f, i));
    v.set("triggers", triggers);
    v.set("workspace_id", f.workspace_id);
    return v;
}

// Every run is reported as queued with zero attempts, however much time has passed, and a null
// input is shown as an empty object.
json::Value run_json(const Run& r) {
    json::Value v;
    v.set("attempts", 0);
    v.set("cascade_depth", 0);
    v.set("created_at", kStamp);
    json::Value snapshot;
    snapshot.set("branch", r.branch);
    v.set("definition_snapshot", snapshot);
    v.set("definition_version", 1);
    v.set("event_payload", r.input.is_null() ? json::Value::object() : r.input);
    if (!r.handler.empty()) v.set("handler", r.handler);
    v.set("id", r.id);
    v.set("item_id", r.item_id);
    v.set("max_attempts", 3);
    v.set("run_after", kStamp);
    v.set("run_reason", r.reason);
    v.set("status", "queued");
    v.set("updated_at", kStamp);
    v.set("workspace_id", r.workspace_id);
    return v;
}

// The refusal of a commit whose expected head is no longer the branch's head.
json::Value non_fast_forward(const std::string& branch) {
    // The message joins the problem, the branch, the remedy, an explain command and the
    // correlation id with one fixed separator, and ends by repeating the code in brackets.
    const std::string dash = " \xE2\x80\x94 ";
    const std::string code = "git_non_fast_forward", corr = "fake-commit-1";
    json::Value err;
    err.set("code", code);
    err.set("kind", "conflict");
    err.set("correlation_id", corr);
    err.set("message", "rejected: the branch moved on since it was read" + dash + "where: branch " + branch + dash +
                           "fix: read the branch again and retry" + dash + "more: vexamoor explain " + code + dash +
                           "correlation: " + corr + " [code=" + code + "]");
    json::Value v;
    v.set("error", err);
    return v;
}

// Must be called with st.mu held. On first use it creates the repository with a main branch whose
// head is hex_sha(0, workspace_id) and a README naming the Workspace. The returned reference stays
// valid as more Workspaces are added, because std::map does not move its elements.
Repo& repo_of(FunctionsState& st, const std::string& workspace_id) {
    auto it = st.repos.find(workspace_id);
    if (it != st.repos.end()) return it->second;
    Repo r;
    r.heads["main"] = hex_sha(0, workspace_id);
    r.files["main"]["README.md"] = "# " + workspace_id + "\n";
    return st.repos.emplace(workspace_id, std::move(r)).first->second;
}

// The request of a Function's HTTP route as the Function saw it.
void function_http(Exchange& ex, const std::string& route) {
    const RecordedRequest& req = ex.request();
    // route is what follows the Function's "/http" root, so ".../http/status/404" arrives as
    // "/status/404", and atoi reads 404 from the text after the eight-character prefix. A 204 is
    // answered with no body; any other status gets a JSON detail.
    if (route.rfind("/status/", 0) == 0) {
        const int status = std::atoi(route.c_str() + 8);
        if (status == 204) return ex.respond(204);
        json::Value v;
        v.set("detail", "the Function answered " + std::to_string(status));
        return respond_json(ex, status, v);
    }
    // Any other route is echoed back: the method, the route below the http root (empty for the
    // root itself), the raw query after the first '?', the Content-Type header and the body
    // unchanged.
    json::Value v;
    v.set("method", req.method);
    v.set("route", route);
    const size_t q = req.target.find('?');
    v.set("query", q == std::string::npos ? std::string() : req.target.substr(q + 1));
    v.set("content_type", req.header("Content-Type"));
    v.set("body", req.body);
    ex.respond(200, {{"Content-Type", "application/json; charset=utf-8"}}, json::compact(v));
}

// /api/functions/...
bool serve_functions(Exchange& ex, FunctionsState& st, const FakeAreaView& view) {
    const RecordedRequest& req = ex.request();
    const std::string& path = req.path;
    // The catalogue is computed for every request that reaches this function, so added Functions
    // take effect on the next request.
    const std::vector<FakeFunction> all = catalogue(view);
    if (req.method == "GET" && path == "/api/functions") {
        json::Value list = json::Value::array();
        for (const auto& f : all) list.push_back(function_summary(f));
        json::Value v;
        v.set("functions", list);
        respond_json(ex, 200, v);
        return true;
    }
    const std::string by_id = "/api/functions/by-id/";
    if (req.method == "GET" && path.rfind(by_id, 0) == 0) {
        // The id is percent-decoded before it is compared with item ids; an unknown id answers 404
        // and still claims the request.
        const std::string id = percent_decode(path.substr(by_id.size()));
        for (const auto& f : all) {
            if (f.item_id == id) {
                respond_json(ex, 200, descriptor_json(f));
                return true;
            }
        }
        missing(ex, "Function " + id);
        return true;
    }
    const std::string prefix = "/api/functions/";
    // Anything not of the form /api/functions/{workspace}/... is left to later handlers; an
    // unknown Workspace is answered here with 404.
    if (path.rfind(prefix, 0) != 0) return false;
    const std::string rest = path.substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    const FakeWorkspace* w = find_workspace(view.workspaces, rest.substr(0, slash));
    if (!w) {
        missing(ex, "Workspace");
        return true;
    }
    const std::string tail = rest.substr(slash + 1);
    // HTTP routes: the Function path without ".py", then "/http".
    for (const auto& f : all) {
        if (f.workspace_id != w->id || !f.has_http) continue;
        std::string fn = f.path;
        if (fn.size() >= 3 && fn.compare(fn.size() - 3, 3, ".py") == 0) fn.resize(fn.size() - 3);
        const std::string http_root = fn + "/http";
        if (tail == http_root || tail.rfind(http_root + "/", 0) == 0) {
            function_http(ex, tail.substr(http_root.size()));
            return true;
        }
    }
    // Catalogue routes: the Function path is one escaped segment.
    const size_t end = tail.find('/');
    const std::string fn = percent_decode(tail.substr(0, end));
    // sub keeps its leading '/', so "/runs" and "/runs/{id}" below compare against it directly; it
    // is empty when the Function segment ends the path.
    const std::string sub = end == std::string::npos ? std::string() : tail.substr(end);
    const FakeFunction* f = function_at(all, w->id, fn);
    if (!f) {
        missing(ex, "Function " + fn);
        return true;
    }
    if (req.method == "GET" && sub.empty()) {
        respond_json(ex, 200, config_json(*f));
        return true;
    }
    if (req.method == "GET" && sub == "/runs") {
        // Runs are scanned newest first, and at most limit runs of this Function are listed, 20
        // when the query gives no limit; a limit of 0 or less gives an empty list.
        const int64_t limit = int_param(req.target, "limit", 20);
        json::Value list = json::Value::array();
        std::lock_guard lk(st.mu);
        int64_t n = 0;
        for (auto it = st.runs.rbegin(); it != st.runs.rend() && n < limit; ++it) {
            if (it->workspace_id == w->id && it->item_id == f->item_id) {
                list.push_back(run_json(*it));
                ++n;
            }
        }
        respond_json(ex, 200, list);
        return true;
    }
    if (req.method == "GET" && sub.rfind("/runs/", 0) == 0) {
        // A run is looked up by id within the Workspace only, so asking for it under another
        // Function of the same Workspace still returns it.
        const std::string id = sub.substr(6);
        std::lock_guard lk(st.mu);
        for (const auto& r : st.runs) {
            if (r.id == id && r.workspace_id == w->id) {
                respond_json(ex, 200, run_json(r));
                return true;
            }
        }
        missing(ex, "Function Run");
        return true;
    }
    // Any other method or sub-path of an existing Function answers 405.
    fakeutil::method_not_allowed(ex);
    return true;
}

void run_now(Exchange& ex, FunctionsState& st, const FakeWorkspace& w, const std::vector<FakeFunction>& all) {
    // The body must be a JSON object with a non-empty item_id; nesting deeper than 64 or invalid
    // UTF-8 fails the parse and gets the same validation error.
    auto in = json::parse(ex.request().body, {.max_depth = 64, .reject_invalid_utf8 = true});
    if (!in.ok() || !in->is_object() || str_member(*in, "item_id").empty()) return invalid(ex, "item_id is required");
    const FakeFunction* f = nullptr;
    // The loop keeps the last Function of this Workspace with that item id. A Function with
    // neither an action nor a sync handler cannot be run and is reported as missing, like an
    // unknown id.
    for (const auto& x : all) {
        if (x.workspace_id == w.id && x.item_id == str_member(*in, "item_id")) f = &x;
    }
    if (!f || !(f->has_action || f->has_sync)) return missing(ex, "Function " + str_member(*in, "item_id"));
    const std::string handler = str_member(*in, "handler");
    // An empty handler is accepted for any runnable Function. "action" or "sync" must be declared
    // by the Function, and any other name is refused with a 400 whose message names it.
    if ((handler == "action" && !f->has_action) || (handler == "sync" && !f->has_sync) ||
        (!handler.empty() && handler != "action" && handler != "sync")) {
        json::Value details;
        details.set("item_id", f->item_id);
        details.set("handler", handler);
        json::Value err;
        err.set("code", "VALIDATION_ERROR");
        err.set("message", "the Function declares no " + handler + " handler");
        err.set("details", details);
        json::Value v;
        v.set("error", err);
        return respond_json(ex, 400, v);
    }
    // Each run gets a fresh id from uuid::random_string, and reason defaults to "manual" when it
    // is absent or empty. The run is appended under the lock, so GET /runs sees runs in creation
    // order.
    Run r{uuid::random_string(), f->item_id, w.id, str_member(*in, "reason"), handler,
          str_member(*in, "branch"), json::Value()};
    if (const json::Value* input = in->find("input")) r.input = *input;
    if (r.reason.empty()) r.reason = "manual";
    {
        std::lock_guard lk(st.mu);
        st.runs.push_back(r);
    }
    json::Value v;
    v.set("run", run_json(r));
    respond_json(ex, 202, v);
}

void read_file(Exchange& ex, FunctionsState& st, const FakeWorkspace& w) {
    const std::string& target = ex.request().target;
    // Both query values are percent-decoded, and ref defaults to "main". The lock is held until
    // the function returns, response included, because the repository's maps are read throughout.
    const std::string path = percent_decode(query_param(target, "path"));
    std::string ref = percent_decode(query_param(target, "ref"));
    std::lock_guard lk(st.mu);
    Repo& repo = repo_of(st, w.id);
    if (ref.empty()) ref = "main";
    auto branch = repo.files.find(ref);
    if (branch == repo.files.end()) return missing(ex, "ref " + ref);
    auto f = branch->second.find(path);
    if (f == branch->second.end()) return missing(ex, "file " + path);
    json::Value v;
    v.set("commit_sha", repo.heads[ref]);
    v.set("path", path);
    v.set("ref", ref);
    // The file sha depends only on the file's bytes, so identical contents on different branches
    // or Workspaces report the same sha; commit_sha is the head of the branch read.
    v.set("sha", hex_sha(1, f->second));
    v.set("size", int64_t(f->second.size()));
    v.set("workspace_id", w.id);
    // Text that is valid UTF-8 is returned as it is; any other bytes are base64-encoded under
    // content_base64 instead of content.
    if (text::valid_utf8(f->second)) {
        v.set("content", f->second);
        v.set("encoding", "utf-8");
    } else {
        v.set("content_base64", testsupport::base64(f->second));
        v.set("encoding", "base64");
    }
    respond_json(ex, 200, v);
}

void write_commit(Exchange& ex, FunctionsState& st, const FakeWorkspace& w) {
    auto in = json::parse(ex.request().body, {.max_depth = 64, .reject_invalid_utf8 = true});
    // changes must be an array and branch and message must be non-empty; otherwise the request
    // gets a 400 before the repository is touched.
    const json::Value* changes = in.ok() && in->is_object() ? in->find("changes") : nullptr;
    const std::string branch = in.ok() ? str_member(*in, "branch") : std::string();
    if (!changes || !changes->is_array() || branch.empty() || str_member(*in, "message").empty()) {
        return invalid(ex, "branch, message and changes are required");
    }
    std::lock_guard lk(st.mu);
    Repo& repo = repo_of(st, w.id);
    const std::string expected = str_member(*in, "expected_head_sha");
    auto head = repo.heads.find(branch);
    // An existing branch needs expected_head_sha equal to its head, and a new branch needs it
    // absent or empty. For example, a commit to a "feature" branch that does not exist yet is
    // accepted with no expected head, and gets the 409 if it names any head.
    if ((head == repo.heads.end() && !expected.empty()) || (head != repo.heads.end() && head->second != expected)) {
        return respond_json(ex, 409, non_fast_forward(branch));
    }
    const std::string parent = head == repo.heads.end() ? std::string() : head->second;
    // A new branch starts from the files of "main".
    auto files = repo.files[head == repo.heads.end() ? std::string("main") : branch];
    for (const auto& ch : changes->as_array()) {
        const std::string p = str_member(ch, "path");
        if (p.empty()) return invalid(ex, "every change needs a path");
        // A change adds or replaces the file at its path, and of two changes to the same path the
        // later one wins.
        files[p] = str_member(ch, "content");
    }
    repo.files[branch] = std::move(files);
    // The counter is shared by all Workspaces and never reused, so two commits to the same
    // Workspace and branch still get different seeds. The reply carries parent_sha only when the
    // branch already existed.
    const std::string sha = hex_sha(++st.commits, w.id + branch);
    repo.heads[branch] = sha;
    json::Value v;
    v.set("branch", branch);
    v.set("commit_sha", sha);
    if (!parent.empty()) v.set("parent_sha", parent);
    respond_json(ex, 201, v);
}

// /api/workspaces/{id}/branches, /file, /commits, /function-triggers/runs
bool serve_workspace_parts(Exchange& ex, FunctionsState& st, const FakeAreaView& view) {
    const std::vector<FakeWorkspace>& ws = view.workspaces;
    const RecordedRequest& req = ex.request();
    const std::string prefix = "/api/workspaces/";
    if (req.path.rfind(prefix, 0) != 0) return false;
    const std::string rest = req.path.substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    const std::string tail = rest.substr(slash);
    // Only paths whose part after the Workspace id is one of these, or lies below one of them, are
    // claimed; every other /api/workspaces/ route returns false. A path below one of them, such as
    // "/file/x", is claimed and then answered with 405.
    static const char* kMine[] = {"/branches", "/file", "/commits", "/function-triggers/runs"};
    if (std::none_of(std::begin(kMine), std::end(kMine),
                     [&](const char* p) { return tail == p || tail.rfind(std::string(p) + "/", 0) == 0; })) {
        return false;
    }
    const FakeWorkspace* w = find_workspace(ws, rest.substr(0, slash));
    if (!w) {
        missing(ex, "Workspace");
        return true;
    }
    const std::string& m = req.method;
    if (m == "POST" && tail == "/function-triggers/runs") {
        // The catalogue is built only for run requests, the one route here that needs it.
        run_now(ex, st, *w, catalogue(view));
    } else if (m == "GET" && tail == "/branches") {
        json::Value list = json::Value::array();
        std::lock_guard lk(st.mu);
        // Branches come out in the map's name order, each with its head, and only "main" is marked
        // default. Listing the branches creates the repository, as any other route here does.
        for (const auto& [name, head] : repo_of(st, w->id).heads) {
            json::Value b;
            b.set("name", name);
            b.set("head_sha", head);
            b.set("is_default", name == "main");
            list.push_back(b);
        }
        respond_json(ex, 200, list);
    } else if (m == "GET" && tail == "/file") {
        read_file(ex, st, *w);
    } else if (m == "POST" && tail == "/commits") {
        write_commit(ex, st, *w);
    } else {
        fakeutil::method_not_allowed(ex);
    }
    return true;
}

void ask(Exchange& ex, FunctionsState& st, const std::vector<FakeWorkspace>& ws) {
    const RecordedRequest& req = ex.request();
    const std::string key = req.header("Idempotency-Key");
    auto in = json::parse(req.body);
    if (key.empty() || !in.ok() || !in->is_object() || str_member(*in, "question").empty()) {
        return invalid(ex, "question and Idempotency-Key are required");
    }
    {
        std::lock_guard lk(st.mu);
        // The first request with a key stores its raw body. A repeat whose body is byte-identical
        // is answered again, while a different body gets 409 idempotency_mismatch, even when it is
        // the same JSON formatted differently.
        auto [it, fresh] = st.ask_keys.emplace(key, req.body);
        if (!fresh && it->second != req.body) {
            json::Value v;
            v.set("code", "idempotency_mismatch");
            v.set("message", "this key belongs to another question");
            return respond_json(ex, 409, v);
        }
    }
    json::Value choice;
    json::Value candidates = json::Value::array();
    for (const auto& w : ws) candidates.push_back(w.name);
    const std::string asked = str_member(*in, "workspace");
    // An explicit workspace is echoed as given, without checking that it exists. Otherwise the
    // first Workspace's name is chosen, or empty text when there are none, and how reports which
    // case applied. Every Workspace name is listed as a candidate.
    choice.set("chosen", asked.empty() ? (ws.empty() ? std::string() : ws.front().name) : asked);
    choice.set("how", asked.empty() ? "inferred" : "explicit");
    choice.set("candidates", candidates);
    // The numbers are written as literal text so that their digits are exact.
    const std::string body = std::string(R"({"kind":"table","text":"Here is the answer.","sql":"select 1","model":"fake-ask-1","workspace":)") +
                             json::compact(choice) +
                             R"(,"answer":{"columns":["n","big","ratio"],"rows":[[1,12345678901234567890,0.10000000000000000000001]]}})";
    // Every question gets the same one-row table; only the workspace choice changes.
    ex.respond(200, kJSON, body);
}

}  // namespace

void FakePlatform::install_functions_routes() {
    // Each install gets one FunctionsState, kept alive by the handler's copy of the shared
    // pointer, so the state lasts across requests. Ask is matched before the Functions and
    // Workspace routes, and the handler returns false when neither of those claims the request.
    auto state = std::make_shared<FunctionsState>();
    chain_bearer_area([state](Exchange& ex, const FakeAreaView& view) {
        const RecordedRequest& req = ex.request();
        if (req.method == "POST" && req.path == "/api/ask") {
            ask(ex, *state, view.workspaces);
            return true;
        }
        return serve_functions(ex, *state, view) || serve_workspace_parts(ex, *state, view);
    });
}

}  // namespace vexamoor::testsupport
