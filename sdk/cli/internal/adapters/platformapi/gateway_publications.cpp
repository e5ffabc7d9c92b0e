// Gateway operations on a Workspace's publish attempts and publication
// rollback. Every unsuccessful answer becomes a ports::PublishRefusal that
// keeps the platform's code, so the publication service can word it.
#include <memory>
#include <optional>
#include <string_view>

#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/generated.h"
#include "ports/failure.h"

namespace vexamoor::platformapi {
namespace {

// An absent UUID stays absent and a present one becomes its text form, so each optional identifier
// of the record maps to an optional string.
std::optional<std::string> identity_pointer(const std::optional<UUID>& id) {
    if (!id) return std::nullopt;
    return id->str();
}

// Copies every field of the decoded record into the port's type. Kind and State are carried as
// their raw string values without being checked against any list of states, so an unknown state
// such as "somewhere-new" passes through. The optional identifiers go through identity_pointer,
// and the SHAs, generation, conflict paths, failure fields and times are copied unchanged.
ports::WorkspacePublishAttempt publish_attempt(const WorkspacePublishAttemptRead& r) {
    ports::WorkspacePublishAttempt out;
    out.ID = r.Id.str();
    out.WorkspaceID = r.WorkspaceId.str();
    out.Kind = r.Kind.value;
    out.State = r.State.value;
    out.RequestedBy = identity_pointer(r.RequestedBy);
    out.DraftSHA = r.DraftSha;
    out.BaseSHA = r.BaseSha;
    out.AcceptedSHA = r.AcceptedSha;
    out.BuildID = identity_pointer(r.BuildId);
    out.DeploymentManifestID = identity_pointer(r.DeploymentManifestId);
    out.PublicationID = identity_pointer(r.PublicationId);
    out.PointerGeneration = r.PointerGeneration;
    out.ConflictPaths = r.ConflictPaths;
    out.FailureCode = r.FailureCode;
    out.FailureReason = r.FailureReason;
    out.CreatedAt = r.CreatedAt;
    out.UpdatedAt = r.UpdatedAt;
    out.FinishedAt = r.FinishedAt;
    return out;
}

// The platform's refusal: its code, the class of the status, and the body's
// detail alone (or the status text when the body has none).
errs::Error publish_error(int status, std::string_view body) {
    // The detail drawn from the body wins. Only when it is empty does the status's own wording
    // stand in, so an empty 404 becomes "resource not found" and an empty 409 "the server returned
    // HTTP 409". The code is still read from the body and may be empty.
    std::string message = safe_detail(body);
    if (message.empty()) message = failure_message(status);
    // The class is what the tests expect as the exit code: 404 gives 4, 401 gives 3, 400 and 422
    // give 2, 403 gives 5, 503 gives 6, and 409, 500 or an unexpected 200 give 1.
    return std::make_shared<ports::PublishRefusal>(safe_code(body), status_class(status), std::move(message));
}

// Trims the six ASCII white-space characters from both ends and compares what is left with the
// JSON literal null, so null wrapped in spaces, tabs and line breaks counts, while text such as
// "null," does not.
bool is_null_body(std::string_view body) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!body.empty() && blank(body.front())) body.remove_prefix(1);
    while (!body.empty() && blank(body.back())) body.remove_suffix(1);
    return body == "null";
}

}  // namespace

// Checks the workspace id, then the origin through client_with, and only then sends the request,
// so a bad id is reported before a bad origin and neither reaches the network. A failed exchange
// is a network failure rather than a refusal; the tests show this includes a JSON body that does
// not decode.
errs::Result<std::optional<ports::WorkspacePublishAttempt>> Gateway::LatestWorkspacePublishAttempt(
    const ctx::Context& c, const std::string& origin, const std::string& token, const std::string& workspace_id) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ReadLatestWorkspacePublishWithResponse(c, workspace, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Any answer without a decoded 200 record is a refusal carrying the platform's code and
    // detail. This includes a 200 whose content type is not JSON.
    if (!r->JSON200) return publish_error(r->StatusCode(), r->Body);
    // The null check runs only once a record was decoded. A literal null body under a JSON type
    // still yields one, and this check is what turns it into no attempt instead of an all-default
    // record.
    if (is_null_body(r->Body)) return std::optional<ports::WorkspacePublishAttempt>();
    return std::optional<ports::WorkspacePublishAttempt>(publish_attempt(*r->JSON200));
}

// Both identifiers are checked before the origin, workspace first. Only a 202 with a decoded body
// counts as accepted, so even a 200 becomes a refusal.
errs::Result<ports::WorkspacePublishOutcome> Gateway::RollbackWorkspacePublication(
    const ctx::Context& c, const std::string& origin, const std::string& token, const std::string& workspace_id,
    const std::string& deployment_manifest_id) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto manifest, parse_uuid_arg(deployment_manifest_id, "Deployment Manifest"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    WorkspaceRollbackRequest body;
    body.DeploymentManifestId = manifest;
    auto r = client.RollbackWorkspacePublicationWithResponse(c, workspace, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON202) return publish_error(r->StatusCode(), r->Body);
    ports::WorkspacePublishOutcome out;
    // The outcome carries only the attempt taken from the accepted answer.
    out.Attempt = publish_attempt(r->JSON202->Attempt);
    return out;
}

errs::Result<ports::WorkspacePublishAttempt> Gateway::WorkspacePublishAttempt(const ctx::Context& c,
                                                                              const std::string& origin,
                                                                              const std::string& token,
                                                                              const std::string& workspace_id,
                                                                              const std::string& attempt_id) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "workspace"));
    // The label given here is what the error text names, e.g. delivery attempt id "a" is not a
    // UUID.
    VX_ASSIGN_OR_RETURN(auto attempt, parse_uuid_arg(attempt_id, "delivery attempt"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ReadWorkspacePublishWithResponse(c, workspace, attempt, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return publish_error(r->StatusCode(), r->Body);
    return publish_attempt(*r->JSON200);
}

}  // namespace vexamoor::platformapi
