// The gateway seen as the platform interfaces of the Workspace and Lakehouse
// services: each operation forwards to the Gateway operation of the same name.
#pragma once

#include "adapters/platformapi/gateway.h"
#include "domains/lakehouse/lakehouse.h"
#include "domains/workspace/workspace.h"

namespace vexamoor::platformapi {

// Implements workspace::API by holding a Gateway reference; final, so the forwarding set cannot be
// extended through a subclass.
class WorkspaceAPI final : public workspace::API {
public:
    // Stores a reference only: the Gateway is neither copied nor owned, so it must outlive this
    // object, and explicit stops a Gateway from converting to a WorkspaceAPI implicitly.
    explicit WorkspaceAPI(Gateway& gateway) : gw_(gateway) {}

    // Each method is marked override, so a change in a workspace::API signature fails to compile
    // here instead of leaving a method that hides, rather than implements, the interface's.
    errs::Result<ports::Workspace> Workspace(const ctx::Context& c, const std::string& origin,
                                             const std::string& token, const std::string& workspace_id) override;
    errs::Result<ports::WorkspacePage> ListWorkspaces(const ctx::Context& c, const std::string& origin,
                                                      const std::string& token, int64_t page, int64_t size) override;
    errs::Result<ports::WorkspaceLifecycleMutation> CreateWorkspace(const ctx::Context& c, const std::string& origin,
                                                                    const std::string& token,
                                                                    const ports::WorkspaceCreate& in,
                                                                    const std::string& idempotency_key) override;
    errs::Result<ports::WorkspaceLifecycleMutation> DeleteWorkspace(const ctx::Context& c, const std::string& origin,
                                                                    const std::string& token,
                                                                    const std::string& workspace_id) override;
    errs::Result<ports::GitSession> MintGitSession(const ctx::Context& c, const std::string& origin,
                                                   const std::string& token,
                                                   const std::string& workspace_id) override;
    // Takes an operation id, not a workspace id, and passes it on as given.
    errs::Result<ports::WorkspaceOperationPoll> ReadWorkspaceOperation(const ctx::Context& c,
                                                                       const std::string& origin,
                                                                       const std::string& token,
                                                                       const std::string& operation_id) override;
    errs::Result<ports::Workspace> UpdateWorkspace(const ctx::Context& c, const std::string& origin,
                                                   const std::string& token, const std::string& workspace_id,
                                                   const ports::WorkspaceUpdate& in) override;
    errs::Result<ports::WorkspaceRepo> WorkspaceRepo(const ctx::Context& c, const std::string& origin,
                                                     const std::string& token,
                                                     const std::string& workspace_id) override;

private:
    // As a reference member it makes the class non-assignable, and every call goes to the one
    // Gateway given at construction.
    Gateway& gw_;
};

// The Lakehouse counterpart of WorkspaceAPI, with the same forwarding and the same lifetime rule
// for its Gateway.
class LakehouseAPI final : public lakehouse::API {
public:
    // As for WorkspaceAPI, the Gateway passed in is borrowed and must stay alive while this
    // adapter is used.
    explicit LakehouseAPI(Gateway& gateway) : gw_(gateway) {}

    errs::Result<ports::Lakehouse> CreateLakehouse(const ctx::Context& c, const std::string& origin,
                                                   const std::string& token,
                                                   const ports::LakehouseCreate& in) override;
    // The only declared operation returning errs::Status; the rest return Result values.
    errs::Status DeleteLakehouse(const ctx::Context& c, const std::string& origin, const std::string& token,
                                 const std::string& lakehouse_id) override;
    errs::Result<ports::Lakehouse> Lakehouse(const ctx::Context& c, const std::string& origin,
                                             const std::string& token, const std::string& lakehouse_id) override;
    // Takes a size but no page, unlike ListLakehouses, so no page can be chosen through this call.
    errs::Result<std::vector<ports::LakehouseSchema>> LakehouseSchemas(const ctx::Context& c,
                                                                       const std::string& origin,
                                                                       const std::string& token,
                                                                       const std::string& lakehouse_id,
                                                                       int64_t size) override;
    errs::Result<ports::LakehousePage> ListLakehouses(const ctx::Context& c, const std::string& origin,
                                                      const std::string& token, const std::string& workspace_id,
                                                      int64_t page, int64_t size) override;

private:
    // Borrowed, not owned; two adapters built on one Gateway share it.
    Gateway& gw_;
};

}  // namespace vexamoor::platformapi
