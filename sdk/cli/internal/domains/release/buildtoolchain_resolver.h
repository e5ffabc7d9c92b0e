// The managed Build toolchain cache: one signed, verified, read-only entry
// per CLI version and platform in the per-user cache, its plan, its
// resolution online (acquiring a missing entry under the entry's version
// lock) and offline (never creating anything), the full re-validation of an
// entry on every use, and the selection record naming the entry last
// verified online.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ctx/context.h"
#include "domains/release/buildtoolchain.h"
#include "domains/release/buildtoolchain_doctor.h"
#include "domains/release/component_archive.h"
#include "domains/release/toolchain_manifest.h"
#include "errs/result.h"
#include "ports/files.h"
#include "ports/http.h"
#include "ports/private_files.h"
#include "ports/process.h"
#include "urlx/url.h"

namespace vexamoor::release {

inline constexpr int64_t kBuildToolchainMetadataLimit = 4LL << 20;
inline constexpr int64_t kBuildToolchainBundleLimit = 512LL << 20;

struct BuildToolchainConfig {
    std::string Origin;
    std::string TrustedManifestKey;
    std::string CacheRoot;
    std::string CurrentVersion;
    std::string OS;
    std::string Arch;
    errs::Error InitializationError;  // when set, every operation fails with it
};

// The configuration of the running program: the cache below the per-user
// cache directory; a failure to find that directory is returned and kept as
// InitializationError.
std::pair<BuildToolchainConfig, errs::Error> DefaultBuildToolchainConfig(
    const std::function<std::string(const char* name)>& getenv, std::string origin, std::string trusted_key,
    std::string version, std::string os, std::string arch);

// What the resolver reaches the machine through.
struct BuildToolchainPorts {
    ports::HTTPClient* http = nullptr;
    ports::ProcessRunner* process = nullptr;
    ports::ExistingLocker* locker = nullptr;
    ports::PrivateFiles* fs = nullptr;
    // The Function schema runtime's load reads through these three.
    ports::Filesystem* files = nullptr;
    ports::FileTree* tree = nullptr;
    ports::FileOpener* opener = nullptr;
};

// A version probe that could not run at all (as opposed to one that answered wrongly).
class buildToolchainRuntimeTransportError final : public errs::ErrorBase {
public:
    explicit buildToolchainRuntimeTransportError(errs::Error err) : err_(std::move(err)) {}
    std::string message() const override { return errs::text(err_); }
    std::vector<errs::Error> causes() const override { return {err_}; }

private:
    errs::Error err_;
};

// The record "selected.json" holds.
struct buildToolchainSelection {
    int64_t SchemaVersion = 0;
    std::string CLIVersion;
    std::string OS;
    std::string Arch;
    std::string BundleSHA256;
    std::string Root;
    VX_FIELDS(buildToolchainSelection, VX_F(SchemaVersion, "schema_version"), VX_F(CLIVersion, "cli_version"),
              VX_F(OS, "os"), VX_F(Arch, "arch"), VX_F(BundleSHA256, "bundle_sha256"), VX_F(Root, "root"))
};

std::string expectedComponentVersion(std::string_view name, std::string_view version);
bool componentVersionOutputMatches(std::string_view name, std::string_view version, std::string_view output);
errs::Result<BuildToolchain> relocateBuildToolchain(const std::string& staging_root, const std::string& entry_root,
                                                    BuildToolchain toolchain);

class BuildToolchainResolver {
public:
    BuildToolchainResolver(BuildToolchainPorts ports, BuildToolchainConfig config);

    errs::Result<BuildToolchainPlan> Plan();
    errs::Result<BuildToolchain> Resolve(const ctx::Context& c, const BuildToolchainOptions& opts);

    // The steps the operations are made of (the doctor and repair use them too).
    errs::Status validateConfiguration() const;
    std::string schemaRoot() const;
    std::string versionRoot() const;
    std::string locksRoot() const;
    std::string entryRoot() const;
    std::string lockPath() const;
    std::string selectionLockPath() const;
    std::string selectionPath() const;
    std::string stagingPrefix() const;
    std::string releasePrefix() const;

    errs::Result<bool> entryDirectoryExists() const;
    errs::Result<bool> anchoredCacheDirectoryExists(const std::string& path) const;
    errs::Result<std::unique_ptr<ports::Lock>> acquireExistingCacheLock(const ctx::Context& c,
                                                                        const std::string& lock_path) const;
    errs::Result<std::unique_ptr<ports::Lock>> acquireCacheLock(const ctx::Context& c,
                                                                const std::string& lock_path) const;
    errs::Result<std::unique_ptr<ports::Lock>> acquireSelectionLock(const ctx::Context& c) const;

    using SelectFunc =
        std::function<errs::Status(const ctx::Context&, const std::string& bundle_sha256, const BuildToolchain&)>;
    errs::Result<BuildToolchain> validateAndSelectWith(const ctx::Context& c, const std::string& root,
                                                       const SelectFunc& select) const;
    errs::Result<BuildToolchain> validateAndSelect(const ctx::Context& c, const std::string& root) const;
    errs::Result<BuildToolchain> validateAndSelectLocked(const ctx::Context& c, const std::string& root) const;
    errs::Result<BuildToolchain> validateCached(const ctx::Context& c, const std::string& root) const;
    errs::Result<buildToolchainManifestTarget> verifyTarget(std::string_view manifest,
                                                           std::string_view signature) const;
    errs::Status selectToolchain(const ctx::Context& c, const std::string& bundle_sha256,
                                 const BuildToolchain& toolchain) const;
    errs::Status selectToolchainLocked(const std::string& bundle_sha256, const BuildToolchain& toolchain) const;

    errs::Result<std::string> fetch(const ctx::Context& c, std::string_view release_path, int64_t limit) const;
    errs::Result<BuildToolchain> acquire(const ctx::Context& c, const std::string& entry_root,
                                         const BuildToolchainOptions& opts) const;
    errs::Status cleanupInterruptedAcquisitions() const;
    errs::Result<BuildToolchain> materializeAndValidate(const ctx::Context& c, const std::string& staging_root,
                                                        const componentSources& sources,
                                                        const buildToolchainManifestTarget& target) const;
    errs::Result<BuildToolchain> validateMaterialized(const ctx::Context& c, const std::string& root,
                                                      const componentSources& sources,
                                                      const buildToolchainManifestTarget& target) const;
    errs::Status validateVersions(const ctx::Context& c, const BuildToolchain& toolchain,
                                  const buildToolchainManifestTarget& target) const;

    // The toolchain doctor: never fails, never writes, never downloads.
    BuildToolchainReport Doctor(const ctx::Context& c) const;
    BuildToolchainReport baseToolchainReport() const;
    errs::Result<bool> inspectSelection(const std::string& bundle_sha256, const BuildToolchain& toolchain) const;
    std::string policyFailureNextAction(std::string_view command) const;

    // The toolchain repair: never fails; every answer is the doctor's report after the work.
    BuildToolchainReport Repair(const ctx::Context& c, const BuildToolchainOptions& opts) const;
    std::string repairBackupPath() const;
    std::string repairWorkPrefix() const;
    errs::Status recoverInterruptedRepair() const;
    errs::Status replaceInvalidCache(const ctx::Context& c) const;
    struct selectionSnapshot {
        bool existed = false;
        std::string bytes;
    };
    errs::Result<selectionSnapshot> snapshotSelection() const;
    errs::Status restoreSelection(const selectionSnapshot& snapshot) const;

    const BuildToolchainConfig& config() const { return config_; }
    const BuildToolchainPorts& ports() const { return ports_; }

private:
    BuildToolchainPorts ports_;
    BuildToolchainConfig config_;
    std::optional<urlx::URL> origin_;
    std::string key_;
    std::function<errs::Status(const std::string&)> syncDirectory_;
};

BuildToolchainReport invalidToolchainReport(std::string code, const errs::Error& err, std::string next_action,
                                            BuildToolchainReport report);

// Whether the directory failed inspection before, and the error of making it private.
std::pair<bool, errs::Error> ensureRepairPrivateDirectory(ports::PrivateFiles& fs, const std::string& path,
                                                          mode_t mode);

BuildToolchainResolver NewBuildToolchainResolver(BuildToolchainPorts ports, BuildToolchainConfig config);

}  // namespace vexamoor::release
