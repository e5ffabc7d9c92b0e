/*
 * Serves a fake of the platform's REST API from in-memory state guarded by mu_: tokens,
 * Workspaces, Lakehouses, Functions, and the overrides and handlers a test scripts. The
 * constructor sets front_ to serve() and points the server's fallback at front_. Each chain_area
 * call then puts a new router in front of the current chain, so serve() stays the last handler.
 * seed() fills the state from JSON. Strict mode counts the uses of each scripted answer in
 * scripted_uses_ and records requests that no route served, and strict_failures() reports both.
 */
#include "testsupport/fakeplatform/fake_platform.h"

#include "testsupport/fakeplatform/fake_platform_util.h"

#include <algorithm>
#include <cstdio>

#include "json/value.h"
#include "uuid/uuid.h"

namespace vexamoor::testsupport {
namespace {

using namespace fakeutil;

// The lifecycle state and both timestamps are fixed, so repeated listings produce byte-identical
// bodies.
json::Value workspace_json(const FakeWorkspace& w) {
    json::Value v;
    v.set("id", w.id);
    v.set("name", w.name);
    v.set("display_name", w.display_name);
    v.set("description", w.description);
    v.set("member_count", w.member_count);
    v.set("lifecycle_state", "active");
    v.set("created_at", "2024-01-02T03:04:05Z");
    v.set("updated_at", "2024-01-02T03:04:05Z");
    return v;
}

// The bucket name and URN are derived, not stored: slug "sales" gives bucket_name "bucket-sales",
// and id "abc" gives urn "urn:vexamoor:lakehouse:abc".
json::Value lakehouse_json(const FakeLakehouse& l) {
    json::Value v;
    v.set("bucket_name", "bucket-" + l.slug);
    v.set("created_at", "2024-01-02T03:04:05Z");
    v.set("description", l.description);
    v.set("id", l.id);
    v.set("name", l.name);
    v.set("schema_count", l.schema_count);
    v.set("slug", l.slug);
    v.set("updated_at", "2024-01-02T03:04:05Z");
    v.set("urn", "urn:vexamoor:lakehouse:" + l.id);
    v.set("workspace_id", l.workspace_id);
    v.set("workspace_name", l.workspace_name);
    return v;
}


}  // namespace

// The fallback calls front_ rather than serve directly, so routers chained later by the install_*
// calls, which replace front_, still take effect.
FakePlatform::FakePlatform() {
    front_ = [this](Exchange& ex) { serve(ex); };
    server_.fallback([this](Exchange& ex) { front_(ex); });
    install_workspace_routes();
    install_auth_routes();
    install_apps_routes();
    install_lake_routes();
    install_people_routes();
    install_secrets_routes();
    install_functions_routes();
    install_agent_routes();
    // Without this clear, strict mode would report every handle() registration made by the
    // installers as an unused scripted answer.
    std::lock_guard lk(mu_);
    scripted_uses_.clear();  // the fake's own routes are not a test's script
}

// Stopping the server first keeps request threads from running handlers that capture this while
// the members are being destroyed.
FakePlatform::~FakePlatform() { server_.stop(); }

// The current front_ is captured by value as next: if router A is chained and then B, a request
// goes to B, then to A, then to serve().
void FakePlatform::chain_area(AreaRouter router) {
    Handler next = front_;
    front_ = [router = std::move(router), next = std::move(next)](Exchange& ex) { router(ex, next); };
}

// The area sees copies taken under mu_ and then runs without the lock. Requests that a test
// scripted are never treated as the area's own, so they reach serve() further down the chain,
// where the overrides and handlers answer.
void FakePlatform::chain_bearer_area(std::function<bool(Exchange& ex, const FakeAreaView& view)> serve) {
    chain_area([this, serve = std::move(serve)](Exchange& ex, const Handler& next) {
        const RecordedRequest& req = ex.request();
        FakeAreaView view;
        bool mine = false;
        {
            std::lock_guard lk(mu_);
            mine = !scripted_locked(req) && bearer_accepted_locked(req);
            if (mine) {
                view.workspaces = workspaces_;
                view.lakehouses = lakehouses_;
                view.functions = functions_;
            }
        }
        if (mine) view.origin = server_.url();
        // A request without an accepted token, or one the area declines by returning false, goes
        // on unchanged to the rest of the chain.
        if (!mine || !serve(ex, view)) next(ex);
    });
}

// Duplicate tokens are kept, which is harmless because bearer_accepted_locked only searches for a
// match.
void FakePlatform::accept_token(const std::string& token) {
    std::lock_guard lk(mu_);
    tokens_.push_back(token);
}

void FakePlatform::add_workspace(FakeWorkspace w) {
    std::lock_guard lk(mu_);
    workspaces_.push_back(std::move(w));
}

void FakePlatform::add_lakehouse(FakeLakehouse l) {
    std::lock_guard lk(mu_);
    lakehouses_.push_back(std::move(l));
}

void FakePlatform::add_function(FakeFunction f) {
    std::lock_guard lk(mu_);
    functions_.push_back(std::move(f));
}

std::vector<FakeLakehouse> FakePlatform::lakehouses() const {
    std::lock_guard lk(mu_);
    return lakehouses_;
}

// The key holds method and path only, so the query string of the request is ignored. A later call
// for the same key replaces the answer and resets its use count.
void FakePlatform::override_route(const std::string& method, const std::string& path, int status, std::string body,
                                  HeaderList headers) {
    std::lock_guard lk(mu_);
    script_locked(method + " " + path);
    overrides_[method + " " + path] = Override{status, std::move(body), std::move(headers)};
}

void FakePlatform::handle(const std::string& method, const std::string& path, Handler h) {
    std::lock_guard lk(mu_);
    script_locked(method + " " + path);
    handlers_[method + " " + path] = std::move(h);
}

// try_emplace inserts a new key with 0 uses. Re-scripting a key that still has 0 uses, while
// strict mode is on, records a failure. For example, two override_route calls for GET /api/x with
// no request in between give "scripted answer replaced before use GET /api/x". The count is reset
// to 0 in every case.
void FakePlatform::script_locked(const std::string& key) {
    auto [it, fresh] = scripted_uses_.try_emplace(key, 0);
    if (!fresh && it->second == 0 && strict_) strict_failures_.push_back("scripted answer replaced before use " + key);
    it->second = 0;
}

// Only called from the end of serve(), for requests that no router, scripted answer or built-in
// route took.
void FakePlatform::unexpected(const RecordedRequest& req) {
    std::lock_guard lk(mu_);
    if (strict_) strict_failures_.push_back("unexpected request " + req.method + " " + req.path);
}

void FakePlatform::set_strict(bool strict) {
    std::lock_guard lk(mu_);
    strict_ = strict;
}

// Unused scripted answers are computed when this is called, so any answer not yet requested at
// that point is reported.
std::vector<std::string> FakePlatform::strict_failures() const {
    std::lock_guard lk(mu_);
    if (!strict_) return {};
    std::vector<std::string> out = strict_failures_;
    for (const auto& [key, uses] : scripted_uses_) {
        if (uses == 0) out.push_back("unused scripted answer " + key);
    }
    return out;
}

// The header must begin with exactly "Bearer " (7 characters, case-sensitive); the token is
// everything after it, so "Bearer abc" matches the accepted token "abc".
bool FakePlatform::bearer_accepted_locked(const RecordedRequest& req) const {
    const std::string auth = req.header("Authorization");
    return auth.rfind("Bearer ", 0) == 0 && std::find(tokens_.begin(), tokens_.end(), auth.substr(7)) != tokens_.end();
}

bool FakePlatform::scripted_locked(const RecordedRequest& req) const {
    const std::string key = req.method + " " + req.path;
    return overrides_.count(key) > 0 || handlers_.count(key) > 0;
}

// Returns false only for unparsable or non-object text, a description without an answer, a
// malformed query answer, or an override without a numeric status. Entries applied before that
// failure remain in place. Other malformed entries are skipped or get empty strings.
bool FakePlatform::seed(const std::string& text, std::string* error) {
    auto v = json::parse(text);
    if (!v.ok() || !v->is_object()) {
        if (error) *error = v.ok() ? "seed must be a JSON object" : v.error()->message();
        return false;
    }
    // A missing or non-string member yields an empty string, never a failure.
    auto str = [](const json::Value& o, const char* k) {
        const json::Value* x = o.find(k);
        return x && x->is_string() ? x->as_string() : std::string();
    };
    if (const json::Value* t = v->find("tokens"); t && t->is_array()) {
        for (const auto& x : t->as_array()) {
            if (x.is_string()) accept_token(x.as_string());
        }
    }
    if (const json::Value* ws = v->find("workspaces"); ws && ws->is_array()) {
        for (const auto& w : ws->as_array()) {
            // Seeded Workspaces always get a member count of 1, whatever the seed says.
            add_workspace({str(w, "id"), str(w, "name"), str(w, "display_name"), str(w, "description"), 1});
        }
    }
    if (const json::Value* ls = v->find("lakehouses"); ls && ls->is_array()) {
        for (const auto& l : ls->as_array()) {
            FakeLakehouse f{str(l, "id"), str(l, "name"), str(l, "slug"), str(l, "workspace_id"),
                            str(l, "workspace_name"), str(l, "description"), 0, {}};
            if (const json::Value* s = l.find("schemas"); s && s->is_array()) {
                for (const auto& x : s->as_array()) {
                    if (x.is_string()) f.schemas.push_back(x.as_string());
                }
            }
            // schema_count always equals the number of string schema names seeded; any given count
            // is not read.
            f.schema_count = int64_t(f.schemas.size());
            add_lakehouse(std::move(f));
        }
    }
    if (const json::Value* cs = v->find("connections"); cs && cs->is_array()) {
        for (const auto& c : cs->as_array()) {
            add_connection({str(c, "id"), str(c, "workspace_id"), str(c, "name"), str(c, "provider_id")});
        }
    }
    if (const json::Value* ds = v->find("descriptions"); ds && ds->is_array()) {
        for (const auto& d : ds->as_array()) {
            const json::Value* answer = d.find("answer");
            if (!answer) {
                if (error) *error = "a description needs an answer";
                return false;
            }
            add_description(str(d, "statement"), json::compact(*answer));
        }
    }
    if (const json::Value* qs = v->find("query_answers"); qs && qs->is_array()) {
        for (const auto& q : qs->as_array()) {
            const json::Value* params = q.find("params");
            const json::Value* status = q.find("status");
            const json::Value* body = q.find("body");
            const json::Value* uses = q.find("uses");
            if (!params || !params->is_object() || !body || (status && !status->is_number()) ||
                (uses && !uses->is_number())) {
                if (error) *error = "a query answer needs params (an object), a body and numeric status and uses";
                return false;
            }
            // The status defaults to 200 when absent and becomes 500 if the number does not
            // convert. uses defaults to 0, which means no limit.
            add_query_answer(json::compact(*params), status ? int(status->to_int64().value_or(500)) : 200,
                             json::compact(*body), uses ? int(uses->to_int64().value_or(0)) : 0);
        }
    }
    if (const json::Value* fs = v->find("functions"); fs && fs->is_array()) {
        auto flag = [](const json::Value& o, const char* k) {
            const json::Value* x = o.find(k);
            return x && x->is_bool() && x->as_bool();
        };
        for (const auto& f : fs->as_array()) {
            FakeFunction fn{str(f, "item_id"), str(f, "name"), str(f, "workspace_id"), str(f, "path")};
            // The defaults "private" and "assigned" are replaced only when the key is present; a
            // present but non-string value gives an empty string.
            if (f.find("access_mode")) fn.access_mode = str(f, "access_mode");
            if (f.find("run_as_mode")) fn.run_as_mode = str(f, "run_as_mode");
            fn.display_name = str(f, "display_name");
            fn.description = str(f, "description");
            fn.has_http = flag(f, "has_http");
            fn.has_action = flag(f, "has_action");
            fn.has_sync = flag(f, "has_sync");
            fn.mcp_exposed = flag(f, "mcp_exposed");
            if (const json::Value* doc = f.find("openapi_manifest")) fn.openapi = json::compact(*doc);
            if (const json::Value* t = f.find("timeout_seconds"); t && t->is_number()) fn.timeout_seconds = t->to_int64();
            if (const json::Value* t = f.find("triggers"); t && t->is_number()) fn.triggers = int(t->to_int64().value_or(0));
            add_function(std::move(fn));
        }
    }
    if (const json::Value* g = v->find("git_root"); g && g->is_string()) serve_git(g->as_string());
    if (const json::Value* r = v->find("lifecycle_retry_after"); r && r->is_string()) {
        set_lifecycle_retry_after(r->as_string());
    }
    // Scripted answers: [{"method":"GET","path":"/api/...","status":403,"body":{...}}].
    if (const json::Value* os = v->find("overrides"); os && os->is_array()) {
        for (const auto& o : os->as_array()) {
            const json::Value* status = o.find("status");
            const json::Value* body = o.find("body");
            if (!status || !status->is_number()) {
                if (error) *error = "an override needs a numeric status";
                return false;
            }
            // An override without a body answers with an empty body.
            override_route(str(o, "method"), str(o, "path"), int(status->to_int64().value_or(500)),
                           body ? json::compact(*body) : std::string());
        }
    }
    return true;
}

// The order of checks is: overrides, then test handlers, then discovery (needs no token), then the
// bearer check (401 on failure), then the built-in Workspace and Lakehouse routes.
void FakePlatform::serve(Exchange& ex) {
    const RecordedRequest& req = ex.request();
    const std::string key = req.method + " " + req.path;
    Handler custom;
    {
        std::lock_guard lk(mu_);
        // An override wins over a handler registered for the same key.
        if (auto it = overrides_.find(key); it != overrides_.end()) {
            if (auto u = scripted_uses_.find(key); u != scripted_uses_.end()) ++u->second;
            ex.respond(it->second.status, it->second.headers, it->second.body);
            return;
        }
        if (auto it = handlers_.find(key); it != handlers_.end()) {
            if (auto u = scripted_uses_.find(key); u != scripted_uses_.end()) ++u->second;
            custom = it->second;
        }
    }
    // The handler runs after mu_ is released, so it may call back into the platform (for example
    // add_lakehouse) without deadlocking on the non-recursive mutex.
    if (custom) {
        custom(ex);
        return;
    }
    if (req.method == "GET" && req.path == "/.well-known/vexamoor") {
        json::Value d;
        d.set("issuer", server_.url());
        d.set("git_endpoint", server_.url("/git/"));
        ex.respond(200, kJSON, json::compact(d));
        return;
    }
    // Everything under /api needs an accepted bearer token.
    {
        std::lock_guard lk(mu_);
        if (!bearer_accepted_locked(req)) {
            ex.respond(401, kJSON, R"({"detail":"Not authenticated"})");
            return;
        }
    }
    // Each branch unlocks before responding, so a slow client never holds mu_.
    std::unique_lock lk(mu_);
    const std::string& path = req.path;
    if (req.method == "GET" && path == "/api/workspaces") {
        // The page defaults to 1 and the size to 50 when absent.
        auto body = page_json(workspaces_, int_param(req.target, "page", 1), int_param(req.target, "size", 50), workspace_json);
        lk.unlock();
        ex.respond(200, kJSON, json::compact(body));
        return;
    }
    if (req.method == "GET" && path == "/api/lakehouses") {
        const std::string ws = query_param(req.target, "workspace_id");
        std::vector<FakeLakehouse> sel;
        for (const auto& l : lakehouses_) {
            // An empty workspace_id lists the Lakehouses of every Workspace.
            if (ws.empty() || l.workspace_id == ws) sel.push_back(l);
        }
        auto body = page_json(sel, int_param(req.target, "page", 1), int_param(req.target, "size", 50), lakehouse_json);
        lk.unlock();
        ex.respond(200, kJSON, json::compact(body));
        return;
    }
    // The id is a random UUID and the slug copies the name. A name or workspace_id that is not a
    // string becomes empty. An unknown workspace_id leaves workspace_name empty. The new Lakehouse
    // is answered with 201.
    if (req.method == "POST" && path == "/api/lakehouses") {
        auto in = json::parse(req.body);
        if (!in.ok() || !in->is_object() || !in->find("name") || !in->find("workspace_id")) {
            lk.unlock();
            fakeutil::validation_error(ex, "invalid body");
            return;
        }
        FakeLakehouse l;
        l.id = uuid::random_string();
        l.name = in->find("name")->is_string() ? in->find("name")->as_string() : "";
        l.slug = l.name;
        l.workspace_id = in->find("workspace_id")->is_string() ? in->find("workspace_id")->as_string() : "";
        if (const json::Value* d = in->find("description"); d && d->is_string()) l.description = d->as_string();
        for (const auto& w : workspaces_) {
            if (w.id == l.workspace_id) l.workspace_name = w.name;
        }
        lakehouses_.push_back(l);
        lk.unlock();
        ex.respond(201, kJSON, json::compact(lakehouse_json(l)));
        return;
    }
    const std::string prefix = "/api/lakehouses/";
    if (path.rfind(prefix, 0) == 0) {
        std::string rest = path.substr(prefix.size());
        // "/api/lakehouses/abc/schemas" gives rest "abc" with schemas true. The length test
        // requires more than the suffix, so a bare "/schemas" stays the id.
        const bool schemas = rest.size() > 8 && rest.substr(rest.size() - 8) == "/schemas";
        if (schemas) rest.resize(rest.size() - 8);
        auto it = std::find_if(lakehouses_.begin(), lakehouses_.end(), [&](const auto& l) { return l.id == rest; });
        if (it == lakehouses_.end()) {
            lk.unlock();
            not_found(ex);
            return;
        }
        if (schemas && req.method == "GET") {
            // The names and id are copied before unlocking, because `it` may be invalidated once
            // other requests can change lakehouses_.
            std::vector<std::string> names = it->schemas;
            const std::string lid = it->id;
            lk.unlock();
            unsigned index = 0;
            // Only page 1 is ever returned; the size parameter still limits it.
            auto body = page_json(names, 1, int_param(req.target, "size", 50), [&](const std::string& n) {
                json::Value s;
                // A stable id per position: the Lakehouse's own with its first
                // group replaced, so repeated reads agree.
                char first[9];
                // For a 36-character id, the second schema gets "5c4e3a02" followed by the id from
                // position 8 on. The counter wraps after 255. Any other id gets a fresh random id
                // on every read.
                std::snprintf(first, sizeof first, "5c4e3a%02x", unsigned(++index & 0xff));
                s.set("id", lid.size() == 36 ? std::string(first) + lid.substr(8) : uuid::random_string());
                s.set("lakehouse_id", lid);
                s.set("name", n);
                s.set("slug", n);
                s.set("description", "");
                return s;
            });
            ex.respond(200, kJSON, json::compact(body));
            return;
        }
        if (!schemas && req.method == "GET") {
            auto body = lakehouse_json(*it);
            lk.unlock();
            ex.respond(200, kJSON, json::compact(body));
            return;
        }
        // A DELETE of ".../schemas", or any other method, falls through to the end and gets 404.
        if (!schemas && req.method == "DELETE") {
            lakehouses_.erase(it);
            lk.unlock();
            ex.respond(204);
            return;
        }
    }
    // This point is reached by routes the fake does not know and by lakehouse methods it does not
    // serve; strict mode records them as unexpected.
    lk.unlock();
    unexpected(req);
    not_found(ex);
}

}  // namespace vexamoor::testsupport
