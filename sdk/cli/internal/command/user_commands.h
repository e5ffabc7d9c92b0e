// The user command group: list, invite, and deactivate (with its retired
// spelling remove). The records, their binding to the tree and the run
// functions; the tables and Leaf objects are in user_commands.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "command/leaf.h"

namespace vexamoor::user {
struct Service;
}

namespace vexamoor::command {

struct userListCommand {
    bool all = false;
    std::string search;
    std::int64_t page = 1;
    std::int64_t size = 50;
};
inline constexpr std::array kUserListFields{
    field("all", &userListCommand::all),
    field("search", &userListCommand::search),
    field("page", &userListCommand::page),
    field("size", &userListCommand::size),
};

struct userInviteCommand {
    std::string email;
    std::string password;  // secret; empty: asked for
    std::string first_name;
    std::string last_name;
};
inline constexpr std::array kUserInviteFields{
    field("email", &userInviteCommand::email),
    field("password", &userInviteCommand::password),
    field("first-name", &userInviteCommand::first_name),
    field("last-name", &userInviteCommand::last_name),
};

// Serves "user deactivate" and its retired spelling "user remove".
struct userRemoveCommand {
    std::string user_id;  // canonical UUID (the parser checks it)
    bool yes = false;
};
inline constexpr std::array kUserRemoveFields{
    field("user-id", &userRemoveCommand::user_id),
    field("yes", &userRemoveCommand::yes),
};

// The parse is asked for only to apply the --all rule.
errs::Status run_user_list(RuntimeContext& rt, user::Service& svc, const ParseContext& pc, userListCommand cmd);
errs::Status run_user_invite(RuntimeContext& rt, user::Service& svc, userInviteCommand cmd);
errs::Status run_user_remove(RuntimeContext& rt, user::Service& svc, userRemoveCommand cmd);

}  // namespace vexamoor::command
