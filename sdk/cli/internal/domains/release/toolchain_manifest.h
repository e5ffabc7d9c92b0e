// The signed Build toolchain manifest (one document for the four platforms of
// a release) and the Function schema runtime it carries beside node, pnpm,
// python and uv: the release file names, the records read strictly from the
// manifest, their validation, the pinned tool versions, where each component
// lies in a bundle and which entry names a bundle may hold; the wheelhouse of
// the schema runtime with its canonical manifest, and the runtime archive's
// extraction into a cache entry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "json/record.h"
#include "domains/release/metadata.h"

namespace vexamoor::release {

// The value the manifest's "product" member must hold; any other product fails as "invalid Build
// toolchain manifest identity". It also begins every release file name built below.
inline constexpr std::string_view kBuildToolchainProduct = "vexamoor-build-toolchain";
// The schema runtime is not one of the pinned components. canonicalBuildToolchainComponentIdentity
// has no entry for this name, and a target that lists it among its components is rejected.
inline constexpr std::string_view kFunctionSchemaRuntimeName = "function-schema-runtime";
// The runtime record's artifact_name must equal this text exactly; the same name in upper case is
// rejected as an invalid signed identity.
inline constexpr std::string_view kFunctionSchemaRuntimeArtifactName = "function-schema-runtime.tar.gz";
// Where the runtime archive lies inside a platform bundle, under the same "components/" directory
// as the paths from buildToolchainComponentBundlePath.
inline constexpr std::string_view kFunctionSchemaRuntimeBundlePath = "components/function-schema-runtime.tar.gz";
// The only runtime_payload.algorithm text the tests show accepted; plain "sha256" in its place
// fails the runtime's signed identity.
inline constexpr std::string_view kFunctionSchemaRuntimePayloadAlgorithm = "sha256-path-mode-size-content-v1";
inline constexpr std::string_view kWheelhouseArtifactName = "function-schema-runtime-wheelhouse.tar.gz";
// A wheelhouse record with any other bundle path, such as "components/wheelhouse.tar.gz", fails as
// an invalid signed identity of the wheelhouse.
inline constexpr std::string_view kWheelhouseBundlePath = "components/function-schema-runtime-wheelhouse.tar.gz";
inline constexpr std::string_view kWheelhouseProduct = "vexamoor-function-schema-runtime-wheelhouse";
// The package index the wheelhouse's wheels were taken from: the public
// index's simple repository API. The test release generator reads it here.
inline constexpr std::string_view kFunctionSchemaRuntimeWheelhouseIndex = "https://pypi.org/simple";

// Size limits of the toolchain's artifacts.
inline constexpr int64_t kToolchainArtifactLimit = 512LL << 20;   // one bundle entry, the wheelhouse, a runtime archive
// 4LL << 30 is 4 GiB in bytes, counted over all extracted files of one archive rather than per
// file.
inline constexpr int64_t kToolchainExpandedLimit = 4LL << 30;     // the files of one extracted archive together
// A count of entries, not bytes.
inline constexpr int64_t kToolchainEntryLimit = 200000;           // entries of one archive
// 4LL << 20 is 4 MiB.
inline constexpr int64_t kWheelhouseManifestLimit = 4LL << 20;

// --- release files ----------------------------------------------------------

std::string buildToolchainManifestName(std::string_view version);
// The file name of one platform's bundle: ("1.2.3", "darwin", "arm64") gives the product, then
// "_1.2.3_darwin_arm64.tar.gz". A target's bundle path must be the release directory plus the name
// for its own platform. The name of another platform fails with "unexpected bundle path".
std::string buildToolchainBundleName(std::string_view version, std::string_view os, std::string_view arch);
std::string buildToolchainSBOMName(std::string_view version, std::string_view os, std::string_view arch);
// Takes no platform: one provenance file serves the whole release, and all four targets must carry
// an identical provenance record.
std::string buildToolchainProvenanceName(std::string_view version);

// --- the Function schema runtime's signed identity ----------------------------

struct functionSchemaRuntimePayload {
    // Must equal kFunctionSchemaRuntimePayloadAlgorithm.
    std::string Algorithm;
    std::string SHA256;
    VX_FIELDS(functionSchemaRuntimePayload, VX_F(Algorithm, "algorithm"), VX_F(SHA256, "sha256"))
};

// Validated through validateFunctionSchemaRuntimeWheelhouseArtifact together with the os and arch
// of the target that holds it, so the error text can name that platform.
struct functionSchemaRuntimeWheelhouseArtifact {
    std::string ArtifactName;
    std::string BundlePath;
    std::string ManifestSHA256;
    std::string SHA256;
    // Bytes. A value one over kToolchainArtifactLimit (536870913) is rejected.
    int64_t Size = 0;
    VX_FIELDS(functionSchemaRuntimeWheelhouseArtifact, VX_F(ArtifactName, "artifact_name"),
              VX_F(BundlePath, "bundle_path"), VX_F(ManifestSHA256, "manifest_sha256"), VX_F(SHA256, "sha256"),
              VX_F(Size, "size"))
};

// One per target, as that target's "function_schema_runtime" member. Its failures name the
// target's platform, as in "Function schema runtime linux/amd64 has an invalid signed identity".
struct functionSchemaRuntimeArtifact {
    // The generated manifest carries 1, and 2 is rejected.
    uint32_t ABIVersion = 0;
    std::string ArtifactName;
    std::string BundlePath;
    std::string ManifestSHA256;
    // A digest text as validDigest defines it: 64 hexadecimal digits, so a 63-digit value fails.
    std::string ProfileSHA256;
    functionSchemaRuntimePayload RuntimePayload;
    std::string SHA256;
    // Both 0 and 512 MiB plus one byte are rejected.
    int64_t Size = 0;
    functionSchemaRuntimeWheelhouseArtifact Wheelhouse;
    VX_FIELDS(functionSchemaRuntimeArtifact, VX_F(ABIVersion, "abi_version"), VX_F(ArtifactName, "artifact_name"),
              VX_F(BundlePath, "bundle_path"), VX_F(ManifestSHA256, "manifest_sha256"),
              VX_F(ProfileSHA256, "profile_sha256"), VX_F(RuntimePayload, "runtime_payload"), VX_F(SHA256, "sha256"),
              VX_F(Size, "size"), VX_F(Wheelhouse, "wheelhouse"))
};

// Reports every runtime-record failure the tests show with a single message for the platform.
// These cover the ABI version, the artifact name, the size, the profile digest and the payload
// algorithm, so the text does not say which member was wrong.
errs::Status validateFunctionSchemaRuntimeArtifact(std::string_view os, std::string_view arch,
                                                   const functionSchemaRuntimeArtifact& artifact);
// Takes the wheelhouse members one by one rather than the struct, together with the platform that
// owns them.
errs::Status validateFunctionSchemaRuntimeWheelhouseArtifact(std::string_view artifact_name,
                                                             std::string_view bundle_path,
                                                             std::string_view manifest_sha256, std::string_view sha256,
                                                             int64_t size, std::string_view os, std::string_view arch);

// --- the wheelhouse -------------------------------------------------------------

struct functionSchemaRuntimeWheelhouseDownloader {
    // The tool versions and the Python artifact digest recorded for the download that built the
    // wheelhouse.
    std::string PIPVersion;
    std::string PythonArtifactSHA256;
    std::string PythonVersion;
    VX_FIELDS(functionSchemaRuntimeWheelhouseDownloader, VX_F(PIPVersion, "pip_version"),
              VX_F(PythonArtifactSHA256, "python_artifact_sha256"), VX_F(PythonVersion, "python_version"))
};

struct functionSchemaRuntimeWheelhouseTarget {
    std::string Arch;
    std::string OS;
    VX_FIELDS(functionSchemaRuntimeWheelhouseTarget, VX_F(Arch, "arch"), VX_F(OS, "os"))
};

struct functionSchemaRuntimeWheel {
    std::string Filename;
    std::string SHA256;
    int64_t Size = 0;
    VX_FIELDS(functionSchemaRuntimeWheel, VX_F(Filename, "filename"), VX_F(SHA256, "sha256"), VX_F(Size, "size"))
};

// The manifest carried inside a wheelhouse archive, read by
// decodeFunctionSchemaRuntimeWheelhouseManifest. Wheels lists each wheel by file name, digest and
// size.
struct functionSchemaRuntimeWheelhouseManifest {
    functionSchemaRuntimeWheelhouseDownloader Downloader;
    std::string Index;
    std::string Product;
    std::string RequirementsSHA256;
    int64_t SchemaVersion = 0;
    functionSchemaRuntimeWheelhouseTarget Target;
    std::string UVArtifactSHA256;
    std::string UVVersion;
    std::vector<functionSchemaRuntimeWheel> Wheels;
    VX_FIELDS(functionSchemaRuntimeWheelhouseManifest, VX_F(Downloader, "downloader"), VX_F(Index, "index"),
              VX_F(Product, "product"), VX_F(RequirementsSHA256, "requirements_sha256"),
              VX_F(SchemaVersion, "schema_version"), VX_F(Target, "target"),
              VX_F(UVArtifactSHA256, "uv_artifact_sha256"), VX_F(UVVersion, "uv_version"), VX_F(Wheels, "wheels"))
};

// As read out of a wheelhouse archive by readFunctionSchemaRuntimeWheelhouse.
struct functionSchemaRuntimeWheelhouseContents {
    // The manifest as raw bytes, not decoded.
    std::string manifest;
    std::map<std::string, std::string> wheels;  // wheel file name to its bytes
};

// Checks a wheelhouse archive's bytes for one platform against the signed wheelhouse record of
// that platform.
errs::Status verifyFunctionSchemaRuntimeWheelhouse(std::string_view archive, std::string_view os,
                                                   std::string_view arch,
                                                   const functionSchemaRuntimeWheelhouseArtifact& identity);
errs::Result<functionSchemaRuntimeWheelhouseContents> readFunctionSchemaRuntimeWheelhouse(std::string_view archive);
errs::Result<functionSchemaRuntimeWheelhouseManifest> decodeFunctionSchemaRuntimeWheelhouseManifest(
    std::string_view bytes);
bool safeFunctionSchemaRuntimeWheelhousePath(std::string_view name);
bool safeFunctionSchemaRuntimeWheelName(std::string_view name);

// Names a runtime archive may hold (its extraction is with the component archives).
bool safeFunctionSchemaRuntimePath(std::string_view name);

// --- the manifest -------------------------------------------------------------------

struct buildToolchainBundleArtifact {
    // The release directory ("cli/v" plus the version plus "/") followed by
    // buildToolchainBundleName for this target. A path under another version's directory is an
    // invalid bundle identity, while the name of another platform is an unexpected bundle path.
    std::string Path;
    std::string SHA256;
    // Zero is rejected as an invalid bundle identity.
    int64_t Size = 0;
    VX_FIELDS(buildToolchainBundleArtifact, VX_F(Path, "path"), VX_F(SHA256, "sha256"), VX_F(Size, "size"))
};

struct buildToolchainSupportPolicy {
    std::string Owner;
    std::string UpstreamSecurityURL;
    // Left out of the written JSON when empty.
    std::vector<std::string> AdditionalSecurityURLs;
    std::string Monitoring;
    std::string Retention;
    std::string VulnerabilityResponse;
    VX_FIELDS(buildToolchainSupportPolicy, VX_F(Owner, "owner"), VX_F(UpstreamSecurityURL, "upstream_security_url"),
              VX_F(AdditionalSecurityURLs, "additional_security_urls", json::kOmitEmpty),
              VX_F(Monitoring, "monitoring"), VX_F(Retention, "retention"),
              VX_F(VulnerabilityResponse, "vulnerability_response"))
};

struct buildToolchainPackageIdentity {
    std::string Name;
    std::string Version;
    std::string LicenseExpression;
    std::string LicenseComment;
    std::string SourceRepository;
    std::string SourceCommit;
    bool ArtifactSubject = false;
    std::string Relationship;
    VX_FIELDS(buildToolchainPackageIdentity, VX_F(Name, "name"), VX_F(Version, "version"),
              VX_F(LicenseExpression, "license_expression"), VX_F(LicenseComment, "license_comment", json::kOmitEmpty),
              VX_F(SourceRepository, "source_repository"), VX_F(SourceCommit, "source_commit"),
              VX_F(ArtifactSubject, "artifact_subject"), VX_F(Relationship, "relationship", json::kOmitEmpty))
};

// Only Kind is always written; each other member is left out when empty or zero.
struct buildToolchainVerificationPolicy {
    std::string Kind;
    std::string SigningKeyFingerprint;
    std::string TagObject;
    std::string Signer;
    std::string RepositoryID;
    std::string Workflow;
    int64_t RunID = 0;
    int64_t RunAttempt = 0;
    VX_FIELDS(buildToolchainVerificationPolicy, VX_F(Kind, "kind"),
              VX_F(SigningKeyFingerprint, "signing_key_fingerprint", json::kOmitEmpty),
              VX_F(TagObject, "tag_object", json::kOmitEmpty), VX_F(Signer, "signer", json::kOmitEmpty),
              VX_F(RepositoryID, "repository_id", json::kOmitEmpty), VX_F(Workflow, "workflow", json::kOmitEmpty),
              VX_F(RunID, "run_id", json::kOmitEmpty), VX_F(RunAttempt, "run_attempt", json::kOmitEmpty))
};

struct buildToolchainLicense {
    std::string Name;
    std::string URL;
    std::string SHA256;
    int64_t Size = 0;
    VX_FIELDS(buildToolchainLicense, VX_F(Name, "name"), VX_F(URL, "url"), VX_F(SHA256, "sha256"), VX_F(Size, "size"))
};

struct buildToolchainInternalLicenseInventory {
    std::string Prefix;
    int64_t MinimumEntries = 0;
    std::vector<std::string> RequiredPaths;
    VX_FIELDS(buildToolchainInternalLicenseInventory, VX_F(Prefix, "prefix", json::kOmitEmpty),
              VX_F(MinimumEntries, "minimum_entries", json::kOmitEmpty),
              VX_F(RequiredPaths, "required_paths", json::kOmitEmpty))
};

// Name must be one of node, pnpm, python or uv, with each at most once per target. Copying node
// over the python slot fails with the error naming "node". An empty version, zero size or
// malformed digest fails with the error naming the component. BundlePath must be that name's
// buildToolchainComponentBundlePath. Support, packages, verification, licenses, the inventory,
// url, release and artifact_name may be absent.
struct buildToolchainTargetComponent {
    std::string Name;
    std::string Version;
    std::string LicenseExpression;
    std::string SourceRepository;
    std::string SourceCommit;
    std::string Release;
    buildToolchainSupportPolicy Support;
    std::vector<buildToolchainPackageIdentity> Packages;
    buildToolchainVerificationPolicy Verification;
    std::string ArtifactName;
    std::string ProvenanceSubjectName;
    std::string URL;
    std::string SHA256;
    int64_t Size = 0;
    std::string BundlePath;
    std::vector<buildToolchainLicense> Licenses;
    buildToolchainInternalLicenseInventory InternalLicenseInventory;
    VX_FIELDS(buildToolchainTargetComponent, VX_F(Name, "name"), VX_F(Version, "version"),
              VX_F(LicenseExpression, "license_expression"), VX_F(SourceRepository, "source_repository"),
              VX_F(SourceCommit, "source_commit"), VX_F(Release, "release"), VX_F(Support, "support"),
              VX_F(Packages, "packages"), VX_F(Verification, "verification"), VX_F(ArtifactName, "artifact_name"),
              VX_F(ProvenanceSubjectName, "provenance_subject_name", json::kOmitEmpty), VX_F(URL, "url"),
              VX_F(SHA256, "sha256"), VX_F(Size, "size"), VX_F(BundlePath, "bundle_path"),
              VX_F(Licenses, "licenses"), VX_F(InternalLicenseInventory, "internal_license_inventory"))
};

// OS and Arch together must be a supported platform and differ from every other target's pair;
// either fault gives "invalid or duplicate Build toolchain target", naming the pair.
struct buildToolchainManifestTarget {
    std::string OS;
    std::string Arch;
    buildToolchainBundleArtifact Bundle;
    RelatedArtifact SBOM;
    RelatedArtifact Provenance;
    std::vector<buildToolchainTargetComponent> Components;
    functionSchemaRuntimeArtifact FunctionSchemaRuntime;
    VX_FIELDS(buildToolchainManifestTarget, VX_F(OS, "os"), VX_F(Arch, "arch"), VX_F(Bundle, "bundle"),
              VX_F(SBOM, "sbom"), VX_F(Provenance, "provenance"), VX_F(Components, "components"),
              VX_F(FunctionSchemaRuntime, "function_schema_runtime"))

    // OS + "/" + architecture.
    std::string key() const { return OS + "/" + Arch; }
};

// Only what the tests show: schema version 2 is rejected, the CLI version is written without a
// leading "v", and the catalog digest has 64 hexadecimal digits.
struct buildToolchainManifest {
    int64_t SchemaVersion = 0;
    std::string Product;
    std::string CLIVersion;
    std::string CatalogSHA256;
    // Exactly four; the error gives the count found, as in "has 3 targets, want 4".
    std::vector<buildToolchainManifestTarget> Targets;
    VX_FIELDS(buildToolchainManifest, VX_F(SchemaVersion, "schema_version"), VX_F(Product, "product"),
              VX_F(CLIVersion, "cli_version"), VX_F(CatalogSHA256, "catalog_sha256"), VX_F(Targets, "targets"))

    // The manifest rules in their order; the first that fails is the error.
    errs::Status validate() const;
};

// Signature over the exact bytes, strict decoding of one value, validation.
// The key is the 32 raw bytes of the trusted Ed25519 key.
errs::Result<buildToolchainManifest> verifyBuildToolchainManifest(std::string_view manifest,
                                                                  std::string_view signature, std::string_view key);

// A digest text: hexadecimal of either case decoding to 32 bytes.
bool validDigest(std::string_view s);
// Windows is not among the supported systems; a target set to "windows" is rejected.
bool supportedPlatform(std::string_view os, std::string_view arch);

struct buildToolchainComponentIdentity {
    std::string_view Name;
    std::string_view Version;
};
// The version the program pins for node, pnpm, python and uv.
std::optional<buildToolchainComponentIdentity> canonicalBuildToolchainComponentIdentity(std::string_view name);
// pnpm lies at "components/pnpm" without an archive suffix, while uv lies at
// "components/uv.tar.gz". An unsupported name, the schema runtime's included, gives "unsupported
// Build toolchain component" with the name quoted.
errs::Result<std::string> buildToolchainComponentBundlePath(std::string_view name);

// Whether a bundle may hold an entry of that name at all.
bool safeBuildToolchainArchiveEntry(std::string_view name);
bool isExpectedBuildToolchainEvidenceName(std::string_view name);
// A single path element: not empty, not ".", no "/", "\" or NUL.
bool safeTopLevelName(std::string_view name);

}  // namespace vexamoor::release
