// The Workspace Model: the records a resolved checkout is read into, in the
// member order of their canonical JSON. Lists are never null; members noted
// "omitted when empty" leave the JSON when their text is empty.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errs/result.h"
#include "json/record.h"

namespace vexamoor::workspacemodel {

// A value that may be absent and may hold its own type (a TypeRef's element
// type): std::optional with the value on the heap. Copies are deep.
template <class T>
class Box {
public:
    using value_type = T;
    // An empty Box holds no allocation, like a disengaged optional.
    Box() = default;
    // The constructor is implicit, so a T can be assigned to or passed as a Box field, as with
    // std::optional.
    Box(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT: like optional
    // The copy allocates a new T copied from the source, or stays empty, so two copies never share
    // a value.
    Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    Box(Box&&) noexcept = default;
    // A temporary deep copy is built before the move-assignment releases the old value, so
    // assigning a Box to itself keeps its value.
    Box& operator=(const Box& o) { return *this = Box(o); }
    Box& operator=(Box&&) noexcept = default;
    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    // Dereferencing needs has_value(); on an empty Box it dereferences a null unique_ptr.
    const T& operator*() const { return *p_; }
    T& operator*() { return *p_; }
    const T* operator->() const { return p_.get(); }
    T* operator->() { return p_.get(); }
    void reset() { p_.reset(); }

private:
    // A heap pointer lets a type hold a Box of itself, as TypeRef does for items and value. A
    // std::optional member of the same type could not be declared.
    std::unique_ptr<T> p_;
};

// "error" or "warning".
struct Severity : json::NamedString {
    using NamedString::NamedString;
};
// resolver::report takes one of these two severities; the resolver's error and warning calls pass
// them.
inline const Severity kError{"error"};
inline const Severity kWarning{"warning"};

// A lower-case snake-case code of the push-rejection catalogue, or one of the
// build engine's own.
struct Code : json::NamedString {
    using NamedString::NamedString;
};

struct Contract {
    bool resolved = false;
    int64_t version = 0;
    std::string toolchain_channel;
    VX_FIELDS(Contract, VX_F(resolved, "resolved"), VX_F(version, "version"),
              VX_F(toolchain_channel, "toolchain_channel"))
};

// One finding of a resolution. The resolver appends them in the order it meets them, and the
// golden test requires every code to be known to rejection::Explain.
struct Diagnostic {
    Severity severity;
    Code code;
    std::string path;  // workspace-relative, forward slashes
    std::string message;
    VX_FIELDS(Diagnostic, VX_F(severity, "severity"), VX_F(code, "code"), VX_F(path, "path"),
              VX_F(message, "message"))
};

// --- Apps ---------------------------------------------------------------------

struct AppCapabilities {
    std::vector<std::string> functions;  // slugs, sorted, unique
    std::vector<std::string> queries;
    VX_FIELDS(AppCapabilities, VX_F(functions, "functions"), VX_F(queries, "queries"))
};

// The id member carries kOmitEmpty, so an empty id leaves the JSON entirely instead of appearing
// as "".
struct AppMetadata {
    std::string path;  // apps/<slug>/vexamoor.toml
    std::string id;    // app.id (contract 2)
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::optional<std::string> build_entrypoint;  // relative to the App directory
    std::optional<AppCapabilities> capabilities;
    VX_FIELDS(AppMetadata, VX_F(path, "path"), VX_F(id, "id", json::kOmitEmpty), VX_F(title, "title"),
              VX_F(description, "description"), VX_F(icon, "icon"), VX_F(build_entrypoint, "build_entrypoint"),
              VX_F(capabilities, "capabilities"))
};

// As in AppMetadata, kOmitEmpty drops id from the JSON when it is empty, which is the case outside
// contract 2.
struct App {
    std::string id;  // contract 2 only
    std::string slug;
    std::string title;
    std::string path;        // apps/<slug>
    std::string entrypoint;  // apps/<slug>/src/main.tsx or the override
    std::optional<std::string> vite_config;
    std::optional<std::string> index_html;
    std::optional<AppMetadata> metadata;
    VX_FIELDS(App, VX_F(id, "id", json::kOmitEmpty), VX_F(slug, "slug"), VX_F(title, "title"), VX_F(path, "path"),
              VX_F(entrypoint, "entrypoint"), VX_F(vite_config, "vite_config"), VX_F(index_html, "index_html"),
              VX_F(metadata, "metadata"))
};

// --- Functions ----------------------------------------------------------------

// A handler parameter's or result's annotation reduced to its structure.
struct TypeRef {
    // The comments on items, value and options tie each nested member to one kind of annotation:
    // arrays, string-keyed mappings and unions.
    std::string kind;
    std::string source;
    Box<TypeRef> items;                           // arrays
    Box<TypeRef> value;                           // string-keyed mappings
    // Unions need no Box, because std::vector accepts an element type that is still incomplete
    // here.
    std::optional<std::vector<TypeRef>> options;  // unions
    VX_FIELDS(TypeRef, VX_F(kind, "kind"), VX_F(source, "source"), VX_F(items, "items"), VX_F(value, "value"),
              VX_F(options, "options"))
};

struct FunctionParameter {
    std::string name;
    bool required = false;
    std::optional<TypeRef> type;
    VX_FIELDS(FunctionParameter, VX_F(name, "name"), VX_F(required, "required"), VX_F(type, "type"))
};

// The generator's functionPlan takes a function's deliberate handlers in this list's declaration
// order and renders two of them as one group.
struct FunctionHandler {
    std::string kind;
    std::string name;
    std::optional<std::string> http_method;
    std::optional<std::string> http_path;
    std::vector<FunctionParameter> parameters;
    std::optional<TypeRef> result;
    VX_FIELDS(FunctionHandler, VX_F(kind, "kind"), VX_F(name, "name"), VX_F(http_method, "http_method"),
              VX_F(http_path, "http_path"), VX_F(parameters, "parameters"), VX_F(result, "result"))
};

struct FunctionSchedule {
    std::string expression;
    std::string timezone;
    bool is_enabled = false;
    VX_FIELDS(FunctionSchedule, VX_F(expression, "expression"), VX_F(timezone, "timezone"),
              VX_F(is_enabled, "is_enabled"))
};

struct FunctionDeclaration {
    // Serialised with kOmitEmpty like App.id. The identity migration adds it to a contract 1
    // declaration as the id keyword.
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string access;
    std::string run_as;
    bool mcp_exposed = false;
    int64_t concurrency_limit = 0;
    std::optional<int64_t> timeout_seconds;
    std::optional<FunctionSchedule> schedule;
    std::vector<std::string> credentials;
    // Kept in declaration order; the generator relies on that order.
    std::vector<FunctionHandler> handlers;
    VX_FIELDS(FunctionDeclaration, VX_F(id, "id", json::kOmitEmpty), VX_F(name, "name"),
              VX_F(description, "description"), VX_F(access, "access"), VX_F(run_as, "run_as"),
              VX_F(mcp_exposed, "mcp_exposed"), VX_F(concurrency_limit, "concurrency_limit"),
              VX_F(timeout_seconds, "timeout_seconds"), VX_F(schedule, "schedule"),
              VX_F(credentials, "credentials"), VX_F(handlers, "handlers"))
};

struct Function {
    std::string id;  // contract 2 only
    std::string slug;
    std::string path;        // functions/<slug>
    std::string entrypoint;  // functions/<slug>/function.py
    std::optional<FunctionDeclaration> declaration;
    VX_FIELDS(Function, VX_F(id, "id", json::kOmitEmpty), VX_F(slug, "slug"), VX_F(path, "path"),
              VX_F(entrypoint, "entrypoint"), VX_F(declaration, "declaration"))
};

// --- Queries ------------------------------------------------------------------

struct QueryParameter {
    std::string name;
    std::string type;
    bool required = false;
    VX_FIELDS(QueryParameter, VX_F(name, "name"), VX_F(type, "type"), VX_F(required, "required"))
};

struct QueryColumn {
    std::string name;
    std::string type;
    VX_FIELDS(QueryColumn, VX_F(name, "name"), VX_F(type, "type"))
};

struct QueryResultContract {
    std::vector<QueryColumn> columns;
    VX_FIELDS(QueryResultContract, VX_F(columns, "columns"))
};

struct QuerySchema {
    // New schemas start at 1 unless the source says otherwise.
    int64_t schema_version = 1;
    std::vector<QueryParameter> parameters;
    QueryResultContract result;
    VX_FIELDS(QuerySchema, VX_F(schema_version, "schema_version"), VX_F(parameters, "parameters"),
              VX_F(result, "result"))
};

struct Query {
    std::string slug;
    std::string path;  // queries/<slug>.sql
    // The golden test's sql-line-ends fixture exercises this normalisation with CR LF, lone CR and
    // trailing blank lines.
    std::string sql;   // normalised: LF line ends, one final LF
    std::string schema_path;
    std::optional<QuerySchema> schema;
    VX_FIELDS(Query, VX_F(slug, "slug"), VX_F(path, "path"), VX_F(sql, "sql"), VX_F(schema_path, "schema_path"),
              VX_F(schema, "schema"))
};

// --- Dependencies and build graph ----------------------------------------------

struct FileIdentity {
    std::string path;
    std::string sha256;
    VX_FIELDS(FileIdentity, VX_F(path, "path"), VX_F(sha256, "sha256"))
};

struct DependencyIdentity {
    FileIdentity manifest;
    FileIdentity lockfile;
    // kOmitEmpty drops the profile from the JSON when it is empty; manifest and lockfile are
    // always written.
    std::string runtime_profile;
    VX_FIELDS(DependencyIdentity, VX_F(manifest, "manifest"), VX_F(lockfile, "lockfile"),
              VX_F(runtime_profile, "runtime_profile", json::kOmitEmpty))
};

struct Dependencies {
    std::optional<DependencyIdentity> node;
    std::optional<DependencyIdentity> python;
    VX_FIELDS(Dependencies, VX_F(node, "node"), VX_F(python, "python"))
};

// A named string that serialises as plain text, like Severity and Code.
struct BuildTargetKind : json::NamedString {
    using NamedString::NamedString;
};

struct BuildTarget {
    BuildTargetKind kind;
    std::string name;
    std::vector<std::string> inputs;
    std::vector<std::string> depends_on;
    VX_FIELDS(BuildTarget, VX_F(kind, "kind"), VX_F(name, "name"), VX_F(inputs, "inputs"),
              VX_F(depends_on, "depends_on"))
};

struct BuildGraph {
    std::vector<BuildTarget> targets;
    VX_FIELDS(BuildGraph, VX_F(targets, "targets"))
};

// --- the Model ----------------------------------------------------------------

inline constexpr int64_t kModelVersion = 5;

// model_version starts at kModelVersion, so each new Model carries the current version. All lists
// start empty, so the JSON writes [] and never null.
struct Model {
    int64_t model_version = kModelVersion;
    Contract contract;
    std::vector<App> apps;
    std::vector<Function> functions;
    std::vector<Query> queries;
    Dependencies dependencies;
    BuildGraph build_graph;
    std::vector<Diagnostic> diagnostics;
    VX_FIELDS(Model, VX_F(model_version, "model_version"), VX_F(contract, "contract"), VX_F(apps, "apps"),
              VX_F(functions, "functions"), VX_F(queries, "queries"), VX_F(dependencies, "dependencies"),
              VX_F(build_graph, "build_graph"), VX_F(diagnostics, "diagnostics"))
};

// The Model as canonical JSON: two-space indentation, members in declared
// order, no HTML escaping, one final line feed. The same checkout always
// gives the same bytes.
errs::Result<std::string> CanonicalJSON(const Model& m);

}  // namespace vexamoor::workspacemodel
