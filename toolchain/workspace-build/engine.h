// Build: turns a Workspace checkout into a verified build. It resolves the
// checkout into the Workspace Model, creates the Build Manifest, runs a fixed
// sequence of steps (generated-client verification, Function runtime checks,
// tool probes, dependency installation, App builds, Function schema capture)
// and writes the canonical build-manifest.json into the build output
// directory. Faults of the checkout and of the user's code become coded
// diagnostics and a "failed" manifest; only faults of the machine end Build
// with an error. Every build starts from scratch: each App's output is
// emptied and rebuilt, and the manifest holds no absolute path, time or fact
// of the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/files.h"
#include "ports/process.h"
#include "workspace-build/functionbuild/builder.h"
#include "workspace-build/manifest.h"
#include "workspace-build/runner.h"
#include "workspace-build/schemaruntime/runtime_profile.h"
#include "workspace-model/workspacemodel.h"

namespace vexamoor::workspacebuild {

using functionbuild::FunctionSchemaArtifact;
using functionbuild::StepLog;

// Hosting limits; a field of 0 takes its default.
struct Limits {
    int64_t MaxFileBytes = 0;             // 25 MiB: one App artifact file
    int64_t MaxTotalBytes = 0;            // 200 MiB: one App's artifact
    int MaxFilesPerApp = 0;               // 10,000
    int MaxPathBytes = 0;                 // 768: one artifact path
    int64_t MaxBuildBytes = 0;            // 512 MiB: all App artifacts
    int MaxBuildFiles = 0;                // 20,000
    int64_t MaxFunctionSchemaBytes = 0;   // 1 MiB
    int64_t MaxFunctionSchemasBytes = 0;  // 16 MiB
    friend bool operator==(const Limits&, const Limits&) = default;
};

Limits withDefaults(Limits l);

struct Request {
    std::string Root;  // required; every tool's working directory, unchanged
    std::string SourceSHA;
    uint32_t BuildSpecVersion = 0;  // 0 means 4; 1 to 4 accepted
    std::string OutputDir;          // empty: <Root>/.vexamoor/build
    std::string TempDir;
    const workspacemodel::Model* Model = nullptr;  // must equal the one resolved here
    bool AssumeLegacyContractWhenBootstrapMissing = false;
    workspacebuild::Runner* Runner = nullptr;  // absent: an ExecRunner inheriting this process's environment
    schemaruntime::FunctionSchemaRuntime FunctionSchemaRuntime;
    std::string PythonInterpreter;
    bool Offline = false;
    bool EnforcePythonDependencyPolicy = false;
    workspacebuild::Limits Limits;
};

struct Result {
    workspacebuild::Manifest Manifest;
    std::string ManifestJSON;  // the bytes written to build-manifest.json
    std::vector<StepLog> Logs;
    std::vector<FunctionSchemaArtifact> FunctionSchemas;
    std::optional<schemaruntime::FunctionSchemaRuntimeIdentity> FunctionSchemaRuntime;
};

// What a build reaches the machine through; the OS adapters serve them all.
struct Ports {
    ports::Filesystem* fs = nullptr;
    ports::FileTree* tree = nullptr;
    ports::TreeWriter* writer = nullptr;
    ports::FileOpener* opener = nullptr;
    ports::ProcessRunner* process = nullptr;  // the default runner's children
    ports::ExecutableFinder* finder = nullptr;  // the default runner's search
    // This process's environment: the default runner's children inherit it.
    std::vector<std::string> environment;
    workspacemodel::Ports model;  // the resolver's
};

// The only entry point. On error nothing is written; when the Function schema
// runtime's launcher was started, `out` still holds the partial result (no
// ManifestJSON), else it is left empty.
errs::Status Build(const ctx::Context& c, const Ports& p, const Request& req, Result& out);

// The output checks: the absolute output directory (made absolute against the
// working directory, links unresolved) and an output inside the root walked
// for links. Build refuses an output over the sources (refuseSourceOutput)
// before it reads the checkout.
errs::Result<std::string> verifyOutputDir(ports::Filesystem& fs, const std::string& root, const std::string& out);

// Refuses (code 2) an output directory that is the Workspace root or one of
// its parents, or lies in its apps/ or functions/ directory, comparing paths
// with every link resolved. The build empties apps/<slug> and replaces
// functions/ under its output.
errs::Status refuseSourceOutput(ports::Filesystem& fs, const std::string& root, const std::string& out);

// "validate" and collection helpers of the App artifacts.
bool safeArtifactPath(std::string_view path);
std::optional<std::string> artifactContentType(std::string_view path);

}  // namespace vexamoor::workspacebuild
