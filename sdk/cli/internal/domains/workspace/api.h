// The Workspace service's interfaces: the session resolver, the platform
// operations and the native git operations it calls, and the selection that
// other services need of it. Records and interfaces only; the service is in
// workspace.h.
#pragma once

#include <cstdint>
#include <string>

#include "ctx/context.h"
#include "domains/auth/auth.h"
#include "errs/result.h"
#include "ports/records_identity.h"

namespace vexamoor::git {
struct Remote;
struct Diagnostics;
}  // namespace vexamoor::git

namespace vexamoor::workspace {

// Resolves the session of a command (the authentication service implements it).
class Resolver {
public:
    virtual ~Resolver() = default;
    virtual errs::Result<auth::Session> Resolve(const ctx::Context& c, const std::string& profile) = 0;
};

// The platform operations of the Workspace service, served by the platform
// gateway. Each takes the session's host as origin and its access token.
class API {
public:
    virtual ~API() = default;
    virtual errs::Result<ports::Workspace> Workspace(const ctx::Context& c, const std::string& origin,
                                                     const std::string& token, const std::string& workspace_id) = 0;
    virtual errs::Result<ports::WorkspacePage> ListWorkspaces(const ctx::Context& c, const std::string& origin,
                                                              const std::string& token, int64_t page,
                                                              int64_t size) = 0;
    virtual errs::Result<ports::WorkspaceLifecycleMutation> CreateWorkspace(const ctx::Context& c,
                                                                            const std::string& origin,
                                                                            const std::string& token,
                                                                            const ports::WorkspaceCreate& in,
                                                                            const std::string& idempotency_key) = 0;
    virtual errs::Result<ports::WorkspaceLifecycleMutation> DeleteWorkspace(const ctx::Context& c,
                                                                            const std::string& origin,
                                                                            const std::string& token,
                                                                            const std::string& workspace_id) = 0;
    virtual errs::Result<ports::GitSession> MintGitSession(const ctx::Context& c, const std::string& origin,
                                                           const std::string& token,
                                                           const std::string& workspace_id) = 0;
    virtual errs::Result<ports::WorkspaceOperationPoll> ReadWorkspaceOperation(const ctx::Context& c,
                                                                               const std::string& origin,
                                                                               const std::string& token,
                                                                               const std::string& operation_id) = 0;
    virtual errs::Result<ports::Workspace> UpdateWorkspace(const ctx::Context& c, const std::string& origin,
                                                           const std::string& token, const std::string& workspace_id,
                                                           const ports::WorkspaceUpdate& in) = 0;
    virtual errs::Result<ports::WorkspaceRepo> WorkspaceRepo(const ctx::Context& c, const std::string& origin,
                                                             const std::string& token,
                                                             const std::string& workspace_id) = 0;
};

// The git operations of the link, clone and status flows, served by the git
// service (the only code that runs git).
class NativeGit {
public:
    virtual ~NativeGit() = default;
    // Clones remote_url into destination with a per-clone helper for the
    // Workspace and profile; false when the destination already is a
    // checkout of that remote and nothing ran.
    virtual errs::Result<bool> Clone(const ctx::Context& c, const std::string& remote_url,
                                     const std::string& destination, const std::string& workspace,
                                     const std::string& profile) const = 0;
    virtual errs::Result<git::Remote> VerifyRemote(const ctx::Context& c, const std::string& dir,
                                                   const std::string& expected_url) const = 0;
    virtual errs::Status EnsureMachineLocalMetadata(const ctx::Context& c, const std::string& root,
                                                    const std::string& relative) const = 0;
    virtual errs::Status EnsureLocalExclude(const ctx::Context& c, const std::string& root,
                                            const std::string& pattern) const = 0;
    virtual errs::Result<git::Diagnostics> Inspect(const ctx::Context& c, const std::string& root,
                                                   const std::string& expected_url,
                                                   const std::string& branch) const = 0;
    // An absent destination, or an ordinary directory, below an existing directory.
    virtual errs::Status InspectCloneDestination(const std::string& destination) const = 0;
    // The scheme, host and port of an http or https URL without user information.
    virtual errs::Result<std::string> Origin(const std::string& raw) const = 0;
};

// The Workspace a command acts on: the session, unchanged, and the
// Workspace's id as the platform returned it (empty: no Workspace).
struct Selection {
    auth::Session Session;
    std::string WorkspaceID;
};

// What other services need of the Workspace service: selection only.
class Selector {
public:
    virtual ~Selector() = default;
    // `allow_none`: with no reference and no checkout link, select no
    // Workspace instead of failing.
    virtual errs::Result<Selection> Select(const ctx::Context& c, const std::string& reference,
                                           const std::string& profile, bool allow_none) = 0;
    // Never consults the checkout link; an empty reference selects none.
    virtual errs::Result<Selection> SelectOptional(const ctx::Context& c, const std::string& reference,
                                                   const std::string& profile) = 0;
    // Whether a selection made earlier still reads back.
    virtual errs::Status VerifySelection(const ctx::Context& c, const Selection& s) = 0;
};

}  // namespace vexamoor::workspace
