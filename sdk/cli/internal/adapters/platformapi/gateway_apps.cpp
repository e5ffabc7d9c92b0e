// Gateway operations on Apps, the Workspace flow graph (lineage) and the
// shortcut grants of a consuming Lakehouse.
#include <optional>

#include "adapters/platformapi/call_helpers.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/generated.h"
#include "clierr/clierr.h"
#include "ports/failure.h"

namespace vexamoor::platformapi {
namespace {

// An absent UUID becomes the empty string, so each port record carries "" instead of an optional.
std::string uuid_text(const std::optional<UUID>& u) { return u ? u->str() : std::string(); }

// A time as the platform's own listings write it: seconds, then six digits of
// microseconds only when there are any (cut, not rounded), then the offset as
// "+hh:mm" (never "Z").
std::string python_iso_format(const timeutil::Time& t) { return ports::AppTimeText(t); }

// An absent time is "", and a present one goes through the listing format above.
std::string time_text(const std::optional<timeutil::Time>& t) { return t ? python_iso_format(*t) : std::string(); }

// The enum's wire text is copied as it is, so a value such as "something-new" passes through
// unchanged, and an absent enum gives "".
template <class E>
std::string enum_text(const std::optional<E>& e) {
    return e ? e->value : std::string();
}

// Every optional field of the answer maps to "" when missing. Id, Name, WorkspaceId and UpdatedAt
// are used directly, so they are always filled.
ports::App app_record(const AppRead& a) {
    ports::App out;
    out.ID = a.Id.str();
    out.Name = a.Name;
    out.ItemID = a.ItemId.value_or("");
    out.WorkspaceID = a.WorkspaceId.str();
    out.Description = a.Description.value_or("");
    // UpdatedAt is always formatted; for example, "2025-01-03T06:05:06.12+02:00" comes out as
    // "2025-01-03T06:05:06.120000+02:00".
    out.UpdatedAt = python_iso_format(a.UpdatedAt);
    out.WorkspaceName = a.WorkspaceName.value_or("");
    out.Kind = enum_text(a.Kind);
    out.EntryPath = a.EntryPath.value_or("");
    out.PublicationState = enum_text(a.PublicationState);
    out.PublishedAppID = uuid_text(a.PublishedAppId);
    out.PublishedHost = a.PublishedHost.value_or("");
    out.PublishedURL = a.PublishedUrl.value_or("");
    out.PublicationID = uuid_text(a.PublicationId);
    out.DeploymentManifestID = uuid_text(a.DeploymentManifestId);
    out.PublishedAt = time_text(a.PublishedAt);
    out.PublishedSourceSHA = a.PublishedSourceSha.value_or("");
    out.BuildID = uuid_text(a.BuildId);
    out.BuildStatus = enum_text(a.BuildStatus);
    out.BuildErrorSummary = a.BuildErrorSummary.value_or("");
    out.BuildFinishedAt = time_text(a.BuildFinishedAt);
    return out;
}

// Mode and Status are read directly and copied as their raw wire text. Of the identifiers, only
// the consumer user id may be absent, and then it becomes "".
ports::ShortcutGrant shortcut_grant(const ShortcutGrantRead& g) {
    ports::ShortcutGrant out;
    out.ID = g.Id.str();
    out.Alias = g.Alias;
    // A missing tables list leaves Tables empty; a present one keeps its schema and table pairs in
    // server order.
    if (g.Tables) {
        for (const auto& t : *g.Tables) out.Tables.push_back({t.SourceSchema, t.SourceTable});
    }
    out.SourceLakehouseID = g.SourceLakehouseId.str();
    out.SourceWorkspaceID = g.SourceWorkspaceId.str();
    out.Mode = g.Mode.value;
    out.Status = g.Status.value;
    out.OwnerTenantUserID = g.OwnerTenantUserId.str();
    out.ConsumerTenantUserID = uuid_text(g.ConsumerTenantUserId);
    return out;
}

// Every edge failure uses the general failure code and a public message, so the exact text is what
// the user sees and what find_safe_message returns.
errs::Error bad_edge(errs::Message message) { return ports::NewPublicFailure(clierr::kFailure, std::move(message)); }

// The edges of a flow graph, each decoded by its "origin"; the first bad
// element fails the whole graph.
errs::Result<std::vector<ports::FlowEdge>> flow_edges(const std::vector<FlowGraphRead_Edges_Item>& items) {
    std::vector<ports::FlowEdge> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        // The discriminator fails when an element or its "origin" has the wrong JSON type, as with
        // 7, an array, or origin 5. An element of null, or one with no origin or a null origin,
        // does not fail here; it ends in the unknown-origin branch.
        auto origin = item.Discriminator();
        if (!origin.ok()) return bad_edge("the server returned an invalid Flow graph edge");
        ports::FlowEdge e;
        // The match is exact and case-sensitive, so "Declared", "" and "inferred" all fall to the
        // unknown-origin failure.
        if (*origin == "declared") {
            auto d = item.AsFlowDeclaredEdge();
            if (!d.ok()) return bad_edge("the server returned an invalid declared Flow graph edge");
            e.Origin = "declared";
            // Declared edges fill Kind, FromID and ToID and leave Source and Target empty.
            // Observed edges do the reverse, so Origin tells which fields hold data.
            e.Kind = d->Kind.value;
            e.FromID = d->FromId;
            e.ToID = d->ToId;
        } else if (*origin == "observed") {
            auto o = item.AsFlowObservedEdge();
            if (!o.ok()) return bad_edge("the server returned an invalid observed Flow graph edge");
            e.Origin = "observed";
            // Only Source and Target are copied from an observed edge, and either may be absent.
            // The other observed fields are checked by the decode but not kept.
            e.Source = o->Source.value_or("");
            e.Target = o->Target.value_or("");
        } else {
            return bad_edge("the server returned an unknown Flow graph edge origin");
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

errs::Result<ports::AppPage> Gateway::ListApps(const ctx::Context& c, const std::string& origin,
                                               const std::string& token, const std::string& workspace_id,
                                               int64_t page, int64_t size) {
    // The origin is checked before the workspace id, so a bad origin is reported first when both
    // are bad.
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    ReadAppsParams params;
    params.Page = page;
    params.Size = size;
    // An empty workspace_id means no filter, and no workspace_id goes into the query.
    if (!workspace_id.empty()) {
        // The query carries the parsed UUID's text, so an upper-case argument is sent in lower
        // case.
        VX_ASSIGN_OR_RETURN(params.WorkspaceId, parse_uuid_arg(workspace_id, "workspace"));
    }
    auto r = client.ReadAppsWithResponse(c, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // mapped turns an answer without a decoded 200 body into an error from the status. A
    // text/plain 200, for example, fails as "the server returned HTTP 200".
    return mapped(*r, r->JSON200, [](const auto& b) { return page_of(b, app_record); });
}

errs::Result<ports::App> Gateway::App(const ctx::Context& c, const std::string& origin, const std::string& token,
                                      const std::string& app_id) {
    // Here the id is checked before the origin, the reverse of ListApps.
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(app_id, "app"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ReadAppWithResponse(c, id, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    return mapped(*r, r->JSON200, app_record);
}

errs::Result<ports::FlowGraph> Gateway::WorkspaceFlowGraph(const ctx::Context& c, const std::string& origin,
                                                           const std::string& token,
                                                           const std::string& workspace_id) {
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ReadWorkspaceFlowGraphWithResponse(c, id, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Any answer without a decoded 200 body goes to api_error with its status and raw body.
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    ports::FlowGraph out;
    // A missing nodes or edges list yields an empty vector, not a failure.
    if (r->JSON200->Nodes) {
        for (const auto& n : *r->JSON200->Nodes) {
            // Node kind is copied as wire text, and a missing schema name becomes "".
            out.Nodes.push_back({n.Id, n.Kind.value, n.Label, n.SchemaName.value_or("")});
        }
    }
    if (r->JSON200->Edges) {
        // One bad edge fails the whole call, and the nodes already mapped are discarded.
        VX_ASSIGN_OR_RETURN(out.Edges, flow_edges(*r->JSON200->Edges));
    }
    return out;
}

errs::Result<std::vector<ports::ShortcutGrant>> Gateway::ListShortcutGrants(const ctx::Context& c,
                                                                            const std::string& origin,
                                                                            const std::string& token,
                                                                            const std::string& lakehouse_id) {
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(lakehouse_id, "lakehouse"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ListShortcutGrantsWithResponse(c, id, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    std::vector<ports::ShortcutGrant> out;
    if (r->JSON200->Grants) {
        for (const auto& g : *r->JSON200->Grants) out.push_back(shortcut_grant(g));
    }
    return out;
}

errs::Result<ports::ShortcutGrant> Gateway::CreateShortcutGrant(const ctx::Context& c, const std::string& origin,
                                                                const std::string& token,
                                                                const std::string& lakehouse_id,
                                                                const ports::ShortcutGrantCreate& in) {
    // The checks run in a fixed order: consuming lakehouse id, then source lakehouse id, then
    // origin. The first failure returns before any request is made.
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(lakehouse_id, "lakehouse"));
    VX_ASSIGN_OR_RETURN(auto source, parse_uuid_arg(in.SourceLakehouseID, "source lakehouse"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    CreateShortcutGrantRequest body;
    body.Alias = in.Alias;
    body.SourceLakehouseId = source;
    platformapi::ShortcutGrantTable table;
    table.SourceSchema = in.SourceSchema;
    table.SourceTable = in.SourceTable;
    // The request always lists exactly one table, though the wire field is a list.
    body.Tables = std::vector<platformapi::ShortcutGrantTable>{table};
    auto r = client.CreateShortcutGrantWithResponse(c, id, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Only a 201 with a decoded body counts as created; a 200 fails.
    return mapped_record(*r, r->JSON201, shortcut_grant);
}

errs::Status Gateway::DeleteShortcutGrant(const ctx::Context& c, const std::string& origin, const std::string& token,
                                          const std::string& lakehouse_id, const std::string& grant_id) {
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(lakehouse_id, "lakehouse"));
    VX_ASSIGN_OR_RETURN(auto grant, parse_uuid_arg(grant_id, "shortcut grant"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.DeleteShortcutGrantWithResponse(c, id, grant, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Only 204 is success; any other status, including 200, goes to api_error.
    if (r->StatusCode() != 204) return api_error(r->StatusCode(), r->Body);
    return {};
}

}  // namespace vexamoor::platformapi
