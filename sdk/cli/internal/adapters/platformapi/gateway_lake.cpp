// Gateway operations on Lakehouses and their schemas.
#include "adapters/platformapi/call_helpers.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/generated.h"
#include "adapters/platformapi/lake_records.h"

namespace vexamoor::platformapi {

// Converts one generated Lakehouse answer into the port record. Both ids become text through
// str(). Absent optional members get fixed defaults: a missing schema count becomes 0, and a
// missing workspace name or description becomes an empty string. The record is passed as the
// per-item mapper to mapped_page and mapped_record, so every Lakehouse read in this file goes
// through it.
ports::Lakehouse lakehouse_record(const LakehouseRead& l) {
    ports::Lakehouse out;
    out.ID = l.Id.str();
    out.Name = l.Name;
    out.Slug = l.Slug;
    out.SchemaCount = l.SchemaCount.value_or(0);
    out.WorkspaceID = l.WorkspaceId.str();
    out.WorkspaceName = l.WorkspaceName.value_or("");
    out.Description = l.Description.value_or("");
    return out;
}

// Shared by ListLakehouses and ListDataLakehouses, which differ only in workspace_noun. That noun
// appears in the UUID error, as in "Workspace id \"x\" is not a UUID". The origin is checked
// before the workspace id here, so a bad origin is reported even when the id is bad too.
errs::Result<ports::LakehousePage> read_lakehouse_page(ports::HTTPClient& http, const ctx::Context& c,
                                                      const std::string& origin, const std::string& token,
                                                      const std::string& workspace_id, int64_t page, int64_t size,
                                                      std::string_view workspace_noun) {
    // client_with refuses an unusable origin, such as one with user info or a query string, before
    // any request is built.
    VX_ASSIGN_OR_RETURN(auto client, client_with(http, origin));
    ReadLakehousesParams params;
    params.Page = page;
    params.Size = size;
    // An empty id means no filter: WorkspaceId stays unset and the request target carries no
    // workspace_id. Page 0 and size 0 are still sent, giving "?page=0&size=0".
    if (!workspace_id.empty()) {
        VX_ASSIGN_OR_RETURN(params.WorkspaceId, parse_uuid_arg(workspace_id, workspace_noun));
    }
    auto r = client.ReadLakehousesWithResponse(c, &params, {bearer(token)});
    // Every transport error is reported as the same network failure for the context; the specific
    // error is dropped.
    if (!r.ok()) return network_failure(c);
    // mapped_page reads the 200 answer and maps each item with lakehouse_record, so status and
    // shape checks are shared with the file listing.
    return mapped_page(*r, r->JSON200, lakehouse_record);
}

errs::Result<ports::LakehousePage> Gateway::ListLakehouses(const ctx::Context& c, const std::string& origin,
                                                           const std::string& token, const std::string& workspace_id,
                                                           int64_t page, int64_t size) {
    // The lower-case noun keeps this listing's error text distinct from the one used for name
    // resolution.
    return read_lakehouse_page(http_, c, origin, token, workspace_id, page, size, "workspace");
}

errs::Result<ports::Lakehouse> Gateway::CreateLakehouse(const ctx::Context& c, const std::string& origin,
                                                        const std::string& token, const ports::LakehouseCreate& in) {
    // Unlike the listing, the id is parsed before the origin is checked, so a bad workspace id
    // wins over a bad origin.
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(in.WorkspaceID, "workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    platformapi::LakehouseCreate body;
    body.Description = in.Description;
    body.Name = in.Name;
    body.WorkspaceId = workspace;
    auto r = client.CreateLakehouseWithResponse(c, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Creation reads only the 201 answer; the created record goes through the same mapper as
    // reads.
    return mapped_record(*r, r->JSON201, lakehouse_record);
}

errs::Result<ports::Lakehouse> Gateway::Lakehouse(const ctx::Context& c, const std::string& origin,
                                                  const std::string& token, const std::string& lakehouse_id) {
    // The id is checked first, so a malformed id never reaches the network.
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(lakehouse_id, "lakehouse"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ReadLakehouseWithResponse(c, id, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    return mapped_record(*r, r->JSON200, lakehouse_record);
}

errs::Status Gateway::DeleteLakehouse(const ctx::Context& c, const std::string& origin, const std::string& token,
                                      const std::string& lakehouse_id) {
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(lakehouse_id, "lakehouse"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.DeleteLakehouseWithResponse(c, id, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Only 204 counts as success. Any other status, including 200 with a body, goes to api_error
    // with the raw body.
    if (r->StatusCode() != 204) return api_error(r->StatusCode(), r->Body);
    return {};
}

errs::Result<std::vector<ports::LakehouseSchema>> Gateway::LakehouseSchemas(const ctx::Context& c,
                                                                            const std::string& origin,
                                                                            const std::string& token,
                                                                            const std::string& lakehouse_id,
                                                                            int64_t size) {
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(lakehouse_id, "lakehouse"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    ReadLakehouseSchemasParams params;
    // Only the size is sent and a single request is made, so the result holds just the schemas of
    // that one answer, with no paging.
    params.Size = size;
    auto r = client.ReadLakehouseSchemasWithResponse(c, id, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // A missing 200 body, whether from another status or an unreadable answer, becomes an API
    // error from the status and body.
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    std::vector<ports::LakehouseSchema> out;
    // An answer without items yields an empty list, not a failure.
    if (r->JSON200->Items) {
        for (const auto& s : *r->JSON200->Items) {
            // Fields are filled in order: id, name, slug, description. A missing description
            // becomes an empty string.
            out.push_back({s.Id.str(), s.Name, s.Slug, s.Description.value_or("")});
        }
    }
    return out;
}

}  // namespace vexamoor::platformapi
