// The records the Workspace service hands to its commands: the outcome of a
// clone or a link, the linked checkout's status and the versioned context
// document, the doctor's checks and the git credential helper's answer.
#pragma once

#include <optional>
#include <string>

#include "errs/error.h"
#include "json/record.h"

namespace vexamoor::workspace {

// What `Clone` is told; none (or NoLink false) means link after cloning.
struct CloneOptions {
    bool NoLink = false;
};

struct CloneResult {
    bool Linked = false;  // the destination carries the expected link
    bool Reused = false;  // an existing checkout of the repository was confirmed, nothing cloned
    std::string WorkspaceID;
    std::string Root;  // the absolute checkout directory
    std::string RemoteURL;
    VX_FIELDS(CloneResult, VX_F(Linked, "linked", json::kNoJson | json::kNoYaml),
              VX_F(Reused, "reused", json::kNoJson | json::kNoYaml), VX_F(WorkspaceID, "workspace_id"),
              VX_F(Root, "root"), VX_F(RemoteURL, "remote_url"))
};

struct LinkResult {
    std::string WorkspaceID;
    std::string Root;
    VX_FIELDS(LinkResult, VX_F(WorkspaceID, "workspace_id"), VX_F(Root, "root"))
};

// The linked checkout as the session, the platform and git see it. Texts git
// gave none for are null.
struct Status {
    std::string Profile;
    std::string Tenant;
    std::string TenantID;
    std::string WorkspaceID;
    std::string Checkout;
    bool Linked = true;
    std::string Remote;
    std::string RemoteURL;
    bool RemoteReachable = false;
    std::optional<std::string> RemoteError;
    bool CredentialHelper = false;
    bool CredentialUseHTTPPath = false;
    std::optional<std::string> Branch;
    std::optional<std::string> Upstream;
    std::optional<std::string> LocalHead;
    std::optional<std::string> RemoteHead;
    std::optional<std::string> PlatformHead;
    bool Clean = false;
    VX_FIELDS(Status, VX_F(Profile, "profile"), VX_F(Tenant, "tenant"), VX_F(TenantID, "tenant_id"),
              VX_F(WorkspaceID, "workspace_id"), VX_F(Checkout, "checkout"), VX_F(Linked, "linked"),
              VX_F(Remote, "remote"), VX_F(RemoteURL, "remote_url"), VX_F(RemoteReachable, "remote_reachable"),
              VX_F(RemoteError, "remote_error"), VX_F(CredentialHelper, "credential_helper"),
              VX_F(CredentialUseHTTPPath, "credential_use_http_path"), VX_F(Branch, "branch"),
              VX_F(Upstream, "upstream"), VX_F(LocalHead, "local_head"), VX_F(RemoteHead, "remote_head"),
              VX_F(PlatformHead, "platform_head"), VX_F(Clean, "clean"))
};

struct StatusWorkspace {
    std::string ID;
    VX_FIELDS(StatusWorkspace, VX_F(ID, "id"))
};

// Where the working directory stands, for any directory (schema version 1):
// outside a linked checkout the nullable parts are null and `recovery` says
// what to do.
struct ContextStatus {
    int SchemaVersion = 1;
    std::string Profile;
    std::optional<std::string> Checkout;
    std::optional<StatusWorkspace> Workspace;
    bool Linked = false;
    std::optional<std::string> Recovery;
    std::optional<workspace::Status> Details;
    VX_FIELDS(ContextStatus, VX_F(SchemaVersion, "schema_version"), VX_F(Profile, "profile"),
              VX_F(Checkout, "checkout"), VX_F(Workspace, "workspace"), VX_F(Linked, "linked"),
              VX_F(Recovery, "recovery"), VX_F(Details, "details"))
};

// One named check of the Workspace doctor.
struct Check {
    std::string Name;
    std::string Status;  // "ok" or "error"
    std::string Detail;
};

// The git credential helper's answer: what goes to git on standard output,
// and the failure to report (both may be set: a failed "get" answers
// "quit=1" and still fails).
struct CredentialResult {
    std::string Output;
    errs::Error Err;
};

// The answer to git when an action failed, in the helper or before it (an
// unreadable request): a failed "get" answers "quit=1" so that git asks no
// other helper; other actions answer nothing.
CredentialResult CredentialFailure(const std::string& action, errs::Error err);

}  // namespace vexamoor::workspace
