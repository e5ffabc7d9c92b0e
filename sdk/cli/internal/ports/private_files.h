// The file port of the per-user private caches: directory handles and opens
// relative to them that never follow a symbolic link, the identity (device
// and inode) of paths and open files, exclusive creation, modes set on an
// open file, directory sync and the process's effective user id.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "ports/files.h"

namespace vexamoor::ports {

class PrivateFile;

// An open directory; names are single components resolved inside it.
class DirectoryHandle {
public:
    virtual ~DirectoryHandle() = default;
    // The opened directory's own information (device and inode included).
    virtual errs::Result<FileInfo> Stat() = 0;
    // The entry itself, a final symbolic link not followed.
    virtual errs::Result<FileInfo> LstatAt(const std::string& name) = 0;
    // Opens a subdirectory; a symbolic link in its place fails to open.
    virtual errs::Result<std::unique_ptr<DirectoryHandle>> OpenAt(const std::string& name) = 0;
    virtual errs::Status Close() = 0;

    // Writing a tree below the directory. rel is a relative path whose
    // components the caller knows (lexically) are no symbolic links; a final
    // symbolic link is never followed. Ports that never write trees keep the
    // default, which refuses.
    // Creates the directory with mode; an existing directory is success.
    virtual errs::Status MkdirAt(const std::string& rel, mode_t mode);
    // A new file, write-only, failing when anything exists at rel.
    virtual errs::Result<std::unique_ptr<PrivateFile>> CreateAt(const std::string& rel, mode_t mode);
    virtual errs::Status SymlinkAt(const std::string& target, const std::string& rel);
    // A second name rel for the file at existing.
    virtual errs::Status LinkAt(const std::string& existing, const std::string& rel);
    // Sets the opened directory's own mode.
    virtual errs::Status Chmod(mode_t mode);
    // Renames one entry of this directory onto another; a link is moved or
    // replaced, never followed.
    virtual errs::Status RenameAt(const std::string& from, const std::string& to);
    // Removes a file or link of this directory.
    virtual errs::Status RemoveAt(const std::string& name);
};

// An open file of a private cache.
class PrivateFile {
public:
    virtual ~PrivateFile() = default;
    virtual errs::Result<FileInfo> Stat() = 0;
    // 0 at end of file.
    virtual errs::Result<size_t> Read(char* buf, size_t n) = 0;
    virtual errs::Status Write(std::string_view data) = 0;
    virtual errs::Status Chmod(mode_t mode) = 0;
    virtual errs::Status Sync() = 0;
    virtual errs::Status Close() = 0;
};

enum class PrivateOpen {
    ReadOnly,           // an existing file
    ReadWrite,          // an existing file, never created
    CreateExclusive,    // a new file, write-only, failing when the path exists
    CreateExclusiveRW,  // a new file, read-write, failing when the path exists
};

class PrivateFiles {
public:
    virtual ~PrivateFiles() = default;
    virtual uid_t EffectiveUid() = 0;
    // The path itself, a final symbolic link not followed.
    virtual errs::Result<FileInfo> Lstat(const std::string& path) = 0;
    // Entries in byte order of their names, without "." and "..".
    virtual errs::Result<std::vector<DirEntry>> ReadDir(const std::string& path) = 0;
    // Creates the directory and its missing parents with mode; existing ones stay.
    virtual errs::Status MkdirAll(const std::string& path, mode_t mode) = 0;
    // A new directory in dir named prefix + a random suffix, mode 0700.
    virtual errs::Result<std::string> MkdirTemp(const std::string& dir, std::string_view prefix) = 0;
    // Every symbolic link resolved; the path must exist.
    virtual errs::Result<std::string> Canonical(const std::string& path) = 0;
    // The path made absolute against the working directory, cleaned.
    virtual errs::Result<std::string> Absolute(const std::string& path) = 0;
    virtual errs::Status Chmod(const std::string& path, mode_t mode) = 0;
    virtual errs::Result<std::unique_ptr<DirectoryHandle>> OpenDirectory(const std::string& path) = 0;
    // Never follows a final symbolic link and never blocks on a special file.
    virtual errs::Result<std::unique_ptr<PrivateFile>> Open(const std::string& path, PrivateOpen how,
                                                            mode_t mode = 0) = 0;
    // A new file in dir named prefix + a random suffix, read-write, mode 0600.
    virtual errs::Result<std::pair<std::unique_ptr<PrivateFile>, std::string>> CreateTemp(
        const std::string& dir, std::string_view prefix) = 0;
    virtual errs::Status Rename(const std::string& from, const std::string& to) = 0;
    // A file or an empty directory.
    virtual errs::Status Remove(const std::string& path) = 0;
    // The path and everything below it, links not followed; a missing path is success.
    virtual errs::Status RemoveAll(const std::string& path) = 0;
    // Opens the directory read-only and flushes its entries.
    virtual errs::Result<std::unique_ptr<PrivateFile>> OpenDirectoryForSync(const std::string& path) = 0;
    // The target of the symbolic link at path, as written. The default refuses.
    virtual errs::Result<std::string> ReadLink(const std::string& path);
};

// The defaults of the tree-writing methods.
inline errs::Error unsupportedPrivateFileOperation(std::string_view operation) {
    return errs::make(std::string(operation) + ": not supported by this file port");
}
inline errs::Status DirectoryHandle::MkdirAt(const std::string&, mode_t) {
    return unsupportedPrivateFileOperation("mkdirat");
}
inline errs::Result<std::unique_ptr<PrivateFile>> DirectoryHandle::CreateAt(const std::string&, mode_t) {
    return unsupportedPrivateFileOperation("openat");
}
inline errs::Status DirectoryHandle::SymlinkAt(const std::string&, const std::string&) {
    return unsupportedPrivateFileOperation("symlinkat");
}
inline errs::Status DirectoryHandle::LinkAt(const std::string&, const std::string&) {
    return unsupportedPrivateFileOperation("linkat");
}
inline errs::Status DirectoryHandle::Chmod(mode_t) { return unsupportedPrivateFileOperation("fchmod"); }
inline errs::Status DirectoryHandle::RenameAt(const std::string&, const std::string&) {
    return unsupportedPrivateFileOperation("renameat");
}
inline errs::Status DirectoryHandle::RemoveAt(const std::string&) { return unsupportedPrivateFileOperation("unlinkat"); }
inline errs::Result<std::string> PrivateFiles::ReadLink(const std::string&) {
    return unsupportedPrivateFileOperation("readlink");
}

}  // namespace vexamoor::ports
