// The OS file adapter's plain operations, the atomic single-file write, the
// owner-only reader and the executable replacement. The multi-file
// transaction lives in transaction_*.cpp.
#include "adapters/filesystem/os.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "adapters/filesystem/paths.h"
#include "adapters/filesystem/sysfile.h"
#include "errs/syserr.h"

namespace vexamoor::filesystem {

// Delegates to the bounded regular-file reader with kMaxReadFileBytes as the cap. The tests show a
// pipe, a device or a directory failing with "not a regular file", and a file one byte over the
// cap failing on the size limit, without blocking.
errs::Result<std::string> OS::ReadFile(const std::string& path) {
    return sys::read_regular_file(path, kMaxReadFileBytes);
}

errs::Result<std::vector<DirEntry>> OS::ReadDir(const std::string& path) {
    // O_DIRECTORY makes the open fail on a non-directory before any listing starts.
    VX_ASSIGN_OR_RETURN(sys::Fd fd, sys::open_file(path, O_RDONLY | O_DIRECTORY));
    DIR* d = ::fdopendir(fd.get());
    if (!d) return errs::path_error("fdopendir", path, errno);
    // From here the DIR stream owns the descriptor, and closedir closes it; without the release
    // the Fd would close it a second time. If fdopendir fails, the Fd still owns the descriptor
    // and closes it on return.
    fd.release();
    std::vector<DirEntry> out;
    // readdir returns null both at the end and on failure. errno is zeroed before each call, so a
    // nonzero value after the loop means a failure.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        DirEntry de{name, 0};
        struct stat st {};
        // d_type is used when the filesystem fills it in; DTTOIF turns it into the S_IF bits of a
        // mode (DT_DIR becomes S_IFDIR). Otherwise fstatat, without following links, supplies
        // those bits; if that also fails, the type stays 0.
        if (e->d_type != DT_UNKNOWN) {
            de.type = mode_t(DTTOIF(e->d_type));
        } else if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            de.type = st.st_mode & S_IFMT;
        }
        out.push_back(std::move(de));
        errno = 0;
    }
    // Saved before closedir, which may change errno.
    const int rerr = errno;
    ::closedir(d);
    if (rerr != 0) return errs::path_error("readdirent", path, rerr);
    // Sorted by the byte order of the name, so the result does not depend on the directory's own
    // order: "a", "b", "c" whatever order they were created in.
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

errs::Result<std::unique_ptr<ports::ReadableFile>> OS::Open(const std::string& path) {
    // Never blocks: a named pipe is open at once and its reads wait for a
    // writer (sys::File), so that a context can end the wait.
    VX_ASSIGN_OR_RETURN(sys::Fd fd, sys::open_file(path, O_RDONLY | O_NONBLOCK));
    return std::unique_ptr<ports::ReadableFile>(std::make_unique<sys::File>(std::move(fd), path));
}

errs::Result<ports::FileInfo> OS::Lstat(const std::string& path) { return sys::lstat_path(path); }

errs::Result<ports::FileInfo> OS::Stat(const std::string& path) { return sys::stat_path(path); }

errs::Result<std::string> OS::Canonical(const std::string& path) {
    char buf[PATH_MAX];
    // realpath resolves every link and every "." or ".." component; PATH_MAX is the size its
    // output buffer must have. A dangling link or a loop fails here with ENOENT or ELOOP.
    if (!::realpath(path.c_str(), buf)) return errs::path_error("realpath", path, errno);
    return std::string(buf);
}

errs::Result<std::string> OS::WorkingDirectory() {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return errs::wrap_prefix("getwd", errs::sys(errno));
    return std::string(buf);
}

errs::Result<std::string> OS::MakePrivateTempDir(std::string_view prefix) {
    const char* t = ::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six trailing X's in place,
    // so tmpl ends up holding the created path.
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + std::string(prefix) + "XXXXXX";
    if (!::mkdtemp(tmpl.data())) return errs::path_error("mkdir", tmpl, errno);
    // The mode of the new directory is narrowed by the umask; the chmod makes it exactly 0700
    // whatever the mask. On failure, errno is kept before rmdir can overwrite it, and the
    // half-made directory is removed.
    if (::chmod(tmpl.c_str(), 0700) != 0) {
        const int e = errno;
        ::rmdir(tmpl.c_str());
        return errs::path_error("chmod", tmpl, e);
    }
    return tmpl;
}

errs::Status OS::RemoveAll(const std::string& path) {
    std::error_code ec;
    // remove_all removes a link itself without following it, and treats a missing path as nothing
    // to do, so a second call succeeds. The error code's value is passed on as the error number.
    std::filesystem::remove_all(path, ec);
    if (ec) return errs::path_error("remove", path, ec.value());
    return {};
}

errs::Result<std::string> OS::WriteTemp(const std::string& dir, std::string_view pattern, std::string_view data) {
    std::string where = dir;
    // An empty dir means the temporary directory, chosen the same way MakePrivateTempDir chooses
    // it.
    if (where.empty()) {
        const char* t = ::getenv("TMPDIR");
        where = t && *t ? t : "/tmp";
    }
    VX_ASSIGN_OR_RETURN(sys::TempFile tmp, sys::create_temp(where, pattern));
    // The descriptor is closed before the path is returned, so a close failure counts as a write
    // failure. On any failure the file is unlinked and the first error is returned.
    errs::Status st = sys::write_all(tmp.fd.get(), data, tmp.path);
    if (st.ok()) st = tmp.fd.close(tmp.path);
    if (!st.ok()) {
        ::unlink(tmp.path.c_str());
        return st.error();
    }
    return tmp.path;
}

errs::Status OS::RemoveFile(const std::string& path) {
    // A missing file counts as removed, so a second removal of the same path succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errs::path_error("remove", path, errno);
    return {};
}

bool OS::SameFile(const ports::FileInfo& a, const ports::FileInfo& b) {
    // Both infos must come from a stat, so two default FileInfo values never match. Hard links
    // share a device and an inode; a byte-equal copy does not.
    return a.from_stat && b.from_stat && a.dev == b.dev && a.ino == b.ino;
}

errs::Status OS::MkdirAll(const std::string& path, mode_t mode) { return sys::mkdir_all(path, mode); }

errs::Result<std::string> OS::MkdirTemp(const std::string& dir, std::string_view pattern) {
    return sys::create_temp_dir(dir, pattern);
}

errs::Status OS::WriteFile(const std::string& path, std::string_view data, mode_t mode) {
    // The mode given to open applies only when the file is created, and the umask narrows it.
    // fchmod therefore sets the exact bits, also on an existing file that O_TRUNC emptied. The
    // 07777 mask keeps the permission, set-id and sticky bits and drops any file-type bits.
    VX_ASSIGN_OR_RETURN(sys::Fd fd, sys::open_file(path, O_WRONLY | O_CREAT | O_TRUNC, mode & 07777));
    if (::fchmod(fd.get(), mode & 07777) != 0) return errs::path_error("chmod", path, errno);
    VX_RETURN_IF_ERROR(sys::write_all(fd.get(), data, path));
    return fd.close(path);
}

errs::Status OS::Rename(const std::string& from, const std::string& to) { return sys::rename_path(from, to); }

errs::Status OS::Chmod(const std::string& path, mode_t mode) {
    if (::chmod(path.c_str(), mode & 07777) != 0) return errs::path_error("chmod", path, errno);
    return errs::ok();
}

namespace {

// Closes and removes a temporary file on the way out of a write, folding its
// failures into the result only when nothing else is being reported.
errs::Status finish_temp(sys::TempFile& tmp, errs::Status result, std::string_view close_msg,
                         std::string_view remove_msg) {
    // Skipped when the body already closed the descriptor; after an earlier failure the descriptor
    // is closed here. A failed close or unlink replaces the result only when the result is ok, so
    // the first error is the one reported.
    if (tmp.fd.valid()) {
        auto closed = tmp.fd.close(tmp.path);
        if (!closed.ok() && result.ok()) result = errs::wrap_prefix(close_msg, closed.error());
    }
    // After a successful rename the temporary name no longer exists, and ENOENT is ignored. After
    // a failure, this unlink removes the temporary file.
    if (::unlink(tmp.path.c_str()) != 0 && errno != ENOENT && result.ok()) {
        result = errs::wrap_prefix(remove_msg, errs::path_error("remove", tmp.path, errno));
    }
    return result;
}

}  // namespace

errs::Status OS::WriteAtomic(const std::string& path, std::string_view data, mode_t mode) {
    // The rename would swap a device node (/dev/null, /dev/full as root) or a
    // named pipe for a regular file: such a destination is refused, untouched.
    if (sys::holds_special_file(path)) return errs::make("destination " + path + " is not a regular file");
    // The temporary file sits in the destination's own directory, so the rename stays on one
    // filesystem and replaces the destination in one step.
    const std::string parent = paths::dir(path);
    // Missing parents are created 0700, narrowed by the umask as the tests show.
    if (auto st = sys::mkdir_all(parent, 0700); !st.ok()) {
        return errs::wrap_prefix("create parent directory", st.error());
    }
    auto created = sys::create_temp(parent, ".vexamoor-write-*");
    if (!created.ok()) return errs::wrap_prefix("create temporary file", created.error());
    sys::TempFile tmp = std::move(created).value();
    // The order of steps matters. The mode is set before any data is written, and the data is
    // synced before the rename, so the name never points at bytes not yet on disk. The descriptor
    // is closed before the rename. The rename replaces a link at the destination, not the link's
    // target. Each step's error is prefixed with that step's name.
    auto body = [&]() -> errs::Status {
        if (::fchmod(tmp.fd.get(), mode & 07777) != 0) {
            return errs::wrap_prefix("set temporary file mode", errs::path_error("chmod", tmp.path, errno));
        }
        if (auto st = sys::write_all(tmp.fd.get(), data, tmp.path); !st.ok()) {
            return errs::wrap_prefix("write temporary file", st.error());
        }
        if (auto st = sys::fsync_fd(tmp.fd.get(), tmp.path); !st.ok()) {
            return errs::wrap_prefix("sync temporary file", st.error());
        }
        if (auto st = tmp.fd.close(tmp.path); !st.ok()) {
            return errs::wrap_prefix("close temporary file", st.error());
        }
        if (auto st = sys::rename_path(tmp.path, path); !st.ok()) {
            return errs::wrap_prefix("replace destination file", st.error());
        }
        return errs::ok();
    };
    // body runs first, and its status goes to finish_temp, which cleans up whatever body left
    // behind.
    return finish_temp(tmp, body(), "close temporary file", "remove temporary file");
}

errs::Result<std::unique_ptr<ports::ReadableFile>> PrivateReader::Open(const std::string& path) {
    // O_NOFOLLOW refuses a link in the last component with ELOOP. O_NONBLOCK lets a named pipe
    // with no writer open at once, so the pipe reaches the checks below instead of blocking.
    VX_ASSIGN_OR_RETURN(sys::Fd fd, sys::open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    // The checks run on the opened descriptor, so they apply to the very file that will be read.
    if (::fstat(fd.get(), &st) != 0) return errs::path_error("stat", path, errno);
    // The file is refused unless its owner is the real user id, it is regular, and no group or
    // other bit is set. 0640, 0604 and 0660 each have such a bit. A directory or a pipe opens but
    // is refused here.
    if (st.st_uid != ::getuid() || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
        return errs::make("file must be private and owned by the current OS user");
    }
    return std::unique_ptr<ports::ReadableFile>(std::make_unique<sys::File>(std::move(fd), path));
}

errs::Status BinaryInstaller::ReplaceExecutable(const std::string& path, std::string_view data) {
    // An empty image is refused before anything is created or touched.
    if (data.empty()) return errs::make("replacement executable is empty");
    // stat follows a link, so the mode copied below is that of the link's target. The rename then
    // puts a regular file where the link was and leaves the target as it was.
    auto info = sys::stat_path(path);
    if (!info.ok()) return errs::wrap_prefix("stat current executable", info.error());
    if (!info->is_regular()) return errs::make("current executable is not a regular file");
    auto created = sys::create_temp(paths::dir(path), ".vexamoor-update-*");
    if (!created.ok()) return errs::wrap_prefix("create replacement executable", created.error());
    sys::TempFile tmp = std::move(created).value();
    auto body = [&]() -> errs::Status {
        // Only the 0777 bits are copied: 04750 becomes 0750, so set-user-id, set-group-id and
        // sticky bits never carry over to the new image.
        if (::fchmod(tmp.fd.get(), info->mode & 0777) != 0) {
            return errs::wrap_prefix("set replacement executable mode", errs::path_error("chmod", tmp.path, errno));
        }
        if (auto st = sys::write_all(tmp.fd.get(), data, tmp.path); !st.ok()) {
            return errs::wrap_prefix("write replacement executable", st.error());
        }
        if (auto st = sys::fsync_fd(tmp.fd.get(), tmp.path); !st.ok()) {
            return errs::wrap_prefix("sync replacement executable", st.error());
        }
        if (auto st = tmp.fd.close(tmp.path); !st.ok()) {
            return errs::wrap_prefix("close replacement executable", st.error());
        }
        if (auto st = sys::rename_path(tmp.path, path); !st.ok()) {
            return errs::wrap_prefix("atomically replace executable", st.error());
        }
        return errs::ok();
    };
    return finish_temp(tmp, body(), "close replacement executable", "remove replacement executable");
}

}  // namespace vexamoor::filesystem
