/*
 * Resolves, once for the loop, the linked Workspace's id, its Lakehouse catalogue with the default
 * Lakehouse, and the signed-in viewer. The session is copied out under the loop's lock, so listing
 * Lakehouses and looking up the viewer run without holding it. The results are then written back
 * in one locked step. Without a session, a linked Workspace id or a lister, the stored identity is
 * cleared instead, and a requested --lakehouse fails with code 2.
 */
#include "domains/dev/identity.h"

#include "domains/dev/service.h"
#include "domains/dev/session.h"
#include "ports/failure.h"

namespace vexamoor::dev {

std::optional<ports::WorkspaceViewer> readViewer(const ctx::Context& c, loop& l, const std::string& workspaceID,
                                                 const auth::Session& session) {
    // With no viewer reader configured there is no viewer, and nothing is printed.
    if (!l.viewers) return std::nullopt;
    auto viewer = l.viewers->WorkspaceViewer(c, session.Host, session.Token, workspaceID);
    if (!viewer.ok()) {
        l.output->line("viewer: local Apps get no signed-in viewer (" + errs::text(viewer.error()) + ")");
        return std::nullopt;
    }
    return *viewer;
}

errs::Status resolveWorkspaceIdentity(const ctx::Context& c, loop& l) {
    std::optional<auth::Session> session;
    {
        std::lock_guard lk(l.mu);
        session = l.currentSession;
    }
    // An empty id means the session names no linked Workspace. The tests show the bound Workspace
    // taking precedence over the checkout link.
    const std::string workspaceID = session ? linkedWorkspaceID(*session) : std::string();
    if (session && !workspaceID.empty() && l.lakehouses) {
        auto listed = l.lakehouses->ListAll(c, l.options.Profile, workspaceID);
        if (!listed.ok()) {
            return errs::wrap("discover Lakehouses in the linked Workspace: " + errs::text_parts(listed.error()),
                              listed.error());
        }
        std::vector<lakehouseCatalogEntry> catalog;
        catalog.reserve(listed->size());
        // The slug fills both the slug field and the SQL catalogue alias field.
        for (const auto& r : *listed) catalog.push_back({r.ID, r.Slug, r.Name, r.Slug});
        sortCatalog(catalog);
        // Sorting first fixes the catalogue's order. A reference that matches no entry, or
        // several, fails here, before any loop state is stored.
        VX_ASSIGN_OR_RETURN(std::string chosen, selectDefaultLakehouse(catalog, l.options.Lakehouse));
        if (l.options.Lakehouse.empty() && !chosen.empty()) {
            l.output->line("lakehouse: using " + chosen + " as the default binding lakehouse");
        }
        auto viewer = readViewer(c, l, workspaceID, *session);
        std::lock_guard lk(l.mu);
        l.workspaceID = workspaceID;
        l.defaultLakehouse = chosen;
        l.lakehouseCatalog = std::move(catalog);
        l.viewer = std::move(viewer);
        return {};
    }
    // Reached without a session, without a linked Workspace id, or without a lister.
    if (!l.options.Lakehouse.empty()) {
        return ports::NewFailure(2,
                                 "--lakehouse requires an authenticated linked Workspace so the default can be "
                                 "resolved inside its catalog; run `vexamoor workspace link <workspace>` here first");
    }
    if (session && workspaceID.empty()) {
        l.output->line(
            "lakehouse: this checkout is not linked to a Workspace, so Apps get an empty Lakehouse catalog and their "
            "Queries fail; run `vexamoor workspace link <workspace>` here");
    }
    std::lock_guard lk(l.mu);
    l.workspaceID = workspaceID;
    l.defaultLakehouse.clear();
    l.lakehouseCatalog.clear();
    l.viewer.reset();
    return {};
}

}  // namespace vexamoor::dev
