// The lakehouse commands: list, create, show, delete, schema and explain.
// Each checks its own flags, calls one operation of the Lakehouse service with
// the root profile and Workspace reference, and renders fixed-key rows.
#include "command/lakehouse_commands.h"

#include "clierr/clierr.h"
#include "command/exit.h"
#include "command/flags.h"
#include "command/leaf_output.h"
#include "command/mutation.h"
#include "command/prompt.h"
#include "command/tree_tables.h"
#include "domains/docs/docs.h"
#include "domains/lakehouse/lakehouse.h"
#include "presentation/renderer.h"
#include "text/text.h"

namespace vexamoor::command {

// ---- the tree's entries ----
namespace {
using namespace tables;

// Show, delete, schema and explain all take this single positional lakehouse argument.
constexpr Arg kLakehouseArg[] = {{.name = "lakehouse", .help = kLakehouseHelp}};
constexpr Arg kLakehouseCreateArgs[] = {{.name = "name", .help = "Lakehouse name."}};
constexpr Flag kLakehouseCreateFlags[] = {{.name = "description", .help = "Optional description."}};
// Either flag skips the confirmation prompt; the run function treats the two alike.
constexpr Flag kDeleteFlags[] = {
    {.name = "yes", .help = kYesConfirmHelp, .kind = K::kBool},
    {.name = "force", .help = "Skip the confirmation prompt for this destructive operation.", .kind = K::kBool},
};
}  // namespace

// Each leaf binds its field table to its run function; all six carry kWs, and only list takes the
// paging flags.
constexpr Leaf kLakehouseList = make_leaf<kLakehouseListFields, run_lakehouse_list>(
    {LeafId::kLakehouseList, "lakehouseListCommand", {}, kPaging50, kWs | kAggregateList});
constexpr Leaf kLakehouseCreate = make_leaf<kLakehouseCreateFields, run_lakehouse_create>(
    {LeafId::kLakehouseCreate, "lakehouseCreateCommand", kLakehouseCreateArgs, kLakehouseCreateFlags, kWs});
constexpr Leaf kLakehouseShow = make_leaf<kLakehouseShowFields, run_lakehouse_show>(
    {LeafId::kLakehouseShow, "lakehouseShowCommand", kLakehouseArg, {}, kWs});
constexpr Leaf kLakehouseDelete = make_leaf<kLakehouseDeleteFields, run_lakehouse_delete>(
    {LeafId::kLakehouseDelete, "lakehouseDeleteCommand", kLakehouseArg, kDeleteFlags, kWs});
constexpr Leaf kLakehouseSchema = make_leaf<kLakehouseSchemaFields, run_lakehouse_schema>(
    {LeafId::kLakehouseSchema, "lakehouseSchemaCommand", kLakehouseArg, {}, kWs});
constexpr Leaf kLakehouseExplain = make_leaf<kLakehouseExplainFields, run_lakehouse_explain>(
    {LeafId::kLakehouseExplain, "lakehouseExplainCommand", kLakehouseArg, {}, kWs});

// ---- rows ----
namespace {

using presentation::Row;
using presentation::optional_value;

// One row shape serves list, create and show; a missing description goes through optional_value,
// which renders as null in JSON.
Row lakehouse_row(const lakehouse::Record& r) {
    return Row{{"id", r.ID},
               {"name", r.Name},
               {"slug", r.Slug},
               {"schemas", r.Schemas},
               {"workspace", r.Workspace},
               {"description", optional_value(r.Description)}};
}

// Schema rows keep description for JSON and YAML, though the table shows only the columns below.
Row schema_row(const lakehouse::SchemaRecord& s) {
    return Row{{"id", s.ID}, {"name", s.Name}, {"slug", s.Slug}, {"description", optional_value(s.Description)}};
}

// Table columns for list leave out description, while single-record output of create and show
// lists all six keys.
const std::vector<std::string> kLakehouseListColumns = {"id", "name", "slug", "schemas", "workspace"};
const std::vector<std::string> kLakehouseRecordKeys = {"id", "name", "slug", "schemas", "workspace", "description"};
const std::vector<std::string> kSchemaColumns = {"id", "name", "slug"};

}  // namespace

// ---- run functions ----

errs::Status run_lakehouse_list(RuntimeContext& rt, lakehouse::Service& svc, const ParseContext& pc,
                                lakehouseListCommand cmd) {
    // validate_all_options reads the parse to refuse --all next to a typed --page or --size,
    // before any service call; the default values alone pass.
    static constexpr std::string_view kPaging[] = {"page", "size"};
    VX_RETURN_IF_ERROR(validate_all_options(pc, cmd.all, kPaging));
    // --all asks the service for every page; otherwise only the given page and size are fetched.
    errs::Result<std::vector<lakehouse::Record>> got =
        cmd.all ? svc.ListAll(rt.context, rt.flags.profile_name, rt.flags.workspace_ref)
                : svc.List(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.page, cmd.size);
    if (!got.ok()) return got.error();
    std::vector<Row> rows;
    rows.reserve(got->size());
    // Rows are built in the order the service returned the records.
    for (const auto& r : *got) rows.push_back(lakehouse_row(r));
    return renderer(rt).records(rows, kNoResults, kLakehouseListColumns);
}

// The description is passed as given; an absent flag leaves it empty.
errs::Status run_lakehouse_create(RuntimeContext& rt, lakehouse::Service& svc, lakehouseCreateCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto r, svc.Create(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.name,
                                           cmd.description));
    return renderer(rt).record(lakehouse_row(r), kLakehouseRecordKeys);
}

errs::Status run_lakehouse_show(RuntimeContext& rt, lakehouse::Service& svc, lakehouseShowCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto r, svc.Show(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.lakehouse));
    return renderer(rt).record(lakehouse_row(r), kLakehouseRecordKeys);
}

errs::Status run_lakehouse_delete(RuntimeContext& rt, lakehouse::Service& svc, lakehouseDeleteCommand cmd) {
    lakehouse::ConfirmDelete ask;
    // ask stays empty under --yes or --force, so the service deletes without asking; otherwise the
    // prompt shows the quoted name and the ID.
    if (!cmd.yes && !cmd.force) {
        ask = [&rt](const lakehouse::Record& r) {
            return confirm(rt.prompt_io(), "Delete lakehouse " + text::quote(r.Name) + " (" + r.ID + ")?");
        };
    }
    auto r = svc.Delete(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.lakehouse, ask);
    if (!r.ok()) {
        // A declined prompt comes back as ErrDeletionCancelled and ends with the failure exit
        // status, not an error message; other errors return unchanged.
        if (errs::is(r.error(), lakehouse::ErrDeletionCancelled())) return process_exit(clierr::kFailure);
        return r.error();
    }
    // WriteMutation chooses the output: the plain line in table form, or under the v1 result
    // schema a record with action lakehouse.delete and the id and name.
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "lakehouse.delete",
                         {{"id", r->ID}, {"name", r->Name}}, "Deleted lakehouse " + r->Name + ".\n");
}

errs::Status run_lakehouse_schema(RuntimeContext& rt, lakehouse::Service& svc, lakehouseSchemaCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto got,
                        svc.Schemas(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.lakehouse));
    std::vector<Row> rows;
    rows.reserve(got.size());
    for (const auto& s : got) rows.push_back(schema_row(s));
    // Schemas come back in the service's order and are not sorted here.
    return renderer(rt).records(rows, kNoResults, kSchemaColumns);
}

errs::Status run_lakehouse_explain(RuntimeContext& rt, lakehouse::Service& svc, const docs::Service& docs,
                                   lakehouseExplainCommand cmd) {
    // Explain always writes text, whatever the output flag says.
    VX_ASSIGN_OR_RETURN(auto e,
                        svc.Explain(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.lakehouse));
    const auto& l = e.Lakehouse;
    VX_RETURN_IF_ERROR(rt.output.write("Lakehouse " + l.Name + " (" + l.Slug + ")\n"));
    // The description line appears only when present and not empty.
    if (l.Description && !l.Description->empty()) VX_RETURN_IF_ERROR(rt.output.write(*l.Description + "\n"));
    std::string slugs;
    // Slugs are joined by a comma and a blank, e.g. "bronze" for one schema; no schemas print "-".
    for (const auto& s : e.Schemas) slugs += (slugs.empty() ? "" : ", ") + s.Slug;
    VX_RETURN_IF_ERROR(rt.output.write("Schemas: " + (e.Schemas.empty() ? std::string("-") : slugs) + "\n\n"));
    // The querying-data concept document follows; a read error ends the command after the header
    // lines are already out, and an absent document prints a placeholder instead.
    VX_ASSIGN_OR_RETURN(auto doc, docs.Read("querying-data"));
    if (!doc) return rt.output.write("(concept doc unavailable)\n");
    return rt.output.write(*doc);
}

}  // namespace vexamoor::command
