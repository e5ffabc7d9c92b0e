/*
 * Adapts the Gateway to the Workspace and Lakehouse service interfaces. Every method passes its
 * context, origin, token and other arguments straight to the Gateway method of the same name and
 * returns that call's result, error included, unchanged. Nothing is checked, retried or translated
 * here, and nothing is kept between calls, so the origin and token travel with each call and any
 * change in behaviour belongs in the Gateway.
 */
#include "adapters/platformapi/service_apis.h"

namespace vexamoor::platformapi {

// A failure from the Gateway reaches the caller as the same Result, so callers see the Gateway's
// error text and not one made here.
errs::Result<ports::Workspace> WorkspaceAPI::Workspace(const ctx::Context& c, const std::string& origin,
                                                       const std::string& token, const std::string& workspace_id) {
    return gw_.Workspace(c, origin, token, workspace_id);
}
// page and size are not range-checked here; whatever bounds apply to them are the Gateway's.
errs::Result<ports::WorkspacePage> WorkspaceAPI::ListWorkspaces(const ctx::Context& c, const std::string& origin,
                                                                const std::string& token, int64_t page, int64_t size) {
    return gw_.ListWorkspaces(c, origin, token, page, size);
}
// The idempotency key is passed through as given; this layer neither makes one up nor stores it
// for a later call.
errs::Result<ports::WorkspaceLifecycleMutation> WorkspaceAPI::CreateWorkspace(const ctx::Context& c,
                                                                              const std::string& origin,
                                                                              const std::string& token,
                                                                              const ports::WorkspaceCreate& in,
                                                                              const std::string& idempotency_key) {
    return gw_.CreateWorkspace(c, origin, token, in, idempotency_key);
}
// Deleting a workspace yields the same lifecycle mutation type that creation returns, while
// deleting a lakehouse below yields only a Status.
errs::Result<ports::WorkspaceLifecycleMutation> WorkspaceAPI::DeleteWorkspace(const ctx::Context& c,
                                                                              const std::string& origin,
                                                                              const std::string& token,
                                                                              const std::string& workspace_id) {
    return gw_.DeleteWorkspace(c, origin, token, workspace_id);
}
errs::Result<ports::GitSession> WorkspaceAPI::MintGitSession(const ctx::Context& c, const std::string& origin,
                                                             const std::string& token,
                                                             const std::string& workspace_id) {
    return gw_.MintGitSession(c, origin, token, workspace_id);
}
// Makes exactly one Gateway call per invocation, so any repeated reading of the operation is up to
// the caller.
errs::Result<ports::WorkspaceOperationPoll> WorkspaceAPI::ReadWorkspaceOperation(const ctx::Context& c,
                                                                                 const std::string& origin,
                                                                                 const std::string& token,
                                                                                 const std::string& operation_id) {
    return gw_.ReadWorkspaceOperation(c, origin, token, operation_id);
}
// The update result is a full Workspace record, the same type the single read returns.
errs::Result<ports::Workspace> WorkspaceAPI::UpdateWorkspace(const ctx::Context& c, const std::string& origin,
                                                             const std::string& token,
                                                             const std::string& workspace_id,
                                                             const ports::WorkspaceUpdate& in) {
    return gw_.UpdateWorkspace(c, origin, token, workspace_id, in);
}
errs::Result<ports::WorkspaceRepo> WorkspaceAPI::WorkspaceRepo(const ctx::Context& c, const std::string& origin,
                                                               const std::string& token,
                                                               const std::string& workspace_id) {
    return gw_.WorkspaceRepo(c, origin, token, workspace_id);
}

// Unlike CreateWorkspace, creation here takes no idempotency key, so none reaches the Gateway.
errs::Result<ports::Lakehouse> LakehouseAPI::CreateLakehouse(const ctx::Context& c, const std::string& origin,
                                                             const std::string& token,
                                                             const ports::LakehouseCreate& in) {
    return gw_.CreateLakehouse(c, origin, token, in);
}
// Returns errs::Status rather than a Result, because success here carries no record.
errs::Status LakehouseAPI::DeleteLakehouse(const ctx::Context& c, const std::string& origin, const std::string& token,
                                           const std::string& lakehouse_id) {
    return gw_.DeleteLakehouse(c, origin, token, lakehouse_id);
}
errs::Result<ports::Lakehouse> LakehouseAPI::Lakehouse(const ctx::Context& c, const std::string& origin,
                                                       const std::string& token, const std::string& lakehouse_id) {
    return gw_.Lakehouse(c, origin, token, lakehouse_id);
}
// size is passed through with no page; the schemas come back as a plain vector, not a page record
// like the list calls.
errs::Result<std::vector<ports::LakehouseSchema>> LakehouseAPI::LakehouseSchemas(const ctx::Context& c,
                                                                                 const std::string& origin,
                                                                                 const std::string& token,
                                                                                 const std::string& lakehouse_id,
                                                                                 int64_t size) {
    return gw_.LakehouseSchemas(c, origin, token, lakehouse_id, size);
}
// The workspace id scopes the listing, ahead of the same page and size pair that ListWorkspaces
// takes.
errs::Result<ports::LakehousePage> LakehouseAPI::ListLakehouses(const ctx::Context& c, const std::string& origin,
                                                                const std::string& token,
                                                                const std::string& workspace_id, int64_t page,
                                                                int64_t size) {
    return gw_.ListLakehouses(c, origin, token, workspace_id, page, size);
}

}  // namespace vexamoor::platformapi
