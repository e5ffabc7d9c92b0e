// Shared platform records about who is signed in (discovery, device logins,
// tokens, Tenants, the user context, personal access tokens, git sessions),
// Workspaces and their source, and publication and Apps. The platform gateway
// fills them; services and commands read them; services fill the input
// records. Fields the platform may omit are empty, 0, false or the zero time,
// unless optional, in which case absent stays absent (null). Fields noted as
// secrets must never be printed, logged or stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errs/error.h"
#include "json/record.h"
#include "ports/record_codecs.h"
#include "timeutil/time.h"

namespace vexamoor::ports {

using Duration = std::chrono::nanoseconds;

// One page of a numbered-page listing.
template <class T>
struct PageOf {
    std::vector<T> Items;  // in the platform's order
    int64_t Page = 0;      // from 1
    int64_t Pages = 0;
    int64_t Size = 0;
    int64_t Total = 0;
    VX_FIELDS(PageOf, VX_F(Items, "items"), VX_F(Page, "page"), VX_F(Pages, "pages"), VX_F(Size, "size"),
              VX_F(Total, "total"))
};

// --- identity and tenancy ----------------------------------------------------

struct PlatformDiscovery {
    std::string ControlPlane;  // the canonical origin every later call of a profile goes to
    std::string Git;
    bool Synthesized = false;  // built from the host itself: no discovery document was served
    VX_FIELDS(PlatformDiscovery, VX_F(ControlPlane, "control_plane"), VX_F(Git, "git"),
              VX_F(Synthesized, "synthesized"))
};

struct DeviceAuthorization {
    std::string DeviceCode;  // secret of the login, never shown
    std::string UserCode;
    std::string VerificationURI;
    std::string VerificationURIComplete;  // may be empty
    Duration ExpiresIn{0};
    Duration Interval{0};
    VX_FIELDS(DeviceAuthorization, VX_F(DeviceCode, "device_code"), VX_F(UserCode, "user_code"),
              VX_F(VerificationURI, "verification_uri"), VX_F(VerificationURIComplete, "verification_uri_complete"),
              VX_F(ExpiresIn, "expires_in"), VX_F(Interval, "interval"))
};

struct TenantIdentity {
    std::string TenantID;
    std::string TenantSlug;
    std::string TenantName;
    std::string SharedUserID;
    std::string TenantUserID;
    std::string TenantIdentityID;
    std::vector<std::string> CredentialCapabilities;
    VX_FIELDS(TenantIdentity, VX_F(TenantID, "tenant_id"), VX_F(TenantSlug, "tenant_slug"),
              VX_F(TenantName, "tenant_name"), VX_F(SharedUserID, "shared_user_id"),
              VX_F(TenantUserID, "tenant_user_id"), VX_F(TenantIdentityID, "tenant_identity_id"),
              VX_F(CredentialCapabilities, "credential_capabilities"))
};

struct TokenBundle {
    std::string AccessToken;   // secret
    std::string RefreshToken;  // secret; empty when none was issued
    timeutil::Time ExpiresAt;
    TenantIdentity Identity;
    VX_FIELDS(TokenBundle, VX_F(AccessToken, "access_token"), VX_F(RefreshToken, "refresh_token"),
              VX_F(ExpiresAt, "expires_at"), VX_F(Identity, "identity"))
};

struct TenantMembership {
    std::string ID;
    std::string Slug;
    std::string Name;
    bool Active = false;
    bool Current = false;  // the Tenant of the current token
    VX_FIELDS(TenantMembership, VX_F(ID, "id"), VX_F(Slug, "slug"), VX_F(Name, "name"), VX_F(Active, "active"),
              VX_F(Current, "current"))
};

struct TenantFeatures {
    bool AskVexaMoor = false;  // plain-language questions are available
    VX_FIELDS(TenantFeatures, VX_F(AskVexaMoor, "ask_vexamoor"))
};

struct UserContext {
    std::string UserID;
    std::string Email;
    std::string FirstName;
    std::string LastName;
    bool Active = false;
    std::string CurrentTenantID;
    std::string CurrentTenantName;
    std::vector<std::string> Roles;
    std::vector<std::string> Permissions;  // "user:read", "*:*" and the like
    std::optional<TenantFeatures> Features;  // absent when the platform sent none
    VX_FIELDS(UserContext, VX_F(UserID, "user_id"), VX_F(Email, "email"), VX_F(FirstName, "first_name"),
              VX_F(LastName, "last_name"), VX_F(Active, "active"), VX_F(CurrentTenantID, "current_tenant_id"),
              VX_F(CurrentTenantName, "current_tenant_name"), VX_F(Roles, "roles"),
              VX_F(Permissions, "permissions"), VX_F(Features, "features"))
};

struct PersonalAccessToken {
    std::string ID;
    std::string Name;
    std::string Token;  // secret; only the creation answer carries it (printed once)
    std::string TokenPrefix;
    bool Active = false;
    timeutil::Time CreatedAt;
    timeutil::Time ExpiresAt;
    std::optional<timeutil::Time> LastUsedAt;  // absent when never used
    std::optional<timeutil::Time> RevokedAt;   // absent when not revoked
    VX_FIELDS(PersonalAccessToken, VX_F(ID, "id"), VX_F(Name, "name"), VX_F(Token, "token"),
              VX_F(TokenPrefix, "token_prefix"), VX_F(Active, "active"), VX_F(CreatedAt, "created_at"),
              VX_F(ExpiresAt, "expires_at"), VX_F(LastUsedAt, "last_used_at"), VX_F(RevokedAt, "revoked_at"))
};

struct GitSession {
    std::string Token;  // the git password; secret
    timeutil::Time ExpiresAt;
    VX_FIELDS(GitSession, VX_F(Token, "token"), VX_F(ExpiresAt, "expires_at"))
};

// --- Workspaces and their source -------------------------------------------

struct Workspace {
    std::string ID;
    std::string Name;
    std::string DisplayName;
    std::string Description;
    int64_t Members = 0;   // 0 when the platform did not say
    std::string CloneURL;  // filled by the Workspace service from the repository record
    VX_FIELDS(Workspace, VX_F(ID, "id"), VX_F(Name, "name"), VX_F(DisplayName, "display_name"),
              VX_F(Description, "description"), VX_F(Members, "members"), VX_F(CloneURL, "clone_url"))
};

using WorkspacePage = PageOf<Workspace>;

// Input of Workspace creation.
struct WorkspaceCreate {
    std::string DisplayName;
    std::optional<std::string> Description;
    std::optional<std::string> Icon;  // from the platform's curated set
    VX_FIELDS(WorkspaceCreate, VX_F(DisplayName, "display_name"), VX_F(Description, "description"),
              VX_F(Icon, "icon"))
};

// Input of a settings update; absent fields stay unchanged.
struct WorkspaceUpdate {
    std::optional<std::string> DisplayName;
    std::optional<std::string> Description;
    std::optional<std::string> Icon;
    VX_FIELDS(WorkspaceUpdate, VX_F(DisplayName, "display_name"), VX_F(Description, "description"),
              VX_F(Icon, "icon"))
};

struct WorkspaceOperationFailure {
    std::string Code;
    std::string Message;
    bool Retryable = false;
    VX_FIELDS(WorkspaceOperationFailure, VX_F(Code, "code"), VX_F(Message, "message"),
              VX_F(Retryable, "retryable"))
};

struct WorkspaceOperation {
    std::string ID;
    std::string WorkspaceID;
    std::string Kind;    // provision, delete, restore or purge
    std::string Status;  // queued, running, succeeded or failed
    std::optional<WorkspaceOperationFailure> Failure;  // present when it failed
    VX_FIELDS(WorkspaceOperation, VX_F(ID, "id"), VX_F(WorkspaceID, "workspace_id"), VX_F(Kind, "kind"),
              VX_F(Status, "status"), VX_F(Failure, "failure"))
};

// The answer to creating or deleting a Workspace. The operation is polled at
// its own path under /api/workspace-operations/.
struct WorkspaceLifecycleMutation {
    ports::Workspace Workspace;
    std::optional<WorkspaceOperation> Operation;
    Duration RetryAfter{0};  // from Retry-After in seconds; 0 when absent or not positive
    VX_FIELDS(WorkspaceLifecycleMutation, VX_F(Workspace, "workspace"), VX_F(Operation, "operation"),
              VX_F(RetryAfter, "retry_after"))
};

struct WorkspaceOperationPoll {
    WorkspaceOperation Operation;
    Duration RetryAfter{0};
    VX_FIELDS(WorkspaceOperationPoll, VX_F(Operation, "operation"), VX_F(RetryAfter, "retry_after"))
};

struct WorkspaceRepo {
    std::string WorkspaceID;
    std::string CloneURL;
    std::string DefaultBranch;
    std::string HeadSHA;
    VX_FIELDS(WorkspaceRepo, VX_F(WorkspaceID, "workspace_id"), VX_F(CloneURL, "clone_url"),
              VX_F(DefaultBranch, "default_branch"), VX_F(HeadSHA, "head_sha"))
};

struct WorkspaceBranch {
    std::string Name;
    std::string HeadSHA;
    bool IsDefault = false;
    VX_FIELDS(WorkspaceBranch, VX_F(Name, "name"), VX_F(HeadSHA, "head_sha"), VX_F(IsDefault, "is_default"))
};

// One file read from a Workspace repository. Content is raw bytes and is not
// part of the record's JSON or YAML.
struct WorkspaceFile {
    std::string Path;
    std::string Ref;
    std::string CommitSHA;
    std::string Content;
    VX_FIELDS(WorkspaceFile, VX_F(Path, "path"), VX_F(Ref, "ref"), VX_F(CommitSHA, "commit_sha"),
              VX_F(Content, "content", json::kNoJson | json::kNoYaml))
};

// One file to write in a server-side commit.
struct WorkspaceFileChange {
    std::string Path;
    std::string Content;  // the new content as text
    VX_FIELDS(WorkspaceFileChange, VX_F(Path, "path"), VX_F(Content, "content"))
};

// Why a commit cannot carry the change (code 2), or null when it can: the
// change travels as JSON text, which holds only UTF-8, so a path or content
// with other bytes would reach the repository altered.
errs::Error UncommittableChange(const WorkspaceFileChange& ch);

struct WorkspaceCommit {
    std::string Branch;
    std::string CommitSHA;
    VX_FIELDS(WorkspaceCommit, VX_F(Branch, "branch"), VX_F(CommitSHA, "commit_sha"))
};

struct WorkspaceViewer {
    std::string TenantUserID;
    std::string DisplayName;
    std::string Email;
    std::string AccessLevel;  // owner, member or viewer
    VX_FIELDS(WorkspaceViewer, VX_F(TenantUserID, "tenant_user_id"), VX_F(DisplayName, "display_name"),
              VX_F(Email, "email"), VX_F(AccessLevel, "access_level"))
};

struct WorkspaceMember {
    std::string UserID;
    std::string WorkspaceID;
    std::string Email;
    std::string FirstName;
    std::string LastName;
    std::string Role;  // owner, member or viewer
    VX_FIELDS(WorkspaceMember, VX_F(UserID, "user_id"), VX_F(WorkspaceID, "workspace_id"), VX_F(Email, "email"),
              VX_F(FirstName, "first_name"), VX_F(LastName, "last_name"), VX_F(Role, "role"))
};

// --- publication and Apps ----------------------------------------------------

struct WorkspacePublishAttempt {
    std::string ID;
    std::string WorkspaceID;
    std::string Kind;   // push, publish or rollback
    std::string State;  // activating, reconciling, succeeded, failed or conflict
    std::optional<std::string> RequestedBy;
    std::optional<std::string> DraftSHA;
    std::optional<std::string> BaseSHA;
    std::optional<std::string> AcceptedSHA;
    std::optional<std::string> BuildID;
    std::optional<std::string> DeploymentManifestID;  // what `publication rollback` takes
    std::optional<std::string> PublicationID;
    std::optional<int64_t> PointerGeneration;
    std::optional<std::vector<std::string>> ConflictPaths;  // absent stays absent
    std::optional<std::string> FailureCode;
    std::optional<std::string> FailureReason;
    timeutil::Time CreatedAt;
    timeutil::Time UpdatedAt;
    std::optional<timeutil::Time> FinishedAt;  // absent before a terminal state
    VX_FIELDS(WorkspacePublishAttempt, VX_F(ID, "id"), VX_F(WorkspaceID, "workspace_id"), VX_F(Kind, "kind"),
              VX_F(State, "state"), VX_F(RequestedBy, "requested_by"), VX_F(DraftSHA, "draft_sha"),
              VX_F(BaseSHA, "base_sha"), VX_F(AcceptedSHA, "accepted_sha"), VX_F(BuildID, "build_id"),
              VX_F(DeploymentManifestID, "deployment_manifest_id"), VX_F(PublicationID, "publication_id"),
              VX_F(PointerGeneration, "pointer_generation"), VX_F(ConflictPaths, "conflict_paths"),
              VX_F(FailureCode, "failure_code"), VX_F(FailureReason, "failure_reason"),
              VX_F(CreatedAt, "created_at"), VX_F(UpdatedAt, "updated_at"), VX_F(FinishedAt, "finished_at"))
};

// The answer to a publication rollback.
struct WorkspacePublishOutcome {
    WorkspacePublishAttempt Attempt;
    VX_FIELDS(WorkspacePublishOutcome, VX_F(Attempt, "attempt"))
};

// A data App. Every value the platform may omit is empty text; times are text
// in the form that AppTimeText gives.
struct App {
    std::string ID;
    std::string Name;
    std::string ItemID;
    std::string WorkspaceID;
    std::string Description;
    std::string UpdatedAt;
    std::string WorkspaceName;
    std::string Kind;  // source or vite
    std::string EntryPath;
    std::string PublicationState;  // unpublished or published
    std::string PublishedAppID;
    std::string PublishedHost;
    std::string PublishedURL;
    std::string PublicationID;
    std::string DeploymentManifestID;
    std::string PublishedAt;
    std::string PublishedSourceSHA;
    std::string BuildID;
    std::string BuildStatus;  // queued, building, succeeded, failed or cancelled
    std::string BuildErrorSummary;
    std::string BuildFinishedAt;
    VX_FIELDS(App, VX_F(ID, "id"), VX_F(Name, "name"), VX_F(ItemID, "item_id"), VX_F(WorkspaceID, "workspace_id"),
              VX_F(Description, "description"), VX_F(UpdatedAt, "updated_at"),
              VX_F(WorkspaceName, "workspace_name"), VX_F(Kind, "kind"), VX_F(EntryPath, "entry_path"),
              VX_F(PublicationState, "publication_state"), VX_F(PublishedAppID, "published_app_id"),
              VX_F(PublishedHost, "published_host"), VX_F(PublishedURL, "published_url"),
              VX_F(PublicationID, "publication_id"), VX_F(DeploymentManifestID, "deployment_manifest_id"),
              VX_F(PublishedAt, "published_at"), VX_F(PublishedSourceSHA, "published_source_sha"),
              VX_F(BuildID, "build_id"), VX_F(BuildStatus, "build_status"),
              VX_F(BuildErrorSummary, "build_error_summary"), VX_F(BuildFinishedAt, "build_finished_at"))
};

using AppPage = PageOf<App>;

// The time text of App records, in the time's own zone:
// "2026-01-02T15:04:05+01:00", with six fractional digits when the
// microsecond part is not zero; a zero offset is written "+00:00".
std::string AppTimeText(const timeutil::Time& t);

}  // namespace vexamoor::ports
