// The lakehouse command group: list, create, show, delete, schema and explain.
// The records, their binding to the tree and the run functions; the tables
// and Leaf objects are in lakehouse_commands.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "command/leaf.h"

namespace vexamoor::docs {
class Service;
}
namespace vexamoor::lakehouse {
class Service;
}

namespace vexamoor::command {

struct lakehouseListCommand {
    bool all = false;
    std::int64_t page = 1;
    std::int64_t size = 50;
};
inline constexpr std::array kLakehouseListFields{
    field("all", &lakehouseListCommand::all),
    field("page", &lakehouseListCommand::page),
    field("size", &lakehouseListCommand::size),
};

struct lakehouseCreateCommand {
    std::string name;
    std::string description;  // absent: empty
};
inline constexpr std::array kLakehouseCreateFields{
    field("name", &lakehouseCreateCommand::name),
    field("description", &lakehouseCreateCommand::description),
};

struct lakehouseShowCommand {
    std::string lakehouse;
};
inline constexpr std::array kLakehouseShowFields{field("lakehouse", &lakehouseShowCommand::lakehouse)};

struct lakehouseDeleteCommand {
    std::string lakehouse;
    bool yes = false;
    bool force = false;
};
inline constexpr std::array kLakehouseDeleteFields{
    field("lakehouse", &lakehouseDeleteCommand::lakehouse),
    field("yes", &lakehouseDeleteCommand::yes),
    field("force", &lakehouseDeleteCommand::force),
};

// Serves "lakehouse schema" (legacy grammar) and "lakehouse schema show".
struct lakehouseSchemaCommand {
    std::string lakehouse;
};
inline constexpr std::array kLakehouseSchemaFields{field("lakehouse", &lakehouseSchemaCommand::lakehouse)};

struct lakehouseExplainCommand {
    std::string lakehouse;
};
inline constexpr std::array kLakehouseExplainFields{field("lakehouse", &lakehouseExplainCommand::lakehouse)};

// The parse is asked for only to apply the --all rule (flags given on the
// command line).
errs::Status run_lakehouse_list(RuntimeContext& rt, lakehouse::Service& svc, const ParseContext& pc,
                                lakehouseListCommand cmd);
errs::Status run_lakehouse_create(RuntimeContext& rt, lakehouse::Service& svc, lakehouseCreateCommand cmd);
errs::Status run_lakehouse_show(RuntimeContext& rt, lakehouse::Service& svc, lakehouseShowCommand cmd);
errs::Status run_lakehouse_delete(RuntimeContext& rt, lakehouse::Service& svc, lakehouseDeleteCommand cmd);
errs::Status run_lakehouse_schema(RuntimeContext& rt, lakehouse::Service& svc, lakehouseSchemaCommand cmd);
errs::Status run_lakehouse_explain(RuntimeContext& rt, lakehouse::Service& svc, const docs::Service& docs,
                                   lakehouseExplainCommand cmd);

}  // namespace vexamoor::command
