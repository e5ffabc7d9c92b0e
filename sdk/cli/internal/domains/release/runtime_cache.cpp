// The runtime resolver: configuration, cache layout, existence under the
// per-entry lock, download and promotion, and re-verification of an entry.
#include <future>

#include "adapters/filesystem/paths.h"
#include "domains/release/internal.h"
#include "domains/release/metadata.h"
#include "domains/release/runtime.h"
#include "errs/syserr.h"

namespace vexamoor::release {
namespace {

namespace paths = filesystem::paths;
using internal::wrapf;

// These three files sit beside the unpacked tree in every cache entry and are re-read on each
// verification.
const std::string kManifestFile = "release-manifest.json";
const std::string kSignatureFile = "release-manifest.json.sig";
const std::string kArchiveFile = "archive.tar.gz";

// Prefixes the shared cache-invalid text to the cause and wraps it so errs::is matches
// errFunctionExecutionRuntimeCacheInvalid.
errs::Error cacheInvalid(const errs::Error& cause) {
    return errs::wrap(errs::text_parts(errFunctionExecutionRuntimeCacheInvalid()) + ": " + errs::text_parts(cause),
                      errFunctionExecutionRuntimeCacheInvalid());
}

}  // namespace

// origin_ and key_ are parsed from config_ after it is moved in; this works because config_ is
// declared before both members.
FunctionExecutionRuntimeResolver::FunctionExecutionRuntimeResolver(ports::HTTPClient* http,
                                                                   ports::ExistingLocker* locker,
                                                                   ports::PrivateFiles* fs,
                                                                   FunctionExecutionRuntimeConfig config)
    : http_(http),
      locker_(locker),
      fs_(fs),
      config_(std::move(config)),
      origin_(ParseOrigin(config_.Origin)),
      key_(DecodeKey(config_.TrustedManifestKey)) {}

FunctionExecutionRuntimeResolver NewFunctionExecutionRuntimeResolver(ports::HTTPClient* http,
                                                                     ports::ExistingLocker* locker,
                                                                     ports::PrivateFiles* fs,
                                                                     FunctionExecutionRuntimeConfig config) {
    return FunctionExecutionRuntimeResolver(http, locker, fs, std::move(config));
}

// Only linux/amd64, an https origin with a host, a 32-byte key, an absolute cache root and a
// semver version pass; later steps dereference origin_ relying on this.
errs::Status FunctionExecutionRuntimeResolver::validate() const {
    const bool ok = http_ && locker_ && fs_ && origin_ && origin_->scheme == "https" && !origin_->host.empty() &&
                    key_.size() == 32 && !config_.CacheRoot.empty() && config_.CacheRoot.front() == '/' &&
                    IsSemver(config_.CurrentVersion) && config_.OS == "linux" && config_.Arch == "amd64";
    if (!ok) return errs::make("Function execution runtime resolver is not configured for this host");
    return errs::ok();
}

// With CacheRoot "/c" and version 1.2.3 the layout is
// "/c/function-execution-runtimes/v1/cli-v1.2.3/linux-amd64" for the entry and
// ".../cli-v1.2.3/linux-amd64.lock" for its lock, both directly under targetRoot.
std::string FunctionExecutionRuntimeResolver::schemaRoot() const {
    return paths::join(paths::join(config_.CacheRoot, "function-execution-runtimes"), "v1");
}
std::string FunctionExecutionRuntimeResolver::targetRoot() const {
    return paths::join(schemaRoot(), "cli-v" + config_.CurrentVersion);
}
std::string FunctionExecutionRuntimeResolver::entryRoot() const {
    return paths::join(targetRoot(), config_.OS + "-" + config_.Arch);
}
std::string FunctionExecutionRuntimeResolver::lockPath() const {
    return paths::join(targetRoot(), config_.OS + "-" + config_.Arch + ".lock");
}
std::string FunctionExecutionRuntimeResolver::releaseManifestPath() const {
    const std::string& v = config_.CurrentVersion;
    // For version 1.2.3 on linux/amd64 this gives
    // "cli/v1.2.3/function-execution-runtime_1.2.3_linux_amd64.manifest.json".
    return "cli/v" + v + "/function-execution-runtime_" + v + "_" + config_.OS + "_" + config_.Arch + ".manifest.json";
}

// Wraps the shared not-cached error with the version and target, each passed through
// errs::outside.
errs::Error FunctionExecutionRuntimeResolver::notCached() const {
    return errs::wrap(errs::text_parts(errFunctionExecutionRuntimeNotCached()) + " for CLI " +
                          errs::outside(config_.CurrentVersion) + " on " + errs::outside(config_.OS) + "/" +
                          errs::outside(config_.Arch),
                      errFunctionExecutionRuntimeNotCached());
}

errs::Status FunctionExecutionRuntimeResolver::prepareCacheDirectories() const {
    const std::string runtimes = paths::join(config_.CacheRoot, "function-execution-runtimes");
    // Each level from the cache root down to the version directory is ensured in order as a
    // private 0700 directory.
    for (const std::string& dir : {config_.CacheRoot, runtimes, schemaRoot(), targetRoot()}) {
        if (auto st = ensurePrivateDirectory(*fs_, dir, 0700); !st.ok()) {
            return wrapf("prepare Function execution runtime cache", st.error());
        }
    }
    return errs::ok();
}

errs::Result<std::unique_ptr<ports::Lock>> FunctionExecutionRuntimeResolver::acquireCacheLock(
    const ctx::Context& c) const {
    // The lock file is opened through openPrivateLockFile and closed again before the locker takes
    // the lock by its path.
    VX_ASSIGN_OR_RETURN(std::unique_ptr<ports::PrivateFile> f, openPrivateLockFile(*fs_, lockPath()));
    VX_RETURN_IF_ERROR(f->Close());
    return locker_->Acquire(c, lockPath());
}

// A missing level or entry yields false; any other inspection failure is returned as an error,
// which Ensure turns into cache-invalid.
errs::Result<bool> FunctionExecutionRuntimeResolver::entryExists() const {
    const std::string runtimes = paths::join(config_.CacheRoot, "function-execution-runtimes");
    for (const std::string& dir : {config_.CacheRoot, runtimes, schemaRoot(), targetRoot()}) {
        if (auto st = inspectPrivateDirectory(*fs_, dir, 0700); !st.ok()) {
            if (errs::is_not_exist(st.error())) return false;
            return st.error();
        }
    }
    for (const auto& [path, directory, mode] :
         {std::tuple{lockPath(), false, mode_t(0600)}, std::tuple{entryRoot(), true, mode_t(0500)}}) {
        if (auto st = requireExactCacheEntry(*fs_, path, directory, mode); !st.ok()) {
            if (errs::is_not_exist(st.error())) return false;
            return st.error();
        }
    }
    return true;
}

errs::Result<std::string> FunctionExecutionRuntimeResolver::fetch(const ctx::Context& c,
                                                                  std::string_view release_path,
                                                                  int64_t limit) const {
    // The release path is checked before any URL is built; the byte limit is given to the client
    // and the body size is checked again.
    if (!safeReleasePath(release_path)) return errs::make("unsafe Function execution runtime release path");
    ports::HTTPRequest req;
    req.Method = "GET";
    req.URL = ReleaseURL(*origin_, release_path);
    req.MaxResponseBytes = limit;
    auto resp = http_->Do(c, req);
    // Transport failure, any non-200 status and an oversized body all produce the same download
    // error.
    if (!resp.ok() || resp->StatusCode != 200 || int64_t(resp->Body.size()) > limit) {
        return errs::make("download signed Function execution runtime");
    }
    return std::move(resp->Body);
}

errs::Result<functionExecutionRuntimeManifest> FunctionExecutionRuntimeResolver::manifest(
    std::string_view manifest_bytes, std::string_view signature) const {
    // The signature is checked over the raw bytes before they are decoded.
    if (!VerifySignatureDocument(key_, manifest_bytes, signature)) {
        return errs::make("Function execution runtime manifest signature is invalid");
    }
    auto m = DecodeStrictSingle<functionExecutionRuntimeManifest>(manifest_bytes);
    // The manifest must match the configured version and target and declare an archive between 1
    // byte and kRuntimeArchiveLimit (256 MiB).
    const bool ok = m.ok() && m->SchemaVersion == 1 && m->Product == kRuntimeProduct &&
                    m->Version == config_.CurrentVersion && m->OS == config_.OS && m->Arch == config_.Arch &&
                    safeReleasePath(m->Archive.Path) && ValidDeclaredDigest(m->Archive.SHA256) &&
                    m->Archive.Size >= 1 && m->Archive.Size <= kRuntimeArchiveLimit;
    if (!ok) return errs::make("Function execution runtime manifest is invalid");
    return std::move(*m);
}

errs::Result<FunctionExecutionRuntime> FunctionExecutionRuntimeResolver::Ensure(const ctx::Context& c, bool offline) {
    VX_RETURN_IF_ERROR(validate());
    // This first check runs without the lock, so offline with nothing cached fails before any lock
    // is taken.
    auto exists = entryExists();
    if (!exists.ok()) return cacheInvalid(exists.error());
    if (!*exists && offline) return notCached();
    std::unique_ptr<ports::Lock> lock;
    if (offline) {
        // Offline mode uses AcquireExisting and never creates directories or lock files; a failure
        // to lock is reported as not cached.
        auto l = locker_->AcquireExisting(c, lockPath());
        if (!l.ok()) return notCached();
        lock = std::move(*l);
    } else {
        VX_RETURN_IF_ERROR(prepareCacheDirectories());
        auto l = acquireCacheLock(c);
        if (!l.ok()) return wrapf("acquire Function execution runtime cache lock", l.error());
        lock = std::move(*l);
    }
    // The guard releases the lock on every return path below, ignoring release errors.
    struct Release {
        std::unique_ptr<ports::Lock>& l;
        ~Release() { (void)l->Release(); }
    } release{lock};
    // Checked again under the lock, since another process may have promoted the entry between the
    // two checks.
    exists = entryExists();
    if (!exists.ok()) return cacheInvalid(exists.error());
    if (*exists) {
        auto cached = validateCached(entryRoot());
        if (!cached.ok()) return cacheInvalid(cached.error());
        return cached;
    }
    // Offline with a lock file present but no entry is still not cached.
    if (offline) return notCached();
    return acquire(c, entryRoot());
}

errs::Result<FunctionExecutionRuntime> FunctionExecutionRuntimeResolver::acquire(const ctx::Context& c,
                                                                                 const std::string& entry_root) const {
    const std::string path = releaseManifestPath();
    // The manifest and signature are fetched and verified before the archive, whose fetch limit is
    // the signed size.
    VX_ASSIGN_OR_RETURN(std::string manifest_bytes, fetch(c, path, kMetadataLimit));
    VX_ASSIGN_OR_RETURN(std::string signature, fetch(c, path + ".sig", kMetadataLimit));
    VX_ASSIGN_OR_RETURN(functionExecutionRuntimeManifest m, manifest(manifest_bytes, signature));
    VX_ASSIGN_OR_RETURN(std::string archive, fetch(c, m.Archive.Path, m.Archive.Size));
    // The downloaded archive must match the signed size and digest before it is inspected.
    if (int64_t(archive.size()) != m.Archive.Size || digestHex(archive) != m.Archive.SHA256) {
        return errs::make("signed Function execution runtime archive differs from its manifest");
    }
    VX_ASSIGN_OR_RETURN(functionExecutionRuntimeInspection inspection, inspectArchive(archive));

    // Staging happens inside targetRoot, the entry's parent, so the promoting rename stays within
    // one directory.
    auto staged = fs_->MkdirTemp(targetRoot(), ".function-execution-runtime-");
    if (!staged.ok()) return wrapf("stage Function execution runtime", staged.error());
    const std::string staging = *staged;
    if (auto st = fs_->Chmod(staging, 0700); !st.ok()) {
        (void)removeToolchainTree(*fs_, staging);
        return wrapf("secure Function execution runtime staging directory", st.error());
    }
    // The lambda gathers every step's error so a single cleanup removes the staging tree on any
    // failure.
    errs::Status built = [&]() -> errs::Status {
        VX_RETURN_IF_ERROR(writePrivateFile(*fs_, paths::join(staging, kManifestFile), manifest_bytes, 0400));
        VX_RETURN_IF_ERROR(writePrivateFile(*fs_, paths::join(staging, kSignatureFile), signature, 0400));
        VX_RETURN_IF_ERROR(writePrivateFile(*fs_, paths::join(staging, kArchiveFile), archive, 0400));
        VX_RETURN_IF_ERROR(extractFunctionExecutionRuntime(*fs_, archive, staging, inspection));
        // Only the unpacked runtime tree is frozen here; the entry directory itself gets 0500
        // after promotion.
        if (auto st = freezeToolchainTree(*fs_, paths::join(staging, std::string(kRuntimeRootName))); !st.ok()) {
            return wrapf("freeze Function execution runtime", st.error());
        }
        if (auto st = fs_->Rename(staging, entry_root); !st.ok()) {
            return wrapf("atomically promote Function execution runtime", st.error());
        }
        return errs::ok();
    }();
    if (!built.ok()) {
        (void)removeToolchainTree(*fs_, staging);
        return built.error();
    }
    // Promoted: from here on the entry stays, whatever follows.
    archive.clear();
    // Releases the archive's memory before validateCached reads it again from disk.
    archive.shrink_to_fit();
    if (auto st = fs_->Chmod(entry_root, 0500); !st.ok()) {
        return wrapf("freeze promoted Function execution runtime", st.error());
    }
    if (auto st = syncToolchainDirectory(*fs_, targetRoot()); !st.ok()) {
        return wrapf("sync Function execution runtime cache", st.error());
    }
    // The just-promoted entry goes through the same full verification as a cached one.
    return validateCached(entry_root);
}

errs::Result<FunctionExecutionRuntime> FunctionExecutionRuntimeResolver::validateCached(
    const std::string& entry_root) const {
    // The entry must be a 0500 directory holding exactly these four children with the listed types
    // and modes.
    VX_RETURN_IF_ERROR(validateExactCacheDirectory(*fs_, entry_root, 0500,
                                                   {{kManifestFile, {false, 0400}},
                                                    {kSignatureFile, {false, 0400}},
                                                    {kArchiveFile, {false, 0400}},
                                                    {std::string(kRuntimeRootName), {true, 0500}}}));
    VX_ASSIGN_OR_RETURN(std::string manifest_bytes,
                        readPrivateRegularFile(*fs_, paths::join(entry_root, kManifestFile), kMetadataLimit));
    VX_ASSIGN_OR_RETURN(std::string signature,
                        readPrivateRegularFile(*fs_, paths::join(entry_root, kSignatureFile), kMetadataLimit));
    VX_ASSIGN_OR_RETURN(functionExecutionRuntimeManifest m, manifest(manifest_bytes, signature));
    VX_ASSIGN_OR_RETURN(std::string archive,
                        readPrivateRegularFile(*fs_, paths::join(entry_root, kArchiveFile), kRuntimeArchiveLimit));
    // The size is compared first, before any hashing.
    if (int64_t(archive.size()) != m.Archive.Size) {
        return errs::make("cached Function execution runtime archive differs from its signed manifest");
    }
    // The archive's digest and its inspection read the same bytes; they run
    // side by side, and a digest mismatch still comes first.
    auto whole = std::async(std::launch::async, [&archive] { return digestHex(archive); });
    auto inspected = inspectArchive(archive);
    if (whole.get() != m.Archive.SHA256) {
        return errs::make("cached Function execution runtime archive differs from its signed manifest");
    }
    // An inspection error is reported only after the digest has matched.
    VX_ASSIGN_OR_RETURN(functionExecutionRuntimeInspection inspection, std::move(inspected));
    archive.clear();
    archive.shrink_to_fit();
    const std::string root = paths::join(entry_root, std::string(kRuntimeRootName));
    VX_RETURN_IF_ERROR(validateExtractedFunctionExecutionRuntime(*fs_, root, inspection));
    FunctionExecutionRuntime out;
    out.Root = root;
    out.PythonExecutable = root + "/venv/bin/python3";
    out.ServeExecutable = root + "/bin/vexamoor-serve";
    out.RunExecutable = root + "/bin/vexamoor-run";
    // Names are unique because the payload manifest was validated, so each distribution maps to
    // one version.
    for (const auto& d : inspection.payload.ReservedDistributions) out.ReservedDistributions[d.Name] = d.Version;
    return out;
}

}  // namespace vexamoor::release
