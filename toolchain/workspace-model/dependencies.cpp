// Dependency identities: the root Node pair (package.json, pnpm-lock.yaml)
// when the Model has Apps, the Python pair (pyproject.toml, uv.lock) when it
// has Functions; each pair must exist, parse and agree with itself before its
// identity (paths and SHA-256 digests) enters the Model. yaml-cpp stays in
// this file.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <map>
#include <optional>

#include "digest/sha256.h"
#include "text/text.h"
#include "toml/toml.h"
#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {

// Declared or locked dependencies: package name to specifier.
using DependencyMap = std::map<std::string, std::string>;

// One importer from pnpm-lock.yaml: path is its key under importers, and locked holds the
// specifiers of its three groups merged in kGroups order. validateNodeImporter compares locked
// against the package.json it names.
struct resolver::NodeImporter {
    std::string path;
    DependencyMap locked;
};

namespace {

// These names are relative to the workspace root. They are passed to requiredRegularFile and also
// serve as the subject of reported errors.
constexpr std::string_view kPackageManifest = "package.json";
constexpr std::string_view kPnpmLockfile = "pnpm-lock.yaml";
constexpr std::string_view kPythonManifest = "pyproject.toml";
constexpr std::string_view kUVLockfile = "uv.lock";
// The order matters: index 0 to 2 is the merge order in the lockfile reader, matching
// parsePackageDependencies. A name listed in both dependencies and devDependencies therefore ends
// up with its devDependencies specifier on both sides of the comparison.
constexpr std::string_view kGroups[] = {"dependencies", "devDependencies", "optionalDependencies"};

// The error is built once, on the first call, as a function-local static. Every wrapped manifest
// error then carries the same kind reference.
const errs::Error& ErrPackageManifest() {
    static const errs::Error& e = errs::immortal(errs::make("package manifest cannot be parsed"));
    return e;
}

// --- package.json ---------------------------------------------------------------

struct PackageManifest {
    std::map<std::string, std::string> dependencies;
    std::map<std::string, std::string> devDependencies;
    std::map<std::string, std::string> optionalDependencies;
    VX_FIELDS(PackageManifest, VX_F(dependencies, "dependencies"), VX_F(devDependencies, "devDependencies"),
              VX_F(optionalDependencies, "optionalDependencies"))
};

// The three groups merged, a later group overwriting an earlier one.
errs::Result<DependencyMap> parsePackageDependencies(std::string_view bytes, std::string_view path) {
    // Parsing only checks shape and fills the three maps. Merging the groups happens below.
    auto manifest = json::decode_text<PackageManifest>(bytes);
    if (!manifest.ok()) {
        // rfind returns npos when there is no '/', and npos + 1 wraps to 0. So
        // "apps/web/package.json" becomes "package.json", and a bare "package.json" stays whole.
        const std::string_view base = path.substr(path.rfind('/') + 1);
        return errs::wrap(errs::text_parts(ErrPackageManifest()) + ": " + errs::outside(std::string(base)) + ": " +
                              errs::text_parts(manifest.error()),
                          ErrPackageManifest());
    }
    // The later groups overwrite by assignment. For example, dependencies {a:"1"} and
    // devDependencies {a:"2"} merge to {a:"2"}.
    DependencyMap merged = std::move(manifest->dependencies);
    for (auto& [name, spec] : manifest->devDependencies) merged[name] = std::move(spec);
    for (auto& [name, spec] : manifest->optionalDependencies) merged[name] = std::move(spec);
    return merged;
}

// --- pnpm-lock.yaml -------------------------------------------------------------

struct PnpmLockfile {
    // Kept as raw scalar text. It stays empty when the key is absent or null, which the structure
    // check rejects.
    std::string lockfileVersion;
    // Set only when importers is a real mapping, even an empty one. This lets the structure check
    // tell a missing or null importers key from an empty table.
    bool hasImporters = false;
    // Sorted because the entries are copied out of a std::map in key order.
    std::vector<resolver::NodeImporter> importers;  // sorted by path
};

// Builds dotted locations for messages. For example, ("importers.x.dependencies", "react") gives
// "importers.x.dependencies.react", and an empty at gives just "react".
std::string yamlPath(const std::string& at, const std::string& key) { return at.empty() ? key : at + "." + key; }

// One importer group: package name to {specifier}.
errs::Status readLockedGroup(const YAML::Node& group, const std::string& at, DependencyMap& into) {
    // A group key with no value, such as a bare "dependencies:", contributes nothing and is not an
    // error.
    if (group.IsNull()) return errs::ok();
    if (!group.IsMap()) return errs::make(errs::outside(at) + ": expected a mapping");
    for (const auto& entry : group) {
        if (!entry.first.IsScalar()) return errs::make(errs::outside(at) + ": expected package names as keys");
        const std::string name = entry.first.Scalar();
        const std::string here = yamlPath(at, name);
        if (!entry.second.IsMap()) return errs::make(errs::outside(here) + ": expected a mapping");
        // Only the "specifier" member is read; version and other members are ignored. If specifier
        // is missing, an empty string is stored, and that then disagrees with any non-empty
        // declared specifier.
        std::string specifier;
        for (const auto& member : entry.second) {
            if (!member.first.IsScalar() || member.first.Scalar() != "specifier") continue;
            if (!member.second.IsScalar()) return errs::make(errs::outside(here) + ".specifier: expected a string");
            specifier = member.second.Scalar();
        }
        // Assignment, not insert: a name seen in an earlier group is overwritten by the later
        // group, mirroring the manifest merge.
        into[name] = std::move(specifier);
    }
    return errs::ok();
}

// Parsing is kept apart from validatePnpmLockfileStructure. This function rejects wrong types, and
// the structure check rejects missing required keys.
errs::Result<PnpmLockfile> parsePnpmLockfile(std::string_view bytes) {
    PnpmLockfile out;
    try {
        const YAML::Node doc = YAML::Load(std::string(bytes));
        // An empty document yields the default value: empty version and hasImporters false. It
        // fails the structure check, not parsing.
        if (doc.IsNull()) return out;
        if (!doc.IsMap()) return errs::make("the document is not a mapping");
        for (const auto& top : doc) {
            // Unknown top-level keys and non-scalar keys are ignored, so only lockfileVersion and
            // importers affect the result.
            if (!top.first.IsScalar()) continue;
            const std::string key = top.first.Scalar();
            if (key == "lockfileVersion") {
                if (top.second.IsScalar()) out.lockfileVersion = top.second.Scalar();
                else if (!top.second.IsNull()) return errs::make("lockfileVersion: expected a scalar");
            } else if (key == "importers") {
                // A null importers value leaves hasImporters false, so it is treated the same as
                // an absent key.
                if (top.second.IsNull()) continue;
                if (!top.second.IsMap()) return errs::make("importers: expected a mapping");
                out.hasImporters = true;
                // Importers are gathered in a map so that the output comes out sorted by path. A
                // path repeated in the YAML would accumulate into the same entry.
                std::map<std::string, DependencyMap> importers;
                for (const auto& imp : top.second) {
                    if (!imp.first.IsScalar()) return errs::make("importers: expected importer paths as keys");
                    const std::string path = imp.first.Scalar();
                    const std::string at = "importers." + text::quote(path);
                    // The entry is created before the null check. An importer with a null body is
                    // still listed, with an empty locked map, and is validated against its
                    // manifest.
                    DependencyMap& locked = importers[path];
                    if (imp.second.IsNull()) continue;
                    if (!imp.second.IsMap()) return errs::make(errs::outside(at) + ": expected a mapping");
                    // The groups merge in their fixed order, whatever the file's.
                    std::optional<YAML::Node> groups[3];
                    for (const auto& g : imp.second) {
                        if (!g.first.IsScalar()) continue;
                        for (size_t i = 0; i < 3; ++i) {
                            // If a group key appears more than once, the last occurrence fills
                            // that slot.
                            if (g.first.Scalar() == kGroups[i]) groups[i] = g.second;
                        }
                    }
                    for (size_t i = 0; i < 3; ++i) {
                        if (!groups[i]) continue;
                        VX_RETURN_IF_ERROR(readLockedGroup(*groups[i], at + "." + std::string(kGroups[i]), locked));
                    }
                }
                // Map iteration yields the importers in ascending path order.
                for (auto& [path, locked] : importers) out.importers.push_back({path, std::move(locked)});
            }
        }
    } catch (const std::exception& e) {
        // yaml-cpp reports malformed YAML by throwing. Its message becomes the parse error, which
        // the caller prefixes with "pnpm-lock.yaml cannot be parsed".
        return errs::make(e.what());
    }
    return out;
}

// The checks run in a fixed order, and only the first failure is reported. The root importer must
// appear under the path ".".
errs::Status validatePnpmLockfileStructure(const PnpmLockfile& lock) {
    if (lock.lockfileVersion.empty()) return errs::make("pnpm-lock.yaml must declare lockfileVersion");
    if (!lock.hasImporters) return errs::make("pnpm-lock.yaml must declare an importers mapping");
    for (const auto& imp : lock.importers) {
        if (imp.path == ".") return errs::ok();
    }
    return errs::make("pnpm-lock.yaml must declare the root importer");
}

// --- pyproject.toml and uv.lock -------------------------------------------------

errs::Status tomlString(const toml::Value& table, std::string_view key, const std::string& at, std::string& out) {
    // An absent key is not an error and leaves out untouched. Callers decide later whether an
    // empty value is acceptable.
    const toml::Value* v = table.find(key);
    if (!v) return errs::ok();
    if (!v->is_string()) {
        // at is concatenated directly with key, so callers pass it with a trailing dot. For
        // example, "project." + "name" gives "project.name", and "" is used for top-level keys.
        return errs::make(errs::outside(at) + errs::outside(std::string(key)) + ": expected a string, got " +
                          errs::outside(std::string(toml::kind_name(v->kind()))));
    }
    out = v->as_string();
    return errs::ok();
}

struct PythonProject {
    std::string name;
    std::string version;
};

// A TOML syntax error is returned as-is. The caller adds the "pyproject.toml cannot be parsed"
// prefix.
errs::Result<PythonProject> parsePythonManifest(std::string_view bytes) {
    auto doc = toml::parse(bytes);
    if (!doc.ok()) return doc.error();
    const toml::Value root(std::move(*doc));
    PythonProject out;
    const toml::Value* project = root.find("project");
    // A missing [project] table returns empty name and version. resolvePythonDependencies rejects
    // that with its own message.
    if (!project) return out;
    if (!project->is_table()) {
        return errs::make("project: expected a table, got " +
                          errs::outside(std::string(toml::kind_name(project->kind()))));
    }
    VX_RETURN_IF_ERROR(tomlString(*project, "name", "project.", out.name));
    VX_RETURN_IF_ERROR(tomlString(*project, "version", "project.", out.version));
    return out;
}

// source keeps only string-valued members. The root project is recognised by source.virtual being
// ".".
struct UVPackage {
    std::string name;
    std::string version;
    std::map<std::string, std::string> source;
};

struct UVLockfile {
    // Stays 0 when absent, which the caller rejects because it requires a positive version.
    int64_t version = 0;
    std::string requiresPython;
    std::vector<UVPackage> packages;
};

errs::Result<UVLockfile> parseUVLockfile(std::string_view bytes) {
    auto doc = toml::parse(bytes);
    if (!doc.ok()) return doc.error();
    const toml::Value root(std::move(*doc));
    UVLockfile out;
    if (const toml::Value* v = root.find("version")) {
        if (!v->is_integer()) {
            return errs::make("version: expected an integer, got " +
                              errs::outside(std::string(toml::kind_name(v->kind()))));
        }
        out.version = v->as_integer();
    }
    VX_RETURN_IF_ERROR(tomlString(root, "requires-python", "", out.requiresPython));
    const toml::Value* packages = root.find("package");
    // A missing package array yields no packages, which the caller rejects as an invalid lockfile.
    if (!packages) return out;
    if (!packages->is_array()) {
        return errs::make("package: expected an array of tables, got " +
                          errs::outside(std::string(toml::kind_name(packages->kind()))));
    }
    const toml::Array& list = packages->as_array();
    out.packages.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        // For i = 3, at is "package[3].". The substr on the next line drops the trailing dot so
        // the message reads "package[3]".
        const std::string at = "package[" + std::to_string(i) + "].";
        if (!list[i].is_table()) return errs::make(errs::outside(at.substr(0, at.size() - 1)) + ": expected a table");
        UVPackage pkg;
        VX_RETURN_IF_ERROR(tomlString(list[i], "name", at, pkg.name));
        VX_RETURN_IF_ERROR(tomlString(list[i], "version", at, pkg.version));
        if (const toml::Value* source = list[i].find("source")) {
            if (!source->is_table()) return errs::make(errs::outside(at) + "source: expected a table");
            for (const auto& m : source->as_table()) {
                if (!m.value.is_string()) {
                    return errs::make(errs::outside(at) + "source." + errs::outside(m.key) + ": expected a string");
                }
                pkg.source[m.key] = m.value.as_string();
            }
        }
        out.packages.push_back(std::move(pkg));
    }
    return out;
}

// Whether an importer path stays inside the root once cleaned.
bool localImporter(const std::string& path) {
    // Absolute paths are rejected outright. Otherwise the cleaned path escapes only if it is ".."
    // or starts with "../"; a name such as "..foo" is kept.
    if (path.empty() || path.front() == '/') return false;
    const std::string clean = text::clean_path(path);
    return clean != ".." && clean.rfind("../", 0) != 0;
}

}  // namespace

// Problems with the file are recorded through error(), and the function then returns success with
// ok false. Only a failure from containedFile or ReadFile is returned as an error.
errs::Result<resolver::RequiredFile> resolver::requiredRegularFile(std::string_view name, bool manifest) {
    const std::string kind = manifest ? "project manifest" : "lockfile";
    // Combined with "missing" or "invalid", the prefix forms codes such as
    // dependency_lockfile_missing.
    const std::string prefix = manifest ? "dependency_manifest_" : "dependency_lockfile_";
    RequiredFile out;
    VX_ASSIGN_OR_RETURN(const ContainedFile f, containedFile(name));
    // containedFile has already recorded a problem for this name, so nothing more is reported
    // here.
    if (f.reported) return out;
    if (f.kind == FileKind::Absent) {
        error(prefix + "missing", name, "required root " + kind + " " + std::string(name) + " is missing");
        return out;
    }
    if (f.kind == FileKind::Irregular) {
        error(prefix + "invalid", name, "required root " + kind + " " + std::string(name) + " is not a regular file");
        return out;
    }
    VX_ASSIGN_OR_RETURN(out.bytes, files.ReadFile(abs(name)));
    // The identity is the root-relative name plus the lowercase hex SHA-256 of exactly the bytes
    // that are later parsed.
    out.identity = FileIdentity{std::string(name), digest::Sha256::hex(out.bytes)};
    out.ok = true;
    return out;
}

errs::Status resolver::resolveDependencies() {
    // Node runs before Python. The Python step is skipped, returning c.err(), once c.done() holds.
    if (!model.apps.empty()) VX_RETURN_IF_ERROR(resolveNodeDependencies());
    if (c.done()) return c.err();
    if (!model.functions.empty()) VX_RETURN_IF_ERROR(resolvePythonDependencies());
    return errs::ok();
}

errs::Status resolver::resolveNodeDependencies() {
    // Both files are checked before returning, so a missing manifest and a missing lockfile are
    // reported together in one run.
    VX_ASSIGN_OR_RETURN(const RequiredFile manifest, requiredRegularFile(kPackageManifest, true));
    VX_ASSIGN_OR_RETURN(const RequiredFile lockfile, requiredRegularFile(kPnpmLockfile, false));
    // The missing or irregular file has already been reported, so the step ends without an error
    // and the Model gets no Node identity.
    if (!manifest.ok || !lockfile.ok) return errs::ok();

    // The parsed map is discarded here. The root manifest is parsed again inside
    // validateNodeImporter for the "." importer.
    if (auto parsed = parsePackageDependencies(manifest.bytes, kPackageManifest); !parsed.ok()) {
        error("dependency_manifest_invalid", kPackageManifest, errs::text(parsed.error()));
        return errs::ok();
    }
    auto lock = parsePnpmLockfile(lockfile.bytes);
    if (!lock.ok()) {
        error("dependency_lockfile_invalid", kPnpmLockfile, "pnpm-lock.yaml cannot be parsed: " + errs::text(lock.error()));
        return errs::ok();
    }
    if (auto st = validatePnpmLockfileStructure(*lock); !st.ok()) {
        error("dependency_lockfile_invalid", kPnpmLockfile, errs::text(st.error()));
        return errs::ok();
    }
    // Each disagreement is reported individually. The identity is recorded only when every
    // importer agrees.
    VX_ASSIGN_OR_RETURN(const bool agreed, validateNodeImporters(manifest.bytes, lock->importers));
    if (!agreed) return errs::ok();

    // The list holds package.json plus "<path>/package.json" for each non-root importer, sorted.
    // For example, importers "." and "apps/web" give ["apps/web/package.json", "package.json"].
    nodeImporterManifests.clear();
    nodeImporterManifests.emplace_back(kPackageManifest);
    for (const auto& imp : lock->importers) {
        if (imp.path != ".") nodeImporterManifests.push_back(imp.path + "/" + std::string(kPackageManifest));
    }
    std::sort(nodeImporterManifests.begin(), nodeImporterManifests.end());
    model.dependencies.node = DependencyIdentity{manifest.identity, lockfile.identity, ""};
    return errs::ok();
}

errs::Result<bool> resolver::validateNodeImporters(const std::string& rootManifest,
                                                   const std::vector<NodeImporter>& importers) {
    // The loop keeps going after a disagreement so that every drift is reported. all stays false
    // once any importer fails.
    bool all = true;
    for (const auto& imp : importers) {
        if (c.done()) return c.err();
        VX_ASSIGN_OR_RETURN(const bool agreed, validateNodeImporter(rootManifest, imp));
        all = all && agreed;
    }
    return all;
}

errs::Result<std::optional<std::string>> resolver::readImporterManifest(const std::string& importer,
                                                                        const std::string& manifest) {
    VX_ASSIGN_OR_RETURN(const ContainedFile f, containedFile(manifest));
    // An irregular file gets this report and then also the drift report below, because its kind is
    // not Regular.
    if (f.kind == FileKind::Irregular) {
        error("dependency_manifest_invalid", manifest, "pnpm importer manifest " + manifest + " is not a regular file");
    }
    if (f.kind != FileKind::Regular) {
        error("dependency_lockfile_drift", kPnpmLockfile,
              "pnpm-lock.yaml records importer " + text::quote(importer) + " but " + manifest +
                  " does not exist as a contained regular file");
        // An empty optional tells validateNodeImporter the problem is already reported. Read
        // failures propagate as errors instead.
        return std::optional<std::string>();
    }
    VX_ASSIGN_OR_RETURN(std::string bytes, files.ReadFile(abs(manifest)));
    return std::optional<std::string>(std::move(bytes));
}

errs::Result<bool> resolver::validateNodeImporter(const std::string& rootManifest, const NodeImporter& importer) {
    std::string manifest(kPackageManifest);
    std::optional<std::string> bytes;
    // The root importer reuses the root bytes already read, so the manifest name stays
    // "package.json" in its messages.
    if (importer.path == ".") {
        bytes = rootManifest;
    } else {
        if (!localImporter(importer.path)) {
            error("dependency_lockfile_drift", kPnpmLockfile,
                  "pnpm-lock.yaml records importer " + text::quote(importer.path) + " outside the workspace root");
            return false;
        }
        manifest = importer.path + "/" + std::string(kPackageManifest);
        VX_ASSIGN_OR_RETURN(bytes, readImporterManifest(importer.path, manifest));
        if (!bytes) return false;
    }
    auto declared = parsePackageDependencies(*bytes, manifest);
    if (!declared.ok()) {
        error("dependency_manifest_invalid", manifest, errs::text(declared.error()));
        return false;
    }

    bool agreed = true;
    auto d = declared->begin();
    auto l = importer.locked.begin();
    // Both maps are sorted: one walk over the union of their names.
    while (d != declared->end() || l != importer.locked.end()) {
        // The loop condition guarantees d is valid whenever l has ended, so d->first is safe here.
        if (l == importer.locked.end() || (d != declared->end() && d->first < l->first)) {
            error("dependency_lockfile_drift", manifest,
                  "dependency " + text::quote(d->first) + " is declared but not recorded in pnpm-lock.yaml");
            agreed = false;
            ++d;
        } else if (d == declared->end() || l->first < d->first) {
            error("dependency_lockfile_drift", kPnpmLockfile,
                  "pnpm-lock.yaml records dependency " + text::quote(l->first) + " that " + manifest +
                      " does not declare");
            agreed = false;
            ++l;
        } else {
            if (d->second != l->second) {
                error("dependency_lockfile_drift", kPnpmLockfile,
                      "dependency " + text::quote(d->first) + " specifier " + text::quote(d->second) +
                          " disagrees with the locked specifier " + text::quote(l->second));
                agreed = false;
            }
            ++d;
            ++l;
        }
    }
    return agreed;
}

errs::Status resolver::resolvePythonDependencies() {
    VX_ASSIGN_OR_RETURN(const RequiredFile manifest, requiredRegularFile(kPythonManifest, true));
    VX_ASSIGN_OR_RETURN(const RequiredFile lockfile, requiredRegularFile(kUVLockfile, false));
    // As with Node, the missing file is already reported, and no Python identity is recorded.
    if (!manifest.ok || !lockfile.ok) return errs::ok();

    auto project = parsePythonManifest(manifest.bytes);
    if (!project.ok()) {
        error("dependency_manifest_invalid", kPythonManifest,
              "pyproject.toml cannot be parsed: " + errs::text(project.error()));
        return errs::ok();
    }
    // Empty also covers absent keys, since the parser leaves the fields empty.
    if (project->name.empty() || project->version.empty()) {
        error("dependency_manifest_invalid", kPythonManifest,
              "pyproject.toml must declare non-empty project.name and project.version");
        return errs::ok();
    }
    auto lock = parseUVLockfile(lockfile.bytes);
    if (!lock.ok()) {
        error("dependency_lockfile_invalid", kUVLockfile, "uv.lock cannot be parsed: " + errs::text(lock.error()));
        return errs::ok();
    }
    // The lockfile needs a version of at least 1, a non-empty requires-python and at least one
    // package entry.
    if (lock->version <= 0 || lock->requiresPython.empty() || lock->packages.empty()) {
        error("dependency_lockfile_invalid", kUVLockfile,
              "uv.lock must declare a positive version, requires-python, and packages");
        return errs::ok();
    }
    // Every entry is checked before the root-project search, so one incomplete entry invalidates
    // the whole lockfile.
    for (const auto& pkg : lock->packages) {
        if (pkg.name.empty() || pkg.version.empty()) {
            error("dependency_lockfile_invalid", kUVLockfile, "uv.lock package entries require name and version");
            return errs::ok();
        }
    }
    bool recorded = false;
    // The root project must appear as an entry matching both name and version exactly, with
    // source.virtual equal to ".". A matching name and version without that source does not count.
    for (const auto& pkg : lock->packages) {
        if (pkg.name != project->name || pkg.version != project->version) continue;
        auto virt = pkg.source.find("virtual");
        if (virt != pkg.source.end() && virt->second == ".") {
            recorded = true;
            break;
        }
    }
    if (!recorded) {
        error("dependency_lockfile_drift", kUVLockfile,
              "uv.lock does not record the root pyproject.toml project name and version");
        return errs::ok();
    }
    // The identity pairs the two file identities with a fixed runtime string.
    model.dependencies.python = DependencyIdentity{manifest.identity, lockfile.identity, "cpython-3.12"};
    return errs::ok();
}

}  // namespace vexamoor::workspacemodel
