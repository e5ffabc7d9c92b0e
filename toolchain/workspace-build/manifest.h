// The Build Manifest: the one record of a build (contract, Model identity,
// source commit, inputs, tools, status, App artifacts, Query and Function
// digests, diagnostics), written as canonical JSON. Version 2 is for
// contract-2 Workspaces, version 1 for all others; they differ in keys, the
// order of Apps and the Model digest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "json/record.h"
#include "json/value.h"
#include "workspace-build/functionbuild/artifact.h"
#include "workspace-model/model.h"

namespace vexamoor::workspacebuild {

using functionbuild::Artifact;
using functionbuild::ArtifactFile;
using workspacemodel::AppCapabilities;
using workspacemodel::Diagnostic;

// "succeeded" or "failed".
struct Status : json::NamedString {
    using NamedString::NamedString;
};
inline const Status kSucceeded{"succeeded"};
inline const Status kFailed{"failed"};

struct FileDigest {
    std::string Path;
    std::string SHA256;
    VX_FIELDS(FileDigest, VX_F(Path, "path"), VX_F(SHA256, "sha256"))
};

struct Inputs {
    std::string ModelSHA256;  // 64 hex digits; empty until recorded
    std::optional<FileDigest> NodeLockfile;
    std::optional<FileDigest> PythonLockfile;
    VX_FIELDS(Inputs, VX_F(ModelSHA256, "model_sha256"), VX_F(NodeLockfile, "node_lockfile"),
              VX_F(PythonLockfile, "python_lockfile"))
};

struct Source {
    std::optional<std::string> SHA;
    VX_FIELDS(Source, VX_F(SHA, "sha"))
};

struct Toolchain {
    std::optional<std::string> Node;
    std::optional<std::string> Pnpm;
    VX_FIELDS(Toolchain, VX_F(Node, "node"), VX_F(Pnpm, "pnpm"))
};

struct AppResult {
    std::string ID;  // version 2
    std::string Slug;
    std::string Path;  // version 2
    std::string Entrypoint;
    std::optional<AppCapabilities> Capabilities;  // version 2
    std::optional<functionbuild::Artifact> Artifact;
    VX_FIELDS(AppResult, VX_F(ID, "id", json::kOmitEmpty), VX_F(Slug, "slug"), VX_F(Path, "path", json::kOmitEmpty),
              VX_F(Entrypoint, "entrypoint"), VX_F(Capabilities, "capabilities", json::kOmitEmpty),
              VX_F(Artifact, "artifact"))
};

struct QueryResult {
    std::string Slug;
    std::string SQL;
    std::string SQLSHA256;     // "sha256:" prefixed
    std::string SchemaSHA256;  // "sha256:" prefixed, over the schema's canonical JSON
    std::optional<workspacemodel::QuerySchema> Schema;
    VX_FIELDS(QueryResult, VX_F(Slug, "slug"), VX_F(SQL, "sql"), VX_F(SQLSHA256, "sql_sha256"),
              VX_F(SchemaSHA256, "schema_sha256"), VX_F(Schema, "schema"))
};

struct FunctionResult {
    std::string ID;
    std::string Slug;
    std::string Path;
    std::string Entrypoint;
    std::string DeclarationSHA256;  // "sha256:" prefixed, over the declaration's canonical JSON
    std::optional<workspacemodel::FunctionDeclaration> Declaration;
    VX_FIELDS(FunctionResult, VX_F(ID, "id"), VX_F(Slug, "slug"), VX_F(Path, "path"), VX_F(Entrypoint, "entrypoint"),
              VX_F(DeclarationSHA256, "declaration_sha256"), VX_F(Declaration, "declaration"))
};

struct Manifest {
    int64_t BuildManifestVersion = 1;
    int64_t EngineVersion = 3;
    int64_t ModelVersion = 3;
    workspacemodel::Contract Contract;
    workspacebuild::Source Source;
    workspacebuild::Status Status = kFailed;
    workspacebuild::Inputs Inputs;
    workspacebuild::Toolchain Toolchain;
    std::vector<AppResult> Apps;
    std::optional<std::vector<QueryResult>> Queries;       // version 2 only
    std::optional<std::vector<FunctionResult>> Functions;  // version 2 only
    std::vector<Diagnostic> Diagnostics;
    VX_FIELDS(Manifest, VX_F(BuildManifestVersion, "build_manifest_version"), VX_F(EngineVersion, "engine_version"),
              VX_F(ModelVersion, "model_version"), VX_F(Contract, "contract"), VX_F(Source, "source"),
              VX_F(Status, "status"), VX_F(Inputs, "inputs"), VX_F(Toolchain, "toolchain"), VX_F(Apps, "apps"),
              VX_F(Queries, "queries", json::kOmitEmpty), VX_F(Functions, "functions", json::kOmitEmpty),
              VX_F(Diagnostics, "diagnostics"))

    // Canonical JSON: members in declared order, two-space indentation, no
    // HTML escaping, one final line feed.
    errs::Result<std::string> CanonicalJSON() const;
};

// The manifest before any step ran.
Manifest newManifest(const workspacemodel::Model& model, const std::string& source_sha);

// The bytes whose SHA-256 is inputs.model_sha256: the Model's canonical JSON
// in version 2, a projection in the layout of Model version 3 in version 1.
errs::Result<std::string> canonicalModelForManifest(const workspacemodel::Model& model, int64_t manifest_version);

// "sha256:" and the lower-case hexadecimal SHA-256 of data.
std::string digestValue(std::string_view data);

// The canonical JSON text of any record, list or optional ("null\n" when absent).
template <class T>
std::string canonicalJSON(const T& value) {
    std::string out = json::write(json::to_json(value), {.escape_html = false, .indent = "  "});
    out += '\n';
    return out;
}
template <class T>
std::string digestCanonicalJSON(const T& value) {
    return digestValue(canonicalJSON(value));
}

// The App's capability ceiling, each list sorted without repeats; empty
// lists without metadata or without a capabilities table.
AppCapabilities effectiveCapabilities(const workspacemodel::App& app);
std::vector<std::string> sortedUnique(std::vector<std::string> values);

}  // namespace vexamoor::workspacebuild
