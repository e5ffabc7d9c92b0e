// The fake platform's credentials and their grants, Workspace secrets, static
// updates of credentials and Connections, publish attempts with rollback,
// executions with their logs, sandbox sessions and problem reports.
//
// The Tenant has two fixed credentials: "c0000000-0000-4000-8000-000000000001"
// (an API key that static updates may change) and "...-000000000002" (OAuth,
// which static updates refuse). Every Workspace has two executions whose ids
// are the Workspace id with the first group replaced: "e1000000" (running) and
// "e2000000" (completed). Grants, secrets, static-update revisions, publish
// attempts, cancellations and ended sandbox sessions are kept from creation on.
// Secret values are kept but never answered. Scripted routes (override_route,
// handle) still answer first.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "json/value.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "testsupport/fakeplatform/fake_platform_util.h"
#include "uuid/uuid.h"

namespace vexamoor::testsupport {
namespace {

using namespace fakeutil;

// Answers 409 through the shared detail error shape, while refusal below sends a code and message
// envelope instead.
void conflict(Exchange& ex, const std::string& detail) { fakeutil::detail_error(ex, 409, detail); }

// Every created_at and updated_at in this area uses this one fixed timestamp, so answers stay the
// same between runs.
const char* kCreated = "2024-01-02T03:04:05Z";
// The tenant user of the fake's own Tenant: every seeded token acts as it, so
// the rollbacks it requests are recorded as its own.
const char* kRequester = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";

// Static-update revisions are 64 lower-case hexadecimal digits; the n-th one of
// a credential ends in n.
std::string revision_number(unsigned long long n) {
    // Holds 64 digits plus the terminating NUL. snprintf pads with zeros, so revision_number(1) is
    // 63 zeros followed by "1", and revision_number(16) ends in "10".
    char buf[65];
    std::snprintf(buf, sizeof buf, "%064llx", n);
    return buf;
}

// A Tenant credential. The oauth flag picks the provider in answers and makes static updates
// refuse it; revision starts at the first static-update revision and changes only through
// apply_update.
struct Credential {
    std::string id, slug, name, type, auth_method;
    bool allow_reveal = false, has_config = false, oauth = false;
    std::string revision = revision_number(1);
    std::string base_url = "https://api.warehouse.example", inject_header = "X-Api-Key";
};

// Links one credential to one Workspace; serve_credentials keeps at most one grant for each pair.
struct CredentialGrant {
    std::string id, credential_id, workspace_id;
};

// A Workspace secret. workspace_name is copied at creation and not refreshed; slug is derived from
// the name once and stays when the secret is renamed.
struct Secret {
    std::string id, workspace_id, workspace_name, name, slug;
    std::map<std::string, std::string> fields;  // key to value; values are never answered
};

// The static-update state of one Connection in one Workspace.
struct StaticConnection {
    // These defaults are what a Connection reports the first time a Workspace asks, since
    // serve_static creates the entry on first lookup.
    std::string name = "Payments", revision = revision_number(1);
};

// A rollback publish attempt. state is "activating" until the attempt is read by id once, then
// "succeeded"; generation counts a Workspace's attempts from 1.
struct Attempt {
    std::string id, workspace_id, manifest_id, publication_id, state;
    int64_t generation = 0;
};

// All mutable state of this area, shared by every handler; each handler that reads or changes it
// holds mu while doing so.
struct SecretsState {
    std::mutex mu;
    std::vector<Credential> credentials;
    std::vector<CredentialGrant> grants;
    std::vector<Secret> secrets;
    // The key joins Connection id and Workspace id, so each Workspace has its own name and
    // revision for the same Connection.
    std::map<std::string, StaticConnection> connections;  // "<connection>/<workspace>"
    std::vector<Attempt> attempts;
    std::set<std::string> cancelled_executions;
    std::set<std::string> ended_sandboxes;
    // Count of problem reports filed so far; the n-th report gets identifier RPT-000n for n below
    // 10.
    int reports = 0;
};


bool is_uuid(const std::string& s) { return uuid::is_canonical(s); }

// Splits "/api/<collection>/<id><rest>" into id and rest.
bool split(const std::string& path, const std::string& prefix, std::string& id, std::string& rest) {
    // rfind at position 0 is a prefix test. Example with prefix "/api/secrets/":
    // "/api/secrets/abc/x" gives id "abc" and rest "/x", and "/api/secrets/abc" gives rest "".
    if (path.rfind(prefix, 0) != 0) return false;
    const std::string tail = path.substr(prefix.size());
    const size_t slash = tail.find('/');
    id = tail.substr(0, slash);
    // rest keeps its leading slash, so callers compare it with "/grants" or "/static"; with no
    // further slash it is empty.
    rest = slash == std::string::npos ? "" : tail.substr(slash);
    // An empty id, as in "/api/secrets/" or "/api/secrets//x", makes the split return false.
    return !id.empty();
}

// --- credentials and grants ---------------------------------------------------------

json::Value credential_json(const Credential& c) {
    // allow_reveal appears only when true, while has_config is always present; provider_id follows
    // the oauth flag.
    json::Value v;
    v.set("id", c.id);
    v.set("slug", c.slug);
    v.set("name", c.name);
    v.set("type", c.type);
    v.set("auth_method", c.auth_method);
    v.set("status", "active");
    if (c.allow_reveal) v.set("allow_reveal", true);
    v.set("has_config", c.has_config);
    v.set("description", "kept on the platform only");
    v.set("created_by", kOwner);
    v.set("provider_id", c.oauth ? "crm" : "warehouse");
    v.set("test_status", "ok");
    v.set("created_at", kCreated);
    v.set("updated_at", kCreated);
    return v;
}

json::Value credential_grant_json(const CredentialGrant& g) {
    json::Value v;
    v.set("id", g.id);
    // The grant slug is "grant-" plus the first eight characters of the grant id.
    v.set("slug", "grant-" + g.id.substr(0, 8));
    v.set("credential_id", g.credential_id);
    v.set("workspace_id", g.workspace_id);
    v.set("granted_by", kOwner);
    v.set("created_at", kCreated);
    v.set("updated_at", kCreated);
    return v;
}

Credential* find_credential(SecretsState& st, const std::string& id) {
    for (auto& c : st.credentials) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

void serve_credentials(Exchange& ex, SecretsState& st, const std::vector<FakeWorkspace>& workspaces) {
    const RecordedRequest& req = ex.request();
    std::lock_guard lk(st.mu);
    // The list is paged by the page and size query parameters, which default to 1 and 50.
    if (req.path == "/api/credentials" && req.method == "GET") {
        return ex.respond(200, kJSON,
                          json::compact(page_json(st.credentials, int_param(req.target, "page", 1),
                                                  int_param(req.target, "size", 50), credential_json)));
    }
    std::string id, rest;
    // The split result is ignored: a path without an id leaves id empty, which matches no
    // credential and answers not_found.
    split(req.path, "/api/credentials/", id, rest);
    Credential* cred = find_credential(st, id);
    // An unknown credential answers 404 before the method is checked, so a bad id never gets 405.
    if (!cred) return not_found(ex);
    if (rest == "/grants" && req.method == "GET") {
        json::Value list = json::Value::array();
        for (const auto& g : st.grants) {
            if (g.credential_id == id) list.push_back(credential_grant_json(g));
        }
        return ex.respond(200, kJSON, json::compact(list));
    }
    if (rest == "/grants" && req.method == "POST") {
        // Checks run in order: UUID form (invalid), Workspace existence (404), then an existing
        // grant for the same pair (409).
        const std::string ws = str_member(body_object(req), "workspace_id");
        if (!is_uuid(ws)) return invalid(ex, "workspace_id must be a UUID");
        if (!find_workspace(workspaces, ws)) return not_found(ex);
        for (const auto& g : st.grants) {
            if (g.credential_id == id && g.workspace_id == ws) {
                return conflict(ex, "credential " + cred->slug + " is already granted");
            }
        }
        // New grants are appended, so a credential's grants are listed in creation order.
        st.grants.push_back({uuid::random_string(), id, ws});
        return ex.respond(201, kJSON, json::compact(credential_grant_json(st.grants.back())));
    }
    if (rest.rfind("/grants/", 0) == 0 && req.method == "DELETE") {
        // "/grants/" is eight characters, so the remainder is the grant id. A grant of another
        // credential is not found even when its id matches.
        const std::string grant = rest.substr(8);
        auto it = std::find_if(st.grants.begin(), st.grants.end(),
                               [&](const CredentialGrant& g) { return g.id == grant && g.credential_id == id; });
        if (it == st.grants.end()) return not_found(ex);
        st.grants.erase(it);
        return ex.respond(204);
    }
    // Any other rest or method on a known credential, such as "/foo", gets 405.
    fakeutil::method_not_allowed(ex);
}

// --- static updates -------------------------------------------------------------------

json::Value static_field_json(const char* key, const char* label, const char* type, bool secret, const char* group) {
    json::Value f;
    f.set("key", key);
    f.set("label", label);
    f.set("input_type", type);
    f.set("secret", secret);  // non-secret fields say so explicitly
    // A field is required exactly when it is secret, so api_key is required and region is not.
    f.set("required", secret);
    f.set("group", group);
    return f;
}

// The contract (or, with result_only, the result) of a static update.
json::Value static_json(const std::string& id, const std::string& workspace, const std::string& ref,
                        const std::string& name, const std::string& revision, int64_t affected,
                        const json::Value& provider, bool routing, bool result_only) {
    // Connections pass provider "payments" and routing false; credentials pass a null provider and
    // routing true.
    json::Value v;
    v.set("credential_id", id);
    // A request without a workspace_id query leaves workspace_id out of the answer.
    if (!workspace.empty()) v.set("workspace_id", workspace);
    v.set("ref", ref);
    v.set("name", name);
    v.set("revision", revision);
    v.set("affected_grants", affected);
    // PATCH answers stop here with ids, name, revision and affected count; GET answers go on with
    // the field contract.
    if (result_only) return v;
    v.set("provider_id", provider);
    v.set("auth_method", "api_key");
    v.set("routing_editable", routing);
    json::Value fields = json::Value::array();
    fields.push_back(static_field_json("api_key", "API key", "secret", true, "credentials"));
    json::Value region = static_field_json("region", "Region", "choice", false, "connection_config");
    region.set("choices", json::Value(json::Array{json::Value("eu"), json::Value("us")}));
    region.set("default", "eu");
    fields.push_back(region);
    v.set("fields", fields);
    return v;
}

// Checks an update body against the current revision and applies its name;
// false when it answered a refusal.
bool apply_update(Exchange& ex, std::string& name, std::string& revision, bool routing_editable) {
    // Checks run in order: revision present and text, routing fields only where editable, then
    // revision equality. The first refusal answers, and nothing has changed by then.
    const json::Value in = body_object(ex.request());
    if (!in.is_object() || !in.find("revision") || !in.find("revision")->is_string()) {
        invalid(ex, "revision is required");
        return false;
    }
    // Presence alone refuses, so even a null base_url counts as an attempt to edit routing.
    if (!routing_editable && (in.find("base_url") || in.find("allowed_hosts") || in.find("inject_header"))) {
        invalid(ex, "routing is not editable");
        return false;
    }
    // A revision that does not match answers 409 with code stale_revision, in the same envelope
    // refusal() builds.
    if (str_member(in, "revision") != revision) {
        json::Value e;
        e.set("code", "stale_revision");
        e.set("message", "the credential changed since revision " + str_member(in, "revision"));
        json::Value v;
        v.set("error", e);
        ex.respond(409, kJSON, json::compact(v));
        return false;
    }
    // Only a text name is applied; other members are accepted and dropped. The revision moves on
    // even when no name is given.
    if (const json::Value* n = in.find("name"); n && n->is_string()) name = n->as_string();
    // The last 16 hex digits are parsed and raised by one. Example: a revision ending "0f" becomes
    // one ending "10"; starting from revision_number(1), two updates give revision_number(3).
    revision = revision_number(std::stoull(revision.substr(48), nullptr, 16) + 1);
    return true;
}

void serve_static(Exchange& ex, SecretsState& st, const std::vector<FakeWorkspace>& workspaces, bool connection,
                  const std::string& id) {
    const RecordedRequest& req = ex.request();
    // The Workspace is checked before the method and before locking; a well-formed but unknown id
    // answers 404.
    const std::string ws = query_param(req.target, "workspace_id");
    if (!ws.empty() && !is_uuid(ws)) return invalid(ex, "workspace_id must be a UUID");
    if (!ws.empty() && !find_workspace(workspaces, ws)) return not_found(ex);
    if (req.method != "GET" && req.method != "PATCH") {
        return fakeutil::method_not_allowed(ex);
    }
    std::lock_guard lk(st.mu);
    if (connection) {
        if (ws.empty()) return invalid(ex, "workspace_id is required");
        // operator[] creates the default entry on first use, so a GET for any Connection id in a
        // known Workspace succeeds and the entry is kept.
        StaticConnection& conn = st.connections[id + "/" + ws];
        // When apply_update returns false it has already answered. Connections refuse routing
        // fields.
        if (req.method == "PATCH" && !apply_update(ex, conn.name, conn.revision, false)) return;
        return ex.respond(200, kJSON,
                          json::compact(static_json(id, ws, "payments", conn.name, conn.revision, 0,
                                                    json::Value("payments"), false, req.method == "PATCH")));
    }
    Credential* cred = find_credential(st, id);
    if (!cred) return not_found(ex);
    // OAuth credentials are refused as invalid before any PATCH body is read.
    if (cred->oauth) return invalid(ex, "static updates need a non-OAuth credential");
    if (req.method == "PATCH" && !apply_update(ex, cred->name, cred->revision, true)) return;
    int64_t affected = 0;
    // Counts this credential's grants, limited to one Workspace when workspace_id is given.
    // Example: grants in two Workspaces give 2 without workspace_id and 1 with either one.
    for (const auto& g : st.grants) {
        if (g.credential_id == id && (ws.empty() || g.workspace_id == ws)) ++affected;
    }
    ex.respond(200, kJSON,
               json::compact(static_json(id, ws, cred->slug, cred->name, cred->revision, affected, json::Value(),
                                         true, req.method == "PATCH")));
}

// --- secrets --------------------------------------------------------------------------

json::Value secret_json(const Secret& s) {
    // Only the field keys are answered, in the map's sorted order; the values stay in the state.
    json::Value keys = json::Value::array();
    for (const auto& [k, _] : s.fields) keys.push_back(k);
    json::Value v;
    v.set("id", s.id);
    v.set("slug", s.slug);
    v.set("name", s.name);
    v.set("workspace_id", s.workspace_id);
    v.set("workspace_name", s.workspace_name);
    v.set("field_keys", keys);
    v.set("status", "active");
    v.set("created_at", kCreated);
    return v;
}

bool name_taken(const SecretsState& st, const std::string& workspace, const std::string& name,
                const std::string& except) {
    // except leaves the secret being renamed out of the check, so keeping its own name is allowed.
    // Names are unique within a Workspace only.
    return std::any_of(st.secrets.begin(), st.secrets.end(), [&](const Secret& s) {
        return s.workspace_id == workspace && s.name == name && s.id != except;
    });
}

void serve_secrets(Exchange& ex, SecretsState& st, const std::vector<FakeWorkspace>& workspaces) {
    const RecordedRequest& req = ex.request();
    std::lock_guard lk(st.mu);
    if (req.path == "/api/secrets" && req.method == "GET") {
        // workspace_id is a filter and is not validated; an unknown one yields an empty list.
        const std::string ws = query_param(req.target, "workspace_id");
        json::Value list = json::Value::array();
        for (const auto& s : st.secrets) {
            if (ws.empty() || s.workspace_id == ws) list.push_back(secret_json(s));
        }
        return ex.respond(200, kJSON, json::compact(list));
    }
    if (req.path == "/api/secrets" && req.method == "POST") {
        const json::Value in = body_object(req);
        const json::Value* fields = in.is_object() ? in.find("fields") : nullptr;
        const std::string ws = str_member(in, "workspace_id");
        // A non-UUID workspace or missing or non-object fields answer invalid before the Workspace
        // is looked up.
        if (!is_uuid(ws) || !fields || !fields->is_object()) return invalid(ex, "workspace_id and fields are required");
        const FakeWorkspace* w = find_workspace(workspaces, ws);
        if (!w) return not_found(ex);
        Secret s;
        s.id = uuid::random_string();
        s.workspace_id = ws;
        s.workspace_name = w->name;
        s.name = str_member(in, "name");
        // A missing or empty name becomes "secret-" plus the first eight characters of the new id.
        if (s.name.empty()) s.name = "secret-" + s.id.substr(0, 8);
        s.slug = s.name;
        // Only spaces change: the name "My key" gives the slug "My-key".
        std::replace(s.slug.begin(), s.slug.end(), ' ', '-');
        for (const auto& m : fields->as_object()) {
            // A non-text value refuses the whole secret; nothing is stored yet, because push_back
            // comes after every check.
            if (!m.value.is_string()) return invalid(ex, "field values must be texts");
            s.fields[m.key] = m.value.as_string();
        }
        // The name check comes after the field check, so a body that is both malformed and a
        // duplicate answers invalid.
        if (name_taken(st, ws, s.name, "")) return conflict(ex, "a secret with this name already exists");
        st.secrets.push_back(s);
        return ex.respond(201, kJSON, json::compact(secret_json(s)));
    }
    std::string id, rest;
    // Only "/api/secrets/<id>" with nothing after it names a secret; deeper paths answer 404
    // whatever the method.
    if (!split(req.path, "/api/secrets/", id, rest) || !rest.empty()) return not_found(ex);
    auto it = std::find_if(st.secrets.begin(), st.secrets.end(), [&](const Secret& s) { return s.id == id; });
    if (req.method == "PATCH") {
        const json::Value in = body_object(req);
        const std::string ws = str_member(in, "workspace_id");
        // Presence of name is checked here; an empty name is refused next with its own message.
        if (!is_uuid(ws) || !in.find("name")) return invalid(ex, "name and workspace_id are required");
        // A secret that belongs to another Workspace answers 404, as if it did not exist.
        if (it == st.secrets.end() || it->workspace_id != ws) return not_found(ex);
        const std::string name = str_member(in, "name");
        if (name.empty()) return invalid(ex, "name must not be empty");
        if (name_taken(st, ws, name, id)) return conflict(ex, "a secret with this name already exists");
        it->name = name;
        return ex.respond(200, kJSON, json::compact(secret_json(*it)));
    }
    if (req.method == "DELETE") {
        // DELETE takes workspace_id from the query, not from a body.
        const std::string ws = query_param(req.target, "workspace_id");
        if (!is_uuid(ws)) return invalid(ex, "workspace_id is required");
        if (it == st.secrets.end() || it->workspace_id != ws) return not_found(ex);
        st.secrets.erase(it);
        return ex.respond(204);
    }
    // GET on a single secret also ends here with 405.
    fakeutil::method_not_allowed(ex);
}

// --- publish attempts -------------------------------------------------------------------

json::Value attempt_json(const Attempt& a) {
    json::Value v;
    v.set("id", a.id);
    v.set("workspace_id", a.workspace_id);
    v.set("kind", "rollback");
    v.set("state", a.state);
    // Every attempt reports the same requesting tenant user.
    v.set("requested_by", kRequester);
    v.set("deployment_manifest_id", a.manifest_id);
    v.set("publication_id", a.publication_id);
    v.set("pointer_generation", a.generation);
    v.set("created_at", kCreated);
    v.set("updated_at", kCreated);
    // finished_at appears only once the attempt has succeeded.
    if (a.state == "succeeded") v.set("finished_at", "2024-01-02T03:05:00Z");
    return v;
}

// Sends the given status with {"error": {"code", "message"}} as the body.
void refusal(Exchange& ex, int status, const std::string& code, const std::string& message) {
    json::Value e;
    e.set("code", code);
    e.set("message", message);
    json::Value v;
    v.set("error", e);
    ex.respond(status, kJSON, json::compact(v));
}

// Serves "/api/workspaces/<id>/publish/..."; false when the path is not one.
bool serve_publish(Exchange& ex, SecretsState& st, const std::vector<FakeWorkspace>& workspaces) {
    const RecordedRequest& req = ex.request();
    std::string ws, rest;
    // Other paths under "/api/workspaces/" return false, so later routes can still answer them.
    if (!split(req.path, "/api/workspaces/", ws, rest) || rest.rfind("/publish/", 0) != 0) return false;
    // "/publish/" is nine characters; what is then "latest", "rollback" or an attempt id.
    const std::string what = rest.substr(9);
    if (!find_workspace(workspaces, ws)) {
        refusal(ex, 404, "workspace_not_found", "Workspace not found");
        return true;
    }
    std::lock_guard lk(st.mu);
    // latest ends as this Workspace's most recently created attempt, or null when it has none.
    Attempt* latest = nullptr;
    for (auto& a : st.attempts) {
        if (a.workspace_id == ws) latest = &a;
    }
    if (what == "latest" && req.method == "GET") {
        // With no attempt the body is the JSON literal null, with status 200. Reading latest never
        // moves an attempt on.
        ex.respond(200, kJSON, latest ? json::compact(attempt_json(*latest)) : "null");
        return true;
    }
    if (what == "rollback" && req.method == "POST") {
        const std::string manifest = str_member(body_object(req), "deployment_manifest_id");
        // A malformed manifest id is refused before the in-progress check.
        if (!is_uuid(manifest)) {
            invalid(ex, "deployment_manifest_id must be a UUID");
            return true;
        }
        // Only an activating latest attempt blocks; once it has been read by id it has succeeded
        // and a new rollback may start.
        if (latest && latest->state == "activating") {
            refusal(ex, 409, "publish_in_progress", "a publication of this Workspace is already in progress");
            return true;
        }
        Attempt a{uuid::random_string(), ws, manifest, uuid::random_string(), "activating",
                  latest ? latest->generation + 1 : 1};
        st.attempts.push_back(a);
        json::Value v;
        v.set("attempt", attempt_json(a));
        // The new attempt is answered with 202 inside an "attempt" member.
        ex.respond(202, kJSON, json::compact(v));
        return true;
    }
    if (req.method == "GET") {
        for (auto& a : st.attempts) {
            if (a.id == what && a.workspace_id == ws) {
                // Each read moves an activating attempt on to its end.
                json::Value v = attempt_json(a);
                // v was built before the change, so the first read still shows activating and the
                // second shows succeeded with finished_at.
                if (a.state == "activating") a.state = "succeeded";
                ex.respond(200, kJSON, json::compact(v));
                return true;
            }
        }
        refusal(ex, 404, "publish_attempt_not_found", "publish attempt not found");
        return true;
    }
    // POST to any name other than rollback, and every other method, gets 405.
    fakeutil::method_not_allowed(ex);
    return true;
}

// --- executions, sandboxes and reports ----------------------------------------------------

struct FakeExecution {
    // Executions are rebuilt from the Workspace list on each request; only their cancellations are
    // kept in the state.
    std::string id, workspace_id;
    bool running = false;
};

std::vector<FakeExecution> executions_of(const std::vector<FakeWorkspace>& workspaces, const std::string& only) {
    std::vector<FakeExecution> out;
    for (const auto& w : workspaces) {
        if (!only.empty() && w.id != only) continue;
        // Workspace ids that are not 36 characters long get no executions.
        if (w.id.size() != 36) continue;
        // The first eight characters are replaced: a Workspace "abcdef01-2222-..." gives
        // "e1000000-2222-..." (running) and "e2000000-2222-..." (completed).
        out.push_back({"e1000000" + w.id.substr(8), w.id, true});
        out.push_back({"e2000000" + w.id.substr(8), w.id, false});
    }
    return out;
}

json::Value execution_json(const FakeExecution& e, bool cancelled) {
    json::Value v;
    v.set("id", e.id);
    v.set("workspace_id", e.workspace_id);
    v.set("type", e.running ? "job" : "invoke");
    // Cancellation changes only the status; type and trigger stay those of the running job.
    v.set("status", cancelled ? "cancelled" : e.running ? "running" : "completed");
    v.set("trigger_source", e.running ? "user" : "schedule");
    v.set("created_at", kCreated);
    v.set("updated_at", kCreated);
    // Only completed executions carry duration, record counts and completed_at.
    if (!e.running) {
        v.set("duration_ms", 1200);
        v.set("records_read", 10);
        v.set("records_written", 5);
        v.set("completed_at", "2024-01-02T03:04:06Z");
    }
    return v;
}

// One level per log line index; the five entries match the fixed total of five lines.
const char* kLevels[] = {"info", "debug", "warning", "error", "info"};

void serve_executions(Exchange& ex, SecretsState& st, const std::vector<FakeWorkspace>& workspaces) {
    const RecordedRequest& req = ex.request();
    std::lock_guard lk(st.mu);
    if (req.path == "/api/executions" && req.method == "GET") {
        // An empty workspace_id lists the executions of all Workspaces; it is not validated.
        const auto all = executions_of(workspaces, query_param(req.target, "workspace_id"));
        auto v = page_json(all, int_param(req.target, "page", 1), int_param(req.target, "size", 50),
                           [&](const FakeExecution& e) {
                               return execution_json(e, st.cancelled_executions.count(e.id) > 0);
                           });
        return ex.respond(200, kJSON, json::compact(v));
    }
    // Routes for a single execution search all Workspaces, so the execution id alone finds it.
    const auto all = executions_of(workspaces, "");
    auto find = [&](const std::string& id) -> const FakeExecution* {
        for (const auto& e : all) {
            if (e.id == id) return &e;
        }
        return nullptr;
    };
    if (req.path == "/api/execution-logs" && req.method == "GET") {
        const std::string id = query_param(req.target, "execution_id");
        const int64_t limit = int_param(req.target, "limit", 100), offset = int_param(req.target, "offset", 0);
        // limit must be positive and offset non-negative; execution_id must be a canonical UUID.
        if (!is_uuid(id) || limit <= 0 || offset < 0) return invalid(ex, "execution_id, limit and offset are invalid");
        if (!find(id)) return not_found(ex);
        const int64_t total = 5;
        json::Value items = json::Value::array();
        for (int64_t i = offset; i < std::min(total, offset + limit); ++i) {
            json::Value l;
            // Line ids are random on each request, so reading again gives new ids.
            l.set("id", uuid::random_string());
            l.set("execution_id", id);
            l.set("timestamp", "2024-01-02T03:04:0" + std::to_string(i) + "Z");
            l.set("level", kLevels[i]);
            l.set("message", "step " + std::to_string(i + 1));
            l.set("truncated", false);
            items.push_back(l);
        }
        json::Value v;
        v.set("items", items);
        v.set("total_count", total);
        // next_offset appears only while lines remain: offset 0 with limit 2 gives 2, offset 3
        // with limit 2 gives none.
        if (offset + limit < total) v.set("next_offset", offset + limit);
        return ex.respond(200, kJSON, json::compact(v));
    }
    std::string id, rest;
    // The split result is ignored; an empty id matches no execution and answers not_found.
    split(req.path, "/api/executions/", id, rest);
    const FakeExecution* e = find(id);
    if (!e) return not_found(ex);
    const bool cancelled = st.cancelled_executions.count(id) > 0;
    if (rest.empty() && req.method == "GET") return ex.respond(200, kJSON, json::compact(execution_json(*e, cancelled)));
    if (rest == "/cancel" && req.method == "POST") {
        // Completed or already cancelled executions answer 409, so a second cancel is refused.
        if (!e->running || cancelled) return conflict(ex, "execution is not running");
        st.cancelled_executions.insert(id);
        return ex.respond(202, kJSON, json::compact(execution_json(*e, true)));
    }
    fakeutil::method_not_allowed(ex);
}

void serve_sandbox(Exchange& ex, SecretsState& st, const std::string& id) {
    // Sandboxes are never created here; any UUID may be ended, once.
    if (ex.request().method != "DELETE") return fakeutil::method_not_allowed(ex);
    if (!is_uuid(id)) return invalid(ex, "session_id must be a UUID");
    std::lock_guard lk(st.mu);
    // insert reports false for an id already ended, so a second DELETE answers 404.
    if (!st.ended_sandboxes.insert(id).second) return not_found(ex);
    ex.respond(204);
}

void serve_report(Exchange& ex, SecretsState& st, const std::string& origin) {
    const json::Value in = body_object(ex.request());
    const json::Value* body = in.is_object() ? in.find("body") : nullptr;
    // body is optional but must be text when present; both cases use the subject message.
    // Validation runs before the lock.
    if (str_member(in, "subject").empty() || (body && !body->is_string())) return invalid(ex, "subject is required");
    std::lock_guard lk(st.mu);
    char id[32];
    // The counter rises under the lock, so each report gets its own number; the first is RPT-0001,
    // and past 9999 more digits appear.
    std::snprintf(id, sizeof id, "RPT-%04d", ++st.reports);
    json::Value v;
    v.set("identifier", id);
    // The link is built on the fake's own origin.
    v.set("url", origin + "/support/reports/" + id);
    ex.respond(201, kJSON, json::compact(v));
}

// Serves the routes of this area; false when the request is not one of them.
bool serve_area(Exchange& ex, SecretsState& st, const std::vector<FakeWorkspace>& workspaces,
                const std::string& origin) {
    const RecordedRequest& req = ex.request();
    const std::string& path = req.path;
    std::string id, rest;
    // A credential's "/static" goes to serve_static; every other credentials path, the list
    // included, goes to serve_credentials.
    if (path == "/api/credentials" || path.rfind("/api/credentials/", 0) == 0) {
        if (split(path, "/api/credentials/", id, rest) && rest == "/static") {
            serve_static(ex, st, workspaces, false, id);
        } else {
            serve_credentials(ex, st, workspaces);
        }
        return true;
    }
    // Only "/api/connections/<id>/static" is served here; other Connection paths are left to other
    // routes.
    if (split(path, "/api/connections/", id, rest) && rest == "/static") {
        serve_static(ex, st, workspaces, true, id);
        return true;
    }
    if (path == "/api/secrets" || path.rfind("/api/secrets/", 0) == 0) {
        serve_secrets(ex, st, workspaces);
        return true;
    }
    // Publish paths are tried before executions; serve_publish returns true for every path it
    // answers.
    if (serve_publish(ex, st, workspaces)) return true;
    if (path == "/api/executions" || path == "/api/execution-logs" || path.rfind("/api/executions/", 0) == 0) {
        serve_executions(ex, st, workspaces);
        return true;
    }
    // Only "/api/sandboxes/<id>" with nothing after the id is served.
    if (split(path, "/api/sandboxes/", id, rest) && rest.empty()) {
        serve_sandbox(ex, st, id);
        return true;
    }
    // Only POST files a report; other methods fall through to false.
    if (path == "/api/report" && req.method == "POST") {
        serve_report(ex, st, origin);
        return true;
    }
    return false;
}

}  // namespace

void FakePlatform::install_secrets_routes() {
    // The state lives in a shared pointer captured by the handler, so it lasts as long as the
    // handler and is shared by all its calls.
    auto state = std::make_shared<SecretsState>();
    // Aggregate order is id, slug, name, type, auth_method; revision and the other members keep
    // their defaults.
    Credential key{"c0000000-0000-4000-8000-000000000001", "warehouse-key", "Warehouse key", "api_key", "api_key"};
    key.allow_reveal = true;
    key.has_config = true;
    // The second credential is OAuth, so static updates refuse it.
    Credential crm{"c0000000-0000-4000-8000-000000000002", "crm", "CRM", "oauth2", "oauth2_code"};
    crm.oauth = true;
    state->credentials = {key, crm};
    // view supplies the current Workspace list and origin on each call; a false result means this
    // area has no such route.
    chain_bearer_area([state](Exchange& ex, const FakeAreaView& view) {
        return serve_area(ex, *state, view.workspaces, view.origin);
    });
}

}  // namespace vexamoor::testsupport
