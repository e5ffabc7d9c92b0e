// Matching Connection references, the plain operations (list, show, delete,
// move), the commands' file and prompt helpers and the setup contract's wire
// form.
#include "domains/connection/connection.h"

#include <algorithm>

#include "clierr/clierr.h"
#include "domains/credential/credential.h"
#include "domains/valueinput/valueinput.h"
#include "text/casefold.h"
#include "text/text.h"

namespace vexamoor::connection {

// Each option stores one port pointer into the Service. New applies the options after its defaults
// and in the order given, so a later option for the same field wins. The Service keeps only the
// raw pointer, so the object must outlive it.
Option WithWorkspaceSelector(workspace::Selector* selector) {
    return [selector](Service& s) { s.workspaces = selector; };
}
Option WithStaticUpdates(ports::StaticUpdateAPI* updates) {
    return [updates](Service& s) { s.staticUpdates = updates; };
}
Option WithFileReader(ports::FileOpener* files) {
    return [files](Service& s) { s.files = files; };
}
Option WithOutputWriter(OutputWriter* output) {
    return [output](Service& s) { s.output = output; };
}
Option WithPrompter(Prompter* prompter) {
    return [prompter](Service& s) { s.prompter = prompter; };
}
Option WithBrowser(Browser* browser) {
    return [browser](Service& s) { s.browser = browser; };
}
Option WithHTTPClient(ports::HTTPClient* http) {
    return [http](Service& s) { s.http = http; };
}

// sleep_for returns false when the wait ends early, and only then is the context's error
// consulted. A false return with no context error still gives ok. duration_cast truncates d to the
// clock's tick.
errs::Status SleepContext(const ctx::Context& c, ports::Duration d) {
    if (!c.sleep_for(std::chrono::duration_cast<ctx::Clock::duration>(d))) {
        if (auto e = c.err()) return e;
    }
    return errs::ok();
}

// now and sleep get their defaults before the options run. No option sets them, so tests replace
// those fields directly. Ports that no option sets stay null; the prompt and output-file helpers
// check for that rather than calling through it.
Service New(workspace::Resolver* resolver, API* api, const std::vector<Option>& options) {
    Service s;
    s.auth = resolver;
    s.api = api;
    s.now = [] { return timeutil::Time::now(); };
    s.sleep = SleepContext;
    for (const auto& o : options) o(s);
    return s;
}

// Ids and slugs must match byte for byte, while names and display names are compared after
// text::lower on both sides. With the test's list, "sales" hits id-1 by slug and id-2 by name, so
// it is ambiguous; "SALES" fails the exact slug test and hits only id-2's name. Both failures are
// built with clierr::New, so neither carries a public message.
errs::Result<ports::Connection> MatchConnection(const std::vector<ports::Connection>& list,
                                                const std::string& reference) {
    // The reference is lowered once, outside the loop.
    const std::string wanted = text::lower(reference);
    std::vector<const ports::Connection*> matches;
    for (const auto& c : list) {
        const bool hit = c.ID == reference || c.Slug == reference || text::lower(c.Name) == wanted ||
                         text::lower(c.DisplayName) == wanted;
        if (!hit) continue;
        // Duplicates are recognised by ID, so a Connection listed twice yields one match pointer.
        // The pointers point into list, which the function does not change.
        const bool seen = std::any_of(matches.begin(), matches.end(),
                                      [&](const ports::Connection* m) { return m->ID == c.ID; });
        if (!seen) matches.push_back(&c);
    }
    if (matches.empty()) return clierr::New(clierr::kNotFound, "no connection matches " + text::quote(reference));
    // Exactly one distinct match is returned as a copy.
    if (matches.size() == 1) return *matches.front();
    std::vector<std::string> slugs;
    for (const auto* m : matches) slugs.push_back(m->Slug);
    // Sorting keeps the message independent of listing order. In the "books" case, id-1 (slug
    // sales) is listed before id-3 (slug books), yet the message reads "(books, sales)".
    std::sort(slugs.begin(), slugs.end());
    std::string joined;
    for (const auto& s : slugs) joined += (joined.empty() ? "" : ", ") + s;
    return clierr::New(clierr::kInvalidArgument, "connection reference " + text::quote(reference) +
                                                     " is ambiguous; use an id or ref (" + joined + ")");
}

errs::Result<Service::Listing> Service::List(const ctx::Context& c, const std::string& profile,
                                             const std::string& workspace_ref) {
    // The true argument lets the selector return no Workspace. Its empty WorkspaceID then goes to
    // ListConnections unchanged.
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, true));
    VX_ASSIGN_OR_RETURN(auto list, api->ListConnections(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID));
    // AllWorkspaces depends only on the selection, not on the result, so an empty listing of a
    // chosen Workspace still reports false.
    return Listing{std::move(list), sel.WorkspaceID.empty()};
}

errs::Result<std::vector<ports::Connection>> Service::ListAllWorkspaces(const ctx::Context& c,
                                                                        const std::string& profile) {
    // The session is resolved directly, without the selector. A session bound to one Workspace is
    // refused with a public permission error (exit code 5 in the tests) before any listing.
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, profile));
    if (!session.BoundWorkspaceID.empty()) {
        return clierr::NewPublic(clierr::kPermissionDenied, "bound credentials cannot select --all-workspaces");
    }
    // The empty Workspace id asks the platform for the Connections of every Workspace.
    return api->ListConnections(c, session.Host, session.Token, "");
}

errs::Result<Service::Target> Service::Select(const ctx::Context& c, const std::string& profile,
                                              const std::string& workspace_ref, const std::string& reference) {
    // false demands a selected Workspace. Delete, Move and Update all go through Select, so none
    // of them acts across every Workspace.
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    VX_ASSIGN_OR_RETURN(auto list, api->ListConnections(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID));
    VX_ASSIGN_OR_RETURN(auto conn, MatchConnection(list, reference));
    return Target{std::move(sel), std::move(conn)};
}

errs::Result<Detail> Service::Show(const ctx::Context& c, const std::string& profile,
                                   const std::string& workspace_ref, const std::string& reference) {
    // Show allows no Workspace and may list everywhere. The fresh read therefore uses the matched
    // Connection's own WorkspaceID rather than the selection's, which may be empty.
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, true));
    const auto& s = sel.Session;
    VX_ASSIGN_OR_RETURN(auto list, api->ListConnections(c, s.Host, s.Token, sel.WorkspaceID));
    VX_ASSIGN_OR_RETURN(auto matched, MatchConnection(list, reference));
    VX_ASSIGN_OR_RETURN(auto fresh, api->Connection(c, s.Host, s.Token, matched.WorkspaceID, matched.ID));
    // An empty ProviderID picks the custom-connection contract and a non-empty one the catalog
    // contract. The provider id is passed either way, empty for a custom Connection.
    const ports::SetupTarget target(fresh.ProviderID.empty() ? ports::kSetupTargetCustomConnection
                                                             : ports::kSetupTargetCatalogConnection);
    VX_ASSIGN_OR_RETURN(auto contract, api->SetupContract(c, s.Host, s.Token, target, fresh.ProviderID));
    return Detail{std::move(fresh), std::move(contract)};
}

errs::Result<ports::Connection> Service::Delete(const ctx::Context& c, const std::string& profile,
                                                const std::string& workspace_ref, const std::string& reference) {
    VX_ASSIGN_OR_RETURN(auto t, Select(c, profile, workspace_ref, reference));
    const auto& s = t.Selection.Session;
    // The returned value is the copy taken from the listing before deletion. A failed delete
    // returns that error instead.
    VX_RETURN_IF_ERROR(api->DeleteConnection(c, s.Host, s.Token, t.Selection.WorkspaceID, t.Connection.ID));
    return t.Connection;
}

errs::Result<ports::Connection> Service::Move(const ctx::Context& c, const std::string& profile,
                                              const std::string& workspace_ref, const std::string& destination_ref,
                                              const std::string& reference) {
    VX_ASSIGN_OR_RETURN(auto t, Select(c, profile, workspace_ref, reference));
    // Both selections run before the comparison, so an unknown destination fails first. Comparing
    // resolved ids catches two different references that name the same Workspace.
    VX_ASSIGN_OR_RETURN(auto dest, workspaces->Select(c, destination_ref, profile, false));
    if (dest.WorkspaceID == t.Selection.WorkspaceID) {
        // This is a public invalid-argument error, exit code 2 in the tests, returned before any
        // move call.
        return clierr::NewPublic(clierr::kInvalidArgument, "source and destination Workspace must be different");
    }
    const auto& s = t.Selection.Session;
    return api->MoveConnection(c, s.Host, s.Token, t.Selection.WorkspaceID, t.Connection.ID, dest.WorkspaceID);
}

errs::Result<ports::StaticUpdateResult> Service::Update(const ctx::Context& c, const std::string& profile,
                                                        const std::string& workspace_ref,
                                                        const std::string& reference,
                                                        const ports::StaticUpdateRequest& request) {
    VX_ASSIGN_OR_RETURN(auto t, Select(c, profile, workspace_ref, reference));
    // The Connection's id goes in the CredentialID field, and the resource kind marks it as a
    // connection. The Workspace is the one Select resolved.
    ports::StaticUpdateTarget target;
    target.Resource = ports::StaticUpdateResource(ports::kStaticUpdateConnection);
    target.CredentialID = t.Connection.ID;
    target.WorkspaceID = t.Selection.WorkspaceID;
    // The session from the same selection authenticates the update.
    return credential::ApplyStaticUpdate(c, staticUpdates, t.Selection.Session, target, request);
}

errs::Result<std::string> Service::ReadValuesFile(const ctx::Context& c, const std::string& path, int64_t limit) {
    // Both readers share valueinput::ReadFile and differ only in the noun and flag they pass for
    // its messages; the limit is passed through unchanged.
    return valueinput::ReadFile(c, files, path, limit, "values", "--values-from");
}

errs::Result<std::string> Service::ReadInputFile(const ctx::Context& c, const std::string& path, int64_t limit) {
    return valueinput::ReadFile(c, files, path, limit, "input", "--input");
}

errs::Status Service::WriteOutputFile(const std::string& path, std::string_view data) {
    // A missing writer is a failure with exit code 1, not an invalid argument.
    if (!output) return clierr::New(clierr::kFailure, "output file access is unavailable");
    // The file is written atomically with mode 0600, readable and writable by its owner only.
    auto st = output->WriteAtomic(path, data, 0600);
    if (st.ok()) return st;
    // The writer's exit code stays visible through the wrap; without one, 1.
    return errs::wrap("write provider response file " + path + ": " + errs::text(st.error()), st.error());
}

errs::Result<std::string> Service::Prompt(const ctx::Context& c, const std::string& label, bool hidden) {
    // Without a prompter this fails with exit code 1. Otherwise hidden is passed to the prompter
    // unchanged.
    if (!prompter) return clierr::New(clierr::kFailure, "interactive prompting is unavailable");
    return prompter->Prompt(c, label, hidden);
}

// ---- the setup contract's wire form ----

namespace {

// The contract with an optional provider id, so that an empty one is written
// as null rather than "" or left out.
struct SetupContractWire {
    int64_t ContractVersion = 0;
    ports::SetupTarget Target;
    std::optional<std::string> ProviderID;
    std::string DisplayName;
    // Description stays optional, so an absent one is dropped by kOmitEmpty below.
    std::optional<std::string> Description;
    std::vector<ports::SetupAuthOption> AuthOptions;
    std::optional<ports::SetupAuthorization> Authorization;
    std::vector<std::string> PossibleActions;
    ports::SetupCapabilities Capabilities;
    // Only description, auth_options, authorization and possible_actions carry kOmitEmpty.
    // contract_version, target, provider_id, display_name and capabilities are always written,
    // which is how a null provider_id reaches the output.
    VX_FIELDS(SetupContractWire, VX_F(ContractVersion, "contract_version"), VX_F(Target, "target"),
              VX_F(ProviderID, "provider_id"), VX_F(DisplayName, "display_name"),
              VX_F(Description, "description", json::kOmitEmpty), VX_F(AuthOptions, "auth_options", json::kOmitEmpty),
              VX_F(Authorization, "authorization", json::kOmitEmpty),
              VX_F(PossibleActions, "possible_actions", json::kOmitEmpty), VX_F(Capabilities, "capabilities"))
};

}  // namespace

json::Value ContractWire(const ports::SetupContract& k, json::Keys keys) {
    // Every field is copied across unchanged except ProviderID, whose empty string becomes
    // nullopt.
    SetupContractWire w{k.ContractVersion,
                        k.Target,
                        k.ProviderID.empty() ? std::nullopt : std::optional<std::string>(k.ProviderID),
                        k.DisplayName,
                        k.Description,
                        k.AuthOptions,
                        k.Authorization,
                        k.PossibleActions,
                        k.Capabilities};
    // The same keys value steers to_json for both forms.
    json::Value v = json::to_json(w, keys);
    // YAML keeps the structured value with its raw characters, so "Custom <API> & co" stays
    // unescaped there.
    if (keys == json::Keys::Yaml) return v;
    // A number's text is written as it is: the escaped text passes through
    // any later writer unchanged.
    return json::Value(json::Number{json::html_safe(v)});
}

}  // namespace vexamoor::connection
