// Build: the request and its defaults, the step sequence with its stop rules
// and the final write of build-manifest.json.
#include "workspace-build/engine.h"

#include "adapters/filesystem/paths.h"
#include "digest/sha256.h"
#include "workspace-build/builder.h"

namespace vexamoor::workspacebuild {

namespace paths = filesystem::paths;
namespace wm = workspacemodel;

namespace {

// Only error severity counts, so warnings neither stop the steps nor fail the manifest.
bool has_error(const std::vector<Diagnostic>& ds) {
    for (const auto& d : ds) {
        if (d.severity == wm::kError) return true;
    }
    return false;
}

// The default is `<Root>/.vexamoor/build`; a given directory is returned unchanged, relative or
// not.
std::string outputDir(const Request& req) {
    return req.OutputDir.empty() ? paths::join(paths::join(req.Root, ".vexamoor"), "build") : req.OutputDir;
}

// Zero means unset and takes the default; any other value, negative included, is kept.
template <class T>
T or_default(T value, T def) {
    return value == 0 ? def : value;
}

}  // namespace

// Every zero field takes its default, e.g. a Limits with only MaxFilesPerApp = 50 keeps 50 and
// gets 25 MiB, 200 MiB, 768 and so on for the rest.
Limits withDefaults(Limits l) {
    l.MaxFileBytes = or_default<int64_t>(l.MaxFileBytes, 26214400);
    l.MaxTotalBytes = or_default<int64_t>(l.MaxTotalBytes, 209715200);
    l.MaxFilesPerApp = or_default(l.MaxFilesPerApp, 10000);
    l.MaxPathBytes = or_default(l.MaxPathBytes, 768);
    l.MaxBuildBytes = or_default<int64_t>(l.MaxBuildBytes, 536870912);
    l.MaxBuildFiles = or_default(l.MaxBuildFiles, 20000);
    l.MaxFunctionSchemaBytes = or_default<int64_t>(l.MaxFunctionSchemaBytes, functionbuild::kDefaultMaxFunctionSchemaBytes);
    l.MaxFunctionSchemasBytes =
        or_default<int64_t>(l.MaxFunctionSchemasBytes, functionbuild::kDefaultMaxFunctionSchemasBytes);
    return l;
}

// Checks the request, refuses an output over the sources, resolves the checkout, checks a supplied
// Model against it and hands over to buildResolved.
errs::Status Build(const ctx::Context& c, const Ports& p, const Request& req, Result& out) {
    Result cleared;  // not `out = Result{}`: g++ 12 -O3 warns falsely of uninitialised strings
    out = std::move(cleared);
    // `out` is already empty here, so every early error leaves it empty as the header promises.
    if (req.Root.empty()) return errs::make("workspace root is required");
    // 0 maps to 4 and anything above 4 is refused before the filesystem is touched, so a
    // nonexistent root still gets the version error.
    const uint32_t spec = req.BuildSpecVersion == 0 ? 4 : req.BuildSpecVersion;
    if (spec > 4) {
        return errs::make("unsupported Build specification version " + errs::Message::own(std::to_string(spec)));
    }
    // An output over the sources is refused before the checkout is read.
    VX_RETURN_IF_ERROR(refuseSourceOutput(*p.fs, req.Root, outputDir(req)));

    wm::Options opts;
    opts.PythonInterpreter = req.PythonInterpreter;
    opts.TempDir = req.TempDir;
    opts.AssumeLegacyContractWhenBootstrapMissing = req.AssumeLegacyContractWhenBootstrapMissing;
    VX_ASSIGN_OR_RETURN(wm::Model model, wm::ResolveWithOptions(c, p.model, req.Root, opts));
    // Models are compared by their canonical JSON bytes; on a match the supplied Model replaces
    // the resolved one. A single added warning diagnostic is enough to make them differ.
    if (req.Model) {
        auto supplied = wm::CanonicalJSON(*req.Model);
        if (!supplied.ok()) return errs::wrap_prefix("encode supplied workspace model", supplied.error());
        auto resolved = wm::CanonicalJSON(model);
        if (!resolved.ok()) return errs::wrap_prefix("encode resolved workspace model", resolved.error());
        if (*supplied != *resolved) return errs::make("supplied workspace model does not match workspace root");
        model = *req.Model;
    }
    return buildResolved(c, p, req, std::move(model), out);
}

// Runs a build for an already resolved Model; unlike Build, it neither resolves the checkout nor
// calls refuseSourceOutput itself.
errs::Status buildResolved(const ctx::Context& c, const Ports& p, const Request& req, wm::Model model, Result& out) {
    // Same 0-means-4 mapping as Build, needed because callers may reach this function directly.
    const uint32_t spec = req.BuildSpecVersion == 0 ? 4 : req.BuildSpecVersion;
    const Limits limits = withDefaults(req.Limits);
    // Any output location error ends the build here, before anything is run or written.
    VX_ASSIGN_OR_RETURN(const std::string abs_out, verifyOutputDir(*p.fs, req.Root, outputDir(req)));

    // Lives on this stack frame, so `b.runner` may point at it only while run and finish execute
    // below.
    ExecRunner default_runner(*p.process, *p.finder, std::nullopt, p.environment);
    builder b;
    b.ports = p;
    b.manifest = newManifest(model, req.SourceSHA);
    // A version-2 manifest built under an older spec records 4 + spec as its engine version, e.g.
    // spec 3 gives 7; spec 4 leaves newManifest's value.
    if (b.manifest.BuildManifestVersion == 2 && spec < 4) b.manifest.EngineVersion = 4 + int64_t(spec);
    b.model = std::move(model);
    b.limits = limits;
    b.context = c;
    b.root = req.Root;
    b.output_dir = abs_out;
    b.spec_version = spec;
    b.offline = req.Offline;
    b.max_function_schema_bytes = limits.MaxFunctionSchemaBytes;
    b.max_function_schemas_bytes = limits.MaxFunctionSchemasBytes;
    b.runner = req.Runner ? req.Runner : &default_runner;
    b.files = {p.fs, p.writer};
    b.runtime = req.FunctionSchemaRuntime;
    b.enforce_policy = req.EnforcePythonDependencyPolicy;
    // A Function without a declaration is recorded as not MCP-exposed.
    for (const auto& f : b.model.functions) {
        b.functions.push_back({f.id, f.entrypoint, f.declaration && f.declaration->mcp_exposed});
    }
    // Points into `b.manifest`, so it is set after the manifest is assigned, and `b` is never
    // moved afterwards.
    b.diagnostics = &b.manifest.Diagnostics;

    // On error nothing is written; a partial result without ManifestJSON is returned only once the
    // schema runtime was started.
    if (auto st = b.run(); !st.ok()) {
        if (b.runtime_started) {
            out.Manifest = b.manifest;
            out.Logs = b.logs;
            out.FunctionSchemas = b.function_schemas;
            out.FunctionSchemaRuntime = b.runtime.Identity;
        }
        return st;
    }
    VX_ASSIGN_OR_RETURN(out, b.finish());
    return errs::ok();
}

// A stop sets `stopped` and returns ok, so finish still writes a failed manifest; an error status
// instead ends Build without writing.
errs::Status builder::run() {
    // Stopping here leaves ModelSHA256 empty, since the Model is hashed only after this check.
    if (!model.contract.resolved || has_error(manifest.Diagnostics)) {
        stopped = true;
        return errs::ok();
    }
    // The canonical Model bytes depend on the manifest version, so the digest does too.
    VX_ASSIGN_OR_RETURN(const std::string canonical, canonicalModelForManifest(model, manifest.BuildManifestVersion));
    manifest.Inputs.ModelSHA256 = digest::Sha256::hex(canonical);
    if (model.dependencies.node) {
        manifest.Inputs.NodeLockfile = FileDigest{model.dependencies.node->lockfile.path, model.dependencies.node->lockfile.sha256};
    }
    if (model.dependencies.python) {
        manifest.Inputs.PythonLockfile =
            FileDigest{model.dependencies.python->lockfile.path, model.dependencies.python->lockfile.sha256};
    }

    // The generated clients are checked before any tool runs; any error diagnostic from them stops
    // the sequence.
    VX_RETURN_IF_ERROR(verifyGeneratedClient());
    if (has_error(manifest.Diagnostics)) {
        stopped = true;
        return errs::ok();
    }

    // Function steps need spec 2 or later, a version-2 manifest and at least one Function.
    const bool with_functions = spec_version >= 2 && manifest.BuildManifestVersion == 2 && !model.functions.empty();
    const bool with_apps = !model.apps.empty();
    // A checkout with only Queries runs no tool and goes straight to finish.
    if (!with_apps && !with_functions) return errs::ok();

    if (with_functions) {
        VX_RETURN_IF_ERROR(functionbuild::validateSelectedFunctionSchemaRuntime(*files.fs, root, runtime));
        // The Python dependency policy is checked only under spec 4 and when the request asks for
        // it; a false result stops.
        if (spec_version >= 4 && enforce_policy && !preflightPythonDependencyPolicy()) {
            stopped = true;
            return errs::ok();
        }
        VX_RETURN_IF_ERROR(preflightFunctionSchemaRuntimeConflicts());
        if (stopped) return errs::ok();
    }
    // Probes, then installations: each may stop the sequence.
    const std::vector<std::pair<bool, errs::Status (builder::*)()>> steps = {
        {with_apps, &builder::probeToolchain},
        {with_functions, &builder::probeFunctionToolchain},
        {with_apps, &builder::installDependencies},
        {with_functions, &builder::installPythonDependencies},
    };
    // Each step either returns an error, which ends Build, or may set `stopped`, which skips every
    // later step.
    for (const auto& [wanted, step] : steps) {
        if (!wanted) continue;
        VX_RETURN_IF_ERROR((this->*step)());
        if (stopped) return errs::ok();
    }
    if (with_apps) VX_RETURN_IF_ERROR(buildApps());
    if (with_functions) VX_RETURN_IF_ERROR(captureFunctionSchemas());
    return errs::ok();
}

errs::Result<Result> builder::finish() {
    // The status comes from the diagnostics alone, so an App build failure recorded as a
    // diagnostic yields "failed".
    manifest.Status = has_error(manifest.Diagnostics) ? kFailed : kSucceeded;
    VX_ASSIGN_OR_RETURN(std::string bytes, manifest.CanonicalJSON());
    if (auto st = ports.writer->MkdirAll(output_dir, 0755); !st.ok()) {
        return errs::wrap_prefix("create build output directory", st.error());
    }
    // Checked after MkdirAll so the full path exists; a linked build-manifest.json is refused
    // rather than written through.
    VX_RETURN_IF_ERROR(functionbuild::rejectSymlinkComponents(*ports.fs, output_dir, "build-manifest.json"));
    if (auto st = ports.fs->WriteAtomic(paths::join(output_dir, "build-manifest.json"), bytes, 0644); !st.ok()) {
        return errs::wrap_prefix("write build manifest", st.error());
    }
    Result r;
    r.Manifest = manifest;
    r.ManifestJSON = std::move(bytes);
    r.Logs = logs;
    r.FunctionSchemas = function_schemas;
    // The runtime identity is reported only when the launcher was started.
    if (runtime_started) r.FunctionSchemaRuntime = runtime.Identity;
    return r;
}

}  // namespace vexamoor::workspacebuild
