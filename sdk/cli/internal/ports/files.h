// File-system ports: inspection, reads, atomic writes, whole trees read and
// changed, owner-only opens, the multi-file Workspace transaction's records,
// advisory locks and replacing the running executable.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "timeutil/time.h"

namespace vexamoor::ports {

// What lstat/stat report about a path.
struct FileInfo {
    std::string name;  // last element of the path
    int64_t size = 0;
    mode_t mode = 0;  // type and permission bits as st_mode
    timeutil::Time mod_time;
    dev_t dev = 0;
    ino_t ino = 0;
    uid_t uid = 0;
    bool owned_by_caller = false;  // uid is the process's effective user (stat calls only)
    // Set only by the platform's stat calls; device and inode numbers of other
    // informations mean nothing.
    bool from_stat = false;
    bool is_dir() const { return S_ISDIR(mode); }
    bool is_regular() const { return S_ISREG(mode); }
    bool is_symlink() const { return S_ISLNK(mode); }
    mode_t perm() const { return mode & 07777; }
};

// The guard of one write: whether the destination must exist and, when it
// does, the bytes it must hold.
struct FileExpectation {
    bool Exists = false;
    std::string Data;
};

// One write of the multi-file Workspace transaction.
struct FileWrite {
    std::string Path;
    std::string Data;
    mode_t Mode = 0644;
    std::optional<FileExpectation> Expected;
};

// The files domain code reaches (it never calls the operating system itself).
class Filesystem {
public:
    virtual ~Filesystem() = default;
    virtual errs::Result<FileInfo> Lstat(const std::string& path) = 0;
    // Follows a final symbolic link.
    virtual errs::Result<FileInfo> Stat(const std::string& path) = 0;
    virtual errs::Result<std::string> ReadFile(const std::string& path) = 0;
    // Temporary file in the same directory, fsync, rename; missing parents
    // are made with mode 0700.
    virtual errs::Status WriteAtomic(const std::string& path, std::string_view data, mode_t mode) = 0;
    // The absolute path with every symbolic link resolved; the path must exist.
    virtual errs::Result<std::string> Canonical(const std::string& path) = 0;
    // The process's working directory.
    virtual errs::Result<std::string> WorkingDirectory() = 0;
    // A new directory of mode 0700 under the user's temporary directory
    // ($TMPDIR, else /tmp) whose name starts with prefix.
    virtual errs::Result<std::string> MakePrivateTempDir(std::string_view prefix) = 0;
    // Removes path and everything below it; a missing path is no failure.
    virtual errs::Status RemoveAll(const std::string& path) = 0;
};

// A directory entry as listed: its name and the type bits of the entry itself
// (a symbolic link is S_IFLNK, not what it points at).
struct DirEntry {
    std::string name;
    mode_t type = 0;
    bool is_dir() const { return S_ISDIR(type); }
};

// Read-only inspection of a directory tree: the Workspace model reads a
// checkout through it. Failures are path errors carrying the errno.
class FileTree {
public:
    virtual ~FileTree() = default;
    // The absolute path with every symbolic link resolved; the path must exist.
    virtual errs::Result<std::string> Canonical(const std::string& path) = 0;
    // The status of what the path names, symbolic links followed.
    virtual errs::Result<FileInfo> Stat(const std::string& path) = 0;
    // The status of the entry itself.
    virtual errs::Result<FileInfo> Lstat(const std::string& path) = 0;
    // The entries sorted by name in byte order, without "." and "..".
    virtual errs::Result<std::vector<DirEntry>> ReadDir(const std::string& path) = 0;
    virtual errs::Result<std::string> ReadFile(const std::string& path) = 0;
};

// Changing trees: directories made (a fresh one from a name pattern whose
// last "*" becomes random, with mode 0700), files written in place, renames,
// modes and whole subtrees removed without following links.
class TreeWriter {
public:
    virtual ~TreeWriter() = default;
    virtual errs::Status MkdirAll(const std::string& path, mode_t mode) = 0;
    virtual errs::Result<std::string> MkdirTemp(const std::string& dir, std::string_view pattern) = 0;
    virtual errs::Status WriteFile(const std::string& path, std::string_view data, mode_t mode) = 0;
    virtual errs::Status Rename(const std::string& from, const std::string& to) = 0;
    virtual errs::Status Chmod(const std::string& path, mode_t mode) = 0;
    // Without following links; a missing path is success. (The file adapter
    // serves this and Filesystem::RemoveAll with one operation.)
    virtual errs::Status RemoveAll(const std::string& path) = 0;
};

// Private temporary files: a new file from a name pattern whose last "*"
// becomes random, readable and writable by the owner only.
class TempFiles {
public:
    virtual ~TempFiles() = default;
    // Creates the file in dir (the user's temporary directory, $TMPDIR else
    // /tmp, when dir is empty), writes data and closes it; returns its path.
    // A file that could not be written whole is removed before the failure
    // is returned.
    virtual errs::Result<std::string> WriteTemp(const std::string& dir, std::string_view pattern,
                                                std::string_view data) = 0;
    // Removes one file; a missing file is success.
    virtual errs::Status RemoveFile(const std::string& path) = 0;
};

class FilesystemIdentity : public Filesystem {
public:
    virtual bool SameFile(const FileInfo& a, const FileInfo& b) = 0;
};

class ReadableFile {
public:
    virtual ~ReadableFile() = default;
    virtual errs::Status Close() = 0;
    // 0 at end of file.
    virtual errs::Result<size_t> Read(char* buf, size_t n) = 0;
    // Read, where a wait for input not there yet (a named pipe, a terminal,
    // a device) ends with the context and its error. Files whose reads never
    // wait keep this default.
    virtual errs::Result<size_t> ReadWithin(const ctx::Context& c, char* buf, size_t n) {
        if (c.done()) return c.err();
        return Read(buf, n);
    }
    virtual errs::Result<FileInfo> Stat() = 0;
};

class FileOpener {
public:
    virtual ~FileOpener() = default;
    virtual errs::Result<std::unique_ptr<ReadableFile>> Open(const std::string& path) = 0;
};

class Lock {
public:
    virtual ~Lock() = default;
    virtual errs::Status Release() = 0;
};

class Locker {
public:
    virtual ~Locker() = default;
    virtual errs::Result<std::unique_ptr<Lock>> Acquire(const ctx::Context& c, const std::string& lock_path) = 0;
};

class ExistingLocker : public Locker {
public:
    // For a lock file that must already exist.
    virtual errs::Result<std::unique_ptr<Lock>> AcquireExisting(const ctx::Context& c,
                                                                const std::string& lock_path) = 0;
};

class BinaryInstaller {
public:
    virtual ~BinaryInstaller() = default;
    virtual errs::Status ReplaceExecutable(const std::string& path, std::string_view data) = 0;
};

}  // namespace vexamoor::ports
