// The auth command group: login (waiting device login, parked device login,
// token from standard input), logout, setup-git, status, the retired switch,
// and personal access tokens. The records, their binding to the tree and the
// run functions; the tables and Leaf objects are in auth_commands.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "command/leaf.h"

namespace vexamoor::auth {
struct Service;
struct DeviceLoginStatus;
}  // namespace vexamoor::auth
namespace vexamoor::profile {
class Store;
}

namespace vexamoor::command {

struct authLoginCommand {
    bool no_wait = false;
    bool restart = false;
    std::string host;
    std::string tenant;  // empty: the Tenant the sign-in chooses
    bool token_stdin = false;
};
inline constexpr std::array kAuthLoginFields{
    field("no-wait", &authLoginCommand::no_wait),   field("restart", &authLoginCommand::restart),
    field("host", &authLoginCommand::host),         field("tenant", &authLoginCommand::tenant),
    field("token-stdin", &authLoginCommand::token_stdin),
};

struct authLogoutCommand {};
inline constexpr std::array<Field<authLogoutCommand>, 0> kAuthLogoutFields{};

struct authSetupGitCommand {};
inline constexpr std::array<Field<authSetupGitCommand>, 0> kAuthSetupGitFields{};

struct authStatusCommand {};
inline constexpr std::array<Field<authStatusCommand>, 0> kAuthStatusFields{};

struct authSwitchCommand {
    std::string profile;
};
inline constexpr std::array kAuthSwitchFields{field("profile", &authSwitchCommand::profile)};

struct authTokenCreateCommand {
    std::string name;
    std::int64_t days = 90;
};
inline constexpr std::array kAuthTokenCreateFields{
    field("name", &authTokenCreateCommand::name),
    field("days", &authTokenCreateCommand::days),
};

struct authTokenListCommand {};
inline constexpr std::array<Field<authTokenListCommand>, 0> kAuthTokenListFields{};

struct authTokenRevokeCommand {
    std::string token_id;
};
inline constexpr std::array kAuthTokenRevokeFields{field("token-id", &authTokenRevokeCommand::token_id)};

errs::Status run_auth_login(RuntimeContext& rt, auth::Service& svc, authLoginCommand cmd);
errs::Status run_auth_logout(RuntimeContext& rt, auth::Service& svc, authLogoutCommand cmd);
errs::Status run_auth_setup_git(RuntimeContext& rt, auth::Service& svc, authSetupGitCommand cmd);
errs::Status run_auth_status(RuntimeContext& rt, auth::Service& svc, authStatusCommand cmd);
errs::Status run_auth_switch(RuntimeContext& rt, profile::Store& store, authSwitchCommand cmd);
errs::Status run_auth_token_create(RuntimeContext& rt, auth::Service& svc, authTokenCreateCommand cmd);
errs::Status run_auth_token_list(RuntimeContext& rt, auth::Service& svc, authTokenListCommand cmd);
errs::Status run_auth_token_revoke(RuntimeContext& rt, auth::Service& svc, authTokenRevokeCommand cmd);

// The waiting login's prompt line: the complete verification URL (the plain
// one when the platform gave no complete one) and the user code, with
// control characters shown as spaces.
std::string device_login_prompt(const std::string& url, const std::string& complete_url, const std::string& code);

// A parked login's status: the record in JSON and YAML, a few lines of text
// in a table.
errs::Status render_device_login(RuntimeContext& rt, const auth::DeviceLoginStatus& s);

}  // namespace vexamoor::command
