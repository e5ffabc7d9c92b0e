// Permission rules of the file adapter, checked as an unprivileged user (root
// passes every mode check, so these run in a child that has dropped to
// nobody/nogroup when the test runs as root).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "errs/syserr.h"

namespace vexamoor::filesystem {
namespace {

using namespace std::chrono_literals;
using testutil::TempDir;

// Collects mismatches as text, since the checks run in a child process.
struct Checks {
    std::string failures;
    void expect(bool ok, const std::string& what) {
        if (!ok) failures += what + "\n";
    }
    void expect_eq(const std::string& got, const std::string& want, const std::string& what) {
        if (got != want) failures += what + ": got " + got + ", want " + want + "\n";
    }
};

TEST(Unprivileged, WriteAtomicIntoAReadOnlyDirectoryChangesNothing) {
    TempDir d;
    testutil::mkdir_p(d / "ro");
    testutil::write_file(d / "ro/f", "old", 0600);
    testutil::give_to_unprivileged(d.path());
    ::chmod((d / "ro").c_str(), 0500);
    const std::string report = testutil::run_unprivileged([&] {
        Checks c;
        auto st = OS().WriteAtomic(d / "ro/f", "new", 0600);
        c.expect(!st.ok(), "write into read-only directory succeeded");
        if (!st.ok()) {
            c.expect(errs::is_permission(st.error()), "not a permission error: " + errs::text(st.error()));
            c.expect_eq(errs::text(st.error()),
                        "create temporary file: open " + (d / "ro") + "/.vexamoor-write-*: permission denied",
                        "message");
        }
        c.expect_eq(testutil::read_file(d / "ro/f"), "old", "destination");
        auto parent = OS().WriteAtomic(d / "ro/sub/f", "new", 0600);
        c.expect(!parent.ok() && errs::text(parent.error()).rfind("create parent directory: mkdir ", 0) == 0,
                 "missing parent under read-only directory: " + errs::text(parent.error()));
        return c.failures;
    });
    EXPECT_EQ(report, "");
}

TEST(Unprivileged, PrivateReaderAndLocksRespectModes) {
    TempDir d;
    testutil::write_file(d / "mine", "x", 0600);
    testutil::mkdir_p(d / "ro", 0755);
    testutil::give_to_unprivileged(d.path());
    ::chmod((d / "ro").c_str(), 0500);
    const std::string report = testutil::run_unprivileged([&] {
        Checks c;
        auto mine = PrivateReader().Open(d / "mine");
        c.expect(mine.ok(), "own private file refused: " + (mine.ok() ? "" : errs::text(mine.error())));
        ::chmod((d / "mine").c_str(), 0000);
        auto unreadable = PrivateReader().Open(d / "mine");
        c.expect(!unreadable.ok() && errs::is_permission(unreadable.error()),
                 "unreadable file: " + (unreadable.ok() ? std::string("opened") : errs::text(unreadable.error())));

        auto lock = NewLocker(10ms).Acquire(ctx::Context::background(), d / "ro/locks/a.lock");
        c.expect(!lock.ok(), "lock under read-only directory succeeded");
        if (!lock.ok()) {
            c.expect_eq(errs::text(lock.error()),
                        "create lock directory: mkdir " + (d / "ro/locks") + ": permission denied", "message");
        }
        auto file = NewLocker(10ms).Acquire(ctx::Context::background(), d / "ro/a.lock");
        c.expect(!file.ok() && errs::text(file.error()) ==
                                   "acquire file lock: open " + (d / "ro/a.lock") + ": permission denied",
                 "lock file in read-only directory: " + (file.ok() ? std::string("held") : errs::text(file.error())));
        return c.failures;
    });
    EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace vexamoor::filesystem
