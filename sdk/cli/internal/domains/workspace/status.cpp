// Where a user stands: the linked checkout's status (the session, the
// platform's repository record and what git reports), the versioned context
// document that also answers outside a checkout, and the doctor's eight
// checks.
#include "clierr/clierr.h"
#include "domains/git/git.h"
#include "domains/workspace/workspace.h"

namespace vexamoor::workspace {
namespace {

// Empty texts become null, so fields git left empty serialise as null.
std::optional<std::string> nullable(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}

constexpr std::string_view kOutsideCheckout = "not inside a Git checkout";
constexpr std::string_view kNotLinked = "checkout is not linked -- run `vexamoor workspace link <workspace>`";

}  // namespace

// Requires s.Link to be set. The link's id is resolved first. The platform's repository record
// then supplies the clone URL and default branch that git inspection compares against, plus the
// platform's head.
errs::Result<workspace::Status> Service::linkedStatus(const ctx::Context& c, const auth::Session& s) {
    VX_ASSIGN_OR_RETURN(std::string id, resolve(c, s.Link->WorkspaceID, false, s));
    VX_ASSIGN_OR_RETURN(ports::WorkspaceRepo repo, api_->WorkspaceRepo(c, s.Host, s.Token, id));
    VX_ASSIGN_OR_RETURN(git::Diagnostics d, git_->Inspect(c, s.WorkspaceRoot, repo.CloneURL, repo.DefaultBranch));
    workspace::Status st;
    st.Profile = s.ProfileName;
    st.Tenant = s.TenantSlug;
    st.TenantID = s.TenantID;
    st.WorkspaceID = id;
    st.Checkout = s.WorkspaceRoot;
    st.Linked = true;
    st.Remote = d.Remote;
    st.RemoteURL = d.RemoteURL;
    st.RemoteReachable = d.RemoteReachable;
    st.RemoteError = nullable(d.RemoteError);
    st.CredentialHelper = d.CredentialHelper;
    st.CredentialUseHTTPPath = d.CredentialUseHTTPPath;
    st.Branch = nullable(d.Branch);
    st.Upstream = nullable(d.Upstream);
    st.LocalHead = nullable(d.LocalHead);
    st.RemoteHead = nullable(d.RemoteHead);
    st.PlatformHead = nullable(repo.HeadSHA);
    st.Clean = d.Clean;
    return st;
}

errs::Result<workspace::Status> Service::Status(const ctx::Context& c, const std::string& profile) {
    VX_ASSIGN_OR_RETURN(auth::Session s, auth_->Resolve(c, profile));
    // Being outside a checkout is reported before being unlinked, both as public not-found errors.
    if (s.WorkspaceRoot.empty()) return clierr::NewPublic(clierr::kNotFound, std::string(kOutsideCheckout));
    if (!s.Link) return clierr::NewPublic(clierr::kNotFound, std::string(kNotLinked));
    return linkedStatus(c, s);
}

// Unlike Status, this answers outside a checkout or link with recovery text and nullable parts
// left null. Only session resolution and linked-status failures propagate.
errs::Result<ContextStatus> Service::InspectStatus(const ctx::Context& c, const std::string& profile) {
    VX_ASSIGN_OR_RETURN(auth::Session s, auth_->Resolve(c, profile));
    ContextStatus out;
    out.Profile = s.ProfileName;
    if (s.WorkspaceRoot.empty()) {
        out.Recovery = "Change to an existing checkout, or run vexamoor workspace clone <workspace> <directory>.";
        return out;
    }
    out.Checkout = s.WorkspaceRoot;
    if (!s.Link) {
        out.Recovery = "Run vexamoor workspace link <workspace> to bind this checkout.";
        return out;
    }
    VX_ASSIGN_OR_RETURN(workspace::Status st, linkedStatus(c, s));
    out.Linked = true;
    out.Workspace = StatusWorkspace{st.WorkspaceID};
    out.Details = std::move(st);
    return out;
}

// Built on Status, so an unlinked checkout or a place outside a checkout is returned as an error,
// not as a failed check. The first four checks always pass; they only report state. all_ok is true
// only if all eight pass.
errs::Result<std::pair<std::vector<Check>, bool>> Service::Doctor(const ctx::Context& c,
                                                                  const std::string& profile) {
    VX_ASSIGN_OR_RETURN(workspace::Status st, Status(c, profile));
    // Missing heads become empty strings, so two missing heads compare as equal in the revision
    // check.
    const std::string remote_head = st.RemoteHead.value_or("");
    const std::string platform_head = st.PlatformHead.value_or("");
    std::vector<Check> checks;
    bool all_ok = true;
    auto add = [&](std::string name, bool ok, std::string ok_detail, std::string error_detail) {
        all_ok = all_ok && ok;
        checks.push_back(Check{std::move(name), ok ? "ok" : "error", ok ? std::move(ok_detail) : std::move(error_detail)});
    };
    add("profile", true, "using profile " + st.Profile, "");
    add("tenant", true, "Tenant " + st.TenantID, "");
    add("binding", true, "linked to Workspace " + st.WorkspaceID, "");
    add("remote", true, st.Remote + " -> " + st.RemoteURL, "");
    add("credential_helper", st.CredentialHelper && st.CredentialUseHTTPPath,
        "host-scoped VexaMoor helper and HTTP path matching are configured",
        "missing host-scoped helper; run `vexamoor auth login` or `vexamoor auth setup-git` for this host");
    add("reachability", st.RemoteReachable,
        remote_head.empty() ? "remote default branch is empty" : "remote branch is " + remote_head,
        "Git remote is unreachable: " + st.RemoteError.value_or(""));
    // The revision check needs the remote to be reachable. Equal heads still fail it when the
    // remote cannot be reached.
    add("revision", st.RemoteReachable && remote_head == platform_head,
        "Git remote and platform report the same default-branch revision",
        "Git remote and platform default-branch revisions disagree");
    add("checkout", st.Clean, "working tree is clean", "working tree has changes");
    return std::pair<std::vector<Check>, bool>{std::move(checks), all_ok};
}

}  // namespace vexamoor::workspace
