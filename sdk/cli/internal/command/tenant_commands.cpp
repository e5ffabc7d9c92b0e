// The tenant commands and `context`: the Tenants of the signed-in user, the
// Tenant of the selected profile, the switch to another Tenant, and one
// summary of profile, identity, Tenant, Workspace and credential.
#include "command/tenant_commands.h"

#include "command/leaf_output.h"
#include "command/mutation.h"
#include "domains/auth/auth.h"
#include "presentation/renderer.h"
#include "urlx/url.h"

namespace vexamoor::command {

// ---- the tree's entries ----
namespace {
constexpr Arg kTenantUseArgs[] = {{.name = "target", .help = "Tenant UUID or slug."}};
}  // namespace

constexpr Leaf kTenantList = make_leaf<kTenantListFields, run_tenant_list>({LeafId::kTenantList, "tenantListCommand"});
constexpr Leaf kTenantCurrent =
    make_leaf<kTenantCurrentFields, run_tenant_current>({LeafId::kTenantCurrent, "tenantCurrentCommand"});
constexpr Leaf kTenantUse =
    make_leaf<kTenantUseFields, run_tenant_use>({LeafId::kTenantUse, "tenantUseCommand", kTenantUseArgs});
constexpr Leaf kContext = make_leaf<kContextFields, run_context>({LeafId::kContext, "contextCommand"});

// ---- run functions ----
namespace {

using presentation::Row;

}  // namespace

errs::Status run_tenant_list(RuntimeContext& rt, auth::Service& svc, tenantListCommand) {
    VX_ASSIGN_OR_RETURN(auto memberships, svc.ListMemberships(rt.context, rt.flags.profile_name));
    std::vector<Row> rows;
    rows.reserve(memberships.size());
    for (const auto& m : memberships) {
        rows.push_back(
            Row{{"id", m.ID}, {"slug", m.Slug}, {"name", m.Name}, {"active", m.Active}, {"current", m.Current}});
    }
    return renderer(rt).records(rows, "No Tenants.", {"id", "slug", "name", "active", "current"});
}

errs::Status run_tenant_current(RuntimeContext& rt, auth::Service& svc, tenantCurrentCommand) {
    VX_ASSIGN_OR_RETURN(auto s, svc.Resolve(rt.context, rt.flags.profile_name));
    return renderer(rt).record(
        Row{{"profile", s.ProfileName}, {"id", s.TenantID}, {"slug", s.TenantSlug}, {"name", s.TenantName}},
        {"profile", "id", "slug", "name"});
}

errs::Status run_tenant_use(RuntimeContext& rt, auth::Service& svc, tenantUseCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto p, svc.SwitchTenant(rt.context, cmd.target, rt.flags.profile_name));
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "tenant.use",
                         {{"profile", p.Name}, {"tenant_slug", p.TenantSlug}, {"tenant_id", p.TenantID}},
                         "Profile " + p.Name + " now uses Tenant " + p.TenantSlug + " (" + p.TenantID + ").\n");
}

errs::Status run_context(RuntimeContext& rt, auth::Service& svc, contextCommand) {
    VX_ASSIGN_OR_RETURN(auto s, svc.Resolve(rt.context, rt.flags.profile_name));
    const bool oauth = s.CredentialKind.str() == "oauth";
    const Row identity{{"shared_user_id", s.SharedUserID},
                       {"tenant_user_id", nullable(s.TenantUserID)},
                       {"tenant_identity_id", nullable(s.TenantIdentityID)}};
    const Row tenant{{"id", s.TenantID}, {"slug", s.TenantSlug}, {"name", s.TenantName}};
    const Row workspace{{"id", s.Link ? nullable(s.Link->WorkspaceID) : json::Any()},
                        {"root", nullable(s.WorkspaceRoot)}};
    const Row credential{{"kind", s.CredentialKind.str()},
                         {"capabilities", s.CredentialCapabilities},
                         {"expires_at", oauth && !s.ExpiresAt.is_zero() ? json::Any(s.ExpiresAt.utc().rfc3339())
                                                                        : json::Any()}};
    return renderer(rt).record(Row{{"profile", s.ProfileName},
                                   {"host", urlx::redacted(s.Host)},
                                   {"identity", identity},
                                   {"tenant", tenant},
                                   {"workspace", workspace},
                                   {"credential", credential}},
                               {"profile", "host", "identity", "tenant", "workspace", "credential"});
}

}  // namespace vexamoor::command
