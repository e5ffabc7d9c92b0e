// The Build toolchain resolver: configuration, the cache layout, the plan,
// resolution online and offline under the entry's version lock, validation
// of an entry and the selection record.
#include "domains/release/buildtoolchain_resolver.h"

#include "adapters/filesystem/paths.h"
#include "domains/release/internal.h"
#include "domains/release/metadata.h"
#include "domains/release/notice.h"
#include "domains/release/private_cache.h"
#include "errs/syserr.h"
#include "json/record.h"
#include "json/value.h"
#include "text/text.h"

namespace vexamoor::release {
namespace {

namespace paths = filesystem::paths;
using internal::heldLock;
using internal::wrapf;

// A relative path that stays strictly below its base.
bool strictlyBelow(const std::string& rel) {
    // Accepts only a path that names something below its base: "v1/cli-v1.2.3" passes, while ""
    // and "." (the base itself), ".." and anything starting "../" (a way out of the base) are
    // rejected.
    return !rel.empty() && rel != "." && rel != ".." && !rel.starts_with("../");
}

}  // namespace

// Never throws a configuration away. When the per-user cache directory cannot be found, the same
// error is returned and also kept in InitializationError, so a caller that ignores the returned
// error still fails later in validateConfiguration. With a cache directory of /x/cache the root
// becomes /x/cache/vexamoor/build-toolchains.
std::pair<BuildToolchainConfig, errs::Error> DefaultBuildToolchainConfig(
    const std::function<std::string(const char* name)>& getenv, std::string origin, std::string trusted_key,
    std::string version, std::string os, std::string arch) {
    // CacheRoot starts empty and stays empty on failure. validateConfiguration returns
    // InitializationError before its absolute-path check, so the empty root is never judged on its
    // own.
    BuildToolchainConfig c{.Origin = std::move(origin),
                           .TrustedManifestKey = std::move(trusted_key),
                           .CacheRoot = "",
                           .CurrentVersion = std::move(version),
                           .OS = std::move(os),
                           .Arch = std::move(arch),
                           .InitializationError = nullptr};
    const CacheDirectory cache = UserCacheDir(getenv);
    if (cache.error) {
        c.InitializationError = wrapf("resolve the per-user cache directory", cache.error);
    } else if (text::trim_space(cache.path).empty()) {
        c.InitializationError = errs::make("resolve the per-user cache directory: no directory was reported");
    } else {
        c.CacheRoot = paths::join(paths::join(cache.path, "vexamoor"), "build-toolchains");
    }
    return {c, c.InitializationError};
}

// The origin is parsed and the key decoded once, here, and construction does not reject either of
// them; validateConfiguration judges the results later. origin_ and key_ read config_ after it has
// been moved in, which works because config_ is declared before them.
BuildToolchainResolver::BuildToolchainResolver(BuildToolchainPorts ports, BuildToolchainConfig config)
    : ports_(ports),
      config_(std::move(config)),
      origin_(ParseOrigin(config_.Origin)),
      key_(DecodeKey(config_.TrustedManifestKey)) {
    // Captures the port, not the resolver, so that a moved resolver keeps a valid one.
    syncDirectory_ = [fs = ports_.fs](const std::string& dir) { return syncToolchainDirectory(*fs, dir); };
}

BuildToolchainResolver NewBuildToolchainResolver(BuildToolchainPorts ports, BuildToolchainConfig config) {
    return BuildToolchainResolver(ports, std::move(config));
}

// The checks run in a fixed order: the initialization error, then the seven ports, the origin, a
// 32-byte key, a semver version on a supported platform, and an absolute root. The first failure
// wins. Plan and Resolve call this before touching the disk or the network, so a bad configuration
// creates nothing.
errs::Status BuildToolchainResolver::validateConfiguration() const {
    if (config_.InitializationError) return config_.InitializationError;
    if (!ports_.http || !ports_.process || !ports_.locker || !ports_.fs || !ports_.files || !ports_.tree ||
        !ports_.opener) {
        return errs::make("managed Build toolchain adapters are not configured");
    }
    if (!UsableOrigin(origin_)) return errs::make("Build toolchain package origin must be one credential-free HTTPS URL");
    if (key_.size() != 32) return errs::make("trusted release manifest key is not configured");
    if (!IsSemver(config_.CurrentVersion) || !supportedPlatform(config_.OS, config_.Arch)) {
        return errs::make("managed Build toolchain version or target is unsupported");
    }
    if (!paths::is_abs(config_.CacheRoot)) return errs::make("managed Build toolchain cache root must be absolute");
    return errs::ok();
}

// The cache layout. With CacheRoot /c, version 1.2.3 and linux/amd64: schema /c/v1, version
// /c/v1/cli-v1.2.3, entry /c/v1/cli-v1.2.3/linux-amd64, version lock
// /c/v1/locks/cli-v1.2.3-linux-amd64.lock, and one shared selection lock and selected.json for
// every entry below /c/v1.
std::string BuildToolchainResolver::schemaRoot() const { return paths::join(config_.CacheRoot, "v1"); }
std::string BuildToolchainResolver::versionRoot() const {
    return paths::join(schemaRoot(), "cli-v" + config_.CurrentVersion);
}
std::string BuildToolchainResolver::locksRoot() const { return paths::join(schemaRoot(), "locks"); }
std::string BuildToolchainResolver::entryRoot() const {
    return paths::join(versionRoot(), config_.OS + "-" + config_.Arch);
}
std::string BuildToolchainResolver::lockPath() const {
    return paths::join(locksRoot(), "cli-v" + config_.CurrentVersion + "-" + config_.OS + "-" + config_.Arch + ".lock");
}
std::string BuildToolchainResolver::selectionLockPath() const { return paths::join(locksRoot(), "selection.lock"); }
std::string BuildToolchainResolver::selectionPath() const { return paths::join(schemaRoot(), "selected.json"); }
// A name prefix, not a path. Because it carries the version and platform, staging directories of
// another platform (such as ...-linux-arm64-...) never share it.
std::string BuildToolchainResolver::stagingPrefix() const {
    return ".acquiring-cli-v" + config_.CurrentVersion + "-" + config_.OS + "-" + config_.Arch + "-";
}
// The release path on the origin, e.g. "cli/v1.2.3/", to which Plan appends the manifest and
// bundle names.
std::string BuildToolchainResolver::releasePrefix() const { return "cli/v" + config_.CurrentVersion + "/"; }

// --- existence and locks ----------------------------------------------------------

errs::Result<bool> BuildToolchainResolver::anchoredCacheDirectoryExists(const std::string& path) const {
    // Reduces the path to one relative to CacheRoot, e.g. "v1/cli-v1.2.3/linux-amd64", and refuses
    // any path that is not strictly below it. The existence check then walks from the root along
    // that relative path.
    auto rel = paths::rel(config_.CacheRoot, path);
    if (!rel.ok() || !strictlyBelow(*rel)) return errs::make("resolve a managed Build toolchain cache directory");
    return plainRelativeDirectoryExists(*ports_.fs, config_.CacheRoot, *rel);
}

// Tells three outcomes apart. It returns false when any level from the root down to the entry is
// absent. It returns true only when every level has its private mode and the locks directory and
// the version lock are present. It returns an error in every other case, so an entry whose lock is
// gone counts as damaged, not as missing.
errs::Result<bool> BuildToolchainResolver::entryDirectoryExists() const {
    auto& fs = *ports_.fs;
    // The root, schema and version levels must be 0700. The entry itself is frozen at 0500.
    for (const auto& [dir, mode] : {std::pair{config_.CacheRoot, mode_t(0700)}, std::pair{schemaRoot(), mode_t(0700)},
                                    std::pair{versionRoot(), mode_t(0700)}, std::pair{entryRoot(), mode_t(0500)}}) {
        if (auto st = inspectPrivateDirectory(fs, dir, mode); !st.ok()) {
            // A missing level at any depth means there is no entry. Any other inspection failure,
            // such as a wrong mode, is an error.
            if (errs::is_not_exist(st.error())) return false;
            return st.error();
        }
    }
    // Re-checks the entry along the anchored walk. If it vanished after the mode checks passed,
    // that is an error rather than false.
    VX_ASSIGN_OR_RETURN(bool entry, anchoredCacheDirectoryExists(entryRoot()));
    if (!entry) return errs::make("managed Build toolchain cache entry changed during inspection");
    // From here on the entry exists, so a missing locks directory is an error, not a reason to
    // report no entry.
    if (auto st = inspectPrivateDirectory(fs, locksRoot(), 0700); !st.ok()) {
        return wrapf("inspect the managed Build toolchain lock directory", st.error());
    }
    VX_ASSIGN_OR_RETURN(bool locks, anchoredCacheDirectoryExists(locksRoot()));
    if (!locks) return errs::make("managed Build toolchain lock directory changed during inspection");
    if (auto st = requireExactCacheEntry(fs, lockPath(), false, 0600); !st.ok()) {
        if (errs::is_not_exist(st.error())) {
            // A missing version lock carries the verification sentinel, so offline callers report
            // a cache that failed verification rather than one that is not cached.
            return errs::wrap(errs::text_parts(ErrBuildToolchainCacheVerification()) +
                                  ": the managed Build toolchain version lock is missing",
                              ErrBuildToolchainCacheVerification());
        }
        return wrapf("inspect the managed Build toolchain version lock", st.error());
    }
    return true;
}

// Locks only a lock file that already exists and never creates it. The offline path uses this so
// that it writes nothing.
errs::Result<std::unique_ptr<ports::Lock>> BuildToolchainResolver::acquireExistingCacheLock(
    const ctx::Context& c, const std::string& lock_path) const {
    auto l = ports_.locker->AcquireExisting(c, lock_path);
    if (!l.ok()) return wrapf("acquire the managed Build toolchain lock", l.error());
    return std::move(*l);
}

// Makes sure the lock file exists as a private file and closes that handle straight away. The lock
// itself is then taken through the locker on the same path.
errs::Result<std::unique_ptr<ports::Lock>> BuildToolchainResolver::acquireCacheLock(
    const ctx::Context& c, const std::string& lock_path) const {
    auto f = openPrivateLockFile(*ports_.fs, lock_path);
    if (!f.ok()) return wrapf("create the managed Build toolchain lock", f.error());
    if (auto st = (*f)->Close(); !st.ok()) return wrapf("close the managed Build toolchain lock", st.error());
    auto l = ports_.locker->Acquire(c, lock_path);
    if (!l.ok()) return wrapf("acquire the managed Build toolchain lock", l.error());
    return std::move(*l);
}

// The locks directory is created first, because selection can run when only the schema root
// exists. The single selection lock serializes writers of selected.json across every version and
// platform.
errs::Result<std::unique_ptr<ports::Lock>> BuildToolchainResolver::acquireSelectionLock(const ctx::Context& c) const {
    VX_RETURN_IF_ERROR(ensurePrivateDirectory(*ports_.fs, locksRoot(), 0700));
    auto f = openPrivateLockFile(*ports_.fs, selectionLockPath());
    if (!f.ok()) return wrapf("create the managed Build toolchain selection lock", f.error());
    if (auto st = (*f)->Close(); !st.ok()) return wrapf("close the managed Build toolchain selection lock", st.error());
    auto l = ports_.locker->Acquire(c, selectionLockPath());
    if (!l.ok()) return wrapf("acquire the managed Build toolchain selection lock", l.error());
    return std::move(*l);
}

// --- plan and resolution ------------------------------------------------------------

errs::Result<BuildToolchainPlan> BuildToolchainResolver::Plan() {
    // Plan only inspects. It takes no lock and writes nothing, so Cached is a snapshot that may
    // change before a later Resolve.
    VX_RETURN_IF_ERROR(validateConfiguration());
    auto exists = entryDirectoryExists();
    if (!exists.ok()) return wrapf("inspect the managed Build toolchain cache", exists.error());
    BuildToolchainPlan plan;
    plan.CLIVersion = config_.CurrentVersion;
    plan.OS = config_.OS;
    plan.Arch = config_.Arch;
    plan.CacheDestination = entryRoot();
    plan.Cached = *exists;
    // A name with no canonical identity is listed with an empty version.
    for (const char* name : {"node", "pnpm", "python", "uv"}) {
        const auto id = canonicalBuildToolchainComponentIdentity(name);
        plan.Components.push_back({std::string(name), id ? std::string(id->Version) : std::string()});
    }
    // E.g. origin + "cli/v1.2.3/vexamoor-build-toolchain_1.2.3.manifest.json". The signature is
    // the same URL plus ".sig". The two metadata files are capped at 4 MiB (4<<20) and the bundle
    // at 512 MiB (536870912 bytes).
    const std::string manifest = releasePrefix() + buildToolchainManifestName(config_.CurrentVersion);
    plan.Downloads = {
        {"signed manifest", ReleaseURL(*origin_, manifest), kBuildToolchainMetadataLimit},
        {"manifest signature", ReleaseURL(*origin_, manifest + ".sig"), kBuildToolchainMetadataLimit},
        {"toolchain bundle",
         ReleaseURL(*origin_, releasePrefix() + buildToolchainBundleName(config_.CurrentVersion, config_.OS, config_.Arch)),
         kBuildToolchainBundleLimit},
    };
    return plan;
}

// Resolve runs in this order. It validates the configuration. It inspects without a lock. It takes
// the version lock: an existing one offline, or one created online along with the cache
// directories. It inspects again under the lock. An existing entry is then validated, and selected
// only when online. A missing entry is not-cached offline, or is acquired online after leftover
// staging directories are cleared.
errs::Result<BuildToolchain> BuildToolchainResolver::Resolve(const ctx::Context& c, const BuildToolchainOptions& opts) {
    VX_RETURN_IF_ERROR(validateConfiguration());
    // Builds e.g. "the managed Build toolchain is not cached for CLI 1.2.3 on linux/amd64" and
    // wraps the sentinel so callers can match it.
    const auto not_cached = [this] {
        return errs::wrap(errs::text_parts(ErrBuildToolchainNotCached()) + " for CLI " +
                              errs::outside(config_.CurrentVersion) + " on " + errs::outside(config_.OS) + "/" +
                              errs::outside(config_.Arch),
                          ErrBuildToolchainNotCached());
    };
    auto exists = entryDirectoryExists();
    if (!exists.ok()) return wrapf("inspect the managed Build toolchain cache", exists.error());
    // Returning before any lock is why an offline run against an empty cache leaves no directory
    // behind.
    if (!*exists && opts.Offline) return not_cached();

    // held keeps the lock object alive until Resolve returns, so validation, selection and
    // acquisition all happen under the version lock.
    heldLock held;
    if (opts.Offline) {
        VX_ASSIGN_OR_RETURN(held.lock, acquireExistingCacheLock(c, lockPath()));
    } else {
        // The levels are created in order from the root down to locks, each at 0700. The entry
        // directory itself is never created here.
        for (const std::string& dir : {config_.CacheRoot, schemaRoot(), versionRoot(), locksRoot()}) {
            VX_RETURN_IF_ERROR(ensurePrivateDirectory(*ports_.fs, dir, 0700));
        }
        VX_ASSIGN_OR_RETURN(held.lock, acquireCacheLock(c, lockPath()));
    }
    // The first inspection was made without the lock. Another process may have finished or changed
    // the entry in between, so only this answer decides the path taken.
    exists = entryDirectoryExists();
    if (!exists.ok()) return wrapf("reinspect the managed Build toolchain cache", exists.error());
    // Offline validation passes a no-op selection, so offline use never rewrites selected.json.
    // Online validation records the entry it just verified.
    if (*exists) return opts.Offline ? validateCached(c, entryRoot()) : validateAndSelect(c, entryRoot());
    if (opts.Offline) return not_cached();
    VX_RETURN_IF_ERROR(cleanupInterruptedAcquisitions());
    return acquire(c, entryRoot(), opts);
}

// --- validation of an entry ---------------------------------------------------------------

errs::Result<buildToolchainManifestTarget> BuildToolchainResolver::verifyTarget(std::string_view manifest,
                                                                               std::string_view signature) const {
    // Only a manifest whose signature checks against key_ is trusted. Its version must equal the
    // running CLI's, e.g. signed "1.2.3" against running "1.2.4" fails. The first target with this
    // OS and Arch is chosen.
    VX_ASSIGN_OR_RETURN(buildToolchainManifest m, verifyBuildToolchainManifest(manifest, signature, key_));
    if (m.CLIVersion != config_.CurrentVersion) {
        return errs::make("signed Build toolchain version " + errs::outside(text::quote(m.CLIVersion)) +
                          " does not match running CLI " + errs::outside(text::quote(config_.CurrentVersion)));
    }
    for (auto& t : m.Targets) {
        // m is local, so its target can be moved out.
        if (t.OS == config_.OS && t.Arch == config_.Arch) return std::move(t);
    }
    return errs::make("Build toolchain release " + errs::outside(m.CLIVersion) + " does not support " +
                      errs::outside(config_.OS) + "/" + errs::outside(config_.Arch));
}

// The entry is checked in this order: manifest and signature read with the metadata limit,
// signature and target, layout, component sources, then the materialized tree. select runs only
// after all of these pass, so an entry that fails any check is never recorded as selected. The
// bundle digest comes from the signed target.
errs::Result<BuildToolchain> BuildToolchainResolver::validateAndSelectWith(const ctx::Context& c,
                                                                           const std::string& root,
                                                                           const SelectFunc& select) const {
    auto& fs = *ports_.fs;
    auto manifest = readPrivateRegularFile(fs, paths::join(root, "manifest.json"), kBuildToolchainMetadataLimit);
    if (!manifest.ok()) return wrapf("read the cached Build toolchain manifest", manifest.error());
    auto signature = readPrivateRegularFile(fs, paths::join(root, "manifest.json.sig"), kBuildToolchainMetadataLimit);
    if (!signature.ok()) return wrapf("read the cached Build toolchain signature", signature.error());
    auto target = verifyTarget(*manifest, *signature);
    if (!target.ok()) return wrapf("verify the cached Build toolchain manifest", target.error());
    if (auto st = validateToolchainLayout(fs, root, *target); !st.ok()) {
        return wrapf("verify the cached Build toolchain layout", st.error());
    }
    VX_ASSIGN_OR_RETURN(componentSources sources, readCachedBuildToolchainSources(fs, root, *target));
    auto toolchain = validateMaterialized(c, root, sources, *target);
    if (!toolchain.ok()) return wrapf("verify the cached Build toolchain", toolchain.error());
    VX_RETURN_IF_ERROR(select(c, target->Bundle.SHA256, *toolchain));
    return toolchain;
}

errs::Result<BuildToolchain> BuildToolchainResolver::validateAndSelect(const ctx::Context& c,
                                                                       const std::string& root) const {
    // The selection lock is taken inside select, for the write only.
    return validateAndSelectWith(c, root, [this](const ctx::Context& cc, const std::string& digest,
                                                 const BuildToolchain& t) { return selectToolchain(cc, digest, t); });
}

errs::Result<BuildToolchain> BuildToolchainResolver::validateAndSelectLocked(const ctx::Context& c,
                                                                             const std::string& root) const {
    // selectToolchainLocked takes no lock of its own, so the caller of this variant must already
    // hold the selection lock.
    return validateAndSelectWith(c, root, [this](const ctx::Context&, const std::string& digest,
                                                 const BuildToolchain& t) { return selectToolchainLocked(digest, t); });
}

errs::Result<BuildToolchain> BuildToolchainResolver::validateCached(const ctx::Context& c,
                                                                    const std::string& root) const {
    // The no-op select makes this path read-only.
    auto toolchain = validateAndSelectWith(
        c, root, [](const ctx::Context&, const std::string&, const BuildToolchain&) { return errs::ok(); });
    if (toolchain.ok()) return toolchain;
    const errs::Error& e = toolchain.error();
    // Cancellation, a deadline, a permission error and a version probe that could not run mean the
    // check could not finish, not that the cache is bad. These pass through unchanged.
    if (errs::is(e, ctx::Canceled()) || errs::is(e, ctx::DeadlineExceeded()) || errs::is_permission(e) ||
        errs::as<buildToolchainRuntimeTransportError>(e) != nullptr) {
        return e;
    }
    // Every other failure becomes "<sentinel text>: <cause>" and matches
    // ErrBuildToolchainCacheVerification.
    return errs::wrap(errs::text_parts(ErrBuildToolchainCacheVerification()) + ": " + errs::text_parts(e),
                      ErrBuildToolchainCacheVerification());
}

// --- selection -------------------------------------------------------------------------------

errs::Status BuildToolchainResolver::selectToolchain(const ctx::Context& c, const std::string& bundle_sha256,
                                                     const BuildToolchain& toolchain) const {
    // The selection lock is held only while the record is written and is released when held goes
    // out of scope.
    heldLock held;
    VX_ASSIGN_OR_RETURN(held.lock, acquireSelectionLock(c));
    return selectToolchainLocked(bundle_sha256, toolchain);
}

errs::Status BuildToolchainResolver::selectToolchainLocked(const std::string& bundle_sha256,
                                                           const BuildToolchain& toolchain) const {
    // The root is stored relative to the schema root, e.g. "cli-v1.2.3/linux-amd64". A toolchain
    // root that is not strictly below it is refused.
    auto rel = paths::rel(schemaRoot(), toolchain.Root);
    if (!rel.ok() || !strictlyBelow(*rel)) return errs::make("resolve the managed Build toolchain selection path");
    const buildToolchainSelection record{.SchemaVersion = 1,
                                         .CLIVersion = toolchain.CLIVersion,
                                         .OS = toolchain.OS,
                                         .Arch = toolchain.Arch,
                                         .BundleSHA256 = bundle_sha256,
                                         .Root = *rel};
    // Two-space indentation plus a trailing newline gives the exact bytes that the online
    // acquisition test compares against.
    const std::string body = json::write(json::to_json(record), {.indent = "  "}) + "\n";
    // Written at mode 0600, with syncDirectory_ handed over for syncing the directory.
    return writePrivateAtomic(*ports_.fs, selectionPath(), body, 0600, syncDirectory_);
}

}  // namespace vexamoor::release
