// Where a Workspace checkout begins, and the nearest interrupted multi-file
// source transaction at or above a directory: the lookups that scaffolding,
// client generation and the development loop share.
#pragma once

#include <string>

#include "errs/result.h"
#include "ports/files.h"

namespace vexamoor::dev {

// The nearest directory at or above start (made absolute) that holds a
// vexamoor.toml which is a regular file once links are followed, skipping an
// App's own directory (one under "apps" whose grandparent holds such a
// file). The root's path must hold no symbolic link. Failures are
// ports::Failure records: code 2 "a starting directory is required" (public),
// "resolve starting directory: %v", "resolve Workspace root %s: %v",
// "Workspace root %s must not contain a symlinked path component"; code 4
// "not inside a Workspace checkout -- no vexamoor.toml bootstrap marker found
// above %s" with start as passed.
errs::Result<std::string> FindWorkspaceRoot(ports::Filesystem& files, const std::string& start);

// Finding and settling interrupted multi-file Workspace transactions (the
// file adapter serves it).
class SourceTransactionRecovery {
public:
    virtual ~SourceTransactionRecovery() = default;
    // Whether a transaction is journaled under dir.
    virtual errs::Result<bool> HasPendingFilesAtomic(const std::string& dir) = 0;
    // Completes or rolls back one under the Workspace source lock; true when
    // it settled one.
    virtual errs::Result<bool> RecoverFilesAtomic(const std::string& dir) = 0;
};

// What a lookup found: the directory concerned (the pending one, or the one
// whose inspection failed; empty when none is pending), whether it holds a
// pending transaction (for a recovery: whether one was settled), and the
// failure of the recovery interface, unchanged.
struct TransactionLookup {
    std::string directory;
    bool found = false;
    errs::Error error;
};

// Asks about start exactly as passed, then each parent up to the file-system
// root; the first pending one, or the first failure, ends the search.
TransactionLookup FindNearestSourceTransaction(SourceTransactionRecovery& recovery, const std::string& start);
// FindNearestSourceTransaction, then RecoverFilesAtomic on what it found;
// found reports the recovery's result.
TransactionLookup RecoverNearestSourceTransaction(SourceTransactionRecovery& recovery, const std::string& start);

}  // namespace vexamoor::dev
