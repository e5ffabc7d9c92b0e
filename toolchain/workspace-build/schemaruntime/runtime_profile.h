// The Function schema runtime: a separately shipped, read-only tree with the
// schema dump launcher and a private CPython, described by two canonical
// metadata files at its root (the runtime profile and the bundle descriptor).
// LoadFunctionSchemaRuntime verifies an installed tree completely (both files
// byte for byte canonical, their bindings, exact modes, no link anywhere and
// a digest over the whole payload) and describes it for a Build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digest/sha256.h"
#include "errs/result.h"
#include "json/record.h"
#include "ports/files.h"

namespace vexamoor::schemaruntime {

// --- the record a Build carries ------------------------------------------------

struct FunctionSchemaWorkspaceCompatibility {
    std::string Policy;
    std::string Registry;
    std::vector<std::string> ArtifactSHA256;
    friend bool operator==(const FunctionSchemaWorkspaceCompatibility&,
                           const FunctionSchemaWorkspaceCompatibility&) = default;
};

struct FunctionSchemaRuntimeDistribution {
    std::string Name;
    std::string Version;
    FunctionSchemaWorkspaceCompatibility WorkspaceCompatibility;
    friend bool operator==(const FunctionSchemaRuntimeDistribution&, const FunctionSchemaRuntimeDistribution&) = default;
};

struct FunctionSchemaRuntimeIdentity {
    uint32_t ABIVersion = 0;
    std::string ProfileDigest;  // "sha256:" and the digest of the profile file's bytes
    std::string BundleDigest;   // "sha256:" and the payload digest (not the descriptor's)
    friend bool operator==(const FunctionSchemaRuntimeIdentity&, const FunctionSchemaRuntimeIdentity&) = default;
};

struct FunctionSchemaRuntime {
    FunctionSchemaRuntimeIdentity Identity;
    std::string Executable;        // <root>/bin/vexamoor-schema-dump
    std::string PythonExecutable;  // <root>/venv/bin/python3
    std::vector<FunctionSchemaRuntimeDistribution> ReservedDistributions;
    std::vector<std::string> ReservedImports;
    friend bool operator==(const FunctionSchemaRuntime&, const FunctionSchemaRuntime&) = default;
};

// The file ports a load reads through; the OS file adapter serves all three.
struct RuntimeFiles {
    ports::Filesystem& fs;      // Lstat, Stat, ReadFile
    ports::FileTree& tree;      // ReadDir
    ports::FileOpener& opener;  // payload files, streamed
};

// root: absolute; os, arch: the target as the bundle's `target` names it.
errs::Result<FunctionSchemaRuntime> LoadFunctionSchemaRuntime(const RuntimeFiles& files, const std::string& root,
                                                              const std::string& os, const std::string& arch);

// --- the metadata documents ------------------------------------------------------
// Members are declared in canonical key order. A list that may be written as
// null is an optional vector; an optional key is omitted when empty.

struct runtimeProfileDependencyLock {
    std::string path;
    std::string sha256;
    std::string source_lock_path;
    std::string source_lock_sha256;
    VX_FIELDS(runtimeProfileDependencyLock, VX_F(path, "path"), VX_F(sha256, "sha256"),
              VX_F(source_lock_path, "source_lock_path"), VX_F(source_lock_sha256, "source_lock_sha256"))
};

struct runtimeProfileCompatibility {
    std::vector<std::string> artifact_sha256;
    std::string policy;
    std::string registry;
    VX_FIELDS(runtimeProfileCompatibility, VX_F(artifact_sha256, "artifact_sha256", json::kOmitEmpty),
              VX_F(policy, "policy"), VX_F(registry, "registry", json::kOmitEmpty))
};

struct runtimeProfileDistribution {
    std::string name;
    std::string version;
    runtimeProfileCompatibility workspace_compatibility;
    VX_FIELDS(runtimeProfileDistribution, VX_F(name, "name"), VX_F(version, "version"),
              VX_F(workspace_compatibility, "workspace_compatibility"))
};

struct runtimeProfileRecipe {
    std::string algorithm;
    std::optional<std::vector<std::string>> paths;
    std::string sha256;
    VX_FIELDS(runtimeProfileRecipe, VX_F(algorithm, "algorithm"), VX_F(paths, "paths"), VX_F(sha256, "sha256"))
};

struct runtimeProfileToolchain {
    std::string path;
    std::string python_version;
    std::string selected_components_sha256;
    std::string uv_version;
    VX_FIELDS(runtimeProfileToolchain, VX_F(path, "path"), VX_F(python_version, "python_version"),
              VX_F(selected_components_sha256, "selected_components_sha256"), VX_F(uv_version, "uv_version"))
};

struct runtimeProfileSDKDistribution {
    std::optional<std::vector<std::string>> dependencies;
    std::string name;
    std::string schema_entrypoint;
    std::vector<std::string> schema_runtime_dependencies;
    std::string version;
    VX_FIELDS(runtimeProfileSDKDistribution, VX_F(dependencies, "dependencies"), VX_F(name, "name"),
              VX_F(schema_entrypoint, "schema_entrypoint", json::kOmitEmpty),
              VX_F(schema_runtime_dependencies, "schema_runtime_dependencies", json::kOmitEmpty),
              VX_F(version, "version"))
};

struct runtimeProfileSDKSource {
    std::string algorithm;
    std::optional<std::vector<std::string>> excluded_paths;
    std::string sha256;
    std::optional<std::vector<std::string>> source_roots;
    VX_FIELDS(runtimeProfileSDKSource, VX_F(algorithm, "algorithm"), VX_F(excluded_paths, "excluded_paths"),
              VX_F(sha256, "sha256"), VX_F(source_roots, "source_roots"))
};

struct runtimeProfileDocument {
    uint32_t abi_version = 0;
    std::optional<std::vector<uint32_t>> build_spec_versions;
    runtimeProfileDependencyLock dependency_lock;
    std::string entrypoint;
    std::string product;
    std::optional<std::vector<runtimeProfileDistribution>> reserved_distributions;
    std::optional<std::vector<std::string>> reserved_imports;
    runtimeProfileRecipe runtime_recipe;
    runtimeProfileToolchain runtime_toolchain;
    int64_t schema_version = 0;
    std::optional<std::vector<runtimeProfileSDKDistribution>> sdk_distributions;
    runtimeProfileSDKSource sdk_source;
    std::optional<std::vector<uint32_t>> workspace_contract_versions;
    VX_FIELDS(runtimeProfileDocument, VX_F(abi_version, "abi_version"),
              VX_F(build_spec_versions, "build_spec_versions"), VX_F(dependency_lock, "dependency_lock"),
              VX_F(entrypoint, "entrypoint"), VX_F(product, "product"),
              VX_F(reserved_distributions, "reserved_distributions"), VX_F(reserved_imports, "reserved_imports"),
              VX_F(runtime_recipe, "runtime_recipe"), VX_F(runtime_toolchain, "runtime_toolchain"),
              VX_F(schema_version, "schema_version"), VX_F(sdk_distributions, "sdk_distributions"),
              VX_F(sdk_source, "sdk_source"), VX_F(workspace_contract_versions, "workspace_contract_versions"))
};

struct runtimeBundleBuildInputs {
    std::string finalizer_sha256;
    std::string vexamoor_api_client_pyproject_sha256;
    std::string vexamoor_pyproject_sha256;
    std::string materializer_sha256;
    std::string python_uv_inputs_sha256;
    std::string runtime_wheelhouse_manifest_sha256;
    std::string schema_dump_launcher_sha256;
    std::string schema_dump_shim_sha256;
    VX_FIELDS(runtimeBundleBuildInputs, VX_F(finalizer_sha256, "finalizer_sha256"),
              VX_F(vexamoor_api_client_pyproject_sha256, "vexamoor_api_client_pyproject_sha256"),
              VX_F(vexamoor_pyproject_sha256, "vexamoor_pyproject_sha256"),
              VX_F(materializer_sha256, "materializer_sha256"),
              VX_F(python_uv_inputs_sha256, "python_uv_inputs_sha256"),
              VX_F(runtime_wheelhouse_manifest_sha256, "runtime_wheelhouse_manifest_sha256", json::kOmitEmpty),
              VX_F(schema_dump_launcher_sha256, "schema_dump_launcher_sha256"),
              VX_F(schema_dump_shim_sha256, "schema_dump_shim_sha256"))
};

struct runtimeBundlePayload {
    std::string algorithm;
    std::string sha256;
    VX_FIELDS(runtimeBundlePayload, VX_F(algorithm, "algorithm"), VX_F(sha256, "sha256"))
};

struct runtimeBundleTarget {
    std::string arch;
    std::string os;
    VX_FIELDS(runtimeBundleTarget, VX_F(arch, "arch"), VX_F(os, "os"))
};

struct runtimeBundleDocument {
    uint32_t abi_version = 0;
    runtimeBundleBuildInputs build_inputs;
    std::string dependency_lock_sha256;
    std::string entrypoint;
    std::string product;
    std::string profile_sha256;
    std::string recipe_sha256;
    std::optional<runtimeBundlePayload> runtime_payload;
    int64_t schema_version = 0;
    std::string sdk_source_sha256;
    runtimeBundleTarget target;
    VX_FIELDS(runtimeBundleDocument, VX_F(abi_version, "abi_version"), VX_F(build_inputs, "build_inputs"),
              VX_F(dependency_lock_sha256, "dependency_lock_sha256"), VX_F(entrypoint, "entrypoint"),
              VX_F(product, "product"), VX_F(profile_sha256, "profile_sha256"),
              VX_F(recipe_sha256, "recipe_sha256", json::kOmitEmpty),
              VX_F(runtime_payload, "runtime_payload", json::kOmitEmpty), VX_F(schema_version, "schema_version"),
              VX_F(sdk_source_sha256, "sdk_source_sha256"), VX_F(target, "target"))
};

// --- the steps of a load, open for tests and for the toolchain cache ---------------

// Strictly decodes exactly one JSON value ("multiple JSON values" for more):
// unknown keys refused at every level, unsigned fields refuse negatives and
// fractions. A document that does not re-encode to its own bytes fails with
// "document is not canonical JSON".
errs::Result<runtimeProfileDocument> decodeCanonicalRuntimeProfile(std::string_view bytes);
errs::Result<runtimeBundleDocument> decodeCanonicalRuntimeBundle(std::string_view bytes);
// Two-space indentation, keys in declared order, <>& and U+2028/U+2029 raw,
// one line feed at the end.
std::string canonicalRuntimeJSON(const runtimeProfileDocument& doc);
std::string canonicalRuntimeJSON(const runtimeBundleDocument& doc);

errs::Status validateRuntimeProfile(const runtimeProfileDocument& profile);
// Both return the bundle's first failure; validateFinalRuntimeBundle checks
// that the bundle is finalized, then its bindings.
errs::Status validateFinalRuntimeBundle(std::string_view profile_digest, std::string_view os, std::string_view arch,
                                        const runtimeBundleDocument& bundle, const runtimeProfileDocument& profile);
errs::Status validateRuntimeBundleBindings(std::string_view profile_digest, std::string_view os,
                                           std::string_view arch, const runtimeBundleDocument& bundle,
                                           const runtimeProfileDocument& profile);

// What a reader of reserved distributions says about each way their
// compatibility record can be wrong.
struct CompatibilityMessages {
    std::string_view forbidden;  // "forbidden" with a registry or digests
    std::string_view identity;   // "exact-registry-artifacts" without registry or sorted digests
    std::string_view digest;     // ... with a digest that is not raw
    std::string_view local;      // "local-runtime-exact-version" elsewhere or with artifacts
    std::string_view policy;     // any other policy
};

// The policy rules of one reserved distribution's compatibility record.
errs::Status validateWorkspaceCompatibility(std::string_view name, std::string_view policy, std::string_view registry,
                                            const std::vector<std::string>& digests,
                                            const CompatibilityMessages& messages);

// label: "profile" or "bundle descriptor".
errs::Status validateImmutableRuntimeMetadataFile(ports::Filesystem& fs, const std::string& root,
                                                  const std::string& path, std::string_view label);
errs::Status rejectRuntimeSymlinkPath(ports::Filesystem& fs, const std::string& root, const std::string& path);

// The raw "sha256-path-mode-size-content-v1" digest of the payload under root.
errs::Result<std::string> digestFunctionSchemaRuntimePayload(const RuntimeFiles& files, const std::string& root);

// Feeds the whole content of the file at path into h, reading through buf
// (its size is the chunk); gives the number of bytes read.
errs::Result<int64_t> streamFileDigest(ports::FileOpener& opener, const std::string& path, digest::Sha256& h,
                                       std::string& buf);

std::string digestRuntimeBytes(std::string_view bytes);
bool validRawRuntimeDigest(std::string_view text);
bool validFunctionSchemaRuntimeDigest(std::string_view text);
bool safeRuntimeRelativePath(std::string_view path);
bool runtimeSortedUnique(const std::vector<std::string>& list);

}  // namespace vexamoor::schemaruntime
