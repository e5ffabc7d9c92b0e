// The toolchain commands: one doctor or repair run and its report.
#include "command/toolchain_commands.h"

#include "command/exit.h"
#include "command/tree_tables.h"
#include "domains/release/buildtoolchain_resolver.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

namespace {
using namespace tables;
constexpr Flag kRepairFlags[] = {
    {.name = "offline", .help = "Use only an already valid exact-version cache; never contact the package origin.",
     .kind = K::kBool}};

const char* boolean(bool b) { return b ? "true" : "false"; }

errs::Status finish(RuntimeContext& rt, const release::BuildToolchainReport& report) {
    VX_RETURN_IF_ERROR(renderToolchainReport(rt, report));
    if (!report.Healthy) return process_exit(1);
    return errs::ok();
}

}  // namespace

constexpr Leaf kToolchainDoctor = make_leaf<kToolchainDoctorFields, run_toolchain_doctor>(
    {LeafId::kToolchainDoctor, "toolchainDoctorCommand"});
constexpr Leaf kToolchainRepair = make_leaf<kToolchainRepairFields, run_toolchain_repair>(
    {LeafId::kToolchainRepair, "toolchainRepairCommand", {}, kRepairFlags});

errs::Status run_toolchain_doctor(RuntimeContext& rt, release::BuildToolchainResolver& resolver,
                                  toolchainDoctorCommand) {
    return finish(rt, resolver.Doctor(rt.context));
}

errs::Status run_toolchain_repair(RuntimeContext& rt, release::BuildToolchainResolver& resolver,
                                  toolchainRepairCommand cmd) {
    release::BuildToolchainOptions opts;
    opts.Offline = cmd.offline;
    return finish(rt, resolver.Repair(rt.context, opts));
}

errs::Status renderToolchainReport(RuntimeContext& rt, const release::BuildToolchainReport& report) {
    const presentation::Renderer r{rt.output, rt.flags.output};
    if (rt.flags.output != presentation::kTable) return r.value(report);
    std::vector<presentation::Row> rows;
    const auto row = [&rows](std::string field, std::string value) {
        rows.push_back(presentation::Row{{"field", std::move(field)}, {"value", std::move(value)}});
    };
    row("state", report.State);
    row("compatible", boolean(report.Compatible));
    row("verification", report.Verification);
    row("cli_version", report.CLIVersion);
    row("target", report.OS + "/" + report.Arch);
    row("cache_path", report.CachePath);
    row("selected", boolean(report.Selected));
    row("repaired", boolean(report.Repaired));
    for (const auto& c : report.Components) row("component." + c.Name, c.Version + " at " + c.Executable);
    if (report.ManifestSHA256) row("manifest_sha256", *report.ManifestSHA256);
    if (report.BundleSHA256) row("bundle_sha256", *report.BundleSHA256);
    if (report.Diagnostic) row("diagnostic", report.Diagnostic->Code + ": " + report.Diagnostic->Message);
    row("next_action", report.NextAction);
    return r.records(rows, "", {"field", "value"});
}

}  // namespace vexamoor::command
