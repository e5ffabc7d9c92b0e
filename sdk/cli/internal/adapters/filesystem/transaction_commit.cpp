// The commit of the multi-file Workspace transaction: under the Workspace
// source lock it settles any interrupted transaction, checks every write,
// stages the new bytes and a copy of every file it replaces, publishes the
// journal with one rename, promotes the new files one by one and removes the
// journal. A failure after the first promotion rolls everything back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <set>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/paths.h"
#include "adapters/filesystem/sysfile.h"
#include "adapters/filesystem/transaction.h"
#include "errs/syserr.h"
#include "text/text.h"

namespace vexamoor::filesystem {

namespace {

using namespace tx;

// wrapf attaches the cause under a message the caller has already built in full, usually ending in
// the cause's own text; wrapp passes only a prefix and leaves the composing to errs::wrap_prefix.
errs::Error wrapf(std::string text, const errs::Error& cause) { return errs::wrap(std::move(text), cause); }
errs::Error wrapp(std::string_view prefix, const errs::Error& cause) { return errs::wrap_prefix(prefix, cause); }

// Names hook steps with a zero-padded index after a space: indexed("promoted", 3) gives "promoted
// 0003", while index 12345 gives "promoted 12345", because %04zu pads but never truncates.
std::string indexed(std::string_view what, size_t i) {
    char num[32];
    std::snprintf(num, sizeof num, " %04zu", i);
    return std::string(what) + num;
}

// The one error used whenever a destination's content no longer matches the caller's expectation
// or the state the journal recorded.
errs::Error changed(const std::string& path) {
    return errs::make("destination " + path + " changed since the operation was planned");
}

// Precondition: w.Expected is non-null. An absent file passes only when absence was expected. A
// present file passes only when it is a regular file whose bytes equal Expected->Data exactly.
errs::Status verifyWriteExpectation(const ports::FileWrite& w) {
    const ports::FileExpectation& want = *w.Expected;
    struct stat st {};
    if (::lstat(w.Path.c_str(), &st) != 0) {
        if (errno == ENOENT) return want.Exists ? changed(w.Path) : errs::ok();
        auto e = errs::path_error("lstat", w.Path, errno);
        return wrapf("inspect expected destination " + w.Path + ": " + errs::text(e), e);
    }
    // A symlink, directory or FIFO counts as changed even when a file was expected, since only a
    // regular file's bytes can be compared.
    if (!want.Exists || !S_ISREG(st.st_mode)) return changed(w.Path);
    // The path can be swapped between lstat and open. O_NOFOLLOW then fails on a symlink, and
    // O_NONBLOCK keeps open from waiting on a FIFO.
    auto opened = sys::open_file(w.Path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    // The open error is carried into data, so one branch reports a failure of either the open or
    // the read.
    errs::Result<std::string> data = opened.ok() ? sys::read_fd(opened->get(), w.Path) : opened.error();
    if (!data.ok()) return wrapf("read expected destination " + w.Path + ": " + errs::text(data.error()), data.error());
    if (*data != want.Data) return changed(w.Path);
    return errs::ok();
}

// Creates path exclusively with exactly `mode`, writes data, fsyncs and closes.
errs::Status writeSyncedFile(const std::string& path, std::string_view data, mode_t mode) {
    // O_EXCL fails if the path already exists, so nothing already there is overwritten. The
    // callers therefore write only into a freshly created preparing directory or a .gitignore
    // found absent.
    VX_ASSIGN_OR_RETURN(sys::Fd fd, sys::open_file(path, O_WRONLY | O_CREAT | O_EXCL, mode));
    errs::Status st;
    // The recorded permission bits must be the file's own, whatever the mask.
    if (::fchmod(fd.get(), mode) != 0) st = errs::path_error("chmod", path, errno);
    if (st.ok()) st = sys::write_all(fd.get(), data, path);
    if (st.ok()) st = sys::fsync_fd(fd.get(), path);
    // Close always runs, even after a failed chmod, write or fsync, but only the first error is
    // returned.
    auto closed = fd.close(path);
    if (st.ok()) st = closed;
    return st;
}

// The name check keeps the artifact directly inside dir: "new-0000" passes, "a/b", "." and "..".
// fail. The recorded mode becomes the file's own, so renaming the new artifact into place installs
// the recorded permission bits.
errs::Status writeTransactionArtifact(const std::string& dir, const transactionFileState& s, std::string_view data) {
    if (!validArtifactName(s.artifact)) return errs::make("invalid recovery artifact " + text::quote(s.artifact));
    return writeSyncedFile(paths::join(dir, s.artifact), data, mode_t(s.mode));
}

// Each line is trimmed of whitespace and compared with "*", "transactions" or "transactions/".
// Looping while i <= size also checks a last line without a newline, so "a\n*" gives true. Empty
// content checks one empty line and gives false.
bool ignoresTransactions(std::string_view content) {
    size_t i = 0;
    while (i <= content.size()) {
        size_t j = content.find('\n', i);
        if (j == std::string_view::npos) j = content.size();
        std::string_view line = content.substr(i, j - i);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
        if (line == "*" || line == "transactions" || line == "transactions/") return true;
        i = j + 1;
    }
    return false;
}

// Needs to run before anything is staged. mkdir applies the umask and an existing directory keeps
// its mode, hence the explicit chmod calls. The .gitignore is settled before the transactions
// directory is made.
errs::Status ensurePrivateTransactionRoot(const std::string& root, const transactionPaths& p) {
    if (auto made = ensureDirectories(root, p.metadata, 0700); !made.ok()) {
        return wrapp("create private Workspace metadata directory", made.error());
    }
    if (::chmod(p.metadata.c_str(), 0700) != 0) {
        return wrapp("secure private Workspace metadata directory", errs::path_error("chmod", p.metadata, errno));
    }
    const std::string ignore = paths::join(p.metadata, ".gitignore");
    struct stat st {};
    // A .gitignore that is a symlink, directory or other non-regular file is refused here, before
    // any open.
    if (::lstat(ignore.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return errs::make(".vexamoor/.gitignore must be a regular file");
    } else if (errno != ENOENT) {
        return wrapp("inspect .vexamoor/.gitignore", errs::path_error("lstat", ignore, errno));
    }
    auto opened = sys::open_file(ignore, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    // Only a missing file is created fresh, holding "*\n", which ignores everything in the
    // metadata directory. Any other open error reaches the else branch through content and is
    // returned as a read error.
    if (!opened.ok() && errs::is_not_exist(opened.error())) {
        if (auto w = writeSyncedFile(ignore, "*\n", 0600); !w.ok()) return wrapp("write .vexamoor/.gitignore", w.error());
    } else {
        errs::Result<std::string> content = opened.ok() ? sys::read_fd(opened->get(), ignore) : opened.error();
        if (!content.ok()) return wrapp("read .vexamoor/.gitignore", content.error());
        if (!ignoresTransactions(*content)) {
            auto app = sys::open_file(ignore, O_WRONLY | O_APPEND | O_NOFOLLOW);
            if (!app.ok()) return wrapp("open .vexamoor/.gitignore for extension", app.error());
            std::string line = "transactions/\n";
            // Keeps the added entry off the existing last line: "foo" becomes
            // "foo\ntransactions/\n".
            if (!content->empty() && content->back() != '\n') line = "\n" + line;
            auto wrote = sys::write_all(app->get(), line, ignore);
            auto synced = sys::fsync_fd(app->get(), ignore);
            auto closed = app->close(ignore);
            // The write, fsync and close all run, and whichever of them failed are reported
            // together.
            if (auto joined = errs::join({wrote.error(), synced.error(), closed.error()})) {
                return wrapp("extend .vexamoor/.gitignore", joined);
            }
        }
    }
    // Applied to an existing file too, which may carry broader bits.
    if (::chmod(ignore.c_str(), 0600) != 0) {
        return wrapp("secure .vexamoor/.gitignore", errs::path_error("chmod", ignore, errno));
    }
    if (auto made = ensureDirectories(root, p.transactions, 0700); !made.ok()) {
        return wrapp("create Workspace transaction directory", made.error());
    }
    if (::chmod(p.transactions.c_str(), 0700) != 0) {
        return wrapp("secure Workspace transaction directory", errs::path_error("chmod", p.transactions, errno));
    }
    return errs::ok();
}

// A destination's recorded old state together with its bytes, which become the "old" artifact.
struct Snapshot {
    transactionFileState state;
    std::string data;
};

// An absent destination yields a default Snapshot whose state has exists false and empty fields,
// which is exactly the absent form validateTransactionState accepts. A present destination must be
// a regular file within kRecoveryBound.
errs::Result<Snapshot> snapshotDestination(const std::string& path) {
    Snapshot s;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return s;
        auto e = errs::path_error("lstat", path, errno);
        return wrapf("inspect destination " + path + ": " + errs::text(e), e);
    }
    if (!S_ISREG(st.st_mode)) return errs::make("destination " + path + " is not a regular file");
    const auto too_big = [&] { return errs::make("destination " + path + " exceeds the recovery bound"); };
    // Refuses an oversized file from its lstat size before reading any of it.
    if (st.st_size < 0 || st.st_size > kRecoveryBound) return too_big();
    auto opened = sys::open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!opened.ok()) return wrapf("read destination " + path + ": " + errs::text(opened.error()), opened.error());
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(opened->get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto e = errs::path_error("read", path, errno);
            return wrapf("read destination " + path + ": " + errs::text(e), e);
        }
        if (n == 0) break;
        s.data.append(buf, size_t(n));
        // Checked again while reading, because the file can grow after lstat. Reading stops at
        // most one 64 KiB buffer past the bound.
        if (int64_t(s.data.size()) > kRecoveryBound) return too_big();
    }
    s.state.exists = true;
    s.state.sha256 = digestBytes(s.data);
    s.state.size = int64_t(s.data.size());
    // Keeps only the 0777 permission bits, so the recorded mode always meets
    // validateTransactionState's mode <= 0777 rule.
    s.state.mode = uint32_t(st.st_mode & 0777);
    return s;
}

// Counts slashes: "a/b/c" has depth 2. Used to order created directories deepest first.
size_t depth(const std::string& p) { return size_t(std::count(p.begin(), p.end(), '/')); }

// Stages every write in the preparing directory and publishes the journal.
// On failure before publishing, the preparing directory is removed.
errs::Result<transactionManifest> prepareTransaction(const std::string& root, const transactionPaths& p,
                                                     const std::vector<ports::FileWrite>& sorted,
                                                     const std::vector<std::string>& rels, const HookSet& hooks) {
    // The metadata and transactions directories must exist before preparing can be made inside
    // them.
    VX_RETURN_IF_ERROR(ensurePrivateTransactionRoot(root, p));
    // A preparing directory left by a crashed commit was never published. The lock is held and
    // recovery has already run, so it is simply discarded.
    if (auto st = sys::remove_all(p.preparing); !st.ok()) {
        return wrapp("remove stale Workspace transaction preparation", st.error());
    }
    // A plain mkdir is enough because the parent was ensured just before, and 0700 keeps the
    // staged copies private.
    if (::mkdir(p.preparing.c_str(), 0700) != 0) {
        return wrapp("create Workspace transaction preparation", errs::path_error("mkdir", p.preparing, errno));
    }
    hooks.step("preparation created");

    // Every failure before publication comes out of this lambda, so the single cleanup after it
    // removes the preparing directory.
    auto staged = [&]() -> errs::Result<transactionManifest> {
        transactionManifest m;
        m.version = 1;
        int64_t total = 0;
        std::set<std::string> created;
        // Index i ties together sorted[i], rels[i] and the artifact numbers, so artifacts are
        // numbered in destination path order.
        for (size_t i = 0; i < sorted.size(); ++i) {
            const ports::FileWrite& w = sorted[i];
            const std::string& rel = rels[i];
            VX_ASSIGN_OR_RETURN(Snapshot snap, snapshotDestination(w.Path));
            // The file may have changed between the check of its guard and
            // this snapshot: the snapshot is what the journal promises back.
            if (w.Expected && (w.Expected->Exists != snap.state.exists ||
                               (snap.state.exists && snap.data != w.Expected->Data))) {
                return changed(w.Path);
            }
            transactionEntry e;
            e.path = rel;
            e.old_state = snap.state;
            e.new_state.exists = true;
            e.new_state.artifact = artifactName("new", i);
            e.new_state.sha256 = digestBytes(w.Data);
            e.new_state.size = int64_t(w.Data.size());
            e.new_state.mode = uint32_t(w.Mode & 0777);
            // An absent old state gets no artifact and keeps empty digest, zero size and zero
            // mode, as the absent form of a state requires.
            if (e.old_state.exists) e.old_state.artifact = artifactName("old", i);
            // Both staged copies count toward the bound, matching the sum that
            // validateTransactionManifest checks. For example, replacing a 600 MiB file with 500
            // MiB of new bytes totals 1100 MiB, which is over the 1 GiB bound, so the transaction
            // is refused.
            total += e.new_state.size + (e.old_state.exists ? e.old_state.size : 0);
            if (total > kRecoveryBound) {
                return errs::make("Workspace source transaction exceeds the " + std::to_string(kRecoveryBound) +
                                  "-byte recovery bound");
            }
            if (auto st = writeTransactionArtifact(p.preparing, e.new_state, w.Data); !st.ok()) {
                return wrapp("stage new bytes for " + rel, st.error());
            }
            hooks.step("staged " + e.new_state.artifact);
            if (e.old_state.exists) {
                if (auto st = writeTransactionArtifact(p.preparing, e.old_state, snap.data); !st.ok()) {
                    return wrapp("stage recovery bytes for " + rel, st.error());
                }
                hooks.step("staged " + e.old_state.artifact);
            }
            m.entries.push_back(std::move(e));
            // Parent directories missing at staging time are recorded, and promotion creates them
            // later. The set merges parents shared by several writes.
            auto missing = missingDirectories(root, paths::dir(w.Path));
            if (!missing.ok()) return wrapp("inspect parent directories for " + rel, missing.error());
            for (const auto& d : *missing) {
                // Stored relative to root because validateTransactionManifest checks created
                // directories with manifestDestination, which refuses absolute paths.
                VX_ASSIGN_OR_RETURN(std::string r, transactionRelativePath(root, d));
                created.insert(std::move(r));
            }
        }
        // created_directories stays unset when no parent directory is missing.
        if (!created.empty()) {
            std::vector<std::string> dirs(created.begin(), created.end());
            // Deepest first, ties by name: {"a", "a/b", "c"} becomes "a/b", "a", "c". Removing
            // them in this order empties each child before its parent.
            std::stable_sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
                const size_t da = depth(a), db = depth(b);
                return da != db ? da > db : a < b;
            });
            m.created_directories = std::move(dirs);
        }
        const std::string text = encodeManifest(m);
        // Recovery refuses a larger manifest; never publish one it would refuse.
        if (int64_t(text.size()) > kManifestBound) {
            return errs::make("Workspace transaction manifest exceeds " + std::to_string(kManifestBound) + " bytes");
        }
        // The manifest is written only after every artifact. Syncing the directory afterwards
        // makes all of their entries durable before the rename.
        if (auto st = writeSyncedFile(paths::join(p.preparing, "manifest.json"), text, 0600); !st.ok()) {
            return wrapp("write Workspace transaction manifest", st.error());
        }
        hooks.step("manifest staged");
        if (auto st = sys::sync_directory(p.preparing); !st.ok()) {
            return wrapp("sync Workspace transaction preparation", st.error());
        }
        hooks.step("preparation synced");
        // The point of publication. Before it the journal exists only as preparing, which the next
        // commit discards. The rename goes through the hooks so a hook may replace it.
        if (auto st = hooks.rename(p.preparing, p.current); !st.ok()) {
            return wrapp("publish Workspace transaction intent", st.error());
        }
        return m;
    }();
    // If the rename itself failed, preparing is still in place and is removed here as well.
    if (!staged.ok()) {
        (void)sys::remove_all(p.preparing);
        return staged.error();
    }
    hooks.step("intent published");
    // Makes the published rename durable before any destination is touched.
    if (auto st = sys::sync_directory(p.transactions); !st.ok()) {
        // Nothing was promoted; move the journal aside and drop it.
        (void)removeTransactionDirectory(p, HookSet{});
        return wrapp("sync Workspace transaction intent", st.error());
    }
    hooks.step("intent synced");
    // The manifest's entries are in the same order as sorted, one per write.
    return staged;
}

// Always returns failure, joined with any cleanup error. Once a destination may have been altered,
// a full recovery from the journal settles the destinations. Otherwise the destinations are
// untouched and only the journal is removed.
errs::Status abortTransactionLocked(const std::string& root, const transactionPaths& p, const HookSet& hooks,
                                    errs::Error failure, bool promoted) {
    if (promoted) {
        auto recovered = recoverTransactionLocked(root, hooks);
        if (recovered.ok()) return failure;
        return errs::join({failure, recovered.error()});
    }
    auto removed = removeTransactionDirectory(p, hooks);
    if (removed.ok()) return failure;
    return errs::join({failure, removed.error()});
}

// True when both states exist with equal digest, size and mode, i.e. a write that leaves the file
// as it was. inspectDestination checks the new state first, so it reports such a file as new even
// though it is still old.
bool same_state(const transactionFileState& a, const transactionFileState& b) {
    return a.exists && b.exists && a.sha256 == b.sha256 && a.size == b.size && a.mode == b.mode;
}

// Precondition: the caller holds root's source lock.
errs::Status writeLocked(const std::string& root, const std::vector<ports::FileWrite>& writes, const HookSet& hooks) {
    // Runs even for an empty write list, so an interrupted journal is settled before anything new
    // is checked or staged.
    if (auto recovered = recoverTransactionLocked(root, hooks); !recovered.ok()) return recovered.error();
    if (writes.empty()) return errs::ok();

    // Sorting a copy by path puts exact duplicates next to each other and fixes the artifact
    // numbering.
    std::vector<ports::FileWrite> sorted = writes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ports::FileWrite& a, const ports::FileWrite& b) { return a.Path < b.Path; });
    // Recovery accepts at most this many entries; never publish more.
    if (sorted.size() > kMaxEntries) {
        return errs::make("atomic write has " + std::to_string(sorted.size()) + " destinations; at most " +
                          std::to_string(kMaxEntries) + " fit one Workspace transaction");
    }
    std::vector<std::string> rels;
    std::set<std::string> seen;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const ports::FileWrite& w = sorted[i];
        if (w.Path.empty()) return errs::make("atomic write destination must not be empty");
        VX_RETURN_IF_ERROR(validateDestination(root, w.Path));
        // Exact repeats are caught here by adjacency after sorting. Different spellings of the
        // same path are caught by the rel set below.
        if (i > 0 && w.Path == sorted[i - 1].Path) return errs::make("duplicate atomic write destination " + w.Path);
        VX_ASSIGN_OR_RETURN(std::string rel, transactionRelativePath(root, w.Path));
        // Two spellings of one destination ("a//b" and "a/b") are one file.
        if (!seen.insert(rel).second) return errs::make("duplicate atomic write destination " + w.Path);
        // What recovery would refuse must never be published.
        if (overlapsMetadata(rel)) {
            return errs::make("Workspace transaction destination " + text::quote(rel) + " overlaps private metadata");
        }
        if (!text::valid_utf8(rel)) {
            return errs::make("Workspace transaction destination " + text::quote(rel) + " is not valid UTF-8");
        }
        // The caller's guard is checked before anything is staged, and snapshotDestination checks
        // it again against what it captures.
        if (w.Expected) VX_RETURN_IF_ERROR(verifyWriteExpectation(w));
        rels.push_back(std::move(rel));
    }

    const transactionPaths p = workspaceTransactionPaths(root);
    // From here on the journal is published, so every failure goes through abortTransactionLocked.
    VX_ASSIGN_OR_RETURN(const transactionManifest m, prepareTransaction(root, p, sorted, rels, hooks));
    hooks.beforeCommit();

    int promoted = 0;
    // m.entries[i] pairs with sorted[i] because prepareTransaction pushes exactly one entry per
    // write, in order.
    for (size_t i = 0; i < m.entries.size(); ++i) {
        const transactionEntry& e = m.entries[i];
        const ports::FileWrite& w = sorted[i];
        // Time has passed since the snapshot, so the destination must still be in its old state,
        // or be unchanged when old and new are identical, before it is replaced.
        auto cls = inspectDestination(w.Path, e);
        if (!cls.ok()) return abortTransactionLocked(root, p, hooks, cls.error(), promoted > 0);
        const bool is_old = *cls == destinationState::destinationOld ||
                            (*cls == destinationState::destinationNew && same_state(e.old_state, e.new_state));
        if (!is_old) return abortTransactionLocked(root, p, hooks, changed(w.Path), promoted > 0);
        // Creates, with mode 0755, the parent directories the journal recorded as missing.
        // ensureDirectories undoes its own creations if it fails part-way.
        if (auto made = ensureDirectories(root, paths::dir(w.Path), 0755); !made.ok()) {
            return abortTransactionLocked(root, p, hooks, wrapp("revalidate parent directory for " + w.Path, made.error()),
                                          promoted > 0);
        }
        hooks.step(indexed("directories ensured", i));
        // With the old file gone and the new one not yet in place, the destination reads as
        // removed to inspectDestination, a state recovery can tell apart from a foreign change.
        if (e.old_state.exists) {
            if (auto st = sys::remove_file(w.Path); !st.ok()) {
                return abortTransactionLocked(root, p, hooks, wrapp("remove old destination " + w.Path, st.error()),
                                              promoted > 0);
            }
            hooks.step(indexed("old removed", i));
        }
        // Moves the staged artifact into place with its recorded content and mode, so the
        // destination now matches new_state. Failures from here pass true because this destination
        // may already have been altered.
        if (auto st = hooks.rename(paths::join(p.current, e.new_state.artifact), w.Path); !st.ok()) {
            return abortTransactionLocked(root, p, hooks, wrapp("commit " + w.Path, st.error()), true);
        }
        hooks.step(indexed("promoted", i));
        // The parent directory is synced before the promotion is counted, so afterPromote only
        // ever sees durable promotions.
        if (auto st = sys::sync_directory(paths::dir(w.Path)); !st.ok()) {
            return abortTransactionLocked(root, p, hooks, wrapp("sync committed destination " + w.Path, st.error()),
                                          true);
        }
        ++promoted;
        hooks.step(indexed("promotion synced", i));
        hooks.afterPromote(promoted);
    }
    // The transaction is complete; a journal left behind is settled by the
    // next recovery, which finds every destination new.
    (void)removeTransactionDirectory(p, hooks);
    return errs::ok();
}

}  // namespace

// Lets a caller hold the lock across planning. A later WriteFilesAtomic on the same thread takes
// it again at once. The root is cleaned so "ws" and "ws/" map to one lock file.
errs::Result<std::unique_ptr<ports::Lock>> OS::HoldWorkspaceSourceLock(const std::string& root_in) {
    if (root_in.empty()) return errs::make("atomic write root must not be empty");
    const std::string root = paths::clean(root_in);
    VX_RETURN_IF_ERROR(validateAtomicRoot(root));
    return acquireWorkspaceSourceLock(root);
}

// Cleans and checks the root, takes the source lock, runs the whole transaction under it and
// releases the lock before returning.
errs::Status OS::WriteFilesAtomic(const std::string& root_in, const std::vector<ports::FileWrite>& writes) {
    if (root_in.empty()) return errs::make("atomic write root must not be empty");
    const std::string root = paths::clean(root_in);
    VX_RETURN_IF_ERROR(validateAtomicRoot(root));
    VX_ASSIGN_OR_RETURN(auto lock, acquireWorkspaceSourceLock(root));
    errs::Status result = writeLocked(root, writes, HookSet{hooks()});
    // The lock is released on every path. A release error is reported only when the write itself
    // succeeded, so it never hides the write's own error.
    auto released = lock->Release();
    if (result.ok() && !released.ok()) return wrapp("release Workspace source lock", released.error());
    return result;
}

}  // namespace vexamoor::filesystem
