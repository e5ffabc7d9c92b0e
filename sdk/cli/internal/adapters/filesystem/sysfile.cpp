// Thin wrappers over the platform's file calls used across the file adapter.
#include "adapters/filesystem/sysfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "adapters/filesystem/paths.h"
#include "errs/syserr.h"
#include "timeutil/time.h"

namespace vexamoor::filesystem::sys {

// The descriptor already held is closed before o's is taken, and o is left at -1 so its destructor
// closes nothing. The self-check keeps x = std::move(x) from closing the descriptor it then keeps.
Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

errs::Status Fd::close(const std::string& path) {
    if (fd_ < 0) return errs::path_error("close", path, EBADF);
    // Ownership is given up before ::close runs, so even a failed close leaves this Fd empty and
    // the destructor never closes the same number again. On Linux the descriptor is released even
    // when close reports EINTR, so that case counts as closed.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return errs::path_error("close", path, errno);
    return errs::ok();
}

ports::FileInfo info_from_stat(const struct stat& st, std::string name) {
    ports::FileInfo fi;
    fi.name = std::move(name);
    fi.size = st.st_size;
    fi.mode = st.st_mode;
    fi.mod_time = timeutil::Time::from_unix(st.st_mtim.tv_sec, int32_t(st.st_mtim.tv_nsec));
    fi.dev = st.st_dev;
    fi.ino = st.st_ino;
    fi.uid = st.st_uid;
    // The owner is compared with the effective uid at the time of this call, not with the real
    // uid.
    fi.owned_by_caller = st.st_uid == ::geteuid();
    fi.from_stat = true;
    return fi;
}

// lstat_path describes a symbolic link itself, while stat_path below describes what it points at.
// Both name the record by the last element of path.
errs::Result<ports::FileInfo> lstat_path(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errs::path_error("lstat", path, errno);
    return info_from_stat(st, paths::base(path));
}

errs::Result<ports::FileInfo> stat_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errs::path_error("stat", path, errno);
    return info_from_stat(st, paths::base(path));
}

errs::Result<ports::FileInfo> fstat_fd(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errs::path_error("stat", path, errno);
    return info_from_stat(st, paths::base(path));
}

errs::Result<Fd> open_file(const std::string& path, int flags, mode_t mode) {
    int fd;
    do {
        // O_CLOEXEC is always added so no descriptor reaches an exec'd child. The call is retried
        // when a signal interrupts it, as can happen while an open waits.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errs::path_error("open", path, errno);
    return Fd(fd);
}

errs::Status write_all(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        // write may take fewer bytes than asked. For example, 100 bytes with a first write of 60
        // leave 40 for the next call.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errs::path_error("write", path, errno);
        }
        data.remove_prefix(size_t(n));
    }
    return errs::ok();
}

errs::Status fsync_fd(int fd, const std::string& path) {
    if (::fsync(fd) != 0) return errs::path_error("sync", path, errno);
    return errs::ok();
}

// Reads to end-of-file in 64 KiB chunks with no bound on the total; read_regular_file is the
// bounded form.
errs::Result<std::string> read_fd(int fd, const std::string& path) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errs::path_error("read", path, errno);
        }
        if (n == 0) return out;
        out.append(buf, size_t(n));
    }
}

namespace {

errs::Error not_regular(const std::string& op, const std::string& path) {
    return std::make_shared<errs::PathError>(op, path, errs::make("not a regular file"));
}

}  // namespace

errs::Result<std::string> read_regular_file(const std::string& path, int64_t limit) {
    // O_NONBLOCK keeps a named pipe from holding the open until a writer comes. The type and size
    // are then checked on the opened descriptor, so they describe the file that will be read and
    // not whatever the path names later.
    VX_ASSIGN_OR_RETURN(Fd fd, open_file(path, O_RDONLY | O_NONBLOCK));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errs::path_error("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return not_regular("read", path);
    auto too_long = [&] {
        return std::make_shared<errs::PathError>(
            "read", path, errs::make("larger than the " + std::to_string(limit) + "-byte limit"));
    };
    if (st.st_size > limit) return errs::Error(too_long());
    std::string out;
    char buf[65536];
    // One byte past the limit tells a file that grew while it was read.
    while (int64_t(out.size()) <= limit) {
        // Each read asks for at most one byte more than the limit still allows. With limit 10 and
        // 8 bytes read, want is 3. A file of exactly 10 bytes gets 0 on that last read and is
        // returned; one that grew to 11 leaves the loop and fails as too long.
        const size_t want = std::min<size_t>(sizeof buf, size_t(limit - int64_t(out.size())) + 1);
        const ssize_t n = ::read(fd.get(), buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errs::path_error("read", path, errno);
        }
        if (n == 0) return out;
        out.append(buf, size_t(n));
    }
    return errs::Error(too_long());
}

bool holds_special_file(const std::string& path) {
    struct stat st {};
    // stat follows links. A missing path, a dangling link or one that cannot be inspected answers
    // false and is left to the caller's rename.
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

errs::Result<Fd> open_regular_nofollow(const std::string& path, int flags, mode_t mode) {
    // O_NOFOLLOW makes the open fail when the last element is a symbolic link; fstat then checks
    // the descriptor actually opened.
    VX_ASSIGN_OR_RETURN(Fd fd, open_file(path, flags | O_NOFOLLOW | O_NONBLOCK, mode));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errs::path_error("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return not_regular("open", path);
    return fd;
}

namespace {

// Tries fresh names made from the pattern (its last "*" replaced by random
// digits) until make(name) creates one; make returns 0 or the errno of op.
errs::Result<std::string> create_unique(const std::string& dir, std::string_view pattern, const char* op,
                                        const std::function<int(const std::string&)>& make) {
    // A pattern without "*" gets the digits at its end: "tmp-" becomes "tmp-<digits>", while
    // "a*.json" becomes "a<digits>.json".
    std::string prefix(pattern), suffix;
    if (const size_t star = pattern.rfind('*'); star != std::string_view::npos) {
        prefix = std::string(pattern.substr(0, star));
        suffix = std::string(pattern.substr(star + 1));
    }
    // A slash is added only when dir lacks one. An empty dir makes the name relative to the
    // working directory.
    const std::string stem = dir.empty() ? prefix : (dir.back() == '/' ? dir : dir + "/") + prefix;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        uint32_t r = 0;
        // When getrandom fails, the number comes from the process id and the attempt count, so
        // successive attempts still differ.
        if (::getrandom(&r, sizeof r, 0) != sizeof r) r = uint32_t(::getpid()) * 2654435761u + uint32_t(attempt);
        const std::string name = stem + std::to_string(r) + suffix;
        const int err = make(name);
        if (err == 0) return name;
        // Only a taken name or an interrupted call leads to another try. Any other errno ends at
        // once, reported on the pattern rather than on the name tried.
        if (err == EEXIST || err == EINTR) continue;
        return errs::path_error(op, stem + "*" + suffix, err);
    }
    return errs::path_error(op, stem + "*" + suffix, EEXIST);
}

}  // namespace

errs::Result<TempFile> create_temp(const std::string& dir, std::string_view pattern) {
    int fd = -1;
    VX_ASSIGN_OR_RETURN(std::string name, create_unique(dir, pattern, "open", [&](const std::string& n) {
                            // O_EXCL makes the open fail with EEXIST on any existing name. Every
                            // failed attempt leaves fd at -1, so only the successful attempt's
                            // descriptor is kept.
                            fd = ::open(n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                            return fd >= 0 ? 0 : errno;
                        }));
    return TempFile{Fd(fd), std::move(name)};
}

errs::Result<std::string> create_temp_dir(const std::string& dir, std::string_view pattern) {
    return create_unique(dir, pattern, "mkdir",
                         [](const std::string& n) { return ::mkdir(n.c_str(), 0700) == 0 ? 0 : errno; });
}

errs::Status sync_directory(const std::string& path) {
    VX_ASSIGN_OR_RETURN(Fd fd, open_file(path, O_RDONLY | O_DIRECTORY));
    // Syncing the directory makes entries created or renamed in it durable. A failed close is
    // reported as well.
    VX_RETURN_IF_ERROR(fsync_fd(fd.get(), path));
    return fd.close(path);
}

namespace {

// Removes name inside the directory dirfd; `shown` is the path for messages.
errs::Status remove_at(int dirfd, const std::string& name, const std::string& shown) {
    // ENOENT counts as removed, so an entry that vanished meanwhile is not an error. On Linux,
    // EISDIR from unlinkat without AT_REMOVEDIR marks a directory.
    if (::unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT) return errs::ok();
    if (errno != EISDIR) return errs::path_error("unlinkat", shown, errno);
    // A symbolic link was already removed by unlinkat above. O_NOFOLLOW keeps a directory that was
    // swapped for a link in between from being entered.
    const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return errs::ok();
        return errs::path_error("openat", shown, errno);
    }
    Fd dir(fd);
    std::vector<std::string> names;
    {
        // fdopendir takes over the descriptor and closedir closes it, so a duplicate is handed
        // over. dir stays open for the unlinkat calls on the entries.
        const int dup = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
        if (dup < 0) return errs::path_error("fdopendir", shown, errno);
        DIR* d = ::fdopendir(dup);
        if (!d) {
            const int e = errno;
            ::close(dup);
            return errs::path_error("fdopendir", shown, e);
        }
        // readdir returns null both at the end and on failure; only errno tells them apart.
        errno = 0;
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        const int rerr = errno;
        ::closedir(d);
        if (rerr != 0) return errs::path_error("readdirent", shown, rerr);
    }
    // Names are gathered first and removed after the stream is closed, so the listing is not read
    // while it changes. One descriptor stays open per level of depth.
    for (const auto& n : names) {
        VX_RETURN_IF_ERROR(remove_at(dir.get(), n, shown + "/" + n));
    }
    // The directory's own descriptor is closed before the directory is removed.
    dir = Fd();
    if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return errs::path_error("unlinkat", shown, errno);
    }
    return errs::ok();
}

}  // namespace

errs::Status remove_all(const std::string& path) {
    if (path.empty()) return errs::ok();
    return remove_at(AT_FDCWD, path, path);
}

errs::Status remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return errs::path_error("remove", path, errno);
    return errs::ok();
}

errs::Status rename_path(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errs::path_error("rename", from + " " + to, errno);
    return errs::ok();
}

errs::Status mkdir_all(const std::string& path, mode_t mode) {
    struct stat st {};
    // stat follows links, so a link to a directory counts as an existing directory.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return errs::ok();
        return errs::path_error("mkdir", path, ENOTDIR);
    }
    const std::string parent = paths::dir(path);
    // The recursion stops at ".", at "/" and at a path that is its own parent.
    if (parent != path && parent != "." && parent != "/") {
        VX_RETURN_IF_ERROR(mkdir_all(parent, mode));
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        const int e = errno;
        // After a failed mkdir, a directory now at path, such as one made by another process
        // meanwhile, is success. lstat does not accept a link there.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return errs::ok();
        return errs::path_error("mkdir", path, e);
    }
    return errs::ok();
}

// Closing twice yields an EBADF path error, since the first close empties fd_.
errs::Status File::Close() { return fd_.close(path_); }

errs::Result<size_t> File::Read(char* buf, size_t n) { return ReadWithin(ctx::Context::background(), buf, n); }

errs::Result<size_t> File::ReadWithin(const ctx::Context& c, char* buf, size_t n) {
    if (!fd_.valid()) return errs::path_error("read", path_, EBADF);
    for (;;) {
        if (auto st = ctx::wait_readable(c, fd_.get()); !st.ok()) {
            // A wait ended by the context returns the context's error unchanged; other wait
            // failures become a read error on the path.
            if (c.done()) return st.error();
            return errs::path_error("read", path_, errs::errno_of(st.error()));
        }
        const ssize_t got = ::read(fd_.get(), buf, n);
        if (got >= 0) return size_t(got);
        // EAGAIN after readiness sends the loop back to wait. A read of 0 is returned as end of
        // input.
        if (errno != EINTR && errno != EAGAIN) return errs::path_error("read", path_, errno);
    }
}

errs::Result<ports::FileInfo> File::Stat() {
    if (!fd_.valid()) return errs::path_error("stat", path_, EBADF);
    // fstat describes the opened file even if path_ now names something else.
    return fstat_fd(fd_.get(), path_);
}

}  // namespace vexamoor::filesystem::sys
