// The private cache operations shared by the toolchain and runtime caches:
// private directories, the exact type-mode-owner check of one entry and of a
// whole directory, anchored existence tests that open every component
// relative to its parent, private lock files, exclusive and atomic private
// writes, bounded private reads, freezing, removing and flushing trees. All
// of them go through the private-files port and keep no state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "errs/result.h"
#include "ports/private_files.h"

namespace vexamoor::release {

// What one name in a cache directory must be.
struct cacheEntryExpectation {
    bool directory = false;
    mode_t mode = 0;
};

errs::Status ensurePrivateDirectory(ports::PrivateFiles& fs, const std::string& path, mode_t mode);
// A missing path gives the platform's not-exist error unwrapped; every other
// refusal wraps ErrBuildToolchainCacheVerification.
errs::Status requireExactCacheEntry(ports::PrivateFiles& fs, const std::string& path, bool directory, mode_t mode);
errs::Status validateExactCacheDirectory(ports::PrivateFiles& fs, const std::string& path, mode_t mode,
                                         const std::map<std::string, cacheEntryExpectation>& expected);
errs::Status inspectPrivateDirectory(ports::PrivateFiles& fs, const std::string& path, mode_t mode);
errs::Result<bool> plainRelativeDirectoryExists(ports::PrivateFiles& fs, const std::string& root,
                                                const std::string& relative);
errs::Result<std::unique_ptr<ports::PrivateFile>> openPrivateLockFile(ports::PrivateFiles& fs,
                                                                      const std::string& path);
errs::Result<std::unique_ptr<ports::PrivateFile>> openExistingPrivateLockFile(ports::PrivateFiles& fs,
                                                                              const std::string& path);
errs::Status writePrivateFile(ports::PrivateFiles& fs, const std::string& path, std::string_view data, mode_t mode);
errs::Status writePrivateAtomic(ports::PrivateFiles& fs, const std::string& path, std::string_view data, mode_t mode,
                                const std::function<errs::Status(const std::string&)>& syncDirectory);
errs::Result<std::string> readPrivateRegularFile(ports::PrivateFiles& fs, const std::string& path, int64_t limit);
errs::Status freezeToolchainTree(ports::PrivateFiles& fs, const std::string& root);
errs::Status removeToolchainTree(ports::PrivateFiles& fs, const std::string& root);
errs::Status syncToolchainDirectory(ports::PrivateFiles& fs, const std::string& directory);

// The paths of the tree at root, root first, in lexical order, links not
// followed (the walk of freezing and of the unpacked-runtime check).
struct WalkedPath {
    std::string path;
    ports::FileInfo info;
};
errs::Result<std::vector<WalkedPath>> walkTree(ports::PrivateFiles& fs, const std::string& root);

}  // namespace vexamoor::release
