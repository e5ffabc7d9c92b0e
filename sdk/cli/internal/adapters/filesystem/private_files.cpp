// The private-cache file port over POSIX calls.
#include "adapters/filesystem/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/paths.h"
#include "adapters/filesystem/sysfile.h"
#include "errs/syserr.h"

namespace vexamoor::filesystem {
namespace {

// Wraps an open directory descriptor. Every *At call resolves names relative to fd_, not by path,
// and path_ serves only for error text and as the base of the display paths given to children.
class Directory final : public ports::DirectoryHandle {
public:
    Directory(sys::Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    errs::Result<ports::FileInfo> Stat() override { return sys::fstat_fd(fd_.get(), path_); }
    // AT_SYMLINK_NOFOLLOW makes a symlink describe itself, and the result is named by the bare
    // entry name.
    errs::Result<ports::FileInfo> LstatAt(const std::string& name) override {
        struct stat st {};
        if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return errs::path_error("lstat", paths::join(path_, name), errno);
        }
        return sys::info_from_stat(st, name);
    }
    errs::Result<std::unique_ptr<ports::DirectoryHandle>> OpenAt(const std::string& name) override {
        const std::string shown = paths::join(path_, name);
        // O_NOFOLLOW with O_DIRECTORY refuses a symlink as the final component. The child handle
        // carries the joined path for its own messages.
        const int fd = ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errs::path_error("open", shown, errno);
        return std::unique_ptr<ports::DirectoryHandle>(new Directory(sys::Fd(fd), shown));
    }
    errs::Status Close() override { return fd_.close(path_); }

    // EEXIST is accepted only when the existing entry, not followed, is a real directory, so
    // repeated calls succeed. errno is saved first because fstatat may overwrite it.
    errs::Status MkdirAt(const std::string& rel, mode_t mode) override {
        if (::mkdirat(fd_.get(), rel.c_str(), mode) == 0) return errs::ok();
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && ::fstatat(fd_.get(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            return errs::ok();
        }
        return errs::path_error("mkdir", paths::join(path_, rel), err);
    }
    errs::Result<std::unique_ptr<ports::PrivateFile>> CreateAt(const std::string& rel, mode_t mode) override;
    errs::Status SymlinkAt(const std::string& target, const std::string& rel) override {
        if (::symlinkat(target.c_str(), fd_.get(), rel.c_str()) != 0) {
            return errs::path_error("symlink", paths::join(path_, rel), errno);
        }
        return errs::ok();
    }
    errs::Status LinkAt(const std::string& existing, const std::string& rel) override {
        // Both names resolve against the same directory descriptor. Flags 0 means a symlink given
        // as "existing" is linked itself and not followed.
        if (::linkat(fd_.get(), existing.c_str(), fd_.get(), rel.c_str(), 0) != 0) {
            return errs::path_error("link", paths::join(path_, rel), errno);
        }
        return errs::ok();
    }
    errs::Status Chmod(mode_t mode) override {
        if (::fchmod(fd_.get(), mode) != 0) return errs::path_error("chmod", path_, errno);
        return errs::ok();
    }
    errs::Status RenameAt(const std::string& from, const std::string& to) override {
        if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) {
            return errs::path_error("rename", paths::join(path_, from), errno);
        }
        return errs::ok();
    }
    errs::Status RemoveAt(const std::string& name) override {
        if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) return errs::path_error("remove", paths::join(path_, name), errno);
        return errs::ok();
    }

private:
    sys::Fd fd_;
    std::string path_;
};

// Owns one file descriptor. Read retries after EINTR and returns 0 at end of file, which is read's
// own result there.
class File final : public ports::PrivateFile {
public:
    File(sys::Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    errs::Result<ports::FileInfo> Stat() override { return sys::fstat_fd(fd_.get(), path_); }
    errs::Result<size_t> Read(char* buf, size_t n) override {
        for (;;) {
            const ssize_t r = ::read(fd_.get(), buf, n);
            if (r >= 0) return size_t(r);
            if (errno != EINTR) return errs::path_error("read", path_, errno);
        }
    }
    errs::Status Write(std::string_view data) override { return sys::write_all(fd_.get(), data, path_); }
    errs::Status Chmod(mode_t mode) override {
        if (::fchmod(fd_.get(), mode) != 0) return errs::path_error("chmod", path_, errno);
        return errs::ok();
    }
    errs::Status Sync() override { return sys::fsync_fd(fd_.get(), path_); }
    errs::Status Close() override { return fd_.close(path_); }

private:
    sys::Fd fd_;
    std::string path_;
};

errs::Result<std::unique_ptr<ports::PrivateFile>> Directory::CreateAt(const std::string& rel, mode_t mode) {
    const std::string shown = paths::join(path_, rel);
    // O_CREAT|O_EXCL fails if the name already exists, including as a dangling symlink. The handle
    // is write-only, and the mode is still reduced by the process umask.
    const int fd = ::openat(fd_.get(), rel.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return errs::path_error("open", shown, errno);
    return std::unique_ptr<ports::PrivateFile>(new File(sys::Fd(fd), shown));
}

}  // namespace

// readlink neither NUL-terminates nor reports truncation. A result that fills the buffer may be
// cut off, so the buffer doubles (256, 512, …) until the length is smaller than the buffer.
errs::Result<std::string> PrivateFiles::ReadLink(const std::string& path) {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return errs::path_error("readlink", path, errno);
        if (size_t(n) < buf.size()) return buf.substr(0, size_t(n));
        buf.resize(buf.size() * 2);
    }
}

uid_t PrivateFiles::EffectiveUid() { return ::geteuid(); }

errs::Result<ports::FileInfo> PrivateFiles::Lstat(const std::string& path) { return sys::lstat_path(path); }

errs::Result<std::vector<ports::DirEntry>> PrivateFiles::ReadDir(const std::string& path) { return OS().ReadDir(path); }

errs::Status PrivateFiles::MkdirAll(const std::string& path, mode_t mode) { return sys::mkdir_all(path, mode); }

errs::Result<std::string> PrivateFiles::MkdirTemp(const std::string& dir, std::string_view prefix) {
    // A "*" is appended to the prefix to form the name pattern passed to create_temp_dir.
    return sys::create_temp_dir(dir, std::string(prefix) + "*");
}

errs::Result<std::string> PrivateFiles::Canonical(const std::string& path) { return OS().Canonical(path); }

errs::Result<std::string> PrivateFiles::Absolute(const std::string& path) { return paths::abs(path); }

errs::Status PrivateFiles::Chmod(const std::string& path, mode_t mode) { return OS().Chmod(path, mode); }

errs::Result<std::unique_ptr<ports::DirectoryHandle>> PrivateFiles::OpenDirectory(const std::string& path) {
    VX_ASSIGN_OR_RETURN(sys::Fd fd, sys::open_file(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    return std::unique_ptr<ports::DirectoryHandle>(new Directory(std::move(fd), path));
}

errs::Result<std::unique_ptr<ports::PrivateFile>> PrivateFiles::Open(const std::string& path, ports::PrivateOpen how,
                                                                     mode_t mode) {
    // O_NONBLOCK is used only for the open itself, so opening a FIFO does not wait for a peer.
    // O_NOFOLLOW refuses a symlink as the last component.
    int flags = O_NOFOLLOW | O_NONBLOCK;
    switch (how) {
        case ports::PrivateOpen::ReadOnly: flags |= O_RDONLY; break;
        case ports::PrivateOpen::ReadWrite: flags |= O_RDWR; break;
        case ports::PrivateOpen::CreateExclusive: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
        case ports::PrivateOpen::CreateExclusiveRW: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    }
    VX_ASSIGN_OR_RETURN(sys::Fd fd, sys::open_file(path, flags, mode));
    // Reads and writes block as usual once the file is open.
    const int fl = ::fcntl(fd.get(), F_GETFL);
    // If F_GETFL fails, the flags are left alone and the descriptor stays non-blocking.
    if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return std::unique_ptr<ports::PrivateFile>(new File(std::move(fd), path));
}

errs::Result<std::pair<std::unique_ptr<ports::PrivateFile>, std::string>> PrivateFiles::CreateTemp(
    const std::string& dir, std::string_view prefix) {
    VX_ASSIGN_OR_RETURN(sys::TempFile t, sys::create_temp(dir, std::string(prefix) + "*"));
    // File takes its path by value, so t.path is copied here before it is moved into the returned
    // pair.
    std::unique_ptr<ports::PrivateFile> f(new File(std::move(t.fd), t.path));
    return std::pair<std::unique_ptr<ports::PrivateFile>, std::string>(std::move(f), std::move(t.path));
}

errs::Status PrivateFiles::Rename(const std::string& from, const std::string& to) {
    return sys::rename_path(from, to);
}

errs::Status PrivateFiles::Remove(const std::string& path) {
    // remove deletes a file or an empty directory. A non-empty directory is an error here, and
    // RemoveAll handles that case.
    if (::remove(path.c_str()) != 0) return errs::path_error("remove", path, errno);
    return errs::ok();
}

errs::Status PrivateFiles::RemoveAll(const std::string& path) { return sys::remove_all(path); }

// No O_NOFOLLOW here, unlike OpenDirectory. The directory comes back as a PrivateFile so that Sync
// can fsync it after entries change.
errs::Result<std::unique_ptr<ports::PrivateFile>> PrivateFiles::OpenDirectoryForSync(const std::string& path) {
    VX_ASSIGN_OR_RETURN(sys::Fd fd, sys::open_file(path, O_RDONLY | O_DIRECTORY));
    return std::unique_ptr<ports::PrivateFile>(new File(std::move(fd), path));
}

}  // namespace vexamoor::filesystem
