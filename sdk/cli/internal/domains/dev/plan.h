// The development loop's digest of a Workspace Model (the Apps it can serve,
// the Functions with their routes and on-demand handlers, the named Queries,
// and the diagnostics sorted to what they concern), and the two checks it
// makes against the checkout: stale committed App clients and a lockfile
// that pins a distribution the Function runtime reserves to another version.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "ports/files.h"
#include "workspace-model/model.h"

namespace vexamoor::dev {

using workspacemodel::Diagnostic;

struct AppPlan {
    std::string Slug, Title, Path, Entrypoint;
    std::string ViteConfig;  // empty when the App has none
    bool Supported = false;  // a Vite config exists
    std::string Problem;     // why the App cannot be served
    std::vector<Diagnostic> Diagnostics;
};

struct RoutePlan {
    std::string Method;  // upper case; empty when the handler names none
    std::string Path;
    friend bool operator==(const RoutePlan&, const RoutePlan&) = default;
};

struct FunctionPlan {
    std::string Slug, Path, Entrypoint;
    bool HTTP = false;        // at least one http handler
    bool Deliberate = false;  // an action or sync handler: runnable on demand
    bool Action = false;
    bool Sync = false;
    std::vector<RoutePlan> Routes;
    std::vector<Diagnostic> Diagnostics;
};

struct QueryPlan {
    std::string Slug, Path;
};

struct Plan {
    bool Resolved = false;
    int64_t ContractVersion = 0;
    std::vector<AppPlan> Apps;
    std::vector<FunctionPlan> Functions;
    std::vector<QueryPlan> Queries;
    std::vector<Diagnostic> WorkspaceDiagnostics;  // those that concern no App and no Function
};

Plan BuildPlan(const workspacemodel::Model& model);

// The generator revision the loop compares committed clients with.
inline constexpr std::string_view kDevClientRevision = "v7-query-metadata";

// App slug -> whether its committed src/generated/vexamoor.ts is missing,
// unreadable or differs from what the generator writes now. Apps the
// generator writes no client for get no entry.
errs::Result<std::map<std::string, bool>> generatedClientStaleness(ports::FileTree& files,
                                                                   const workspacemodel::Model& model,
                                                                   const std::string& root);

// The largest uv.lock the runtime check reads (16 MiB).
inline constexpr int64_t kMaxRuntimeLockBytes = 16 * 1024 * 1024;

// Refuses a root uv.lock (read without following a link) that pins a
// distribution of reserved (name -> version) to another version; the
// conflicts are listed sorted.
errs::Status rejectReservedRuntimeConflicts(ports::Filesystem& files, const std::string& root,
                                            const std::map<std::string, std::string>& reserved);

// Lower-cased, each run of "-", "." and "_" one "-", leading and trailing
// separators dropped; empty for a name with any other character.
std::string normalizeDistributionName(std::string_view name);

}  // namespace vexamoor::dev
