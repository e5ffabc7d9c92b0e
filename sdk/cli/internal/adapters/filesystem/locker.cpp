// Advisory whole-file locks between processes.
#include "adapters/filesystem/locker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "adapters/filesystem/paths.h"
#include "adapters/filesystem/sysfile.h"
#include "errs/syserr.h"
#include "ports/failure.h"

namespace vexamoor::filesystem {

namespace {

// "%w: %w": the text of both, both reachable.
class BothError final : public errs::ErrorBase {
public:
    // Joins two errors with ": " and keeps both reachable as causes, e.g. lock unavailable
    // followed by the context's own error.
    BothError(errs::Error a, errs::Error b) : a_(std::move(a)), b_(std::move(b)) {}
    std::string message() const override { return errs::text(a_) + ": " + errs::text(b_); }
    std::vector<errs::Error> causes() const override { return {a_, b_}; }

private:
    errs::Error a_, b_;
};

// Outcome of one try: lock taken, held elsewhere so worth retrying, or a fault that ends the
// polling.
enum class Attempt { Held, Busy, Failed };

// One attempt: open the file and try a non-blocking exclusive lock. A busy
// lock closes the file again.
Attempt try_lock(const std::string& path, int flags, int& fd_out, errs::Error& err) {
    // A lock file is a plain file: a link in its place is not followed and a
    // named pipe is not waited on.
    auto opened = sys::open_regular_nofollow(path, flags, 0600);
    if (!opened.ok()) {
        err = opened.error();
        return Attempt::Failed;
    }
    // The owned descriptor closes itself on every return except the held one, where release hands
    // it to the caller.
    sys::Fd fd = std::move(opened).value();
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            fd_out = fd.release();
            return Attempt::Held;
        }
        // EINTR retries at once; EWOULDBLOCK means another open file description holds the lock.
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return Attempt::Busy;
        err = errs::path_error("flock", path, errno);
        return Attempt::Failed;
    }
}

// Retries every `retry` until the lock is held, a try fails hard, or the context ends; the context
// is checked before each try, so an already-ended context never tries.
errs::Result<std::unique_ptr<ports::Lock>> poll_lock(const ctx::Context& c, std::chrono::nanoseconds retry,
                                                     const std::string& path, int flags) {
    for (;;) {
        if (c.done()) return errs::Error(std::make_shared<BothError>(ports::ErrLockUnavailable(), c.err()));
        int fd = -1;
        errs::Error err;
        switch (try_lock(path, flags, fd, err)) {
            case Attempt::Held:
                return std::unique_ptr<ports::Lock>(std::make_unique<heldLock>(fd));
            case Attempt::Failed:
                return errs::wrap_prefix("acquire file lock", err);
            case Attempt::Busy:
                break;
        }
        c.sleep_for(retry);
    }
}

}  // namespace

Locker NewLocker(std::chrono::nanoseconds retry) { return Locker(retry); }

errs::Result<std::unique_ptr<ports::Lock>> Locker::Acquire(const ctx::Context& c, const std::string& path) {
    if (auto st = sys::mkdir_all(paths::dir(path), 0700); !st.ok()) {
        return errs::wrap_prefix("create lock directory", st.error());
    }
    // Read-only access is enough for flock; O_CREAT makes the lock file when it is missing.
    return poll_lock(c, retry_, path, O_RDONLY | O_CREAT);
}

errs::Result<std::unique_ptr<ports::Lock>> Locker::AcquireExisting(const ctx::Context& c, const std::string& path) {
    // Device and inode are recorded before locking so the locked file can be proved to be the one
    // checked.
    auto before = sys::lstat_path(path);
    if (!before.ok()) return errs::wrap_prefix("inspect existing file lock", before.error());
    if (!before->is_regular()) return errs::make("existing file lock is not a plain regular file");
    // No O_CREAT, so a file that vanished is not recreated; O_NONBLOCK keeps a pipe swapped into
    // its place from blocking the open.
    VX_ASSIGN_OR_RETURN(auto lock, poll_lock(c, retry_, path, O_RDWR | O_NONBLOCK));
    struct stat opened {};
    const bool opened_ok = ::fstat(static_cast<heldLock*>(lock.get())->fd(), &opened) == 0;
    auto after = sys::lstat_path(path);
    // The locked descriptor, the name before and the name after must all show the same device and
    // inode; a rename or replacement in between shows up as a mismatch.
    const bool same = opened_ok && after.ok() && after->is_regular() && opened.st_dev == before->dev &&
                      opened.st_ino == before->ino && after->dev == before->dev && after->ino == before->ino;
    if (!same) {
        (void)lock->Release();
        return errs::make("existing file lock changed while acquiring");
    }
    return lock;
}

heldLock::~heldLock() {
    if (fd_ >= 0) ::close(fd_);
}

errs::Status heldLock::Release() {
    // A second Release reports EBADF instead of closing a descriptor number that may by now belong
    // to something else.
    if (fd_ < 0) return errs::wrap_prefix("release file lock", errs::sys(EBADF));
    const int fd = fd_;
    // Clearing fd_ first keeps the destructor from closing the descriptor again, whatever happens
    // below.
    fd_ = -1;
    errs::Error err;
    if (::flock(fd, LOCK_UN) != 0) err = errs::sys(errno);
    // An unlock error takes precedence over a close error; EINTR from close is not reported.
    if (::close(fd) != 0 && errno != EINTR && !err) err = errs::sys(errno);
    if (err) return errs::wrap_prefix("release file lock", err);
    return errs::ok();
}

// Tries once without blocking first, so an uncontended lock never starts a thread.
errs::Result<std::unique_ptr<ports::Lock>> acquireBlocking(const std::string& path, const ctx::Context& until) {
    VX_ASSIGN_OR_RETURN(sys::Fd fd, sys::open_regular_nofollow(path, O_RDONLY | O_CREAT, 0600));
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            return std::unique_ptr<ports::Lock>(std::make_unique<heldLock>(fd.release()));
        }
        if (errno == EWOULDBLOCK) break;
        if (errno != EINTR) return errs::path_error("flock", path, errno);
    }
    // Held elsewhere. The signal handlers restart an interrupted flock(2), so
    // the blocking wait runs on a helper thread while this one watches
    // `until`. A wait given up leaves the helper behind; should it still get
    // the lock, it lets go at once.
    struct Wait {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        bool abandoned = false;
        int err = 0;
        int fd = -1;
    };
    // Shared ownership keeps the state alive for a detached helper; once abandoned, the helper
    // alone closes the descriptor.
    auto w = std::make_shared<Wait>();
    w->fd = fd.release();
    std::thread helper([w] {
        int err = 0;
        while (::flock(w->fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                err = errno;
                break;
            }
        }
        std::lock_guard lk(w->mu);
        w->done = true;
        w->err = err;
        // Done and abandoned are read and set under the mutex, so either the waiter sees done and
        // keeps the descriptor, or it marked abandoned and the helper closes it, dropping any lock
        // it got.
        if (w->abandoned) ::close(w->fd);
        w->cv.notify_all();
    });
    std::unique_lock lk(w->mu);
    while (!w->done) {
        if (until.done()) {
            w->abandoned = true;
            lk.unlock();
            helper.detach();
            return until.err();
        }
        // Waking every 20 milliseconds bounds how late an ended `until` is noticed.
        w->cv.wait_for(lk, std::chrono::milliseconds(20));
    }
    lk.unlock();
    // done is already set, so the join returns promptly.
    helper.join();
    if (w->err != 0) {
        ::close(w->fd);
        // A failed blocking flock closes the descriptor and returns the error with the path.
        return errs::path_error("flock", path, w->err);
    }
    return std::unique_ptr<ports::Lock>(std::make_unique<heldLock>(w->fd));
}

}  // namespace vexamoor::filesystem
