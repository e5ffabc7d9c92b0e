// The function command group (also mounted under the hidden runtime noun):
// list, show, logs, watch, commit (deploy), invoke, serve and trigger fire.
// The records, their binding to the tree and the run functions; the tables
// and Leaf objects are in function_commands.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command/leaf.h"

namespace vexamoor::function {
class Service;
}

namespace vexamoor::command {

struct functionListCommand {};
inline constexpr std::array<Field<functionListCommand>, 0> kFunctionListFields{};

struct functionShowCommand {
    std::string function_path{};
};
inline constexpr std::array kFunctionShowFields{field("function-path", &functionShowCommand::function_path)};

struct functionLogsCommand {
    std::string function_path{};
    std::int64_t limit = 20;
};
inline constexpr std::array kFunctionLogsFields{
    field("function-path", &functionLogsCommand::function_path),
    field("limit", &functionLogsCommand::limit),
};

struct functionWatchCommand {
    std::string function_path{};
    std::string run_id{};
};
inline constexpr std::array kFunctionWatchFields{
    field("function-path", &functionWatchCommand::function_path),
    field("run-id", &functionWatchCommand::run_id),
};

// Serves "function commit" and its deprecated spelling "function deploy".
struct functionDeployCommand {
    std::vector<std::string> paths{};
    std::string message = "Deploy functions via CLI";
    std::string branch = "main";
};
inline constexpr std::array kFunctionDeployFields{
    field("paths", &functionDeployCommand::paths),
    field("message", &functionDeployCommand::message),
    field("branch", &functionDeployCommand::branch),
};

// Serves "function invoke" and "runtime invoke".
struct functionInvokeCommand {
    std::string function{};
    std::string input{};  // "-" reads standard input
    bool local = false;
    std::string branch = "main";
    std::string handler{};
    std::string path{};
    std::string method{};
    std::vector<std::string> query{};
};
inline constexpr std::array kFunctionInvokeFields{
    field("function", &functionInvokeCommand::function), field("input", &functionInvokeCommand::input),
    field("local", &functionInvokeCommand::local),       field("branch", &functionInvokeCommand::branch),
    field("handler", &functionInvokeCommand::handler),   field("path", &functionInvokeCommand::path),
    field("method", &functionInvokeCommand::method),     field("query", &functionInvokeCommand::query),
};

// Serves "function serve" and "runtime serve".
struct functionServeCommand {
    std::string path{};  // empty: the whole Workspace
    bool schedules = false;
};
inline constexpr std::array kFunctionServeFields{
    field("path", &functionServeCommand::path),
    field("schedules", &functionServeCommand::schedules),
};

// Serves "function trigger fire" and "runtime trigger fire".
struct functionTriggerFireCommand {
    std::string function{};
    std::string input{};
    std::string branch = "main";
    std::string handler{};
};
inline constexpr std::array kFunctionTriggerFireFields{
    field("function", &functionTriggerFireCommand::function),
    field("input", &functionTriggerFireCommand::input),
    field("branch", &functionTriggerFireCommand::branch),
    field("handler", &functionTriggerFireCommand::handler),
};

errs::Status run_function_list(RuntimeContext& rt, function::Service& svc, functionListCommand cmd);
errs::Status run_function_show(RuntimeContext& rt, function::Service& svc, functionShowCommand cmd);
errs::Status run_function_logs(RuntimeContext& rt, function::Service& svc, functionLogsCommand cmd);
// Each status change goes to standard error as "<id> -> <status>"; `held`
// (null: none) are the credentials kept out of those lines.
errs::Status run_function_watch(RuntimeContext& rt, function::Service& svc, const redact::Registry* held,
                                functionWatchCommand cmd);
errs::Status run_function_deploy(RuntimeContext& rt, function::Service& svc, functionDeployCommand cmd);
errs::Status run_function_invoke(RuntimeContext& rt, function::Service& svc, functionInvokeCommand cmd);
errs::Status run_function_serve(RuntimeContext& rt, function::Service& svc, functionServeCommand cmd);
errs::Status run_function_trigger_fire(RuntimeContext& rt, function::Service& svc, functionTriggerFireCommand cmd);

// Helpers of the group (exposed for tests).
// The most --input - reads from standard input: what the development loop
// accepts as the JSON body of a local Function run.
inline constexpr size_t kMaxFunctionInputBytes = 4 * 1024 * 1024;
// The --input value, or all of standard input for exactly "-" (code 2 past
// kMaxFunctionInputBytes).
errs::Result<std::string> commandInput(RuntimeContext& rt, const std::string& value);
// Writes the captured standard output, then the captured standard error.
errs::Status writeCapturedProcessOutput(RuntimeContext& rt, std::string_view out, std::string_view err);

}  // namespace vexamoor::command
