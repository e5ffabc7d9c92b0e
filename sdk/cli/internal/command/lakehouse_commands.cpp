// The lakehouse commands: list, create, show, delete, schema and explain.
// Each checks its own flags, calls one operation of the Lakehouse service with
// the root profile and Workspace reference, and renders fixed-key rows.
#include "command/lakehouse_commands.h"

#include <array>

#include "command/application.h"
#include "command/exit.h"
#include "command/flags.h"
#include "command/leaves.h"
#include "command/mutation.h"
#include "command/prompt.h"
#include "domains/docs/docs.h"
#include "domains/lakehouse/lakehouse.h"
#include "presentation/renderer.h"
#include "text/text.h"

namespace vexamoor::command {
namespace {

using presentation::Row;

json::Any optional_text(const std::optional<std::string>& s) { return s ? json::Any(*s) : json::Any(); }

Row lakehouse_row(const lakehouse::Record& r) {
    return Row{{"id", r.ID},
               {"name", r.Name},
               {"slug", r.Slug},
               {"schemas", r.Schemas},
               {"workspace", r.Workspace},
               {"description", optional_text(r.Description)}};
}

Row schema_row(const lakehouse::SchemaRecord& s) {
    return Row{{"id", s.ID}, {"name", s.Name}, {"slug", s.Slug}, {"description", optional_text(s.Description)}};
}

const std::vector<std::string> kListColumns = {"id", "name", "slug", "schemas", "workspace"};
const std::vector<std::string> kRecordKeys = {"id", "name", "slug", "schemas", "workspace", "description"};
const std::vector<std::string> kSchemaColumns = {"id", "name", "slug"};
constexpr std::string_view kNoResults = "No results.";

presentation::Renderer renderer(RuntimeContext& rt) { return presentation::Renderer{rt.output, rt.flags.output}; }

errs::Status run_list(RuntimeContext& rt, lakehouse::Service& svc, const ParseContext& pc) {
    const bool all = pc.boolean("all");
    static constexpr std::array<std::string_view, 2> kPaging = {"page", "size"};
    VX_RETURN_IF_ERROR(validate_all_options(pc, all, kPaging));
    errs::Result<std::vector<lakehouse::Record>> got =
        all ? svc.ListAll(rt.context, rt.flags.profile_name, rt.flags.workspace_ref)
            : svc.List(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, pc.integer("page"),
                       pc.integer("size"));
    if (!got.ok()) return got.error();
    std::vector<Row> rows;
    rows.reserve(got->size());
    for (const auto& r : *got) rows.push_back(lakehouse_row(r));
    return renderer(rt).records(rows, kNoResults, kListColumns);
}

errs::Status run_create(RuntimeContext& rt, lakehouse::Service& svc, const ParseContext& pc) {
    VX_ASSIGN_OR_RETURN(auto r, svc.Create(rt.context, rt.flags.profile_name, rt.flags.workspace_ref,
                                           pc.text("name"), pc.optional("description").value_or("")));
    return renderer(rt).record(lakehouse_row(r), kRecordKeys);
}

errs::Status run_show(RuntimeContext& rt, lakehouse::Service& svc, const ParseContext& pc) {
    VX_ASSIGN_OR_RETURN(auto r, svc.Show(rt.context, rt.flags.profile_name, rt.flags.workspace_ref,
                                         pc.text("lakehouse")));
    return renderer(rt).record(lakehouse_row(r), kRecordKeys);
}

errs::Status run_delete(RuntimeContext& rt, lakehouse::Service& svc, const ParseContext& pc) {
    lakehouse::ConfirmDelete ask;
    if (!pc.boolean("yes") && !pc.boolean("force")) {
        ask = [&rt](const lakehouse::Record& r) {
            return confirm(rt.prompt_io(), "Delete lakehouse " + text::quote(r.Name) + " (" + r.ID + ")?");
        };
    }
    auto r = svc.Delete(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, pc.text("lakehouse"), ask);
    if (!r.ok()) {
        if (errs::is(r.error(), lakehouse::ErrDeletionCancelled())) return process_exit(1);
        return r.error();
    }
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "lakehouse.delete",
                         {{"id", r->ID}, {"name", r->Name}}, "Deleted lakehouse " + r->Name + ".\n");
}

errs::Status run_schema(RuntimeContext& rt, lakehouse::Service& svc, const ParseContext& pc) {
    VX_ASSIGN_OR_RETURN(auto got, svc.Schemas(rt.context, rt.flags.profile_name, rt.flags.workspace_ref,
                                              pc.text("lakehouse")));
    std::vector<Row> rows;
    rows.reserve(got.size());
    for (const auto& s : got) rows.push_back(schema_row(s));
    return renderer(rt).records(rows, kNoResults, kSchemaColumns);
}

errs::Status run_explain(RuntimeContext& rt, lakehouse::Service& svc, const docs::Service& docs,
                         const ParseContext& pc) {
    VX_ASSIGN_OR_RETURN(auto e, svc.Explain(rt.context, rt.flags.profile_name, rt.flags.workspace_ref,
                                            pc.text("lakehouse")));
    const auto& l = e.Lakehouse;
    VX_RETURN_IF_ERROR(rt.output.write("Lakehouse " + l.Name + " (" + l.Slug + ")\n"));
    if (l.Description && !l.Description->empty()) VX_RETURN_IF_ERROR(rt.output.write(*l.Description + "\n"));
    std::string slugs;
    for (const auto& s : e.Schemas) slugs += (slugs.empty() ? "" : ", ") + s.Slug;
    VX_RETURN_IF_ERROR(rt.output.write("Schemas: " + (e.Schemas.empty() ? std::string("-") : slugs) + "\n\n"));
    VX_ASSIGN_OR_RETURN(auto doc, docs.Read("querying-data"));
    if (!doc) return rt.output.write("(concept doc unavailable)\n");
    return rt.output.write(*doc);
}

}  // namespace

errs::Status run_lakehouse(RuntimeContext& rt, const Services& services, const ParseContext& pc) {
    if (!services.lakehouses) return not_available(pc);
    lakehouse::Service& svc = *services.lakehouses;
    switch (pc.leaf()->id) {
        case LeafId::kLakehouseList:
            return run_list(rt, svc, pc);
        case LeafId::kLakehouseCreate:
            return run_create(rt, svc, pc);
        case LeafId::kLakehouseShow:
            return run_show(rt, svc, pc);
        case LeafId::kLakehouseDelete:
            return run_delete(rt, svc, pc);
        case LeafId::kLakehouseSchema:
            return run_schema(rt, svc, pc);
        case LeafId::kLakehouseExplain:
            if (!services.documentation) return not_available(pc);
            return run_explain(rt, svc, *services.documentation, pc);
        default:
            return not_available(pc);
    }
}

}  // namespace vexamoor::command
