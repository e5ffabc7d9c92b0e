// The managed Build toolchain as the build command sees it: the plan of what
// this version of the program needs, the options of a resolution, the
// resolved toolchain and the two offline failures callers test for. The
// cache that fills them (download, verification, repair) lives beside these
// records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "errs/result.h"
#include "workspace-build/schemaruntime/runtime_profile.h"

namespace vexamoor::release {

struct BuildToolchainComponentPlan {
    std::string Name;  // node, pnpm, python, uv
    std::string Version;
};

struct BuildToolchainDownloadPlan {
    std::string Kind;  // the signed manifest, its signature, the bundle
    std::string URL;
    int64_t MaximumSizeBytes = 0;
};

// A read-only description of the toolchain this version of the program needs.
struct BuildToolchainPlan {
    std::string CLIVersion;
    std::string OS;
    std::string Arch;
    std::string CacheDestination;
    bool Cached = false;  // a cache entry exists
    std::vector<BuildToolchainComponentPlan> Components;
    std::vector<BuildToolchainDownloadPlan> Downloads;
};

struct BuildToolchainVerifiedComponentPlan {
    std::string Name;
    std::string Version;
    std::string SHA256;
    int64_t Size = 0;
};

// The bundle a verified signed manifest names, announced before it is downloaded.
struct BuildToolchainVerifiedBundlePlan {
    std::string URL;
    std::string SHA256;
    int64_t Size = 0;
    std::vector<BuildToolchainVerifiedComponentPlan> Components;
};

struct BuildToolchainOptions {
    bool Offline = false;  // never download: only a verified cache entry serves
    // Called after the signed manifest is verified and before the bundle is
    // downloaded; its error aborts the download.
    std::function<errs::Status(const BuildToolchainVerifiedBundlePlan&)> BeforeBundleDownload;
};

struct BuildToolchain {
    std::string Root;  // the cache entry
    std::string CLIVersion;
    std::string OS;
    std::string Arch;
    std::string Node;  // absolute paths of the cached executables
    std::string Pnpm;
    std::string Python;
    std::string UV;
    schemaruntime::FunctionSchemaRuntime FunctionSchemaRuntime;

    // The directories of Pnpm, Node, Python and UV, in that order, without
    // empty entries and without repeats.
    std::vector<std::string> PathEntries() const;
};

// Offline failures of a resolution, compared by identity through any wrapping.
const errs::Error& ErrBuildToolchainNotCached();           // "the managed Build toolchain is not cached"
const errs::Error& ErrBuildToolchainCacheVerification();   // "the managed Build toolchain cache failed verification"

}  // namespace vexamoor::release
