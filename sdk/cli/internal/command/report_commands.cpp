// The report command: subject and details checked and sent by the report
// service; the receipt printed once the platform has accepted the report.
#include "command/report_commands.h"

#include "command/tree_tables.h"
#include "domains/report/report.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

namespace {
using namespace tables;
constexpr Arg kReportArgs[] = {{.name = "subject", .help = "Short description of what is not working."}};
constexpr Flag kReportFlags[] = {
    {.name = "body", .help = "Optional Markdown details as literal text, @file, or - for standard input.",
     .kind = K::kOptText, .local = true}};

// Standard input read under the command's context, so that Ctrl-C or a
// deadline ends a wait for it.
class CommandInput final : public iox::Reader {
public:
    explicit CommandInput(RuntimeContext& rt) : rt_(rt) {}
    errs::Result<size_t> read(char* buf, size_t n) override { return rt_.input.read(rt_.context, buf, n); }

private:
    RuntimeContext& rt_;
};
}  // namespace

constexpr Leaf kReport =
    make_leaf<kReportFields, run_report>({LeafId::kReport, "reportCommand", kReportArgs, kReportFlags});

errs::Status run_report(RuntimeContext& rt, report::Service& svc, reportCommand cmd) {
    // A profile chosen through the environment is not passed: the session
    // resolution makes its own choice then.
    const report::Request request{.Subject = cmd.subject,
                                  .Body = cmd.body,
                                  .Profile = rt.flags.profile_explicit ? rt.flags.profile_name : std::string()};
    CommandInput input(rt);
    VX_ASSIGN_OR_RETURN(auto receipt, svc.Submit(rt.context, request, &input));
    return presentation::Renderer{rt.output, rt.flags.output}.value(receipt);
}

}  // namespace vexamoor::command
