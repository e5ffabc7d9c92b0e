// The agent command group: list, show (and its retired spelling view),
// messages, send, session ensure and session logs. The records, their binding
// to the tree and the run functions; the tables and Leaf objects are in
// agent_commands.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "command/leaf.h"

namespace vexamoor::agent {
struct Service;
struct StreamEvent;
}  // namespace vexamoor::agent

namespace vexamoor::command {

struct agentListCommand {
    std::int64_t limit = 100;
};
inline constexpr std::array kAgentListFields{field("limit", &agentListCommand::limit)};

// Serves "agent show" and the retired "agent view".
struct agentViewCommand {
    std::string agent_id;
};
inline constexpr std::array kAgentViewFields{field("agent-id", &agentViewCommand::agent_id)};

struct agentMessagesCommand {
    std::string agent_id;
};
inline constexpr std::array kAgentMessagesFields{field("agent-id", &agentMessagesCommand::agent_id)};

struct agentSendCommand {
    std::string prompt;
    std::string agent_id{};  // --agent; empty: a new Agent
    std::string title{};
    bool private_ = false;
    bool shared = false;
};
inline constexpr std::array kAgentSendFields{
    field("prompt", &agentSendCommand::prompt),
    field("agent", &agentSendCommand::agent_id),
    field("title", &agentSendCommand::title),
    field("private", &agentSendCommand::private_),
    field("shared", &agentSendCommand::shared),
};

struct agentSessionEnsureCommand {
    std::string agent_id;
};
inline constexpr std::array kAgentSessionEnsureFields{field("agent-id", &agentSessionEnsureCommand::agent_id)};

struct agentSessionLogsCommand {
    std::string agent_id;
};
inline constexpr std::array kAgentSessionLogsFields{field("agent-id", &agentSessionLogsCommand::agent_id)};

errs::Status run_agent_list(RuntimeContext& rt, agent::Service& svc, agentListCommand cmd);
errs::Status run_agent_view(RuntimeContext& rt, agent::Service& svc, agentViewCommand cmd);
errs::Status run_agent_messages(RuntimeContext& rt, agent::Service& svc, agentMessagesCommand cmd);
errs::Status run_agent_send(RuntimeContext& rt, agent::Service& svc, agentSendCommand cmd);
errs::Status run_agent_session_ensure(RuntimeContext& rt, agent::Service& svc, agentSessionEnsureCommand cmd);
errs::Status run_agent_session_logs(RuntimeContext& rt, agent::Service& svc, agentSessionLogsCommand cmd);

// The plain-text view of one turn: deltas as they arrive, other events as
// lines, and a reply that came without deltas printed once.
class AgentStreamRenderer {
public:
    explicit AgentStreamRenderer(iox::Writer& out) : out_(out) {}
    errs::Status Render(const agent::StreamEvent& e);
    // Ends an open line.
    errs::Status Finish();

private:
    errs::Status line(std::string_view text);
    iox::Writer& out_;
    bool line_open_ = false;
    bool assistant_shown_ = false;
};

}  // namespace vexamoor::command
