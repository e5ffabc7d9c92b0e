// Identifiers of the command records that have a run operation. A record may
// serve several routes (a current spelling and retired ones, or a record
// mounted under two nouns); it has one identifier.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexamoor::command {

// X(identifier, record name)
#define VX_COMMAND_LEAVES(X)                                          \
    X(Root, "rootCommand")                                            \
    X(WorkspaceMemberList, "workspaceMemberListCommand")              \
    X(WorkspaceMemberAdd, "workspaceMemberAddCommand")                \
    X(WorkspaceMemberRemove, "workspaceMemberRemoveCommand")          \
    X(WorkspaceMemberPromote, "workspaceMemberPromoteCommand")        \
    X(WorkspaceInit, "workspaceInitCommand")                          \
    X(WorkspaceMigrate, "workspaceMigrateCommand")                    \
    X(WorkspaceClone, "workspaceCloneCommand")                        \
    X(WorkspaceList, "workspaceListCommand")                          \
    X(WorkspaceCreate, "workspaceCreateCommand")                      \
    X(WorkspaceShow, "workspaceShowCommand")                          \
    X(WorkspaceDelete, "workspaceDeleteCommand")                      \
    X(WorkspaceSettings, "workspaceSettingsCommand")                  \
    X(WorkspaceLink, "workspaceLinkCommand")                          \
    X(WorkspaceStatus, "workspaceStatusCommand")                      \
    X(WorkspaceDoctor, "workspaceDoctorCommand")                      \
    X(WorkspaceWhoami, "workspaceWhoamiCommand")                      \
    X(WorkspaceGitCredential, "workspaceGitCredentialCommand")        \
    X(Add, "addCommand")                                              \
    X(AddApp, "addAppCommand")                                        \
    X(AddFunction, "addFunctionCommand")                              \
    X(AddQuery, "addQueryCommand")                                    \
    X(Generate, "generateCommand")                                    \
    X(Dev, "devCommand")                                              \
    X(Build, "buildCommand")                                          \
    X(AppList, "appListCommand")                                      \
    X(AppShow, "appShowCommand")                                      \
    X(PublicationShow, "publicationShowCommand")                      \
    X(PublicationRollback, "publicationRollbackCommand")              \
    X(LakehouseList, "lakehouseListCommand")                          \
    X(LakehouseCreate, "lakehouseCreateCommand")                      \
    X(LakehouseShow, "lakehouseShowCommand")                          \
    X(LakehouseDelete, "lakehouseDeleteCommand")                      \
    X(LakehouseSchema, "lakehouseSchemaCommand")                      \
    X(LakehouseExplain, "lakehouseExplainCommand")                    \
    X(QueryRun, "queryRunCommand")                                    \
    X(QueryCapture, "queryCaptureCommand")                            \
    X(QueryTest, "queryTestCommand")                                  \
    X(TableList, "tableListCommand")                                  \
    X(TableRead, "tableReadCommand")                                  \
    X(FileList, "fileListCommand")                                    \
    X(FileDownload, "fileDownloadCommand")                            \
    X(FileUpload, "fileUploadCommand")                                \
    X(FileDelete, "fileDeleteCommand")                                \
    X(LineageShow, "lineageShowCommand")                              \
    X(ShortcutList, "shortcutListCommand")                            \
    X(ShortcutAdd, "shortcutAddCommand")                              \
    X(ShortcutRemove, "shortcutRemoveCommand")                        \
    X(Ask, "askCommand")                                              \
    X(FunctionList, "functionListCommand")                            \
    X(FunctionShow, "functionShowCommand")                            \
    X(FunctionLogs, "functionLogsCommand")                            \
    X(FunctionWatch, "functionWatchCommand")                          \
    X(FunctionDeploy, "functionDeployCommand")                        \
    X(FunctionInvoke, "functionInvokeCommand")                        \
    X(FunctionServe, "functionServeCommand")                          \
    X(FunctionTriggerFire, "functionTriggerFireCommand")              \
    X(ExecutionList, "executionListCommand")                          \
    X(ExecutionView, "executionViewCommand")                          \
    X(ExecutionWatch, "executionWatchCommand")                        \
    X(ExecutionLogs, "executionLogsCommand")                          \
    X(ExecutionCancel, "executionCancelCommand")                      \
    X(SandboxCancel, "sandboxCancelCommand")                          \
    X(AuthLogin, "authLoginCommand")                                  \
    X(AuthLogout, "authLogoutCommand")                                \
    X(AuthSetupGit, "authSetupGitCommand")                            \
    X(AuthStatus, "authStatusCommand")                                \
    X(AuthSwitch, "authSwitchCommand")                                \
    X(AuthTokenCreate, "authTokenCreateCommand")                      \
    X(AuthTokenList, "authTokenListCommand")                          \
    X(AuthTokenRevoke, "authTokenRevokeCommand")                      \
    X(ProfileList, "profileListCommand")                              \
    X(ProfileShow, "profileShowCommand")                              \
    X(ProfileUse, "profileUseCommand")                                \
    X(ProfileDelete, "profileDeleteCommand")                          \
    X(TenantList, "tenantListCommand")                                \
    X(TenantCurrent, "tenantCurrentCommand")                          \
    X(TenantUse, "tenantUseCommand")                                  \
    X(Context, "contextCommand")                                      \
    X(ConfigList, "configListCommand")                                \
    X(ConfigGet, "configGetCommand")                                  \
    X(ConfigSet, "configSetCommand")                                  \
    X(ConnectionUpdate, "connectionUpdateCommand")                    \
    X(ConnectionAuthorize, "connectionAuthorizeCommand")              \
    X(ConnectionCall, "connectionCallCommand")                        \
    X(ConnectionCreate, "connectionCreateCommand")                    \
    X(ConnectionDelete, "connectionDeleteCommand")                    \
    X(ConnectionList, "connectionListCommand")                        \
    X(ConnectionMove, "connectionMoveCommand")                        \
    X(ConnectionProviderList, "connectionProviderListCommand")        \
    X(ConnectionProviderShow, "connectionProviderShowCommand")        \
    X(ConnectionShow, "connectionShowCommand")                        \
    X(ConnectionTest, "connectionTestCommand")                        \
    X(CredentialUpdate, "credentialUpdateCommand")                    \
    X(CredentialGrant, "credentialGrantCommand")                      \
    X(CredentialGrants, "credentialGrantsCommand")                    \
    X(CredentialList, "credentialListCommand")                        \
    X(CredentialRevoke, "credentialRevokeCommand")                    \
    X(SecretCreate, "secretCreateCommand")                            \
    X(SecretDelete, "secretDeleteCommand")                            \
    X(SecretList, "secretListCommand")                                \
    X(SecretRename, "secretRenameCommand")                            \
    X(AgentList, "agentListCommand")                                  \
    X(AgentView, "agentViewCommand")                                  \
    X(AgentMessages, "agentMessagesCommand")                          \
    X(AgentSend, "agentSendCommand")                                  \
    X(AgentSessionEnsure, "agentSessionEnsureCommand")                \
    X(AgentSessionLogs, "agentSessionLogsCommand")                    \
    X(UserList, "userListCommand")                                    \
    X(UserInvite, "userInviteCommand")                                \
    X(UserRemove, "userRemoveCommand")                                \
    X(RoleList, "roleListCommand")                                    \
    X(RoleAssign, "roleAssignCommand")                                \
    X(RoleRevoke, "roleRevokeCommand")                                \
    X(MemberList, "memberListCommand")                                \
    X(MemberAdd, "memberAddCommand")                                  \
    X(MemberRemove, "memberRemoveCommand")                            \
    X(MemberTransferOwner, "memberTransferOwnerCommand")              \
    X(BillingGrants, "billingGrantsCommand")                          \
    X(BillingPlan, "billingPlanCommand")                              \
    X(BillingUsage, "billingUsageCommand")                            \
    X(Report, "reportCommand")                                        \
    X(Version, "versionCommand")                                      \
    X(Docs, "docsCommand")                                            \
    X(Explain, "explainCommand")                                      \
    X(Update, "updateCommand")                                        \
    X(CompletionBash, "completionBashCommand")                        \
    X(CompletionZsh, "completionZshCommand")                          \
    X(CompletionFish, "completionFishCommand")                        \
    X(ToolchainDoctor, "toolchainDoctorCommand")                      \
    X(ToolchainRepair, "toolchainRepairCommand")                      \
    X(Doctor, "doctorCommand")

// Each line of VX_COMMAND_LEAVES becomes one enumerator, in list order, so the value of an
// identifier is its position in the list, counting from 0 (kRoot is 0, kWorkspaceMemberList is 1).
// Because the underlying type is std::uint8_t, the enumerators must fit in 0..255; an entry past
// that range does not compile. Inserting or reordering entries renumbers every identifier after
// the change.
enum class LeafId : std::uint8_t {
// Token pasting turns X(LakehouseList, "lakehouseListCommand") into the enumerator kLakehouseList
// and drops the record name. The helper macro is undefined right after use, so the name X stays
// free for other expansions of the same list.
#define VX_LEAF_ENUM_(id, record) k##id,
    // Expanding the list here keeps the enumerators and kLeafCount generated from one source, so
    // adding a leaf means adding one X line and nothing else in this header.
    VX_COMMAND_LEAVES(VX_LEAF_ENUM_)
#undef VX_LEAF_ENUM_
};

// Each list entry expands to +1, giving 0 +1 +1 ... with one term per entry. A three-entry list
// would give 0+1+1+1 = 3. The count therefore equals the number of enumerators, and it is one more
// than the last enumerator's value, because values start at 0 with no gaps.
inline constexpr std::size_t kLeafCount = 0
#define VX_LEAF_COUNT_(id, record) +1
    VX_COMMAND_LEAVES(VX_LEAF_COUNT_)
#undef VX_LEAF_COUNT_
    ;

// The record name of a leaf identifier.
std::string_view leaf_record(LeafId id);

}  // namespace vexamoor::command
