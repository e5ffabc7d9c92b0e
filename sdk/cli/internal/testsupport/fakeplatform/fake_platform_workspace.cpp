// Workspace routes of the fake platform: reading, creating, changing and
// deleting Workspaces, with creation and deletion accepted for later
// completion (202, a "Location" of the operation and a "Retry-After" hint);
// the operations advance queued -> running -> succeeded with each read. Also
// the caller's viewer record, the repository, Git sessions, and the
// repositories themselves over git's http-backend for minted sessions.
#include <algorithm>
#include <memory>

#include "adapters/process/process.h"
#include "json/value.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "testsupport/git_http.h"
#include "testsupport/fakeplatform/fake_platform_util.h"
#include "uuid/uuid.h"

namespace vexamoor::testsupport {
namespace {

using fakeutil::kJSON;

const char kTenant[] = "0d1e2f30-4152-4637-8849-5a6b7c8d9eaf";
const char kViewer[] = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
const char kTime[] = "2024-01-02T03:04:05Z";
// The Tenant every Workspace of the fake belongs to (that of seeded tokens).
const char kTenantSlug[] = "acme";

// The lifecycle_state comes from the caller ("provisioning", "active" or "deleted" in the routes
// below), and both time stamps are fixed to kTime.
json::Value workspace_wire(const FakeWorkspace& w, const char* state) {
    json::Value v;
    v.set("id", w.id);
    v.set("name", w.name);
    v.set("display_name", w.display_name);
    v.set("description", w.description);
    v.set("member_count", w.member_count);
    v.set("lifecycle_state", state);
    v.set("created_at", kTime);
    v.set("updated_at", kTime);
    return v;
}

// status holds "queued", "running" or "succeeded" and is moved one step forward by each GET of the
// operation.
struct Operation {
    std::string id, workspace_id, kind, status;
};

// The requester is always the system, and retry_count is always 0.
json::Value operation_wire(const Operation& o) {
    json::Value requester;
    requester.set("id", "system");
    requester.set("kind", "system");
    json::Value v;
    v.set("id", o.id);
    v.set("workspace_id", o.workspace_id);
    v.set("tenant_id", kTenant);
    v.set("kind", o.kind);
    v.set("status", o.status);
    v.set("requester", requester);
    v.set("retry_count", 0);
    v.set("created_at", kTime);
    v.set("updated_at", kTime);
    return v;
}

// State the Workspace routes keep beside the platform's own.
struct WorkspaceState {
    // Create and delete operations, in order of creation, searched linearly by id.
    std::vector<Operation> operations;
    // The first body sent under a key is kept; a later request with the same key but a different
    // body gets 409.
    std::map<std::string, std::string> idempotency;  // key -> body first sent
    // Read by the git handler to decide which repository a Basic credential opens.
    std::map<std::string, std::string> git_sessions;  // minted token -> Workspace name
};

// Keeps lowercase letters and digits, lowers capitals, and turns each run of other characters into
// one '-'. No dash is added at the start, and trailing dashes are stripped. For example "My Team!"
// gives "my-team", and "!!!" gives "workspace".
std::string workspace_slug(std::string_view display) {
    std::string out;
    for (char ch : display) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
            out += ch;
        } else if (ch >= 'A' && ch <= 'Z') {
            out += char(ch - 'A' + 'a');
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? "workspace" : out;
}

// The commit a branch of a bare repository points at, or "" when there is none.
std::string repository_head(const std::string& git_dir, const std::string& branch) {
    // Runs git rev-parse --verify -q on the branch ref. A failed run or a nonzero exit, as for a
    // missing branch or an empty repository, yields "", and the trailing newline is stripped from
    // the commit.
    ports::ProcessRequest p;
    p.Executable = "git";
    p.Args = {"--git-dir=" + git_dir, "rev-parse", "--verify", "-q", "refs/heads/" + branch};
    process::OS os;
    auto r = os.Run(ctx::Context::background(), p);
    if (!r.ok() || r->ExitCode != 0) return "";
    std::string out = r->Stdout;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Location points at the operation route served below, and Retry-After is added only when
// retry_after is non-empty.
void accepted(Exchange& ex, const json::Value& workspace, const Operation& op, const std::string& retry_after) {
    json::Value body;
    body.set("operation", operation_wire(op));
    body.set("workspace", workspace);
    HeaderList headers = {{"Content-Type", "application/json"}, {"Location", "/api/workspace-operations/" + op.id}};
    if (!retry_after.empty()) headers.push_back({"Retry-After", retry_after});
    ex.respond(202, headers, json::compact(body));
}

}  // namespace

void FakePlatform::install_workspace_routes() {
    // Shared by both chained handlers, so the git handler sees the sessions the first handler
    // mints.
    auto state = std::make_shared<WorkspaceState>();
    // Serves the Workspace paths ahead of the platform's other routes; scripted
    // overrides and handlers and unauthenticated requests go the usual way.
    chain_area([this, state](Exchange& ex, const Handler& next) {
        const RecordedRequest& req = ex.request();
        const std::string& path = req.path;
        const std::string ws_prefix = "/api/workspaces/";
        const std::string op_prefix = "/api/workspace-operations/";
        // Creation needs POST on the exact path; every other route is claimed by prefix.
        const bool create = req.method == "POST" && path == "/api/workspaces";
        bool ours = create || path.rfind(ws_prefix, 0) == 0 || path.rfind(op_prefix, 0) == 0;
        bool authorised = false;
        {
            std::lock_guard lk(mu_);
            authorised = bearer_accepted_locked(req);
            // A request is handled here only when its path matches, its bearer token is accepted
            // and no scripted response covers it. mu_ is released before next runs.
            if (!ours || !authorised || scripted_locked(req)) {
                ours = false;
            }
        }
        if (!ours) {
            next(ex);
            return;
        }
        // A unique_lock lets each branch unlock before responding, so no answer is written while
        // mu_ is held.
        std::unique_lock lk(mu_);
        if (create) {
            auto in = json::parse(req.body);
            // display_name must be a string, while description is optional and read as "" when
            // absent or not a string.
            if (!in.ok() || !in->is_object() || !in->find("display_name") || !in->find("display_name")->is_string()) {
                lk.unlock();
                ex.respond(422, kJSON, R"({"detail":[{"loc":["body","display_name"],"msg":"field required","type":"value_error"}]})");
                return;
            }
            const std::string key = req.header("Idempotency-Key");
            if (!key.empty()) {
                auto [it, fresh] = state->idempotency.emplace(key, req.body);
                if (!fresh && it->second != req.body) {
                    lk.unlock();
                    ex.respond(409, kJSON,
                               R"({"error":{"code":"IDEMPOTENCY_KEY_REUSED","message":"key reused"}})");
                    return;
                }
            }
            FakeWorkspace w;
            w.id = uuid::random_string();
            w.display_name = fakeutil::str_member(*in, "display_name");
            w.name = workspace_slug(w.display_name);
            w.description = fakeutil::str_member(*in, "description");
            workspaces_.push_back(w);
            Operation op{uuid::random_string(), w.id, "provision", "queued"};
            state->operations.push_back(op);
            // Copied while still locked because the setter can change it from another thread.
            const std::string retry = lifecycle_retry_after_;
            lk.unlock();
            // The workspace is stored at once and reported as "provisioning" here, but a later GET
            // of it reports "active".
            accepted(ex, workspace_wire(w, "provisioning"), op, retry);
            return;
        }
        // The stored status advances one step per read, but the answer shows the status from
        // before the advance. A new operation therefore reads queued, then running, then
        // succeeded, with Retry-After 0.05 until succeeded.
        if (path.rfind(op_prefix, 0) == 0 && req.method == "GET") {
            const std::string id = path.substr(op_prefix.size());
            for (auto& op : state->operations) {
                if (op.id != id) continue;
                Operation now = op;
                if (op.status == "queued") {
                    op.status = "running";
                } else if (op.status == "running") {
                    op.status = "succeeded";
                }
                lk.unlock();
                HeaderList headers = kJSON;
                if (now.status != "succeeded") headers.push_back({"Retry-After", "0.05"});
                ex.respond(200, headers, json::compact(operation_wire(now)));
                return;
            }
            lk.unlock();
            ex.respond(404, kJSON, R"({"detail":"Not Found"})");
            return;
        }
        // Splits the id from any sub-path: "/api/workspaces/abc/repo" gives rest "abc" and sub
        // "/repo".
        std::string rest = path.substr(ws_prefix.size());
        std::string sub;
        if (const size_t slash = rest.find('/'); slash != std::string::npos) {
            sub = rest.substr(slash);
            rest.resize(slash);
        }
        // Any method or sub-path on an unknown id answers 404.
        auto it = std::find_if(workspaces_.begin(), workspaces_.end(), [&](const auto& w) { return w.id == rest; });
        if (it == workspaces_.end()) {
            lk.unlock();
            ex.respond(404, kJSON, R"({"detail":"Not Found"})");
            return;
        }
        if (sub.empty() && req.method == "GET") {
            auto body = workspace_wire(*it, "active");
            lk.unlock();
            ex.respond(200, kJSON, json::compact(body));
            return;
        }
        if (sub.empty() && req.method == "PATCH") {
            auto in = json::parse(req.body);
            if (!in.ok() || !in->is_object()) {
                lk.unlock();
                ex.respond(422, kJSON, R"({"detail":[{"loc":["body"],"msg":"invalid body","type":"value_error"}]})");
                return;
            }
            // Only string members are applied; other members and other types are ignored.
            if (const json::Value* d = in->find("display_name"); d && d->is_string()) it->display_name = d->as_string();
            if (const json::Value* d = in->find("description"); d && d->is_string()) it->description = d->as_string();
            auto body = workspace_wire(*it, "active");
            lk.unlock();
            ex.respond(200, kJSON, json::compact(body));
            return;
        }
        if (sub.empty() && req.method == "DELETE") {
            // Copied before erase, which invalidates it.
            const FakeWorkspace w = *it;
            workspaces_.erase(it);
            Operation op{uuid::random_string(), w.id, "delete", "queued"};
            state->operations.push_back(op);
            const std::string retry = lifecycle_retry_after_;
            lk.unlock();
            accepted(ex, workspace_wire(w, "deleted"), op, retry);
            return;
        }
        // The same viewer record is returned for every workspace.
        if (sub == "/viewer" && req.method == "GET") {
            lk.unlock();
            json::Value v;
            v.set("tenant_user_id", kViewer);
            v.set("display_name", "Test User");
            v.set("email", "test.user@example.com");
            v.set("access_level", "owner");
            ex.respond(200, kJSON, json::compact(v));
            return;
        }
        if (sub == "/repo" && req.method == "GET") {
            // Copied under the lock so git can run after mu_ is released.
            const std::string id = it->id, name = it->name, root = git_root_;
            lk.unlock();
            json::Value v;
            v.set("workspace_id", id);
            v.set("clone_url", server_.url("/git/" + std::string(kTenantSlug) + "/" + name + ".git"));
            v.set("default_branch", "main");
            // A served repository reports its own head (none while empty).
            if (root.empty()) {
                v.set("head_sha", "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
            } else {
                const std::string head = repository_head(root + "/" + kTenantSlug + "/" + name + ".git", "main");
                v.set("head_sha", head.empty() ? json::Value() : json::Value(head));
            }
            ex.respond(200, kJSON, json::compact(v));
            return;
        }
        if (sub == "/repo/git-session" && req.method == "POST") {
            // Each call mints a new token, so one workspace can hold several sessions.
            const std::string token = "git-" + uuid::random_string();
            state->git_sessions[token] = it->name;
            lk.unlock();
            json::Value v;
            v.set("token", token);
            v.set("expires_at", "2030-01-01T00:00:00Z");
            v.set("session_id", uuid::random_string());
            ex.respond(201, kJSON, json::compact(v));
            return;
        }
        lk.unlock();
        ex.respond(404, kJSON, R"({"detail":"Not Found"})");
    });

    // The repositories: "/git/acme/<name>.git/..." opens only to a Basic
    // credential holding a Git session minted for that Workspace.
    chain_area([this, state](Exchange& ex, const Handler& next) {
        const RecordedRequest& req = ex.request();
        const std::string prefix = "/git/";
        std::string root;
        {
            std::lock_guard lk(mu_);
            root = git_root_;
            // root is cleared, passing the request on, unless the path starts with "/git/", a root
            // is set and no script covers the request.
            if (req.path.rfind(prefix, 0) != 0 || root.empty() || scripted_locked(req)) root.clear();
        }
        if (root.empty()) {
            next(ex);
            return;
        }
        // Keeps the leading '/': "/git/acme/team.git/info/refs" becomes
        // "/acme/team.git/info/refs", giving name "team".
        const std::string path_info = req.path.substr(prefix.size() - 1);  // "/acme/<name>.git/..."
        const std::string repo_prefix = "/" + std::string(kTenantSlug) + "/";
        const size_t dot_git = path_info.find(".git/");
        std::string name;
        // Paths of any other shape leave name empty.
        if (path_info.rfind(repo_prefix, 0) == 0 && dot_git != std::string::npos) {
            name = path_info.substr(repo_prefix.size(), dot_git - repo_prefix.size());
        }
        bool allowed = false;
        {
            std::lock_guard lk(mu_);
            const std::string auth = req.header("Authorization");
            for (const auto& [token, workspace] : state->git_sessions) {
                // Any one session minted for this workspace name is enough, given as Basic base64
                // of "x-access-token:<token>".
                if (workspace == name && auth == "Basic " + base64("x-access-token:" + token)) allowed = true;
            }
        }
        if (!allowed) {
            // The WWW-Authenticate challenge tells a git client to retry with a Basic credential.
            ex.respond(401, {{"WWW-Authenticate", "Basic realm=\"VexaMoor Git\""}}, "authentication required\n");
            return;
        }
        serve_git_backend(ex, root, path_info, "x-access-token");
    });
}

// An empty root turns repository serving off and makes /repo report the fixed head.
void FakePlatform::serve_git(std::string root) {
    std::lock_guard lk(mu_);
    git_root_ = std::move(root);
}

// An empty value leaves Retry-After out of the 202 answers.
void FakePlatform::set_lifecycle_retry_after(std::string value) {
    std::lock_guard lk(mu_);
    lifecycle_retry_after_ = std::move(value);
}

}  // namespace vexamoor::testsupport
