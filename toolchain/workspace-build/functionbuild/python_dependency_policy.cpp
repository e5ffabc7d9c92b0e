// The governed Python dependency policy: every package of the frozen uv.lock
// comes from the governed index, pinned to hashed and sized +f artifacts, or
// from a source inside the Workspace, and all distinct artifacts together
// stay within 1 GiB. The first failure is the only diagnostic.
#include "workspace-build/functionbuild/python_dependency_policy.h"

#include <map>

#include "adapters/filesystem/paths.h"
#include "text/text.h"
#include "urlx/url.h"
#include "workspace-build/functionbuild/builder.h"
#include "workspace-build/functionbuild/uv_lock.h"
#include "workspace-build/schemaruntime/runtime_profile.h"

namespace vexamoor::functionbuild {

namespace paths = filesystem::paths;

namespace {

// The cap, 2^30 bytes, on the sum of distinct locked artifact sizes.
constexpr int64_t kMaxLockedArtifactBytes = 1073741824;
// Artifact URL paths, once percent-decoded, must start with this prefix.
constexpr std::string_view kArtifactPrefix = "/pypi/root/pypi/+f/";

}  // namespace

std::string governedPythonSimpleIndexURL(std::string_view host) {
    // A registry source must equal this exact string for the governed host, trailing slash
    // included.
    return "https://" + std::string(host) + "/pypi/root/pypi/+simple/";
}

bool validPythonArtifactHash(std::string_view hash) {
    // substr(7) skips the seven characters of "sha256:"; the rest must pass the runtime digest
    // check.
    return hash.starts_with("sha256:") && schemaruntime::validRawRuntimeDigest(hash.substr(7));
}

bool governedPythonLocalSource(ports::Filesystem& fs, const std::string& root, std::string_view value) {
    // Only relative paths qualify; an absolute value is rejected without touching the filesystem.
    if (value.empty() || value.front() == '/') return false;
    auto real_root = fs.Canonical(root);
    if (!real_root.ok()) return false;
    // Both sides are canonicalized, so containment is judged after ".." and links are resolved;
    // "../x", or a link leading out of the root, fails, as does any path that cannot be
    // canonicalized.
    auto target = fs.Canonical(paths::join(*real_root, value));
    return target.ok() && pathContainedBy(*real_root, *target);
}

bool governedPythonSourceAllowed(ports::Filesystem& fs, const std::string& root, std::string_view host,
                                 const std::map<std::string, std::string>& source) {
    // A source must have exactly one entry; kinds other than the four named here are refused.
    if (source.size() != 1) return false;
    const auto& [kind, value] = *source.begin();
    if (kind == "registry") return value == governedPythonSimpleIndexURL(host);
    if (kind == "virtual" || kind == "editable" || kind == "directory") {
        return governedPythonLocalSource(fs, root, value);
    }
    return false;
}

bool governedPythonArtifactAllowed(std::string_view host, std::string_view url, std::string_view hash, int64_t size) {
    // A size of zero or less, or a malformed hash, rejects the artifact before the URL is parsed.
    if (size <= 0 || !validPythonArtifactHash(hash)) return false;
    auto u = urlx::parse(url);
    if (!u.ok() || u->scheme != "https" || u->host != host || u->has_user || u->has_query || u->has_fragment) {
        return false;
    }
    std::string path;
    // The path must round-trip: decoding then re-encoding has to give back the same text, so any
    // other percent-encoding of the same path is refused.
    if (!urlx::unescape(u->path, path) || urlx::escape_path(path) != u->path) return false;
    // An already-clean path has no "//", "." or ".." segments left for the check below to miss.
    if (path.find('\\') != std::string::npos || paths::clean(path) != path) return false;
    if (!path.starts_with(kArtifactPrefix)) return false;
    const std::string_view rest = std::string_view(path).substr(kArtifactPrefix.size());
    size_t elements = 0;
    size_t start = 0;
    // Splits what follows the prefix on '/'; e.g. "ab/pkg.whl" gives 2 segments and passes,
    // "pkg.whl" alone gives 1 and fails, and a trailing '/' yields an empty segment and fails.
    while (start <= rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string_view::npos) slash = rest.size();
        const std::string_view part = rest.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        ++elements;
        start = slash + 1;
    }
    return elements >= 2;
}

bool Builder::pythonDependencyPolicyDiagnostic(std::string reason) {
    // Every policy failure uses this one code with the same remediation text; setting stopped and
    // returning false lets callers simply return its result.
    addDiagnostic("build_python_dependency_source_unresolvable", "uv.lock",
                  reason + "; run uv lock --refresh --index-url " + governedPythonSimpleIndexURL(governed_index_host) +
                      " and commit the resulting uv.lock");
    stopped = true;
    return false;
}

bool Builder::preflightPythonDependencyPolicy() {
    auto bytes = files.fs->ReadFile(paths::join(root, "uv.lock"));
    if (!bytes.ok()) return pythonDependencyPolicyDiagnostic("cannot read frozen lock: " + errs::text(bytes.error()));
    auto lock = decodeUVLock(*bytes, UVLockKeys::DependencyPolicy);
    if (!lock.ok()) return pythonDependencyPolicyDiagnostic("cannot decode frozen lock: " + errs::text(lock.error()));

    // Maps (url, hash) to the size first seen, so an artifact shared by several packages counts
    // toward the total only once.
    std::map<std::pair<std::string, std::string>, int64_t> seen;
    int64_t total = 0;
    // Packages are checked in lock order, and the first failing one ends the preflight.
    for (const auto& pkg : lock->packages) {
        const std::string name = text::quote(pkg.name);
        if (!governedPythonSourceAllowed(*files.fs, root, governed_index_host, pkg.source)) {
            return pythonDependencyPolicyDiagnostic("locked package " + name +
                                                    " does not use the governed Python index or a Workspace-local "
                                                    "source");
        }
        const auto artifacts = pkg.artifacts();
        // Only registry packages must list artifacts; a Workspace-local package may have none.
        if (pkg.source.count("registry") && artifacts.empty()) {
            return pythonDependencyPolicyDiagnostic("locked registry package " + name +
                                                    " has no immutable distribution artifact");
        }
        for (const UVArtifact* a : artifacts) {
            if (!governedPythonArtifactAllowed(governed_index_host, a->url, a->hash, a->size)) {
                return pythonDependencyPolicyDiagnostic("locked artifact for " + name + " is not a hashed devpi +f URL");
            }
            const auto [it, first] = seen.emplace(std::make_pair(a->url, a->hash), a->size);
            if (!first) {
                // The same URL and hash locked with two different sizes is a conflict rather than
                // a repeat.
                if (it->second != a->size) {
                    return pythonDependencyPolicyDiagnostic("locked artifact for " + name + " has conflicting sizes");
                }
                continue;
            }
            // Compares against limit minus total instead of adding, so the sum never overflows;
            // with total 1073741000, a size of 1000 exceeds the remaining 824 and fails.
            if (a->size > kMaxLockedArtifactBytes - total) {
                // The size limit has its own diagnostic code and no lock-refresh advice, so it
                // sets stopped here directly.
                addDiagnostic("build_python_dependency_artifacts_too_large", "uv.lock",
                              "locked Python distributions contain more than " +
                                  std::to_string(kMaxLockedArtifactBytes) + " bytes before installation");
                stopped = true;
                return false;
            }
            total += a->size;
        }
    }
    return true;
}

}  // namespace vexamoor::functionbuild
