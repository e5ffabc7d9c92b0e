// The execution command group (also answering to "run" and "job") and
// sandbox cancel: listing, showing, watching, log lines and cancellation.
// The records, their binding to the tree and the run functions; the tables
// and Leaf objects are in execution_commands.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "command/leaf.h"

namespace vexamoor::execution {
struct Service;
}
namespace vexamoor::sandbox {
struct Service;
}

namespace vexamoor::command {

struct executionListCommand {
    bool all = false;
    std::int64_t page = 1;
    std::int64_t size = 50;
};
inline constexpr std::array kExecutionListFields{
    field("all", &executionListCommand::all),
    field("page", &executionListCommand::page),
    field("size", &executionListCommand::size),
};

// Serves "execution show" and its deprecated spelling "execution view".
struct executionViewCommand {
    std::string execution_id{};
};
inline constexpr std::array kExecutionViewFields{field("execution-id", &executionViewCommand::execution_id)};

struct executionWatchCommand {
    std::string execution_id{};
};
inline constexpr std::array kExecutionWatchFields{field("execution-id", &executionWatchCommand::execution_id)};

struct executionLogsCommand {
    std::string execution_id{};
    std::int64_t limit = 200;
};
inline constexpr std::array kExecutionLogsFields{
    field("execution-id", &executionLogsCommand::execution_id),
    field("limit", &executionLogsCommand::limit),
};

struct executionCancelCommand {
    std::string execution_id{};
};
inline constexpr std::array kExecutionCancelFields{field("execution-id", &executionCancelCommand::execution_id)};

struct sandboxCancelCommand {
    std::string sandbox_id{};
};
inline constexpr std::array kSandboxCancelFields{field("sandbox-id", &sandboxCancelCommand::sandbox_id)};

// The parse is asked for only to apply the --all rule.
errs::Status run_execution_list(RuntimeContext& rt, execution::Service& svc, const ParseContext& pc,
                                executionListCommand cmd);
errs::Status run_execution_view(RuntimeContext& rt, execution::Service& svc, executionViewCommand cmd);
// Each status change goes to standard error as "<id> -> <status>"; `held`
// (null: none) are the credentials kept out of those lines.
errs::Status run_execution_watch(RuntimeContext& rt, execution::Service& svc, const redact::Registry* held,
                                 executionWatchCommand cmd);
errs::Status run_execution_logs(RuntimeContext& rt, execution::Service& svc, executionLogsCommand cmd);
errs::Status run_execution_cancel(RuntimeContext& rt, execution::Service& svc, executionCancelCommand cmd);
errs::Status run_sandbox_cancel(RuntimeContext& rt, sandbox::Service& svc, sandboxCancelCommand cmd);

}  // namespace vexamoor::command
