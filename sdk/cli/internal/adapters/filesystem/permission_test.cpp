// Permission rules of the file adapter, checked as an unprivileged user (root
// passes every mode check, so these run in a child that has dropped to
// nobody/nogroup when the test runs as root).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/filesystem/transaction_testutil.h"
#include "errs/syserr.h"

namespace vexamoor::filesystem {
namespace {

using namespace std::chrono_literals;
using testutil::TempDir;
using testutil::W;

// Collects mismatches as text, since the checks run in a child process.
struct Checks {
    // Each failed check adds one line, so an empty string means every check passed. The parent
    // process compares this text with "".
    std::string failures;
    void expect(bool ok, const std::string& what) {
        if (!ok) failures += what + "\n";
    }
    void expect_eq(const std::string& got, const std::string& want, const std::string& what) {
        if (got != want) failures += what + ": got " + got + ", want " + want + "\n";
    }
};

// Mode 0500 lets the owner enter and read the directory but not create entries in it. The atomic
// write must fail at its temporary file and leave the old content in place.
TEST(Unprivileged, WriteAtomicIntoAReadOnlyDirectoryChangesNothing) {
    TempDir d;
    testutil::mkdir_p(d / "ro");
    testutil::write_file(d / "ro/f", "old", 0600);
    // Ownership is handed over before the chmod, so the 0500 mode restricts the same user that
    // later runs the checks.
    testutil::give_to_unprivileged(d.path());
    ::chmod((d / "ro").c_str(), 0500);
    // The lambda runs in the unprivileged child. Its results come back only as the returned text.
    const std::string report = testutil::run_unprivileged([&] {
        Checks c;
        auto st = OS().WriteAtomic(d / "ro/f", "new", 0600);
        c.expect(!st.ok(), "write into read-only directory succeeded");
        if (!st.ok()) {
            c.expect(errs::is_permission(st.error()), "not a permission error: " + errs::text(st.error()));
            // The temporary-name pattern appears literally in the expected message, so the failure
            // happens on the create-exclusive open inside "ro".
            c.expect_eq(errs::text(st.error()),
                        "create temporary file: open " + (d / "ro") + "/.vexamoor-write-*: permission denied",
                        "message");
        }
        c.expect_eq(testutil::read_file(d / "ro/f"), "old", "destination");
        // With "sub" missing, the write has to create a parent directory first. That mkdir is
        // refused, and the error names this step.
        auto parent = OS().WriteAtomic(d / "ro/sub/f", "new", 0600);
        c.expect(!parent.ok() && errs::text(parent.error()).rfind("create parent directory: mkdir ", 0) == 0,
                 "missing parent under read-only directory: " + errs::text(parent.error()));
        return c.failures;
    });
    EXPECT_EQ(report, "");
}

// The file at 0600 is opened by its new owner. After chmod 0000 the same open must fail with a
// permission error, which holds only because the child is not root.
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

        // The lock path needs a "locks" directory under the read-only "ro", so the failure comes
        // from mkdir. The 10ms timeout bounds any waiting.
        auto lock = NewLocker(10ms).Acquire(ctx::Context::background(), d / "ro/locks/a.lock");
        c.expect(!lock.ok(), "lock under read-only directory succeeded");
        if (!lock.ok()) {
            c.expect_eq(errs::text(lock.error()),
                        "create lock directory: mkdir " + (d / "ro/locks") + ": permission denied", "message");
        }
        // Here the lock file would sit directly in "ro", so no directory is created and the open
        // of the lock file is what is refused.
        auto file = NewLocker(10ms).Acquire(ctx::Context::background(), d / "ro/a.lock");
        c.expect(!file.ok() && errs::text(file.error()) ==
                                   "acquire file lock: open " + (d / "ro/a.lock") + ": permission denied",
                 "lock file in read-only directory: " + (file.ok() ? std::string("held") : errs::text(file.error())));
        return c.failures;
    });
    EXPECT_EQ(report, "");
}

// Runs a transaction check as the unprivileged user over d (handed to that
// user first), with the Workspace lock directory under d/cache; returns what
// the check reported.
std::string transaction_checks(const TempDir& d, const std::function<void(Checks&)>& body) {
    // The cache directory is created before the handover so that it also becomes owned by the
    // unprivileged user.
    testutil::mkdir_p(d / "cache", 0700);
    testutil::give_to_unprivileged(d.path());
    return testutil::run_unprivileged([&] {
        Checks c;
        ::setenv("XDG_CACHE_HOME", (d / "cache").c_str(), 1);
        body(c);
        return c.failures;
    });
}

TEST(Unprivileged, JournalThatCannotBeRemovedAfterSuccessDoesNotBlockLaterWrites) {
    TempDir d;
    testutil::mkdir_p(d / "co");
    const std::string root = d / "co";
    const std::string report = transaction_checks(d, [&](Checks& c) {
        Hooks hooks;
        // Once the hook sees 2, the transactions directory is made read-only. This keeps the
        // journal file "current" from being removed when the commit finishes.
        hooks.afterPromote = [&](int n) {
            if (n == 2) ::chmod((root + "/.vexamoor/transactions").c_str(), 0500);
        };
        auto st = OS(hooks).WriteFilesAtomic(root, {W(root + "/a", "A"), W(root + "/b", "B")});
        // The commit itself must still succeed even though its journal stays on disk.
        c.expect(st.ok(), "commit whose journal cannot be removed failed: " + (st.ok() ? "" : errs::text(st.error())));
        c.expect(testutil::exists(root + "/.vexamoor/transactions/current"), "journal was removed after all");
        ::chmod((root + "/.vexamoor/transactions").c_str(), 0700);
        // After the directory is writable again, a later write must go ahead, clear the leftover
        // journal, and keep "b" as committed rather than rolling it back.
        auto next = OS().WriteFilesAtomic(root, {W(root + "/a", "A2")});
        c.expect(next.ok(), "next write blocked: " + (next.ok() ? "" : errs::text(next.error())));
        c.expect_eq(testutil::read_file(root + "/a"), "A2", "a");
        c.expect_eq(testutil::read_file(root + "/b"), "B", "b");
        c.expect(!testutil::exists(root + "/.vexamoor/transactions/current"), "journal left after the next write");
    });
    EXPECT_EQ(report, "");
}

TEST(Unprivileged, PromotionRefusedByTheFileSystemRollsBack) {
    TempDir d;
    testutil::mkdir_p(d / "co/ro");
    testutil::write_file(d / "co/ro/f", "old f", 0644);
    const std::string root = d / "co";
    const std::string report = transaction_checks(d, [&](Checks& c) {
        const testutil::Tree before = testutil::tree_of(root);
        Hooks hooks;
        // "ro" becomes read-only only after staging, just before commit. This way the failure
        // happens while destinations are being promoted.
        hooks.beforeCommit = [&] { ::chmod((root + "/ro").c_str(), 0500); };
        // "a" is promoted first, then removing ro/f is refused.
        auto st = OS(hooks).WriteFilesAtomic(root, {W(root + "/a", "A"), W(root + "/ro/f", "new f")});
        ::chmod((root + "/ro").c_str(), 0755);
        // "<ok>" stands in for a success, so an unexpected success shows up as a message mismatch.
        c.expect_eq(st.ok() ? "<ok>" : errs::text(st.error()),
                    "remove old destination " + root + "/ro/f: remove " + root + "/ro/f: permission denied", "message");
        c.expect(!st.ok() && errs::is_permission(st.error()), "not a permission error");
        // The tree must match its state before the write, so "a", which was already promoted, was
        // rolled back.
        c.expect_eq(testutil::describe(testutil::tree_of(root)), testutil::describe(before), "checkout");
        c.expect(!testutil::exists(root + "/.vexamoor/transactions/current"), "journal left behind");
    });
    EXPECT_EQ(report, "");
}

TEST(Unprivileged, RecoveryThatCannotRestoreKeepsTheJournalUntilItCan) {
    TempDir d;
    testutil::mkdir_p(d / "co/docs");
    testutil::write_file(d / "co/docs/guide", "old guide", 0644);
    const std::string root = d / "co";
    const std::string report = transaction_checks(d, [&](Checks& c) {
        const testutil::Tree before = testutil::tree_of(root);
        std::string detail;
        // The commit process is killed at the named point on its first occurrence, which leaves a
        // journal for recovery. The detail string explains a commit that was not killed.
        c.expect(testutil::killed_at("promotion synced 0000", 1,
                                     [&](OS& os) {
                                         auto st = os.WriteFilesAtomic(root, {W(root + "/docs/guide", "new guide"),
                                                                              W(root + "/docs/new", "n")});
                                         return st.ok() ? std::string("finished") : errs::text(st.error());
                                     },
                                     &detail),
                 "commit was not killed: " + detail);
        ::chmod((root + "/docs").c_str(), 0500);
        // With "docs" read-only, recovery cannot remove the promoted "guide". It must fail with
        // this message and keep the journal.
        auto rec = OS().RecoverFilesAtomic(root);
        c.expect_eq(rec.ok() ? "<ok>" : errs::text(rec.error()),
                    "remove promoted destination docs/guide during recovery: remove " + root +
                        "/docs/guide: permission denied",
                    "message");
        c.expect(testutil::exists(root + "/.vexamoor/transactions/current"), "journal dropped after a failed restore");
        ::chmod((root + "/docs").c_str(), 0755);
        rec = OS().RecoverFilesAtomic(root);
        // After "docs" is writable again, recovery must succeed and report true, and the tree must
        // return to its original state.
        c.expect(rec.ok() && *rec, "second recovery: " + (rec.ok() ? std::string("false") : errs::text(rec.error())));
        c.expect_eq(testutil::describe(testutil::tree_of(root)), testutil::describe(before), "checkout");
    });
    EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace vexamoor::filesystem
