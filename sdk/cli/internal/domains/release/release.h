// The release service: self-update from a signed release of the executable
// (resolve the version by name or channel, verify the signed release manifest,
// fetch this platform's archive, check its size and digest, take the
// executable out and swap it in) and the release check behind `version
// --check`. Downloads and shared forms follow metadata.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ctx/context.h"
#include "domains/release/metadata.h"
#include "errs/result.h"
#include "json/record.h"
#include "ports/files.h"
#include "ports/failure.h"
#include "ports/http.h"
#include "ports/installation.h"
#include "urlx/url.h"

namespace vexamoor::release {

// The product name in release manifests and its documentation identity prefix.
inline constexpr std::string_view kProduct = "vexamoor-cli";
// The executable's name inside a release archive.
inline constexpr std::string_view kExecutableName = "vexamoor";

struct Config {
    std::string Origin;              // HTTPS base URL, possibly with a path prefix
    std::string TrustedManifestKey;  // 32-byte Ed25519 public key, standard padded base64
    std::string CurrentVersion;      // a semantic version in a release build, any text otherwise
    std::string CurrentSource;       // the running build's source commit
    std::string ExecutablePath;      // empty when unknown
    std::string OS;                  // "linux"
    std::string Arch;                // "amd64"
};

// What `update` asks for: an explicit version, or a channel ("stable" when neither).
struct Selection {
    std::string Version;
    std::string Channel;
};

struct Result {
    std::string PreviousVersion;
    std::string Version;
    std::string SourceCommit;
    std::string Channel;  // empty for an explicit version
    VX_FIELDS(Result, VX_F(PreviousVersion, "previous_version"), VX_F(Version, "version"),
              VX_F(SourceCommit, "source_commit"), VX_F(Channel, "channel", json::kOmitEmpty))
};

struct ManifestCompatibility {
    int64_t Manifest = 0;
    VX_FIELDS(ManifestCompatibility, VX_F(Manifest, "manifest"))
};

// The release's fixed companion files; never downloaded, only checked.
struct ReleaseAssets {
    RelatedArtifact Notice;
    RelatedArtifact Installer;
    RelatedArtifact Context;
    RelatedArtifact Skill;
    RelatedArtifact PublicKey;
    RelatedArtifact PublicKeyFingerprint;
    VX_FIELDS(ReleaseAssets, VX_F(Notice, "notice"), VX_F(Installer, "installer"), VX_F(Context, "context"),
              VX_F(Skill, "skill"), VX_F(PublicKey, "public_key"),
              VX_F(PublicKeyFingerprint, "public_key_fingerprint"))
};

// One platform's archive.
struct Artifact {
    std::string OS;
    std::string Arch;
    std::string Path;
    std::string SHA256;
    int64_t Size = 0;
    RelatedArtifact SBOM;
    RelatedArtifact Provenance;
    VX_FIELDS(Artifact, VX_F(OS, "os"), VX_F(Arch, "arch"), VX_F(Path, "path"), VX_F(SHA256, "sha256"),
              VX_F(Size, "size"), VX_F(SBOM, "sbom"), VX_F(Provenance, "provenance"))
};

// The signed release manifest of the executable ("cli/v<version>/manifest.json").
struct Manifest {
    int64_t SchemaVersion = 0;
    std::string Product;
    std::string Version;
    std::string SourceCommit;
    std::string DocsIdentity;
    ManifestCompatibility Compatibility;
    RelatedArtifact Source;
    ReleaseAssets Assets;
    std::vector<Artifact> Artifacts;
    VX_FIELDS(Manifest, VX_F(SchemaVersion, "schema_version"), VX_F(Product, "product"), VX_F(Version, "version"),
              VX_F(SourceCommit, "source_commit"), VX_F(DocsIdentity, "docs_identity"),
              VX_F(Compatibility, "compatibility"), VX_F(Source, "source"), VX_F(Assets, "assets"),
              VX_F(Artifacts, "artifacts"))

    // The manifest rules in their order; the first that fails is the error.
    errs::Status Validate() const;
    // The first artifact of exactly that system and architecture.
    errs::Result<Artifact> Platform(std::string_view os, std::string_view arch) const;
};

// The result of a release check against the stable channel.
struct CheckResult {
    std::string Installed;
    std::string Latest;
    std::string Source;
    std::string LatestSource;
    std::string Status;  // development, upgrade_available, current, newer_than_stable, unsupported_platform
    std::string Platform;
    std::optional<bool> UpgradeAvailable;
    std::string UpgradeCommand;
    std::optional<ports::Installation> Installation;
    VX_FIELDS(CheckResult, VX_F(Installed, "installed"), VX_F(Latest, "latest"), VX_F(Source, "source"),
              VX_F(LatestSource, "latest_source"), VX_F(Status, "status"), VX_F(Platform, "platform"),
              VX_F(UpgradeAvailable, "upgrade_available"), VX_F(UpgradeCommand, "upgrade_command"),
              VX_F(Installation, "installation"))
};

// Shared error values, compared with errs::is.
const errs::Error& errReleaseArtifactDigestMismatch();    // "release artifact digest does not match the signed manifest"
const errs::Error& errReleaseManifestSignatureInvalid();  // "release manifest signature is invalid"

class Service;
using Option = std::function<void(Service&)>;

// Sets the installation inspector that the release check reports.
Option WithInstallationInspector(ports::InstallationInspector* inspector);

class Service {
public:
    // The origin is parsed and the key decoded here; neither failure is
    // reported until an operation checks the configuration.
    Service(ports::HTTPClient* http, ports::BinaryInstaller* installer, Config config,
            std::vector<Option> options = {});

    // The self-update: nothing is written before the installer swaps the file.
    errs::Result<Result> Update(const ctx::Context& c, const Selection& selection) const;
    // The stable release compared with the running build, within 5 seconds.
    errs::Result<CheckResult> Check(const ctx::Context& c) const;

    // The steps the two operations are made of.
    errs::Status validateConfiguration() const;
    errs::Result<std::string> fetch(const ctx::Context& c, std::string_view release_path, int64_t limit) const;
    // (version, channel that chose it; empty for an explicit version).
    errs::Result<std::pair<std::string, std::string>> resolveVersion(const ctx::Context& c, std::string_view version,
                                                                     std::string_view channel) const;
    errs::Result<Manifest> fetchManifest(const ctx::Context& c, std::string_view version) const;

    const Config& config() const { return config_; }

private:
    friend Option WithInstallationInspector(ports::InstallationInspector* inspector);

    ports::HTTPClient* http_;
    ports::BinaryInstaller* installer_;
    Config config_;
    std::optional<urlx::URL> origin_;
    std::string key_;
    ports::InstallationInspector* installations_ = nullptr;
};

Service New(ports::HTTPClient* http, ports::BinaryInstaller* installer, Config config,
            std::vector<Option> options = {});

// Signature check, strict decoding of the first JSON value and validation.
errs::Result<Manifest> VerifyManifest(std::string_view manifest, std::string_view signature, std::string_view key);

// The executable out of a release archive, with the archive's rules.
errs::Result<std::string> extractBinary(std::string_view archive);
// Whether a release archive may hold an entry of that name.
bool safeArchiveEntry(std::string_view name);

}  // namespace vexamoor::release
