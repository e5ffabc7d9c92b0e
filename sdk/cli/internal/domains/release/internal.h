// Small pieces the release package's sources share: the wrapping of a cause
// under a description, the lock guard of the cache locks, and the file-type
// bits of a private-files entry's mode. Included only by the package's own
// sources.
#pragma once

#include <memory>
#include <string>

#include "errs/error.h"
#include "ports/files.h"  // mode_t, ports::Lock

namespace vexamoor::release::internal {

// "what: <cause text>", wrapping cause.
inline errs::Error wrapf(const errs::Message& what, const errs::Error& cause) {
    return errs::wrap(what + ": " + errs::text_parts(cause), cause);
}

// Releases a held lock when the scope ends; a failure to release is ignored.
struct heldLock {
    std::unique_ptr<ports::Lock> lock;
    ~heldLock() {
        if (lock) (void)lock->Release();
    }
};

// The type bits of an entry's mode and the types a cache holds.
inline constexpr mode_t kTypeMask = 0170000;
inline constexpr mode_t kDirType = 0040000;
inline constexpr mode_t kRegType = 0100000;
inline constexpr mode_t kLinkType = 0120000;

}  // namespace vexamoor::release::internal
