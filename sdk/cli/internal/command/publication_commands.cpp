// The publication commands: show prints one attempt; rollback prints its
// notice, calls the service once and shows whatever attempt it obtained
// before the error that may come with it.
#include "command/publication_commands.h"

#include <chrono>

#include "command/tree_tables.h"
#include "domains/publication/publication.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

namespace {
using namespace tables;
constexpr Arg kShowArgs[] = {
    {.name = "attempt", .help = "Publish attempt UUID. Omit for this Workspace's newest attempt.", .required = false}};
constexpr Arg kRollbackArgs[] = {
    {.name = "manifest",
     .help = "Deployment Manifest UUID to reactivate, read from the deployment_manifest_id field of 'vexamoor "
             "publication show'."}};
constexpr Flag kRollbackFlags[] = {
    {.name = "no-wait",
     .help = "Report the recorded attempt's identity immediately instead of following it to a terminal state.",
     .kind = K::kBool},
};
}  // namespace

constexpr Leaf kPublicationShow = make_leaf<kPublicationShowFields, run_publication_show>(
    {LeafId::kPublicationShow, "publicationShowCommand", kShowArgs, {}, kWs});
constexpr Leaf kPublicationRollback = make_leaf<kPublicationRollbackFields, run_publication_rollback>(
    {LeafId::kPublicationRollback, "publicationRollbackCommand", kRollbackArgs, kRollbackFlags,
     kWs | kOperationTimeout});

namespace {

using presentation::optional_value;
using presentation::Row;

// The rollback's wait budget when --timeout is not given.
constexpr std::chrono::minutes kFollowTimeout{3};

const std::vector<std::string> kTableKeys = {
    "id",         "kind",           "state",          "draft_sha",    "accepted_sha",
    "build_id",   "deployment_manifest_id", "publication_id", "pointer_generation", "conflict_paths",
    "failure_code", "failure_reason", "created_at",   "finished_at"};

errs::Status render_attempt(RuntimeContext& rt, const publication::Attempt& a) {
    json::Any conflicts = optional_value(a.ConflictPaths);
    const presentation::Renderer r{rt.output, rt.flags.output};
    // The table shows the empty marker for an absent or empty list.
    if (r.format == presentation::kTable && (!a.ConflictPaths || a.ConflictPaths->empty())) conflicts = json::Any();
    const Row row{{"id", a.ID},
                  {"workspace_id", a.WorkspaceID},
                  {"kind", a.Kind},
                  {"state", a.State},
                  {"requested_by", optional_value(a.RequestedBy)},
                  {"draft_sha", optional_value(a.DraftSHA)},
                  {"base_sha", optional_value(a.BaseSHA)},
                  {"accepted_sha", optional_value(a.AcceptedSHA)},
                  {"build_id", optional_value(a.BuildID)},
                  {"deployment_manifest_id", optional_value(a.DeploymentManifestID)},
                  {"publication_id", optional_value(a.PublicationID)},
                  {"pointer_generation", optional_value(a.PointerGeneration)},
                  {"conflict_paths", conflicts},
                  {"failure_code", optional_value(a.FailureCode)},
                  {"failure_reason", optional_value(a.FailureReason)},
                  {"created_at", a.CreatedAt},
                  {"updated_at", a.UpdatedAt},
                  {"finished_at", optional_value(a.FinishedAt)}};
    return r.record(row, kTableKeys);
}

errs::Status render_attempt_outcome(RuntimeContext& rt, const errs::Error& err, const publication::Result& result) {
    if (result.Attempt.ID.empty()) return err;
    VX_RETURN_IF_ERROR(render_attempt(rt, result.Attempt));
    if (err) return err;
    if (result.Waited) return errs::ok();
    if (!result.TerminalReport.empty()) return rt.errors.write(result.TerminalReport + "\n");
    const std::string& id = result.Attempt.ID;
    return rt.errors.write("Attempt " + id + " is running. Follow it with `vexamoor publication show " + id + "`.\n");
}

}  // namespace

errs::Status run_publication_show(RuntimeContext& rt, const publication::Service& svc, publicationShowCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto a, svc.Show(rt.context, cmd.attempt,
                                         publication::Request{.Workspace = rt.flags.workspace_ref,
                                                              .Profile = rt.flags.profile_name}));
    return render_attempt(rt, a);
}

errs::Status run_publication_rollback(RuntimeContext& rt, const publication::Service& svc,
                                      publicationRollbackCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto id, publication::CanonicalManifestID(cmd.manifest));
    VX_RETURN_IF_ERROR(rt.errors.write("Reactivating Deployment Manifest " + id +
                                       ". This moves the Publication pointer over already-built artifacts and runs "
                                       "no Build.\n"));
    auto [result, err] = svc.Rollback(rt.context, id,
                                      publication::Request{.Workspace = rt.flags.workspace_ref,
                                                           .Profile = rt.flags.profile_name,
                                                           .Wait = !cmd.no_wait,
                                                           .Timeout = rt.operation_budget(kFollowTimeout)});
    return render_attempt_outcome(rt, err, result);
}

}  // namespace vexamoor::command
