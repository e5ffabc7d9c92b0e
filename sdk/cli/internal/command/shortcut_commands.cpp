// The shortcut commands: the grants of a consuming Lakehouse, listed, added
// and revoked through the shortcut service.
#include "command/shortcut_commands.h"

#include "command/leaf_output.h"
#include "command/tree_tables.h"
#include "domains/shortcut/shortcut.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

namespace {
using namespace tables;
// The consuming Lakehouse argument is shared by list and add; remove declares its own pair that
// adds the grant id.
constexpr Arg kConsumingArg[] = {{.name = "lakehouse", .help = kConsumingLakehouseHelp}};
// The first four flags are required; the source workspace only scopes the source Lakehouse lookup
// and may be left out.
constexpr Flag kShortcutAddFlags[] = {
    {.name = "source-lakehouse", .help = "Source Lakehouse UUID, slug, or name.", .required = true},
    {.name = "source-schema", .help = "Source schema name.", .required = true},
    {.name = "source-table", .help = "Source table name (named tables only).", .required = true},
    {.name = "alias", .help = "Consumer-side alias (unique per consuming Lakehouse).", .required = true},
    {.name = "source-workspace", .help = "Workspace to scope the source Lakehouse lookup."},
};
constexpr Arg kShortcutRemoveArgs[] = {
    {.name = "lakehouse", .help = kConsumingLakehouseHelp},
    {.name = "grant-id", .help = "Shortcut Grant UUID to revoke."},
};
}  // namespace

constexpr Leaf kShortcutList = make_leaf<kShortcutListFields, run_shortcut_list>(
    {LeafId::kShortcutList, "shortcutListCommand", kConsumingArg, {}, kWs | kAggregateList});
constexpr Leaf kShortcutAdd = make_leaf<kShortcutAddFields, run_shortcut_add>(
    {LeafId::kShortcutAdd, "shortcutAddCommand", kConsumingArg, kShortcutAddFlags, kWs});
constexpr Leaf kShortcutRemove = make_leaf<kShortcutRemoveFields, run_shortcut_remove>(
    {LeafId::kShortcutRemove, "shortcutRemoveCommand", kShortcutRemoveArgs, {}, kWs});

namespace {

using presentation::optional_value;

// Maps one grant to a row under fixed keys; source, source workspace and owner go through
// optional_value, the other fields are used as they are.
presentation::Row grant_row(const shortcut::Record& r) {
    return {{"id", r.ID},
            {"alias", r.Alias},
            {"tables", r.Tables},
            {"source", optional_value(r.Source)},
            {"source_workspace_id", optional_value(r.SourceWorkspaceID)},
            {"mode", r.Mode},
            {"status", r.Status},
            {"owner_tenant_user_id", optional_value(r.OwnerTenantUserID)}};
}

}  // namespace

// A service error is returned before anything is printed; otherwise one row per grant is rendered
// in the order the service returned them, with a message for an empty list.
errs::Status run_shortcut_list(RuntimeContext& rt, shortcut::Service& svc, shortcutListCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto got, svc.List(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.lakehouse));
    std::vector<presentation::Row> rows;
    rows.reserve(got.size());
    for (const auto& r : got) rows.push_back(grant_row(r));
    // The default columns leave out source_workspace_id and owner_tenant_user_id, which still
    // travel in each row.
    return presentation::Renderer{rt.output, rt.flags.output}.records(
        rows, "No shortcut grants.", {"id", "alias", "tables", "source", "mode", "status"});
}

errs::Status run_shortcut_add(RuntimeContext& rt, shortcut::Service& svc, shortcutAddCommand cmd) {
    // Flags map one to one onto AddInput; an omitted source-workspace is passed on unchanged.
    const shortcut::AddInput in{.Lakehouse = cmd.lakehouse,
                                .SourceWorkspace = cmd.source_workspace,
                                .SourceLakehouse = cmd.source_lakehouse,
                                .SourceSchema = cmd.source_schema,
                                .SourceTable = cmd.source_table,
                                .Alias = cmd.alias};
    // A failed add returns its error and prints nothing.
    VX_ASSIGN_OR_RETURN(auto r, svc.Add(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, in));
    // The created grant is printed whatever the result schema.
    return presentation::Renderer{rt.output, rt.flags.output}.record(
        grant_row(r), {"id", "alias", "tables", "source", "mode", "status", "source_workspace_id",
                       "owner_tenant_user_id"});
}

// The line is written only after Remove succeeds; on failure its error is returned and nothing is
// printed.
errs::Status run_shortcut_remove(RuntimeContext& rt, shortcut::Service& svc, shortcutRemoveCommand cmd) {
    VX_RETURN_IF_ERROR(
        svc.Remove(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.lakehouse, cmd.grant_id));
    // One text line in every output format and result schema, naming the id as typed.
    return rt.output.write("Revoked shortcut grant " + cmd.grant_id + ".\n");
}

}  // namespace vexamoor::command
