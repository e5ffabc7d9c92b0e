// Advisory whole-file locks between processes: exclusive flock(2) locks on
// lock files, polled until the caller's context ends. flock is used rather
// than fcntl record locks because the latter vanish when any descriptor of
// the file in the process is closed.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/files.h"

namespace vexamoor::filesystem {

class Locker final : public ports::ExistingLocker {
public:
    explicit Locker(std::chrono::nanoseconds retry) : retry_(retry) {}

    // Takes the exclusive lock on path, creating the file (0600) and its
    // directory (0700) when missing. A symbolic link, a named pipe or any
    // other non-regular file in the lock file's place is refused.
    errs::Result<std::unique_ptr<ports::Lock>> Acquire(const ctx::Context& c, const std::string& path) override;
    // Takes the lock on a lock file that must already exist as a plain regular
    // file, and proves that the file locked is the file that was checked.
    errs::Result<std::unique_ptr<ports::Lock>> AcquireExisting(const ctx::Context& c,
                                                               const std::string& path) override;

    std::chrono::nanoseconds retry() const { return retry_; }

private:
    std::chrono::nanoseconds retry_;
};

// The wiring passes 10 milliseconds.
Locker NewLocker(std::chrono::nanoseconds retry);

// A held lock: the open lock file whose exclusive lock is held. The operating
// system drops the lock when the file is closed or the process ends.
class heldLock final : public ports::Lock {
public:
    explicit heldLock(int fd) : fd_(fd) {}
    heldLock(const heldLock&) = delete;
    heldLock& operator=(const heldLock&) = delete;
    ~heldLock() override;
    errs::Status Release() override;
    // The open lock file, or -1 once released.
    int fd() const { return fd_; }

private:
    int fd_;
};

// Takes the exclusive lock on path (created with 0600 when missing), waiting
// in the kernel's queue for as long as it takes, unless `until` ends first
// (its error then). The caller creates the directory.
errs::Result<std::unique_ptr<ports::Lock>> acquireBlocking(const std::string& path, const ctx::Context& until);

}  // namespace vexamoor::filesystem
