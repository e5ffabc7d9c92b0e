// The workspace commands. Each checks its own flags, calls one operation of
// the Workspace service (whoami: the authentication service) with the root
// profile, and renders fixed-key rows; only git-credential also passes the
// root Workspace reference.
#include "command/workspace_commands.h"

#include "clierr/clierr.h"
#include "command/exit.h"
#include "command/flags.h"
#include "command/mutation.h"
#include "command/prompt.h"
#include "command/tree_tables.h"
#include "domains/auth/auth.h"
#include "domains/workspace/workspace.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

// ---- the tree's entries ----
namespace {
using namespace tables;

// The single positional Workspace reference shared by the show, delete, settings and link leaves.
constexpr Arg kWsArg[] = {{.name = "workspace", .help = kWorkspaceArgHelp}};
// The directory is declared with required = false, so a clone with only a Workspace still parses;
// the record's directory is then empty, which the decode test shows as directory="".
constexpr Arg kCloneArgs[] = {
    {.name = "workspace", .help = kWorkspaceArgHelp},
    {.name = "directory", .help = "Directory to clone into. Defaults to the Workspace repository name.",
     .required = false, .local = true},
};
// --link defaults to true and is negatable, so --no-link sets the record's link field to false,
// and run_workspace_clone passes that on as CloneOptions NoLink.
constexpr Flag kCloneFlags[] = {
    {.name = "link", .help = "Link the checkout after cloning (default); use --no-link to skip binding.",
     .kind = K::kBool, .def = "true", .negatable = true},
};
// The defaults 1 and 50 match workspaceListCommand's initializers. run_workspace_list checks --all
// against page and size.
constexpr Flag kListFlags[] = {
    {.name = "all", .help = kAllPagesHelp, .kind = K::kBool},
    {.name = "page", .help = kPageHelp, .kind = K::kInt, .def = "1"},
    {.name = "size", .help = "Page size.", .kind = K::kInt, .def = "50"},
};
constexpr Arg kCreateArgs[] = {{.name = "display-name", .help = "Human-friendly Workspace label."}};
// idempotency-key is kOptText: an absent flag stays nullopt and an explicit empty value stays an
// empty string, and the decode test shows both. description is plain text, so absent and empty
// mean the same thing.
constexpr Flag kCreateFlags[] = {
    {.name = "description", .help = "Optional description."},
    {.name = "idempotency-key", .help = "Stable caller key for safely reconnecting to the same create request.",
     .kind = K::kOptText},
};
// All three are optional text so that run_workspace_settings can tell a flag that was not given
// from one given an empty value.
constexpr Flag kUpdateFlags[] = {
    {.name = "display-name", .help = "New display name.", .kind = K::kOptText},
    {.name = "description", .help = "New description.", .kind = K::kOptText},
    {.name = "icon", .help = "New curated Lucide icon name.", .kind = K::kOptText},
};
// The action is the only positional argument. SessionlessGitCredential decides which actions need
// a session.
constexpr Arg kGitCredentialArgs[] = {{.name = "action", .help = "Git credential action."}};
}  // namespace

// Each Leaf binds a field table from the header to its run function. The string is the record name
// that the binding test prints for a leaf without a run function.
constexpr Leaf kWorkspaceList = make_leaf<kWorkspaceListFields, run_workspace_list>(
    {LeafId::kWorkspaceList, "workspaceListCommand", {}, kListFlags});
constexpr Leaf kWorkspaceCreate = make_leaf<kWorkspaceCreateFields, run_workspace_create>(
    {LeafId::kWorkspaceCreate, "workspaceCreateCommand", kCreateArgs, kCreateFlags});
constexpr Leaf kWorkspaceShow =
    make_leaf<kWorkspaceShowFields, run_workspace_show>({LeafId::kWorkspaceShow, "workspaceShowCommand", kWsArg});
constexpr Leaf kWorkspaceDelete = make_leaf<kWorkspaceDeleteFields, run_workspace_delete>(
    {LeafId::kWorkspaceDelete, "workspaceDeleteCommand", kWsArg, kYesSkip});
// Only the Workspace is positional; every change comes through kUpdateFlags.
constexpr Leaf kWorkspaceSettings = make_leaf<kWorkspaceSettingsFields, run_workspace_settings>(
    {LeafId::kWorkspaceSettings, "workspaceSettingsCommand", kWsArg, kUpdateFlags});
constexpr Leaf kWorkspaceLink =
    make_leaf<kWorkspaceLinkFields, run_workspace_link>({LeafId::kWorkspaceLink, "workspaceLinkCommand", kWsArg});
constexpr Leaf kWorkspaceClone = make_leaf<kWorkspaceCloneFields, run_workspace_clone>(
    {LeafId::kWorkspaceClone, "workspaceCloneCommand", kCloneArgs, kCloneFlags});
// status, doctor and whoami take no arguments or flags, so any trailing word is a parse error, as
// the decode test's "status extra" case checks.
constexpr Leaf kWorkspaceStatus =
    make_leaf<kWorkspaceStatusFields, run_workspace_status>({LeafId::kWorkspaceStatus, "workspaceStatusCommand"});
constexpr Leaf kWorkspaceDoctor =
    make_leaf<kWorkspaceDoctorFields, run_workspace_doctor>({LeafId::kWorkspaceDoctor, "workspaceDoctorCommand"});
constexpr Leaf kWorkspaceWhoami =
    make_leaf<kWorkspaceWhoamiFields, run_workspace_whoami>({LeafId::kWorkspaceWhoami, "workspaceWhoamiCommand"});
// git's store and erase (and the capability question) need no session: they
// run before the wiring builds the services.
constexpr Leaf kWorkspaceGitCredential = unwired_when(
    make_leaf<kWorkspaceGitCredentialFields, run_workspace_git_credential>(
        {LeafId::kWorkspaceGitCredential, "workspaceGitCredentialCommand", kGitCredentialArgs, {}, kWs}),
    [](const ParseContext& pc) {
        // The leaf is unwired exactly when the action has a fixed answer. For any other action,
        // such as get, the services are built first. run_workspace_git_credential recomputes the
        // same test and dereferences its service only when there is no fixed answer.
        return workspace::Service::SessionlessGitCredential(pc.text("action")).has_value();
    });

// ---- rows ----
namespace {

using presentation::Row;

// Maps a Workspace onto the six keys used by the list, show, create and settings output; the
// column and key lists below select from these names.
Row workspace_row(const ports::Workspace& w) {
    return Row{{"id", w.ID},
               {"name", w.Name},
               {"display_name", w.DisplayName},
               {"members", w.Members},
               {"description", w.Description},
               {"clone_url", w.CloneURL}};
}

// The list table omits description, yet JSON and YAML list output still carries it, as the test's
// json_list shows; records show all six keys in this order.
const std::vector<std::string> kListColumns = {"id", "name", "display_name", "members", "clone_url"};
const std::vector<std::string> kRecordKeys = {"id", "name", "display_name", "members", "description", "clone_url"};
const std::vector<std::string> kCheckColumns = {"check", "status", "detail"};
// Key order for whoami; its row is built in run_workspace_whoami, not by workspace_row.
const std::vector<std::string> kWhoamiKeys = {"profile", "user_id", "email", "name", "tenant", "tenant_id", "roles"};

// A git credential request is a few short lines; anything near this is not one.
constexpr size_t kMaxCredentialRequest = 1 << 20;

// A fresh Renderer per call, so each run writes to the runtime's output in the format chosen by
// --output.
presentation::Renderer renderer(RuntimeContext& rt) { return presentation::Renderer{rt.output, rt.flags.output}; }

// Any format other than table counts as machine output, for example json or yaml; clone and status
// use it to switch from sentences to structured values.
bool machine_format(const RuntimeContext& rt) { return rt.flags.output != presentation::kTable; }

}  // namespace

// ---- run functions ----

errs::Status run_workspace_list(RuntimeContext& rt, workspace::Service& svc, const ParseContext& pc,
                                workspaceListCommand cmd) {
    // The flags that --all conflicts with. validate_all_options reads the parse to see whether
    // either was given explicitly, so "list --all --size 5" fails (exit 2 in the test) while the
    // defaults pass.
    static constexpr std::string_view kPaging[] = {"page", "size"};
    VX_RETURN_IF_ERROR(validate_all_options(pc, cmd.all, kPaging));
    std::vector<ports::Workspace> found;
    if (cmd.all) {
        // ListAll walks every page itself; in the test it asks for pages of 100.
        VX_ASSIGN_OR_RETURN(found, svc.ListAll(rt.context, rt.flags.profile_name));
    } else {
        // Fetches one page; only its Items are kept and rendered.
        VX_ASSIGN_OR_RETURN(auto page, svc.List(rt.context, rt.flags.profile_name, cmd.page, cmd.size));
        found = std::move(page.Items);
    }
    std::vector<Row> rows;
    rows.reserve(found.size());
    for (const auto& w : found) rows.push_back(workspace_row(w));
    // An empty result prints "No Workspaces." in table format, while json gives [], as both test
    // cases show.
    return renderer(rt).records(rows, "No Workspaces.", kListColumns);
}

errs::Status run_workspace_create(RuntimeContext& rt, workspace::Service& svc, workspaceCreateCommand cmd) {
    // An empty description becomes nullopt so that none is sent. The key is passed through
    // untouched: nullopt lets the service make one, the test shows the service trimming "  mine "
    // to "mine", and a blank key is rejected with exit 2.
    std::optional<std::string> description;
    if (!cmd.description.empty()) description = cmd.description;
    // The profile is passed last. A service error, such as a rejected key, returns before anything
    // renders.
    VX_ASSIGN_OR_RETURN(auto w, svc.Create(rt.context, cmd.display_name, description, cmd.idempotency_key,
                                           rt.flags.profile_name));
    // The record comes from the Workspace the service returns, not from the command's inputs.
    return renderer(rt).record(workspace_row(w), kRecordKeys);
}

errs::Status run_workspace_show(RuntimeContext& rt, workspace::Service& svc, workspaceShowCommand cmd) {
    // The service resolves the reference, which may be a display name such as "Finance" in the
    // test, by listing and then fetching the match.
    VX_ASSIGN_OR_RETURN(auto w, svc.Show(rt.context, cmd.workspace, rt.flags.profile_name));
    return renderer(rt).record(workspace_row(w), kRecordKeys);
}

errs::Status run_workspace_delete(RuntimeContext& rt, workspace::Service& svc, workspaceDeleteCommand cmd) {
    // Without --yes the user must confirm. A declined answer exits with kFailure before the
    // service is called, and an error from confirm itself, such as having no input, is returned as
    // is.
    if (!cmd.yes) {
        VX_ASSIGN_OR_RETURN(bool yes, confirm(rt.prompt_io(), "Delete workspace " + cmd.workspace + "?"));
        if (!yes) return process_exit(clierr::kFailure);
    }
    VX_RETURN_IF_ERROR(svc.Delete(rt.context, cmd.workspace, rt.flags.profile_name));
    // The mutation result names the reference as typed, not the resolved ID. In the test, v1 JSON
    // yields a schema envelope, while legacy JSON falls back to the text line plus the legacy
    // notice on the error stream.
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "workspace.delete",
                         {{"workspace_ref", cmd.workspace}}, "Deleted workspace " + cmd.workspace + ".\n");
}

errs::Status run_workspace_settings(RuntimeContext& rt, workspace::Service& svc, workspaceSettingsCommand cmd) {
    // At least one change is required; an empty string still counts because only the optional's
    // presence is tested.
    if (!cmd.display_name && !cmd.description && !cmd.icon) {
        return clierr::NewPublic(clierr::kInvalidArgument,
                                 "nothing to update -- pass --display-name, --description, or --icon");
    }
    // Each optional is copied unchanged, keeping absent and empty apart for the service.
    ports::WorkspaceUpdate update;
    update.DisplayName = cmd.display_name;
    update.Description = cmd.description;
    update.Icon = cmd.icon;
    VX_ASSIGN_OR_RETURN(auto w, svc.Update(rt.context, cmd.workspace, update, rt.flags.profile_name));
    return renderer(rt).record(workspace_row(w), kRecordKeys);
}

errs::Status run_workspace_link(RuntimeContext& rt, workspace::Service& svc, workspaceLinkCommand cmd) {
    // Link binds the session's current checkout to the Workspace. Outside a checkout the service
    // fails and nothing is written (exit 4 in the test).
    VX_ASSIGN_OR_RETURN(auto linked, svc.Link(rt.context, cmd.workspace, rt.flags.profile_name));
    // The result carries the resolved ID and checkout root, while the sentence names the Workspace
    // as typed.
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "workspace.link",
                         {{"workspace_id", linked.WorkspaceID}, {"checkout", linked.Root}, {"linked", true}},
                         "Linked " + linked.Root + " to Workspace " + cmd.workspace + ".\n");
}

errs::Status run_workspace_clone(RuntimeContext& rt, workspace::Service& svc, workspaceCloneCommand cmd) {
    // The link flag is inverted into NoLink. An empty directory is left for the service to
    // resolve.
    VX_ASSIGN_OR_RETURN(auto r, svc.Clone(rt.context, cmd.workspace, cmd.directory, rt.flags.profile_name,
                                          {workspace::CloneOptions{.NoLink = !cmd.link}}));
    // Machine formats get the whole result value; only the table format chooses one of three
    // sentences.
    if (machine_format(rt)) return renderer(rt).value(r);
    // The order matters. An unlinked checkout is reported first, whether it was reused or not.
    // Next comes a reused linked one. Only a fresh linked clone mentions the remote URL.
    if (!r.Linked) {
        return rt.output.write("Checkout " + r.Root + " is ready for Workspace " + r.WorkspaceID +
                               "; it is not linked.\n");
    }
    if (r.Reused) return rt.output.write("Existing checkout " + r.Root + " is linked to Workspace " + r.WorkspaceID + ".\n");
    return rt.output.write("Cloned " + r.RemoteURL + " into " + r.Root + " and linked it to Workspace " +
                           r.WorkspaceID + ".\n");
}

errs::Status run_workspace_status(RuntimeContext& rt, workspace::Service& svc, workspaceStatusCommand) {
    // Only machine output with --result-schema v1 uses InspectStatus. It answers even outside a
    // checkout, and the test's v1 JSON has a null checkout and a recovery hint. A v1 table still
    // goes through Status.
    if (machine_format(rt) && rt.flags.result_schema == "v1") {
        VX_ASSIGN_OR_RETURN(auto doc, svc.InspectStatus(rt.context, rt.flags.profile_name));
        return renderer(rt).value(doc);
    }
    // The notice is written before Status runs, so it appears even when Status then fails, as in
    // the legacy json case outside a checkout, which exits 4.
    if (machine_format(rt)) VX_RETURN_IF_ERROR(rt.errors.write(kLegacyResultNotice));
    VX_ASSIGN_OR_RETURN(auto st, svc.Status(rt.context, rt.flags.profile_name));
    return renderer(rt).value(st);
}

errs::Status run_workspace_doctor(RuntimeContext& rt, workspace::Service& svc, workspaceDoctorCommand) {
    // The report holds the checks in .first and a pass flag in .second.
    VX_ASSIGN_OR_RETURN(auto report, svc.Doctor(rt.context, rt.flags.profile_name));
    std::vector<Row> rows;
    rows.reserve(report.first.size());
    for (const auto& check : report.first) {
        rows.push_back(Row{{"check", check.Name}, {"status", check.Status}, {"detail", check.Detail}});
    }
    // All checks are rendered before the exit status is decided, so a failing run still prints its
    // full table.
    VX_RETURN_IF_ERROR(renderer(rt).records(rows, "No checks.", kCheckColumns));
    // The report is the answer; a failed check only sets the exit status.
    if (!report.second) return process_exit(clierr::kFailure);
    return errs::ok();
}

errs::Status run_workspace_whoami(RuntimeContext& rt, auth::Service& auth, workspaceWhoamiCommand) {
    // Whoami resolves only the session; no Workspace service call is made.
    VX_ASSIGN_OR_RETURN(auth::Session s, auth.Resolve(rt.context, rt.flags.profile_name));
    // An empty full name is rendered as a default json::Any rather than as an empty string.
    const std::string name = auth::FullName(s.User);
    Row row{{"profile", s.ProfileName},
            {"user_id", s.User.UserID},
            {"email", s.User.Email},
            {"name", name.empty() ? json::Any() : json::Any(name)},
            {"tenant", s.TenantName},
            {"tenant_id", s.TenantID},
            {"roles", s.User.Roles}};
    return renderer(rt).record(row, kWhoamiKeys);
}

errs::Status run_workspace_git_credential(RuntimeContext& rt, workspace::Service* svc,
                                          workspaceGitCredentialCommand cmd) {
    // Actions with a fixed answer are computed here without the service. This is the same test
    // that decides whether the leaf is unwired.
    std::optional<workspace::CredentialResult> sessionless = workspace::Service::SessionlessGitCredential(cmd.action);
    // A null service matters only for actions that need a session; that case is reported as
    // unavailable instead of being dereferenced.
    if (!sessionless && svc == nullptr) return not_available("workspace git-credential");
    // Standard input is read for every action, capped at kMaxCredentialRequest bytes. A read
    // failure is kept in request and turned into git's failure answer below rather than returned.
    auto request = iox::read_all(rt.input, kMaxCredentialRequest);
    // A request that cannot be read still gets git's answer to a failure.
    const workspace::CredentialResult answer =
        sessionless ? std::move(*sessionless)
        : request.ok()
            ? svc->GitCredential(rt.context, cmd.action, *request, rt.flags.workspace_ref, rt.flags.profile_name)
            : workspace::CredentialFailure(cmd.action,
                                           errs::wrap_prefix("read Git credential request", request.error()));
    // The answer text goes out before the error, so git still receives quit=1 when the command
    // then fails (exit 3 in the test).
    if (!answer.Output.empty()) VX_RETURN_IF_ERROR(rt.output.write(answer.Output));
    // A fixed or successful answer carries no Err and ends with ok.
    if (answer.Err) return answer.Err;
    return errs::ok();
}

}  // namespace vexamoor::command
