// The gateway: the one adapter through which services reach the platform. Each
// operation checks its identifiers, normalises the origin, builds a fresh wire
// client over one of the three HTTP clients, sends exactly one request with
// the bearer token and a fresh request id, and maps the answer to a shared
// record or to a Failure whose code is the process exit status.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/platformapi/wire.h"
#include "ctx/context.h"
#include "domains/agent/api.h"
#include "domains/apps/api.h"
#include "domains/ask/api.h"
#include "domains/auth/api.h"
#include "domains/billing/api.h"
#include "domains/execution/api.h"
#include "domains/function/api.h"
#include "domains/connection/api.h"
#include "domains/credential/api.h"
#include "domains/lake/api.h"
#include "domains/lakehouse/api.h"
#include "domains/lineage/api.h"
#include "domains/member/api.h"
#include "domains/publication/api.h"
#include "domains/report/api.h"
#include "domains/role/api.h"
#include "domains/sandbox/api.h"
#include "domains/secret/api.h"
#include "domains/shortcut/api.h"
#include "domains/user/api.h"
#include "domains/workspace/api.h"
#include "errs/result.h"
#include "ports/http.h"
#include "ports/records_connections.h"
#include "ports/records_data.h"
#include "ports/records_functions.h"
#include "ports/records_identity.h"
#include "ports/static_update.h"

namespace vexamoor::platformapi {

class ClientWithResponses;

// A wire client over `http` for the normalised platform origin, or the code-2
// failure of an origin that is not an absolute HTTP(S) URL.
errs::Result<ClientWithResponses> client_with(ports::HTTPClient& http, const std::string& origin);

// The origin of a platform host: "https://" added when no scheme is given,
// trailing slashes and surrounding blanks removed, standard form.
errs::Result<std::string> normalize_origin(std::string_view host);

// The request editor that adds "Authorization: Bearer <token>" and a fresh
// "X-Request-ID".
RequestEditorFn bearer(std::string token);

// An identifier argument as a UUID, or the code-2 failure naming `noun`.
errs::Result<UUID> parse_uuid_arg(std::string_view value, std::string_view noun);

// Failure mapping of unsuccessful answers.
errs::Error api_error(int status, std::string_view body);
errs::Error redacted_api_error(int status);
errs::Error rejection_failure(int status, std::string_view body);
bool valid_rejection_message(std::string_view message, std::string_view code, std::string_view correlation);
std::string failure_message(int status);
int status_class(int status);
std::string safe_code(std::string_view body);
std::string safe_detail(std::string_view body);
// The failure of a call that did not complete (code 6, public). When the
// call's context had passed a deadline given with a cause of its own (the
// command's --timeout or --deadline), the failure keeps the ended deadline
// as its cause, so that the command reports its exhausted budget rather than
// an unreachable platform; a service's own budget, which names no cause,
// leaves the failure as it is.
errs::Error network_failure(const ctx::Context& c);
// Whether c ended at a deadline that was given a cause of its own.
bool named_deadline_passed(const ctx::Context& c);

// Implements the platform interface of every service that has one; the other
// areas' operations keep the same shape, so declaring them `override` is all
// their service's interface needs.
class Gateway final : public auth::API,
                      public workspace::API,
                      public lakehouse::API,
                      public lake::API,
                      public agent::API,
                      public lineage::API,
                      public shortcut::API,
                      public member::API,
                      public role::API,
                      public user::API,
                      public billing::API,
                      public report::API,
                      public function::API,
                      public execution::API,
                      public sandbox::API,
                      public connection::API,
                      public apps::API,
                      public publication::API,
                      public ask::API,
                      public credential::API,
                      public secret::API,
                      public ports::StaticUpdateAPI {
public:
    // The three clients: general (30 s), lake queries, and ask.
    Gateway(ports::HTTPClient& http, ports::HTTPClient& query_http, ports::HTTPClient& ask_http)
        : http_(http), query_http_(query_http), ask_http_(ask_http) {}

    // --- discovery and Workspaces ----------------------------------------------
    errs::Result<ports::PlatformDiscovery> Discover(const ctx::Context& c, const std::string& origin) override;
    errs::Result<ports::WorkspacePage> ListWorkspaces(const ctx::Context& c, const std::string& origin,
                                                      const std::string& token, int64_t page, int64_t size) override;

    // --- Lakehouses ---------------------------------------------------------------
    errs::Result<ports::LakehousePage> ListLakehouses(const ctx::Context& c, const std::string& origin,
                                                      const std::string& token, const std::string& workspace_id,
                                                      int64_t page, int64_t size) override;
    errs::Result<ports::Lakehouse> CreateLakehouse(const ctx::Context& c, const std::string& origin,
                                                   const std::string& token, const ports::LakehouseCreate& in) override;
    errs::Result<ports::Lakehouse> Lakehouse(const ctx::Context& c, const std::string& origin,
                                             const std::string& token, const std::string& lakehouse_id) override;
    errs::Status DeleteLakehouse(const ctx::Context& c, const std::string& origin, const std::string& token,
                                 const std::string& lakehouse_id) override;
    errs::Result<std::vector<ports::LakehouseSchema>> LakehouseSchemas(const ctx::Context& c,
                                                                       const std::string& origin,
                                                                       const std::string& token,
                                                                       const std::string& lakehouse_id, int64_t size) override;

    // --- authentication, token and account endpoints ------------------------------
    // Device login, token grants and discovery carry no bearer token and no
    // request id; the rest are bearer calls. A pending or too-fast device poll
    // returns ports::ErrAuthorizationPending() / ports::ErrSlowDown(); a 401
    // that reports a stale token generation returns
    // ports::ErrStaleTokenGeneration().
    errs::Result<ports::DeviceAuthorization> StartDevice(const ctx::Context& c, const std::string& origin) override;
    errs::Result<ports::TokenBundle> PollDevice(const ctx::Context& c, const std::string& origin,
                                                const std::string& device_code) override;
    errs::Result<ports::TokenBundle> Refresh(const ctx::Context& c, const std::string& origin,
                                             const std::string& refresh_token) override;
    // `tenant` is sent as the caller names it (slug or id).
    errs::Result<ports::TokenBundle> SwitchTenant(const ctx::Context& c, const std::string& origin,
                                                  const std::string& refresh_token, const std::string& tenant) override;
    errs::Result<ports::UserContext> CurrentUser(const ctx::Context& c, const std::string& origin,
                                                 const std::string& access_token) override;
    errs::Result<std::vector<ports::TenantMembership>> Memberships(const ctx::Context& c, const std::string& origin,
                                                                   const std::string& access_token) override;
    errs::Result<ports::PersonalAccessToken> CreatePAT(const ctx::Context& c, const std::string& origin,
                                                       const std::string& access_token, const std::string& name,
                                                       const timeutil::Time& expires_at) override;
    errs::Result<std::vector<ports::PersonalAccessToken>> ListPATs(const ctx::Context& c, const std::string& origin,
                                                                   const std::string& access_token) override;
    errs::Status RevokePAT(const ctx::Context& c, const std::string& origin, const std::string& access_token,
                           const std::string& token_id) override;

    // (end of authentication, token and account endpoints)

    // --- Workspace lifecycle, operations, viewer and repositories ------------------
    errs::Result<ports::Workspace> Workspace(const ctx::Context& c, const std::string& origin,
                                             const std::string& token, const std::string& workspace_id) override;
    errs::Result<ports::WorkspaceViewer> WorkspaceViewer(const ctx::Context& c, const std::string& origin,
                                                         const std::string& token, const std::string& workspace_id);
    // Creation may be complete (201) or accepted for later completion (202): the
    // result then carries the operation to poll and the platform's hint.
    errs::Result<ports::WorkspaceLifecycleMutation> CreateWorkspace(const ctx::Context& c, const std::string& origin,
                                                                    const std::string& token,
                                                                    const ports::WorkspaceCreate& in,
                                                                    const std::string& idempotency_key) override;
    errs::Result<ports::WorkspaceOperationPoll> ReadWorkspaceOperation(const ctx::Context& c,
                                                                       const std::string& origin,
                                                                       const std::string& token,
                                                                       const std::string& operation_id) override;
    errs::Result<ports::Workspace> UpdateWorkspace(const ctx::Context& c, const std::string& origin,
                                                   const std::string& token, const std::string& workspace_id,
                                                   const ports::WorkspaceUpdate& in) override;
    errs::Result<ports::WorkspaceLifecycleMutation> DeleteWorkspace(const ctx::Context& c, const std::string& origin,
                                                                    const std::string& token,
                                                                    const std::string& workspace_id) override;
    errs::Result<ports::WorkspaceRepo> WorkspaceRepo(const ctx::Context& c, const std::string& origin,
                                                     const std::string& token, const std::string& workspace_id) override;
    errs::Result<ports::GitSession> MintGitSession(const ctx::Context& c, const std::string& origin,
                                                   const std::string& token, const std::string& workspace_id) override;

    // (end of Workspace lifecycle)

    // --- Apps, lineage and shortcut grants -------------------------------------------
    errs::Result<ports::AppPage> ListApps(const ctx::Context& c, const std::string& origin, const std::string& token,
                                          const std::string& workspace_id, int64_t page, int64_t size) override;
    errs::Result<ports::App> App(const ctx::Context& c, const std::string& origin, const std::string& token,
                                 const std::string& app_id) override;
    errs::Result<ports::FlowGraph> WorkspaceFlowGraph(const ctx::Context& c, const std::string& origin,
                                                      const std::string& token, const std::string& workspace_id) override;
    errs::Result<std::vector<ports::ShortcutGrant>> ListShortcutGrants(const ctx::Context& c,
                                                                       const std::string& origin,
                                                                       const std::string& token,
                                                                       const std::string& lakehouse_id) override;
    errs::Result<ports::ShortcutGrant> CreateShortcutGrant(const ctx::Context& c, const std::string& origin,
                                                           const std::string& token, const std::string& lakehouse_id,
                                                           const ports::ShortcutGrantCreate& in) override;
    errs::Status DeleteShortcutGrant(const ctx::Context& c, const std::string& origin, const std::string& token,
                                     const std::string& lakehouse_id, const std::string& grant_id) override;

    // (end of Apps, lineage and shortcut grants)

    // --- lake queries, lake discovery and lake files -----------------------------------
    // A read-only SQL query over the query client; the answer's numbers keep
    // their exact text and the answer is checked against its declared bounds.
    errs::Result<ports::LakeQueryResult> QueryLake(const ctx::Context& c, const std::string& origin,
                                                   const std::string& token,
                                                   const ports::LakeQueryRequest& in) override;
    // Every table the caller can query, flattened over Lakehouses and schemas.
    errs::Result<std::vector<ports::LakeTable>> DiscoverLake(const ctx::Context& c, const std::string& origin,
                                                             const std::string& token) override;
    // One page of Lakehouses for name resolution: Items and Pages only.
    errs::Result<ports::LakehousePage> ListDataLakehouses(const ctx::Context& c, const std::string& origin,
                                                          const std::string& token, const std::string& workspace_id,
                                                          int64_t page, int64_t size) override;
    // One page of a Lakehouse's files: Items and Pages only.
    errs::Result<ports::PageOf<ports::LakeFile>> ListLakeFiles(const ctx::Context& c, const std::string& origin,
                                                               const std::string& token,
                                                               const std::string& lakehouse_id, int64_t page,
                                                               int64_t size) override;
    errs::Status DeleteLakeFile(const ctx::Context& c, const std::string& origin, const std::string& token,
                                const std::string& lakehouse_id, const std::string& file_id) override;
    errs::Result<std::string> LakeFileDownloadURL(const ctx::Context& c, const std::string& origin,
                                                  const std::string& token, const std::string& lakehouse_id,
                                                  const std::string& file_id) override;
    errs::Result<ports::UploadTarget> InitiateUpload(const ctx::Context& c, const std::string& origin,
                                                     const std::string& token, const std::string& lakehouse_id,
                                                     const std::string& filename,
                                                     const std::string& content_type) override;
    errs::Status CompleteUpload(const ctx::Context& c, const std::string& origin, const std::string& token,
                                const std::string& file_id) override;
    errs::Result<ports::LakeFile> RegisterLakeFile(const ctx::Context& c, const std::string& origin,
                                                   const std::string& token, const std::string& lakehouse_id,
                                                   const ports::FileRegistration& in) override;

    // (end of lake queries and files)

    // --- users, roles, Workspace members, billing and connections ---------------------
    // Tenant users. CreateUser refuses an e-mail address that is not one valid
    // address with a code-2 failure before anything is sent.
    errs::Result<ports::UserPage> ListUsers(const ctx::Context& c, const std::string& origin,
                                            const std::string& token, const std::string& search, int64_t page,
                                            int64_t size) override;
    errs::Result<ports::User> CreateUser(const ctx::Context& c, const std::string& origin, const std::string& token,
                                         const ports::UserCreate& in) override;
    errs::Result<ports::User> DeactivateUser(const ctx::Context& c, const std::string& origin,
                                             const std::string& token, const std::string& user_id) override;

    // Roles and their users.
    errs::Result<ports::RolePage> ListRoles(const ctx::Context& c, const std::string& origin,
                                            const std::string& token, int64_t page, int64_t size) override;
    errs::Result<ports::User> AssignRole(const ctx::Context& c, const std::string& origin, const std::string& token,
                                         const std::string& role_id, const std::string& user_id) override;
    errs::Status RevokeRole(const ctx::Context& c, const std::string& origin, const std::string& token,
                            const std::string& role_id, const std::string& user_id) override;

    // Workspace members. The role text is passed on unchecked.
    errs::Result<std::vector<ports::WorkspaceMember>> ListMembers(const ctx::Context& c, const std::string& origin,
                                                                  const std::string& token,
                                                                  const std::string& workspace_id) override;
    errs::Result<ports::WorkspaceMember> AddMember(const ctx::Context& c, const std::string& origin,
                                                   const std::string& token, const std::string& workspace_id,
                                                   const std::string& user_id, const std::string& role) override;
    errs::Status RemoveMember(const ctx::Context& c, const std::string& origin, const std::string& token,
                              const std::string& workspace_id, const std::string& user_id) override;
    errs::Result<ports::WorkspaceMember> UpdateMemberRole(const ctx::Context& c, const std::string& origin,
                                                          const std::string& token, const std::string& workspace_id,
                                                          const std::string& user_id, const std::string& role) override;

    // Billing: the current period's summary (one entry per usage line), the
    // usage ledger and the usage grants.
    errs::Result<ports::BillingSummary> BillingSummary(const ctx::Context& c, const std::string& origin,
                                                       const std::string& token) override;
    errs::Result<std::vector<ports::UsageLedgerEntry>> UsageLedger(const ctx::Context& c, const std::string& origin,
                                                                   const std::string& token,
                                                                   const ports::UsageFilters& filters) override;
    errs::Result<std::vector<ports::UsageGrant>> UsageGrants(const ctx::Context& c, const std::string& origin,
                                                             const std::string& token, int64_t limit,
                                                             int64_t offset) override;

    // Connections. Their answers may echo credentials, so a failed answer is
    // mapped by its status alone and its body is never read.
    errs::Result<ports::Connection> Connection(const ctx::Context& c, const std::string& origin,
                                               const std::string& token, const std::string& workspace_id,
                                               const std::string& connection_id) override;
    errs::Result<ports::ConnectionProbeContract> ConnectionProbeContract(
        const ctx::Context& c, const std::string& origin, const std::string& token, const std::string& workspace_id,
        const std::string& connection_id, const std::string& bucket, bool after_connectivity) override;
    errs::Result<ports::ConnectionCallSession> CreateConnectionCallSession(const ctx::Context& c,
                                                                           const std::string& origin,
                                                                           const std::string& token,
                                                                           const std::string& workspace_id) override;
    errs::Status DeleteConnection(const ctx::Context& c, const std::string& origin, const std::string& token,
                                  const std::string& workspace_id, const std::string& connection_id) override;
    // An empty Workspace id lists the Connections of every Workspace.
    errs::Result<std::vector<ports::Connection>> ListConnections(const ctx::Context& c, const std::string& origin,
                                                                 const std::string& token,
                                                                 const std::string& workspace_id) override;
    errs::Result<std::vector<ports::SetupContract>> ListSetupContracts(const ctx::Context& c,
                                                                       const std::string& origin,
                                                                       const std::string& token) override;
    errs::Result<ports::Connection> MoveConnection(const ctx::Context& c, const std::string& origin,
                                                   const std::string& token, const std::string& source_workspace_id,
                                                   const std::string& connection_id,
                                                   const std::string& target_workspace_id) override;
    errs::Result<ports::SetupContract> SetupContract(const ctx::Context& c, const std::string& origin,
                                                     const std::string& token, const ports::SetupTarget& target,
                                                     const std::string& provider_id) override;
    // The submitted values and client secret travel only in the request body.
    errs::Result<ports::SetupResponse> SubmitSetup(const ctx::Context& c, const std::string& origin,
                                                   const std::string& token, const std::string& workspace_id,
                                                   const ports::SetupRequest& in) override;

    // (end of users, roles, members, billing and connections)

    // --- credentials, grants, secrets, static updates, publications, executions --------
    // Credentials, their grants and Workspace secrets carry secret material:
    // their failures are mapped by status alone and never read the answer body.
    errs::Result<ports::CredentialGrant> CreateGrant(const ctx::Context& c, const std::string& origin,
                                                     const std::string& token, const std::string& credential_id,
                                                     const std::string& workspace_id) override;
    errs::Result<ports::CredentialPage> ListCredentials(const ctx::Context& c, const std::string& origin,
                                                        const std::string& token, int64_t page, int64_t size) override;
    errs::Result<std::vector<ports::CredentialGrant>> ListGrants(const ctx::Context& c, const std::string& origin,
                                                                 const std::string& token,
                                                                 const std::string& credential_id) override;
    errs::Status RevokeGrant(const ctx::Context& c, const std::string& origin, const std::string& token,
                             const std::string& credential_id, const std::string& grant_id) override;
    // `name` is sent only when not empty; `fields` (key to secret value) always.
    errs::Result<ports::Secret> CreateSecret(const ctx::Context& c, const std::string& origin,
                                             const std::string& token, const std::string& workspace_id,
                                             const std::string& name,
                                             const std::map<std::string, std::string>& fields) override;
    errs::Status DeleteSecret(const ctx::Context& c, const std::string& origin, const std::string& token,
                              const std::string& workspace_id, const std::string& secret_id) override;
    // An empty Workspace id lists the secrets of every Workspace the caller sees.
    errs::Result<std::vector<ports::Secret>> ListSecrets(const ctx::Context& c, const std::string& origin,
                                                         const std::string& token, const std::string& workspace_id) override;
    errs::Result<ports::Secret> RenameSecret(const ctx::Context& c, const std::string& origin,
                                             const std::string& token, const std::string& workspace_id,
                                             const std::string& secret_id, const std::string& new_name) override;
    // Static updates of a credential or of a Connection's credential (the
    // operations of ports::StaticUpdateAPI). The answer must name the target's
    // credential and Workspace, or the operation fails.
    errs::Result<ports::StaticUpdateResult> ApplyStaticUpdate(const ctx::Context& c, const std::string& origin,
                                                              const std::string& token,
                                                              const ports::StaticUpdateTarget& target,
                                                              const ports::StaticUpdateRequest& request) override;
    errs::Result<ports::StaticUpdateContract> GetStaticUpdateContract(const ctx::Context& c,
                                                                      const std::string& origin,
                                                                      const std::string& token,
                                                                      const ports::StaticUpdateTarget& target) override;

    // Publications: every unsuccessful answer is a ports::PublishRefusal.
    // The latest attempt is absent when the Workspace has none ("null").
    errs::Result<std::optional<ports::WorkspacePublishAttempt>> LatestWorkspacePublishAttempt(
        const ctx::Context& c, const std::string& origin, const std::string& token,
        const std::string& workspace_id) override;
    errs::Result<ports::WorkspacePublishOutcome> RollbackWorkspacePublication(
        const ctx::Context& c, const std::string& origin, const std::string& token, const std::string& workspace_id,
        const std::string& deployment_manifest_id) override;
    errs::Result<ports::WorkspacePublishAttempt> WorkspacePublishAttempt(const ctx::Context& c,
                                                                         const std::string& origin,
                                                                         const std::string& token,
                                                                         const std::string& workspace_id,
                                                                         const std::string& attempt_id) override;

    // Executions, sandbox sessions and problem reports. One page per call:
    // callers page (a log is read on from each answer's NextOffset).
    errs::Result<ports::ExecutionPage> ListExecutions(const ctx::Context& c, const std::string& origin,
                                                      const std::string& token, const std::string& workspace_id,
                                                      int64_t page, int64_t size) override;
    errs::Result<ports::Execution> Execution(const ctx::Context& c, const std::string& origin,
                                             const std::string& token, const std::string& execution_id) override;
    errs::Status CancelExecution(const ctx::Context& c, const std::string& origin, const std::string& token,
                                 const std::string& execution_id) override;
    errs::Result<ports::ExecutionLogPage> ExecutionLogs(const ctx::Context& c, const std::string& origin,
                                                        const std::string& token, const std::string& execution_id,
                                                        int64_t limit, int64_t offset) override;
    errs::Status CancelSandbox(const ctx::Context& c, const std::string& origin, const std::string& token,
                               const std::string& session_id) override;
    errs::Result<ports::ReportReceipt> SubmitReport(const ctx::Context& c, const std::string& origin,
                                                    const std::string& token, const ports::ReportCreate& in) override;

    // (end of credentials, secrets, publications and executions)

    // --- agents, ask, Functions and Workspace source ------------------------------------
    // Agents of a Workspace: identifiers are checked ("Workspace", then
    // "agent") before anything is sent.
    errs::Result<ports::Agent> Agent(const ctx::Context& c, const std::string& origin, const std::string& token,
                                     const std::string& workspace_id, const std::string& agent_id) override;
    errs::Result<ports::AgentConversation> AgentConversation(const ctx::Context& c, const std::string& origin,
                                                             const std::string& token,
                                                             const std::string& workspace_id,
                                                             const std::string& agent_id) override;
    errs::Result<ports::Agent> CreateAgent(const ctx::Context& c, const std::string& origin, const std::string& token,
                                           const std::string& workspace_id, const ports::AgentCreateRequest& in) override;
    // Ensures a live session of the Agent on the branch "main".
    errs::Result<ports::AgentSession> EnsureAgentSession(const ctx::Context& c, const std::string& origin,
                                                         const std::string& token, const std::string& workspace_id,
                                                         const std::string& agent_id) override;
    // `limit` is always sent, zero and negative values included.
    errs::Result<std::vector<ports::Agent>> ListAgents(const ctx::Context& c, const std::string& origin,
                                                       const std::string& token, const std::string& workspace_id,
                                                       int64_t limit) override;

    // One plain-language question over the ask client. `ask_url` is the full
    // address of the Ask endpoint; the answer's numbers keep their exact text.
    errs::Result<ports::AskAnswer> Ask(const ctx::Context& c, const std::string& ask_url, const std::string& token,
                                       const ports::AskRequest& in) override;

    // The Function catalogue and runs, on the platform origin.
    errs::Result<std::vector<ports::FunctionSummary>> ListFunctions(const ctx::Context& c, const std::string& origin,
                                                                    const std::string& token) override;
    // `item_id` is sent as given (it is a ULID, not a UUID).
    errs::Result<ports::FunctionDescriptor> FunctionDescriptor(const ctx::Context& c, const std::string& origin,
                                                               const std::string& token, const std::string& item_id) override;
    errs::Result<ports::FunctionConfig> Function(const ctx::Context& c, const std::string& origin,
                                                 const std::string& token, const std::string& workspace_id,
                                                 const std::string& function_path) override;
    errs::Result<std::vector<ports::FunctionRun>> FunctionRuns(const ctx::Context& c, const std::string& origin,
                                                               const std::string& token,
                                                               const std::string& workspace_id,
                                                               const std::string& function_path, int64_t limit) override;
    errs::Result<ports::FunctionRun> FunctionRun(const ctx::Context& c, const std::string& origin,
                                                 const std::string& token, const std::string& workspace_id,
                                                 const std::string& function_path, const std::string& run_id) override;
    // Enqueues a run. An input that is not a JSON object, or that cannot be
    // written as JSON (invalid UTF-8, a number that is not finite), is refused
    // with code 2 before anything is sent.
    errs::Result<ports::FunctionRun> RunFunction(const ctx::Context& c, const std::string& origin,
                                                 const std::string& token, const std::string& workspace_id,
                                                 const ports::FunctionRunRequest& in) override;
    // Calls one of a Function's HTTP routes at the Function gateway origin.
    // The sub-path must stay below the Function's ".../http/" path however a
    // server decodes it; one that climbs out, and a Workspace id that is not a
    // UUID, are refused with code 2 before anything is sent. Any 2xx answer is
    // a success; other statuses are mapped like platform answers.
    errs::Result<ports::FunctionHTTPResponse> InvokeFunctionHTTP(
        const ctx::Context& c, const std::string& origin, const std::string& token, const std::string& workspace_id,
        const std::string& function_path, const std::string& sub_path, const std::string& method,
        const std::map<std::string, std::vector<std::string>>& query, const std::string& body) override;

    // Workspace source for a Function deploy: branches, one file at a ref, and
    // one commit of whole files. A file read that does not exist fails with
    // code 4. A change whose path or content is not valid UTF-8 text is refused
    // with code 2 naming the file, before anything is sent.
    errs::Result<std::vector<ports::WorkspaceBranch>> WorkspaceBranches(const ctx::Context& c,
                                                                        const std::string& origin,
                                                                        const std::string& token,
                                                                        const std::string& workspace_id) override;
    errs::Result<ports::WorkspaceFile> WorkspaceFile(const ctx::Context& c, const std::string& origin,
                                                     const std::string& token, const std::string& workspace_id,
                                                     const std::string& ref, const std::string& path) override;
    errs::Result<ports::WorkspaceCommit> WriteWorkspaceCommit(const ctx::Context& c, const std::string& origin,
                                                              const std::string& token,
                                                              const std::string& workspace_id,
                                                              const std::string& branch, const std::string& message,
                                                              const std::string& expected_head,
                                                              const std::vector<ports::WorkspaceFileChange>& changes) override;

    // (end of agents, ask and Functions)

private:
    ports::HTTPClient& http_;
    ports::HTTPClient& query_http_;
    ports::HTTPClient& ask_http_;
};

}  // namespace vexamoor::platformapi
