// The one reader of a Workspace checkout: ResolveWithOptions turns a
// checkout directory into a Model (contract, Apps, Functions, Queries,
// dependency identities, build graph) with a coded Diagnostic for every
// problem found. Problems of the checkout never fail the call; only a bad
// root and faults of the machine do. Nothing is cached and nothing in the
// checkout is written.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/files.h"
#include "ports/process.h"
#include "workspace-model/model.h"

namespace vexamoor::workspacemodel {

// What resolution reaches the machine through. The process runner, the
// executable finder and the temporary files serve the Function declaration
// extractor; a checkout without Functions needs none of them.
struct Ports {
    ports::FileTree* files = nullptr;
    // The extractor's child processes start with an explicit environment:
    // nothing inherited, only TMPDIR when a temporary directory is given.
    ports::ProcessRunner* processes = nullptr;
    ports::ExecutableFinder* executables = nullptr;
    ports::TempFiles* temp = nullptr;
    // The environment variables read (VEXAMOOR_WORKSPACE_MODEL_PYTHON and
    // PATH, for finding the interpreter); unset reads the process's own.
    std::function<std::optional<std::string>(std::string_view name)> env = nullptr;
    // How long one interpreter probe or extractor run may take.
    std::chrono::milliseconds childLimit{60000};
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

// The Function's source with a contract 2 identity inserted into its
// declaration: a line break (CR LF when the source has one anywhere), four
// spaces and id="<identity>", right after the declaration call's opening
// parenthesis; every other byte stays. The extractor locates the call under
// contract 1, so a source that already has an id, or any finding, is
// refused. Nothing is read or written.
errs::Result<std::string> AddFunctionIdentity(const ctx::Context& c, const Ports& p, std::string_view source,
                                              std::string_view slug, std::string_view identity);

inline constexpr size_t kMaxResourceSlug = 64;

// Whether name is a resource slug: 1 to 64 bytes of a-z and 0-9, with
// hyphens neither first nor last.
bool ValidResourceSlug(std::string_view name);
// "<kind> name "<name>" is not a valid slug (lowercase letters, digits, and
// interior hyphens; at most 64 characters)".
std::string ResourceSlugMessage(std::string_view kind, std::string_view name);
// A Query's SQL as the Model holds it and the client generator reads it: CR
// LF and lone CR become LF, trailing line feeds collapse into one.
std::string NormaliseSQL(std::string_view bytes);

// Whether id is a durable identity: a canonical lower-case hyphenated UUID
// with version digit 1 to 8 and variant digit 8, 9, a or b.
bool ValidIdentity(std::string_view id);

}  // namespace vexamoor::workspacemodel
