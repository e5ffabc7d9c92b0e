// Gateway operations on stored credentials, their Workspace grants, Workspace
// secrets and static updates. These resources carry secret material, so no
// failure here ever reads the answer body: failures are mapped by status.
#include <optional>
#include <utility>

#include "adapters/platformapi/call_helpers.h"
#include "adapters/platformapi/connection_records.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/generated.h"
#include "clierr/clierr.h"
#include "ports/failure.h"

namespace vexamoor::platformapi {
namespace {

// Any 2xx status counts as success, so the removals below accept 200, 202 and 204 whatever the
// body; the tests send "x" and "{" as bodies and still expect success.
bool success_status(int status) { return status >= 200 && status <= 299; }

// Keeps only the listed members of the answer. An absent "allow_reveal" becomes false, so callers
// never see an unknown reveal setting, as the second credential in the tests shows.
ports::Credential credential_record(const CredentialRead& r) {
    ports::Credential out;
    out.ID = r.Id.str();
    out.Slug = r.Slug;
    out.Name = r.Name;
    out.Type = r.Type;
    out.AuthMethod = r.AuthMethod;
    out.Status = r.Status;
    out.AllowReveal = r.AllowReveal.value_or(false);
    out.HasConfig = r.HasConfig;
    out.CreatedAt = r.CreatedAt;
    return out;
}

// An absent granter becomes the empty text rather than an optional, so callers test
// GrantedBy.empty() to find grants without one.
ports::CredentialGrant credential_grant_record(const GrantRead& r) {
    ports::CredentialGrant out;
    out.ID = r.Id.str();
    out.CredentialID = r.CredentialId.str();
    out.WorkspaceID = r.WorkspaceId.str();
    out.GrantedBy = r.GrantedBy ? r.GrantedBy->str() : std::string();
    out.CreatedAt = r.CreatedAt;
    return out;
}

// Only the field keys of a secret are carried, never its values. Absent field keys leave FieldKeys
// empty, and an absent creation time gives the zero Time, which the tests check with is_zero().
ports::Secret secret_record(const SecretRead& r) {
    ports::Secret out;
    out.ID = r.Id.str();
    out.WorkspaceID = r.WorkspaceId.str();
    out.Slug = r.Slug;
    out.Name = r.Name;
    out.WorkspaceName = r.WorkspaceName;
    out.Status = r.Status;
    if (r.FieldKeys) out.FieldKeys = *r.FieldKeys;
    out.CreatedAt = r.CreatedAt.value_or(timeutil::Time{});
    return out;
}

// The identifiers of a static-update target: the credential (or Connection)
// UUID and the Workspace UUID, which a Connection requires.
struct StaticIDs {
    // True only for the Connection resource; both static-update methods use it to choose the
    // connection endpoint over the credential endpoint.
    bool connection = false;
    UUID credential;
    // Always set when connection is true, because static_update_ids refuses a Connection without a
    // Workspace; the callers rely on this and dereference it without a check.
    std::optional<UUID> workspace;
};

// The checks run in a fixed order, all before any request or client: the resource, matched exactly
// so "Connection" or "" is unknown, then the credential id, then a given Workspace id, and only
// then the Connection's need for a Workspace. A Connection target with a bad credential id
// therefore fails on the id, not on the missing Workspace.
errs::Result<StaticIDs> static_update_ids(const ports::StaticUpdateTarget& target) {
    StaticIDs ids;
    const std::string& resource = target.Resource.value;
    if (resource != ports::kStaticUpdateConnection && resource != ports::kStaticUpdateCredential) {
        return ports::NewPublicFailure(clierr::kInvalidArgument, "unknown static update resource");
    }
    ids.connection = resource == ports::kStaticUpdateConnection;
    VX_ASSIGN_OR_RETURN(ids.credential, parse_uuid_arg(target.CredentialID, "credential"));
    // An empty Workspace id means no Workspace. A non-empty one is parsed for either resource, so
    // a credential can also be scoped to one Workspace.
    if (!target.WorkspaceID.empty()) {
        VX_ASSIGN_OR_RETURN(ids.workspace, parse_uuid_arg(target.WorkspaceID, "workspace"));
    } else if (ids.connection) {
        return ports::NewPublicFailure(clierr::kInvalidArgument, "connection update requires a Workspace");
    }
    return ids;
}

// Maps a failed static-update status without reading the body. The three named groups get public
// messages with exit codes 2, 4 and 1. Every other status goes to the general redacted mapping,
// including a 2xx whose body gave no answer, such as a text/plain 200. For example, 401 gives exit
// code 3 and 500 gives "the server returned HTTP 500".
errs::Error static_update_error(int status) {
    switch (status) {
        case 400:
        case 422:
            return ports::NewPublicFailure(
                2, "static update rejected; check required fields, non-OAuth authentication and supported routing");
        case 404:
        case 405:
        case 501:
            return ports::NewPublicFailure(
                4, "credential or static update API not found; verify the ref, Workspace and server version");
        case 409:
            return ports::NewPublicFailure(
                1, "credential or grants changed during the update; review the current resource and rerun the command");
        default:
            return redacted_api_error(status);
    }
}

// The answer must name the target's credential, and its Workspace exactly
// when the target has one.
errs::Error check_echo(const StaticIDs& ids, const UUID& credential, const std::optional<UUID>& workspace) {
    // Either both carry a Workspace or neither does, and only when both do are the two compared. A
    // credential target without a Workspace fails on an answer that names one. A target in one
    // Workspace fails on an answer that names another.
    if (credential == ids.credential && workspace.has_value() == ids.workspace.has_value() &&
        (!workspace || *workspace == *ids.workspace)) {
        // The null Error means a match, so callers test the result directly as a condition.
        return nullptr;
    }
    return ports::NewPublicFailure(clierr::kFailure, "static update response did not match the selected credential and Workspace");
}

// Revision, name and routing values are copied as given, so an empty name or an empty host list is
// still sent. Fields and values are set only when non-empty, so empty maps are left out of the
// body entirely.
platformapi::StaticUpdateRequest static_update_body(const ports::StaticUpdateRequest& in) {
    platformapi::StaticUpdateRequest body;
    body.Revision = in.Revision;
    body.Name = in.Name;
    body.BaseUrl = in.BaseURL;
    body.InjectHeader = in.InjectHeader;
    body.AllowedHosts = in.AllowedHosts;
    if (!in.Fields.empty()) body.Fields = in.Fields;
    if (!in.Values.empty()) body.Values = in.Values;
    return body;
}

// Serves both the update result and the contract answer, which carry these same members. The
// Workspace id is set only when the answer has one.
template <class Wire>
void fill_static_result(const Wire& w, ports::StaticUpdateResult& out) {
    out.CredentialID = w.CredentialId.str();
    if (w.WorkspaceId) out.WorkspaceID = w.WorkspaceId->str();
    out.Ref = w.Ref;
    out.Name = w.Name;
    out.Revision = w.Revision;
    out.AffectedGrants = w.AffectedGrants;
}

}  // namespace

// Both ids are parsed before the origin is used, so a bad id fails without any request. The tests
// expect ids to be sent in canonical form even when given upper case or as urn:uuid:.
errs::Result<ports::CredentialGrant> Gateway::CreateGrant(const ctx::Context& c, const std::string& origin,
                                                          const std::string& token, const std::string& credential_id,
                                                          const std::string& workspace_id) {
    VX_ASSIGN_OR_RETURN(auto credential, parse_uuid_arg(credential_id, "credential"));
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    GrantCreate body;
    body.WorkspaceId = workspace;
    auto r = client.CreateGrantWithResponse(c, credential, body, {bearer(token)});
    // A transport failure ends here rather than in the status mapping. As the tests show, so does
    // a success body that does not decode.
    if (!r.ok()) return network_failure(c);
    // Only a decoded 201 counts as success; any other status, even 200, falls through to the
    // mapping below.
    if (r->JSON201) return credential_grant_record(*r->JSON201);
    // A conflict gets its own public message, which the tests expect with exit code 4; every other
    // status is mapped by number alone.
    if (r->StatusCode() == 409) return ports::NewPublicFailure(clierr::kNotFound, "credential is already granted to the Workspace");
    return redacted_api_error(r->StatusCode());
}

// Page and size are passed on unchecked, including zero and negative values; the tests show both
// are still sent in the query.
errs::Result<ports::CredentialPage> Gateway::ListCredentials(const ctx::Context& c, const std::string& origin,
                                                             const std::string& token, int64_t page, int64_t size) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    ListCredentialsParams params;
    params.Page = page;
    params.Size = size;
    auto r = client.ListCredentialsWithResponse(c, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return redacted_api_error(r->StatusCode());
    // The page numbers are taken from the answer, not from the request, and each item is mapped
    // with credential_record.
    return page_of(*r->JSON200, credential_record);
}

errs::Result<std::vector<ports::CredentialGrant>> Gateway::ListGrants(const ctx::Context& c,
                                                                      const std::string& origin,
                                                                      const std::string& token,
                                                                      const std::string& credential_id) {
    VX_ASSIGN_OR_RETURN(auto credential, parse_uuid_arg(credential_id, "credential"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ListGrantsWithResponse(c, credential, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return redacted_api_error(r->StatusCode());
    return list_of(*r->JSON200, credential_grant_record);
}

// Both ids are parsed before the origin. The result is decided by status alone; the body is never
// read.
errs::Status Gateway::RevokeGrant(const ctx::Context& c, const std::string& origin, const std::string& token,
                                  const std::string& credential_id, const std::string& grant_id) {
    VX_ASSIGN_OR_RETURN(auto credential, parse_uuid_arg(credential_id, "credential"));
    VX_ASSIGN_OR_RETURN(auto grant, parse_uuid_arg(grant_id, "grant"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.RevokeGrantWithResponse(c, credential, grant, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!success_status(r->StatusCode())) return redacted_api_error(r->StatusCode());
    return {};
}

errs::Result<ports::Secret> Gateway::CreateSecret(const ctx::Context& c, const std::string& origin,
                                                  const std::string& token, const std::string& workspace_id,
                                                  const std::string& name,
                                                  const std::map<std::string, std::string>& fields) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    SecretCreate body;
    body.Fields = fields;  // always sent; an empty map is an empty object
    // An empty name is left out of the request rather than sent as the empty text, while the field
    // map is always sent.
    if (!name.empty()) body.Name = name;
    body.WorkspaceId = workspace;
    auto r = client.CreateSecretWithResponse(c, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON201) return redacted_api_error(r->StatusCode());
    return secret_record(*r->JSON201);
}

// The Workspace goes in the workspace_id query rather than in the path; the secret id alone forms
// the path.
errs::Status Gateway::DeleteSecret(const ctx::Context& c, const std::string& origin, const std::string& token,
                                   const std::string& workspace_id, const std::string& secret_id) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto secret, parse_uuid_arg(secret_id, "secret"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    DeleteSecretParams params;
    params.WorkspaceId = workspace;
    auto r = client.DeleteSecretWithResponse(c, secret, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!success_status(r->StatusCode())) return redacted_api_error(r->StatusCode());
    return {};
}

// An empty Workspace id lists secrets across Workspaces and sends no workspace_id query. A
// non-empty one is parsed before the origin is checked.
errs::Result<std::vector<ports::Secret>> Gateway::ListSecrets(const ctx::Context& c, const std::string& origin,
                                                              const std::string& token,
                                                              const std::string& workspace_id) {
    ListSecretsParams params;
    if (!workspace_id.empty()) {
        VX_ASSIGN_OR_RETURN(params.WorkspaceId, parse_uuid_arg(workspace_id, "workspace"));
    }
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ListSecretsWithResponse(c, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return redacted_api_error(r->StatusCode());
    return list_of(*r->JSON200, secret_record);
}

// The new name is sent even when it is empty. Refusing it is left to the platform, which answers
// with a rejection.
errs::Result<ports::Secret> Gateway::RenameSecret(const ctx::Context& c, const std::string& origin,
                                                  const std::string& token, const std::string& workspace_id,
                                                  const std::string& secret_id, const std::string& new_name) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto secret, parse_uuid_arg(secret_id, "secret"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    SecretRenameRequest body;
    body.Name = new_name;
    body.WorkspaceId = workspace;
    auto r = client.RenameSecretWithResponse(c, secret, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return redacted_api_error(r->StatusCode());
    return secret_record(*r->JSON200);
}

// The target is checked before the origin, and the body is built once for either endpoint. A
// Connection goes to the connection endpoint with its required Workspace; a credential goes to the
// credential endpoint with an optional one. Both branches keep the status and the optional 200
// answer for the shared checks that follow.
errs::Result<ports::StaticUpdateResult> Gateway::ApplyStaticUpdate(const ctx::Context& c, const std::string& origin,
                                                                   const std::string& token,
                                                                   const ports::StaticUpdateTarget& target,
                                                                   const ports::StaticUpdateRequest& request) {
    VX_ASSIGN_OR_RETURN(auto ids, static_update_ids(target));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    const platformapi::StaticUpdateRequest body = static_update_body(request);
    std::optional<platformapi::StaticUpdateResult> answer;
    int status = 0;
    if (ids.connection) {
        UpdateStaticConnectionParams params;
        params.WorkspaceId = *ids.workspace;
        auto r = client.UpdateStaticConnectionWithResponse(c, ids.credential, &params, body, {bearer(token)});
        if (!r.ok()) return network_failure(c);
        answer = std::move(r->JSON200);
        status = r->StatusCode();
    } else {
        UpdateStaticCredentialParams params;
        params.WorkspaceId = ids.workspace;
        auto r = client.UpdateStaticCredentialWithResponse(c, ids.credential, &params, body, {bearer(token)});
        if (!r.ok()) return network_failure(c);
        answer = std::move(r->JSON200);
        status = r->StatusCode();
    }
    // Without a decoded 200 answer the failure is mapped by status alone.
    if (!answer) return static_update_error(status);
    // An answer that names another credential or Workspace is refused rather than returned.
    if (auto e = check_echo(ids, answer->CredentialId, answer->WorkspaceId)) return e;
    ports::StaticUpdateResult out;
    fill_static_result(*answer, out);
    return out;
}

// Takes the same path as ApplyStaticUpdate, with a GET and no request body.
errs::Result<ports::StaticUpdateContract> Gateway::GetStaticUpdateContract(const ctx::Context& c,
                                                                           const std::string& origin,
                                                                           const std::string& token,
                                                                           const ports::StaticUpdateTarget& target) {
    VX_ASSIGN_OR_RETURN(auto ids, static_update_ids(target));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    std::optional<platformapi::StaticUpdateContract> answer;
    int status = 0;
    if (ids.connection) {
        GetConnectionStaticUpdateContractParams params;
        params.WorkspaceId = *ids.workspace;
        auto r = client.GetConnectionStaticUpdateContractWithResponse(c, ids.credential, &params, {bearer(token)});
        if (!r.ok()) return network_failure(c);
        answer = std::move(r->JSON200);
        status = r->StatusCode();
    } else {
        GetCredentialStaticUpdateContractParams params;
        params.WorkspaceId = ids.workspace;
        auto r = client.GetCredentialStaticUpdateContractWithResponse(c, ids.credential, &params, {bearer(token)});
        if (!r.ok()) return network_failure(c);
        answer = std::move(r->JSON200);
        status = r->StatusCode();
    }
    if (!answer) return static_update_error(status);
    if (auto e = check_echo(ids, answer->CredentialId, answer->WorkspaceId)) return e;
    ports::StaticUpdateContract out;
    ports::StaticUpdateResult head;
    // The shared members are mapped once through fill_static_result and then moved across, so both
    // static-update methods map them the same way.
    fill_static_result(*answer, head);
    out.CredentialID = std::move(head.CredentialID);
    out.WorkspaceID = std::move(head.WorkspaceID);
    out.Ref = std::move(head.Ref);
    out.Name = std::move(head.Name);
    out.Revision = std::move(head.Revision);
    out.AffectedGrants = head.AffectedGrants;
    out.ProviderID = answer->ProviderId;
    out.AuthMethod = answer->AuthMethod;
    out.RoutingEditable = answer->RoutingEditable;
    // Absent fields leave the list empty; each present field is mapped with setup_field_record.
    if (answer->Fields) {
        for (const auto& f : *answer->Fields) out.Fields.push_back(setup_field_record(f));
    }
    return out;
}

}  // namespace vexamoor::platformapi
