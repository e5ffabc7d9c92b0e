// The app commands: list (one page or --all) and show. Each calls one
// operation of the App service and renders the 21-key App row.
#include "command/app_commands.h"

#include "command/flags.h"
#include "command/leaf_output.h"
#include "command/tree_tables.h"
#include "domains/apps/apps.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

namespace {
using namespace tables;
// The single positional argument of `app show`; kAppShowFields binds it to
// appShowCommand::reference.
constexpr Arg kAppShowArgs[] = {{.name = "reference", .help = "App UUID, item-id, or name."}};
}  // namespace

// The empty braces give `app list` no positional arguments, unlike show, which takes kAppShowArgs.
constexpr Leaf kAppList = make_leaf<kAppListFields, run_app_list>(
    {LeafId::kAppList, "appListCommand", {}, kPaging50, kWs | kAggregateList});
constexpr Leaf kAppShow = make_leaf<kAppShowFields, run_app_show>({LeafId::kAppShow, "appShowCommand", kAppShowArgs});

namespace {

using presentation::optional_value;
using presentation::Row;

// Both list and show render this one Row of 21 keys, so a field added here reaches both commands.
// Optional record fields go through optional_value. id, name, workspace_id and updated_at are
// passed as they are.
Row app_row(const apps::Record& r) {
    return Row{{"id", r.ID},
               {"name", r.Name},
               {"item_id", optional_value(r.ItemID)},
               {"workspace_id", r.WorkspaceID},
               {"workspace", optional_value(r.Workspace)},
               {"description", optional_value(r.Description)},
               {"updated_at", r.UpdatedAt},
               {"kind", optional_value(r.Kind)},
               {"entry_path", optional_value(r.EntryPath)},
               {"publication_state", optional_value(r.PublicationState)},
               {"published_app_id", optional_value(r.PublishedAppID)},
               {"published_host", optional_value(r.PublishedHost)},
               {"published_url", optional_value(r.PublishedURL)},
               {"publication_id", optional_value(r.PublicationID)},
               {"deployment_manifest_id", optional_value(r.DeploymentManifestID)},
               {"published_at", optional_value(r.PublishedAt)},
               {"published_source_sha", optional_value(r.PublishedSourceSHA)},
               {"build_id", optional_value(r.BuildID)},
               {"build_status", optional_value(r.BuildStatus)},
               {"build_error_summary", optional_value(r.BuildErrorSummary)},
               {"build_finished_at", optional_value(r.BuildFinishedAt)}};
}

// The table view of `app list` shows these seven of the row's 21 keys, in this order.
const std::vector<std::string> kAppListColumns = {"name",        "item_id",       "workspace",   "kind",
                                                  "publication_state", "published_url", "build_status"};
// All 21 keys in the order show prints them. This order differs from app_row's: description
// follows entry_path, and updated_at comes last.
const std::vector<std::string> kAppShowKeys = {
    "id",           "name",          "item_id",          "workspace_id",   "workspace",
    "kind",         "entry_path",    "description",      "publication_state", "published_url",
    "published_host", "published_app_id", "publication_id", "deployment_manifest_id", "published_at",
    "published_source_sha", "build_id", "build_status",  "build_error_summary", "build_finished_at",
    "updated_at"};

}  // namespace

errs::Status run_app_list(RuntimeContext& rt, const apps::Service& svc, const ParseContext& pc, appListCommand cmd) {
    // The paging options that validate_all_options checks against cmd.all. A refusal returns
    // before any service call.
    static constexpr std::string_view kPaging[] = {"page", "size"};
    VX_RETURN_IF_ERROR(validate_all_options(pc, cmd.all, kPaging));
    // With --all, ListAll is called without page or size. Otherwise List fetches the single page
    // given by cmd.page and cmd.size, which default to 1 and 50.
    errs::Result<std::vector<apps::Record>> got =
        cmd.all ? svc.ListAll(rt.context, rt.flags.profile_name, rt.flags.workspace_ref)
                : svc.List(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.page, cmd.size);
    if (!got.ok()) return got.error();
    std::vector<Row> rows;
    rows.reserve(got->size());
    for (const auto& r : *got) rows.push_back(app_row(r));
    // An empty result renders "No results." instead of a table.
    return renderer(rt).records(rows, "No results.", kAppListColumns);
}

errs::Status run_app_show(RuntimeContext& rt, const apps::Service& svc, appShowCommand cmd) {
    // Show looks the app up by reference alone. A failed lookup returns its error before anything
    // is rendered.
    VX_ASSIGN_OR_RETURN(auto r, svc.Show(rt.context, rt.flags.profile_name, cmd.reference));
    return renderer(rt).record(app_row(r), kAppShowKeys);
}

}  // namespace vexamoor::command
