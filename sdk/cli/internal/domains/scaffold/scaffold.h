// The scaffold service: workspace init, add app|function|query, workspace
// migrate, query capture and query test preparation, and the App dependency
// warnings of the build. Every operation
// plans its complete set of files first; apply classifies each one, refuses
// the whole set when an existing file would be overwritten without leave, and
// otherwise commits all writes as one multi-file transaction; report then
// re-resolves the Workspace.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "domains/generate/generate.h"
#include "errs/result.h"
#include "json/record.h"
#include "json/value.h"
#include "ports/files.h"
#include "ports/records_data.h"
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

// Where a captured Query parameter's type came from.
struct ParameterInference {
    std::string name;
    std::string type;
    std::string evidence;  // "committed schema", "--param" or the SQL that implied it
    VX_FIELDS(ParameterInference, VX_F(name, "name"), VX_F(type, "type"), VX_F(evidence, "evidence"))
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
    std::vector<ParameterInference> parameters;  // query capture only
    VX_FIELDS(Result, VX_F(root, "root"), VX_F(kind, "kind"), VX_F(slug, "slug"), VX_F(applied, "applied"),
              VX_F(changes, "changes"), VX_F(ready, "ready"), VX_F(diagnostics, "diagnostics"),
              VX_F(next_steps, "next_steps"), VX_F(parameters, "parameters", json::kOmitEmpty))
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

// Removes a temporary directory and its contents on every way out of a scope.
class TempDirectory {
public:
    TempDirectory(ports::Filesystem& fs, std::string dir) : fs_(fs), dir_(std::move(dir)) {}
    ~TempDirectory() { (void)fs_.RemoveAll(dir_); }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

private:
    ports::Filesystem& fs_;
    std::string dir_;
};

// Runs one read-only statement over Lakehouses (capture passes no
// parameters); the query capture command builds it around the lake service.
using QueryFunc = std::function<errs::Result<ports::LakeQueryResult>(
    const ctx::Context&, const std::string& sql, const std::vector<std::string>& lakehouses,
    const std::map<std::string, json::Value>& params)>;

struct CaptureOptions {
    std::string Directory;                // where the root search starts; empty: the working directory
    std::string Slug;                     // the Query
    std::vector<std::string> Lakehouses;  // resolved by the command
    std::vector<std::string> Params;      // name=TYPE
    std::vector<std::string> Apps;        // App slugs
    QueryFunc Query;
};

// A reviewed Query ready to run: its SQL as committed and a typed value per
// schema parameter.
struct NamedQuery {
    std::string Slug;
    std::string SQL;
    std::map<std::string, json::Value> Params;
};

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
    // Types the Query's placeholders, describes its result through opts.Query
    // and writes the schema, App capability edits and clients in one
    // transaction, after resolving a staged copy of the result.
    errs::Result<Result> Capture(const ctx::Context& c, const CaptureOptions& opts);
    // Loads a captured Query and types each name=VALUE by its schema.
    errs::Result<NamedQuery> PrepareNamedQuery(const ctx::Context& c, const std::string& directory,
                                               const std::string& slug, const std::vector<std::string>& params);
    // The Workspace root above a directory (empty: the working directory).
    errs::Result<std::string> workspaceRoot(const std::string& directory);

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

    // Query capture's steps (public for tests).
    errs::Result<std::vector<std::string>> captureCapabilityApps(const std::string& root,
                                                                 const workspacemodel::Model& model,
                                                                 const std::string& slug,
                                                                 const std::vector<std::string>& apps);
    errs::Result<bool> appUsesGeneratedQuery(const std::string& root, const std::string& slug,
                                             const workspacemodel::App& app);
    // An edit of apps/<app>/vexamoor.toml, or nothing (false) when there is
    // no metadata file or no [capabilities] table. ceiling: the Model holds a
    // capability ceiling for the App (then a table it cannot find is refused).
    errs::Result<std::pair<plannedFile, bool>> captureAppCapability(const std::string& root, const std::string& app,
                                                                    const std::string& slug, bool ceiling);
    errs::Result<workspacemodel::Model> resolveCapturedWorkspace(const ctx::Context& c, const std::string& root,
                                                                 const std::string& sqlPath, const std::string& sql,
                                                                 const std::vector<plannedFile>& files);

private:
    errs::Status stageCapturedRegularFile(const std::string& root, const std::string& staging,
                                          const std::string& rel);
    errs::Status stageCapturedContent(const std::string& staging, const std::string& rel, const std::string& data);
    struct transition {
        std::vector<plannedFile> files;
        appRequirements missing;
    };
    errs::Result<transition> appProjectTransition(const std::string& root,
                                                  const std::vector<workspacetemplates::File>& rendered);
    errs::Status preflightMigration(const ctx::Context& c, const std::string& root, const workspacemodel::Model& model,
                                    const std::vector<plannedFile>& plan);
    // Recovery (or refusal), root and root checks, then the Model and its
    // checks, with add's texts.
    errs::Result<std::string> prologueRoot(const Options& opts);
    errs::Result<workspacemodel::Model> prologueModel(const ctx::Context& c, const std::string& root);

    Files& files_;
    ports::Filesystem& system_;
    workspacemodel::Ports model_;
    generate::Service& generation_;
};


}  // namespace vexamoor::scaffold
