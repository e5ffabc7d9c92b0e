// The user commands: the Tenant's users listed, invited with an initial
// password (asked for twice when not given) and deactivated.
#include "command/user_commands.h"

#include "clierr/clierr.h"
#include "command/exit.h"
#include "command/flags.h"
#include "command/mutation.h"
#include "command/prompt.h"
#include "command/tree_tables.h"
#include "domains/user/user.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

namespace {
using namespace tables;
// kPaging50 plus a search flag between all and page; the names must match those in
// kUserListFields.
constexpr Flag kUserListFlags[] = {
    {.name = "all", .help = kAllPagesHelp, .kind = K::kBool},
    {.name = "search", .help = "Filter users by email or name."},
    {.name = "page", .help = kPageHelp, .kind = K::kInt, .def = "1"},
    {.name = "size", .help = kSizeMax100Help, .kind = K::kInt, .def = "50"},
};
// Required by Arg's default, so invite fails to parse without an email.
constexpr Arg kInviteArgs[] = {{.name = "email", .help = "Email address of the user to add."}};
// Plain text flags: an absent password reaches run_user_invite empty and triggers the prompt.
constexpr Flag kInviteFlags[] = {
    {.name = "password", .help = "Initial password. Prompted (hidden) when omitted."},
    {.name = "first-name", .help = "User's first name."},
    {.name = "last-name", .help = "User's last name."},
};
// kUuid, so run_user_remove receives the id in canonical form.
constexpr Arg kUserIDArg[] = {{.name = "user-id", .help = "User UUID to deactivate.", .kind = K::kUuid}};
}  // namespace

constexpr Leaf kUserList =
    make_leaf<kUserListFields, run_user_list>({LeafId::kUserList, "userListCommand", {}, kUserListFlags});
constexpr Leaf kUserInvite = make_leaf<kUserInviteFields, run_user_invite>(
    {LeafId::kUserInvite, "userInviteCommand", kInviteArgs, kInviteFlags});
// One record, so "user deactivate" and "user remove" share these args, the --yes flag and
// run_user_remove.
constexpr Leaf kUserRemove =
    make_leaf<kUserRemoveFields, run_user_remove>({LeafId::kUserRemove, "userRemoveCommand", kUserIDArg, kYesSkip});

namespace {

// Column order for rendering; each key must exist in the row user_row builds.
const std::vector<std::string> kUserKeys = {"id", "email", "name", "active", "verified"};

presentation::Row user_row(const user::Record& r) {
    return {{"id", r.ID},
            {"email", r.Email},
            {"name", r.Name ? json::Any(*r.Name) : json::Any()},
            {"active", r.Active},
            {"verified", r.Verified}};
}

}  // namespace

errs::Status run_user_list(RuntimeContext& rt, user::Service& svc, const ParseContext& pc, userListCommand cmd) {
    // The options that, per kAllPagesHelp, must not be combined with --all.
    static constexpr std::string_view kPaging[] = {"page", "size"};
    VX_RETURN_IF_ERROR(validate_all_options(pc, cmd.all, kPaging));
    // With --all the page and size values are not passed on at all.
    auto got = cmd.all ? svc.ListAll(rt.context, rt.flags.profile_name, cmd.search)
                       : svc.List(rt.context, rt.flags.profile_name, cmd.search, cmd.page, cmd.size);
    if (!got.ok()) return got.error();
    std::vector<presentation::Row> rows;
    rows.reserve(got->size());
    for (const auto& r : *got) rows.push_back(user_row(r));
    return presentation::Renderer{rt.output, rt.flags.output}.records(rows, "No results.", kUserKeys);
}

errs::Status run_user_invite(RuntimeContext& rt, user::Service& svc, userInviteCommand cmd) {
    // The flag is kText, so an explicitly empty --password is treated like an absent one and also
    // prompts.
    if (cmd.password.empty()) {
        VX_ASSIGN_OR_RETURN(cmd.password, prompt_confirmed_secret(rt.prompt_io(), "Initial password"));
    }
    VX_ASSIGN_OR_RETURN(auto r, svc.Invite(rt.context, rt.flags.profile_name,
                                           {cmd.email, cmd.password, cmd.first_name, cmd.last_name}));
    return presentation::Renderer{rt.output, rt.flags.output}.record(user_row(r), kUserKeys);
}

errs::Status run_user_remove(RuntimeContext& rt, user::Service& svc, userRemoveCommand cmd) {
    if (!cmd.yes) {
        // The prompt text names the UUID exactly as parsed.
        VX_ASSIGN_OR_RETURN(bool go, confirm(rt.prompt_io(), "Deactivate user " + cmd.user_id + "?"));
        // A declined prompt exits with the failure status before any service call is made.
        if (!go) return process_exit(clierr::kFailure);
    }
    VX_RETURN_IF_ERROR(svc.Deactivate(rt.context, rt.flags.profile_name, cmd.user_id));
    // The mutation is reported as "user.deactivate" whichever spelling selected the leaf.
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "user.deactivate",
                         {{"user_id", cmd.user_id}}, "Deactivated user " + cmd.user_id + ".\n");
}

}  // namespace vexamoor::command
