// Workspace membership commands: "workspace member list/add/remove/promote"
// on the selected Workspace, and their retired twins "member
// list/add/remove/transfer-owner" that name the Workspace as an argument.
// The records, their binding to the tree and the run functions; the tables
// and Leaf objects are in member_commands.cpp.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "command/leaf.h"

namespace vexamoor::member {
// A declaration is enough, since the run functions take Service only by reference.
struct Service;
}

namespace vexamoor::command {

// The list leaf takes no argument. The zero-length array names its element type, because
// std::array cannot deduce one from empty braces.
struct workspaceMemberListCommand {};
inline constexpr std::array<Field<workspaceMemberListCommand>, 0> kWorkspaceMemberListFields{};

// access_level's default mirrors the flag default "member".
struct workspaceMemberAddCommand {
    std::string user;
    std::string access_level = "member";
    // Stays empty unless --role was typed, which is how the run function detects it.
    std::optional<std::string> role;  // the deprecated alias of --access-level
};
// Names pair with record members in the order describe<> prints them.
inline constexpr std::array kWorkspaceMemberAddFields{
    field("user", &workspaceMemberAddCommand::user),
    field("access-level", &workspaceMemberAddCommand::access_level),
    field("role", &workspaceMemberAddCommand::role),
};

// yes defaults to false, which means remove_member asks before removing.
struct workspaceMemberRemoveCommand {
    std::string user;
    bool yes = false;
};
inline constexpr std::array kWorkspaceMemberRemoveFields{
    field("user", &workspaceMemberRemoveCommand::user),
    field("yes", &workspaceMemberRemoveCommand::yes),
};

struct workspaceMemberPromoteCommand {
    std::string user;
    bool yes = false;
};
inline constexpr std::array kWorkspaceMemberPromoteFields{
    field("user", &workspaceMemberPromoteCommand::user),
    field("yes", &workspaceMemberPromoteCommand::yes),
};

// The Workspace is a positional reference here rather than the root flag.
struct memberListCommand {
    std::string workspace;
};
inline constexpr std::array kMemberListFields{field("workspace", &memberListCommand::workspace)};

struct memberAddCommand {
    std::string workspace;
    std::string user;
    // Matches the "member" default of the twin's --role flag.
    std::string role = "member";
};
inline constexpr std::array kMemberAddFields{
    field("workspace", &memberAddCommand::workspace),
    field("user", &memberAddCommand::user),
    field("role", &memberAddCommand::role),
};

struct memberRemoveCommand {
    std::string workspace;
    std::string user;
    bool yes = false;
};
inline constexpr std::array kMemberRemoveFields{
    field("workspace", &memberRemoveCommand::workspace),
    field("user", &memberRemoveCommand::user),
    field("yes", &memberRemoveCommand::yes),
};

struct memberTransferOwnerCommand {
    std::string workspace;
    std::string user;
    bool yes = false;
};
inline constexpr std::array kMemberTransferOwnerFields{
    field("workspace", &memberTransferOwnerCommand::workspace),
    field("user", &memberTransferOwnerCommand::user),
    field("yes", &memberTransferOwnerCommand::yes),
};

// The record is taken but not read; the Workspace comes from the root flags.
errs::Status run_workspace_member_list(RuntimeContext& rt, member::Service& svc, workspaceMemberListCommand cmd);
// The parse tells whether --access-level was typed (its default does not count).
errs::Status run_workspace_member_add(RuntimeContext& rt, member::Service& svc, const ParseContext& pc,
                                      workspaceMemberAddCommand cmd);
// Confirms unless yes, then removes and reports the change.
errs::Status run_workspace_member_remove(RuntimeContext& rt, member::Service& svc, workspaceMemberRemoveCommand cmd);
// Confirms unless yes, then transfers ownership and prints the new owner's row.
errs::Status run_workspace_member_promote(RuntimeContext& rt, member::Service& svc,
                                          workspaceMemberPromoteCommand cmd);
// Same list as the workspace leaf, for the named Workspace.
errs::Status run_member_list(RuntimeContext& rt, member::Service& svc, memberListCommand cmd);
errs::Status run_member_add(RuntimeContext& rt, member::Service& svc, memberAddCommand cmd);
errs::Status run_member_remove(RuntimeContext& rt, member::Service& svc, memberRemoveCommand cmd);
// Runs the promote operation for the named Workspace.
errs::Status run_member_transfer_owner(RuntimeContext& rt, member::Service& svc, memberTransferOwnerCommand cmd);

}  // namespace vexamoor::command
