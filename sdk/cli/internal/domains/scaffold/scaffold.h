// The scaffold service: workspace init, add app|function|query, workspace
// migrate, and the App dependency warnings of the build. Every operation
// plans its complete set of files first; apply classifies each one, refuses
// the whole set when an existing file would be overwritten without leave, and
// otherwise commits all writes as one multi-file transaction; report then
// re-resolves the Workspace.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "domains/generate/generate.h"
#include "errs/result.h"
#include "json/record.h"
#include "ports/files.h"
#include "workspace-model/model.h"
#include "workspace-model/workspacemodel.h"

namespace vexamoor::workspacetemplates {
struct File;
}

namespace vexamoor::scaffold {

// The file operations of scaffolding: the generate service's port.
using Files = generate::Files;

struct Options {
    std::string Directory;  // where to start; empty: the working directory
    bool DryRun = false;    // plan and report without writing
    std::string Template;   // add app only; empty: blank
};

using Kind = std::string;
inline const std::vector<Kind> Kinds = {"app", "function", "query"};
// One line per kind, in the order of Kinds, for prompts.
inline const std::vector<std::string> KindDescriptions = {
    "Vite React App under apps/<slug>/",
    "Python Function at functions/<slug>/function.py",
    "Named Query at queries/<slug>.sql with its reviewed schema",
};

// "create", "update" or "unchanged".
using ChangeAction = std::string;

struct Change {
    std::string path;  // Workspace-relative
    ChangeAction action;
    VX_FIELDS(Change, VX_F(path, "path"), VX_F(action, "action"))
};

struct Diagnostic {
    std::string severity;
    std::string code;
    std::string path;
    std::string message;
    VX_FIELDS(Diagnostic, VX_F(severity, "severity"), VX_F(code, "code"), VX_F(path, "path"),
              VX_F(message, "message"))
};

struct Result {
    std::string root;
    std::string kind;
    std::string slug;
    bool applied = false;
    std::vector<Change> changes;  // sorted by path
    bool ready = false;           // after a commit: contract resolved, no error diagnostic
    std::vector<Diagnostic> diagnostics;
    std::vector<std::string> next_steps;
    VX_FIELDS(Result, VX_F(root, "root"), VX_F(kind, "kind"), VX_F(slug, "slug"), VX_F(applied, "applied"),
              VX_F(changes, "changes"), VX_F(ready, "ready"), VX_F(diagnostics, "diagnostics"),
              VX_F(next_steps, "next_steps"))
};

// One file an operation wants to exist after the transaction.
struct plannedFile {
    std::string path;  // Workspace-relative
    std::string content;
    // Earlier versions that may be replaced.
    std::vector<std::string> acceptedCurrent;
    // The tool's own file (a generated client): any regular file is replaced.
    bool machineOwned = false;
};

// An App whose package.json declares packages the root project lacks.
struct AppDependencyWarning {
    std::string Path;                  // apps/<slug>/package.json
    std::vector<std::string> Missing;  // "name@specifier", sorted
    std::string Message() const;
};

// What the root project lacks for a new App ("name@specifier", by name).
struct appRequirements {
    std::vector<std::string> dependencies;
    std::vector<std::string> devDependencies;
};

// The root project file with its one contract-1 line set to 2, keeping its
// spacing; nothing when there is not exactly one such line.
std::optional<std::string> replaceContractV1(std::string_view marker);
// App metadata with [app] id as the first key of its [app] table (the table
// put in front when there is none).
errs::Result<std::string> addAppIdentity(std::string_view metadata, std::string_view id);

// The next step that brings an App's dependencies into the root project.
std::string installStep(const appRequirements& missing);

class Service {
public:
    // files: transactions and destinations; system: the working directory,
    // root checks and the root search; model: Workspace resolution;
    // generation: planning the App clients.
    Service(Files& files, ports::Filesystem& system, workspacemodel::Ports model, generate::Service& generation)
        : files_(files), system_(system), model_(std::move(model)), generation_(generation) {}

    errs::Result<Result> Init(const ctx::Context& c, const Options& opts);
    errs::Result<Result> Add(const ctx::Context& c, const Kind& kind, const std::string& slug, const Options& opts);
    errs::Result<Result> Migrate(const ctx::Context& c, const Options& opts);
    errs::Result<std::vector<AppDependencyWarning>> AppDependencyWarnings(const std::string& directory);

    // The frame every operation shares (public for the operations of other
    // commands and for tests).
    errs::Result<std::string> startDirectory(const std::string& dir);
    errs::Status validateWorkspaceRoot(const std::string& root);
    errs::Status validateDestination(const std::string& root, const std::string& path);
    errs::Result<Result> apply(const ctx::Context& c, const std::string& root, const std::vector<plannedFile>& files,
                               const Options& opts);
    errs::Result<Result> report(const ctx::Context& c, const std::string& root, std::vector<Change> changes);
    // Query path -> the normalised SQL the generator will see after the
    // commit: a rendered file's when the plan has one, else the file's.
    errs::Result<generate::Sources> querySources(const std::string& root, const workspacemodel::Model& model,
                                                 const std::vector<workspacetemplates::File>& rendered);

private:
    struct transition {
        std::vector<plannedFile> files;
        appRequirements missing;
    };
    errs::Result<transition> appProjectTransition(const std::string& root,
                                                  const std::vector<workspacetemplates::File>& rendered);
    errs::Status preflightMigration(const ctx::Context& c, const std::string& root, const workspacemodel::Model& model,
                                    const std::vector<plannedFile>& plan);
    // Recovery (or refusal), root, root checks and Model, with add's texts.
    errs::Result<std::pair<std::string, workspacemodel::Model>> prologue(const ctx::Context& c, const Options& opts);

    Files& files_;
    ports::Filesystem& system_;
    workspacemodel::Ports model_;
    generate::Service& generation_;
};


}  // namespace vexamoor::scaffold
