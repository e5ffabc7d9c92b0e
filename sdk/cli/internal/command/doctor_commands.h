// The doctor command: validate the request, run one diagnosis, print the
// verdict line and one row per check (nested Connection checks follow their
// probe as "connection/<ref>" rows) or the report as JSON or YAML, and end
// with exit status 1 (unhealthy), 10 (healthy but incomplete) or 0.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "command/leaf.h"

namespace vexamoor::doctor {
struct Service;
struct Report;
}

namespace vexamoor::command {

struct doctorCommand {
    bool offline = false;
    std::vector<std::string> connection;
    std::string bucket;
    bool python = false;
};
inline constexpr std::array kDoctorFields{
    field("offline", &doctorCommand::offline),
    field("connection", &doctorCommand::connection),
    field("bucket", &doctorCommand::bucket),
    field("python", &doctorCommand::python),
};

errs::Status run_doctor(RuntimeContext& rt, doctor::Service& svc, doctorCommand cmd);

// The report in the command's output format.
errs::Status renderDoctorReport(RuntimeContext& rt, const doctor::Report& report);

}  // namespace vexamoor::command
