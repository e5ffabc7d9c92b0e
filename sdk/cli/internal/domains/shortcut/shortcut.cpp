// Shortcut grants: selection, Lakehouse resolution, then the platform.
#include "domains/shortcut/shortcut.h"

#include "clierr/clierr.h"
#include "domains/workspace/api.h"
#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::shortcut {
namespace {

// Maps an empty string to absent, so that Record's optional fields are left out instead of shown
// blank; any non-empty value is kept as it is, including one made only of spaces.
std::optional<std::string> present(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// The consuming side of an operation: the Workspace selection, whose session host and token
// authenticate every platform call, and the Lakehouse id resolved inside that selection.
struct Consumer {
    workspace::Selection selection;
    std::string lakehouse_id;
};

// Selects the Workspace first, because the resolver needs the selection's session and Workspace
// id; an empty workspace_ref still goes to SelectOptional. A failed selection returns unchanged
// before the resolver is called.
errs::Result<Consumer> consumer(const Service& s, const ctx::Context& c, const std::string& profile,
                                const std::string& workspace_ref, const std::string& lakehouse) {
    VX_ASSIGN_OR_RETURN(auto sel, s.workspaces->SelectOptional(c, workspace_ref, profile));
    VX_ASSIGN_OR_RETURN(auto id, s.lakehouses->Resolve(c, sel.Session, sel.WorkspaceID, lakehouse));
    return Consumer{std::move(sel), std::move(id)};
}

}  // namespace

// Joins the source tables as "schema.table": two tables sales/orders and sales/customers give
// "sales.orders, sales.customers", and none gives "". ConsumerTenantUserID is not carried into the
// record.
Record ToRecord(const ports::ShortcutGrant& g) {
    std::string tables;
    // The separator goes in front of the second and later entries only, so the text never starts
    // with ", ".
    for (const auto& t : g.Tables) tables += (tables.empty() ? "" : ", ") + t.SourceSchema + "." + t.SourceTable;
    return Record{.ID = g.ID,
                  .Alias = g.Alias,
                  .Tables = std::move(tables),
                  .Source = present(g.SourceLakehouseID),
                  .SourceWorkspaceID = present(g.SourceWorkspaceID),
                  .Mode = g.Mode,
                  .Status = g.Status,
                  .OwnerTenantUserID = present(g.OwnerTenantUserID)};
}

errs::Result<std::vector<Record>> Service::List(const ctx::Context& c, const std::string& profile,
                                                const std::string& workspace_ref,
                                                const std::string& lakehouse) const {
    // List does no input checks, so a failed selection or resolution is the first possible
    // failure.
    VX_ASSIGN_OR_RETURN(auto to, consumer(*this, c, profile, workspace_ref, lakehouse));
    const auto& session = to.selection.Session;
    // The grants come back in platform order, and the record list keeps that order one for one.
    VX_ASSIGN_OR_RETURN(auto grants, api->ListShortcutGrants(c, session.Host, session.Token, to.lakehouse_id));
    std::vector<Record> out;
    out.reserve(grants.size());
    for (const auto& g : grants) out.push_back(ToRecord(g));
    return out;
}

errs::Result<Record> Service::Add(const ctx::Context& c, const std::string& profile,
                                  const std::string& workspace_ref, const AddInput& in) const {
    // Blankness is judged on trimmed copies, but the untrimmed values are sent. The check runs
    // before any selection, so bad input makes no call at all.
    if (text::trim_space(in.SourceSchema).empty() || text::trim_space(in.SourceTable).empty() ||
        text::trim_space(in.Alias).empty()) {
        return clierr::NewPublic(clierr::kInvalidArgument, "source schema, source table, and alias are required");
    }
    VX_ASSIGN_OR_RETURN(auto to, consumer(*this, c, profile, workspace_ref, in.Lakehouse));
    // The source side is selected on its own: only --source-workspace scopes it.
    VX_ASSIGN_OR_RETURN(auto from, workspaces->SelectOptional(c, in.SourceWorkspace, profile));
    VX_ASSIGN_OR_RETURN(auto source_id, lakehouses->Resolve(c, from.Session, from.WorkspaceID, in.SourceLakehouse));
    // The ids are compared after resolution, so a name and a UUID for the same Lakehouse are
    // caught. The comparison runs after both lookups and before anything is created.
    if (source_id == to.lakehouse_id) {
        return clierr::NewPublic(clierr::kInvalidArgument, "source and consuming Lakehouses must differ");
    }
    const ports::ShortcutGrantCreate create{.SourceLakehouseID = source_id,
                                            .SourceSchema = in.SourceSchema,
                                            .SourceTable = in.SourceTable,
                                            .Alias = in.Alias};
    // The grant is created with the consumer's session, not the source's, and under the consumer's
    // Lakehouse.
    const auto& session = to.selection.Session;
    VX_ASSIGN_OR_RETURN(auto grant, api->CreateShortcutGrant(c, session.Host, session.Token, to.lakehouse_id, create));
    return ToRecord(grant);
}

errs::Status Service::Remove(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                             const std::string& lakehouse, const std::string& grant_id) const {
    // Parsing comes before selection, so a malformed id fails with no calls. id->str() is what is
    // sent, so uppercase or braced input goes out in the canonical form.
    auto id = uuid::parse(grant_id);
    if (!id.ok()) {
        // Built with clierr::New rather than NewPublic, so no safe message is attached to this
        // failure.
        return clierr::New(clierr::kNotFound, errs::outside(text::quote(grant_id)) + " is not a valid grant UUID");
    }
    VX_ASSIGN_OR_RETURN(auto to, consumer(*this, c, profile, workspace_ref, lakehouse));
    const auto& session = to.selection.Session;
    return api->DeleteShortcutGrant(c, session.Host, session.Token, to.lakehouse_id, id->str());
}

}  // namespace vexamoor::shortcut
