// The scaffolding commands: workspace init, workspace migrate, add app,
// add function, add query, and the interactive bare add. Every leaf prints
// the service's result with renderScaffoldResult, which also decides the exit
// status (1 after an applied change that leaves the Workspace with problems).
// The records, their binding to the tree, the run functions and the
// renderer; the tables and the Leaf objects are in scaffold_commands.cpp.
#pragma once

#include <array>
#include <string>

#include "command/leaf.h"

namespace vexamoor::scaffold {
class Service;
struct Result;
}

namespace vexamoor::command {

struct workspaceInitCommand {
    std::string directory;
    bool dry_run = false;
};
inline constexpr std::array kWorkspaceInitFields{
    field("directory", &workspaceInitCommand::directory),
    field("dry-run", &workspaceInitCommand::dry_run),
};

struct workspaceMigrateCommand {
    std::string directory;
    bool dry_run = false;
};
inline constexpr std::array kWorkspaceMigrateFields{
    field("directory", &workspaceMigrateCommand::directory),
    field("dry-run", &workspaceMigrateCommand::dry_run),
};

struct addAppCommand {
    std::string slug;
    std::string template_name = "blank";
    std::string directory;
    bool dry_run = false;
};
inline constexpr std::array kAddAppFields{
    field("slug", &addAppCommand::slug),
    field("template", &addAppCommand::template_name),
    field("directory", &addAppCommand::directory),
    field("dry-run", &addAppCommand::dry_run),
};

// add function and add query.
struct addResourceCommand {
    std::string slug;
    std::string directory;
    bool dry_run = false;
};
inline constexpr std::array kAddResourceFields{
    field("slug", &addResourceCommand::slug),
    field("directory", &addResourceCommand::directory),
    field("dry-run", &addResourceCommand::dry_run),
};

struct addCommand {};
inline constexpr std::array<Field<addCommand>, 0> kAddFields{};

errs::Status run_workspace_init(RuntimeContext& rt, scaffold::Service& svc, workspaceInitCommand cmd);
errs::Status run_workspace_migrate(RuntimeContext& rt, scaffold::Service& svc, workspaceMigrateCommand cmd);
errs::Status run_add_app(RuntimeContext& rt, scaffold::Service& svc, addAppCommand cmd);
errs::Status run_add_function(RuntimeContext& rt, scaffold::Service& svc, addResourceCommand cmd);
errs::Status run_add_query(RuntimeContext& rt, scaffold::Service& svc, addResourceCommand cmd);
// Bare add: asks for the kind and the name on a terminal, confirms and adds.
errs::Status run_add(RuntimeContext& rt, scaffold::Service& svc, addCommand cmd);

// The root --no-input is absent and standard input is a terminal (shared
// with dev, which opens a browser only then).
bool interactiveInput(RuntimeContext& rt);

// The result: lines of text in a table, the result document in JSON and
// YAML; exit status 1 after the output when an applied result is not ready.
errs::Status renderScaffoldResult(RuntimeContext& rt, const scaffold::Result& result);

}  // namespace vexamoor::command
