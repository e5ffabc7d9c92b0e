// Listing, creating, renaming and deleting Workspace secrets.
#include "domains/secret/secret.h"

#include "clierr/clierr.h"
#include "domains/valueinput/valueinput.h"
#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::secret {

namespace {

// Turns CLI requests into secret API calls. Each operation first resolves a Workspace through the
// injected Selector, then passes the selection's host, token and Workspace id to API. Rename and
// Delete first check the id with canonical_id, which parses it as a UUID and sends its re-rendered
// form (uppercase input comes out lowercase). A bad id therefore fails as an invalid argument
// before any selection or platform call. New builds the service from the API pointer plus options
// that set the selector and the file opener.
errs::Result<std::string> canonical_id(const std::string& id) {
    auto parsed = uuid::parse(id);
    if (!parsed.ok()) return clierr::New(clierr::kInvalidArgument, "invalid secret id " + text::quote(id));
    return parsed->str();
}

}  // namespace

// The options store raw pointers that the service does not own, so the pointee must outlive the
// Service.
Option WithWorkspaceSelector(workspace::Selector* selector) {
    return [selector](Service& s) { s.workspaces = selector; };
}
Option WithFileReader(ports::FileOpener* files) {
    return [files](Service& s) { s.files = files; };
}

// Options run in order, so a later option setting the same field replaces an earlier one. Fields
// no option sets stay nullptr.
Service New(API* api, const std::vector<Option>& options) {
    Service s;
    s.api = api;
    for (const auto& o : options) o(s);
    return s;
}

errs::Result<std::vector<ports::Secret>> Service::List(const ctx::Context& c, const std::string& profile,
                                                       const std::string& workspace_ref) {
    // Optional selection lets an empty reference yield an empty Workspace id, which ListSecrets
    // treats as "every Workspace". This needs a selector set through WithWorkspaceSelector.
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->SelectOptional(c, workspace_ref, profile));
    return api->ListSecrets(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID);
}

errs::Result<ports::Secret> Service::Create(const ctx::Context& c, const std::string& profile,
                                            const std::string& workspace_ref, const std::string& name,
                                            const std::map<std::string, std::string>& values) {
    // The false argument disallows "no Workspace", so Create always targets a concrete Workspace.
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    return api->CreateSecret(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID, name, values);
}

errs::Result<ports::Secret> Service::Rename(const ctx::Context& c, const std::string& profile,
                                            const std::string& workspace_ref, const std::string& secret_id,
                                            const std::string& new_name) {
    VX_ASSIGN_OR_RETURN(auto id, canonical_id(secret_id));
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    return api->RenameSecret(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID, id, new_name);
}

errs::Status Service::Delete(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                             const std::string& secret_id) {
    VX_ASSIGN_OR_RETURN(auto id, canonical_id(secret_id));
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    return api->DeleteSecret(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID, id);
}

// The "values" label and flag name go to valueinput for its messages. With no opener set, the test
// expects exit code 2 and "values file access is unavailable".
errs::Result<std::string> Service::ReadValuesFile(const ctx::Context& c, const std::string& path, int64_t limit) {
    return valueinput::ReadFile(c, files, path, limit, "values", "--values-from");
}

}  // namespace vexamoor::secret
