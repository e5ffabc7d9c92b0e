// The query and table command groups: query execute (the default verb of
// query, also under the hidden sql and lake query mounts), query capture and
// query test over a Workspace checkout, table list and table read. The
// records, their binding to the tree and the run functions; the tables and
// Leaf objects are in query_commands.cpp.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "command/leaf.h"
#include "json/record.h"
#include "ports/records_data.h"

namespace vexamoor::lake {
struct Service;
}
namespace vexamoor::scaffold {
class Service;
}
namespace vexamoor::auth {
struct Runtime;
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

struct queryCaptureCommand {
    std::string slug;
    std::vector<std::string> lakehouse;
    std::vector<std::string> param;  // name=TYPE
    std::vector<std::string> app;
    std::string directory;
};
inline constexpr std::array kQueryCaptureFields{
    field("slug", &queryCaptureCommand::slug),       field("lakehouse", &queryCaptureCommand::lakehouse),
    field("param", &queryCaptureCommand::param),     field("app", &queryCaptureCommand::app),
    field("directory", &queryCaptureCommand::directory),
};

struct queryTestCommand {
    std::string slug;
    std::vector<std::string> lakehouse;
    std::vector<std::string> param;  // name=VALUE
    std::int64_t repeat = 1;
    std::int64_t max_rows = 1000;
    std::string directory;
};
inline constexpr std::array kQueryTestFields{
    field("slug", &queryTestCommand::slug),           field("lakehouse", &queryTestCommand::lakehouse),
    field("param", &queryTestCommand::param),         field("repeat", &queryTestCommand::repeat),
    field("max-rows", &queryTestCommand::max_rows),   field("directory", &queryTestCommand::directory),
};

// The timing report of query test.
struct queryTestReport {
    std::string Query;
    std::vector<std::string> Lakehouses;
    std::int64_t Runs = 0;
    std::int64_t Rows = 0;
    double FirstMS = 0, MinMS = 0, MedianMS = 0, P95MS = 0, MaxMS = 0;
    std::vector<double> RunsMS;
    VX_FIELDS(queryTestReport, VX_F(Query, "query"), VX_F(Lakehouses, "lakehouses"), VX_F(Runs, "runs"),
              VX_F(Rows, "rows"), VX_F(FirstMS, "first_ms"), VX_F(MinMS, "min_ms"), VX_F(MedianMS, "median_ms"),
              VX_F(P95MS, "p95_ms"), VX_F(MaxMS, "max_ms"), VX_F(RunsMS, "runs_ms"))
};

// Runs in whole microseconds as milliseconds; the median of an even count is
// the mean of the middle two, the 95th percentile the nearest rank.
queryTestReport summarizeQueryTest(const std::string& slug, const std::vector<std::string>& given,
                                   const std::vector<std::string>& resolved, std::int64_t rows,
                                   const std::vector<std::chrono::nanoseconds>& durations);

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
errs::Status run_query_capture(RuntimeContext& rt, scaffold::Service& scaffolding, lake::Service& lake,
                               const auth::Runtime& facts, queryCaptureCommand cmd);
errs::Status run_query_test(RuntimeContext& rt, scaffold::Service& scaffolding, lake::Service& lake,
                            const auth::Runtime& facts, queryTestCommand cmd);
// The parse is asked for only to see whether --workspace was typed.
errs::Status run_table_list(RuntimeContext& rt, lake::Service& svc, const ParseContext& pc, tableListCommand cmd);
errs::Status run_table_read(RuntimeContext& rt, lake::Service& svc, tableReadCommand cmd);

// A query result as the legacy or the v1 result schema renders it in the
// run context's output format (the legacy notice first, where it applies).
errs::Status render_query_result(RuntimeContext& rt, const ports::LakeQueryResult& result);

}  // namespace vexamoor::command
