/*
 * Serves the Studio Protocol endpoints on the loop: handshake, status, App selection, frame check,
 * and presenting a preview target and reading it back. Each handler first passes
 * requireStudioAuth, then decodes a JSON body where one is needed. It reads or changes loop state
 * only while holding l.mu and writes the answer after releasing it. statusDocumentLocked builds
 * the status snapshot from the loop's plan and its supervised processes and expects l.mu held,
 * while statusDocument takes the lock around it. The presented target lives on the loop as a
 * shared pointer that readers copy under the lock and inspect afterwards.
 */
#include "domains/dev/studio_protocol.h"

#include <algorithm>

#include "domains/dev/access.h"
#include "domains/dev/addressing.h"
#include "domains/dev/frame_check.h"
#include "domains/dev/runs.h"
#include "domains/dev/session_record.h"
#include "domains/dev/studio_auth.h"
#include "errs/error.h"

namespace vexamoor::dev {

namespace {

// Empty strings become nullopt so the JSON answer carries null instead of "".
std::optional<std::string> textOrNull(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// Trailing slashes are dropped except for a lone "/", then the text after the last slash is kept.
// For example, "/a/b/" gives "b", "/" gives "/", and "name" gives "name".
std::string lastPathElement(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

std::string appHost(const loop& l) { return l.host.empty() ? std::string("127.0.0.1") : l.host; }

const char* const kUnauthenticatedFunction =
    "the CLI is not authenticated; run `vexamoor auth login` and restart `vexamoor dev` to serve HTTP Functions";

struct handshakeBody {
    int64_t protocolVersion = 0;
    std::string client;  // read, not used
    VX_FIELDS(handshakeBody, VX_F(protocolVersion, "protocol_version"), VX_F(client, "client"))
};

struct selectBody {
    std::string app;
    VX_FIELDS(selectBody, VX_F(app, "app"))
};

struct frameCheckBody {
    std::string url;
    VX_FIELDS(frameCheckBody, VX_F(url, "url"))
};

struct presentBody {
    PreviewTarget target;
    int64_t expiresInSeconds = 0;
    VX_FIELDS(presentBody, VX_F(target, "target"), VX_F(expiresInSeconds, "expires_in_seconds"))
};

}  // namespace

// `ready` starts as plan.Resolved and is cleared by any App not in the ready state, any supervised
// Function not ready, and any HTTP Function without an entry (unless --no-functions). An App
// defaults to the problem state until its process reports otherwise. An entry with no process
// keeps that state but still gets its port and preview URL.
StatusDocument statusDocumentLocked(loop& l) {
    StatusDocument doc;
    doc.protocolVersion = kStudioProtocolVersion;
    doc.studioInstanceID = l.instanceID;
    doc.workspaceGeneration = l.generation;
    doc.contentDigest = l.generationDigest;
    doc.devServerURL = l.brokerOrigin;
    doc.riskNote = riskNote(l.options);

    const Plan& plan = l.plan;
    auto& ws = doc.workspace;
    ws.root = lastPathElement(l.root);
    ws.workspaceID = textOrNull(l.workspaceID);
    ws.contractVersion = plan.ContractVersion;
    ws.sourceSHA = textOrNull(l.sourceSHA);
    ws.dirty = l.dirty;
    ws.authenticated = l.currentSession.has_value();
    ws.defaultLakehouse = textOrNull(l.defaultLakehouse);
    ws.lakehouses.reserve(l.lakehouseCatalog.size());
    for (const auto& e : l.lakehouseCatalog) ws.lakehouses.push_back({e.id, e.slug, e.name, e.sqlCatalogAlias});
    doc.selectedApp = textOrNull(l.selectedApp);
    doc.diagnostics = plan.WorkspaceDiagnostics;
    bool ready = plan.Resolved;

    const std::string host = appHost(l);
    doc.apps.reserve(plan.Apps.size());
    for (const auto& app : plan.Apps) {
        AppStatus s;
        s.slug = app.Slug;
        s.title = app.Title;
        s.supported = app.Supported;
        if (auto stale = l.generatedStale.find(app.Slug); stale != l.generatedStale.end()) {
            s.generatedClientStale = stale->second;
        }
        s.diagnostics = app.Diagnostics;
        s.state = kStateProblem;
        if (!app.Supported) s.detail = textOrNull(app.Problem);
        if (auto it = l.apps.find(app.Slug); it != l.apps.end()) {
            if (it->second.process) {
                auto view = it->second.process->Status();
                s.state = view.state;
                s.detail = textOrNull(view.detail);
                s.restarts = view.restarts;
            }
            s.port = it->second.port;
            s.previewURL = devURL(host, it->second.port, "/");
        }
        if (s.state != kStateReady) ready = false;
        doc.apps.push_back(std::move(s));
    }
    // Sorting by slug makes the answer's order independent of plan order and the order the
    // processes were registered in.
    std::sort(doc.apps.begin(), doc.apps.end(), [](const AppStatus& a, const AppStatus& b) { return a.slug < b.slug; });

    doc.functions.reserve(plan.Functions.size());
    for (const auto& fn : plan.Functions) {
        FunctionStatus s;
        s.slug = fn.Slug;
        s.http = fn.HTTP;
        s.deliberate = fn.Deliberate;
        s.sync = fn.Sync;
        s.routes.reserve(fn.Routes.size());
        for (const auto& route : fn.Routes) s.routes.push_back({route.Method, route.Path});
        s.diagnostics = fn.Diagnostics;
        // A Function with no supervised entry that is neither disabled nor HTTP keeps this ready
        // state and does not affect `ready`.
        s.state = kStateReady;
        s.restartPolicy = "restart";
        if (auto it = l.functions.find(fn.Slug); it != l.functions.end()) {
            if (it->second.process) {
                auto view = it->second.process->Status();
                s.state = view.state;
                s.detail = textOrNull(view.detail);
                s.restarts = view.restarts;
                if (it->second.process->Halted()) s.restartPolicy = "halted";
            }
            s.port = it->second.port;
            if (s.state != kStateReady) ready = false;
        } else if (l.options.NoFunctions) {
            s.state = kStateStopped;
            s.detail = "disabled by --no-functions";
            s.restartPolicy = "disabled";
        } else if (fn.HTTP) {
            s.state = kStateProblem;
            ready = false;
            // The missing-login message takes precedence over any recorded runtime error.
            if (!l.currentSession) {
                s.detail = kUnauthenticatedFunction;
            } else if (l.runtimeError) {
                s.detail = textOrNull(errs::text(l.runtimeError));
            }
        }
        doc.functions.push_back(std::move(s));
    }
    std::sort(doc.functions.begin(), doc.functions.end(),
              [](const FunctionStatus& a, const FunctionStatus& b) { return a.slug < b.slug; });

    doc.queries.reserve(plan.Queries.size());
    for (const auto& q : plan.Queries) doc.queries.push_back({q.Slug, q.Path});
    doc.ready = ready;
    return doc;
}

StatusDocument statusDocument(loop& l) {
    std::lock_guard lk(l.mu);
    return statusDocumentLocked(l);
}

// The check is done by subtraction so start + seconds is never computed when it would pass the
// latest RFC 3339 instant. For example, with start ten seconds before that limit and seconds = 20,
// 20 > 10, so the result is clamped to the limit.
timeutil::Time presentExpiry(const timeutil::Time& now, int64_t seconds) {
    const int64_t start = now.unix_seconds();
    if (start >= kLatestRFC3339UnixSeconds || seconds > kLatestRFC3339UnixSeconds - start) {
        return timeutil::Time::from_unix(kLatestRFC3339UnixSeconds);
    }
    return timeutil::Time::from_unix(start + seconds);
}

void handleStudioHandshake(loop& l, const ctx::Context&, ports::ServerRequest& r, ports::ResponseWriter& w) {
    if (!requireStudioAuth(l, w, r)) return;
    handshakeBody body;
    if (!decodeJSONBody(w, r, body)) return;
    // Only one protocol version is accepted. A mismatch answers 409 with both the supported and
    // the requested version, so the client can report which side to upgrade.
    if (body.protocolVersion != kStudioProtocolVersion) {
        json::Value answer = json::Value::object();
        answer.set("code", "studio_protocol_upgrade_required");
        answer.set("message",
                   "this vexamoor dev speaks exactly one Studio Protocol version; upgrade the client or the CLI so "
                   "both speak the same version");
        answer.set("supported_version", kStudioProtocolVersion);
        answer.set("requested_version", static_cast<long long>(body.protocolVersion));
        writeJSON(w, 409, answer);
        return;
    }
    int64_t generation = 0;
    {
        std::lock_guard lk(l.mu);
        generation = l.generation;
    }
    json::Value answer = json::Value::object();
    answer.set("protocol_version", kStudioProtocolVersion);
    answer.set("studio_instance_id", l.instanceID);
    answer.set("workspace_generation", static_cast<long long>(generation));
    writeJSON(w, 200, answer);
}

void handleStudioStatus(loop& l, const ctx::Context&, ports::ServerRequest& r, ports::ResponseWriter& w) {
    if (!requireStudioAuth(l, w, r)) return;
    writeJSON(w, 200, statusDocument(l));
}

void handleStudioSelect(loop& l, const ctx::Context&, ports::ServerRequest& r, ports::ResponseWriter& w) {
    if (!requireStudioAuth(l, w, r)) return;
    selectBody body;
    if (!decodeJSONBody(w, r, body)) return;
    std::optional<StatusDocument> doc;
    {
        std::lock_guard lk(l.mu);
        const auto& apps = l.plan.Apps;
        // The slug must be one of the plan's Apps. Setting it and taking the snapshot under one
        // lock makes the returned document show this selection.
        if (std::any_of(apps.begin(), apps.end(), [&](const AppPlan& a) { return a.Slug == body.app; })) {
            l.selectedApp = body.app;
            doc = statusDocumentLocked(l);
        }
    }
    if (!doc) {
        writeBrokerError(w, 404, "unknown_app", "app %q is not part of this Workspace", body.app);
        return;
    }
    writeJSON(w, 200, *doc);
}

void handleStudioFrameCheck(loop& l, const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w) {
    if (!requireStudioAuth(l, w, r)) return;
    frameCheckBody body;
    if (!decodeJSONBody(w, r, body)) return;
    const std::string denial = localStudioFrameDenial(c, l, body.url);
    // A non-empty denial text means the URL may not be framed, and it is passed through as the 409
    // message.
    if (!denial.empty()) {
        writeBrokerError(w, 409, "app_preview_frame_denied", "%s", denial);
        return;
    }
    json::Value answer = json::Value::object();
    answer.set("url", body.url);
    writeJSON(w, 200, answer);
}

void handleStudioPresent(loop& l, const ctx::Context&, ports::ServerRequest& r, ports::ResponseWriter& w) {
    if (!requireStudioAuth(l, w, r)) return;
    presentBody body;
    if (!decodeJSONBody(w, r, body)) return;
    const PreviewTarget& target = body.target;
    // Only "app" targets get a preview URL; "studio" targets are stored with none.
    if (target.kind != "app" && target.kind != "studio") {
        writeBrokerError(w, 422, "target_invalid", "target.kind must be \"app\" or \"studio\"");
        return;
    }
    std::optional<std::string> previewURL;
    if (target.kind == "app") {
        if (!target.app) {
            writeBrokerError(w, 422, "target_invalid", "target.app is required for kind \"app\"");
            return;
        }
        std::optional<int> port;
        {
            std::lock_guard lk(l.mu);
            if (auto it = l.apps.find(*target.app); it != l.apps.end()) port = it->second.port;
        }
        if (!port) {
            writeBrokerError(w, 404, "unknown_app", "app %q has no running dev server", *target.app);
            return;
        }
        std::string route = target.route;
        // The route always gets a leading slash: "" becomes "/" and "x" becomes "/x".
        if (route.empty() || route.front() != '/') route.insert(route.begin(), '/');
        previewURL = devURL(appHost(l), *port, route);
    }
    // A zero or negative lifetime falls back to the default.
    const int64_t lifetime = body.expiresInSeconds > 0 ? body.expiresInSeconds : kDefaultPresentSeconds;

    auto presented = std::make_shared<PresentedTarget>();
    presented->id = "target-" + randomHex(8);
    presented->target = target;
    presented->previewURL = std::move(previewURL);
    {
        // Expiry, instance id, generation and digest are captured together under the lock, so a
        // later read can tell whether the workspace has moved on since presenting.
        std::lock_guard lk(l.mu);
        presented->expires = presentExpiry(l.studioClock(), lifetime);
        presented->expiresAt = presented->expires.rfc3339();
        presented->studioInstanceID = l.instanceID;
        presented->workspaceGeneration = l.generation;
        presented->contentDigest = l.generationDigest;
        l.presented = presented;
    }
    writeJSON(w, 200, *presented);
}

void handleStudioPresentGet(loop& l, const ctx::Context&, ports::ServerRequest& r, ports::ResponseWriter& w) {
    if (!requireStudioAuth(l, w, r)) return;
    std::shared_ptr<const PresentedTarget> presented;
    int64_t generation = 0;
    std::string digest;
    {
        std::lock_guard lk(l.mu);
        presented = l.presented;
        generation = l.generation;
        digest = l.generationDigest;
    }
    json::Value answer = json::Value::object();
    if (!presented) {
        answer.set("presented", nullptr);
        writeJSON(w, 200, answer);
        return;
    }
    std::string resolution = "stale";
    // Expiry is checked first, so an expired target reports "expired" even if it still matches.
    // Otherwise it is "live" only when instance, generation and digest all equal the current
    // values, and "stale" in every other case.
    if (l.studioClock() > presented->expires) {
        resolution = "expired";
    } else if (presented->studioInstanceID == l.instanceID && presented->workspaceGeneration == generation &&
               presented->contentDigest == digest) {
        resolution = "live";
    }
    answer.set("presented", json::to_json(*presented));
    answer.set("resolution", resolution);
    answer.set("current_generation", static_cast<long long>(generation));
    writeJSON(w, 200, answer);
}

}  // namespace vexamoor::dev
