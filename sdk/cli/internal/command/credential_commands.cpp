// The credential and secret commands and the static updates of credentials
// and Connections. Each checks its own flags, calls its service with the root
// profile (and Workspace reference where stated) and renders fixed-key rows.
// No row ever holds a secret value.
#include "command/credential_commands.h"

#include "clierr/clierr.h"
#include "command/exit.h"
#include "command/mutation.h"
#include "command/prompt.h"
#include "command/tree_tables.h"
#include "domains/connection/connection.h"
#include "domains/credential/credential.h"
#include "domains/secret/secret.h"
#include "domains/valueinput/valueinput.h"
#include "json/record.h"
#include "presentation/renderer.h"
#include "text/text.h"

namespace vexamoor::command {

// ---- the tree's entries ----
namespace {
using namespace tables;

// One positional reference, shared by both static-update leaves.
constexpr Arg kStaticUpdateArgs[] = {
    {.name = "reference", .help = "Credential or Connection UUID, stable ref, or name."}};
// The four optional-text flags decode into std::optional members, so an absent flag and an empty
// value stay distinguishable.
constexpr Flag kStaticUpdateFlags[] = {
    {.name = "name", .help = "Replace the display name; preserve the code-facing ref.", .kind = K::kOptText},
    {.name = "base-url", .help = "Replace a custom Connection's HTTPS base URL.", .kind = K::kOptText},
    {.name = "allowed-host", .help = "Replace the complete custom host allowlist (repeatable).", .kind = K::kList},
    {.name = "inject-header", .help = "Replace a custom API-key injection header name.", .kind = K::kOptText},
    {.name = "field", .help = "Non-secret metadata key=value (repeatable). Secret fields require stdin.",
     .kind = K::kList},
    {.name = "values-from",
     .help = "Read one bounded JSON object from stdin (-); files and inline secrets are refused.", .local = true},
};
// Both positionals are required; the tests show one missing workspace being refused.
constexpr Arg kGrantArgs[] = {{.name = "credential", .help = kCredentialHelp},
                              {.name = "workspace", .help = kWorkspaceRefHelp}};
constexpr Arg kGrantsArgs[] = {{.name = "credential", .help = kCredentialHelp}};
constexpr Arg kRevokeArgs[] = {
    {.name = "credential", .help = kCredentialHelp},
    {.name = "workspace", .help = "Workspace UUID, slug, or name (grant target)."},
};
// Optional, so `secret create` with no name decodes to an empty string.
constexpr Arg kSecretCreateArgs[] = {
    {.name = "name", .help = "Secret display name; auto-named server-side if omitted.", .required = false}};
// values-policy takes only legacy or strict; any other value, such as "loose", is refused by the
// parser.
constexpr Flag kSecretCreateFlags[] = {
    {.name = "field", .help = "Field as KEY=VALUE (repeatable); prefer --values-from for secrets.", .kind = K::kList},
    {.name = "values-policy", .help = kValuesPolicyHelp, .def = "legacy", .enums = "legacy,strict"},
    {.name = "values-from",
     .help = "Read a JSON object of strings from standard input (-) or a private @file; maximum 1 MiB.",
     .local = true},
};
constexpr Arg kSecretIDArg[] = {{.name = "secret-id", .help = kSecretIDHelp}};
constexpr Arg kSecretRenameArgs[] = {
    {.name = "secret-id", .help = kSecretIDHelp},
    {.name = "new-name", .help = "New secret name (workspace-unique)."},
};
}  // namespace

// connection update and credential update share one options table.
constexpr Leaf kConnectionUpdate = make_leaf<kStaticUpdateFields, run_connection_update>(
    {LeafId::kConnectionUpdate, "connectionUpdateCommand", kStaticUpdateArgs, kStaticUpdateFlags, kWs});
// Both update leaves bind the same field table, args and flags and differ only in record name and
// run function.
constexpr Leaf kCredentialUpdate = make_leaf<kStaticUpdateFields, run_credential_update>(
    {LeafId::kCredentialUpdate, "credentialUpdateCommand", kStaticUpdateArgs, kStaticUpdateFlags, kWs});
constexpr Leaf kCredentialGrant = make_leaf<kCredentialGrantFields, run_credential_grant>(
    {LeafId::kCredentialGrant, "credentialGrantCommand", kGrantArgs});
constexpr Leaf kCredentialGrants = make_leaf<kCredentialGrantsFields, run_credential_grants>(
    {LeafId::kCredentialGrants, "credentialGrantsCommand", kGrantsArgs});
constexpr Leaf kCredentialList = make_leaf<kCredentialListFields, run_credential_list>(
    {LeafId::kCredentialList, "credentialListCommand"});
// kYesSkipShort supplies the yes field; the tests set it with -y or --yes.
constexpr Leaf kCredentialRevoke = make_leaf<kCredentialRevokeFields, run_credential_revoke>(
    {LeafId::kCredentialRevoke, "credentialRevokeCommand", kRevokeArgs, kYesSkipShort});
constexpr Leaf kSecretCreate = make_leaf<kSecretCreateFields, run_secret_create>(
    {LeafId::kSecretCreate, "secretCreateCommand", kSecretCreateArgs, kSecretCreateFlags, kWs | kWorkspaceRequired});
constexpr Leaf kSecretDelete = make_leaf<kSecretDeleteFields, run_secret_delete>(
    {LeafId::kSecretDelete, "secretDeleteCommand", kSecretIDArg, kYesSkipShort, kWs | kWorkspaceRequired});
// Secret list has no args or flags of its own and relies on the kWs and kAggregateList options.
constexpr Leaf kSecretList = make_leaf<kSecretListFields, run_secret_list>(
    {LeafId::kSecretList, "secretListCommand", {}, {}, kWs | kAggregateList});
constexpr Leaf kSecretRename = make_leaf<kSecretRenameFields, run_secret_rename>(
    {LeafId::kSecretRename, "secretRenameCommand", kSecretRenameArgs, {}, kWs | kWorkspaceRequired});

// ---- rows ----
namespace {

using presentation::Row;

// Built per call from the runtime's output stream and the selected output format.
presentation::Renderer renderer(RuntimeContext& rt) { return presentation::Renderer{rt.output, rt.flags.output}; }

// Every local refusal in this file is a public invalid-argument error with a fixed message.
errs::Error usage(const char* message) { return clierr::NewPublic(clierr::kInvalidArgument, message); }

const std::vector<std::string> kGrantKeys = {"id", "credential_id", "workspace_id", "granted_by", "created_at"};
// List columns omit credential_id, since every row belongs to the credential named on the command
// line.
const std::vector<std::string> kGrantColumns = {"id", "workspace_id", "granted_by", "created_at"};
// Rows also carry has_config, which these columns leave out.
const std::vector<std::string> kCredentialColumns = {"id",          "ref",    "name",  "type",
                                                     "auth_method", "status", "reveal"};
const std::vector<std::string> kSecretKeys = {"id",     "ref",        "name",   "workspace", "workspace_id",
                                              "fields", "field_keys", "status", "created"};
// Table columns drop id, workspace_id and field_keys; the record view uses kSecretKeys instead.
const std::vector<std::string> kSecretColumns = {"ref", "name", "workspace", "fields", "status", "created"};
// Index 1 ("workspace_id") is erased by run_static_update when the result has no workspace.
const std::vector<std::string> kUpdateKeys = {"credential_id", "workspace_id", "ref",
                                              "name",          "revision",     "affected_grants"};

// An empty granted_by shows as "-"; created_at is rendered in RFC 3339 with nanoseconds.
Row credential_grant_record(const ports::CredentialGrant& g) {
    return Row{{"id", g.ID},
               {"credential_id", g.CredentialID},
               {"workspace_id", g.WorkspaceID},
               {"granted_by", g.GrantedBy.empty() ? std::string("-") : g.GrantedBy},
               {"created_at", g.CreatedAt.rfc3339_nano()}};
}

// Keys {"a","b"} show as "a, b" and no keys as "0", while field_keys keeps the list itself. A zero
// CreatedAt becomes null.
Row secret_record(const ports::Secret& s) {
    const std::string fields = text::join(s.FieldKeys, ", ");
    return Row{{"id", s.ID},
               {"ref", s.Slug},
               {"name", s.Name},
               {"workspace", s.WorkspaceName},
               {"workspace_id", s.WorkspaceID},
               {"fields", s.FieldKeys.empty() ? std::string("0") : fields},
               {"field_keys", s.FieldKeys},
               {"status", s.Status},
               {"created", s.CreatedAt.is_zero() ? json::Any() : json::Any(s.CreatedAt.rfc3339_nano())}};
}

using UpdateFn = std::function<errs::Result<ports::StaticUpdateResult>(const ports::StaticUpdateRequest&)>;

// The static update's local checks, then the service's update and the result
// record. Nothing is sent before the input is read and checked.
errs::Status run_static_update(RuntimeContext& rt, const staticUpdateCommand& cmd, const UpdateFn& update) {
    // Only empty or "-" is accepted, so "@v.json" is refused before anything is read.
    if (!cmd.values_from.empty() && cmd.values_from != "-") {
        return usage("static updates accept --values-from - only; pipe secrets through stdin");
    }
    const valueinput::FileReader no_files;
    // --field pairs go through the same reader over an empty stream with no source, so `fields`
    // comes only from cmd.field.
    iox::StringReader none("");
    VX_ASSIGN_OR_RETURN(auto fields, valueinput::Read(none, "", cmd.field, no_files));
    // The second read takes stdin and the --values-from source with no --field pairs.
    VX_ASSIGN_OR_RETURN(auto values, valueinput::Read(rt.input, cmd.values_from, {}, no_files));
    // A key given both as --field k=v and in the stdin object is refused, whatever the two values
    // are.
    for (const auto& [key, value] : fields.values) {
        if (values.values.count(key) != 0) {
            return usage("duplicate field input; supply each key once across --field and --values-from");
        }
    }
    // Presence counts, not content: `--name ""` passes this check, because the optional holds an
    // empty string.
    if (!cmd.name && !cmd.base_url && !cmd.inject_header && cmd.allowed_host.empty() && fields.values.empty() &&
        values.values.empty()) {
        return usage("supply a name, routing change, --field or --values-from -");
    }
    ports::StaticUpdateRequest req;
    req.Name = cmd.name;
    req.BaseURL = cmd.base_url;
    // AllowedHosts is set only when hosts were given, so an absent flag leaves the request's
    // default untouched.
    if (!cmd.allowed_host.empty()) req.AllowedHosts = cmd.allowed_host;
    req.InjectHeader = cmd.inject_header;
    req.Fields = std::move(fields.values);
    req.Values = std::move(values.values);
    // The service is called only after every local check has passed.
    VX_ASSIGN_OR_RETURN(auto r, update(req));
    Row row{{"credential_id", r.CredentialID},
            {"ref", r.Ref},
            {"name", r.Name},
            {"revision", r.Revision},
            {"affected_grants", r.AffectedGrants}};
    std::vector<std::string> keys = kUpdateKeys;
    // workspace_id is shown only when the result carries a non-empty one; otherwise it is dropped
    // from the key order too.
    if (r.WorkspaceID && !r.WorkspaceID->empty()) {
        row["workspace_id"] = *r.WorkspaceID;
    } else {
        keys.erase(keys.begin() + 1);
    }
    return renderer(rt).record(row, keys);
}

}  // namespace

// ---- run functions ----

errs::Status run_credential_update(RuntimeContext& rt, credential::Service& svc, staticUpdateCommand cmd) {
    // The lambda captures by reference, which is fine because run_static_update calls it before
    // returning. The reference comes from the record, not the request.
    return run_static_update(rt, cmd, [&](const ports::StaticUpdateRequest& req) {
        return svc.Update(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.reference, req);
    });
}

errs::Status run_connection_update(RuntimeContext& rt, connection::Service& svc, staticUpdateCommand cmd) {
    return run_static_update(rt, cmd, [&](const ports::StaticUpdateRequest& req) {
        return svc.Update(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.reference, req);
    });
}

errs::Status run_credential_list(RuntimeContext& rt, credential::Service& svc, credentialListCommand) {
    // Credentials are listed by profile only, with no Workspace reference.
    VX_ASSIGN_OR_RETURN(auto list, svc.List(rt.context, rt.flags.profile_name));
    std::vector<Row> rows;
    rows.reserve(list.size());
    for (const auto& c : list) {
        rows.push_back(Row{{"id", c.ID},
                           {"ref", c.Slug},
                           {"name", c.Name},
                           {"type", c.Type},
                           {"auth_method", c.AuthMethod},
                           {"status", c.Status},
                           {"reveal", std::string(c.AllowReveal ? "yes" : "no")},
                           {"has_config", c.HasConfig}});
    }
    return renderer(rt).records(rows, "No credentials.", kCredentialColumns);
}

errs::Status run_credential_grant(RuntimeContext& rt, credential::Service& svc, credentialGrantCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto g, svc.Grant(rt.context, rt.flags.profile_name, cmd.credential, cmd.workspace));
    return renderer(rt).record(credential_grant_record(g), kGrantKeys);
}

errs::Status run_credential_grants(RuntimeContext& rt, credential::Service& svc, credentialGrantsCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto grants, svc.Grants(rt.context, rt.flags.profile_name, cmd.credential));
    std::vector<Row> rows;
    rows.reserve(grants.size());
    for (const auto& g : grants) rows.push_back(credential_grant_record(g));
    return renderer(rt).records(rows, "No grants.", kGrantColumns);
}

errs::Status run_credential_revoke(RuntimeContext& rt, credential::Service& svc, credentialRevokeCommand cmd) {
    // Without --yes the user is asked. A refusal exits with kFailure before any request is sent.
    if (!cmd.yes) {
        VX_ASSIGN_OR_RETURN(bool go, confirm_action(rt.prompt_io(), "Revoke credential " +
                                                                        text::quote(cmd.credential) + " from workspace " +
                                                                        text::quote(cmd.workspace) + "?"));
        if (!go) return process_exit(clierr::kFailure);
    }
    // The revoke result is discarded; the mutation output echoes the references as typed.
    VX_ASSIGN_OR_RETURN(auto revoked, svc.Revoke(rt.context, rt.flags.profile_name, cmd.credential, cmd.workspace));
    (void)revoked;
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "credential.revoke",
                         {{"credential_ref", cmd.credential}, {"workspace_ref", cmd.workspace}},
                         "Revoked credential " + text::quote(cmd.credential) + " from workspace " +
                             text::quote(cmd.workspace) + ".\n");
}

errs::Status run_secret_create(RuntimeContext& rt, secret::Service& svc, secretCreateCommand cmd) {
    // Unlike static updates, secret create allows @file sources, read by the service under
    // MutationValues' size limit.
    const valueinput::FileReader read_file = [&svc, &rt](const std::string& path, int64_t limit) {
        return svc.ReadValuesFile(rt.context, path, limit);
    };
    VX_ASSIGN_OR_RETURN(auto values, MutationValues(rt.input, rt.errors, cmd.values_from, cmd.field, read_file,
                                                    cmd.values_policy));
    bool non_blank = false;
    // A value counts only if it is non-blank after trimming spaces.
    for (const auto& [key, value] : values) non_blank = non_blank || !text::trim_space(value).empty();
    // Under the legacy policy, a raw --field whose text after the first '=' is non-blank also
    // counts. An entry without '=' never does, and under strict only parsed values count.
    if (!non_blank && cmd.values_policy != "strict") {
        for (const auto& f : cmd.field) {
            const auto eq = f.find('=');
            if (eq != std::string::npos && !text::trim_space(std::string_view(f).substr(eq + 1)).empty()) {
                non_blank = true;
            }
        }
    }
    if (!non_blank) {
        return usage(
            "at least one non-blank value is required; supply --values-from - or @file, or retained --field "
            "KEY=VALUE");
    }
    VX_ASSIGN_OR_RETURN(auto s,
                        svc.Create(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.name, values));
    return renderer(rt).record(secret_record(s), kSecretKeys);
}

errs::Status run_secret_list(RuntimeContext& rt, secret::Service& svc, secretListCommand) {
    VX_ASSIGN_OR_RETURN(auto list, svc.List(rt.context, rt.flags.profile_name, rt.flags.workspace_ref));
    std::vector<Row> rows;
    rows.reserve(list.size());
    for (const auto& s : list) rows.push_back(secret_record(s));
    // The empty-list message depends on whether all Workspaces were requested.
    return renderer(rt).records(rows,
                                rt.flags.all_workspaces ? "No secrets granted across authorized Workspaces."
                                                        : "No secrets granted to this workspace.",
                                kSecretColumns);
}

errs::Status run_secret_rename(RuntimeContext& rt, secret::Service& svc, secretRenameCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto s, svc.Rename(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.secret_id,
                                           cmd.new_name));
    return renderer(rt).record(secret_record(s), kSecretKeys);
}

errs::Status run_secret_delete(RuntimeContext& rt, secret::Service& svc, secretDeleteCommand cmd) {
    if (!cmd.yes) {
        // Delete names its Workspace from the root flags, both in the prompt and in the mutation
        // output.
        VX_ASSIGN_OR_RETURN(bool go, confirm_action(rt.prompt_io(), "Delete secret " + text::quote(cmd.secret_id) +
                                                                        " from workspace " +
                                                                        text::quote(rt.flags.workspace_ref) + "?"));
        if (!go) return process_exit(clierr::kFailure);
    }
    // Delete yields only a status, so the output repeats the references as given.
    VX_RETURN_IF_ERROR(svc.Delete(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.secret_id));
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "secret.delete",
                         {{"secret_ref", cmd.secret_id}, {"workspace_ref", rt.flags.workspace_ref}},
                         "Deleted secret " + text::quote(cmd.secret_id) + " from workspace " +
                             text::quote(rt.flags.workspace_ref) + ".\n");
}

}  // namespace vexamoor::command
