// The report command: a problem report to the platform's support intake. The
// record, its binding to the tree and the run function; the tables and the
// Leaf object are in report_commands.cpp.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "command/leaf.h"

namespace vexamoor::report {
struct Service;
}

namespace vexamoor::command {

struct reportCommand {
    std::string subject;
    std::optional<std::string> body;  // literal, "@path" or "-"; absent: no details
};
inline constexpr std::array kReportFields{
    field("subject", &reportCommand::subject),
    field("body", &reportCommand::body),
};

errs::Status run_report(RuntimeContext& rt, report::Service& svc, reportCommand cmd);

}  // namespace vexamoor::command
