// Gateway operations on Workspaces themselves: reading, creating, changing and
// deleting them, the state of their asynchronous lifecycle operations, the
// caller's access, and their Git repository and short-lived Git credentials.
#include <charconv>
#include <limits>

#include "adapters/platformapi/call_helpers.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/generated.h"
#include "clierr/clierr.h"
#include "ports/failure.h"
#include "adapters/platformapi/workspace_records.h"
#include "text/text.h"

namespace vexamoor::platformapi {

// Copies the fields the CLI shows from a Workspace read. A missing description becomes an empty
// string and a missing member count becomes 0, so callers never see an absent value. Fields of
// ports::Workspace not assigned here, such as the clone URL, keep their defaults, which the tests
// read as empty.
ports::Workspace workspace_record(const WorkspaceRead& w) {
    ports::Workspace out;
    out.ID = w.Id.str();
    out.Name = w.Name;
    out.DisplayName = w.DisplayName;
    out.Description = w.Description.value_or("");
    out.Members = w.MemberCount.value_or(0);
    return out;
}

namespace {

// Prefix of the only polling location an accepted change may return. lifecycle_mutation compares
// the Location header with this prefix plus the operation id, byte for byte.
const char kOperationsPath[] = "/api/workspace-operations/";

// Kind and status are taken as their raw text values. A failure is copied only when the platform
// reported one, so an operation without a failure keeps Failure empty.
ports::WorkspaceOperation workspace_operation_record(const PublicWorkspaceOperationRead& o) {
    ports::WorkspaceOperation out;
    out.ID = o.Id.str();
    out.WorkspaceID = o.WorkspaceId.str();
    out.Kind = o.Kind.value;
    out.Status = o.Status.value;
    if (o.Failure) out.Failure = ports::WorkspaceOperationFailure{o.Failure->Code, o.Failure->Message, o.Failure->Retryable};
    return out;
}

// A Retry-After value as a whole number of seconds: an optional "+" or "-"
// and decimal digits that fit 64 bits; nullopt for anything else.
std::optional<int64_t> whole_seconds(std::string_view t) {
    // from_chars rejects a leading plus sign, so it is stripped first; "+4" then reads as 4.
    std::string_view digits = t;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    // A bare sign, or a plus followed by a minus as in "+-2", is refused. A lone leading minus is
    // left for from_chars, so "-2" reads as -2 and is clamped later by seconds_hint.
    if (digits.empty() || (digits[0] == '-' && t[0] == '+')) return std::nullopt;
    int64_t n = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Both a parse error, including a value past 64 bits, and trailing text give nullopt: "1.5"
    // stops at the dot, and an HTTP date stops at its first letter.
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
    return n;
}

// Seconds as a polling hint: 0 unless positive, capped where nanoseconds end.
ports::Duration seconds_hint(int64_t n) {
    // The largest second count whose nanosecond value still fits int64: 9223372036854775807 /
    // 1000000000 = 9223372036. A hint of 9223372036854775807 therefore becomes 9223372036 seconds
    // instead of overflowing.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000000000;
    // Zero and negative hints, such as -2, mean no hint.
    if (n <= 0) return ports::Duration{0};
    return std::chrono::seconds(std::min(n, kMax));
}

// The typed answer of an accepted change cannot hold a hint that is not a
// whole number of seconds (an HTTP date, a fraction): such a hint is dropped
// so that a change the platform accepted is not reported as unreachable. The
// caller then polls without a hint.
void drop_malformed_retry_after(ports::HTTPResponse& rsp) {
    // Only 202 answers are parsed with a typed hint; 201 and error answers pass through unchanged.
    if (rsp.StatusCode != 202) return;
    auto values = rsp.Header.values("Retry-After");
    // Only the first value is checked. "1.5", an empty value or an HTTP date removes the header,
    // while "3" or "-2" is kept for the typed parse.
    if (!values.empty() && !whole_seconds(values.front())) rsp.Header.del("Retry-After");
}

// The polling hint of an operation read: the header's first value read as a
// duration in seconds (fractions included); 0 when absent, unreadable or not
// positive.
ports::Duration retry_after_header(const OperationResponse& r) {
    // Without a raw response there are no headers to read, so there is no hint.
    if (!r.HTTPResponse) return ports::Duration{0};
    auto values = r.HTTPResponse->Header.values("Retry-After");
    if (values.empty()) return ports::Duration{0};
    // Appending the unit turns the header into duration text: "2.5" becomes "2.5s", which is 2.5
    // seconds, and " 3 " is trimmed to "3s". An empty value becomes "s" and fails to parse.
    auto d = text::parse_duration(text::trim_space(values.front()) + "s");
    // An HTTP date fails to parse. That case, and any zero or negative result, gives 0, so the
    // caller polls without a hint.
    if (!d.ok() || *d <= ports::Duration{0}) return ports::Duration{0};
    return *d;
}

// Builds the result of an accepted change, and refuses it unless the Location header names the
// operation's own polling path exactly.
errs::Result<ports::WorkspaceLifecycleMutation> lifecycle_mutation(ports::Duration retry_after,
                                                                   const std::string& location,
                                                                   const WorkspaceLifecycleAccepted& accepted) {
    ports::WorkspaceOperation op = workspace_operation_record(accepted.Operation);
    // The comparison is exact. An absolute URL, an id in another letter case, a trailing slash, a
    // query string or an empty location all differ, and each fails the accepted change with exit
    // status 1.
    if (location != kOperationsPath + op.ID) {
        return ports::NewFailure(clierr::kFailure, "the platform returned an invalid Workspace operation polling location");
    }
    ports::WorkspaceLifecycleMutation out;
    out.Workspace = workspace_record(accepted.Workspace);
    // op is moved only after the check, because the check still reads its ID.
    out.Operation = std::move(op);
    out.RetryAfter = retry_after;
    return out;
}

// Step of an accepted creation or deletion: the hint and location of the 202
// headers, then the operation and its location check.
errs::Result<ports::WorkspaceLifecycleMutation> accepted_mutation(const std::optional<OperationResponse202Headers>& h,
                                                                  const WorkspaceLifecycleAccepted& accepted) {
    // Without 202 headers the hint stays 0 and the location stays empty; the empty location then
    // fails the check in lifecycle_mutation.
    ports::Duration retry{0};
    std::string location;
    if (h) {
        // The typed hint is already a whole number of seconds. seconds_hint turns it into a
        // duration, clamping negatives to 0 and huge values to the cap.
        if (h->RetryAfter) retry = seconds_hint(*h->RetryAfter);
        location = h->Location.value_or("");
    }
    return lifecycle_mutation(retry, location, accepted);
}

}  // namespace

errs::Result<ports::Workspace> Gateway::Workspace(const ctx::Context& c, const std::string& origin,
                                                  const std::string& token, const std::string& workspace_id) {
    // The id is checked before any client is built or request sent. A malformed id fails with a
    // message naming the "workspace" noun and exit status 2, while upper-case input is accepted.
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ReadWorkspaceWithResponse(c, id, {bearer(token)});
    // A transport failure maps to the network failure for this context, which has exit status 6 in
    // the tests.
    if (!r.ok()) return network_failure(c);
    return mapped_record(*r, r->JSON200, workspace_record);
}

errs::Result<ports::WorkspaceViewer> Gateway::WorkspaceViewer(const ctx::Context& c, const std::string& origin,
                                                              const std::string& token,
                                                              const std::string& workspace_id) {
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ReadWorkspaceViewerWithResponse(c, id, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Any answer without a decoded 200 body, including an error status, becomes an API error built
    // from the status and the raw body.
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    const auto& v = *r->JSON200;
    // The access level is passed on as its raw text value, for example "owner".
    return ports::WorkspaceViewer{v.TenantUserId.str(), v.DisplayName, v.Email, v.AccessLevel.value};
}

errs::Result<ports::WorkspaceLifecycleMutation> Gateway::CreateWorkspace(const ctx::Context& c,
                                                                         const std::string& origin,
                                                                         const std::string& token,
                                                                         const ports::WorkspaceCreate& in,
                                                                         const std::string& idempotency_key) {
    // Creation has no id to check, so the client is built first.
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    CreateWorkspaceParams params;
    // The key is set even when empty, so an empty key is still sent as a header.
    params.IdempotencyKey = idempotency_key;
    platformapi::WorkspaceCreate body;
    body.DisplayName = in.DisplayName;
    // Optional fields are copied as they are: an absent one is left out of the request body, while
    // an empty text is sent.
    body.Description = in.Description;
    body.Icon = in.Icon;
    auto raw = client.CreateWorkspace(c, &params, body, {bearer(token)});
    if (!raw.ok()) return network_failure(c);
    // Has to precede the parse below, which reads the 202 headers into typed fields.
    drop_malformed_retry_after(*raw);
    auto r = ParseCreateWorkspaceOperationResponse(std::move(*raw));
    // A parse failure, such as an accepted body that does not decode, is reported the same way as
    // an unreachable platform.
    if (!r.ok()) return network_failure(c);
    // A 201 means the Workspace already exists. No operation is returned and the hint stays 0,
    // whatever Retry-After or Location headers came with it.
    if (r->JSON201) {
        ports::WorkspaceLifecycleMutation out;
        out.Workspace = workspace_record(*r->JSON201);
        return out;
    }
    if (r->JSON202) return accepted_mutation(r->Headers202, *r->JSON202);
    // Any other answer becomes an API error from the status and the body. This includes a 202
    // whose body was not decoded as JSON.
    return api_error(r->StatusCode(), r->Body);
}

errs::Result<ports::WorkspaceOperationPoll> Gateway::ReadWorkspaceOperation(const ctx::Context& c,
                                                                            const std::string& origin,
                                                                            const std::string& token,
                                                                            const std::string& operation_id) {
    // The noun "Workspace operation" is the one that appears in the not-a-UUID message.
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(operation_id, "Workspace operation"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ReadWorkspaceOperationWithResponse(c, id, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    ports::WorkspaceOperationPoll out;
    out.Operation = workspace_operation_record(*r->JSON200);
    // Unlike the accepted changes, this hint is read from the raw header and may carry fractions.
    out.RetryAfter = retry_after_header(*r);
    return out;
}

errs::Result<ports::Workspace> Gateway::UpdateWorkspace(const ctx::Context& c, const std::string& origin,
                                                        const std::string& token, const std::string& workspace_id,
                                                        const ports::WorkspaceUpdate& in) {
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    platformapi::WorkspaceUpdate body;
    body.DisplayName = in.DisplayName;
    body.Description = in.Description;
    body.Icon = in.Icon;
    auto r = client.UpdateWorkspaceWithResponse(c, id, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    return mapped(*r, r->JSON200, workspace_record);
}

errs::Result<ports::WorkspaceLifecycleMutation> Gateway::DeleteWorkspace(const ctx::Context& c,
                                                                         const std::string& origin,
                                                                         const std::string& token,
                                                                         const std::string& workspace_id) {
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto raw = client.DeleteWorkspace(c, id, {bearer(token)});
    if (!raw.ok()) return network_failure(c);
    drop_malformed_retry_after(*raw);
    auto r = ParseDeleteWorkspaceOperationResponse(std::move(*raw));
    if (!r.ok()) return network_failure(c);
    // Deletion succeeds only through 202; a 200 or 204 from the platform becomes an API error even
    // when the body is usable.
    if (!r->JSON202) return api_error(r->StatusCode(), r->Body);
    return accepted_mutation(r->Headers202, *r->JSON202);
}

errs::Result<ports::WorkspaceRepo> Gateway::WorkspaceRepo(const ctx::Context& c, const std::string& origin,
                                                          const std::string& token, const std::string& workspace_id) {
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.GetWorkspaceRepoInfoWithResponse(c, id, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    const auto& v = *r->JSON200;
    // A repository without a head commit reports an empty head SHA.
    return ports::WorkspaceRepo{v.WorkspaceId.str(), v.CloneUrl, v.DefaultBranch, v.HeadSha.value_or("")};
}

errs::Result<ports::GitSession> Gateway::MintGitSession(const ctx::Context& c, const std::string& origin,
                                                        const std::string& token, const std::string& workspace_id) {
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.MintWorkspaceGitSessionWithResponse(c, id, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Only a 201 counts as a minted session.
    if (!r->JSON201) return api_error(r->StatusCode(), r->Body);
    return ports::GitSession{r->JSON201->Token, r->JSON201->ExpiresAt};
}

}  // namespace vexamoor::platformapi
