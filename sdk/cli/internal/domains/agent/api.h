// The platform operations of the agent service, served by the gateway. The
// interface only; the service is in agent.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_functions.h"

namespace vexamoor::agent {

// Each operation takes the selected session's host as origin, its access
// token and the selected Workspace id first.
class API {
public:
    // Virtual so that an implementation, such as a recording test double, can be destroyed through
    // an API pointer.
    virtual ~API() = default;
    // Looks up one agent of the Workspace by its id; a lookup of an id the platform does not know
    // comes back as an error, not as an empty agent.
    virtual errs::Result<ports::Agent> Agent(const ctx::Context& c, const std::string& origin,
                                             const std::string& token, const std::string& workspace_id,
                                             const std::string& agent_id) = 0;
    virtual errs::Result<ports::AgentConversation> AgentConversation(const ctx::Context& c,
                                                                     const std::string& origin,
                                                                     const std::string& token,
                                                                     const std::string& workspace_id,
                                                                     const std::string& agent_id) = 0;
    // Creation takes a request instead of an agent id; the created agent's id is chosen by the
    // implementation and comes back in the result.
    virtual errs::Result<ports::Agent> CreateAgent(const ctx::Context& c, const std::string& origin,
                                                   const std::string& token, const std::string& workspace_id,
                                                   const ports::AgentCreateRequest& in) = 0;
    // Gets a session for an existing agent; it has the same arguments as the lookups, so a caller
    // can go straight from a selected agent id to its session.
    virtual errs::Result<ports::AgentSession> EnsureAgentSession(const ctx::Context& c, const std::string& origin,
                                                                 const std::string& token,
                                                                 const std::string& workspace_id,
                                                                 const std::string& agent_id) = 0;
    // limit is passed through unchanged as a 64-bit count.
    virtual errs::Result<std::vector<ports::Agent>> ListAgents(const ctx::Context& c, const std::string& origin,
                                                               const std::string& token,
                                                               const std::string& workspace_id, int64_t limit) = 0;
};

}  // namespace vexamoor::agent
