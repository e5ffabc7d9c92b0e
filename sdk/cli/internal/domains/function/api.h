// The platform operations of the Function service, served by the gateway,
// and the session resolver it uses. Interfaces only; the service is in
// function.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/runtimecredential/owner.h"
#include "errs/result.h"
#include "ports/records_functions.h"
#include "ports/records_identity.h"

namespace vexamoor::function {

// Resolves the session of a profile. The token file of a local run
// re-resolves through the same resolver while the child runs.
using Resolver = runtimecredential::Resolver;

// Every operation but InvokeFunctionHTTP takes the session's host as origin;
// InvokeFunctionHTTP takes the session's Function gateway.
class API {
public:
    // Each operation takes the session's access token along with its origin.
    virtual ~API() = default;
    // Reads one Function's configuration, addressed by Workspace id and Function path.
    virtual errs::Result<ports::FunctionConfig> Function(const ctx::Context& c, const std::string& origin,
                                                         const std::string& token, const std::string& workspace_id,
                                                         const std::string& function_path) = 0;
    // Looks up a descriptor by item id alone, with no Workspace id.
    virtual errs::Result<ports::FunctionDescriptor> FunctionDescriptor(const ctx::Context& c,
                                                                       const std::string& origin,
                                                                       const std::string& token,
                                                                       const std::string& item_id) = 0;
    // Reads one run, addressed by Workspace, Function path and run id.
    virtual errs::Result<ports::FunctionRun> FunctionRun(const ctx::Context& c, const std::string& origin,
                                                         const std::string& token, const std::string& workspace_id,
                                                         const std::string& function_path,
                                                         const std::string& run_id) = 0;
    // Returns the runs of one Function as a plain vector; limit is passed through and there is no
    // page or offset.
    virtual errs::Result<std::vector<ports::FunctionRun>> FunctionRuns(const ctx::Context& c,
                                                                       const std::string& origin,
                                                                       const std::string& token,
                                                                       const std::string& workspace_id,
                                                                       const std::string& function_path,
                                                                       int64_t limit) = 0;
    // The query maps each name to a list of values, so one name can carry several values.
    // sub_path, method and body are passed alongside the Function path.
    virtual errs::Result<ports::FunctionHTTPResponse> InvokeFunctionHTTP(
        const ctx::Context& c, const std::string& origin, const std::string& token, const std::string& workspace_id,
        const std::string& function_path, const std::string& sub_path, const std::string& method,
        const std::map<std::string, std::vector<std::string>>& query, const std::string& body) = 0;
    // Lists Functions with only origin and token, so no Workspace narrows it.
    virtual errs::Result<std::vector<ports::FunctionSummary>> ListFunctions(const ctx::Context& c,
                                                                            const std::string& origin,
                                                                            const std::string& token) = 0;
    // Starts a run in a Workspace from a request record and returns the run the platform reports.
    virtual errs::Result<ports::FunctionRun> RunFunction(const ctx::Context& c, const std::string& origin,
                                                         const std::string& token, const std::string& workspace_id,
                                                         const ports::FunctionRunRequest& in) = 0;
    virtual errs::Result<std::vector<ports::WorkspaceBranch>> WorkspaceBranches(const ctx::Context& c,
                                                                                const std::string& origin,
                                                                                const std::string& token,
                                                                                const std::string& workspace_id) = 0;
    // Reads one file of a Workspace at the given ref and path.
    virtual errs::Result<ports::WorkspaceFile> WorkspaceFile(const ctx::Context& c, const std::string& origin,
                                                             const std::string& token,
                                                             const std::string& workspace_id, const std::string& ref,
                                                             const std::string& path) = 0;
    // Writes changes to a Workspace branch as one commit with a message, passing the caller's
    // expected head, and returns the resulting commit.
    virtual errs::Result<ports::WorkspaceCommit> WriteWorkspaceCommit(
        const ctx::Context& c, const std::string& origin, const std::string& token, const std::string& workspace_id,
        const std::string& branch, const std::string& message, const std::string& expected_head,
        const std::vector<ports::WorkspaceFileChange>& changes) = 0;
};

}  // namespace vexamoor::function
