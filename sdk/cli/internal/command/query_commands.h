// The query and table command groups: query execute (the default verb of
// query, also under the hidden sql and lake query mounts), table list and
// table read. The records, their binding to the tree and the run functions;
// the tables and Leaf objects are in query_commands.cpp. Query capture and
// query test keep their entries in tree.cpp until their service lands.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "command/leaf.h"
#include "ports/records_data.h"

namespace vexamoor::lake {
struct Service;
}

namespace vexamoor::command {

struct queryRunCommand {
    std::string sql;
    std::vector<std::string> lakehouse;
    std::int64_t max_rows = 1000;
};
inline constexpr std::array kQueryRunFields{
    field("sql", &queryRunCommand::sql),
    field("lakehouse", &queryRunCommand::lakehouse),
    field("max-rows", &queryRunCommand::max_rows),
};

// Serves "table list" and "table ls".
struct tableListCommand {
    std::string lakehouse;  // filter; empty for none
};
inline constexpr std::array kTableListFields{field("lakehouse", &tableListCommand::lakehouse)};

struct tableReadCommand {
    std::string table;
    std::string lakehouse;
    std::int64_t limit = 100;
};
inline constexpr std::array kTableReadFields{
    field("table", &tableReadCommand::table),
    field("lakehouse", &tableReadCommand::lakehouse),
    field("limit", &tableReadCommand::limit),
};

errs::Status run_query_execute(RuntimeContext& rt, lake::Service& svc, queryRunCommand cmd);
// The parse is asked for only to see whether --workspace was typed.
errs::Status run_table_list(RuntimeContext& rt, lake::Service& svc, const ParseContext& pc, tableListCommand cmd);
errs::Status run_table_read(RuntimeContext& rt, lake::Service& svc, tableReadCommand cmd);

// A query result as the legacy or the v1 result schema renders it in the
// run context's output format (the legacy notice first, where it applies).
errs::Status render_query_result(RuntimeContext& rt, const ports::LakeQueryResult& result);

}  // namespace vexamoor::command
