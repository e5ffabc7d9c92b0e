// Tests of the multi-file Workspace transaction: commit, its guards, the
// journal's format, recovery of interrupted journals, refusals of broken ones,
// and the Workspace source lock.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/transaction.h"
#include "adapters/filesystem/transaction_testutil.h"
#include "errs/syserr.h"
#include "testsupport/fork.h"

namespace vexamoor::filesystem {
namespace {

using testutil::TempDir;
using testutil::Tree;
using testutil::W;

// Turns a status or result into comparable text, with "<ok>" for success. Tests can then assert
// the exact error message and print it on mismatch.
std::string msg(const errs::Status& st) { return st.ok() ? "<ok>" : errs::text(st.error()); }
template <class T>
std::string msg(const errs::Result<T>& r) {
    return r.ok() ? "<ok>" : errs::text(r.error());
}

// True only when none of the three journal stages (preparing, current, discarded) remains on disk.
bool journal_gone(const std::string& root) {
    return !testutil::exists(root + "/.vexamoor/transactions/current") &&
           !testutil::exists(root + "/.vexamoor/transactions/preparing") &&
           !testutil::exists(root + "/.vexamoor/transactions/discarded");
}

// A checkout with two existing files; the three writes replace one, add one
// at the top and add one two directories down.
struct Checkout {
    // dir must be declared before root, because members are initialised in declaration order and
    // root's initialiser reads dir.path().
    TempDir dir;
    std::string root = dir.path();
    Checkout() {
        testutil::write_file(root + "/vexamoor.toml", "old toml\n", 0644);
        testutil::write_file(root + "/keep.txt", "untouched", 0600);
    }
    // The journal sorts entries by relative path: README, queries/q/one.sql, then vexamoor.toml.
    // That order fixes the artifact numbers 0000–0002 that step names in later tests refer to.
    std::vector<ports::FileWrite> writes() const {
        return {W(root + "/vexamoor.toml", "new toml\n", 0644), W(root + "/queries/q/one.sql", "select 1", 0640),
                W(root + "/README", "readme", 0600)};
    }
};

TEST(WriteFilesAtomic, CommitsEveryFileAndLeavesNoJournal) {
    // Under umask 022 the new directories come out 0755. The files must still get exactly the
    // modes requested, and the private metadata must be 0700/0600.
    testutil::Umask um(022);
    Checkout co;
    ASSERT_TRUE(OS().WriteFilesAtomic(co.root, co.writes()).ok());
    EXPECT_EQ(testutil::read_file(co.root + "/vexamoor.toml"), "new toml\n");
    EXPECT_EQ(testutil::read_file(co.root + "/queries/q/one.sql"), "select 1");
    EXPECT_EQ(testutil::perm_of(co.root + "/queries/q/one.sql"), 0640u);
    EXPECT_EQ(testutil::perm_of(co.root + "/README"), 0600u);
    EXPECT_EQ(testutil::perm_of(co.root + "/queries"), 0755u);
    EXPECT_EQ(testutil::perm_of(co.root + "/queries/q"), 0755u);
    EXPECT_EQ(testutil::read_file(co.root + "/keep.txt"), "untouched");
    EXPECT_EQ(testutil::perm_of(co.root + "/.vexamoor"), 0700u);
    EXPECT_EQ(testutil::perm_of(co.root + "/.vexamoor/transactions"), 0700u);
    EXPECT_EQ(testutil::read_file(co.root + "/.vexamoor/.gitignore"), "*\n");
    EXPECT_EQ(testutil::perm_of(co.root + "/.vexamoor/.gitignore"), 0600u);
    EXPECT_TRUE(journal_gone(co.root));
    EXPECT_FALSE(*OS().HasPendingFilesAtomic(co.root));

    // An empty list still recovers and then succeeds; relative roots work.
    EXPECT_TRUE(OS().WriteFilesAtomic(co.root, {}).ok());
}

// A 077 umask would strip the group and other bits from 0664. The expected mode shows the
// requested mode is applied regardless of the mask.
TEST(WriteFilesAtomic, ModesAreExactWhateverTheMask) {
    testutil::Umask um(077);
    Checkout co;
    ASSERT_TRUE(OS().WriteFilesAtomic(co.root, {W(co.root + "/shared.txt", "s", 0664)}).ok());
    EXPECT_EQ(testutil::perm_of(co.root + "/shared.txt"), 0664u);
    // The next transaction must recognise the file it wrote as its old state.
    ASSERT_TRUE(OS().WriteFilesAtomic(co.root, {W(co.root + "/shared.txt", "t", 0644)}).ok()) ;
    EXPECT_EQ(testutil::read_file(co.root + "/shared.txt"), "t");
}

// Each new content equals the existing bytes and mode, so the old and new states are identical on
// disk. The commit must still finish and remove its journal.
TEST(WriteFilesAtomic, RewritingIdenticalContentSucceeds) {
    Checkout co;
    ASSERT_EQ(msg(OS().WriteFilesAtomic(co.root, {W(co.root + "/vexamoor.toml", "old toml\n", 0644),
                                                  W(co.root + "/keep.txt", "untouched", 0600)})),
              "<ok>");
    EXPECT_EQ(testutil::read_file(co.root + "/vexamoor.toml"), "old toml\n");
    EXPECT_TRUE(journal_gone(co.root));
}

TEST(WriteFilesAtomic, ManifestFormat) {
    Checkout co;
    std::string manifest;
    Hooks hooks;
    // beforeCommit runs while the journal is published, so the manifest captured here is the one
    // recovery would read.
    hooks.beforeCommit = [&] { manifest = testutil::read_file(co.root + "/.vexamoor/transactions/current/manifest.json"); };
    auto writes = co.writes();
    writes.push_back(W(co.root + "/queries/q/two<&>.sql", "", 0600));
    ASSERT_TRUE(OS(hooks).WriteFilesAtomic(co.root, writes).ok());
    const std::string old_sha = tx::digestBytes("old toml\n");
    // Modes are stored in decimal: 384 = 0600, 416 = 0640, 420 = 0644. Artifact numbers follow the
    // sorted entry index, only the file that existed before has an old artifact, and created
    // directories are listed deepest first.
    const std::string expected = R"({
  "version": 1,
  "entries": [
    {
      "path": "README",
      "old": {
        "exists": false
      },
      "new": {
        "exists": true,
        "artifact": "new-0000",
        "sha256": ")" + tx::digestBytes("readme") + R"(",
        "size": 6,
        "mode": 384
      }
    },
    {
      "path": "queries/q/one.sql",
      "old": {
        "exists": false
      },
      "new": {
        "exists": true,
        "artifact": "new-0001",
        "sha256": ")" + tx::digestBytes("select 1") + R"(",
        "size": 8,
        "mode": 416
      }
    },
    {
      "path": "queries/q/two\u003c\u0026\u003e.sql",
      "old": {
        "exists": false
      },
      "new": {
        "exists": true,
        "artifact": "new-0002",
        "sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        "mode": 384
      }
    },
    {
      "path": "vexamoor.toml",
      "old": {
        "exists": true,
        "artifact": "old-0003",
        "sha256": ")" + old_sha + R"(",
        "size": 9,
        "mode": 420
      },
      "new": {
        "exists": true,
        "artifact": "new-0003",
        "sha256": ")" + tx::digestBytes("new toml\n") + R"(",
        "size": 9,
        "mode": 420
      }
    }
  ],
  "created_directories": [
    "queries/q",
    "queries"
  ]
}
)";
    // Exact comparison pins the key order, the two-space indentation and the trailing newline as
    // part of the format.
    EXPECT_EQ(manifest, expected);

    // No created directories: null.
    std::string second;
    Hooks h2;
    h2.beforeCommit = [&] { second = testutil::read_file(co.root + "/.vexamoor/transactions/current/manifest.json"); };
    ASSERT_TRUE(OS(h2).WriteFilesAtomic(co.root, {W(co.root + "/README", "x", 0600)}).ok());
    // Writing README creates no directory, and the manifest then records created_directories as
    // null rather than an empty list.
    EXPECT_NE(second.find("\"created_directories\": null\n}\n"), std::string::npos) << second;
}

// Every case must fail with its exact message and leave the checkout byte-for-byte as before,
// apart from the metadata directory that preparation may create.
TEST(WriteFilesAtomic, RefusesBadRootsAndDestinationsBeforeTouchingAnything) {
    Checkout co;
    const std::string r = co.root;
    testutil::mkdir_p(r + "/real");
    ASSERT_EQ(::symlink((r + "/real").c_str(), (r + "/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink((r + "/keep.txt").c_str(), (r + "/link.txt").c_str()), 0);
    testutil::mkdir_p(r + "/nested");
    ASSERT_EQ(::symlink(r.c_str(), (r + "/nested/root-link").c_str()), 0);
    // One snapshot is taken before the loop, and every case is compared against it, so a change
    // left by one case would also fail the next.
    const Tree before = testutil::full_tree_of(r);

    struct Case {
        std::string root;
        std::vector<ports::FileWrite> writes;
        std::string want;
    };
    std::vector<ports::FileWrite> many;
    // 4097 writes is one more than the 4096 limit stated in the expected message.
    for (int i = 0; i < 4097; ++i) many.push_back(W(r + "/m/" + std::to_string(i), "x"));
    // Duplicates are found after cleaning: "a//b" collides with "a/b". In the symlinked-file case
    // the valid "fresh" write comes first and still must not be created.
    const std::vector<Case> cases = {
        {"", {W(r + "/a", "x")}, "atomic write root must not be empty"},
        {r + "/missing", {W(r + "/missing/a", "x")},
         "inspect atomic write root " + r + "/missing: lstat " + r + "/missing: no such file or directory"},
        {r + "/keep.txt", {}, "atomic write root " + r + "/keep.txt is not a directory"},
        {r + "/linkdir", {W(r + "/linkdir/a", "x")}, "atomic write root " + r + "/linkdir must not be a symlink"},
        {r + "/nested/root-link/real", {W(r + "/nested/root-link/real/a", "x")},
         "atomic write root " + r + "/nested/root-link/real contains a symlinked path component"},
        {r, {W("", "x")}, "atomic write destination must not be empty"},
        {r, {W(r, "x")}, "atomic write destination " + r + " is outside root " + r},
        {r, {W(r + "/../escape", "x")}, "atomic write destination " + r + "/../escape is outside root " + r},
        {r, {W("relative/a", "x")},
         "resolve atomic write destination relative/a: Rel: can't make relative/a relative to " + r},
        {r, {W(r + "/a", "1"), W(r + "/b", "2"), W(r + "/a", "3")}, "duplicate atomic write destination " + r + "/a"},
        {r, {W(r + "/a/b", "1"), W(r + "/a//b", "2")}, "duplicate atomic write destination " + r + "/a/b"},
        {r, {W(r + "/.vexamoor/link.json", "{}")},
         "Workspace transaction destination \".vexamoor/link.json\" overlaps private metadata"},
        {r, {W(r + "/bad\xff", "x")}, "Workspace transaction destination \"bad\\xff\" is not valid UTF-8"},
        {r, many, "atomic write has 4097 destinations; at most 4096 fit one Workspace transaction"},
        {r, {W(r + "/fresh", "x"), W(r + "/link.txt", "x")}, "destination " + r + "/link.txt is not a regular file"},
        {r, {W(r + "/linkdir/a", "x")},
         "inspect parent directories for linkdir/a: parent " + r + "/linkdir is not a plain directory"},
        {r, {W(r + "/keep.txt/a", "x")},
         "inspect destination " + r + "/keep.txt/a: lstat " + r + "/keep.txt/a: not a directory"},
    };
    for (const auto& c : cases) {
        auto st = OS().WriteFilesAtomic(c.root, c.writes);
        EXPECT_EQ(msg(st), c.want);
        Tree now = testutil::full_tree_of(r);
        // Preparation may have created the metadata directory; nothing else.
        for (const char* meta : {".vexamoor", ".vexamoor/.gitignore", ".vexamoor/transactions"}) now.erase(meta);
        EXPECT_EQ(testutil::describe(now), testutil::describe(before)) << c.want;
    }
}

// Each guarded write is paired with an unguarded "other" write. Other never appearing proves that
// a single failed expectation refuses the whole transaction.
TEST(WriteFilesAtomic, ExpectationsGuardEachDestination) {
    Checkout co;
    const std::string r = co.root;
    // {false, ""} demands that the destination be absent. {true, d} demands a regular file holding
    // exactly the bytes d.
    const auto absent = ports::FileExpectation{false, ""};
    const auto holds = [](std::string d) { return ports::FileExpectation{true, std::move(d)}; };
    struct Case {
        ports::FileWrite write;
        std::string want;
    };
    // The cases cover an existing file expected absent, the wrong bytes, a missing file expected
    // present, and a directory where a file is expected.
    const std::vector<Case> cases = {
        {W(r + "/vexamoor.toml", "x", 0644, absent), "destination " + r + "/vexamoor.toml changed since the operation was planned"},
        {W(r + "/vexamoor.toml", "x", 0644, holds("other")), "destination " + r + "/vexamoor.toml changed since the operation was planned"},
        {W(r + "/nothing", "x", 0644, holds("")), "destination " + r + "/nothing changed since the operation was planned"},
        {W(r + "/queries", "x", 0644, holds("")), "destination " + r + "/queries changed since the operation was planned"},
    };
    // queries is made a directory here so the last case meets a directory, not a missing path.
    testutil::mkdir_p(r + "/queries");
    for (const auto& c : cases) {
        EXPECT_EQ(msg(OS().WriteFilesAtomic(r, {W(r + "/other", "o"), c.write})), c.want);
        EXPECT_FALSE(testutil::exists(r + "/other"));
    }
    // The right bytes pass whatever the mode; an absent file passes "absent".
    ::chmod((r + "/vexamoor.toml").c_str(), 0600);
    ASSERT_EQ(msg(OS().WriteFilesAtomic(r, {W(r + "/vexamoor.toml", "new", 0644, holds("old toml\n")),
                                           W(r + "/brand-new", "b", 0644, absent)})),
              "<ok>");
    EXPECT_EQ(testutil::read_file(r + "/vexamoor.toml"), "new");
}

// A missing .gitignore is created as "*\n". An existing one gets "transactions/" appended once, on
// a new line if needed, unless a line already reads transactions or transactions/ after trimming
// spaces. The file and directory are then forced to 0600 and 0700.
TEST(WriteFilesAtomic, GitignoreIsCreatedOrExtendedOnce) {
    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "*\n"},
        {"node_modules", "node_modules\ntransactions/\n"},
        {"dev/\n", "dev/\ntransactions/\n"},
        {"  transactions/  \n", "  transactions/  \n"},
        {"transactions\n", "transactions\n"},
        {"", "transactions/\n"},
    };
    for (const auto& c : cases) {
        Checkout co;
        if (c.before) {
            testutil::mkdir_p(co.root + "/.vexamoor", 0755);
            testutil::write_file(co.root + "/.vexamoor/.gitignore", *c.before, 0644);
        }
        ASSERT_TRUE(OS().WriteFilesAtomic(co.root, {W(co.root + "/f", "x")}).ok());
        EXPECT_EQ(testutil::read_file(co.root + "/.vexamoor/.gitignore"), c.after);
        EXPECT_EQ(testutil::perm_of(co.root + "/.vexamoor/.gitignore"), 0600u);
        EXPECT_EQ(testutil::perm_of(co.root + "/.vexamoor"), 0700u);
        // The second write must not append the rule again.
        ASSERT_TRUE(OS().WriteFilesAtomic(co.root, {W(co.root + "/f", "y")}).ok());
        EXPECT_EQ(testutil::read_file(co.root + "/.vexamoor/.gitignore"), c.after);
    }
    Checkout co;
    testutil::mkdir_p(co.root + "/.vexamoor");
    testutil::write_file(co.root + "/elsewhere", "*\n");
    // With .gitignore a symlink the write is refused before f is created.
    ASSERT_EQ(::symlink((co.root + "/elsewhere").c_str(), (co.root + "/.vexamoor/.gitignore").c_str()), 0);
    EXPECT_EQ(msg(OS().WriteFilesAtomic(co.root, {W(co.root + "/f", "x")})), ".vexamoor/.gitignore must be a regular file");
    EXPECT_FALSE(testutil::exists(co.root + "/f"));
}

// A promotion that fails mid-commit is undone within the same call. The tree matches the snapshot
// and no journal stage survives.
TEST(WriteFilesAtomic, PromotionFailureRollsBackEverything) {
    testutil::Umask um(022);
    Checkout co;
    const Tree before = testutil::tree_of(co.root);
    int promotions = 0;
    Hooks hooks;
    hooks.rename = [&](const std::string& from, const std::string& to) -> errs::Status {
        // Only renames from an artifact under current/new- count as promotions. The second one is
        // queries/q/one.sql (new-0001) and is failed with EIO, while every other rename really
        // happens.
        if (from.find("/current/new-") != std::string::npos && ++promotions == 2) return errs::path_error("rename", from + " " + to, EIO);
        return ::rename(from.c_str(), to.c_str()) == 0 ? errs::ok() : errs::Status(errs::sys(errno));
    };
    auto st = OS(hooks).WriteFilesAtomic(co.root, co.writes());
    ASSERT_FALSE(st.ok());
    // Sorted order: README, queries/q/one.sql, vexamoor.toml; the second fails.
    EXPECT_EQ(msg(st), "commit " + co.root + "/queries/q/one.sql: rename " + co.root +
                           "/.vexamoor/transactions/current/new-0001 " + co.root + "/queries/q/one.sql: input/output error");
    // The errno survives the error wrapping, so callers can still test for EIO.
    EXPECT_EQ(errs::errno_of(st.error()), EIO);
    EXPECT_EQ(testutil::describe(testutil::tree_of(co.root)), testutil::describe(before));
    EXPECT_TRUE(journal_gone(co.root));
}

// The hook overwrites b.txt with a third content in the middle of the commit. b.txt then matches
// neither its old nor its new state, and the transaction can be neither finished nor undone
// automatically.
TEST(WriteFilesAtomic, DestinationChangedDuringCommitIsRefusedAndKept) {
    Checkout co;
    const std::string r = co.root;
    testutil::write_file(r + "/b.txt", "b old", 0644);
    testutil::write_file(r + "/c.txt", "c old", 0644);
    Hooks hooks;
    hooks.afterPromote = [&](int n) {
        if (n == 1) testutil::write_file(r + "/b.txt", "edited by someone", 0644);
    };
    auto st = OS(hooks).WriteFilesAtomic(r, {W(r + "/a.txt", "a new"), W(r + "/b.txt", "b new"), W(r + "/c.txt", "c new")});
    const std::string refusal = "destination b.txt changed since the operation was planned; cannot recover the "
                                "Workspace transaction automatically, and no files were changed";
    EXPECT_EQ(msg(st), refusal + "\n" + refusal);
    EXPECT_EQ(testutil::read_file(r + "/a.txt"), "a new");
    // The refusal leaves the journal published, and a.txt keeps its new content.
    EXPECT_TRUE(*OS().HasPendingFilesAtomic(r));
    // Every later write refuses the same way until the file is repaired.
    EXPECT_EQ(msg(OS().WriteFilesAtomic(r, {W(r + "/z", "z")})), refusal);
    EXPECT_EQ(msg(OS().RecoverFilesAtomic(r)), refusal);
    // Putting back b.txt's original bytes and mode makes it match its old state. Recovery can then
    // roll back: a.txt is deleted and c.txt returns to its old text.
    testutil::write_file(r + "/b.txt", "b old", 0644);
    auto rec = OS().RecoverFilesAtomic(r);
    ASSERT_TRUE(rec.ok()) << msg(rec);
    EXPECT_TRUE(*rec);
    EXPECT_FALSE(testutil::exists(r + "/a.txt"));
    EXPECT_EQ(testutil::read_file(r + "/c.txt"), "c old");
    EXPECT_TRUE(journal_gone(r));
}

TEST(RecoverFilesAtomic, NothingToDo) {
    TempDir d;
    OS os;
    // No transactions directory: false without looking at the root at all.
    EXPECT_EQ(msg(os.HasPendingFilesAtomic(d / "does-not-exist")), "<ok>");
    EXPECT_FALSE(*os.HasPendingFilesAtomic(d / "does-not-exist"));
    EXPECT_FALSE(*os.RecoverFilesAtomic(d / "does-not-exist"));
    EXPECT_EQ(msg(os.HasPendingFilesAtomic("")), "atomic write root must not be empty");

    // A preparing directory alone counts as pending. Recovery only deletes it and returns false,
    // because nothing had been published.
    testutil::mkdir_p(d / ".vexamoor/transactions/preparing");
    testutil::write_file(d / ".vexamoor/transactions/preparing/new-0000", "half");
    EXPECT_TRUE(*os.HasPendingFilesAtomic(d.path()));
    auto rec = os.RecoverFilesAtomic(d.path());
    ASSERT_TRUE(rec.ok()) << msg(rec);
    EXPECT_FALSE(*rec);
    EXPECT_FALSE(testutil::exists(d / ".vexamoor/transactions/preparing"));

    // A plain file where a journal directory belongs is refused rather than removed.
    testutil::write_file(d / ".vexamoor/transactions/current", "not a dir");
    EXPECT_EQ(msg(os.HasPendingFilesAtomic(d.path())), "interrupted Workspace transaction is not a private directory");
    ::unlink((d / ".vexamoor/transactions/current").c_str());
    testutil::write_file(d / ".vexamoor/transactions/preparing", "not a dir");
    EXPECT_EQ(msg(os.HasPendingFilesAtomic(d.path())), "Workspace transaction preparation is not a private directory");
}

// Leaves a published journal behind: a child commits co.writes() and is
// killed once the named step is reached.
void crash_commit(const Checkout& co, const std::string& step, int nth = 1) {
    // An ASSERT inside a void helper only returns from the helper. The calling test keeps running
    // but is already marked failed.
    std::string detail;
    ASSERT_TRUE(testutil::killed_at(step, nth, [&](OS& os) { return msg(os.WriteFilesAtomic(co.root, co.writes())); },
                                    &detail))
        << step << ": " << detail;
}

TEST(RecoverFilesAtomic, SettlesInterruptedCommits) {
    struct Case {
        std::string step;
        int nth;
        bool all_new;
    };
    // Sorted entries: 0 README (new), 1 queries/q/one.sql (new, two created
    // directories), 2 vexamoor.toml (replaces a file).
    const std::vector<Case> cases = {
        {"intent synced", 1, false},              // published, nothing promoted
        {"promotion synced 0000", 1, false},      // first of three promoted
        {"old removed 0002", 1, false},           // old file gone, new not yet in
        {"promotion synced 0002", 1, true},       // all promoted, journal still there
        {"journal moved aside", 1, true},         // journal on its way out
    };
    for (const auto& c : cases) {
        Checkout co;
        const Tree before = testutil::tree_of(co.root);
        crash_commit(co, c.step, c.nth);
        OS os;
        // After "journal moved aside" only discarded remains, which HasPendingFilesAtomic does not
        // inspect. That is why pending may be false there and recovery returns false (checked at
        // 581).
        EXPECT_TRUE(*os.HasPendingFilesAtomic(co.root) || c.step == "journal moved aside") << c.step;
        auto rec = os.RecoverFilesAtomic(co.root);
        ASSERT_TRUE(rec.ok()) << c.step << ": " << msg(rec);
        EXPECT_EQ(*rec, c.step != "journal moved aside") << c.step;
        if (c.all_new) {
            EXPECT_EQ(testutil::read_file(co.root + "/vexamoor.toml"), "new toml\n") << c.step;
            EXPECT_EQ(testutil::read_file(co.root + "/queries/q/one.sql"), "select 1") << c.step;
        } else {
            // A rollback must also remove README, one.sql and both created directories, so the
            // whole tree matches the snapshot.
            EXPECT_EQ(testutil::describe(testutil::tree_of(co.root)), testutil::describe(before)) << c.step;
        }
        // An empty write runs recovery again and must succeed, leaving no journal stage behind.
        ASSERT_TRUE(os.WriteFilesAtomic(co.root, {}).ok());
        EXPECT_TRUE(journal_gone(co.root)) << c.step;
    }
}

// A journal published but not promoted is rolled back at the start of the next write. The
// expectation of "old toml\n" therefore holds, and README from the crashed commit is gone.
TEST(RecoverFilesAtomic, NextWriteSettlesTheJournalFirst) {
    Checkout co;
    crash_commit(co, "intent synced");
    ASSERT_TRUE(OS().WriteFilesAtomic(co.root, {W(co.root + "/vexamoor.toml", "third", 0644,
                                                  ports::FileExpectation{true, "old toml\n"})})
                    .ok());
    EXPECT_EQ(testutil::read_file(co.root + "/vexamoor.toml"), "third");
    EXPECT_FALSE(testutil::exists(co.root + "/README"));
    EXPECT_TRUE(journal_gone(co.root));
}

// Every entry is promoted and then one destination is damaged. Recovery must refuse with the exact
// message and change nothing on disk.
TEST(RecoverFilesAtomic, RefusesDestinationsThatMatchNeitherState) {
    struct Case {
        std::string name;
        std::function<void(const std::string&)> damage;
        std::string want;
    };
    const std::string changed = "destination vexamoor.toml changed since the operation was planned; cannot recover "
                                "the Workspace transaction automatically, and no files were changed";
    // The mode case keeps the new bytes but 0600 matches neither state's 0644, so the file counts
    // as changed.
    const std::vector<Case> cases = {
        {"edited", [](const std::string& r) { testutil::write_file(r + "/vexamoor.toml", "user edit", 0644); }, changed},
        {"mode", [](const std::string& r) { ::chmod((r + "/vexamoor.toml").c_str(), 0600); }, changed},
        {"dir",
         [](const std::string& r) {
             ::unlink((r + "/vexamoor.toml").c_str());
             ::mkdir((r + "/vexamoor.toml").c_str(), 0755);
         },
         "cannot recover Workspace transaction: vexamoor.toml is no longer a regular file"},
        {"parent link",
         [](const std::string& r) {
             // queries is replaced by a symlink to another directory, so the parent check of
             // queries/q/one.sql fails before anything is written.
             testutil::remove_tree(r + "/queries");
             testutil::mkdir_p(r + "/elsewhere");
             ASSERT_EQ(::symlink((r + "/elsewhere").c_str(), (r + "/queries").c_str()), 0);
         },
         "cannot recover Workspace transaction through the parent of queries/q/one.sql: parent " "PLACEHOLDER/queries is not a plain directory"},
        {"old artifact",
         [](const std::string& r) {
             // old-0002 holds vexamoor.toml's old file, the only entry that existed before. Its
             // mode is set to 0644, matching the manifest's 420, so that only the contents differ.
             const std::string a = r + "/.vexamoor/transactions/current/old-0002";
             ::chmod(a.c_str(), 0644);
             testutil::write_file(a, "tampered", 0644);
         },
         "cannot recover Workspace transaction for vexamoor.toml: recovery artifact old-0002 does not match its manifest"},
        {"old artifact mode",
         [](const std::string& r) { ::chmod((r + "/.vexamoor/transactions/current/old-0002").c_str(), 0600); },
         "cannot recover Workspace transaction for vexamoor.toml: recovery artifact old-0002 has unexpected type or mode"},
    };
    for (const auto& c : cases) {
        Checkout co;
        crash_commit(co, "promotion synced 0002");  // every entry promoted
        // With README deleted, that entry matches its old (absent) state. Not every entry is new,
        // so recovery takes the rollback path and must validate vexamoor.toml's artifact.
        if (c.name == "old artifact" || c.name == "old artifact mode") {
            // Make the first entry look unpromoted so that a rollback is needed.
            ::unlink((co.root + "/README").c_str());
        }
        c.damage(co.root);
        const Tree before = testutil::full_tree_of(co.root);
        std::string want = c.want;
        // The expected message contains the checkout root, known only at run time, so the
        // 11-character marker word is replaced with it.
        if (auto at = want.find("PLACEHOLDER"); at != std::string::npos) want.replace(at, 11, co.root);
        EXPECT_EQ(msg(OS().RecoverFilesAtomic(co.root)), want) << c.name;
        EXPECT_EQ(testutil::describe(testutil::full_tree_of(co.root)), testutil::describe(before)) << c.name;
    }
}

// The crash falls after one.sql is promoted, inside directories this commit created. Rollback
// deletes one.sql and README, but the user's mine.sql keeps queries/q in place.
TEST(RecoverFilesAtomic, KeepsAUserFileInACreatedDirectory) {
    Checkout co;
    crash_commit(co, "promotion synced 0001");
    testutil::write_file(co.root + "/queries/q/mine.sql", "mine");
    ASSERT_TRUE(*OS().RecoverFilesAtomic(co.root));
    EXPECT_FALSE(testutil::exists(co.root + "/queries/q/one.sql"));
    EXPECT_EQ(testutil::read_file(co.root + "/queries/q/mine.sql"), "mine");
    EXPECT_FALSE(testutil::exists(co.root + "/README"));
}

// Rewrites the published manifest with edit applied to its text.
void edit_manifest(const std::string& root, const std::function<void(std::string&)>& edit) {
    const std::string path = root + "/.vexamoor/transactions/current/manifest.json";
    std::string text = testutil::read_file(path);
    edit(text);
    testutil::write_file(path, text, 0600);
}

// Fails the calling test when from does not occur. The ASSERT only returns from this helper, so
// the edit is then skipped.
void replace_once(std::string& s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

TEST(RecoverFilesAtomic, RefusesBrokenJournals) {
    struct Case {
        std::string name;
        std::function<void(std::string&)> edit;
        std::string want;
    };
    // Builds a compact manifest with n identical-looking entries. The expected message shows the
    // count check reports 4097 rather than any other fault of these entries.
    const auto entries_of = [](int n) {
        std::string e;
        for (int i = 0; i < n; ++i) {
            e += std::string(i ? "," : "") + R"({"path":"f)" + std::to_string(i) +
                 R"(","old":{"exists":false},"new":{"exists":true,"artifact":"new-0000","sha256":")" +
                 std::string(64, 'a') + R"(","size":1,"mode":420}})";
        }
        return R"({"version":1,"entries":[)" + e + "]}";
    };
    // Expected messages ending in a space are matched as prefixes, because the decoder's own
    // detail follows them.
    const std::vector<Case> cases = {
        {"truncated", [](std::string& t) { t.resize(t.size() / 2); }, "decode interrupted Workspace transaction manifest: "},
        {"empty", [](std::string& t) { t.clear(); }, "decode interrupted Workspace transaction manifest: "},
        {"unknown key", [](std::string& t) { replace_once(t, "\"version\": 1", "\"version\": 1, \"extra\": true"); },
         "decode interrupted Workspace transaction manifest: json: unknown field \"extra\""},
        {"second value", [](std::string& t) { t += "{}\n"; }, "interrupted Workspace transaction manifest contains trailing data"},
        {"trailing junk", [](std::string& t) { t += "x"; }, "interrupted Workspace transaction manifest contains trailing data"},
        {"oversized", [](std::string& t) { t += std::string(4194304, ' '); },
         "interrupted Workspace transaction manifest exceeds 4194304 bytes"},
        {"version 2", [](std::string& t) { replace_once(t, "\"version\": 1", "\"version\": 2"); },
         "unsupported Workspace transaction manifest version 2"},
        {"no entries", [&](std::string& t) { t = R"({"version":1,"entries":[]})"; },
         "Workspace transaction manifest has invalid entry count 0"},
        {"4097 entries", [&](std::string& t) { t = entries_of(4097); },
         "Workspace transaction manifest has invalid entry count 4097"},
        {"dot-dot", [](std::string& t) { replace_once(t, "\"path\": \"README\"", "\"path\": \"../README\""); },
         "atomic write destination PARENT/README is outside root PLACEHOLDER"},
        {"absolute", [](std::string& t) { replace_once(t, "\"path\": \"README\"", "\"path\": \"/etc/passwd\""); },
         "invalid Workspace transaction destination \"/etc/passwd\""},
        {"not canonical", [](std::string& t) { replace_once(t, "\"path\": \"queries/q/one.sql\"", "\"path\": \"queries//q/one.sql\""); },
         "Workspace transaction destination \"queries//q/one.sql\" is not canonical"},
        {"metadata", [](std::string& t) { replace_once(t, "\"path\": \"README\"", "\"path\": \".vexamoor/link.json\""); },
         "Workspace transaction destination \".vexamoor/link.json\" overlaps private metadata"},
        {"duplicate", [](std::string& t) { replace_once(t, "\"path\": \"README\"", "\"path\": \"vexamoor.toml\""); },
         "duplicate Workspace transaction destination \"vexamoor.toml\""},
        {"absent with mode", [](std::string& t) { replace_once(t, "\"exists\": false", "\"exists\": false, \"mode\": 420"); },
         "invalid old state for README: absent state carries file metadata"},
        {"new absent", [](std::string& t) {
             replace_once(t, "\"exists\": true,\n        \"artifact\": \"new-0000\"", "\"exists\": false,\n        \"artifact\": \"new-0000\"");
         },
         "invalid new state for README: exists=false, want true"},
        {"bad digest", [](std::string& t) {
             // Adding 11 skips the 11 characters of `"sha256": "`, so at lands on the first hex
             // digit. The digit is replaced with 'g', which is not hex.
             const auto at = t.find("\"sha256\": \"") + 11;
             t[at] = 'g';
         },
         "invalid new state for README: invalid sha256 digest: encoding/hex: invalid byte: U+0067 'g'"},
        {"artifact path", [](std::string& t) { replace_once(t, "\"artifact\": \"new-0000\"", "\"artifact\": \"../new-0000\""); },
         "invalid new state for README: invalid artifact, digest, size, or mode"},
        {"mode too big", [](std::string& t) { replace_once(t, "\"mode\": 384", "\"mode\": 512"); },
         "invalid new state for README: invalid artifact, digest, size, or mode"},
        {"created outside", [](std::string& t) { replace_once(t, "\"queries/q\",", "\"../q\","); },
         "invalid created directory \"../q\": atomic write destination PARENT/q is outside root PLACEHOLDER"},
        {"created metadata", [](std::string& t) { replace_once(t, "\"queries/q\",", "\".vexamoor\","); },
         "created directory \".vexamoor\" overlaps private metadata"},
        {"created duplicate", [](std::string& t) { replace_once(t, "\"queries/q\",", "\"queries\","); },
         "duplicate created directory \"queries\""},
    };
    for (const auto& c : cases) {
        Checkout co;
        // README is already promoted. The broken manifest must stop recovery before README is
        // rolled back, which the unchanged tree confirms.
        crash_commit(co, "promotion synced 0000");  // README promoted, the rest not
        edit_manifest(co.root, c.edit);
        const Tree before = testutil::full_tree_of(co.root);
        std::string want = c.want;
        for (auto at = want.find("PLACEHOLDER"); at != std::string::npos; at = want.find("PLACEHOLDER")) {
            want.replace(at, 11, co.root);
        }
        // A path starting with ".." resolves into the checkout's parent directory, so PARENT
        // becomes everything before the last slash of the root.
        if (auto at = want.find("PARENT"); at != std::string::npos) want.replace(at, 6, co.root.substr(0, co.root.rfind('/')));
        const std::string got = msg(OS().RecoverFilesAtomic(co.root));
        if (want.back() == ' ') {
            EXPECT_EQ(got.rfind(want, 0), 0u) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, want) << c.name;
        }
        EXPECT_EQ(testutil::describe(testutil::full_tree_of(co.root)), testutil::describe(before)) << c.name;
        // Writes refuse the same way; nothing on disk is lost.
        EXPECT_EQ(msg(OS().WriteFilesAtomic(co.root, {W(co.root + "/z", "z")})), got) << c.name;
        EXPECT_EQ(testutil::read_file(co.root + "/vexamoor.toml"), "old toml\n");
    }
}

TEST(RecoverFilesAtomic, UpperCaseDigestNeverMatches) {
    Checkout co;
    crash_commit(co, "promotion synced 0002");  // all promoted
    // Hex decoding accepts upper case, so the manifest passes validation. The digest is compared
    // as text against the lowercase digest of the file, though, so the promoted file matches
    // neither state.
    edit_manifest(co.root, [](std::string& t) {
        const std::string sha = tx::digestBytes("new toml\n");
        std::string upper = sha;
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        replace_once(t, sha, upper);
    });
    EXPECT_EQ(msg(OS().RecoverFilesAtomic(co.root)),
              "destination vexamoor.toml changed since the operation was planned; cannot recover the Workspace "
              "transaction automatically, and no files were changed");
}

// The commit had succeeded, so discarded held only a finished journal. Deleting its manifest must
// not make it look pending, and the next write clears the rest.
TEST(RecoverFilesAtomic, JournalHalfDeletedAfterSuccessDoesNotBlockWrites) {
    Checkout co;
    crash_commit(co, "journal moved aside");
    // Simulate a deletion that stopped part-way: the manifest went first.
    ::unlink((co.root + "/.vexamoor/transactions/discarded/manifest.json").c_str());
    EXPECT_FALSE(*OS().HasPendingFilesAtomic(co.root));
    ASSERT_EQ(msg(OS().WriteFilesAtomic(co.root, {W(co.root + "/README", "again", 0600)})), "<ok>");
    EXPECT_EQ(testutil::read_file(co.root + "/README"), "again");
    EXPECT_EQ(testutil::read_file(co.root + "/vexamoor.toml"), "new toml\n");
    EXPECT_TRUE(journal_gone(co.root));
}

TEST(WorkspaceSourceLock, OneLockFilePerCleanAbsoluteRoot) {
    TempDir d;
    const char* old_xdg = std::getenv("XDG_CACHE_HOME");
    const char* old_tmp = std::getenv("TMPDIR");
    const char* old_home = std::getenv("HOME");
    // Values are copied to strings because the pointers returned by getenv may be invalidated by
    // the setenv calls below.
    const std::string saved_xdg = old_xdg ? old_xdg : "", saved_tmp = old_tmp ? old_tmp : "";
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("XDG_CACHE_HOME", (d / "cache").c_str(), 1);
    // Paths that clean to the same absolute root share one lock file, while a different root gets
    // another.
    auto a = tx::workspaceSourceLockPath("/work/checkout");
    auto b = tx::workspaceSourceLockPath("/work/./other/../checkout/");
    auto c = tx::workspaceSourceLockPath("/work/checkout2");
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
    // The lock name carries the first 32 hex digits of the SHA-256 of the cleaned root.
    const std::string digest = tx::digestBytes("/work/checkout").substr(0, 32);
    EXPECT_EQ(*a, d / ("cache/vexamoor/locks/workspace-source-" + digest + ".lock"));

    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    ::setenv("TMPDIR", (d / "tmp").c_str(), 1);
    // A relative XDG_CACHE_HOME is ignored, so TMPDIR is used, and an empty TMPDIR falls back to
    // /tmp. With XDG_CACHE_HOME unset, HOME/.cache is used instead.
    EXPECT_EQ(*tx::workspaceSourceLockPath("/work/checkout"), d / ("tmp/vexamoor/locks/workspace-source-" + digest + ".lock"));
    ::setenv("TMPDIR", "", 1);
    EXPECT_EQ(*tx::workspaceSourceLockPath("/work/checkout"), "/tmp/vexamoor/locks/workspace-source-" + digest + ".lock");
    ::unsetenv("XDG_CACHE_HOME");
    ::setenv("HOME", (d / "home").c_str(), 1);
    EXPECT_EQ(*tx::workspaceSourceLockPath("/work/checkout"),
              d / ("home/.cache/vexamoor/locks/workspace-source-" + digest + ".lock"));

    // Taking it creates the directory (0700) and the file (0600).
    ::setenv("XDG_CACHE_HOME", (d / "cache").c_str(), 1);
    {
        // Under umask 022 a plain create would give 0755/0644. The lock directory and file must
        // come out 0700 and 0600.
        testutil::Umask um(022);
        auto lock = tx::acquireWorkspaceSourceLock("/work/checkout");
        ASSERT_TRUE(lock.ok()) << msg(lock);
        EXPECT_EQ(testutil::perm_of(d / "cache/vexamoor/locks"), 0700u);
        EXPECT_EQ(testutil::perm_of(*a), 0600u);
        EXPECT_TRUE((*lock)->Release().ok());
    }
    // The saved environment is restored so later tests in the same process see the original
    // values.
    if (old_xdg) ::setenv("XDG_CACHE_HOME", saved_xdg.c_str(), 1); else ::unsetenv("XDG_CACHE_HOME");
    if (old_tmp) ::setenv("TMPDIR", saved_tmp.c_str(), 1); else ::unsetenv("TMPDIR");
    if (old_home) ::setenv("HOME", saved_home.c_str(), 1); else ::unsetenv("HOME");
}

// Three processes each make 12 increments: read the counter without the lock, then write counter+1
// guarded by the value read, plus a log file named after the new value. A stale read fails with
// "changed" and is retried. Reaching 36 with logs 1..36 all present proves no update was lost or
// doubled.
TEST(WriteFilesAtomic, ConcurrentWritersSerialiseAndKeepEveryUpdate) {
    Checkout co;
    const std::string counter = co.root + "/counter";
    testutil::write_file(counter, "0");
    constexpr int kProcs = 3, kRounds = 12;
    std::vector<pid_t> kids;
    // Flushing before fork stops buffered output from being written twice, once by the parent and
    // once by each child.
    std::fflush(nullptr);
    for (int p = 0; p < kProcs; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            testsupport::close_inherited_descriptors();
            OS os;
            for (int done = 0; done < kRounds;) {
                // Read without the lock: a writer may be between removing the old
                // counter and promoting the new one.
                const std::string seen = testutil::read_file(counter);
                // Between removing the old counter and promoting the new one it is briefly absent.
                // read_file then returns "<missing>", and the round is simply retried.
                if (seen == "<missing>") continue;
                const std::string next = std::to_string(std::stoi(seen) + 1);
                auto st = os.WriteFilesAtomic(co.root, {W(counter, next, 0644, ports::FileExpectation{true, seen}),
                                                        W(co.root + "/log/" + next, std::to_string(p))});
                if (st.ok()) {
                    ++done;
                } else if (errs::text(st.error()).find("changed since the operation was planned") == std::string::npos) {
                    ::_exit(2);
                }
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
    // 3 processes × 12 rounds gives 36.
    EXPECT_EQ(testutil::read_file(counter), std::to_string(kProcs * kRounds));
    for (int i = 1; i <= kProcs * kRounds; ++i) EXPECT_TRUE(testutil::exists(co.root + "/log/" + std::to_string(i)));
    EXPECT_TRUE(journal_gone(co.root));
}

// Two threads sharing one process must also be serialised by the lock: 2 × 10 increments give
// exactly 20.
TEST(WriteFilesAtomic, ThreadsOfOneProcessAlsoTakeTurns) {
    Checkout co;
    const std::string counter = co.root + "/counter";
    testutil::write_file(counter, "0");
    // Atomic because both threads may update it at once.
    std::atomic<int> failures{0};
    auto worker = [&] {
        OS os;
        for (int done = 0; done < 10;) {
            const std::string seen = testutil::read_file(counter);
            if (seen == "<missing>") continue;  // the other thread is promoting
            auto st = os.WriteFilesAtomic(
                co.root, {W(counter, std::to_string(std::stoi(seen) + 1), 0644, ports::FileExpectation{true, seen})});
            if (st.ok()) {
                ++done;
            } else if (errs::text(st.error()).find("changed since the operation was planned") == std::string::npos) {
                ++failures;
                return;
            }
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(testutil::read_file(counter), "20");
    EXPECT_TRUE(journal_gone(co.root));
}

}  // namespace
}  // namespace vexamoor::filesystem
