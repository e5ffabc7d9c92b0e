// The connection command group (and its provider alias): create, authorize
// and reauthorize, list, show, delete, move, provider list and show, call and
// test. The records, their binding to the tree and the run functions; the
// tables and Leaf objects are in connection_commands.cpp. `connection update`
// is the static-update group's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "command/leaf.h"
#include "ports/records_connections.h"

namespace vexamoor::connection {
class Service;
}
namespace vexamoor::json {
class Value;
}

namespace vexamoor::command {

struct connectionCreateCommand {
    std::string provider;
    bool custom = false;
    std::string name;
    std::string ref;
    std::string auth_method;
    std::vector<std::string> field;
    std::string values_policy = "legacy";
    std::string values_from;
    std::string base_url;
    std::vector<std::string> allowed_host;
    std::string inject_header;
    std::string inject_query;
    std::vector<std::string> scope;
    bool no_browser = false;
};
inline constexpr std::array kConnectionCreateFields{
    field("provider", &connectionCreateCommand::provider),
    field("custom", &connectionCreateCommand::custom),
    field("name", &connectionCreateCommand::name),
    field("ref", &connectionCreateCommand::ref),
    field("auth-method", &connectionCreateCommand::auth_method),
    field("field", &connectionCreateCommand::field),
    field("values-policy", &connectionCreateCommand::values_policy),
    field("values-from", &connectionCreateCommand::values_from),
    field("base-url", &connectionCreateCommand::base_url),
    field("allowed-host", &connectionCreateCommand::allowed_host),
    field("inject-header", &connectionCreateCommand::inject_header),
    field("inject-query", &connectionCreateCommand::inject_query),
    field("scope", &connectionCreateCommand::scope),
    field("no-browser", &connectionCreateCommand::no_browser),
};

// Serves "connection authorize" and "connection reauthorize".
struct connectionAuthorizeCommand {
    std::string reference;
    std::vector<std::string> scope;
    bool no_browser = false;
};
inline constexpr std::array kConnectionAuthorizeFields{
    field("reference", &connectionAuthorizeCommand::reference),
    field("scope", &connectionAuthorizeCommand::scope),
    field("no-browser", &connectionAuthorizeCommand::no_browser),
};

struct connectionListCommand {};
inline constexpr std::array<Field<connectionListCommand>, 0> kConnectionListFields{};

struct connectionShowCommand {
    std::string reference;
};
inline constexpr std::array kConnectionShowFields{field("reference", &connectionShowCommand::reference)};

struct connectionDeleteCommand {
    std::string reference;
    bool yes = false;
};
inline constexpr std::array kConnectionDeleteFields{
    field("reference", &connectionDeleteCommand::reference),
    field("yes", &connectionDeleteCommand::yes),
};

struct connectionMoveCommand {
    std::string reference;
    std::string to_workspace;
};
inline constexpr std::array kConnectionMoveFields{
    field("reference", &connectionMoveCommand::reference),
    field("to-workspace", &connectionMoveCommand::to_workspace),
};

// Serves "connection provider list" and "provider list".
struct connectionProviderListCommand {};
inline constexpr std::array<Field<connectionProviderListCommand>, 0> kConnectionProviderListFields{};

// Serves "connection provider show" and "provider show".
struct connectionProviderShowCommand {
    std::string provider;
};
inline constexpr std::array kConnectionProviderShowFields{
    field("provider", &connectionProviderShowCommand::provider)};

struct connectionCallCommand {
    std::string reference;
    bool fail = false;
    std::string method;
    std::string path;
    std::vector<std::string> query;
    std::vector<std::string> header;
    std::string input;
    std::string output_file;
    std::int64_t max_bytes = 10485760;
};
inline constexpr std::array kConnectionCallFields{
    field("reference", &connectionCallCommand::reference),
    field("fail", &connectionCallCommand::fail),
    field("method", &connectionCallCommand::method),
    field("path", &connectionCallCommand::path),
    field("query", &connectionCallCommand::query),
    field("header", &connectionCallCommand::header),
    field("input", &connectionCallCommand::input),
    field("output-file", &connectionCallCommand::output_file),
    field("max-bytes", &connectionCallCommand::max_bytes),
};

struct connectionTestCommand {
    std::string reference;
    std::string probe = "legacy";
    std::string bucket;
};
inline constexpr std::array kConnectionTestFields{
    field("reference", &connectionTestCommand::reference),
    field("probe", &connectionTestCommand::probe),
    field("bucket", &connectionTestCommand::bucket),
};

errs::Status run_connection_create(RuntimeContext& rt, connection::Service& svc, connectionCreateCommand cmd);
errs::Status run_connection_authorize(RuntimeContext& rt, connection::Service& svc, connectionAuthorizeCommand cmd);
errs::Status run_connection_list(RuntimeContext& rt, connection::Service& svc, connectionListCommand cmd);
errs::Status run_connection_show(RuntimeContext& rt, connection::Service& svc, connectionShowCommand cmd);
errs::Status run_connection_delete(RuntimeContext& rt, connection::Service& svc, connectionDeleteCommand cmd);
errs::Status run_connection_move(RuntimeContext& rt, connection::Service& svc, connectionMoveCommand cmd);
errs::Status run_connection_provider_list(RuntimeContext& rt, connection::Service& svc,
                                          connectionProviderListCommand cmd);
errs::Status run_connection_provider_show(RuntimeContext& rt, connection::Service& svc,
                                          connectionProviderShowCommand cmd);
errs::Status run_connection_call(RuntimeContext& rt, connection::Service& svc, connectionCallCommand cmd);
errs::Status run_connection_test(RuntimeContext& rt, connection::Service& svc, connectionTestCommand cmd);

// The pieces of `connection call` that tests reach directly.
//
// The request body of --input: empty for none, "-" for standard input, "@path"
// for a file, else the text itself; one JSON value written again as compact
// JSON (members sorted, numbers exact, <, > and & escaped).
errs::Result<std::string> CallInput(const ctx::Context& c, connection::Service& svc, iox::Reader& input,
                                    const std::string& text, std::int64_t limit);
// The printable form of a provider answer: the JSON value when labelled JSON
// (exact numbers; for YAML through the exact-number helper), else the body
// as a string when UTF-8, else "<N binary bytes>".
json::Value ResponseBody(const ports::ConnectionCallResponse& resp, const std::string& format);

}  // namespace vexamoor::command
