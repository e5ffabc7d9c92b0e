// Fault injection: a child process commits a transaction and is killed with
// SIGKILL at every crash point of the commit; then a second child recovers
// and is killed at every crash point of the recovery. After each kill a
// recovery under the lock must leave every file all-old or all-new, byte for
// byte and mode for mode, and a second recovery must change nothing.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/transaction_testutil.h"

namespace vexamoor::filesystem {
namespace {

using testutil::TempDir;
using testutil::Tree;

// The transaction: entries in sorted order are 0 "README" (new file), 1
// "apps/web/src/client.ts" (new file, two new directories), 2 "vexamoor.toml"
// (replaces a file, mode changes too).
std::vector<ports::FileWrite> writes_for(const std::string& root) {
    return {
        ports::FileWrite{root + "/vexamoor.toml", "contract = 2\n", 0600, ports::FileExpectation{true, "contract = 1\n"}},
        ports::FileWrite{root + "/apps/web/src/client.ts", "export const client = 1;\n", 0644, std::nullopt},
        ports::FileWrite{root + "/README", "hello\n", 0644, ports::FileExpectation{false, ""}},
    };
}

void seed(const std::string& root) {
    testutil::write_file(root + "/vexamoor.toml", "contract = 1\n", 0644);
    testutil::mkdir_p(root + "/apps", 0755);
    testutil::write_file(root + "/apps/notes.txt", "keep me", 0600);
}

// Every crash point a commit of the transaction passes, in order.
const std::vector<std::string> kCommitCrashPoints = {
    "preparation created",
    "staged new-0000",
    "staged new-0001",
    "staged new-0002",
    "staged old-0002",
    "manifest staged",
    "preparation synced",
    "intent published",
    "intent synced",
    "directories ensured 0000",
    "promoted 0000",
    "promotion synced 0000",
    "directories ensured 0001",
    "promoted 0001",
    "promotion synced 0001",
    "directories ensured 0002",
    "old removed 0002",
    "promoted 0002",
    "promotion synced 0002",
    "journal moved aside",
    "journal removed",
};

// Every crash point the recoveries of those interrupted commits pass.
const std::set<std::string> kRecoveryCrashPoints = {
    "recovery classified",
    "rollback removed 0000",
    "rollback synced 0000",
    "rollback removed 0001",
    "rollback synced 0001",
    "rollback removed 0002",
    "rollback restored 0002",
    "rollback synced 0002",
    "created directories pruned",
    "journal moved aside",
    "journal removed",
};

// Puts the picture back exactly: files, directories, links and modes.
void restore(const std::string& root, const Tree& t) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(root.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    for (const auto& n : names) testutil::remove_tree(root + "/" + n);
    for (const auto& [rel, node] : t) {  // parents sort before their children
        const std::string p = root + "/" + rel;
        if (node.type == 'd') {
            ::mkdir(p.c_str(), 0700);
        } else if (node.type == 'f') {
            testutil::write_file(p, node.data, node.perm);
        } else if (node.type == 'l') {
            ASSERT_EQ(::symlink(node.data.c_str(), p.c_str()), 0);
        }
    }
    for (auto it = t.rbegin(); it != t.rend(); ++it) {
        if (it->second.type == 'd') ::chmod((root + "/" + it->first).c_str(), it->second.perm);
    }
}

std::string recover_text(OS& os, const std::string& root) {
    auto r = os.RecoverFilesAtomic(root);
    return r.ok() ? "" : errs::text(r.error());
}

TEST(CrashPoints, EveryKillLeavesAllOldOrAllNew) {
    testutil::Umask um(022);
    TempDir dir;
    const std::string root = dir.path();

    // The pictures to compare with: before, and after a clean commit.
    seed(root);
    const Tree all_old = testutil::tree_of(root);
    const auto commit_steps = testutil::steps_of([&](OS& os) { ASSERT_TRUE(os.WriteFilesAtomic(root, writes_for(root)).ok()); });
    const Tree all_new = testutil::tree_of(root);
    ASSERT_NE(testutil::describe(all_old), testutil::describe(all_new));
    EXPECT_EQ(commit_steps, kCommitCrashPoints);

    const size_t last_rename = size_t(std::find(kCommitCrashPoints.begin(), kCommitCrashPoints.end(), "promoted 0002") -
                                      kCommitCrashPoints.begin());
    std::set<std::string> recovery_points_seen;
    for (size_t i = 0; i < commit_steps.size(); ++i) {
        const std::string& at = commit_steps[i];
        SCOPED_TRACE("commit killed at " + at);
        const Tree& want = i >= last_rename ? all_new : all_old;

        restore(root, Tree{});
        seed(root);
        std::string detail;
        ASSERT_TRUE(testutil::killed_at(at, 1, [&](OS& os) {
            auto st = os.WriteFilesAtomic(root, writes_for(root));
            return st.ok() ? std::string("finished") : errs::text(st.error());
        }, &detail)) << detail;
        const Tree crashed = testutil::full_tree_of(root);

        // The recovery's own crash points for this journal.
        restore(root, crashed);
        const auto rec_steps = testutil::steps_of([&](OS& os) { ASSERT_EQ(recover_text(os, root), ""); });
        recovery_points_seen.insert(rec_steps.begin(), rec_steps.end());

        std::vector<std::string> second_kills = {""};  // "" runs recovery without a kill
        second_kills.insert(second_kills.end(), rec_steps.begin(), rec_steps.end());
        for (const auto& rec_at : second_kills) {
            SCOPED_TRACE("recovery killed at " + (rec_at.empty() ? std::string("<none>") : rec_at));
            restore(root, crashed);
            if (!rec_at.empty()) {
                ASSERT_TRUE(testutil::killed_at(rec_at, 1, [&](OS& os) { return recover_text(os, root) + "finished"; }, &detail))
                    << detail;
            }
            OS os;
            ASSERT_EQ(recover_text(os, root), "");
            EXPECT_EQ(testutil::describe(testutil::tree_of(root)), testutil::describe(want));
            EXPECT_FALSE(testutil::exists(root + "/.vexamoor/transactions/current"));
            EXPECT_FALSE(testutil::exists(root + "/.vexamoor/transactions/preparing"));

            const Tree settled = testutil::full_tree_of(root);
            auto again = os.RecoverFilesAtomic(root);
            ASSERT_TRUE(again.ok());
            EXPECT_FALSE(*again);
            EXPECT_EQ(testutil::describe(testutil::full_tree_of(root)), testutil::describe(settled));

            // And the checkout takes the next write normally.
            ASSERT_TRUE(os.WriteFilesAtomic(root, {ports::FileWrite{root + "/after", "x", 0644, std::nullopt}}).ok());
            ::unlink((root + "/after").c_str());
        }
    }
    EXPECT_EQ(recovery_points_seen, kRecoveryCrashPoints);
}

}  // namespace
}  // namespace vexamoor::filesystem
