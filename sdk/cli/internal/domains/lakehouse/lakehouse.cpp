// The Lakehouse operations: Workspace selection first, then the platform.
#include "domains/lakehouse/lakehouse.h"

#include "clierr/clierr.h"
#include "domains/pagination/pagination.h"
#include "domains/workspace/workspace.h"
#include "text/casefold.h"
#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::lakehouse {
namespace {

// Page size for every listing read made here: ListAll, ListEvery and EachNameCandidate all ask for
// pages of this many Lakehouses, whatever size a caller passed to List.
constexpr int64_t kListingSize = 100;
// Schemas and Explain make a single schema call of this size and never ask for a further page, so
// they return only what that one response carries.
constexpr int64_t kSchemaSize = 100;

// Maps an empty string to an absent optional, which is how Record and SchemaRecord leave out an
// empty description.
std::optional<std::string> present(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// The Lakehouse listing as pages of the shared page collector.
pagination::PageFetcher<ports::Lakehouse> lakehouse_pages(const ListingPage& list) {
    // The lambda keeps a reference to `list`, so the returned fetcher must not outlive the
    // ListingPage it was built from; the platform's page count becomes the collector's
    // total_pages.
    return [&list](const ctx::Context& c, int page) -> errs::Result<pagination::Page<ports::Lakehouse>> {
        VX_ASSIGN_OR_RETURN(auto got, list(c, page, kListingSize));
        return pagination::Page<ports::Lakehouse>{std::move(got.Items), got.Pages};
    };
}

}  // namespace

// A function-local static built once and never destroyed, so every call returns the same object;
// callers detect a declined confirmation by identity with errs::is, not by message.
const errs::Error& ErrDeletionCancelled() {
    static const errs::Error& e = errs::immortal(errs::make("Lakehouse deletion cancelled"));
    return e;
}

Record ToRecord(const ports::Lakehouse& l) {
    // The Workspace field falls back to the id when the platform gave no name, for example an
    // empty WorkspaceName with WorkspaceID kWs yields kWs.
    return Record{.ID = l.ID,
                  .Name = l.Name,
                  .Slug = l.Slug,
                  .Schemas = l.SchemaCount,
                  .Workspace = l.WorkspaceName.empty() ? l.WorkspaceID : l.WorkspaceName,
                  .Description = present(l.Description)};
}

SchemaRecord ToSchemaRecord(const ports::LakehouseSchema& s) {
    return SchemaRecord{.ID = s.ID, .Name = s.Name, .Slug = s.Slug, .Description = present(s.Description)};
}

// Keeps the selection's session together with the resolved id, so the calls that follow target()
// use the same host and token that resolved it.
struct Service::Target {
    workspace::Selection selection;
    std::string id;
};

errs::Result<std::vector<Record>> Service::List(const ctx::Context& c, const std::string& profile,
                                                const std::string& workspace_ref, int64_t page, int64_t size) {
    // SelectOptional lets an empty Workspace reference through with an empty WorkspaceID, which
    // the listing treats as every Lakehouse the caller can see.
    VX_ASSIGN_OR_RETURN(auto sel, workspaces_->SelectOptional(c, workspace_ref, profile));
    // Page and size are forwarded unchanged, and only the items are kept; the page count and total
    // are dropped.
    VX_ASSIGN_OR_RETURN(auto got, api_->ListLakehouses(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID, page,
                                                       size));
    std::vector<Record> out;
    out.reserve(got.Items.size());
    for (const auto& l : got.Items) out.push_back(ToRecord(l));
    return out;
}

errs::Result<std::vector<Record>> Service::ListAll(const ctx::Context& c, const std::string& profile,
                                                   const std::string& workspace_ref) {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces_->SelectOptional(c, workspace_ref, profile));
    // The fetcher captures `sel` and `this` by reference, which works because Pages runs it to
    // completion before ListAll returns; each call asks for kListingSize items, so 250 Lakehouses
    // take three requests.
    pagination::PageFetcher<Record> fetch = [&](const ctx::Context& pc, int page) -> errs::Result<pagination::Page<Record>> {
        VX_ASSIGN_OR_RETURN(auto got, api_->ListLakehouses(pc, sel.Session.Host, sel.Session.Token, sel.WorkspaceID,
                                                           page, kListingSize));
        pagination::Page<Record> p;
        p.total_pages = got.Pages;
        p.records.reserve(got.Items.size());
        for (const auto& l : got.Items) p.records.push_back(ToRecord(l));
        return p;
    };
    return pagination::Pages<Record>(c, fetch);
}

errs::Result<Record> Service::Create(const ctx::Context& c, const std::string& profile,
                                     const std::string& workspace_ref, const std::string& name,
                                     const std::string& description) {
    // Unlike the other operations, Create uses Select rather than SelectOptional; a selection
    // failure returns here, before any platform call.
    VX_ASSIGN_OR_RETURN(auto sel, workspaces_->Select(c, workspace_ref, profile, false));
    // The description is sent as given, empty or not; only the returned record turns an empty one
    // into an absent field.
    ports::LakehouseCreate in{.Name = name, .WorkspaceID = sel.WorkspaceID, .Description = description};
    VX_ASSIGN_OR_RETURN(auto created, api_->CreateLakehouse(c, sel.Session.Host, sel.Session.Token, in));
    return ToRecord(created);
}

errs::Result<Service::Target> Service::target(const ctx::Context& c, const std::string& profile,
                                              const std::string& workspace_ref, const std::string& reference) {
    // Either a selection or a resolution failure ends the operation before its own platform call.
    VX_ASSIGN_OR_RETURN(auto sel, workspaces_->SelectOptional(c, workspace_ref, profile));
    VX_ASSIGN_OR_RETURN(auto id, Resolve(c, sel.Session, sel.WorkspaceID, reference));
    return Target{std::move(sel), std::move(id)};
}

errs::Result<Record> Service::Show(const ctx::Context& c, const std::string& profile,
                                   const std::string& workspace_ref, const std::string& reference) {
    VX_ASSIGN_OR_RETURN(auto t, target(c, profile, workspace_ref, reference));
    // For a UUID reference Resolve has already fetched this Lakehouse once, so Show makes two get
    // calls for it.
    VX_ASSIGN_OR_RETURN(auto l, api_->Lakehouse(c, t.selection.Session.Host, t.selection.Session.Token, t.id));
    return ToRecord(l);
}

errs::Result<Record> Service::Delete(const ctx::Context& c, const std::string& profile,
                                     const std::string& workspace_ref, const std::string& reference,
                                     const ConfirmDelete& confirm) {
    VX_ASSIGN_OR_RETURN(auto t, target(c, profile, workspace_ref, reference));
    const auto& s = t.selection.Session;
    // The Lakehouse is read before anything else so the callback sees the real record and the
    // result is the state before deletion.
    VX_ASSIGN_OR_RETURN(auto l, api_->Lakehouse(c, s.Host, s.Token, t.id));
    Record r = ToRecord(l);
    // An empty std::function (for example nullptr) skips the question and deletes unasked; a
    // callback error is returned as it is, and false returns ErrDeletionCancelled with nothing
    // deleted.
    if (confirm) {
        VX_ASSIGN_OR_RETURN(bool proceed, confirm(r));
        if (!proceed) return ErrDeletionCancelled();
    }
    // Deletion happens only after the read and the confirmation have both succeeded.
    VX_RETURN_IF_ERROR(api_->DeleteLakehouse(c, s.Host, s.Token, t.id));
    return r;
}

errs::Result<std::vector<SchemaRecord>> Service::Schemas(const ctx::Context& c, const std::string& profile,
                                                         const std::string& workspace_ref,
                                                         const std::string& reference) {
    VX_ASSIGN_OR_RETURN(auto t, target(c, profile, workspace_ref, reference));
    VX_ASSIGN_OR_RETURN(auto got, api_->LakehouseSchemas(c, t.selection.Session.Host, t.selection.Session.Token, t.id,
                                                         kSchemaSize));
    std::vector<SchemaRecord> out;
    out.reserve(got.size());
    for (const auto& s : got) out.push_back(ToSchemaRecord(s));
    return out;
}

errs::Result<ExplainResult> Service::Explain(const ctx::Context& c, const std::string& profile,
                                       const std::string& workspace_ref, const std::string& reference) {
    VX_ASSIGN_OR_RETURN(auto t, target(c, profile, workspace_ref, reference));
    const auto& s = t.selection.Session;
    VX_ASSIGN_OR_RETURN(auto l, api_->Lakehouse(c, s.Host, s.Token, t.id));
    // Both platform calls must succeed; a failure of either returns that error and no partial
    // view.
    VX_ASSIGN_OR_RETURN(auto schemas, api_->LakehouseSchemas(c, s.Host, s.Token, t.id, kSchemaSize));
    ExplainResult out{.Lakehouse = ToRecord(l), .Schemas = {}};
    out.Schemas.reserve(schemas.size());
    for (const auto& sc : schemas) out.Schemas.push_back(ToSchemaRecord(sc));
    return out;
}

errs::Result<std::string> Service::Resolve(const ctx::Context& c, const auth::Session& session,
                                           const std::string& workspace_id, const std::string& reference) {
    // A reference that parses as a UUID is looked up directly; id->str() sends the parsed form, so
    // an upper-case or braced UUID reaches the platform in its canonical lower-case form.
    if (auto id = uuid::parse(reference); id.ok()) {
        VX_ASSIGN_OR_RETURN(auto l, api_->Lakehouse(c, session.Host, session.Token, id->str()));
        // With a selected Workspace, a Lakehouse living elsewhere is refused with kAuthRequired;
        // an empty workspace_id accepts a Lakehouse from any Workspace, and a platform lookup
        // error passes through unchanged.
        if (!workspace_id.empty() && l.WorkspaceID != workspace_id) {
            return clierr::New(clierr::kAuthRequired,
                               "Lakehouse " + errs::outside(l.ID) + " does not match the selected Workspace");
        }
        return l.ID;
    }
    // The listing closure captures the session and workspace_id by reference and is used only
    // within this call.
    const ListingPage list = [&](const ctx::Context& pc, int64_t page, int64_t size) {
        return api_->ListLakehouses(pc, session.Host, session.Token, workspace_id, page, size);
    };
    // Under the aggregate scope every page is read so that ambiguity can be detected; otherwise
    // the first match in listing order wins and paging stops there.
    if (auth::AggregateWorkspaceScope(c)) return FindAcrossWorkspaces(c, list, reference);
    // The first Lakehouse the name matches, wherever it lives.
    std::string found;
    // The callback always accepts the first candidate, so an earlier slug match beats a later
    // exact name match.
    VX_ASSIGN_OR_RETURN(bool matched, EachNameCandidate(c, list, reference, [&](const ports::Lakehouse& l) {
                            found = l.ID;
                            return errs::Result<bool>(true);
                        }));
    if (!matched) return NoLakehouseMatches(reference);
    return found;
}

errs::Error NoLakehouseMatches(const std::string& reference) {
    return clierr::New(clierr::kNotFound, "no Lakehouse matches " + errs::outside(text::quote(reference)));
}

errs::Result<std::vector<ports::Lakehouse>> ListEvery(const ctx::Context& c, const ListingPage& list) {
    // The shared collector's request bound applies here, so a listing whose page count keeps
    // growing ends with the collector's error instead of looping.
    return pagination::Pages<ports::Lakehouse>(c, lakehouse_pages(list));
}

errs::Result<std::string> FindAcrossWorkspaces(const ctx::Context& c, const ListingPage& list,
                                               const std::string& reference) {
    // Every Lakehouse is gathered before any comparison, so a conflict on a late page is still
    // found.
    VX_ASSIGN_OR_RETURN(auto all, ListEvery(c, list));
    std::string found;
    for (const auto& l : all) {
        // Name and slug are compared with case folding; a Lakehouse matching by either counts
        // once.
        if (!text::equal_fold(l.Name, reference) && !text::equal_fold(l.Slug, reference)) continue;
        // An empty `found` marks that nothing has matched yet.
        if (found.empty()) {
            found = l.ID;
        } else if (l.ID != found) {
            return clierr::NewPublic(clierr::kInvalidArgument,
                                     "Lakehouse name is ambiguous across Workspaces; use its UUID from vexamoor "
                                     "lakehouse list --all-workspaces");
        }
    }
    if (found.empty()) return NoLakehouseMatches(reference);
    return found;
}

errs::Result<bool> EachNameCandidate(const ctx::Context& c, const ListingPage& list, const std::string& reference,
                                     const Candidate& accept) {
    // Matching compares lower-cased strings, unlike FindAcrossWorkspaces, which uses
    // text::equal_fold.
    const std::string wanted = text::lower(reference);
    // The page visitor can only return a bool, so a callback error is held here and reported after
    // paging stops.
    errs::Error failed;
    bool accepted = false;
    VX_RETURN_IF_ERROR(pagination::EachPage<ports::Lakehouse>(
        c, lakehouse_pages(list), [&](std::vector<ports::Lakehouse>& page) {
            for (const auto& l : page) {
                if (text::lower(l.Name) != wanted && text::lower(l.Slug) != wanted) continue;
                auto took = accept(l);
                if (!took.ok()) {
                    failed = took.error();
                    // Returning true stops EachPage, so no further page is requested after a
                    // callback failure.
                    return true;
                }
                if (*took) {
                    // An accepted candidate also stops paging; this is how a name lookup reads
                    // only up to the page holding the first match.
                    accepted = true;
                    return true;
                }
            }
            // False asks the collector for the next page.
            return false;
        }));
    // A held callback error takes precedence over the accepted flag.
    if (failed) return failed;
    return accepted;
}

}  // namespace vexamoor::lakehouse
