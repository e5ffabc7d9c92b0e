// The role commands: the Tenant's roles, and assigning or revoking one for a
// user, through the role service.
#include "command/role_commands.h"

#include "clierr/clierr.h"
#include "command/exit.h"
#include "command/flags.h"
#include "command/leaf_output.h"
#include "command/mutation.h"
#include "command/prompt.h"
#include "command/tree_tables.h"
#include "domains/role/role.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

namespace {
using namespace tables;
// Assign and revoke take the same two positionals; only the user help text differs.
constexpr Arg kAssignArgs[] = {
    {.name = "role", .help = "Role UUID or exact name."},
    {.name = "user", .help = "User UUID to add to the role."},
};
constexpr Arg kRoleRevokeArgs[] = {
    {.name = "role", .help = "Role UUID or exact name."},
    {.name = "user", .help = "User UUID to remove from the role."},
};
}  // namespace

// List takes the 50-per-page paging flags, and revoke takes kYesSkip so its prompt can be skipped;
// assign has no prompt.
constexpr Leaf kRoleList = make_leaf<kRoleListFields, run_role_list>({LeafId::kRoleList, "roleListCommand", {}, kPaging50});
constexpr Leaf kRoleAssign =
    make_leaf<kRoleAssignFields, run_role_assign>({LeafId::kRoleAssign, "roleAssignCommand", kAssignArgs});
constexpr Leaf kRoleRevoke =
    make_leaf<kRoleRevokeFields, run_role_revoke>(
        {LeafId::kRoleRevoke, "roleRevokeCommand", kRoleRevokeArgs, kYesSkip});

namespace {

using presentation::optional_value;

}  // namespace

// --all is checked against page and size before any call, then every role or a single page is
// fetched.
errs::Status run_role_list(RuntimeContext& rt, role::Service& svc, const ParseContext& pc, roleListCommand cmd) {
    static constexpr std::string_view kPaging[] = {"page", "size"};
    VX_RETURN_IF_ERROR(validate_all_options(pc, cmd.all, kPaging));
    auto got = cmd.all ? svc.ListAll(rt.context, rt.flags.profile_name)
                       : svc.List(rt.context, rt.flags.profile_name, cmd.page, cmd.size);
    if (!got.ok()) return got.error();
    std::vector<presentation::Row> rows;
    rows.reserve(got->size());
    for (const auto& r : *got) {
        // Each row keeps the column order id, name, description, with an absent description shown
        // through optional_value; an empty list prints "No results.".
        rows.push_back({{"id", r.ID}, {"name", r.Name}, {"description", optional_value(r.Description)}});
    }
    return presentation::Renderer{rt.output, rt.flags.output}.records(rows, "No results.",
                                                                      {"id", "name", "description"});
}

errs::Status run_role_assign(RuntimeContext& rt, role::Service& svc, roleAssignCommand cmd) {
    // Assign renders the user that the service returns, not the role.
    VX_ASSIGN_OR_RETURN(auto u, svc.Assign(rt.context, rt.flags.profile_name, cmd.role, cmd.user));
    const presentation::Row row = {{"id", u.ID},
                                   {"email", u.Email},
                                   {"first_name", optional_value(u.FirstName)},
                                   {"last_name", optional_value(u.LastName)},
                                   {"is_active", u.Active}};
    return presentation::Renderer{rt.output, rt.flags.output}.record(
        row, {"id", "email", "first_name", "last_name", "is_active"});
}

errs::Status run_role_revoke(RuntimeContext& rt, role::Service& svc, roleRevokeCommand cmd) {
    // Without --yes, the user is asked first; a decline exits with kFailure before Revoke is
    // called, and a prompt error is returned as is.
    if (!cmd.yes) {
        VX_ASSIGN_OR_RETURN(bool go, confirm(rt.prompt_io(), "Remove user " + cmd.user + " from role " + cmd.role + "?"));
        if (!go) return process_exit(clierr::kFailure);
    }
    VX_RETURN_IF_ERROR(svc.Revoke(rt.context, rt.flags.profile_name, cmd.role, cmd.user));
    // The action name and both references go to WriteMutation along with the plain-text line it
    // may print.
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "role.revoke",
                         {{"user_ref", cmd.user}, {"role_ref", cmd.role}},
                         "Removed user " + cmd.user + " from role " + cmd.role + ".\n");
}

}  // namespace vexamoor::command
