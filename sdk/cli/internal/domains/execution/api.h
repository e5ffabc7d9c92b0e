// The platform operations of the execution service, served by the gateway.
// The interface only; the service is in execution.h.
#pragma once

#include <cstdint>
#include <string>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_functions.h"

namespace vexamoor::execution {

// Each operation takes the session's host as origin and its access token,
// and returns one page or one record: the service pages.
class API {
public:
    virtual ~API() = default;
    virtual errs::Status CancelExecution(const ctx::Context& c, const std::string& origin, const std::string& token,
                                         const std::string& execution_id) = 0;
    virtual errs::Result<ports::Execution> Execution(const ctx::Context& c, const std::string& origin,
                                                     const std::string& token, const std::string& execution_id) = 0;
    virtual errs::Result<ports::ExecutionLogPage> ExecutionLogs(const ctx::Context& c, const std::string& origin,
                                                                const std::string& token,
                                                                const std::string& execution_id, int64_t limit,
                                                                int64_t offset) = 0;
    // An empty Workspace id lists the executions of every Workspace.
    virtual errs::Result<ports::ExecutionPage> ListExecutions(const ctx::Context& c, const std::string& origin,
                                                              const std::string& token,
                                                              const std::string& workspace_id, int64_t page,
                                                              int64_t size) = 0;
};

}  // namespace vexamoor::execution
