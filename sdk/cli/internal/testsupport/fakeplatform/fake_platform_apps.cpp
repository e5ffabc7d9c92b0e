// The fake platform's Apps, Workspace flow graphs and shortcut grants. Every
// Workspace has one App whose id is derived from the Workspace's; the flow
// graph links that App to the tables of the Workspace's Lakehouses; grants
// live from their creation until they are deleted. Scripted routes
// (override_route, handle) still answer first.
#include <algorithm>
#include <memory>

#include "json/value.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "testsupport/fakeplatform/fake_platform_util.h"
#include "uuid/uuid.h"

namespace vexamoor::testsupport {
namespace {

using namespace fakeutil;

// Serves Apps, per-Workspace flow graphs and Lakehouse shortcut grants behind the bearer check,
// reading Workspaces and Lakehouses from the area view and keeping only grants in AppsState. Apps
// and flow graphs are rebuilt from the view on every request: an App's id is computed from its
// Workspace's id, and GET /api/apps/{id} finds the Workspace by computing that id for each one.
// Grants are created and listed under a consuming Lakehouse, an alias is unique within it, and
// DELETE removes one. Each grant holds ids copied at creation and the request's tables array as
// given.
struct ShareGrant {
    std::string id, consuming_lakehouse, alias, source_lakehouse, source_workspace, destination_workspace;
    json::Value tables;
};

// mu guards grants; the state is reached only through the shared_ptr captured at installation.
struct AppsState {
    std::mutex mu;
    std::vector<ShareGrant> grants;
};

using Snapshot = FakeAreaView;


// Replaces the first 8 characters of the Workspace id and keeps the rest, so "12345678-aaaa"
// becomes "a0000000-aaaa"; Workspace ids must be at least 8 characters, and they must differ after
// those 8 for App ids to differ.
std::string app_id(const std::string& workspace_id) { return "a0000000" + workspace_id.substr(8); }

// Only the id, names and Workspace fields vary; the other fields are fixed.
json::Value app_json(const FakeWorkspace& w) {
    json::Value v;
    v.set("id", app_id(w.id));
    v.set("name", w.name + "-dashboard");
    v.set("item_id", "apps/" + w.name + "-dashboard");
    v.set("workspace_id", w.id);
    v.set("workspace_name", w.name);
    v.set("workspace_display_name", w.display_name);
    v.set("description", "");
    v.set("kind", "source");
    v.set("entry_path", "app.py");
    v.set("publication_state", "unpublished");
    v.set("created_at", "2024-01-02T03:04:05Z");
    v.set("updated_at", "2024-01-02T03:04:05.123456789Z");
    return v;
}

// One app node, then an "events" table node for each schema of each of this Workspace's
// Lakehouses. For schemas s1 and s2 the edges are observed(s1), fk(s2 to s1), observed(s2),
// because each table after the first gets a declared fk edge to the one before it, across
// Lakehouses too.
json::Value flow_graph_json(const FakeWorkspace& w, const std::vector<FakeLakehouse>& lakehouses) {
    json::Value nodes = json::Value::array(), edges = json::Value::array();
    json::Value app;
    app.set("id", "app:" + app_id(w.id));
    app.set("kind", "app");
    app.set("label", w.name + "-dashboard");
    nodes.push_back(app);
    std::string previous;
    for (const auto& l : lakehouses) {
        if (l.workspace_id != w.id) continue;
        for (const auto& s : l.schemas) {
            const std::string id = "table:" + l.slug + "." + s + ".events";
            json::Value t;
            t.set("id", id);
            t.set("kind", "table");
            t.set("label", "events");
            t.set("schema_name", s);
            nodes.push_back(t);
            if (!previous.empty()) {
                json::Value fk;
                fk.set("origin", "declared");
                fk.set("kind", "fk");
                fk.set("from_id", id);
                fk.set("to_id", previous);
                edges.push_back(fk);
            }
            json::Value seen;
            seen.set("origin", "observed");
            // Observed edge ids are random, so two fetches of the same graph differ here.
            seen.set("id", uuid::random_string());
            // Runs record tables by their object-store name.
            seen.set("source", "s3://" + l.id + "." + l.slug + "." + s + ".events");
            seen.set("target", "app:" + app_id(w.id));
            seen.set("run_id", "run-1");
            seen.set("run_count", 3);
            seen.set("event_time", "2024-01-02T03:04:05Z");
            seen.set("first_seen_at", "2024-01-01T00:00:00Z");
            edges.push_back(seen);
            previous = id;
        }
    }
    json::Value v;
    v.set("nodes", nodes);
    v.set("edges", edges);
    return v;
}

// Mode, status, owner and timestamps are fixed; the rest comes from the grant.
json::Value share_grant_json(const ShareGrant& g) {
    json::Value v;
    v.set("id", g.id);
    v.set("alias", g.alias);
    v.set("tables", g.tables);
    v.set("source_lakehouse_id", g.source_lakehouse);
    v.set("source_workspace_id", g.source_workspace);
    v.set("consuming_lakehouse_id", g.consuming_lakehouse);
    v.set("destination_workspace_id", g.destination_workspace);
    v.set("mode", "read");
    v.set("status", "active");
    v.set("owner_tenant_user_id", kOwner);
    v.set("created_at", "2024-01-02T03:04:05Z");
    v.set("updated_at", "2024-01-02T03:04:05Z");
    return v;
}


// Searches every Lakehouse in the view, whatever its Workspace; the pointer is valid only while
// the view is.
const FakeLakehouse* find_lakehouse(const Snapshot& s, const std::string& id) {
    for (const auto& l : s.lakehouses) {
        if (l.id == id) return &l;
    }
    return nullptr;
}

// The body is validated before anything else, then the source Lakehouse must exist (404), then the
// alias must be free (409). The source may sit in any Workspace, and the destination Workspace is
// the consuming Lakehouse's.
void create_grant(Exchange& ex, AppsState& st, const Snapshot& s, const FakeLakehouse& consuming) {
    const json::Value in = fakeutil::body_object(ex.request());
    auto text = [&](const char* k) { return fakeutil::str_member(in, k); };
    const json::Value* tables = in.find("tables");
    const FakeLakehouse* source = find_lakehouse(s, text("source_lakehouse_id"));
    if (text("alias").empty() || !tables || !tables->is_array() || tables->as_array().empty()) {
        return fakeutil::validation_error(ex, "invalid body");
    }
    if (!source) return not_found(ex);
    std::lock_guard lk(st.mu);
    for (const auto& g : st.grants) {
        // The same alias under a different consuming Lakehouse is allowed.
        if (g.consuming_lakehouse == consuming.id && g.alias == text("alias")) {
            return ex.respond(409, kJSON, R"({"detail":"a shortcut with this alias already exists"})");
        }
    }
    ShareGrant g{uuid::random_string(), consuming.id, text("alias"), source->id, source->workspace_id,
            consuming.workspace_id, *tables};
    st.grants.push_back(g);
    ex.respond(201, kJSON, json::compact(share_grant_json(g)));
}

// Serves the routes of this area; false when the request is not one of them.
bool serve_apps(Exchange& ex, AppsState& st, const Snapshot& s) {
    const RecordedRequest& req = ex.request();
    const std::string& path = req.path;
    if (req.method == "GET" && path == "/api/apps") {
        // With no workspace_id every Workspace is listed; an unknown id gives an empty page.
        const std::string ws = query_param(req.target, "workspace_id");
        std::vector<FakeWorkspace> sel;
        for (const auto& w : s.workspaces) {
            if (ws.empty() || w.id == ws) sel.push_back(w);
        }
        // Paged by page_json; page defaults to 1 and size to 50.
        const json::Value v = fakeutil::page_json(sel, int_param(req.target, "page", 1),
                                                  int_param(req.target, "size", 50), app_json);
        ex.respond(200, kJSON, json::compact(v));
        return true;
    }
    if (req.method == "GET" && path.rfind("/api/apps/", 0) == 0) {
        // The rest after "/api/apps/" (10 characters) is the id, so a nested path matches no App
        // and gets 404 rather than passing on.
        const std::string id = path.substr(10);
        for (const auto& w : s.workspaces) {
            if (app_id(w.id) == id) {
                ex.respond(200, kJSON, json::compact(app_json(w)));
                return true;
            }
        }
        not_found(ex);
        return true;
    }
    const std::string ws_prefix = "/api/workspaces/", graph_suffix = "/flow-graph";
    // At least one character must sit between prefix and suffix; "/api/workspaces/w1/flow-graph"
    // gives id "w1".
    if (req.method == "GET" && path.rfind(ws_prefix, 0) == 0 && path.size() > ws_prefix.size() + graph_suffix.size() &&
        path.compare(path.size() - graph_suffix.size(), graph_suffix.size(), graph_suffix) == 0) {
        const std::string id = path.substr(ws_prefix.size(), path.size() - ws_prefix.size() - graph_suffix.size());
        for (const auto& w : s.workspaces) {
            if (w.id == id) {
                ex.respond(200, kJSON, json::compact(flow_graph_json(w, s.lakehouses)));
                return true;
            }
        }
        not_found(ex);
        return true;
    }
    const std::string lh_prefix = "/api/lakehouses/", grants = "/shortcut-grants";
    if (path.rfind(lh_prefix, 0) != 0) return false;
    const std::string rest = path.substr(lh_prefix.size());
    // The first occurrence splits the path; Lakehouse paths without the segment are left to other
    // handlers.
    const size_t at = rest.find(grants);
    if (at == std::string::npos) return false;
    const FakeLakehouse* consuming = find_lakehouse(s, rest.substr(0, at));
    const std::string tail = rest.substr(at + grants.size());
    if (!consuming) {
        not_found(ex);
        return true;
    }
    // The list comes wrapped as {"grants": [...]}, filtered to this consuming Lakehouse.
    if (tail.empty() && req.method == "GET") {
        json::Value list = json::Value::array();
        {
            std::lock_guard lk(st.mu);
            for (const auto& g : st.grants) {
                if (g.consuming_lakehouse == consuming->id) list.push_back(share_grant_json(g));
            }
        }
        json::Value v;
        v.set("grants", list);
        ex.respond(200, kJSON, json::compact(v));
        return true;
    }
    if (tail.empty() && req.method == "POST") {
        create_grant(ex, st, s, *consuming);
        return true;
    }
    // The grant must belong to this consuming Lakehouse, else 404; a second DELETE of the same id
    // also gets 404.
    if (tail.size() > 1 && tail[0] == '/' && req.method == "DELETE") {
        const std::string id = tail.substr(1);
        std::lock_guard lk(st.mu);
        auto it = std::find_if(st.grants.begin(), st.grants.end(), [&](const ShareGrant& g) {
            return g.id == id && g.consuming_lakehouse == consuming->id;
        });
        if (it == st.grants.end()) {
            not_found(ex);
        } else {
            st.grants.erase(it);
            ex.respond(204);
        }
        return true;
    }
    // Any other method or tail under an existing consuming Lakehouse, such as DELETE with no id,
    // gets 405.
    fakeutil::method_not_allowed(ex);
    return true;
}

}  // namespace

// The state is created once here and lives as long as the closure that holds it.
void FakePlatform::install_apps_routes() {
    auto state = std::make_shared<AppsState>();
    chain_bearer_area([state](Exchange& ex, const FakeAreaView& view) { return serve_apps(ex, *state, view); });
}

}  // namespace vexamoor::testsupport
