// The parts of a Workspace's frozen `uv.lock` that the Function steps read:
// each locked package's name, version, source and artifacts. Every other key
// is ignored; a value of another type than expected is a decode error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"

namespace vexamoor::functionbuild {

struct UVArtifact {
    std::string url;
    std::string hash;  // "sha256:" and the hex digest
    int64_t size = 0;
};

struct UVPackage {
    std::string name;  // as written in the lock
    std::string version;
    std::map<std::string, std::string> source;  // registry, virtual, editable, directory, git, ...
    std::optional<UVArtifact> sdist;
    std::vector<UVArtifact> wheels;

    // The sdist (when present) followed by the wheels.
    std::vector<const UVArtifact*> artifacts() const;
};

struct UVLock {
    std::vector<UVPackage> packages;  // in file order
};

// Which keys a reader takes: the runtime conflict rules read versions and
// artifact hashes, the dependency policy artifact URLs, hashes and sizes.
enum class UVLockKeys { RuntimeConflicts, DependencyPolicy };

errs::Result<UVLock> decodeUVLock(std::string_view text, UVLockKeys keys);

}  // namespace vexamoor::functionbuild
