// The client generation service: keeps each App's committed client
// (apps/<slug>/src/generated/vexamoor.ts) equal to what the current generator
// revision makes of the checkout. Run rewrites the clients that differ in one
// multi-file transaction, or with Check only compares; the scaffold
// operations use Plan and Write to regenerate clients inside their own
// transactions.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/dev/discovery.h"
#include "errs/result.h"
#include "json/record.h"
#include "ports/files.h"
#include "workspace-model/model.h"
#include "workspace-model/workspacemodel.h"

namespace vexamoor::generate {

// The file operations of generation (and of scaffolding, which shares the
// port); the two transaction operations also serve the nearest-transaction
// lookups. All paths are absolute.
class Files : public dev::SourceTransactionRecovery {
public:
    // Without following a final symbolic link.
    virtual errs::Result<ports::FileInfo> Lstat(const std::string& path) = 0;
    // A missing file fails as "does not exist" (errs::is_not_exist).
    virtual errs::Result<std::string> ReadFile(const std::string& path) = 0;
    // All writes as one transaction, all or nothing.
    virtual errs::Status WriteFilesAtomic(const std::string& root, const std::vector<ports::FileWrite>& writes) = 0;
    // Holds root's source lock until the lock returned is released: the
    // operations above, called meanwhile from this thread, go ahead; every
    // other writer of the checkout waits. For planning and committing as one
    // step.
    virtual errs::Result<std::unique_ptr<ports::Lock>> HoldSourceLock(const std::string& root) = 0;
};

// Files served by an adapter that has the six operations itself (the file
// adapter's OS).
template <class Adapter>
class FilesOf final : public Files {
public:
    explicit FilesOf(Adapter& adapter) : a_(adapter) {}
    errs::Result<bool> HasPendingFilesAtomic(const std::string& dir) override { return a_.HasPendingFilesAtomic(dir); }
    errs::Result<bool> RecoverFilesAtomic(const std::string& dir) override { return a_.RecoverFilesAtomic(dir); }
    errs::Result<ports::FileInfo> Lstat(const std::string& path) override { return a_.Lstat(path); }
    errs::Result<std::string> ReadFile(const std::string& path) override { return a_.ReadFile(path); }
    errs::Status WriteFilesAtomic(const std::string& root, const std::vector<ports::FileWrite>& writes) override {
        return a_.WriteFilesAtomic(root, writes);
    }
    errs::Result<std::unique_ptr<ports::Lock>> HoldSourceLock(const std::string& root) override {
        return a_.HoldWorkspaceSourceLock(root);
    }

private:
    Adapter& a_;
};

struct Options {
    std::string Directory;  // where the root search starts; empty: the working directory
    bool Check = false;     // compare only
};

// "create", "update" or "unchanged".
using Action = std::string;
inline const Action kCreate = "create";
inline const Action kUpdate = "update";
inline const Action kUnchanged = "unchanged";

struct PlannedFile {
    std::string Path;  // Workspace-relative client path
    std::string Content;
    generate::Action Action;
    // Absent destination for "create"; otherwise the bytes read while planning.
    ports::FileExpectation Expected;
};

struct Change {
    std::string path;
    Action action;
    VX_FIELDS(Change, VX_F(path, "path"), VX_F(action, "action"))
};

struct Result {
    std::string root;
    bool applied = false;  // true unless Check
    std::vector<Change> changes;  // one per client, sorted by path
    bool current = false;  // Check: every client unchanged; otherwise true after the write
    VX_FIELDS(Result, VX_F(root, "root"), VX_F(applied, "applied"), VX_F(changes, "changes"),
              VX_F(current, "current"))
};

// Query path -> SQL bytes, as the scaffold operations hold them.
using Sources = std::map<std::string, std::string>;

class Service {
public:
    // files: the transaction and client files; system: the working directory
    // and the root search; model: what the Workspace model resolves through.
    Service(Files& files, ports::Filesystem& system, workspacemodel::Ports model)
        : files_(files), system_(system), model_(std::move(model)) {}

    // Finds the root, recovers (or, with Check, refuses) an interrupted
    // transaction, resolves the Workspace and plans every client; without
    // Check writes the ones that differ. Stale clients under Check are no
    // error: the result says current false.
    errs::Result<Result> Run(const ctx::Context& c, const Options& opts);

    // The clients of model (resolved or would-be) against the disk, sorted by
    // path. Without sources the generator reads the Queries' SQL itself.
    errs::Result<std::vector<PlannedFile>> Plan(const std::string& root, const workspacemodel::Model& model,
                                                const Sources* sources = nullptr);

    // Commits the planned files that are not "unchanged", in one transaction
    // (also an empty one).
    errs::Status Write(const std::string& root, const std::vector<PlannedFile>& files);

    // Plan without sources and Write, for a caller that holds a resolved
    // Model; a Model whose contract did not resolve gives no changes.
    errs::Result<std::vector<Change>> Apply(const std::string& root, const workspacemodel::Model& model);

private:
    Files& files_;
    ports::Filesystem& system_;
    workspacemodel::Ports model_;
};

// The Model's diagnostics of severity "error", sorted by path, then code.
std::vector<workspacemodel::Diagnostic> errorDiagnostics(const workspacemodel::Model& model);

}  // namespace vexamoor::generate
