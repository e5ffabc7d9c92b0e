// Loading an installed Function schema runtime: the metadata files, their
// canonical form and rules, the bindings between them and the two executables.
#include "workspace-build/schemaruntime/runtime_profile.h"

#include <algorithm>

#include "adapters/filesystem/paths.h"
#include "digest/sha256.h"
#include "errs/syserr.h"
#include "json/value.h"

namespace vexamoor::schemaruntime {

namespace paths = filesystem::paths;

namespace {

// Verifies and describes an installed runtime tree. LoadFunctionSchemaRuntime runs its steps in a
// fixed order: the profile file's path and mode, then its strict canonical decode and rules, then
// the same for the bundle descriptor. Next come the bundle's bindings to the profile's bytes and
// the target, then the payload digest against the bundle's, and last the two executables. Each
// step returns its first failure, so the message names the earliest broken rule. The constants
// below are values the documents must carry, plus one fixed layout path.
constexpr std::string_view kProfileProduct = "vexamoor-function-schema-runtime-profile";
constexpr std::string_view kBundleProduct = "vexamoor-function-schema-runtime-bundle";
constexpr std::string_view kEntrypoint = "bin/vexamoor-schema-dump";
constexpr std::string_view kPythonPath = "venv/bin/python3";
constexpr std::string_view kSourceAlgorithm = "sha256-path-size-content-v1";
constexpr std::string_view kPayloadAlgorithm = "sha256-path-mode-size-content-v1";
constexpr std::string_view kPythonVersion = "3.12.12";
constexpr std::string_view kUVVersion = "0.9.22";

template <class T>
std::string canonical(const T& doc) {
    // json::write output plus one line feed; decode_canonical requires the input to equal exactly
    // these bytes.
    return json::write(json::to_json(doc), {.escape_html = false, .indent = "  ", .raw_line_separators = true}) +
           "\n";
}

template <class T>
errs::Result<T> decode_canonical(std::string_view bytes) {
    // parse_first takes only the first value and reports whether anything follows it.
    VX_ASSIGN_OR_RETURN(json::FirstValue first, json::parse_first(bytes));
    T doc{};
    if (auto e = json::from_json(first.value, doc, {.strict = true})) return e;
    // Trailing data is checked after the strict decode, so a bad first value is reported ahead of
    // a second value.
    if (first.trailing) return errs::make("multiple JSON values");
    // Re-encoding must give the input back byte for byte, so keys out of declared order, other
    // indentation, escaped <>& or a missing final line feed all fail here.
    if (canonical(doc) != bytes) return errs::make("document is not canonical JSON");
    return doc;
}

bool contains(const std::optional<std::vector<uint32_t>>& list, uint32_t want) {
    // An absent list contains nothing.
    return list && std::find(list->begin(), list->end(), want) != list->end();
}

errs::Status validate_distribution(const runtimeProfileDistribution& d) {
    static constexpr CompatibilityMessages messages = {
        "forbidden runtime distribution has compatibility artifacts",
        "runtime distribution compatibility identity is invalid",
        "runtime distribution compatibility digest is invalid",
        "local runtime distribution has compatibility artifacts",
        "runtime distribution compatibility policy is unsupported",
    };
    // An empty name or version fails before the compatibility record is looked at.
    if (d.name.empty() || d.version.empty()) return errs::make("Function schema runtime reserved distribution is invalid");
    const auto& c = d.workspace_compatibility;
    return validateWorkspaceCompatibility(d.name, c.policy, c.registry, c.artifact_sha256, messages);
}

// The root joined with a relative path of the runtime's layout.
std::string under(const std::string& root, std::string_view rel) { return paths::join(root, rel); }

}  // namespace

std::string canonicalRuntimeJSON(const runtimeProfileDocument& doc) { return canonical(doc); }
std::string canonicalRuntimeJSON(const runtimeBundleDocument& doc) { return canonical(doc); }

errs::Result<runtimeProfileDocument> decodeCanonicalRuntimeProfile(std::string_view bytes) {
    return decode_canonical<runtimeProfileDocument>(bytes);
}

errs::Result<runtimeBundleDocument> decodeCanonicalRuntimeBundle(std::string_view bytes) {
    return decode_canonical<runtimeBundleDocument>(bytes);
}

std::string digestRuntimeBytes(std::string_view bytes) { return digest::Sha256::hex(bytes); }

bool validRawRuntimeDigest(std::string_view text) {
    // Exactly 64 lower-case hex characters; upper case fails.
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool validFunctionSchemaRuntimeDigest(std::string_view text) {
    return text.starts_with("sha256:") && validRawRuntimeDigest(text.substr(7));
}

bool safeRuntimeRelativePath(std::string_view path) {
    // Requiring clean(path) == path refuses "a//b", "a/./b", a trailing slash and "a/../b", which
    // cleans to "b". A clean path still must not climb out of the root.
    return !path.empty() && !paths::is_abs(path) && paths::clean(path) == path && path != "." && path != ".." &&
           !path.starts_with("../");
}

bool runtimeSortedUnique(const std::vector<std::string>& list) {
    // An empty list is refused, so every caller that needs a sorted list also needs a non-empty
    // one. The strict < refuses duplicates, and a single element passes.
    if (list.empty()) return false;
    for (size_t i = 1; i < list.size(); ++i) {
        if (!(list[i - 1] < list[i])) return false;
    }
    return true;
}

errs::Status validateWorkspaceCompatibility(std::string_view name, std::string_view policy, std::string_view registry,
                                            const std::vector<std::string>& digests,
                                            const CompatibilityMessages& messages) {
    if (policy == "forbidden") {
        if (!registry.empty() || !digests.empty()) return errs::make(errs::Message::own(std::string(messages.forbidden)));
    } else if (policy == "exact-registry-artifacts") {
        // runtimeSortedUnique refuses an empty list, so this policy needs at least one digest as
        // well as a registry.
        if (registry.empty() || !runtimeSortedUnique(digests)) return errs::make(errs::Message::own(std::string(messages.identity)));
        for (const auto& digest : digests) {
            if (!validRawRuntimeDigest(digest)) return errs::make(errs::Message::own(std::string(messages.digest)));
        }
    } else if (policy == "local-runtime-exact-version") {
        // Only these two distributions may use this policy, and only with no registry and no
        // digests.
        if ((name != "vexamoor" && name != "vexamoor-api-client") || !registry.empty() || !digests.empty()) {
            return errs::make(errs::Message::own(std::string(messages.local)));
        }
    } else {
        // An empty or unknown policy ends up here.
        return errs::make(errs::Message::own(std::string(messages.policy)));
    }
    return errs::ok();
}

errs::Status validateRuntimeProfile(const runtimeProfileDocument& p) {
    // build_spec_versions must include 2, 3 and 4 and may list others; workspace_contract_versions
    // must be present and exactly [2].
    const bool contract = p.schema_version == 1 && p.product == kProfileProduct && p.abi_version == 1 &&
                          p.entrypoint == kEntrypoint && contains(p.build_spec_versions, 2) &&
                          contains(p.build_spec_versions, 3) && contains(p.build_spec_versions, 4) &&
                          p.workspace_contract_versions == std::vector<uint32_t>{2};
    if (!contract) return errs::make("Function schema runtime profile contract is unsupported");

    const bool identity = safeRuntimeRelativePath(p.entrypoint) && validRawRuntimeDigest(p.dependency_lock.sha256) &&
                          validRawRuntimeDigest(p.dependency_lock.source_lock_sha256) &&
                          validRawRuntimeDigest(p.sdk_source.sha256) && validRawRuntimeDigest(p.runtime_recipe.sha256) &&
                          validRawRuntimeDigest(p.runtime_toolchain.selected_components_sha256) &&
                          p.sdk_source.algorithm == kSourceAlgorithm && p.runtime_recipe.algorithm == kSourceAlgorithm &&
                          p.runtime_toolchain.python_version == kPythonVersion &&
                          p.runtime_toolchain.uv_version == kUVVersion;
    if (!identity) return errs::make("Function schema runtime profile identity is invalid");

    // Imports must be present, non-empty, sorted and unique; distributions must be present and
    // non-empty.
    if (!p.reserved_imports || !runtimeSortedUnique(*p.reserved_imports) || !p.reserved_distributions ||
        p.reserved_distributions->empty()) {
        return errs::make("Function schema runtime reserved closure is invalid");
    }
    std::vector<std::string> names;
    // Each distribution is checked in turn, and its own failure wins over the ordering check
    // below.
    for (const auto& d : *p.reserved_distributions) {
        VX_RETURN_IF_ERROR(validate_distribution(d));
        names.push_back(d.name);
    }
    if (!runtimeSortedUnique(names)) {
        return errs::make("Function schema runtime reserved distributions are not sorted and unique");
    }
    return errs::ok();
}

errs::Status validateFinalRuntimeBundle(std::string_view profile_digest, std::string_view os, std::string_view arch,
                                        const runtimeBundleDocument& b, const runtimeProfileDocument& p) {
    // The payload record must be present here, because LoadFunctionSchemaRuntime reads
    // runtime_payload only after this check passes.
    const bool finalized = b.product == kBundleProduct && validRawRuntimeDigest(b.recipe_sha256) &&
                           b.runtime_payload && b.runtime_payload->algorithm == kPayloadAlgorithm &&
                           validRawRuntimeDigest(b.runtime_payload->sha256) &&
                           validRawRuntimeDigest(b.build_inputs.runtime_wheelhouse_manifest_sha256);
    if (!finalized) return errs::make("Function schema runtime bundle descriptor is not finalized");
    return validateRuntimeBundleBindings(profile_digest, os, arch, b, p);
}

errs::Status validateRuntimeBundleBindings(std::string_view profile_digest, std::string_view os,
                                           std::string_view arch, const runtimeBundleDocument& b,
                                           const runtimeProfileDocument& p) {
    const auto& in = b.build_inputs;
    // profile_sha256 must equal the digest of the profile file's exact bytes, so any edit to the
    // profile breaks the binding, even one that stays canonical and valid. target must equal the
    // caller's os and arch.
    const bool bound =
        b.schema_version == 1 && b.abi_version == p.abi_version && b.profile_sha256 == profile_digest &&
        b.entrypoint == p.entrypoint && b.dependency_lock_sha256 == p.dependency_lock.sha256 &&
        b.sdk_source_sha256 == p.sdk_source.sha256 && b.target.os == os && b.target.arch == arch &&
        in.python_uv_inputs_sha256 == p.runtime_toolchain.selected_components_sha256 &&
        validRawRuntimeDigest(in.finalizer_sha256) && validRawRuntimeDigest(in.vexamoor_pyproject_sha256) &&
        validRawRuntimeDigest(in.vexamoor_api_client_pyproject_sha256) &&
        validRawRuntimeDigest(in.materializer_sha256) && validRawRuntimeDigest(in.schema_dump_launcher_sha256) &&
        validRawRuntimeDigest(in.schema_dump_shim_sha256);
    if (!bound) return errs::make("Function schema runtime bundle does not match the profile and target");
    return errs::ok();
}

errs::Status rejectRuntimeSymlinkPath(ports::Filesystem& fs, const std::string& root_in, const std::string& path_in) {
    const std::string root = paths::clean(root_in);
    const std::string path = paths::clean(path_in);
    // Both are cleaned first, so "/t/r/" and "/t/r/a/./b/" are compared as "/t/r" and "/t/r/a/b".
    if (!paths::is_abs(root) || !paths::is_abs(path)) return errs::make("Function schema runtime paths must be absolute");
    auto rel = paths::rel(root, path);
    // A rel of "..", or one starting "../", lies outside root; a rel that cannot be computed also
    // counts as escaping.
    if (!rel.ok() || *rel == ".." || rel->starts_with("../")) {
        return errs::make("Function schema runtime path escapes its root");
    }
    auto inspect = [&](const std::string& p) -> errs::Status {
        // Lstat does not follow links, so a link at any element, the root included, is seen as a
        // link.
        auto info = fs.Lstat(p);
        if (!info.ok()) return errs::wrap_prefix("inspect Function schema runtime path", info.error());
        if (info->is_symlink()) return errs::make("Function schema runtime path contains a symlink");
        return errs::ok();
    };
    VX_RETURN_IF_ERROR(inspect(root));
    // rel is "." exactly when path is root, which has already been inspected.
    if (*rel == ".") return errs::ok();
    std::string current = root;
    size_t start = 0;
    // Inspects every prefix of rel below root. For root /t/r and path /t/r/a/none/x it checks
    // /t/r/a and then /t/r/a/none, whose lstat fails and ends the walk. On the last element slash
    // equals rel->size(), so start moves past the end and the loop stops.
    while (start <= rel->size()) {
        size_t slash = rel->find('/', start);
        if (slash == std::string::npos) slash = rel->size();
        current = paths::join(current, std::string_view(*rel).substr(start, slash - start));
        VX_RETURN_IF_ERROR(inspect(current));
        start = slash + 1;
    }
    return errs::ok();
}

errs::Status validateImmutableRuntimeMetadataFile(ports::Filesystem& fs, const std::string& root,
                                                  const std::string& path, std::string_view label) {
    // The path check runs first, so a missing or linked file fails with its message; the lstat
    // below then sees the file itself.
    VX_RETURN_IF_ERROR(rejectRuntimeSymlinkPath(fs, root, path));
    auto info = fs.Lstat(path);
    if (!info.ok()) {
        return errs::wrap_prefix("inspect Function schema runtime " + errs::outside(std::string(label)), info.error());
    }
    // Only mode 0400 passes, so 0444 and 0600 fail, as do directories and other kinds.
    if (!info->is_regular() || info->perm() != 0400) {
        return errs::make("Function schema runtime " + errs::outside(std::string(label)) +
                          " is not a canonical immutable regular file");
    }
    return errs::ok();
}

errs::Result<FunctionSchemaRuntime> LoadFunctionSchemaRuntime(const RuntimeFiles& files, const std::string& root,
                                                              const std::string& os, const std::string& arch) {
    // A relative root is refused before any file is touched.
    if (!paths::is_abs(root)) return errs::make("Function schema runtime root must be absolute");

    const std::string profile_path = under(root, "schema-runtime-profile.json");
    VX_RETURN_IF_ERROR(validateImmutableRuntimeMetadataFile(files.fs, root, profile_path, "profile"));
    // These bytes are decoded and later hashed for the bundle binding and the identity.
    auto profile_bytes = files.fs.ReadFile(profile_path);
    if (!profile_bytes.ok()) return errs::wrap_prefix("read Function schema runtime profile", profile_bytes.error());
    auto profile = decodeCanonicalRuntimeProfile(*profile_bytes);
    if (!profile.ok()) return errs::wrap_prefix("decode Function schema runtime profile", profile.error());
    VX_RETURN_IF_ERROR(validateRuntimeProfile(*profile));

    const std::string bundle_path = under(root, "schema-runtime-bundle.json");
    VX_RETURN_IF_ERROR(validateImmutableRuntimeMetadataFile(files.fs, root, bundle_path, "bundle descriptor"));
    auto bundle_bytes = files.fs.ReadFile(bundle_path);
    if (!bundle_bytes.ok()) {
        return errs::wrap_prefix("read Function schema runtime bundle descriptor", bundle_bytes.error());
    }
    auto bundle = decodeCanonicalRuntimeBundle(*bundle_bytes);
    if (!bundle.ok()) return errs::wrap_prefix("decode Function schema runtime bundle descriptor", bundle.error());

    // Raw hex of the profile file's bytes; decode_canonical already required them to equal the
    // re-encoded document.
    const std::string profile_digest = digestRuntimeBytes(*profile_bytes);
    VX_RETURN_IF_ERROR(validateFinalRuntimeBundle(profile_digest, os, arch, *bundle, *profile));

    // Runs only after both documents have passed, so a payload mode or link problem is reported
    // only for a tree whose metadata passed.
    VX_ASSIGN_OR_RETURN(std::string payload, digestFunctionSchemaRuntimePayload(files, root));
    if (bundle->runtime_payload->sha256 != payload) {
        return errs::make("Function schema runtime payload digest does not match the installed runtime");
    }

    FunctionSchemaRuntime out;
    // Both digests get the "sha256:" prefix here; the documents themselves hold raw hex.
    out.Identity = {profile->abi_version, "sha256:" + profile_digest, "sha256:" + payload};
    out.Executable = under(root, profile->entrypoint);
    out.PythonExecutable = under(root, kPythonPath);
    for (const auto& d : *profile->reserved_distributions) {
        out.ReservedDistributions.push_back({d.name, d.version,
                                             {d.workspace_compatibility.policy, d.workspace_compatibility.registry,
                                              d.workspace_compatibility.artifact_sha256}});
    }
    out.ReservedImports = *profile->reserved_imports;

    // The payload walk accepts files at 0400, so this check is what refuses an executable that is
    // not exactly 0500. Links on the path are refused first, so Stat sees the file itself.
    for (const std::string* exe : {&out.Executable, &out.PythonExecutable}) {
        VX_RETURN_IF_ERROR(rejectRuntimeSymlinkPath(files.fs, root, *exe));
        auto info = files.fs.Stat(*exe);
        if (!info.ok() || !info->is_regular() || info->perm() != 0500) {
            return errs::make("Function schema runtime executable is not canonical and immutable");
        }
    }
    return out;
}

}  // namespace vexamoor::schemaruntime
