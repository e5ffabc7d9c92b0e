// Thin wrappers over the platform's file calls used across the file adapter:
// descriptors that close themselves, stat records as FileInfo, temporary
// names, directory sync and recursive removal. Failures are path errors that
// name the operation ("open /x: permission denied").
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "errs/result.h"
#include "ports/files.h"

namespace vexamoor::filesystem::sys {

// An owned descriptor, closed on destruction unless released.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // Closes now; the errno of a failed close as a path error on `path`.
    errs::Status close(const std::string& path);

private:
    int fd_ = -1;
};

ports::FileInfo info_from_stat(const struct stat& st, std::string name);
errs::Result<ports::FileInfo> lstat_path(const std::string& path);
errs::Result<ports::FileInfo> stat_path(const std::string& path);
errs::Result<ports::FileInfo> fstat_fd(int fd, const std::string& path);

errs::Result<Fd> open_file(const std::string& path, int flags, mode_t mode = 0);
errs::Status write_all(int fd, std::string_view data, const std::string& path);
errs::Status fsync_fd(int fd, const std::string& path);
errs::Result<std::string> read_fd(int fd, const std::string& path);
// Reads a regular file of at most `limit` bytes. The open never blocks (a
// named pipe or a device in the file's place is refused, not waited on);
// anything but a regular file fails with "read <path>: not a regular file",
// a longer one with "read <path>: larger than the <limit>-byte limit".
errs::Result<std::string> read_regular_file(const std::string& path, int64_t limit);
// Opens a file that must be a regular file, without following a final
// symbolic link and without blocking on a special file; other failures as
// open_file's.
errs::Result<Fd> open_regular_nofollow(const std::string& path, int flags, mode_t mode = 0);

// Whether renaming a new file onto path would put it in the place of a
// device, a named pipe or a socket, directly or behind a symbolic link
// (/dev/null, /dev/stdout): atomic replacement is for regular files and must
// refuse those. A missing path, a regular file, a link to one and a dangling
// link may be replaced; a directory and a path that cannot be inspected are
// left to the rename.
bool holds_special_file(const std::string& path);

// Creates a new file exclusively in dir with mode 0600, named by the pattern
// with its last "*" replaced by random digits.
struct TempFile {
    Fd fd;
    std::string path;
};
errs::Result<TempFile> create_temp(const std::string& dir, std::string_view pattern);
// Creates a new directory in dir with mode 0700, named as create_temp names files.
errs::Result<std::string> create_temp_dir(const std::string& dir, std::string_view pattern);

// Opens a directory read-only, fsyncs and closes it.
errs::Status sync_directory(const std::string& path);
// Removes path and, for a directory, everything below it, never following a
// symbolic link. A missing path is success.
errs::Status remove_all(const std::string& path);
// unlink(2) with the failure as "remove <path>: ...".
errs::Status remove_file(const std::string& path);
errs::Status rename_path(const std::string& from, const std::string& to);
errs::Status mkdir_all(const std::string& path, mode_t mode);

// The open file behind ReadableFile. Every read first waits until the file
// has input: a named pipe opened without blocking reads as ended until a
// writer comes, and the wait, unlike a blocking read(2), can end with a
// context. Read waits without one.
class File final : public ports::ReadableFile {
public:
    File(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    errs::Status Close() override;
    errs::Result<size_t> Read(char* buf, size_t n) override;
    errs::Result<size_t> ReadWithin(const ctx::Context& c, char* buf, size_t n) override;
    errs::Result<ports::FileInfo> Stat() override;

private:
    Fd fd_;
    std::string path_;
};

}  // namespace vexamoor::filesystem::sys
