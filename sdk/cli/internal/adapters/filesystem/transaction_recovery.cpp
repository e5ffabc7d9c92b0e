// Recovery of an interrupted multi-file Workspace transaction: a published
// journal is completed (every destination already new) or rolled back (every
// destination back to its old state); a journal or destination that breaks
// the rules is refused before anything changes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/paths.h"
#include "adapters/filesystem/sysfile.h"
#include "adapters/filesystem/transaction.h"
#include "errs/syserr.h"

namespace vexamoor::filesystem {

namespace tx {

namespace {

// Checks that an entry's saved old file in the journal still matches the manifest before anything
// is renamed back over a destination. lstat does not follow links, so a symlink fails the S_ISREG
// test. A missing file, a wrong type or mode, or a read failure each returns an error naming only
// the artifact.
errs::Status validateRecoveryArtifact(const std::string& current, const transactionFileState& old) {
    const std::string path = paths::join(current, old.artifact);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        auto e = errs::path_error("lstat", path, errno);
        return errs::wrap("inspect recovery artifact " + errs::outside(old.artifact) + ": " + errs::text_parts(e), e);
    }
    // Masking with 0777 keeps only the permission bits and drops the file-type and
    // setuid/setgid/sticky bits. For example, st_mode 0100644 gives 0644, which equals the
    // manifest's 420.
    if (!S_ISREG(st.st_mode) || uint32_t(st.st_mode & 0777) != old.mode) {
        return errs::make("recovery artifact " + errs::outside(old.artifact) + " has unexpected type or mode");
    }
    // The read is bounded by kRecoveryBound. Any failure from the read is wrapped with the
    // artifact's name and stops recovery.
    auto d = digestFile(path, kRecoveryBound);
    if (!d.ok()) {
        return errs::wrap("read recovery artifact " + errs::outside(old.artifact) + ": " + errs::text_parts(d.error()),
                          d.error());
    }
    // Size and digest must both agree. Either one differing refuses the rollback, so tampered
    // bytes are never restored.
    if (d->sha256 != old.sha256 || d->size != old.size) {
        return errs::make("recovery artifact " + errs::outside(old.artifact) + " does not match its manifest");
    }
    return errs::ok();
}

// The current directory: false when missing; a failure when it is not a
// plain directory or cannot be inspected.
errs::Result<bool> current_exists(const transactionPaths& p) {
    struct stat st {};
    if (::lstat(p.current.c_str(), &st) != 0) {
        // ENOENT is the ordinary "nothing published" case and yields false. Every other errno is a
        // real inspection failure.
        if (errno == ENOENT) return false;
        auto e = errs::path_error("lstat", p.current, errno);
        return errs::wrap("inspect interrupted Workspace transaction: " + errs::text_parts(e), e);
    }
    // Because lstat is used, a symlink named current is reported as not a directory instead of
    // being followed.
    if (!S_ISDIR(st.st_mode)) return errs::make("interrupted Workspace transaction is not a private directory");
    return true;
}

// "rollback restored 0002": a step of one entry, numbered like its artifacts.
}  // namespace

// Settles a journal while the caller holds the Workspace source lock. It returns false when no
// journal is published and true once the journal has been completed or rolled back. First it
// clears the leftovers of the preparing and discarded stages, then it classifies every destination
// without writing. Next it either just deletes the journal (every destination new) or verifies the
// old artifacts, undoes entries in reverse, prunes created directories and deletes the journal. A
// refusal during classification or verification leaves every file as it was.
errs::Result<bool> recoverTransactionLocked(const std::string& root, const HookSet& hooks) {
    const transactionPaths p = workspaceTransactionPaths(root);
    // A journal still in preparing was never published, so no destination was touched, and
    // removing it is the whole recovery for that stage.
    if (auto st = sys::remove_all(p.preparing); !st.ok()) {
        return errs::wrap("remove incomplete Workspace transaction preparation: " + errs::text_parts(st.error()),
                          st.error());
    }
    // A finished journal that was moved aside but not yet deleted.
    if (auto st = sys::remove_all(p.discarded); !st.ok()) {
        return errs::wrap("remove completed Workspace transaction: " + errs::text_parts(st.error()), st.error());
    }
    VX_ASSIGN_OR_RETURN(const bool published, current_exists(p));
    // With no current journal there is nothing to settle. The leftovers removed above do not count
    // as a recovery.
    if (!published) return false;
    VX_ASSIGN_OR_RETURN(const transactionManifest m, readTransactionManifest(root, p));

    std::vector<std::string> dests;
    std::vector<destinationState> states;
    bool all_new = true;
    // This loop only reads. A bad manifest path, a parent that is not a plain directory, or a
    // destination matching neither state returns here before any file changes.
    for (const auto& e : m.entries) {
        VX_ASSIGN_OR_RETURN(std::string dest, manifestDestination(root, e.path));
        if (auto missing = missingDirectories(root, paths::dir(dest)); !missing.ok()) {
            return errs::wrap("cannot recover Workspace transaction through the parent of " + errs::outside(e.path) +
                                  ": " + errs::text_parts(missing.error()),
                              missing.error());
        }
        VX_ASSIGN_OR_RETURN(destinationState s, inspectDestination(dest, e));
        // all_new stays true only while every entry is classified new. A single entry in any other
        // state sends recovery down the rollback path.
        all_new = all_new && s == destinationState::destinationNew;
        dests.push_back(std::move(dest));
        states.push_back(s);
    }
    hooks.step("recovery classified");
    // Every destination already holds its new content, so the commit is effectively finished and
    // only the journal must go.
    if (all_new) {
        VX_RETURN_IF_ERROR(removeTransactionDirectory(p, hooks));
        return true;
    }

    // All artifacts are checked before the first unlink, so a mismatch refuses recovery with no
    // destination touched. Entries that were absent before have no artifact, and entries already
    // old need none.
    for (size_t i = 0; i < m.entries.size(); ++i) {
        const auto& e = m.entries[i];
        if (!e.old_state.exists || states[i] == destinationState::destinationOld) continue;
        if (auto st = validateRecoveryArtifact(p.current, e.old_state); !st.ok()) {
            return errs::wrap("cannot recover Workspace transaction for " + errs::outside(e.path) + ": " +
                                  errs::text_parts(st.error()),
                              st.error());
        }
    }

    // Written as `k-- > 0` so k runs size-1 down to 0 without unsigned wrap-around. For 3 entries
    // this gives k = 2, 1, 0, undoing entries in the reverse of sorted order.
    for (size_t k = m.entries.size(); k-- > 0;) {
        const auto& e = m.entries[k];
        // A destination already in its old state is left alone: no unlink, no restore, no sync.
        if (states[k] == destinationState::destinationOld) continue;
        const std::string& dest = dests[k];
        // ENOENT is tolerated because a crash can fall after the old file was removed and before
        // the new one arrived. Any other unlink error stops recovery.
        if (::unlink(dest.c_str()) != 0 && errno != ENOENT) {
            auto err = errs::path_error("remove", dest, errno);
            return errs::wrap(
                errs::outside((e.old_state.exists ? "remove promoted destination " : "remove created destination ")) +
                    errs::outside(e.path) + " during recovery: " + errs::text_parts(err),
                err);
        }
        // Each numbered step lets tests stop the process at that exact point. The number is the
        // entry's index, matching its artifact names.
        hooks.step(indexed("rollback removed", k));
        if (e.old_state.exists) {
            // Goes through hooks.rename so tests can inject failures. The artifact is moved out of
            // the journal, not copied, back to the destination path.
            if (auto st = hooks.rename(paths::join(p.current, e.old_state.artifact), dest); !st.ok()) {
                return errs::wrap("restore " + errs::outside(e.path) +
                                      " during Workspace transaction recovery: " + errs::text_parts(st.error()),
                                  st.error());
            }
            hooks.step(indexed("rollback restored", k));
        }
        // Syncing the parent directory makes the unlink and rename durable before the next entry
        // is undone.
        if (auto st = sys::sync_directory(paths::dir(dest)); !st.ok()) {
            return errs::wrap(
                errs::outside((e.old_state.exists ? "sync restored destination " : "sync removed destination ")) +
                    errs::outside(e.path) + ": " + errs::text_parts(st.error()),
                st.error());
        }
        hooks.step(indexed("rollback synced", k));
    }

    // created_directories may be absent, in which case nothing is pruned. Each name is revalidated
    // through manifestDestination. rmdir only removes empty directories and its result is ignored,
    // so a directory still holding a user's file, and every ancestor of it, stays in place.
    for (const auto& d : m.created_directories.value_or(std::vector<std::string>{})) {
        VX_ASSIGN_OR_RETURN(const std::string dir, manifestDestination(root, d));
        ::rmdir(dir.c_str());
    }
    hooks.step("created directories pruned");
    // The journal is removed last, so a crash anywhere earlier leaves it published for the next
    // recovery to repeat.
    VX_RETURN_IF_ERROR(removeTransactionDirectory(p, hooks));
    return true;
}

}  // namespace tx

// Reports true when either the published or the preparing journal directory exists, and refuses
// either one if it is not a directory. The discarded stage is not inspected, so a leftover there
// alone reports false. The root is validated only when something is pending.
errs::Result<bool> OS::HasPendingFilesAtomic(const std::string& root_in) {
    if (root_in.empty()) return errs::make("atomic write root must not be empty");
    const std::string root = paths::clean(root_in);
    const tx::transactionPaths p = tx::workspaceTransactionPaths(root);
    struct stat cur {}, prep {};
    const bool has_cur = ::lstat(p.current.c_str(), &cur) == 0;
    // errno is captured at once because the second lstat below would overwrite it.
    const int cur_errno = has_cur ? 0 : errno;
    const bool has_prep = ::lstat(p.preparing.c_str(), &prep) == 0;
    const int prep_errno = has_prep ? 0 : errno;
    // When both are absent, false is returned before the root is validated, so a root that does
    // not exist yet gives false, not an error.
    if (!has_cur && cur_errno == ENOENT && !has_prep && prep_errno == ENOENT) return false;
    if (!has_cur && cur_errno != ENOENT) {
        auto e = errs::path_error("lstat", p.current, cur_errno);
        return errs::wrap("inspect interrupted Workspace transaction: " + errs::text_parts(e), e);
    }
    if (!has_prep && prep_errno != ENOENT) {
        auto e = errs::path_error("lstat", p.preparing, prep_errno);
        return errs::wrap("inspect Workspace transaction preparation: " + errs::text_parts(e), e);
    }
    if (has_cur && !S_ISDIR(cur.st_mode)) return errs::make("interrupted Workspace transaction is not a private directory");
    if (has_prep && !S_ISDIR(prep.st_mode)) {
        return errs::make("Workspace transaction preparation is not a private directory");
    }
    VX_RETURN_IF_ERROR(tx::validateAtomicRoot(root));
    return true;
}

// Checks for pending work without the lock, then takes the Workspace source lock and recovers.
// Recovery re-reads the journal under the lock, so if another process settled it in between, the
// result is false.
errs::Result<bool> OS::RecoverFilesAtomic(const std::string& root_in) {
    VX_ASSIGN_OR_RETURN(const bool pending, HasPendingFilesAtomic(root_in));
    if (!pending) return false;
    const std::string root = paths::clean(root_in);
    VX_ASSIGN_OR_RETURN(auto lock, tx::acquireWorkspaceSourceLock(root));
    // The OS instance's hooks are passed through, so tests can fail renames or stop at named steps
    // during recovery too.
    auto recovered = tx::recoverTransactionLocked(root, tx::HookSet{hooks()});
    // The lock is released whether or not recovery succeeded. A recovery error takes precedence
    // over a release error.
    auto released = lock->Release();
    if (!recovered.ok()) return recovered.error();
    if (!released.ok()) {
        return errs::wrap("release Workspace source lock: " + errs::text_parts(released.error()), released.error());
    }
    return *recovered;
}

}  // namespace vexamoor::filesystem
