// The role command group: list, assign and revoke. The records, their binding
// to the tree and the run functions; the tables and Leaf objects are in
// role_commands.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "command/leaf.h"

namespace vexamoor::role {
struct Service;
}

namespace vexamoor::command {

struct roleListCommand {
    bool all = false;
    std::int64_t page = 1;
    std::int64_t size = 50;
};
inline constexpr std::array kRoleListFields{
    field("all", &roleListCommand::all),
    field("page", &roleListCommand::page),
    field("size", &roleListCommand::size),
};

struct roleAssignCommand {
    std::string role;
    std::string user;
};
inline constexpr std::array kRoleAssignFields{
    field("role", &roleAssignCommand::role),
    field("user", &roleAssignCommand::user),
};

struct roleRevokeCommand {
    std::string role;
    std::string user;
    bool yes = false;
};
inline constexpr std::array kRoleRevokeFields{
    field("role", &roleRevokeCommand::role),
    field("user", &roleRevokeCommand::user),
    field("yes", &roleRevokeCommand::yes),
};

// The parse is asked for only to apply the --all rule.
errs::Status run_role_list(RuntimeContext& rt, role::Service& svc, const ParseContext& pc, roleListCommand cmd);
errs::Status run_role_assign(RuntimeContext& rt, role::Service& svc, roleAssignCommand cmd);
errs::Status run_role_revoke(RuntimeContext& rt, role::Service& svc, roleRevokeCommand cmd);

}  // namespace vexamoor::command
