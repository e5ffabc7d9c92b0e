// Internals shared by the multi-file Workspace transaction's commit and
// recovery: the journal's paths and manifest records, the bounds that both
// sides enforce, the Workspace source lock, the root check, the directory
// walks between the root and a destination, digests and the classification
// of a destination against its recorded states. Included only by the
// adapter's own sources and tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/filesystem/os.h"
#include "errs/result.h"
#include "json/record.h"
#include "ports/files.h"

namespace vexamoor::filesystem::tx {

// The most bytes of old and new content one transaction may carry, and the
// most any one file digested during recovery may hold.
inline constexpr int64_t kRecoveryBound = 1073741824;
inline constexpr int64_t kManifestBound = 4194304;
inline constexpr size_t kMaxEntries = 4096;

struct transactionPaths {
    std::string metadata;      // root/.vexamoor
    std::string transactions;  // root/.vexamoor/transactions
    std::string preparing;     // .../preparing: a staging that was never published
    std::string current;       // .../current: the published journal
    std::string manifest;      // .../current/manifest.json
    std::string discarded;     // .../discarded: a finished journal on its way out
};
transactionPaths workspaceTransactionPaths(const std::string& root);

struct transactionFileState {
    bool exists = false;
    std::string artifact;
    std::string sha256;
    int64_t size = 0;
    uint32_t mode = 0;
    VX_FIELDS(transactionFileState, VX_F(exists, "exists"), VX_F(artifact, "artifact", json::kOmitEmpty),
              VX_F(sha256, "sha256", json::kOmitEmpty), VX_F(size, "size", json::kOmitEmpty),
              VX_F(mode, "mode", json::kOmitEmpty))
};

struct transactionEntry {
    std::string path;
    transactionFileState old_state;
    transactionFileState new_state;
    VX_FIELDS(transactionEntry, VX_F(path, "path"), VX_F(old_state, "old"), VX_F(new_state, "new"))
};

struct transactionManifest {
    int version = 0;
    std::vector<transactionEntry> entries;
    std::optional<std::vector<std::string>> created_directories;
    VX_FIELDS(transactionManifest, VX_F(version, "version"), VX_F(entries, "entries"),
              VX_F(created_directories, "created_directories"))
};

// The manifest's text: two-space indentation, <, > and & escaped, a final newline.
std::string encodeManifest(const transactionManifest& m);
errs::Result<transactionManifest> readTransactionManifest(const std::string& root, const transactionPaths& p);
// The manifest's text (already read under its bound) decoded strictly and validated.
errs::Result<transactionManifest> decodeTransactionManifest(const std::string& root, std::string_view text);
errs::Status validateTransactionManifest(const std::string& root, const transactionManifest& m);
errs::Status validateTransactionState(const transactionFileState& s, bool want_exists);
errs::Result<std::string> manifestDestination(const std::string& root, const std::string& path);
bool validArtifactName(std::string_view name);
// "new-0000", "old-0012", "new-10000".
std::string artifactName(std::string_view kind, size_t index);

errs::Status validateAtomicRoot(const std::string& root);
errs::Status validateDestination(const std::string& root, const std::string& dest);
errs::Result<std::string> transactionRelativePath(const std::string& root, const std::string& dest);
// Whether a (clean, relative) path names the metadata directory or lies inside it.
bool overlapsMetadata(std::string_view rel);

// The lock file of root's Workspace source lock (directory and name).
errs::Result<std::string> workspaceSourceLockPath(const std::string& root);
// Takes root's source lock, waiting without a time limit until SIGINT or
// SIGTERM; a thread that holds it already takes it again at once.
errs::Result<std::unique_ptr<ports::Lock>> acquireWorkspaceSourceLock(const std::string& root);

errs::Result<std::vector<std::string>> missingDirectories(const std::string& root, const std::string& dir);
errs::Result<std::vector<std::string>> ensureDirectories(const std::string& root, const std::string& dir,
                                                         mode_t mode);
void rollbackDirectories(const std::vector<std::string>& created);

std::string digestBytes(std::string_view data);
struct Digest {
    std::string sha256;
    int64_t size = 0;
};
errs::Result<Digest> digestFile(const std::string& path, int64_t bound);

enum class destinationState : uint8_t { destinationOld = 0, destinationNew = 1, destinationRemoved = 2 };
errs::Result<destinationState> inspectDestination(const std::string& dest, const transactionEntry& e);

// The hooks of an OS value, all optional.
struct HookSet {
    const Hooks* h = nullptr;
    errs::Status rename(const std::string& from, const std::string& to) const;
    void step(std::string_view name) const;
    void beforeCommit() const;
    void afterPromote(int n) const;
};

// Moves the published journal aside and deletes it, so that a crash or a
// failure half-way through the deletion never leaves a journal that is
// missing its manifest. The messages are those of recovery; the commit
// ignores the result.
errs::Status removeTransactionDirectory(const transactionPaths& p, const HookSet& hooks);

errs::Result<bool> recoverTransactionLocked(const std::string& root, const HookSet& hooks);

}  // namespace vexamoor::filesystem::tx
