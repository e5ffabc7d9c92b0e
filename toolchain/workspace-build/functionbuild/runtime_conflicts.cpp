// The runtime conflict rules: the selected runtime record is well formed and
// lives outside the Workspace, the frozen uv.lock locks no reserved
// distribution incompatibly, no Workspace source shadows a reserved import,
// and the schema dump gets the Workspace's real site-packages path.
#include <set>
#include <unordered_map>

#include "adapters/filesystem/paths.h"
#include "errs/syserr.h"
#include "text/text.h"
#include "workspace-build/functionbuild/builder.h"
#include "workspace-build/functionbuild/python_dependency_policy.h"
#include "workspace-build/functionbuild/runtime_conflicts.h"
#include "workspace-build/functionbuild/uv_lock.h"
#include "workspace-build/schemaruntime/distribution.h"

namespace vexamoor::functionbuild {

namespace paths = filesystem::paths;

namespace {

// This is relative to the Workspace root and names python3.12 directly, so any other interpreter
// layout is not found.
constexpr std::string_view kSitePackages = ".venv/lib/python3.12/site-packages";

// The name must already be in normalised form and sort strictly after previous. That keeps the
// list sorted and free of duplicates: "Vexamoor", "vexamoor_api_client", or a repeat of the
// previous name is refused. Policy rules are then checked by schemaruntime, with these messages.
errs::Status validate_reserved_distribution(const schemaruntime::FunctionSchemaRuntimeDistribution& d,
                                            const std::string* previous) {
    static constexpr schemaruntime::CompatibilityMessages messages = {
        "forbidden Function schema runtime distribution has compatibility artifacts",
        "Function schema runtime compatibility identity is invalid",
        "Function schema runtime compatibility digest is invalid",
        "local runtime distribution has compatibility artifacts",
        "Function schema runtime compatibility policy is unsupported",
    };
    const std::string normalized = schemaruntime::NormalizePythonDistribution(d.Name);
    if (normalized.empty() || normalized != d.Name || (previous && !(*previous < d.Name)) || d.Version.empty()) {
        return errs::make("Function schema runtime reserved distributions are invalid");
    }
    const auto& c = d.WorkspaceCompatibility;
    return schemaruntime::validateWorkspaceCompatibility(d.Name, c.Policy, c.Registry, c.ArtifactSHA256, messages);
}

}  // namespace

// Checks run in a fixed order (identity, absolute paths, layout, place, closures, then each
// distribution), and the first failure is returned.
errs::Status validateSelectedFunctionSchemaRuntime(ports::Filesystem& fs, const std::string& root,
                                                   const schemaruntime::FunctionSchemaRuntime& rt) {
    if (rt.Identity.ABIVersion != 1 || !schemaruntime::validFunctionSchemaRuntimeDigest(rt.Identity.ProfileDigest) ||
        !schemaruntime::validFunctionSchemaRuntimeDigest(rt.Identity.BundleDigest)) {
        return errs::make("Function schema runtime identity is invalid");
    }
    if (!paths::is_abs(rt.Executable) || !paths::is_abs(rt.PythonExecutable)) {
        return errs::make("Function schema runtime executable paths must be absolute");
    }
    const std::string executable = paths::clean(rt.Executable);
    const std::string python = paths::clean(rt.PythonExecutable);
    // For /opt/rt/bin/vexamoor-schema-dump, runtime_root is /opt/rt, and the Python must then be
    // /opt/rt/venv/bin/python3. The layout checks pass for a root of "/", so the explicit check is
    // what refuses it.
    const std::string runtime_root = paths::dir(paths::dir(executable));
    if (executable != paths::join(runtime_root, "bin/vexamoor-schema-dump") ||
        python != paths::join(runtime_root, "venv/bin/python3") || runtime_root == "/") {
        return errs::make("Function schema runtime executable layout is invalid");
    }
    auto workspace = absolutePath(fs, root);
    if (!workspace.ok()) return errs::wrap_prefix("resolve Workspace root for Function schema runtime", workspace.error());
    // Containment is tested by path elements, not by string prefix: a sibling such as ws-runtime
    // passes, while the Workspace itself or anything below it is refused.
    if (pathContainedBy(*workspace, runtime_root)) {
        return errs::make("Function schema runtime must be rooted outside the Workspace");
    }
    if (rt.ReservedDistributions.empty()) return errs::make("Function schema runtime reserved distribution closure is empty");
    // runtimeSortedUnique also refuses an empty import list, as the tests show.
    if (!schemaruntime::runtimeSortedUnique(rt.ReservedImports)) {
        return errs::make("Function schema runtime reserved import closure is invalid");
    }
    const std::string* previous = nullptr;
    for (const auto& d : rt.ReservedDistributions) {
        VX_RETURN_IF_ERROR(validate_reserved_distribution(d, previous));
        previous = &d.Name;
    }
    return errs::ok();
}

// Any policy other than the two named below returns false, so a reserved "forbidden" distribution
// in the lock always conflicts.
bool compatibleRuntimePackage(const UVPackage& pkg, const schemaruntime::FunctionSchemaRuntimeDistribution& reserved,
                              uint32_t spec_version, std::string_view governed_index_host) {
    const auto& c = reserved.WorkspaceCompatibility;
    if (c.Policy == "local-runtime-exact-version") {
        return pkg.version == reserved.Version && pkg.source.size() == 1;
    }
    if (c.Policy != "exact-registry-artifacts") return false;
    if (pkg.version != reserved.Version || pkg.source.size() != 1) return false;
    const auto registry_it = pkg.source.find("registry");
    // A source without a registry key compares as "".
    const std::string registry = registry_it == pkg.source.end() ? "" : registry_it->second;
    if (registry != c.Registry &&
        !(spec_version >= 4 && registry == governedPythonSimpleIndexURL(governed_index_host))) {
        return false;
    }
    const auto artifacts = pkg.artifacts();
    if (artifacts.empty()) return false;
    for (const UVArtifact* a : artifacts) {
        bool known = false;
        // The match is exact text after adding "sha256:", so an upper-case hash or an unprefixed
        // digest never matches. One unknown artifact makes the whole package incompatible.
        for (const auto& digest : c.ArtifactSHA256) known = known || a->hash == "sha256:" + digest;
        if (!known) return false;
    }
    return true;
}

// Read and decode failures come back as errors with no diagnostic and without setting stopped.
// Every locked package is examined, so each conflict gets its own diagnostic.
errs::Status Builder::preflightFunctionSchemaRuntimeConflicts() {
    auto bytes = files.fs->ReadFile(paths::join(root, "uv.lock"));
    if (!bytes.ok()) {
        return errs::wrap_prefix("read Workspace uv.lock for Function schema runtime compatibility", bytes.error());
    }
    auto lock = decodeUVLock(*bytes, UVLockKeys::RuntimeConflicts);
    if (!lock.ok()) {
        return errs::wrap_prefix("decode Workspace uv.lock for Function schema runtime compatibility", lock.error());
    }
    std::unordered_map<std::string, const schemaruntime::FunctionSchemaRuntimeDistribution*> reserved;
    // Keys are the reserved names, which validation holds in normalised form. Each lock name is
    // normalised before lookup, so "Vexamoor_API.Client" finds vexamoor-api-client.
    for (const auto& d : runtime.ReservedDistributions) reserved.emplace(d.Name, &d);
    bool failed = false;
    for (const auto& pkg : lock->packages) {
        const auto it = reserved.find(schemaruntime::NormalizePythonDistribution(pkg.name));
        if (it == reserved.end() || compatibleRuntimePackage(pkg, *it->second, spec_version, governed_index_host)) {
            continue;
        }
        addDiagnostic("build_function_schema_runtime_conflict", "uv.lock",
                      "locked distribution " + text::quote(pkg.name) +
                          " conflicts with the governed Function schema runtime");
        failed = true;
    }
    // Conflicts are diagnostics, not errors. The import scan is skipped, so only the lock
    // conflicts are reported.
    if (failed) {
        stopped = true;
        return errs::ok();
    }
    return preflightReservedRuntimeImports();
}

errs::Status Builder::preflightReservedRuntimeImports() {
    // Scans the Workspace root first, then each Function's entrypoint directory in Function order,
    // with each directory once.
    std::vector<std::string> dirs{"."};
    std::set<std::string> seen{"."};
    for (const auto& f : functions) {
        const std::string dir = paths::dir(paths::clean(f.Entrypoint));
        if (seen.insert(dir).second) dirs.push_back(dir);
    }
    for (const auto& dir : dirs) {
        for (const auto& name : runtime.ReservedImports) {
            // name.py is checked before the bare name. Lstat does not follow links, so a directory
            // or even a dangling symlink with that name counts as shadowing.
            for (const std::string& candidate : {name + ".py", name}) {
                const std::string path = paths::join(paths::join(root, dir), candidate);
                auto info = files.fs->Lstat(path);
                if (!info.ok()) {
                    // A missing path is simply no shadow. Any other inspection failure, such as a
                    // parent that is a file, ends the scan with an error and no stop.
                    if (errs::is_not_exist(info.error())) continue;
                    return errs::wrap_prefix("inspect reserved Function schema runtime import path", info.error());
                }
                VX_ASSIGN_OR_RETURN(std::string rel, paths::rel(root, path));
                addDiagnostic("build_function_schema_runtime_conflict", rel,
                              "Workspace source shadows reserved platform import " + text::quote(name));
                // Scanning continues after a hit, so every shadowing path is reported.
                stopped = true;
            }
        }
    }
    return errs::ok();
}

errs::Result<std::string> Builder::workspaceFunctionSitePackages() {
    // Rejects a symlink anywhere along .venv/lib/python3.12/site-packages before trusting the
    // Lstat below. Lstat alone would only catch a symlink at the last element.
    VX_RETURN_IF_ERROR(rejectSymlinkComponents(*files.fs, root, kSitePackages));
    auto info = files.fs->Lstat(paths::join(root, kSitePackages));
    if (!info.ok()) return errs::wrap_prefix("inspect frozen Workspace Python environment", info.error());
    if (!info->is_dir()) return errs::make("frozen Workspace Python site-packages is not a directory");
    auto real = files.fs->Canonical(root);
    if (!real.ok()) return errs::wrap_prefix("resolve Workspace root for frozen Python environment", real.error());
    // Joins onto the canonical root, so the returned path has no symlinked Workspace components.
    return paths::join(*real, kSitePackages);
}

}  // namespace vexamoor::functionbuild
