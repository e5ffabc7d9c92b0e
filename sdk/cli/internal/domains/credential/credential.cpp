// Credential listing, grants, reference resolution and static updates.
#include "domains/credential/credential.h"

#include <algorithm>
#include <map>

#include "clierr/clierr.h"
#include "domains/pagination/pagination.h"
#include "text/casefold.h"
#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::credential {

namespace {

// The page size sent to ListCredentials; pagination::Pages supplies the page numbers.
constexpr int64_t kPageSize = 100;

errs::Error invalid(errs::Message message) { return clierr::NewPublic(clierr::kInvalidArgument, std::move(message)); }

// True only for a value that is present and whitespace-only; an absent value is not blank.
bool blank(const std::optional<std::string>& v) { return v && text::trim_space(*v).empty(); }

}  // namespace

bool ValidRevision(std::string_view revision) {
    if (revision.size() != 64) return false;
    return std::all_of(revision.begin(), revision.end(),
                       [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

// The local checks (something to change, no blank metadata, no duplicate keys) all run before the
// contract is fetched, and the contract checks all run before the update is sent.
errs::Result<ports::StaticUpdateResult> ApplyStaticUpdate(const ctx::Context& c, ports::StaticUpdateAPI* updates,
                                                          const auth::Session& session,
                                                          const ports::StaticUpdateTarget& target,
                                                          ports::StaticUpdateRequest request) {
    if (updates == nullptr) return clierr::NewPublic(clierr::kFailure, "static credential updates are unavailable");
    // Setting any one of BaseURL, AllowedHosts or InjectHeader makes this a routing change.
    const bool routing = request.BaseURL || request.AllowedHosts || request.InjectHeader;
    if (!request.Name && !routing && request.Fields.empty() && request.Values.empty()) {
        return invalid("supply a name, routing change, --field or --values-from -");
    }
    if (blank(request.Name) || blank(request.BaseURL) || blank(request.InjectHeader)) {
        return invalid("supplied update metadata cannot be blank");
    }
    // A key supplied through both Fields and Values is rejected, even if the two values agree.
    for (const auto& [key, value] : request.Fields) {
        if (request.Values.count(key) != 0) {
            return invalid("duplicate field input; supply each key once across --field and --values-from");
        }
    }
    VX_ASSIGN_OR_RETURN(auto contract, updates->GetStaticUpdateContract(c, session.Host, session.Token, target));
    // Only a 64-character lower-case hex revision is accepted; anything else fails with code 1
    // before sending.
    if (!ValidRevision(contract.Revision)) {
        return clierr::NewPublic(clierr::kFailure, "server returned an invalid static update revision");
    }
    if (routing && !contract.RoutingEditable) {
        return invalid("routing is catalog-controlled or unavailable for this credential");
    }
    // Fields of the routing group change only through the routing members.
    std::map<std::string, const ports::SetupFieldRequirement*> lookup;
    // Routing-group fields are left out of the lookup, so naming one through Fields or Values is
    // reported as an unknown field.
    for (const auto& f : contract.Fields) {
        if (f.Group == "routing") continue;
        lookup[f.Key] = &f;
    }
    for (const auto& [key, value] : request.Fields) {
        auto it = lookup.find(key);
        if (it == lookup.end()) return invalid("unknown update field; use the server's current setup requirements");
        // Fields accepts a key only when the contract says explicitly that it is not secret. A
        // field with no Secret flag is treated as secret.
        if (!(it->second->Secret && !*it->second->Secret)) {
            return invalid("secret fields require --values-from -; --field accepts non-secret metadata only");
        }
    }
    // Values must name known non-routing fields, but they may be secret or not.
    for (const auto& [key, value] : request.Values) {
        if (lookup.count(key) == 0) {
            return invalid("unknown update field; use the server's current setup requirements");
        }
    }
    // Whatever revision the request carried is replaced by the one just read from the contract.
    request.Revision = contract.Revision;
    return updates->ApplyStaticUpdate(c, session.Host, session.Token, target, request);
}

Option WithWorkspaceSelector(workspace::Selector* selector) {
    return [selector](Service& s) { s.workspaces = selector; };
}
Option WithStaticUpdates(ports::StaticUpdateAPI* updates) {
    return [updates](Service& s) { s.staticUpdates = updates; };
}

// auth and api are set first, then each option runs in order, so a later option wins over an
// earlier one for the same member.
Service New(workspace::Resolver* resolver, API* api, const std::vector<Option>& options) {
    Service s;
    s.auth = resolver;
    s.api = api;
    for (const auto& o : options) o(s);
    return s;
}

// Collects every page through pagination::Pages. Each page reports the total page count that Pages
// uses to stop.
errs::Result<std::vector<ports::Credential>> Service::every(const ctx::Context& c, const auth::Session& session) {
    const pagination::PageFetcher<ports::Credential> fetch =
        [&](const ctx::Context& pc, int page) -> errs::Result<pagination::Page<ports::Credential>> {
        VX_ASSIGN_OR_RETURN(auto got, api->ListCredentials(pc, session.Host, session.Token, page, kPageSize));
        return pagination::Page<ports::Credential>{std::move(got.Items), got.Pages};
    };
    return pagination::Pages<ports::Credential>(c, fetch);
}

errs::Result<std::string> Service::Resolve(const ctx::Context& c, const auth::Session& session,
                                           const std::string& reference) {
    // A parseable UUID is returned in canonical form, without checking that such a credential
    // exists and without fetching the list.
    if (auto id = uuid::parse(reference); id.ok()) return id->str();
    VX_ASSIGN_OR_RETURN(auto all, every(c, session));
    // Slugs match exactly and case-sensitively, and are tried before any name.
    for (const auto& cr : all) {
        if (cr.Slug == reference) return cr.ID;
    }
    // Names match case-insensitively: "Prod Key" matches a credential named "prod key".
    const std::string wanted = text::lower(reference);
    std::vector<const ports::Credential*> named;
    for (const auto& cr : all) {
        if (text::lower(cr.Name) == wanted) named.push_back(&cr);
    }
    if (named.size() == 1) return named.front()->ID;
    if (named.empty()) {
        return clierr::New(clierr::kNotFound, "no credential matches " + errs::outside(text::quote(reference)));
    }
    // The clashing slugs are sorted so the ambiguity message is the same on every run.
    std::vector<std::string> slugs;
    for (const auto* cr : named) slugs.push_back(cr->Slug);
    std::sort(slugs.begin(), slugs.end());
    return clierr::New(clierr::kInvalidArgument, errs::outside(text::quote(reference)) + " is ambiguous (" +
                                                     errs::Message::own(std::to_string(named.size())) +
                                                     " credentials share that name) -- pass the credential id or "
                                                     "its unique ref (slug: " +
                                                     errs::outside(text::join(slugs, ", ")) + ")");
}

errs::Result<std::vector<ports::Credential>> Service::List(const ctx::Context& c, const std::string& profile) {
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, profile));
    return every(c, session);
}

errs::Result<ports::CredentialGrant> Service::Grant(const ctx::Context& c, const std::string& profile,
                                                    const std::string& credential_ref,
                                                    const std::string& workspace_ref) {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    VX_ASSIGN_OR_RETURN(auto id, Resolve(c, sel.Session, credential_ref));
    return api->CreateGrant(c, sel.Session.Host, sel.Session.Token, id, sel.WorkspaceID);
}

// Looks up the credential in the selected workspace's session, then revokes only the first grant
// found for that workspace.
errs::Result<std::string> Service::Revoke(const ctx::Context& c, const std::string& profile,
                                          const std::string& credential_ref, const std::string& workspace_ref) {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    VX_ASSIGN_OR_RETURN(auto id, Resolve(c, sel.Session, credential_ref));
    VX_ASSIGN_OR_RETURN(auto grants, api->ListGrants(c, sel.Session.Host, sel.Session.Token, id));
    for (const auto& g : grants) {
        if (g.WorkspaceID != sel.WorkspaceID) continue;
        VX_RETURN_IF_ERROR(api->RevokeGrant(c, sel.Session.Host, sel.Session.Token, id, g.ID));
        return id;
    }
    // Reached when the credential exists but none of its grants belongs to the selected workspace.
    return clierr::New(clierr::kNotFound, "credential " + errs::outside(text::quote(credential_ref)) +
                                              " is not granted to workspace " +
                                              errs::outside(text::quote(workspace_ref)));
}

errs::Result<std::vector<ports::CredentialGrant>> Service::Grants(const ctx::Context& c, const std::string& profile,
                                                                  const std::string& credential_ref) {
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, profile));
    VX_ASSIGN_OR_RETURN(auto id, Resolve(c, session, credential_ref));
    return api->ListGrants(c, session.Host, session.Token, id);
}

errs::Result<ports::StaticUpdateResult> Service::Update(const ctx::Context& c, const std::string& profile,
                                                        const std::string& workspace_ref,
                                                        const std::string& credential_ref,
                                                        const ports::StaticUpdateRequest& request) {
    auth::Session session;
    std::string workspace_id;
    // With a workspace reference, both the session and the workspace id come from the selection.
    // Without one, only the profile's session is resolved.
    if (!workspace_ref.empty()) {
        VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
        session = std::move(sel.Session);
        workspace_id = std::move(sel.WorkspaceID);
    } else {
        VX_ASSIGN_OR_RETURN(session, auth->Resolve(c, profile));
    }
    VX_ASSIGN_OR_RETURN(auto id, Resolve(c, session, credential_ref));
    ports::StaticUpdateTarget target;
    target.Resource = ports::StaticUpdateResource(ports::kStaticUpdateCredential);
    target.CredentialID = id;
    // Stays empty when no workspace reference was given, so no workspace id is sent.
    target.WorkspaceID = workspace_id;
    return ApplyStaticUpdate(c, staticUpdates, session, target, request);
}

}  // namespace vexamoor::credential
