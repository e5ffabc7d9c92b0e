// Gateway operations of the lake service besides the query: table discovery,
// the Lakehouse listing used to resolve names, and the Lakehouse files
// (listing, deletion, download address and the three steps of an upload).
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/call_helpers.h"
#include "adapters/platformapi/generated.h"
#include "adapters/platformapi/lake_records.h"

namespace vexamoor::platformapi {

// Maps a generated file answer to the port record. SizeBytes is copied as it stands, so an answer
// without size_bytes leaves it empty rather than zero.
ports::LakeFile lake_file_record(const LakehouseFileRead& f) {
    ports::LakeFile out;
    out.ID = f.Id.str();
    out.LakehouseID = f.LakehouseId.str();
    out.Path = f.Path;
    out.Filename = f.Filename;
    out.SizeBytes = f.SizeBytes;
    return out;
}

// Flattens the discovery tree of Lakehouses, schemas and tables into one row per table, in answer
// order. Lakehouses and schemas with no tables add no rows. For example, Sales with raw(orders,
// v), an "empty" schema and gold(daily), plus a Lakehouse with no schemas, gives three rows:
// orders, v, daily.
errs::Result<std::vector<ports::LakeTable>> Gateway::DiscoverLake(const ctx::Context& c, const std::string& origin,
                                                                  const std::string& token) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    // The parameters are left at their defaults, so no filter is sent.
    GetLakeDiscoveryParams params;
    auto r = client.GetLakeDiscoveryWithResponse(c, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    std::vector<ports::LakeTable> out;
    // An answer with no Lakehouse list is an empty result, not an error.
    if (!r->JSON200->Lakehouses) return out;
    for (const auto& l : *r->JSON200->Lakehouses) {
        // A Lakehouse without a schema list is skipped rather than treated as malformed.
        if (!l.Schemas) continue;
        for (const auto& s : *l.Schemas) {
            if (!s.Tables) continue;
            for (const auto& t : *s.Tables) {
                ports::LakeTable row;
                // Each row repeats its Lakehouse and workspace identity, so a row can be used
                // without its parents.
                row.LakehouseID = l.LakehouseId.str();
                row.WorkspaceID = l.WorkspaceId.str();
                row.QualifiedRef = l.QualifiedRef;
                row.Lakehouse = l.LakehouseSlug;
                row.Schema = s.Name;
                row.Table = t.Name;
                row.Kind = t.Kind;
                // The row count stays optional; a view sent without row_count keeps Rows empty,
                // while an explicit 0 is kept as 0.
                row.Rows = t.RowCount;
                out.push_back(std::move(row));
            }
        }
    }
    return out;
}

errs::Result<ports::LakehousePage> Gateway::ListDataLakehouses(const ctx::Context& c, const std::string& origin,
                                                               const std::string& token,
                                                               const std::string& workspace_id, int64_t page,
                                                               int64_t size) {
    // The capitalised noun makes a bad id read as "Workspace id \"x\" is not a UUID".
    VX_ASSIGN_OR_RETURN(auto full, read_lakehouse_page(http_, c, origin, token, workspace_id, page, size, "Workspace"));
    // Name resolution reads only the items and the page count.
    ports::LakehousePage out;
    // Name resolution needs only the items and the page count; Total and the other page fields
    // stay at their defaults, so Total reads 0.
    out.Items = std::move(full.Items);
    out.Pages = full.Pages;
    return out;
}

errs::Result<ports::PageOf<ports::LakeFile>> Gateway::ListLakeFiles(const ctx::Context& c, const std::string& origin,
                                                                    const std::string& token,
                                                                    const std::string& lakehouse_id, int64_t page,
                                                                    int64_t size) {
    // The id is parsed before the origin is checked, so a malformed id is reported even with a bad
    // origin and no request is sent.
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(lakehouse_id, "Lakehouse"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    ReadLakehouseFilesParams params;
    params.Page = page;
    params.Size = size;
    auto r = client.ReadLakehouseFilesWithResponse(c, id, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Each item goes through lake_file_record. An item without an id fails the whole page as a
    // malformed answer.
    return mapped_page(*r, r->JSON200, lake_file_record);
}

errs::Status Gateway::DeleteLakeFile(const ctx::Context& c, const std::string& origin, const std::string& token,
                                     const std::string& lakehouse_id, const std::string& file_id) {
    // The Lakehouse id is checked before the file id, and both before the origin; the first bad
    // one is the error reported.
    VX_ASSIGN_OR_RETURN(auto lakehouse, parse_uuid_arg(lakehouse_id, "Lakehouse"));
    VX_ASSIGN_OR_RETURN(auto file, parse_uuid_arg(file_id, "file"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.DeleteLakehouseFileWithResponse(c, lakehouse, file, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Deletion accepts only 204; a 200 with a body is an API error.
    if (r->StatusCode() != 204) return api_error(r->StatusCode(), r->Body);
    return {};
}

errs::Result<std::string> Gateway::LakeFileDownloadURL(const ctx::Context& c, const std::string& origin,
                                                       const std::string& token, const std::string& lakehouse_id,
                                                       const std::string& file_id) {
    VX_ASSIGN_OR_RETURN(auto lakehouse, parse_uuid_arg(lakehouse_id, "Lakehouse"));
    VX_ASSIGN_OR_RETURN(auto file, parse_uuid_arg(file_id, "file"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    GetLakehouseFileDownloadUrlParams params;
    // The parameters are left at their defaults.
    auto r = client.GetLakehouseFileDownloadUrlWithResponse(c, lakehouse, file, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    // The address is returned exactly as given, even when it is an empty string.
    return r->JSON200->DownloadUrl;
}

// First step of an upload. It returns the address to which the caller PUTs the bytes, and the file
// id that CompleteUpload and then RegisterLakeFile expect, in that order. The bytes themselves
// never pass through the gateway.
errs::Result<ports::UploadTarget> Gateway::InitiateUpload(const ctx::Context& c, const std::string& origin,
                                                          const std::string& token, const std::string& lakehouse_id,
                                                          const std::string& filename,
                                                          const std::string& content_type) {
    VX_ASSIGN_OR_RETURN(auto lakehouse, parse_uuid_arg(lakehouse_id, "Lakehouse"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    InitiateUploadParams params;
    UploadInitiateRequest body;
    body.ContentType = content_type;
    body.Filename = filename;
    body.LakehouseId = lakehouse;
    auto r = client.InitiateUploadWithResponse(c, &params, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    // The file id is returned as text so it can be passed straight back to CompleteUpload and
    // RegisterLakeFile.
    return ports::UploadTarget{r->JSON200->UploadUrl, r->JSON200->FileId.str()};
}

// Second step of an upload, once the bytes are stored. A 200 that is not a JSON answer still
// fails, as an API error naming HTTP 200.
errs::Status Gateway::CompleteUpload(const ctx::Context& c, const std::string& origin, const std::string& token,
                                     const std::string& file_id) {
    VX_ASSIGN_OR_RETURN(auto file, parse_uuid_arg(file_id, "file"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    UploadCompleteRequest body;
    body.FileId = file;
    auto r = client.CompleteUploadWithResponse(c, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    return {};
}

// Last step of an upload: it records the stored file under a Lakehouse. The Lakehouse id is
// checked first, then the registration's file id, so an empty file id fails as "file id \"\" is
// not a UUID".
errs::Result<ports::LakeFile> Gateway::RegisterLakeFile(const ctx::Context& c, const std::string& origin,
                                                        const std::string& token, const std::string& lakehouse_id,
                                                        const ports::FileRegistration& in) {
    VX_ASSIGN_OR_RETURN(auto lakehouse, parse_uuid_arg(lakehouse_id, "Lakehouse"));
    VX_ASSIGN_OR_RETURN(auto file, parse_uuid_arg(in.FileID, "file"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    LakehouseFileCreateRequest body;
    body.ContentType = in.ContentType;
    body.FileId = file;
    body.Filename = in.Filename;
    body.Path = in.Path;
    // The size and content type are sent as given, so a zero size and an empty content type still
    // appear in the body.
    body.SizeBytes = in.SizeBytes;
    auto r = client.CreateLakehouseFileWithResponse(c, lakehouse, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Only a 201 record is accepted. A null answer or a record without an id is a malformed
    // answer.
    return mapped_record(*r, r->JSON201, lake_file_record);
}

}  // namespace vexamoor::platformapi
