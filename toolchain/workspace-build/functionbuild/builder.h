// The working state of one Build as the Function steps see it, and those
// steps: the runtime checks and conflict rules, the governed Python
// dependency policy, the tool probes and `uv sync`, and the schema capture
// with its promotion into the Build output. Faults of the checkout and of the
// user's code become diagnostics (severity "error"); only faults of the
// machine are returned as errors. The Build engine fills a Builder, runs the
// steps in its sequence and reads back the diagnostics, logs and artifacts.
//
// In a Build with Functions the engine runs, stopping when a step returns an
// error or sets `stopped`: validateSelectedFunctionSchemaRuntime; from spec
// version 4 with the policy flag, preflightPythonDependencyPolicy;
// preflightFunctionSchemaRuntimeConflicts; (the App probes)
// probeFunctionToolchain; (the App install) installPythonDependencies; (the
// App builds) captureFunctionSchemas, the last step.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "json/record.h"
#include "ports/files.h"
#include "workspace-build/functionbuild/artifact.h"
#include "workspace-build/functionbuild/openapi.h"
#include "workspace-build/functionbuild/runner.h"
#include "workspace-build/schemaruntime/runtime_profile.h"
#include "workspace-model/model.h"

namespace vexamoor::functionbuild {

// The Model's and the Build Manifest's diagnostic record.
using Diagnostic = workspacemodel::Diagnostic;

struct StepLog {
    std::string Step;     // "toolchain", "install", "function schemas", ...
    std::string Command;  // Command::String()
    std::string Output;   // as captured, with the truncation marker when truncated
    int ExitCode = 0;
    friend bool operator==(const StepLog&, const StepLog&) = default;
};

// One Function of the Model, as the schema capture asks for it.
struct BuildFunction {
    std::string ID;          // a UUID
    std::string Entrypoint;  // functions/<slug>/function.py
    bool MCPExposed = false;
};

struct FunctionSchemaArtifact {
    std::string FunctionID;
    functionbuild::Artifact Artifact;
};

// What the schema dump prints: one entry per requested Function id, each
// held as decoded until it is checked on its own.
struct FunctionSchemaDumpEnvelope {
    int64_t version = 0;
    std::map<std::string, json::Value> functions;
    VX_FIELDS(FunctionSchemaDumpEnvelope, VX_F(version, "version"), VX_F(functions, "functions"))
};

// One Function's accepted schema, before promotion.
struct CapturedFunctionSchema {
    std::string functionID;
    std::string entrypoint;
    std::string canonical;  // the canonical document bytes
    Artifact artifact;
};

// The file ports of the steps; the OS file adapter serves them all.
struct BuildFiles {
    ports::Filesystem* fs = nullptr;  // inspection, reads, resolved paths
    ports::TreeWriter* writer = nullptr;
};

// The governed Python package index (devpi layout) that governed Builds
// install from.
inline constexpr std::string_view kGovernedPythonIndexHost = "pypi.vexamoor.com";

// The default hosting limits of Function schemas.
inline constexpr int64_t kDefaultMaxFunctionSchemaBytes = 1048576;
inline constexpr int64_t kDefaultMaxFunctionSchemasBytes = 16777216;

struct Builder {
    ctx::Context context = ctx::Context::background();
    std::string root;        // as the request names it: every tool's working directory
    std::string output_dir;  // absolute
    uint32_t spec_version = 4;
    bool offline = false;
    int64_t max_function_schema_bytes = kDefaultMaxFunctionSchemaBytes;
    int64_t max_function_schemas_bytes = kDefaultMaxFunctionSchemasBytes;
    // The governed Python package index: a host name without port.
    std::string governed_index_host{kGovernedPythonIndexHost};
    Runner* runner = nullptr;
    BuildFiles files;
    schemaruntime::FunctionSchemaRuntime runtime;
    std::vector<BuildFunction> functions;

    // What the steps leave behind. Diagnostics go to the Build Manifest's list,
    // which must be set before any step runs.
    std::vector<Diagnostic>* diagnostics = nullptr;
    bool stopped = false;           // the step sequence must stop
    bool runtime_started = false;   // the schema runtime's launcher was started
    std::vector<StepLog> logs;
    std::vector<FunctionSchemaArtifact> function_schemas;

    // --- shared by every step ---------------------------------------------------

    void addDiagnostic(std::string code, std::string path, std::string message);
    // Runs a tool through the runner. A missing program adds
    // build_toolchain_unavailable, stops and gives a zero result; another
    // runner failure is "run <name>: <error>". A completed run leaves a log.
    errs::Result<CommandResult> runCommand(std::string_view step, const Command& cmd);
    // `<tool> --version` as step "toolchain": the version line, or "" after a
    // missing tool or a non-zero exit (diagnosed, stopped).
    errs::Result<std::string> probe(const std::string& tool);

    // --- runtime checks and conflict rules ------------------------------------------

    // Reads <root>/uv.lock: locked distributions the runtime reserves must be
    // compatible, then no Workspace source may shadow a reserved import.
    errs::Status preflightFunctionSchemaRuntimeConflicts();
    errs::Status preflightReservedRuntimeImports();
    // The real root joined with .venv/lib/python3.12/site-packages.
    errs::Result<std::string> workspaceFunctionSitePackages();

    // --- the governed Python dependency policy ----------------------------------------

    // True when the lock passes; otherwise exactly one diagnostic was added.
    bool preflightPythonDependencyPolicy();
    bool pythonDependencyPolicyDiagnostic(std::string reason);

    // --- probes and installation ------------------------------------------------------

    errs::Status probeFunctionToolchain();
    errs::Status installPythonDependencies();

    // --- schema capture and promotion ---------------------------------------------------

    errs::Status captureFunctionSchemas();
    errs::Result<CommandResult> runFunctionSchemaDump(const Command& cmd);
    // False after adding the diagnostic that says why the output is unusable.
    bool decodeFunctionSchemaEnvelope(std::string_view output, const std::vector<BuildFunction>& requests,
                                      FunctionSchemaDumpEnvelope& envelope);
    // For an MCP-exposed Function: every operation a POST with an object-typed
    // JSON body; false after adding a diagnostic per offending operation.
    bool validateMCPFunctionBodyShapes(const OpenAPIDocument& doc, const std::string& entrypoint);
    errs::Status promoteFunctionSchemas(const std::vector<CapturedFunctionSchema>& schemas);
};

// --- helpers of the steps ----------------------------------------------------------------

// The first non-blank trimmed line that looks like a version, else the first
// non-blank trimmed line, else "".
std::string versionLine(std::string_view output);
// The second blank-separated word when the first is `prefix` and the second
// looks like a version.
bool prefixedVersionToken(std::string_view prefix, std::string_view text, std::string& token);

// Walks rel below base one element at a time without following links: a link
// fails, a missing element ends the walk without error. base is not inspected.
errs::Status rejectSymlinkComponents(ports::Filesystem& fs, const std::string& base, std::string_view rel);

// Whether the cleaned target is the cleaned base or lies inside it, lexically.
bool pathContainedBy(std::string_view base, std::string_view target);

// The runtime record is usable for this Workspace: identity, absolute paths,
// layout, rooted outside the Workspace, well-formed reserved closures.
errs::Status validateSelectedFunctionSchemaRuntime(ports::Filesystem& fs, const std::string& root,
                                                   const schemaruntime::FunctionSchemaRuntime& runtime);

// path made absolute against the working directory and cleaned, without
// resolving links.
errs::Result<std::string> absolutePath(ports::Filesystem& fs, const std::string& path);

// Whether the captured `uv sync` output shows a network or proxy failure.
bool pythonDependencyProxyUnavailable(std::string_view output);

}  // namespace vexamoor::functionbuild
