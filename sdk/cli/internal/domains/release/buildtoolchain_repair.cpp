// The toolchain repair: reselect a cache that verifies, or acquire a fresh
// copy into a private work area and swap it in with a backup of the old
// entry, rolling back on failure and recovering a swap a crash interrupted.
#include "adapters/filesystem/paths.h"
#include "domains/release/buildtoolchain_resolver.h"
#include "domains/release/internal.h"
#include "domains/release/private_cache.h"
#include "errs/syserr.h"

namespace vexamoor::release {
namespace {

namespace paths = filesystem::paths;
using internal::heldLock;
using internal::wrapf;

// The entry at path looked at without following links: none when absent.
errs::Result<std::optional<ports::FileInfo>> look(ports::PrivateFiles& fs, const std::string& path) {
    // Lstat reports a link at the path as the link itself. Not-exist maps to an empty optional,
    // and any other error propagates.
    auto info = fs.Lstat(path);
    if (info.ok()) return std::optional<ports::FileInfo>(*info);
    if (errs::is_not_exist(info.error())) return std::optional<ports::FileInfo>();
    return info.error();
}

}  // namespace

// Returns whether inspection failed before the directory was ensured, together with the ensure
// error, or nullptr when ensuring succeeded. Example: a directory found at 0755 that ensuring
// brings into line gives {true, nullptr}, and Repair counts that as a change.
std::pair<bool, errs::Error> ensureRepairPrivateDirectory(ports::PrivateFiles& fs, const std::string& path,
                                                          mode_t mode) {
    const bool failed_before = !inspectPrivateDirectory(fs, path, mode).ok();
    auto st = ensurePrivateDirectory(fs, path, mode);
    return {failed_before, st.ok() ? nullptr : st.error()};
}

// The backup sits under schemaRoot with a name fixed by version, OS and arch, so
// recoverInterruptedRepair can find it by name after a crash. Example: 1.2.0 on linux/amd64 gives
// ".repair-backup-cli-v1.2.0-linux-amd64".
std::string BuildToolchainResolver::repairBackupPath() const {
    return paths::join(schemaRoot(),
                       ".repair-backup-cli-v" + config_.CurrentVersion + "-" + config_.OS + "-" + config_.Arch);
}

// The trailing "-" separates the suffix MkdirTemp appends. Recovery deletes each schemaRoot child
// starting with this prefix, which limits it to this version's and platform's work areas.
std::string BuildToolchainResolver::repairWorkPrefix() const {
    return ".repair-work-cli-v" + config_.CurrentVersion + "-" + config_.OS + "-" + config_.Arch + "-";
}

// Captures the selection's bytes before any replacement, so a failed repair can write back exactly
// what was there, or remove a selection that did not exist.
errs::Result<BuildToolchainResolver::selectionSnapshot> BuildToolchainResolver::snapshotSelection() const {
    auto info = look(*ports_.fs, selectionPath());
    if (!info.ok()) return wrapf("inspect the managed Build toolchain selection before repair", info.error());
    selectionSnapshot snap;
    if (!*info) return snap;
    auto bytes = readPrivateRegularFile(*ports_.fs, selectionPath(), kBuildToolchainMetadataLimit);
    if (!bytes.ok()) return wrapf("read the managed Build toolchain selection before repair", bytes.error());
    snap.existed = true;
    snap.bytes = std::move(*bytes);
    return snap;
}

// If no selection existed before, any selection written during the failed repair is removed, with
// not-exist ignored. schemaRoot is then synced so the removal is durable.
errs::Status BuildToolchainResolver::restoreSelection(const selectionSnapshot& snapshot) const {
    auto& fs = *ports_.fs;
    if (snapshot.existed) {
        if (auto st = writePrivateAtomic(fs, selectionPath(), snapshot.bytes, 0600, syncDirectory_); !st.ok()) {
            return wrapf("restore the managed Build toolchain selection after failed repair", st.error());
        }
        return errs::ok();
    }
    if (auto st = fs.Remove(selectionPath()); !st.ok() && !errs::is_not_exist(st.error())) {
        return wrapf("remove the managed Build toolchain selection after failed repair", st.error());
    }
    if (auto st = syncDirectory_(schemaRoot()); !st.ok()) {
        return wrapf("sync the removed managed Build toolchain selection after failed repair", st.error());
    }
    return errs::ok();
}

// Repair calls this under the cache lock, before Doctor. A backup without an entry means a crash
// came after the old entry was moved aside and before promotion, so the backup moves back. A
// backup beside an entry means promotion finished, so the backup is stale and deleted. Leftover
// work areas are removed in every case.
errs::Status BuildToolchainResolver::recoverInterruptedRepair() const {
    auto& fs = *ports_.fs;
    VX_ASSIGN_OR_RETURN(auto entry, look(fs, entryRoot()));
    VX_ASSIGN_OR_RETURN(auto backup, look(fs, repairBackupPath()));
    if (backup && !entry) {
        if (auto st = fs.Rename(repairBackupPath(), entryRoot()); !st.ok()) {
            return wrapf("restore interrupted managed Build toolchain repair", st.error());
        }
        if (backup->is_dir()) {
            // The earlier mode is not recorded across a crash, so a restored directory gets 0500,
            // the mode promotion freezes entries at.
            if (auto st = fs.Chmod(entryRoot(), 0500); !st.ok()) {
                return wrapf("freeze restored interrupted managed Build toolchain repair", st.error());
            }
        }
    } else if (backup && entry) {
        if (auto st = removeToolchainTree(fs, repairBackupPath()); !st.ok()) {
            return wrapf("clean interrupted managed Build toolchain backup", st.error());
        }
    }
    VX_ASSIGN_OR_RETURN(auto names, fs.ReadDir(schemaRoot()));
    for (const auto& e : names) {
        if (!e.name.starts_with(repairWorkPrefix())) continue;
        if (auto st = removeToolchainTree(fs, paths::join(schemaRoot(), e.name)); !st.ok()) {
            return wrapf("clean interrupted managed Build toolchain repair staging", st.error());
        }
    }
    return errs::ok();
}

// Acquires a fresh toolchain by running a second resolver whose cache root is a private work area
// under schemaRoot. It then swaps that copy into entryRoot, keeping the old entry as a backup
// until the new one validates and is selected. The work area is removed in every outcome, but an
// error from that cleanup is reported only when the repair otherwise succeeded.
errs::Status BuildToolchainResolver::replaceInvalidCache(const ctx::Context& c) const {
    auto& fs = *ports_.fs;
    auto created = fs.MkdirTemp(schemaRoot(), repairWorkPrefix());
    if (!created.ok()) return wrapf("create managed Build toolchain repair staging", created.error());
    const std::string staging = *created;
    // The inner cleanup below is not reached from here, so the work area is removed on this path
    // directly.
    if (auto st = fs.Chmod(staging, 0700); !st.ok()) {
        (void)removeToolchainTree(fs, staging);
        return st.error();
    }
    errs::Status result = [&]() -> errs::Status {
        // The replacement: the ordinary online resolution into the work area.
        BuildToolchainConfig staged = config_;
        staged.CacheRoot = staging;
        BuildToolchainResolver second(ports_, staged);
        auto replacement = second.Resolve(c, BuildToolchainOptions{});
        if (!replacement.ok()) return wrapf("acquire replacement managed Build toolchain", replacement.error());
        const std::string fresh = second.entryRoot();

        // The selection lock is taken only after the download, so it is not held during network
        // resolution. It covers the swap and the reselection.
        heldLock selection;
        VX_ASSIGN_OR_RETURN(selection.lock, acquireSelectionLock(c));
        VX_ASSIGN_OR_RETURN(selectionSnapshot snapshot, snapshotSelection());
        const std::string entry = entryRoot();
        VX_ASSIGN_OR_RETURN(auto old, look(fs, entry));
        // Only the permission bits are kept, so rollback can reapply them. The value is 0 when
        // nothing existed, and it is unused in that case.
        const mode_t old_mode = old ? (old->mode & 07777) : 0;
        if (old) {
            if (old->is_dir()) {
                // A frozen 0500 directory is made writable first. Under POSIX, moving a directory
                // to a different parent requires write permission on the directory itself.
                if (auto st = fs.Chmod(entry, 0700); !st.ok()) {
                    return wrapf("prepare invalid managed Build toolchain for replacement", st.error());
                }
            }
            if (auto st = fs.Rename(entry, repairBackupPath()); !st.ok()) {
                return wrapf("preserve invalid managed Build toolchain during replacement", st.error());
            }
            // Both parents are synced so the move out of versionRoot into schemaRoot is durable
            // before anything new is put in place. If either sync fails, the backup is moved back
            // and its mode reapplied on a best-effort basis.
            errs::Status synced = syncDirectory_(versionRoot());
            if (synced.ok()) synced = syncDirectory_(schemaRoot());
            if (!synced.ok()) {
                if (fs.Rename(repairBackupPath(), entry).ok() && old->is_dir()) (void)fs.Chmod(entry, old_mode);
                return synced.error();
            }
        }
        // Records whether the fresh tree now sits at entry, so rollback knows it must move that
        // tree back out into staging.
        bool promoted = false;
        errs::Status step = [&]() -> errs::Status {
            VX_RETURN_IF_ERROR(fs.Chmod(fresh, 0700));
            if (auto st = fs.Rename(fresh, entry); !st.ok()) return wrapf("promote repaired managed Build toolchain", st.error());
            promoted = true;
            if (auto st = fs.Chmod(entry, 0500); !st.ok()) return wrapf("freeze repaired managed Build toolchain", st.error());
            VX_RETURN_IF_ERROR(syncDirectory_(versionRoot()));
            // Validation and selection run with the selection lock already held. Any failure here
            // triggers the full rollback.
            auto verified = validateAndSelectLocked(c, entry);
            if (!verified.ok()) return wrapf("verify repaired managed Build toolchain after promotion", verified.error());
            return errs::ok();
        }();
        // Rollback gathers every error instead of stopping at the first. It moves the failed tree
        // back into staging, where cleanup deletes it, restores the backup and its mode, and then
        // restores the selection snapshot.
        if (!step.ok()) {
            std::vector<errs::Error> errors{step.error()};
            if (promoted) {
                if (auto st = fs.Chmod(entry, 0700); !st.ok()) {
                    errors.push_back(wrapf("prepare the failed repaired managed Build toolchain for rollback", st.error()));
                } else if (auto mv = fs.Rename(entry, fresh); !mv.ok()) {
                    errors.push_back(wrapf("move the failed repaired managed Build toolchain aside", mv.error()));
                }
            }
            if (old) {
                if (auto st = fs.Rename(repairBackupPath(), entry); !st.ok()) {
                    errors.push_back(wrapf("restore the previous managed Build toolchain after failed repair", st.error()));
                } else if (old->is_dir()) {
                    if (auto ch = fs.Chmod(entry, old_mode); !ch.ok()) {
                        errors.push_back(
                            wrapf("restore the previous managed Build toolchain mode after failed repair", ch.error()));
                    }
                }
            }
            if (auto st = restoreSelection(snapshot); !st.ok()) errors.push_back(st.error());
            return errs::join(std::move(errors));
        }
        // The backup is deleted only after success. The syncs make the removal and the promotion
        // durable.
        if (old) {
            if (auto st = removeToolchainTree(fs, repairBackupPath()); !st.ok()) {
                return wrapf("remove replaced managed Build toolchain backup", st.error());
            }
            VX_RETURN_IF_ERROR(syncDirectory_(schemaRoot()));
        }
        return syncDirectory_(versionRoot());
    }();
    // Runs in every outcome, including after rollback has moved a failed tree back into staging.
    auto cleaned = removeToolchainTree(fs, staging);
    if (result.ok() && !cleaned.ok()) return wrapf("clean managed Build toolchain repair staging", cleaned.error());
    return result;
}

// Prepares the directories, takes the cache lock, recovers any interrupted swap and runs Doctor.
// It then picks the smallest action that fits: nothing, reselection, refusal, or a full
// replacement.
BuildToolchainReport BuildToolchainResolver::Repair(const ctx::Context& c, const BuildToolchainOptions& opts) const {
    BuildToolchainReport base = baseToolchainReport();
    if (auto st = validateConfiguration(); !st.ok()) {
        return invalidToolchainReport("toolchain_policy", st.error(), policyFailureNextAction("repair"), base);
    }
    base.Compatible = true;
    auto& fs = *ports_.fs;
    bool changed = false;
    for (const std::string& dir : {config_.CacheRoot, schemaRoot(), versionRoot(), locksRoot()}) {
        auto [failed_before, err] = ensureRepairPrivateDirectory(fs, dir, 0700);
        if (err) {
            return invalidToolchainReport("toolchain_repair_failed", err,
                                          "fix the cache-directory permissions and rerun `vexamoor toolchain repair`",
                                          base);
        }
        // A directory that failed inspection before being ensured counts as a change, and so does
        // a lock file that was absent before the lock was acquired.
        changed = changed || failed_before;
    }
    const std::string rerun = "rerun `vexamoor toolchain repair`";
    auto lock_file = look(fs, lockPath());
    if (lock_file.ok() && !*lock_file) changed = true;
    heldLock held;
    auto lock = acquireCacheLock(c, lockPath());
    if (!lock.ok()) return invalidToolchainReport("toolchain_repair_failed", lock.error(), rerun, base);
    held.lock = std::move(*lock);
    // Recovery runs under the cache lock and before Doctor, so a half-finished swap is settled
    // before the cache is judged.
    if (auto st = recoverInterruptedRepair(); !st.ok()) {
        return invalidToolchainReport("toolchain_repair_failed", st.error(), rerun, base);
    }

    BuildToolchainReport report = Doctor(c);
    const std::string code = report.Diagnostic ? report.Diagnostic->Code : "";
    // Reruns Doctor after a change and sets Repaired only when that fresh report is healthy.
    const auto again = [&] {
        BuildToolchainReport after = Doctor(c);
        after.Repaired = after.Healthy;
        return after;
    };
    // Nothing to fix here, so Repaired reflects only the directory and lock-file changes made
    // above.
    if (report.Healthy && report.Selected) {
        report.Repaired = changed;
        return report;
    }
    // A verified but unselected cache, or one whose selection record is unreadable, only needs
    // reselection, not a download.
    if (report.Healthy || code == "toolchain_selection_invalid") {
        auto selected = validateAndSelect(c, entryRoot());
        if (!selected.ok()) return invalidToolchainReport("toolchain_selection_invalid", selected.error(), rerun, report);
        return again();
    }
    // These codes mean the cache could not be judged, so it is left untouched and the doctor
    // report is returned as it is.
    if (code == "toolchain_validation_interrupted" || code == "toolchain_validation_unavailable") return report;
    // Every remaining case needs a download. Offline mode keeps the doctor's state but replaces
    // its diagnostic and next action.
    if (opts.Offline) {
        report.Diagnostic = BuildToolchainDiagnostic{
            "toolchain_offline", "repair requires the signed exact-version toolchain, but network access is disabled"};
        report.NextAction =
            "rerun `vexamoor toolchain repair` without `--offline`, or pre-populate this exact signed cache";
        return report;
    }
    // On failure, the report keeps the doctor's original findings, because replaceInvalidCache
    // attempts to roll back to the previous entry and selection.
    if (auto st = replaceInvalidCache(c); !st.ok()) {
        return invalidToolchainReport("toolchain_repair_failed", st.error(),
                                      "keep the previously selected toolchain and rerun `vexamoor toolchain repair`",
                                      report);
    }
    return again();
}

}  // namespace vexamoor::release
