// The membership commands. Each "workspace member" leaf runs the same
// operation as its "member" twin, with the root Workspace reference in place
// of the positional one.
#include "command/member_commands.h"

#include "clierr/clierr.h"
#include "command/exit.h"
#include "command/flags.h"
#include "command/grammar.h"
#include "command/leaf_output.h"
#include "command/mutation.h"
#include "command/prompt.h"
#include "command/tree_tables.h"
#include "domains/member/member.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

namespace {
using namespace tables;
// The member user argument of "workspace member add". --access-level and the deprecated --role
// choose the level.
constexpr Arg kAddArgs[] = {{.name = "user", .help = "User email or UUID to add."}};
// --role has no default and is an optional text, so the run function can tell whether it was
// typed. Both flags are limited to kAccessLevels.
constexpr Flag kMemberAddFlags[] = {
    {.name = "access-level", .help = "Workspace access level.", .def = "member", .enums = kAccessLevels},
    {.name = "role", .help = "Deprecated alias of --access-level.", .kind = K::kOptText, .enums = kAccessLevels},
};
constexpr Arg kMemberRemoveArgs[] = {{.name = "user", .help = "User email or UUID to remove."}};
constexpr Arg kPromoteArgs[] = {{.name = "user", .help = "Existing member's email or UUID."}};
// The twin leaves take the Workspace reference as their first positional argument.
constexpr Arg kListTopArgs[] = {{.name = "workspace", .help = kWorkspaceRefHelp}};
constexpr Arg kAddTopArgs[] = {
    {.name = "workspace", .help = kWorkspaceRefHelp},
    {.name = "user", .help = "User email or UUID to add."},
};
// On the twin, --role is the ordinary defaulted flag, not a deprecated alias.
constexpr Flag kAddTopFlags[] = {
    {.name = "role", .help = "Access level for the new member.", .def = "member", .enums = kAccessLevels}};
constexpr Arg kRemoveTopArgs[] = {
    {.name = "workspace", .help = kWorkspaceRefHelp},
    {.name = "user", .help = "User email or UUID to remove."},
};
constexpr Arg kTransferArgs[] = {
    {.name = "workspace", .help = kWorkspaceRefHelp},
    {.name = "user", .help = "User email or UUID to promote to owner."},
};
// Shared by the four "workspace member" leaves. The twins below pass no such bits.
constexpr std::uint8_t kSelected = kWs | kWorkspaceRequired;
}  // namespace

// Each leaf binds its field array and run function. kYesSkip is the flag table of every leaf whose
// record has a yes field.
constexpr Leaf kWorkspaceMemberList = make_leaf<kWorkspaceMemberListFields, run_workspace_member_list>(
    {LeafId::kWorkspaceMemberList, "workspaceMemberListCommand", {}, {}, kSelected});
constexpr Leaf kWorkspaceMemberAdd = make_leaf<kWorkspaceMemberAddFields, run_workspace_member_add>(
    {LeafId::kWorkspaceMemberAdd, "workspaceMemberAddCommand", kAddArgs, kMemberAddFlags, kSelected});
constexpr Leaf kWorkspaceMemberRemove = make_leaf<kWorkspaceMemberRemoveFields, run_workspace_member_remove>(
    {LeafId::kWorkspaceMemberRemove, "workspaceMemberRemoveCommand", kMemberRemoveArgs, kYesSkip, kSelected});
constexpr Leaf kWorkspaceMemberPromote = make_leaf<kWorkspaceMemberPromoteFields, run_workspace_member_promote>(
    {LeafId::kWorkspaceMemberPromote, "workspaceMemberPromoteCommand", kPromoteArgs, kYesSkip, kSelected});
constexpr Leaf kMemberList =
    make_leaf<kMemberListFields, run_member_list>({LeafId::kMemberList, "memberListCommand", kListTopArgs});
constexpr Leaf kMemberAdd = make_leaf<kMemberAddFields, run_member_add>(
    {LeafId::kMemberAdd, "memberAddCommand", kAddTopArgs, kAddTopFlags});
constexpr Leaf kMemberRemove = make_leaf<kMemberRemoveFields, run_member_remove>(
    {LeafId::kMemberRemove, "memberRemoveCommand", kRemoveTopArgs, kYesSkip});
constexpr Leaf kMemberTransferOwner = make_leaf<kMemberTransferOwnerFields, run_member_transfer_owner>(
    {LeafId::kMemberTransferOwner, "memberTransferOwnerCommand", kTransferArgs, kYesSkip});

namespace {

// One column order for both the list and the single-record output.
const std::vector<std::string> kMemberKeys = {"user_id", "email", "name", "role"};

// An absent Name becomes a null value rather than an empty text.
presentation::Row member_row(const member::Record& r) {
    return {{"user_id", r.UserID},
            {"email", r.Email},
            {"name", r.Name ? json::Any(*r.Name) : json::Any()},
            {"role", r.Role}};
}

// An empty list prints "No members." in table format.
errs::Status list(RuntimeContext& rt, member::Service& svc, const std::string& workspace) {
    VX_ASSIGN_OR_RETURN(auto got, svc.List(rt.context, rt.flags.profile_name, workspace));
    std::vector<presentation::Row> rows;
    rows.reserve(got.size());
    for (const auto& r : got) rows.push_back(member_row(r));
    return renderer(rt).records(rows, "No members.", kMemberKeys);
}

errs::Status add(RuntimeContext& rt, member::Service& svc, const std::string& workspace, const std::string& user,
                 const std::string& access_level) {
    VX_ASSIGN_OR_RETURN(auto r, svc.Add(rt.context, rt.flags.profile_name, workspace, user, access_level));
    return renderer(rt).record(member_row(r), kMemberKeys);
}

// Without yes the user is asked first. Declining exits with kFailure before the service is called,
// and a failed prompt returns its error.
errs::Status remove_member(RuntimeContext& rt, member::Service& svc, const std::string& workspace, const std::string& user,
                    bool yes) {
    if (!yes) {
        VX_ASSIGN_OR_RETURN(bool go, confirm(rt.prompt_io(), "Remove " + user + " from workspace " + workspace + "?"));
        if (!go) return process_exit(clierr::kFailure);
    }
    VX_RETURN_IF_ERROR(svc.Remove(rt.context, rt.flags.profile_name, workspace, user));
    // The result carries the user and Workspace references as typed, under action "member.remove".
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "member.remove",
                         {{"user_ref", user}, {"workspace_ref", workspace}},
                         "Removed " + user + " from workspace " + workspace + ".\n");
}

// Same confirmation guard as remove_member. The record TransferOwner returns is rendered as one
// member row.
errs::Status promote(RuntimeContext& rt, member::Service& svc, const std::string& workspace, const std::string& user,
                     bool yes) {
    if (!yes) {
        VX_ASSIGN_OR_RETURN(bool go,
                            confirm(rt.prompt_io(), "Promote " + user + " to owner of workspace " + workspace + "?"));
        if (!go) return process_exit(clierr::kFailure);
    }
    VX_ASSIGN_OR_RETURN(auto r, svc.TransferOwner(rt.context, rt.flags.profile_name, workspace, user));
    return renderer(rt).record(member_row(r), kMemberKeys);
}

}  // namespace

// The record has no fields; the Workspace is the root reference.
errs::Status run_workspace_member_list(RuntimeContext& rt, member::Service& svc, workspaceMemberListCommand) {
    return list(rt, svc, rt.flags.workspace_ref);
}

errs::Status run_workspace_member_add(RuntimeContext& rt, member::Service& svc, const ParseContext& pc,
                                      workspaceMemberAddCommand cmd) {
    // Starts from --access-level, whose default is "member". With --role X and no typed
    // --access-level, the level becomes X. A typed --access-level Y with --role X, where Y differs
    // from X, is refused.
    std::string level = cmd.access_level;
    if (cmd.role) {
        // explicit_flag is needed because the default "member" cannot be told apart from a typed
        // "member" by value alone.
        if (explicit_flag(pc, "access-level") && cmd.access_level != *cmd.role) {
            return clierr::NewPublic(clierr::kInvalidArgument,
                                     "workspace member add: --role conflicts with --access-level");
        }
        level = *cmd.role;
        // The notice goes to the error stream before the add. If that write fails, the service is
        // never called.
        VX_RETURN_IF_ERROR(rt.errors.write(deprecated_spelling_notice("--role", "--access-level")));
    }
    return add(rt, svc, rt.flags.workspace_ref, cmd.user, level);
}

errs::Status run_workspace_member_remove(RuntimeContext& rt, member::Service& svc,
                                         workspaceMemberRemoveCommand cmd) {
    return remove_member(rt, svc, rt.flags.workspace_ref, cmd.user, cmd.yes);
}

errs::Status run_workspace_member_promote(RuntimeContext& rt, member::Service& svc,
                                          workspaceMemberPromoteCommand cmd) {
    return promote(rt, svc, rt.flags.workspace_ref, cmd.user, cmd.yes);
}

// The twins pass the positional Workspace reference where the workspace leaves pass
// rt.flags.workspace_ref.
errs::Status run_member_list(RuntimeContext& rt, member::Service& svc, memberListCommand cmd) {
    return list(rt, svc, cmd.workspace);
}

errs::Status run_member_add(RuntimeContext& rt, member::Service& svc, memberAddCommand cmd) {
    return add(rt, svc, cmd.workspace, cmd.user, cmd.role);
}

errs::Status run_member_remove(RuntimeContext& rt, member::Service& svc, memberRemoveCommand cmd) {
    return remove_member(rt, svc, cmd.workspace, cmd.user, cmd.yes);
}

errs::Status run_member_transfer_owner(RuntimeContext& rt, member::Service& svc, memberTransferOwnerCommand cmd) {
    return promote(rt, svc, cmd.workspace, cmd.user, cmd.yes);
}

}  // namespace vexamoor::command
