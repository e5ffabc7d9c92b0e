// The operating-system side of the private-cache file port: directory
// handles (openat/fstatat without following links), exclusive creation,
// fchmod, fsync of files and directories, the effective user id, and trees
// written relative to a directory handle (mkdirat, exclusive openat,
// symlinkat, linkat).
#pragma once

#include "ports/private_files.h"

namespace vexamoor::filesystem {

class PrivateFiles : public ports::PrivateFiles {
public:
    uid_t EffectiveUid() override;
    errs::Result<ports::FileInfo> Lstat(const std::string& path) override;
    errs::Result<std::vector<ports::DirEntry>> ReadDir(const std::string& path) override;
    errs::Status MkdirAll(const std::string& path, mode_t mode) override;
    errs::Result<std::string> MkdirTemp(const std::string& dir, std::string_view prefix) override;
    errs::Result<std::string> Canonical(const std::string& path) override;
    errs::Result<std::string> Absolute(const std::string& path) override;
    errs::Status Chmod(const std::string& path, mode_t mode) override;
    errs::Result<std::unique_ptr<ports::DirectoryHandle>> OpenDirectory(const std::string& path) override;
    errs::Result<std::unique_ptr<ports::PrivateFile>> Open(const std::string& path, ports::PrivateOpen how,
                                                           mode_t mode) override;
    errs::Result<std::pair<std::unique_ptr<ports::PrivateFile>, std::string>> CreateTemp(
        const std::string& dir, std::string_view prefix) override;
    errs::Status Rename(const std::string& from, const std::string& to) override;
    errs::Status Remove(const std::string& path) override;
    errs::Status RemoveAll(const std::string& path) override;
    errs::Result<std::unique_ptr<ports::PrivateFile>> OpenDirectoryForSync(const std::string& path) override;
    errs::Result<std::string> ReadLink(const std::string& path) override;
};

}  // namespace vexamoor::filesystem
