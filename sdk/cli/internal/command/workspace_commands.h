// The workspace command group: list, create, show, delete, update (and its
// retired spelling settings), link, clone, status, doctor, whoami and the
// hidden git-credential helper. The records, their binding to the tree and
// the run functions; the tables and Leaf objects are in
// workspace_commands.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "command/leaf.h"

namespace vexamoor::auth {
struct Service;
}
namespace vexamoor::workspace {
class Service;
}

namespace vexamoor::command {

struct workspaceListCommand {
    bool all = false;
    std::int64_t page = 1;
    std::int64_t size = 50;
};
inline constexpr std::array kWorkspaceListFields{
    field("all", &workspaceListCommand::all),
    field("page", &workspaceListCommand::page),
    field("size", &workspaceListCommand::size),
};

struct workspaceCreateCommand {
    std::string display_name;
    std::string description;                     // empty: none is sent
    std::optional<std::string> idempotency_key;  // absent: the service makes one
};
inline constexpr std::array kWorkspaceCreateFields{
    field("display-name", &workspaceCreateCommand::display_name),
    field("description", &workspaceCreateCommand::description),
    field("idempotency-key", &workspaceCreateCommand::idempotency_key),
};

struct workspaceShowCommand {
    std::string workspace;
};
inline constexpr std::array kWorkspaceShowFields{field("workspace", &workspaceShowCommand::workspace)};

struct workspaceDeleteCommand {
    std::string workspace;
    bool yes = false;
};
inline constexpr std::array kWorkspaceDeleteFields{
    field("workspace", &workspaceDeleteCommand::workspace),
    field("yes", &workspaceDeleteCommand::yes),
};

// Serves "workspace update" and its retired spelling "workspace settings". A
// flag given with an empty value is sent as empty.
struct workspaceSettingsCommand {
    std::string workspace;
    std::optional<std::string> display_name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
};
inline constexpr std::array kWorkspaceSettingsFields{
    field("workspace", &workspaceSettingsCommand::workspace),
    field("display-name", &workspaceSettingsCommand::display_name),
    field("description", &workspaceSettingsCommand::description),
    field("icon", &workspaceSettingsCommand::icon),
};

struct workspaceLinkCommand {
    std::string workspace;
};
inline constexpr std::array kWorkspaceLinkFields{field("workspace", &workspaceLinkCommand::workspace)};

struct workspaceCloneCommand {
    std::string workspace;
    std::string directory;  // blank: named after the repository
    bool link = true;
};
inline constexpr std::array kWorkspaceCloneFields{
    field("workspace", &workspaceCloneCommand::workspace),
    field("directory", &workspaceCloneCommand::directory),
    field("link", &workspaceCloneCommand::link),
};

struct workspaceStatusCommand {};
inline constexpr std::array<Field<workspaceStatusCommand>, 0> kWorkspaceStatusFields{};

struct workspaceDoctorCommand {};
inline constexpr std::array<Field<workspaceDoctorCommand>, 0> kWorkspaceDoctorFields{};

struct workspaceWhoamiCommand {};
inline constexpr std::array<Field<workspaceWhoamiCommand>, 0> kWorkspaceWhoamiFields{};

struct workspaceGitCredentialCommand {
    std::string action;
};
inline constexpr std::array kWorkspaceGitCredentialFields{
    field("action", &workspaceGitCredentialCommand::action)};

// The parse is asked for only to apply the --all rule.
errs::Status run_workspace_list(RuntimeContext& rt, workspace::Service& svc, const ParseContext& pc,
                                workspaceListCommand cmd);
errs::Status run_workspace_create(RuntimeContext& rt, workspace::Service& svc, workspaceCreateCommand cmd);
errs::Status run_workspace_show(RuntimeContext& rt, workspace::Service& svc, workspaceShowCommand cmd);
errs::Status run_workspace_delete(RuntimeContext& rt, workspace::Service& svc, workspaceDeleteCommand cmd);
errs::Status run_workspace_settings(RuntimeContext& rt, workspace::Service& svc, workspaceSettingsCommand cmd);
errs::Status run_workspace_link(RuntimeContext& rt, workspace::Service& svc, workspaceLinkCommand cmd);
errs::Status run_workspace_clone(RuntimeContext& rt, workspace::Service& svc, workspaceCloneCommand cmd);
errs::Status run_workspace_status(RuntimeContext& rt, workspace::Service& svc, workspaceStatusCommand cmd);
errs::Status run_workspace_doctor(RuntimeContext& rt, workspace::Service& svc, workspaceDoctorCommand cmd);
errs::Status run_workspace_whoami(RuntimeContext& rt, auth::Service& auth, workspaceWhoamiCommand cmd);
// Standard output carries git's answer and nothing else. The Workspace
// service is needed for "get" alone (null: that action is not available).
errs::Status run_workspace_git_credential(RuntimeContext& rt, workspace::Service* svc,
                                          workspaceGitCredentialCommand cmd);

}  // namespace vexamoor::command
