// The Function execution runtime cache: one verified, read-only copy of the
// signed runtime archive per release and platform in the per-user cache,
// downloaded, checked entry by entry, unpacked into a private staging
// directory, frozen and promoted with one rename under a cache lock, and
// verified again from its signed manifest down to every unpacked file on
// every later use. A cached copy that fails verification is an error, never
// replaced.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "domains/release/private_cache.h"
#include "errs/result.h"
#include "json/record.h"
#include "ports/files.h"
#include "ports/http.h"
#include "ports/private_files.h"
#include "urlx/url.h"

namespace vexamoor::release {

inline constexpr std::string_view kRuntimeProduct = "vexamoor-function-execution-runtime";
inline constexpr std::string_view kRuntimeRootName = "function-execution-runtime";
inline constexpr std::string_view kRuntimePayloadManifestName =
    "function-execution-runtime/execution-runtime-manifest.json";
inline constexpr std::string_view kRuntimePythonVersion = "3.12.12";
inline constexpr size_t kRuntimeMaxEntries = 200000;
inline constexpr int64_t kRuntimeMaxExpanded = 4LL << 30;
inline constexpr int64_t kRuntimePayloadManifestLimit = 1 << 20;
inline constexpr int64_t kRuntimeArchiveLimit = 256LL << 20;

struct FunctionExecutionRuntimeConfig {
    std::string Origin;
    std::string TrustedManifestKey;
    std::string CacheRoot;
    std::string CurrentVersion;
    std::string OS;
    std::string Arch;
};

struct FunctionExecutionRuntime {
    std::string Root;
    std::string PythonExecutable;
    std::string ServeExecutable;
    std::string RunExecutable;
    std::map<std::string, std::string> ReservedDistributions;
};

struct functionExecutionRuntimeArchiveRef {
    std::string Path;
    std::string SHA256;
    int64_t Size = 0;
    VX_FIELDS(functionExecutionRuntimeArchiveRef, VX_F(Path, "path"), VX_F(SHA256, "sha256"), VX_F(Size, "size"))
};

// The signed runtime manifest.
struct functionExecutionRuntimeManifest {
    int64_t SchemaVersion = 0;
    std::string Product;
    std::string Version;
    std::string OS;
    std::string Arch;
    functionExecutionRuntimeArchiveRef Archive;
    VX_FIELDS(functionExecutionRuntimeManifest, VX_F(SchemaVersion, "schema_version"), VX_F(Product, "product"),
              VX_F(Version, "version"), VX_F(OS, "os"), VX_F(Arch, "arch"), VX_F(Archive, "archive"))
};

struct executionRuntimeTarget {
    std::string OS;
    std::string Arch;
    VX_FIELDS(executionRuntimeTarget, VX_F(OS, "os"), VX_F(Arch, "arch"))
};

struct executionRuntimeDistribution {
    std::string Name;
    std::string Version;
    VX_FIELDS(executionRuntimeDistribution, VX_F(Name, "name"), VX_F(Version, "version"))
};

// The payload manifest inside the runtime archive.
struct executionRuntimePayloadManifest {
    int64_t SchemaVersion = 0;
    std::string Product;
    std::string PythonVersion;
    std::string PayloadSHA256;
    executionRuntimeTarget Target;
    std::vector<executionRuntimeDistribution> ReservedDistributions;
    VX_FIELDS(executionRuntimePayloadManifest, VX_F(SchemaVersion, "schema_version"), VX_F(Product, "product"),
              VX_F(PythonVersion, "python_version"), VX_F(PayloadSHA256, "payload_sha256"), VX_F(Target, "target"),
              VX_F(ReservedDistributions, "reserved_distributions"))
};

struct functionExecutionRuntimeArchiveEntry {
    bool directory = false;
    uint32_t mode = 0;
    int64_t size = 0;
    std::string sha256;
};

struct functionExecutionRuntimeInspection {
    std::map<std::string, functionExecutionRuntimeArchiveEntry> entries;  // by normalised name (byte order)
    executionRuntimePayloadManifest payload;
};

// Shared error values, compared with errs::is.
const errs::Error& errFunctionExecutionRuntimeCacheInvalid();  // "the signed Function execution runtime cache failed verification"
const errs::Error& errFunctionExecutionRuntimeNotCached();     // "the signed Function execution runtime is not cached"

// The normalised name (one trailing "/" removed) or a refusal.
errs::Result<std::string> validateFunctionExecutionRuntimeArchiveName(std::string_view name);
// (payload digest, payload manifest) from a second pass over the archive.
errs::Result<std::pair<std::string, executionRuntimePayloadManifest>> readExecutionRuntimePayloadManifest(
    std::string_view archive);
bool validExecutionRuntimePayloadManifest(std::string_view os, std::string_view arch,
                                          const executionRuntimePayloadManifest& m);
errs::Status extractFunctionExecutionRuntime(ports::PrivateFiles& fs, std::string_view archive,
                                             const std::string& staging,
                                             const functionExecutionRuntimeInspection& inspection);
errs::Status validateExtractedFunctionExecutionRuntime(ports::PrivateFiles& fs, const std::string& runtime_root,
                                                       const functionExecutionRuntimeInspection& inspection);

class FunctionExecutionRuntimeProvider {
public:
    virtual ~FunctionExecutionRuntimeProvider() = default;
    virtual errs::Result<FunctionExecutionRuntime> Ensure(const ctx::Context& c, bool offline) = 0;
};

class FunctionExecutionRuntimeResolver final : public FunctionExecutionRuntimeProvider {
public:
    FunctionExecutionRuntimeResolver(ports::HTTPClient* http, ports::ExistingLocker* locker, ports::PrivateFiles* fs,
                                     FunctionExecutionRuntimeConfig config);

    errs::Result<FunctionExecutionRuntime> Ensure(const ctx::Context& c, bool offline) override;

    // The steps Ensure is made of.
    errs::Status validate() const;
    std::string schemaRoot() const;
    std::string targetRoot() const;
    std::string entryRoot() const;
    std::string lockPath() const;
    std::string releaseManifestPath() const;
    errs::Error notCached() const;
    errs::Status prepareCacheDirectories() const;
    errs::Result<std::unique_ptr<ports::Lock>> acquireCacheLock(const ctx::Context& c) const;
    errs::Result<bool> entryExists() const;
    errs::Result<std::string> fetch(const ctx::Context& c, std::string_view release_path, int64_t limit) const;
    errs::Result<functionExecutionRuntimeManifest> manifest(std::string_view manifest_bytes,
                                                            std::string_view signature) const;
    errs::Result<FunctionExecutionRuntime> acquire(const ctx::Context& c, const std::string& entry_root) const;
    errs::Result<FunctionExecutionRuntime> validateCached(const std::string& entry_root) const;
    errs::Result<functionExecutionRuntimeInspection> inspectArchive(std::string_view archive) const;

    const FunctionExecutionRuntimeConfig& config() const { return config_; }

private:
    ports::HTTPClient* http_;
    ports::ExistingLocker* locker_;
    ports::PrivateFiles* fs_;
    FunctionExecutionRuntimeConfig config_;
    std::optional<urlx::URL> origin_;
    std::string key_;
};

FunctionExecutionRuntimeResolver NewFunctionExecutionRuntimeResolver(ports::HTTPClient* http,
                                                                     ports::ExistingLocker* locker,
                                                                     ports::PrivateFiles* fs,
                                                                     FunctionExecutionRuntimeConfig config);

}  // namespace vexamoor::release
