// The App operations: Workspace selection first, then the platform.
#include "domains/apps/apps.h"

#include "clierr/clierr.h"
#include "domains/auth/auth.h"
#include "domains/pagination/pagination.h"
#include "domains/workspace/api.h"
#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::apps {
namespace {

// Page size for every listing the service drives itself (ListAll and resolve); with 151 Apps a
// name search asks for page 1, then page 2.
constexpr int64_t kListingSize = 100;

// Maps empty platform text to an absent value; any non-empty text, even whitespace, is kept as
// given.
std::optional<std::string> present(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

}  // namespace

// ID, Name, WorkspaceID and UpdatedAt are copied as given, even when empty; every other field goes
// through present, so an empty ItemID becomes nullopt.
Record ToRecord(const ports::App& a) {
    return Record{.ID = a.ID,
                  .Name = a.Name,
                  .ItemID = present(a.ItemID),
                  .WorkspaceID = a.WorkspaceID,
                  .Workspace = present(a.WorkspaceName),
                  .Description = present(a.Description),
                  .UpdatedAt = a.UpdatedAt,
                  .Kind = present(a.Kind),
                  .EntryPath = present(a.EntryPath),
                  .PublicationState = present(a.PublicationState),
                  .PublishedAppID = present(a.PublishedAppID),
                  .PublishedHost = present(a.PublishedHost),
                  .PublishedURL = present(a.PublishedURL),
                  .PublicationID = present(a.PublicationID),
                  .DeploymentManifestID = present(a.DeploymentManifestID),
                  .PublishedAt = present(a.PublishedAt),
                  .PublishedSourceSHA = present(a.PublishedSourceSHA),
                  .BuildID = present(a.BuildID),
                  .BuildStatus = present(a.BuildStatus),
                  .BuildErrorSummary = present(a.BuildErrorSummary),
                  .BuildFinishedAt = present(a.BuildFinishedAt)};
}

// One ListApps call with the caller's page and size passed through unchecked; an unbound session
// with no Workspace reference selects an empty WorkspaceID, which lists across every Workspace the
// caller can see.
errs::Result<std::vector<Record>> Service::List(const ctx::Context& c, const std::string& profile,
                                                const std::string& workspace_ref, int64_t page, int64_t size) const {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->SelectOptional(c, workspace_ref, profile));
    VX_ASSIGN_OR_RETURN(auto got, api->ListApps(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID, page, size));
    std::vector<Record> out;
    out.reserve(got.Items.size());
    for (const auto& a : got.Items) out.push_back(ToRecord(a));
    return out;
}

errs::Result<std::vector<Record>> Service::ListAll(const ctx::Context& c, const std::string& profile,
                                                   const std::string& workspace_ref) const {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->SelectOptional(c, workspace_ref, profile));
    // The fetcher captures sel by reference, so it must not outlive this call; each page carries
    // the platform's page count for the pager.
    pagination::PageFetcher<Record> fetch = [&](const ctx::Context& pc,
                                                int page) -> errs::Result<pagination::Page<Record>> {
        VX_ASSIGN_OR_RETURN(auto got,
                            api->ListApps(pc, sel.Session.Host, sel.Session.Token, sel.WorkspaceID, page, kListingSize));
        pagination::Page<Record> p;
        p.total_pages = got.Pages;
        p.records.reserve(got.Items.size());
        for (const auto& a : got.Items) p.records.push_back(ToRecord(a));
        return p;
    };
    return pagination::Pages<Record>(c, fetch);
}

// A reference that parses as a UUID returns its canonical spelling without any listing, e.g.
// braced upper case comes back lower case; whether that App exists is only checked by Show's later
// App call.
errs::Result<std::string> Service::resolve(const ctx::Context& c, const auth::Session& session,
                                           const std::string& workspace_id, const std::string& reference) const {
    if (auto id = uuid::parse(reference); id.ok()) return id->str();
    pagination::PageFetcher<ports::App> fetch = [&](const ctx::Context& pc,
                                                    int page) -> errs::Result<pagination::Page<ports::App>> {
        VX_ASSIGN_OR_RETURN(auto got, api->ListApps(pc, session.Host, session.Token, workspace_id, page, kListingSize));
        return pagination::Page<ports::App>{std::move(got.Items), got.Pages};
    };
    std::string found;
    // The callback returns true to stop at the first match, so listing order decides between
    // duplicates; comparison is exact, with no case folding or trimming.
    VX_RETURN_IF_ERROR(pagination::EachPage<ports::App>(c, fetch, [&](std::vector<ports::App>& apps) {
        for (const auto& a : apps) {
            if (a.Name == reference || a.ItemID == reference) {
                found = a.ID;
                return true;
            }
        }
        return false;
    }));
    // An empty result means no App matched, since a matching App's ID is stored; the not-found
    // code gives exit code 4 and the quoted reference in the message.
    if (found.empty()) {
        return clierr::New(clierr::kNotFound, "app " + errs::outside(text::quote(reference)) + " not found");
    }
    return found;
}

errs::Result<Record> Service::Show(const ctx::Context& c, const std::string& profile,
                                   const std::string& reference) const {
    // Only a bound session selects a Workspace without a reference.
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->SelectOptional(c, "", profile));
    // With no Workspace selected, resolve searches the listing of every Workspace the caller can
    // see.
    VX_ASSIGN_OR_RETURN(auto id, resolve(c, sel.Session, sel.WorkspaceID, reference));
    VX_ASSIGN_OR_RETURN(auto a, api->App(c, sel.Session.Host, sel.Session.Token, id));
    // A UUID reference skips the listing, so the App read back may belong to another Workspace;
    // only a selected Workspace triggers this check, and the public failure makes its text the
    // safe message (exit code 5).
    if (!sel.WorkspaceID.empty() && a.WorkspaceID != sel.WorkspaceID) {
        return clierr::NewPublic(clierr::kPermissionDenied, "App access is contained to the selected Workspace");
    }
    return ToRecord(a);
}

}  // namespace vexamoor::apps
