// The one reader of a Workspace checkout: ResolveWithOptions turns a
// checkout directory into a Model (contract, Apps, Functions, Queries,
// dependency identities, build graph) with a coded Diagnostic for every
// problem found. Problems of the checkout never fail the call; only a bad
// root and faults of the machine do. Nothing is cached and nothing in the
// checkout is written.
#pragma once

#include <string>
#include <string_view>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/files.h"
#include "workspace-model/model.h"

namespace vexamoor::workspacemodel {

// What resolution reaches the machine through.
struct Ports {
    ports::FileTree* files = nullptr;
};

struct Options {
    // The CPython interpreter for the Function declaration extractor; empty
    // means that one is discovered.
    std::string PythonInterpreter;
    // Where the extractor's temporary files go; empty means the system's
    // temporary directory.
    std::string TempDir;
    // Without a root vexamoor.toml, read the checkout as contract 1 on
    // channel "stable" instead of stopping (the build's legacy option).
    bool AssumeLegacyContractWhenBootstrapMissing = false;
};

// Resolves the checkout at root (found by the caller). Fails only for a root
// that cannot be resolved or is no directory ("workspace root %q: ...",
// "workspace root %q is not a directory"), for file-system faults other
// than a missing path, and for faults of the declaration extractor.
errs::Result<Model> ResolveWithOptions(const ctx::Context& c, const Ports& p, const std::string& root,
                                       const Options& opts);
// ResolveWithOptions with no interpreter, no temporary directory and the
// legacy option off.
errs::Result<Model> Resolve(const ctx::Context& c, const Ports& p, const std::string& root);

inline constexpr size_t kMaxResourceSlug = 64;

// Whether name is a resource slug: 1 to 64 bytes of a-z and 0-9, with
// hyphens neither first nor last.
bool ValidResourceSlug(std::string_view name);
// "<kind> name "<name>" is not a valid slug (lowercase letters, digits, and
// interior hyphens; at most 64 characters)".
std::string ResourceSlugMessage(std::string_view kind, std::string_view name);
// Whether id is a durable identity: a canonical lower-case hyphenated UUID
// with version digit 1 to 8 and variant digit 8, 9, a or b.
bool ValidIdentity(std::string_view id);

}  // namespace vexamoor::workspacemodel
