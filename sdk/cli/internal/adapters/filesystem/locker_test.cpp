// Tests of the advisory file locks, within one process and between processes.
#include "adapters/filesystem/locker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "errs/syserr.h"
#include "ports/failure.h"
#include "testsupport/fork.h"
#include "testsupport/waits.h"

namespace vexamoor::filesystem {
namespace {

using namespace std::chrono_literals;
using testutil::TempDir;

// A child process that takes the lock, says so on a pipe and holds it until
// killed or until its stdin-like pipe is closed.
class Holder {
public:
    explicit Holder(const std::string& path) {
        int ready[2], go[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) std::abort();
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // An abandoned wait of the parent may still queue on the same
            // lock file: its inherited descriptor would be granted the lock
            // on this child's behalf, and the child would wait on itself.
            testsupport::close_inherited_descriptors({ready[1], go[0]});
            auto lock = NewLocker(10ms).Acquire(ctx::Context::background(), path);
            if (!lock.ok()) ::_exit(3);
            (void)!::write(ready[1], "L", 1);
            char c;
            (void)!::read(go[0], &c, 1);  // returns when the parent closes its end
            ::_exit((*lock)->Release().ok() ? 0 : 4);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1) << "holder did not take the lock";
        ::close(ready[0]);
    }
    ~Holder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (go_ >= 0) ::close(go_);
    }
    // Lets the holder release the lock and exit; returns its exit status.
    int release() {
        ::close(go_);
        go_ = -1;
        return wait();
    }
    int kill() {
        ::kill(pid_, SIGKILL);
        return wait();
    }

private:
    int wait() {
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
        return st;
    }
    pid_t pid_ = -1;
    int go_ = -1;
};

TEST(Locker, AcquireCreatesDirectoryAndPrivateFile) {
    TempDir d;
    testutil::Umask um(022);
    const std::string path = d / "locks/deep/config.lock";
    auto lock = NewLocker(10ms).Acquire(ctx::Context::background(), path);
    ASSERT_TRUE(lock.ok()) << errs::text(lock.error());
    EXPECT_EQ(testutil::perm_of(d / "locks"), 0700u);
    EXPECT_EQ(testutil::perm_of(d / "locks/deep"), 0700u);
    EXPECT_EQ(testutil::perm_of(path), 0600u);
    EXPECT_TRUE((*lock)->Release().ok());
    EXPECT_TRUE(testutil::exists(path));
    auto again = (*lock)->Release();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(errs::text(again.error()).rfind("release file lock: ", 0), 0u);
}

TEST(Locker, EndedContextFailsAtOnceWithoutCreatingTheFile) {
    TempDir d;
    auto c = ctx::Context::background().with_cancel();
    c.cancel();
    const std::string path = d / "sub/x.lock";
    auto lock = NewLocker(10ms).Acquire(c, path);
    ASSERT_FALSE(lock.ok());
    EXPECT_TRUE(errs::is(lock.error(), ports::ErrLockUnavailable()));
    EXPECT_TRUE(errs::is(lock.error(), ctx::Canceled()));
    EXPECT_EQ(errs::text(lock.error()), "lock unavailable: context canceled");
    EXPECT_TRUE(testutil::exists(d / "sub"));
    EXPECT_FALSE(testutil::exists(path));
}

TEST(Locker, BusyLockWaitsForTheDeadlineThenFollowsTheRelease) {
    TempDir d;
    const std::string path = d / "busy.lock";
    Locker locker = NewLocker(10ms);
    Holder holder(path);

    const auto start = std::chrono::steady_clock::now();
    auto busy = locker.Acquire(ctx::Context::background().with_timeout(50ms), path);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(busy.ok());
    EXPECT_TRUE(errs::is(busy.error(), ports::ErrLockUnavailable()));
    EXPECT_TRUE(errs::is(busy.error(), ctx::DeadlineExceeded()));
    EXPECT_EQ(errs::text(busy.error()), "lock unavailable: context deadline exceeded");
    EXPECT_GE(waited, 50ms);

    // A waiter without a deadline keeps trying, and gets the lock once the
    // holder lets go (a waiter that stopped trying is cancelled after a
    // minute).
    std::thread letter_go([&] {
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(holder.release(), 0);
    });
    const ctx::Context waiting = ctx::Context::background().with_cancel();
    errs::Result<std::unique_ptr<ports::Lock>> got = errs::make("not run");
    EXPECT_TRUE(testsupport::ends_within(60s, [&] { got = locker.Acquire(waiting, path); }, [&] { waiting.cancel(); }))
        << "the waiter did not follow the release";
    letter_go.join();
    ASSERT_TRUE(got.ok()) << errs::text(got.error());
    EXPECT_TRUE((*got)->Release().ok());
}

TEST(Locker, TwoHandlesInOneProcessExcludeEachOther) {
    TempDir d;
    Locker locker = NewLocker(10ms);
    auto first = locker.Acquire(ctx::Context::background(), d / "l");
    ASSERT_TRUE(first.ok());
    auto second = locker.Acquire(ctx::Context::background().with_timeout(30ms), d / "l");
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(errs::is(second.error(), ports::ErrLockUnavailable()));
    ASSERT_TRUE((*first)->Release().ok());
    auto third = locker.Acquire(ctx::Context::background().with_timeout(60s), d / "l");
    ASSERT_TRUE(third.ok());
}

TEST(Locker, DeadHolderLeavesNoLockBehind) {
    TempDir d;
    const std::string path = d / "dies.lock";
    Holder holder(path);
    ASSERT_FALSE(NewLocker(10ms).Acquire(ctx::Context::background().with_timeout(30ms), path).ok());
    const int st = holder.kill();
    EXPECT_TRUE(WIFSIGNALED(st));
    auto lock = NewLocker(10ms).Acquire(ctx::Context::background().with_timeout(60s), path);
    ASSERT_TRUE(lock.ok()) << errs::text(lock.error());
    EXPECT_TRUE(testutil::exists(path));
}

TEST(Locker, RacingProcessesNeverLoseAnUpdate) {
    TempDir d;
    const std::string counter = d / "counter";
    const std::string lock_path = d / "counter.lock";
    testutil::write_file(counter, "0");
    constexpr int kProcs = 4, kRounds = 40;
    std::vector<pid_t> kids;
    std::fflush(nullptr);
    for (int p = 0; p < kProcs; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            testsupport::close_inherited_descriptors();
            OS os;
            Locker locker = NewLocker(10ms);
            for (int i = 0; i < kRounds; ++i) {
                auto lock = locker.Acquire(ctx::Context::background().with_timeout(120s), lock_path);
                if (!lock.ok()) ::_exit(2);
                auto text = os.ReadFile(counter);
                if (!text.ok()) ::_exit(3);
                const int n = std::stoi(*text);
                std::this_thread::sleep_for(200us);
                if (!os.WriteAtomic(counter, std::to_string(n + 1), 0600).ok()) ::_exit(4);
                if (!(*lock)->Release().ok()) ::_exit(5);
            }
            ::_exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    }
    EXPECT_EQ(testutil::read_file(counter), std::to_string(kProcs * kRounds));
}

TEST(Locker, LockFileMustBeAPlainFile) {
    // A link in the lock file's place is not followed (nothing is created at
    // its target); a pipe, a device or a directory is refused at once.
    TempDir d;
    Locker locker = NewLocker(10ms);
    ASSERT_EQ(::symlink((d / "target").c_str(), (d / "link.lock").c_str()), 0);
    ASSERT_EQ(::mkfifo((d / "fifo.lock").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/null", (d / "dev.lock").c_str()), 0);
    testutil::mkdir_p(d / "dir.lock");
    struct Case {
        std::string name, reason;
    };
    const Case cases[] = {
        {"link.lock", "too many levels of symbolic links"},
        {"fifo.lock", "not a regular file"},
        {"dev.lock", "too many levels of symbolic links"},
        {"dir.lock", "is a directory"},
    };
    for (const auto& c : cases) {
        // Waiting as for a busy lock would end only with this limit.
        const ctx::Context limited = ctx::Context::background().with_timeout(60s);
        errs::Result<std::unique_ptr<ports::Lock>> got = errs::make("not run");
        EXPECT_TRUE(testsupport::ends_within(70s, [&] { got = locker.Acquire(limited, d / c.name); },
                                             [&] { testsupport::free_fifo_readers(d / c.name); }))
            << c.name << ": blocked on the file";
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(errs::text(got.error()), "acquire file lock: open " + (d / c.name) + ": " + c.reason);
        EXPECT_FALSE(errs::is(got.error(), ports::ErrLockUnavailable())) << c.name;
        EXPECT_FALSE(limited.done()) << c.name << ": waited as for a busy lock";
    }
    EXPECT_FALSE(testutil::exists(d / "target"));
    auto blocking = acquireBlocking(d / "link.lock", ctx::Context::background());
    ASSERT_FALSE(blocking.ok());
    EXPECT_FALSE(testutil::exists(d / "target"));
}

// The blocking wait sits in the kernel's queue without a time limit, yet its
// context ends it (the source lock passes one that SIGINT and SIGTERM end);
// the lock that a given-up wait still obtains later is let go at once.
TEST(Locker, BlockingWaitEndsWithItsContext) {
    TempDir d;
    const std::string path = d / "source.lock";
    const auto queued = [] { return testutil::waiting_for_flock(::getpid()); };
    {
        Holder holder(path);
        const ctx::Context c = ctx::Context::background().with_cancel();
        std::optional<errs::Result<std::unique_ptr<ports::Lock>>> got;
        std::thread waiter([&] { got = acquireBlocking(path, c); });
        EXPECT_TRUE(testutil::eventually(queued)) << "the wait never queued for the lock";
        c.cancel();
        waiter.join();
        ASSERT_FALSE(got->ok());
        EXPECT_EQ(got->error(), ctx::Canceled());
        EXPECT_EQ(holder.release(), 0);
    }
    // The abandoned helper took the lock and let it go: it is free again.
    auto again = NewLocker(10ms).Acquire(ctx::Context::background().with_timeout(60s), path);
    ASSERT_TRUE(again.ok()) << errs::text(again.error());
    ASSERT_TRUE((*again)->Release().ok());

    Holder holder(path);
    std::optional<errs::Result<std::unique_ptr<ports::Lock>>> got;
    std::thread waiter([&] { got = acquireBlocking(path, ctx::Context::background()); });
    EXPECT_TRUE(testutil::eventually(queued));
    EXPECT_EQ(holder.release(), 0);
    waiter.join();
    ASSERT_TRUE(got->ok()) << errs::text(got->error());
    EXPECT_TRUE((**got)->Release().ok());
}

TEST(AcquireExisting, RefusesMissingAndNonRegularFiles) {
    TempDir d;
    Locker locker = NewLocker(10ms);
    auto missing = locker.AcquireExisting(ctx::Context::background(), d / "none.lock");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(errs::is_not_exist(missing.error()));
    EXPECT_EQ(errs::text(missing.error()),
              "inspect existing file lock: lstat " + (d / "none.lock") + ": no such file or directory");
    EXPECT_FALSE(testutil::exists(d / "none.lock"));

    testutil::write_file(d / "real.lock", "");
    ASSERT_EQ(::symlink((d / "real.lock").c_str(), (d / "link.lock").c_str()), 0);
    testutil::mkdir_p(d / "dir.lock");
    ASSERT_EQ(::mkfifo((d / "fifo.lock").c_str(), 0600), 0);
    for (const char* name : {"link.lock", "dir.lock", "fifo.lock"}) {
        auto got = locker.AcquireExisting(ctx::Context::background(), d / name);
        ASSERT_FALSE(got.ok()) << name;
        EXPECT_EQ(errs::text(got.error()), "existing file lock is not a plain regular file") << name;
    }

    auto ok = locker.AcquireExisting(ctx::Context::background(), d / "real.lock");
    ASSERT_TRUE(ok.ok()) << errs::text(ok.error());
    EXPECT_TRUE((*ok)->Release().ok());
}

// Sees the file at `path` opened by anyone once the watch is in place.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Whether it was opened within `limit`.
    bool wait(std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        return fd_ >= 0 && ::poll(&p, 1, int(limit.count())) == 1;
    }

private:
    int fd_;
};

TEST(AcquireExisting, RefusesAFileReplacedWhileWaiting) {
    TempDir d;
    const std::string path = d / "swap.lock";
    testutil::write_file(path, "");
    Holder holder(path);
    Locker locker = NewLocker(10ms);
    errs::Result<std::unique_ptr<ports::Lock>> got = errs::make("not run");
    OpenWatch opened(path);
    std::thread waiter([&] { got = locker.AcquireExisting(ctx::Context::background().with_timeout(60s), path); });
    // The waiter has tried the file's lock (after noting which file it is)
    // before the file is replaced.
    EXPECT_TRUE(opened.wait(60s));
    // Replaced in one step, the way a writer swaps a file in: the path is never
    // missing, so each later attempt finds the new file, not the old one or
    // none at all.
    testutil::write_file(d / "new.lock", "");
    ASSERT_EQ(::rename((d / "new.lock").c_str(), path.c_str()), 0);
    holder.kill();
    waiter.join();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(errs::text(got.error()), "existing file lock changed while acquiring");
    // Nothing is held afterwards.
    auto again = locker.Acquire(ctx::Context::background().with_timeout(60s), path);
    EXPECT_TRUE(again.ok());
}

}  // namespace
}  // namespace vexamoor::filesystem
