// The doctor command: one diagnosis and its verdict as the exit status.
#include "command/doctor_commands.h"

#include "command/exit.h"
#include "command/tree_tables.h"
#include "domains/doctor/doctor.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

namespace {
using namespace tables;
// The list kind collects the repeatable --connection values into doctorCommand::connection; the
// order of these entries matches kDoctorFields in the header.
constexpr Flag kDoctorFlags[] = {
    {.name = "offline", .help = "Skip network probes; inspect local metadata without repairs.", .kind = K::kBool},
    {.name = "connection",
     .help = "Probe selected Connection refs (repeatable, at most 20); omission selects up to 20 in the Workspace.",
     .kind = K::kList},
    {.name = "bucket", .help = "S3 bucket for authenticated Connection probes; select its Connection with --connection."},
    {.name = "python",
     .help = "Inspect Function Python imports and installed optional capability closures without authentication or executing Workspace code.",
     .kind = K::kBool},
};

// The id is passed separately from the check so that a nested Connection check can carry a
// "connection/" prefix while keeping its other columns.
presentation::Row check_row(const doctor::Check& c, const std::string& id) {
    return presentation::Row{{"id", id},
                             {"status", c.Status},
                             {"complete", std::string(c.Complete ? "true" : "false")},
                             {"detail", c.Detail},
                             {"remedy", c.Remedy},
                             {"elapsed_ms", c.ElapsedMS}};
}

}  // namespace

constexpr Leaf kDoctor =
    make_leaf<kDoctorFields, run_doctor>({LeafId::kDoctor, "doctorCommand", {}, kDoctorFlags, kWs});

errs::Status run_doctor(RuntimeContext& rt, doctor::Service& svc, doctorCommand cmd) {
    const doctor::Request req{.Profile = rt.flags.profile_name,
                              .Workspace = rt.flags.workspace_ref,
                              .Offline = cmd.offline,
                              .Connections = cmd.connection,
                              .Bucket = cmd.bucket,
                              .Python = cmd.python};
    // Validation comes first, so a request that ValidateRequest refuses returns its error before
    // Diagnose runs any probe.
    VX_RETURN_IF_ERROR(doctor::ValidateRequest(req));
    const doctor::Report report = svc.Diagnose(rt.context, req);
    // The report is printed before the verdict becomes the exit status, so an unhealthy or
    // incomplete diagnosis still shows every check; a nonzero status is returned as a process exit
    // rather than as an error.
    VX_RETURN_IF_ERROR(renderDoctorReport(rt, report));
    const int status = doctor::ExitStatus(report);
    if (status != 0) return process_exit(status);
    return errs::ok();
}

errs::Status renderDoctorReport(RuntimeContext& rt, const doctor::Report& report) {
    const presentation::Renderer r{rt.output, rt.flags.output};
    // JSON and YAML output get the whole report as one value, with no verdict line.
    if (rt.flags.output != presentation::kTable) return r.value(report);
    const int status = doctor::ExitStatus(report);
    // Any status other than 1 or 10 reads as verified; for example, exit 10 prints "Report:
    // unverified (healthy=..., complete=..., exit=10)".
    const char* verdict = status == 1 ? "failed" : (status == 10 ? "unverified" : "verified");
    VX_RETURN_IF_ERROR(rt.output.write(std::string("Report: ") + verdict +
                                       " (healthy=" + (report.Healthy ? "true" : "false") +
                                       ", complete=" + (report.Complete ? "true" : "false") +
                                       ", exit=" + std::to_string(status) + ")\n\n"));
    std::vector<presentation::Row> rows;
    // Each top-level check is followed directly by the rows of its nested Connection checks, if it
    // has any, so the table keeps them grouped under their probe.
    for (const doctor::Check& c : report.Checks) {
        rows.push_back(check_row(c, c.ID));
        if (c.connections) {
            for (const doctor::Check& n : c.connections->Checks) rows.push_back(check_row(n, "connection/" + n.ID));
        }
    }
    return r.records(rows, "", {"id", "status", "complete", "detail", "remedy", "elapsed_ms"});
}

}  // namespace vexamoor::command
