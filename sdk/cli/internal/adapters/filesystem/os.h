// The operating-system side of the file ports: the OS adapter (reads, stats,
// listings, resolved paths, directory creation, renames and removals, the
// same-file test, the atomic single-file write and the journaled multi-file
// Workspace transaction), the owner-only reader and the installer that swaps
// the running executable.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "ports/files.h"

namespace vexamoor::filesystem {

// Optional hooks of OS, all unset in production. They let tests inject faults
// between the durable steps of the multi-file transaction.
struct Hooks {
    // Replaces the platform rename for the transaction's three renames
    // (publishing the journal, promoting a file, restoring one in recovery).
    std::function<errs::Status(const std::string& from, const std::string& to)> rename;
    // After the journal is published, before the first destination is promoted.
    std::function<void()> beforeCommit;
    // After each promotion and the sync of its directory, with the count so far.
    std::function<void(int promoted)> afterPromote;
    // Called with the name of each step the transaction and its recovery have
    // just made durable ("staged new-0000", "promoted 1", ...), so that a test
    // can end the process at every crash point.
    std::function<void(std::string_view step)> step;
};

using DirEntry = ports::DirEntry;

// The most ReadFile reads: far above any state file this process writes.
inline constexpr int64_t kMaxReadFileBytes = 16 << 20;

class OS final : public ports::FilesystemIdentity,
                 public ports::FileOpener,
                 public ports::FileTree,
                 public ports::TreeWriter,
                 public ports::TempFiles {
public:
    OS() = default;
    // A copy shares the hooks.
    explicit OS(Hooks hooks) : hooks_(std::make_shared<const Hooks>(std::move(hooks))) {}

    // A whole regular file of at most kMaxReadFileBytes; a named pipe, a
    // device or a directory in its place is refused at once.
    errs::Result<std::string> ReadFile(const std::string& path) override;
    errs::Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
    errs::Result<std::unique_ptr<ports::ReadableFile>> Open(const std::string& path) override;
    errs::Result<ports::FileInfo> Lstat(const std::string& path) override;
    errs::Result<ports::FileInfo> Stat(const std::string& path) override;
    errs::Result<std::string> Canonical(const std::string& path) override;
    errs::Result<std::string> WorkingDirectory() override;
    errs::Result<std::string> MakePrivateTempDir(std::string_view prefix) override;
    errs::Status RemoveAll(const std::string& path) override;
    bool SameFile(const ports::FileInfo& a, const ports::FileInfo& b) override;
    errs::Status MkdirAll(const std::string& path, mode_t mode) override;
    errs::Result<std::string> MkdirTemp(const std::string& dir, std::string_view pattern) override;
    errs::Status WriteFile(const std::string& path, std::string_view data, mode_t mode) override;
    errs::Status Rename(const std::string& from, const std::string& to) override;
    errs::Status Chmod(const std::string& path, mode_t mode) override;
    errs::Status WriteAtomic(const std::string& path, std::string_view data, mode_t mode) override;
    errs::Result<std::string> WriteTemp(const std::string& dir, std::string_view pattern,
                                        std::string_view data) override;
    errs::Status RemoveFile(const std::string& path) override;

    // The multi-file Workspace transaction under root: every destination ends
    // with its new bytes, or (after a failure or a crash and the next
    // recovery) every destination keeps its old bytes.
    errs::Status WriteFilesAtomic(const std::string& root, const std::vector<ports::FileWrite>& writes);
    // Whether root holds an interrupted transaction; takes no lock.
    errs::Result<bool> HasPendingFilesAtomic(const std::string& root);
    // Completes or rolls back an interrupted transaction under the Workspace
    // source lock; true when a published journal was found and settled.
    errs::Result<bool> RecoverFilesAtomic(const std::string& root);
    // Holds root's Workspace source lock until the returned lock is released
    // or destroyed. The transaction operations this thread calls meanwhile
    // take it again at once, so that an operation can read the checkout,
    // plan and commit as one step; every other writer waits.
    errs::Result<std::unique_ptr<ports::Lock>> HoldWorkspaceSourceLock(const std::string& root);


    const Hooks* hooks() const { return hooks_.get(); }

private:
    std::shared_ptr<const Hooks> hooks_;
};

// Opens only a regular file owned by the current user with no group or other
// permission bits.
class PrivateReader final : public ports::FileOpener {
public:
    errs::Result<std::unique_ptr<ports::ReadableFile>> Open(const std::string& path) override;
};

// Replaces the running executable with new bytes in one rename.
class BinaryInstaller final : public ports::BinaryInstaller {
public:
    errs::Status ReplaceExecutable(const std::string& path, std::string_view data) override;
};

}  // namespace vexamoor::filesystem
