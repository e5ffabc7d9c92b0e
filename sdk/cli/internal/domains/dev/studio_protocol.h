// The Studio Protocol, version 1: the handshake, the status document (the
// loop's identity and the state of every App, Function and Query, built in
// one pass under the loop lock), the choice of the App to show, the preview
// frame check, and the target a Studio presents.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/dev/loop.h"
#include "json/record.h"
#include "ports/http_server.h"
#include "timeutil/time.h"

namespace vexamoor::dev {

// The latest instant RFC 3339 can write; later expiries are held here.
inline constexpr int64_t kLatestRFC3339UnixSeconds = 253402300799;  // 9999-12-31T23:59:59Z
// The lifetime of a presented target that names none.
inline constexpr int64_t kDefaultPresentSeconds = 600;

struct LakehouseStatus {
    std::string id, slug, name, sqlCatalogAlias;
    VX_FIELDS(LakehouseStatus, VX_F(id, "id"), VX_F(slug, "slug"), VX_F(name, "name"),
              VX_F(sqlCatalogAlias, "sql_catalog_alias"))
};

struct WorkspaceStatus {
    std::string root;  // the last element of the checkout root
    std::optional<std::string> workspaceID;
    int64_t contractVersion = 0;
    std::optional<std::string> sourceSHA;
    std::optional<bool> dirty;
    bool authenticated = false;
    std::optional<std::string> defaultLakehouse;
    std::vector<LakehouseStatus> lakehouses;
    VX_FIELDS(WorkspaceStatus, VX_F(root, "root"), VX_F(workspaceID, "workspace_id"),
              VX_F(contractVersion, "contract_version"), VX_F(sourceSHA, "source_sha"), VX_F(dirty, "dirty"),
              VX_F(authenticated, "authenticated"), VX_F(defaultLakehouse, "default_lakehouse"),
              VX_F(lakehouses, "lakehouses"))
};

struct AppStatus {
    std::string slug, title, state;
    std::optional<std::string> detail;
    std::optional<std::string> previewURL;
    std::optional<int64_t> port;
    int64_t restarts = 0;
    bool supported = false;
    bool generatedClientStale = false;
    std::vector<workspacemodel::Diagnostic> diagnostics;
    VX_FIELDS(AppStatus, VX_F(slug, "slug"), VX_F(title, "title"), VX_F(state, "state"), VX_F(detail, "detail"),
              VX_F(previewURL, "preview_url"), VX_F(port, "port"), VX_F(restarts, "restarts"),
              VX_F(supported, "supported"), VX_F(generatedClientStale, "generated_client_stale"),
              VX_F(diagnostics, "diagnostics"))
};

struct RouteStatus {
    std::string method, path;
    VX_FIELDS(RouteStatus, VX_F(method, "method"), VX_F(path, "path"))
};

struct FunctionStatus {
    std::string slug, state;
    std::optional<std::string> detail;
    bool http = false, deliberate = false, sync = false;
    std::optional<int64_t> port;
    int64_t restarts = 0;
    std::string restartPolicy;  // "restart", "halted" or "disabled"
    std::vector<RouteStatus> routes;
    std::vector<workspacemodel::Diagnostic> diagnostics;
    VX_FIELDS(FunctionStatus, VX_F(slug, "slug"), VX_F(state, "state"), VX_F(detail, "detail"), VX_F(http, "http"),
              VX_F(deliberate, "deliberate"), VX_F(sync, "sync"), VX_F(port, "port"), VX_F(restarts, "restarts"),
              VX_F(restartPolicy, "restart_policy"), VX_F(routes, "routes"), VX_F(diagnostics, "diagnostics"))
};

struct QueryStatus {
    std::string slug, path;
    VX_FIELDS(QueryStatus, VX_F(slug, "slug"), VX_F(path, "path"))
};

struct StatusDocument {
    int64_t protocolVersion = 1;
    std::string studioInstanceID;
    int64_t workspaceGeneration = 0;
    std::string contentDigest;
    bool ready = false;
    std::string devServerURL;
    std::string riskNote;
    WorkspaceStatus workspace;
    std::optional<std::string> selectedApp;
    std::vector<AppStatus> apps;
    std::vector<FunctionStatus> functions;
    std::vector<QueryStatus> queries;
    std::vector<workspacemodel::Diagnostic> diagnostics;
    VX_FIELDS(StatusDocument, VX_F(protocolVersion, "protocol_version"), VX_F(studioInstanceID, "studio_instance_id"),
              VX_F(workspaceGeneration, "workspace_generation"), VX_F(contentDigest, "content_digest"),
              VX_F(ready, "ready"), VX_F(devServerURL, "dev_server_url"), VX_F(riskNote, "risk_note"),
              VX_F(workspace, "workspace"), VX_F(selectedApp, "selected_app"), VX_F(apps, "apps"),
              VX_F(functions, "functions"), VX_F(queries, "queries"), VX_F(diagnostics, "diagnostics"))
};

// What a Studio asks to show: an App route or the Studio itself.
struct PreviewTarget {
    std::string kind;  // "app" or "studio"
    std::optional<std::string> app;
    std::string route;
    std::optional<std::string> focus;
    VX_FIELDS(PreviewTarget, VX_F(kind, "kind"), VX_F(app, "app"), VX_F(route, "route"), VX_F(focus, "focus"))
};

struct PresentedTarget {
    std::string id;  // "target-" and 16 hexadecimal characters
    PreviewTarget target;  // as the Studio sent it
    std::string studioInstanceID;
    int64_t workspaceGeneration = 0;
    std::string contentDigest;
    std::optional<std::string> previewURL;
    std::string expiresAt;  // RFC 3339, UTC, whole seconds
    timeutil::Time expires;  // the same instant
    VX_FIELDS(PresentedTarget, VX_F(id, "id"), VX_F(target, "target"), VX_F(studioInstanceID, "studio_instance_id"),
              VX_F(workspaceGeneration, "workspace_generation"), VX_F(contentDigest, "content_digest"),
              VX_F(previewURL, "preview_url"), VX_F(expiresAt, "expires_at"))
};

// The status document; statusDocumentLocked expects the loop lock held.
StatusDocument statusDocument(loop& l);
StatusDocument statusDocumentLocked(loop& l);

// now + seconds, held at 9999-12-31T23:59:59Z, in whole seconds.
timeutil::Time presentExpiry(const timeutil::Time& now, int64_t seconds);

// The Studio handlers; each authenticates the request first.
void handleStudioHandshake(loop& l, const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w);
void handleStudioStatus(loop& l, const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w);
void handleStudioSelect(loop& l, const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w);
void handleStudioFrameCheck(loop& l, const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w);
void handleStudioPresent(loop& l, const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w);
void handleStudioPresentGet(loop& l, const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w);

}  // namespace vexamoor::dev
