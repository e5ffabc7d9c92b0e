// The toolchain commands: the managed Build toolchain cache's doctor and
// repair, their report as a field and value table or as JSON or YAML, and
// exit status 1 when the toolchain is not healthy.
#pragma once

#include <array>

#include "command/leaf.h"

namespace vexamoor::release {
class BuildToolchainResolver;
struct BuildToolchainReport;
}  // namespace vexamoor::release

namespace vexamoor::command {

struct toolchainDoctorCommand {};
inline constexpr std::array<Field<toolchainDoctorCommand>, 0> kToolchainDoctorFields{};

struct toolchainRepairCommand {
    bool offline = false;
};
inline constexpr std::array kToolchainRepairFields{field("offline", &toolchainRepairCommand::offline)};

errs::Status run_toolchain_doctor(RuntimeContext& rt, release::BuildToolchainResolver& resolver,
                                  toolchainDoctorCommand cmd);
errs::Status run_toolchain_repair(RuntimeContext& rt, release::BuildToolchainResolver& resolver,
                                  toolchainRepairCommand cmd);

// The report in the command's output format.
errs::Status renderToolchainReport(RuntimeContext& rt, const release::BuildToolchainReport& report);

}  // namespace vexamoor::command
