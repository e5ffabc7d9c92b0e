// The platform operation of the lineage service, served by the gateway.
#pragma once

#include <string>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_data.h"

namespace vexamoor::lineage {

class API {
public:
    virtual ~API() = default;
    // The Workspace's flow graph: nodes and edges in the platform's order.
    virtual errs::Result<ports::FlowGraph> WorkspaceFlowGraph(const ctx::Context& c, const std::string& origin,
                                                              const std::string& token,
                                                              const std::string& workspace_id) = 0;
};

}  // namespace vexamoor::lineage
