// Gateway operations of tenant administration: users, roles, Workspace
// members and billing.
#include "adapters/platformapi/call_helpers.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/generated.h"
#include "clierr/clierr.h"
#include "ports/failure.h"
#include "text/text.h"

namespace vexamoor::platformapi {
namespace {

// Builds the port's User from a generated user record. A first or last name the answer leaves out
// becomes an empty string, so callers cannot tell an absent name from an empty one. The id is
// copied as its text form.
ports::User user_record(const UserRead& u) {
    ports::User out;
    out.ID = u.Id.str();
    out.Email = u.Email;
    out.FirstName = u.FirstName.value_or("");
    out.LastName = u.LastName.value_or("");
    out.Active = u.IsActive;
    out.Verified = u.IsVerified;
    return out;
}

// Builds a Workspace member the same way as user_record: absent names become empty strings. The
// role is passed through as the platform's text value, with no check against a known set.
ports::WorkspaceMember workspace_member(const WorkspaceMemberRead& m) {
    ports::WorkspaceMember out;
    out.UserID = m.UserId.str();
    out.WorkspaceID = m.WorkspaceId.str();
    out.Email = m.Email;
    out.FirstName = m.FirstName.value_or("");
    out.LastName = m.LastName.value_or("");
    out.Role = m.Role.value;
    return out;
}

}  // namespace

// Lists one page of users. Page and size are sent exactly as given, zeros included, so page 0 and
// size 0 give "?page=0&size=0". Each item is mapped by user_record. The tests expect an item
// without an id to be reported as a malformed answer (code 6).
errs::Result<ports::UserPage> Gateway::ListUsers(const ctx::Context& c, const std::string& origin,
                                                 const std::string& token, const std::string& search, int64_t page,
                                                 int64_t size) {
    // For this call the origin is the first thing checked. A bad origin fails with code 2 before
    // anything is sent.
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    ReadUsersParams params;
    params.Page = page;
    params.Size = size;
    // An empty search is left unset, so the query carries no search parameter at all rather than
    // "search=".
    if (!search.empty()) params.Search = search;
    auto r = client.ReadUsersWithResponse(c, &params, {bearer(token)});
    // When the call produced no answer at all, it is reported as a network failure for this
    // context. Every HTTP status that did come back goes on to the mapping helper instead.
    if (!r.ok()) return network_failure(c);
    // Only the decoded 200 body is offered to mapped_page. Any other status is left to the shared
    // mapping of platform errors.
    return mapped_page(*r, r->JSON200, user_record);
}

errs::Result<ports::User> Gateway::CreateUser(const ctx::Context& c, const std::string& origin,
                                              const std::string& token, const ports::UserCreate& in) {
    // The origin is checked before the address. A call with both a bad origin and a bad address
    // reports the origin, as the test on kBadOrigin expects.
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    // An address that cannot be written is the caller's mistake, not an
    // unreachable platform: refuse it here, before anything is sent.
    auto email = parse_email(in.Email);
    // A bad address fails here with kInvalidArgument (exit code 2) and sends no request. The
    // message quotes only the address as it was given, so the password can never appear in it.
    if (!email.ok()) {
        return ports::NewFailure(clierr::kInvalidArgument, "email address " + errs::outside(text::quote(in.Email)) +
                                                               " is not a valid e-mail address");
    }
    platformapi::UserCreate body;
    body.Email = *email;
    body.Password = in.Password;
    // Empty names are left out of the body, so a user with no names serialises to just email and
    // password.
    if (!in.FirstName.empty()) body.FirstName = in.FirstName;
    if (!in.LastName.empty()) body.LastName = in.LastName;
    auto r = client.CreateUserWithResponse(c, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Only a 201 with a decoded body counts as created. A 200, even with a body, comes back as
    // "the server returned HTTP 200" with code 1.
    return mapped_record(*r, r->JSON201, user_record);
}

errs::Result<ports::User> Gateway::DeactivateUser(const ctx::Context& c, const std::string& origin,
                                                  const std::string& token, const std::string& user_id) {
    // The user id is parsed before the client is built, so a malformed id is reported even when
    // the origin is also bad.
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(user_id, "user"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    UserUpdate body;
    // IsActive is the only field set, so the PUT body is exactly {"is_active":false}.
    body.IsActive = false;
    auto r = client.UpdateUserWithResponse(c, id, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    return mapped_record(*r, r->JSON200, user_record);
}

errs::Result<ports::RolePage> Gateway::ListRoles(const ctx::Context& c, const std::string& origin,
                                                 const std::string& token, int64_t page, int64_t size) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    ReadRolesParams params;
    params.Page = page;
    params.Size = size;
    auto r = client.ReadRolesWithResponse(c, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // A role without a description maps to an empty string.
    return mapped_page(*r, r->JSON200, [](const auto& role) {
        return ports::Role{role.Id.str(), role.Name, role.Description.value_or("")};
    });
}

errs::Result<ports::User> Gateway::AssignRole(const ctx::Context& c, const std::string& origin,
                                              const std::string& token, const std::string& role_id,
                                              const std::string& user_id) {
    // The checks run in a fixed order: role id, then user id, then origin. The first one that
    // fails is the one reported, which the ordering test depends on.
    VX_ASSIGN_OR_RETURN(auto role, parse_uuid_arg(role_id, "role"));
    VX_ASSIGN_OR_RETURN(auto user, parse_uuid_arg(user_id, "user"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    AddUserToRoleRequest body;
    body.UserId = user;
    auto r = client.AddUserToRoleWithResponse(c, role, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // A successful assignment answers 201 with the user's record, not the role's.
    return mapped_record(*r, r->JSON201, user_record);
}

errs::Status Gateway::RevokeRole(const ctx::Context& c, const std::string& origin, const std::string& token,
                                 const std::string& role_id, const std::string& user_id) {
    VX_ASSIGN_OR_RETURN(auto role, parse_uuid_arg(role_id, "role"));
    VX_ASSIGN_OR_RETURN(auto user, parse_uuid_arg(user_id, "user"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.DeleteUserFromRoleWithResponse(c, role, user, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Only 204 counts as revoked. Any other status, 200 included, goes to api_error with the
    // status and raw body.
    if (r->StatusCode() != 204) return api_error(r->StatusCode(), r->Body);
    return {};
}

errs::Result<std::vector<ports::WorkspaceMember>> Gateway::ListMembers(const ctx::Context& c,
                                                                       const std::string& origin,
                                                                       const std::string& token,
                                                                       const std::string& workspace_id) {
    VX_ASSIGN_OR_RETURN(auto ws, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.GetWorkspaceMembersWithResponse(c, ws, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // The 200 body must be a list. list_of maps each element with workspace_member.
    return mapped(*r, r->JSON200, [](const auto& b) { return list_of(b, workspace_member); });
}

errs::Result<ports::WorkspaceMember> Gateway::AddMember(const ctx::Context& c, const std::string& origin,
                                                        const std::string& token, const std::string& workspace_id,
                                                        const std::string& user_id, const std::string& role) {
    VX_ASSIGN_OR_RETURN(auto ws, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto user, parse_uuid_arg(user_id, "user"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    AddWorkspaceMemberRequest body;
    body.Role = WorkspaceMemberRole(role);  // sent even when empty: the platform judges it
    body.UserId = user;
    auto r = client.AddWorkspaceMemberWithResponse(c, ws, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Adding a member succeeds only on 201, and the result is the member record the platform
    // returns.
    return mapped(*r, r->JSON201, workspace_member);
}

errs::Status Gateway::RemoveMember(const ctx::Context& c, const std::string& origin, const std::string& token,
                                   const std::string& workspace_id, const std::string& user_id) {
    VX_ASSIGN_OR_RETURN(auto ws, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto user, parse_uuid_arg(user_id, "user"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.RemoveWorkspaceMemberWithResponse(c, ws, user, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Only 204 counts as removed, as in RevokeRole.
    if (r->StatusCode() != 204) return api_error(r->StatusCode(), r->Body);
    return {};
}

errs::Result<ports::WorkspaceMember> Gateway::UpdateMemberRole(const ctx::Context& c, const std::string& origin,
                                                               const std::string& token,
                                                               const std::string& workspace_id,
                                                               const std::string& user_id, const std::string& role) {
    VX_ASSIGN_OR_RETURN(auto ws, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto user, parse_uuid_arg(user_id, "user"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    UpdateWorkspaceMemberRequest body;
    // The role is sent as given, with no local validation.
    body.Role = WorkspaceMemberRole(role);
    auto r = client.UpdateWorkspaceMemberWithResponse(c, ws, user, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // A role change succeeds on 200 with the updated member.
    return mapped(*r, r->JSON200, workspace_member);
}

errs::Result<ports::BillingSummary> Gateway::BillingSummary(const ctx::Context& c, const std::string& origin,
                                                            const std::string& token) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.GetBillingSummaryWithResponse(c, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Any answer without a decoded 200 body becomes api_error, and that includes other 2xx
    // statuses.
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    const BillingSummaryRead& s = *r->JSON200;
    ports::BillingSummary out;
    // Tenant takes the slug; the tenant id in the answer is not kept.
    out.Tenant = s.TenantSlug;
    out.PlanID = s.PlanId.value;
    out.PlanName = s.PlanName;
    out.Status = s.Status.value;
    out.Blocked = s.Blocked;
    // An absent block reason maps to an empty string.
    out.BlockReason = s.BlockReason.value_or("");
    out.PeriodStart = s.BillingPeriod.Start;
    out.PeriodEnd = s.BillingPeriod.End;
    // One entry per usage line, each naming the resource that holds it.
    if (s.Resources) {
        for (const auto& res : *s.Resources) {
            // A resource with no usage list adds nothing. For example, r1 with two lines, r2 with
            // none and r3 with two give four entries, owned by r1, r1, r3, r3 in that order.
            if (!res.Usage) continue;
            for (const auto& line : *res.Usage) {
                // The brace list fills BillingResourceUsage by position, so this order must match
                // that type's field order.
                out.Resources.push_back({res.ResourceId.value, line.MeterCode.value, line.Unit.value,
                                         line.Period.value, line.Used, line.Limit, line.Remaining, line.Overage});
            }
        }
    }
    return out;
}

errs::Result<std::vector<ports::UsageLedgerEntry>> Gateway::UsageLedger(const ctx::Context& c,
                                                                        const std::string& origin,
                                                                        const std::string& token,
                                                                        const ports::UsageFilters& filters) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    ListUsageLedgerParams params;
    // Empty resource and meter filters are left out of the query. Since and Until are passed on as
    // they are.
    if (!filters.Resource.empty()) params.ResourceId = ListUsageLedgerParamsResourceId(filters.Resource);
    if (!filters.Meter.empty()) params.MeterCode = ListUsageLedgerParamsMeterCode(filters.Meter);
    params.From = filters.Since;
    params.To = filters.Until;
    // Limit and offset are always sent, zero included, so an empty filter set still gives
    // "limit=0&offset=0".
    params.Limit = filters.Limit;
    params.Offset = filters.Offset;
    auto r = client.ListUsageLedgerWithResponse(c, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    std::vector<ports::UsageLedgerEntry> out;
    // A 200 with no items list gives an empty result, not an error.
    if (r->JSON200->Items) {
        for (const auto& e : *r->JSON200->Items) {
            out.push_back({e.ObservedAt, e.ResourceId.value, e.MeterCode.value, e.Unit.value, e.Quantity, e.Source});
        }
    }
    return out;
}

errs::Result<std::vector<ports::UsageGrant>> Gateway::UsageGrants(const ctx::Context& c, const std::string& origin,
                                                                  const std::string& token, int64_t limit,
                                                                  int64_t offset) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    ListUsageGrantsParams params;
    // Limit and offset are always sent, as in UsageLedger.
    params.Limit = limit;
    params.Offset = offset;
    auto r = client.ListUsageGrantsWithResponse(c, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    std::vector<ports::UsageGrant> out;
    if (r->JSON200->Items) {
        for (const auto& g : *r->JSON200->Items) {
            out.push_back({g.CreatedAt, g.ResourceId.value, g.MeterCode.value, g.Unit.value, g.Quantity, g.Reason});
        }
    }
    return out;
}

}  // namespace vexamoor::platformapi
