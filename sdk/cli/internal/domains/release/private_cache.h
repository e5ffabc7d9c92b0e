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

// One bounded private regular file (the checks of readPrivateRegularFile)
// read in order, block by block, without holding it: archives in the caches
// run to hundreds of MiB. Its failures are those of readPrivateRegularFile.
class privateFileReader {
public:
    static errs::Result<privateFileReader> open(ports::PrivateFiles& fs, const std::string& path, int64_t limit);
    privateFileReader(privateFileReader&&) = default;
    privateFileReader& operator=(privateFileReader&&) = default;
    ~privateFileReader();

    // The size the file had when it was opened.
    int64_t size() const { return size_; }
    // Up to n bytes, 0 at the end; fails on a read error and on a file that
    // turns out longer or shorter than its size.
    errs::Result<size_t> read(char* buf, size_t n);

private:
    privateFileReader() = default;
    std::unique_ptr<ports::PrivateFile> file_;
    std::string path_;
    int64_t size_ = 0;
    int64_t got_ = 0;
};

// The size and lower-case hexadecimal SHA-256 of a bounded private regular
// file, read in fixed blocks.
struct privateFileSum {
    int64_t size = 0;
    std::string sha256;
};
errs::Result<privateFileSum> privateFileDigest(ports::PrivateFiles& fs, const std::string& path, int64_t limit);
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
