// The connection commands. Each checks its own flags, calls the connection
// service with the root profile and Workspace reference, and renders
// fixed-key rows; create and authorize drive the setup lifecycle (hidden
// prompts for missing fields, the OAuth leg), call and test reach the
// provider through the egress gateway.
#include "command/connection_commands.h"

#include <algorithm>

#include "clierr/clierr.h"
#include "command/exit.h"
#include "command/mutation.h"
#include "command/tree_tables.h"
#include "domains/connection/connection.h"
#include "json/record.h"
#include "presentation/exact_numbers.h"
#include "presentation/renderer.h"
#include "text/text.h"

namespace vexamoor::command {

// ---- the tree's entries ----
namespace {
using namespace tables;

// Shared positional argument for authorize, call, delete, move and test; show has its own argument
// list so its help can name every accepted reference form.
constexpr Arg kConnectionRefArg[] = {{.name = "reference", .help = kConnectionRefHelp}};
constexpr Arg kConnectionShowArgs[] = {
    {.name = "reference", .help = "Connection id, ref (slug), name, or display name."}};
constexpr Arg kProviderArgs[] = {{.name = "provider", .help = "Catalog provider id."}};
constexpr Flag kAuthorizeFlags[] = {
    {.name = "scope", .help = kScopeHelp, .kind = K::kList},
    {.name = "no-browser", .help = kNoBrowserHelp, .kind = K::kBool},
};
// Only --method and --path are required. --max-bytes defaults to 10485760 bytes (10 × 1024 ×
// 1024), and --fail is the only flag that turns a non-2xx response into exit 1.
constexpr Flag kCallFlags[] = {
    {.name = "fail", .help = "Exit 1 on a non-2xx response; omission retains exit 0 for HTTP failures.", .kind = K::kBool},
    {.name = "method", .help = "Explicit HTTP method.", .required = true},
    {.name = "path", .help = "Upstream-relative path beginning with /; no query or fragment. Use --query for parameters.",
     .required = true},
    {.name = "query", .help = "Query key=value (repeatable).", .kind = K::kList},
    {.name = "header", .help = "Non-credential header name:value (repeatable).", .kind = K::kList},
    {.name = "input", .help = "JSON, @file, or - for standard input.", .local = true},
    {.name = "output-file", .help = "Write provider response bytes to a file.", .kind = K::kPath, .placeholder = "PATH",
     .local = true},
    {.name = "max-bytes", .help = "Maximum request and response size.", .kind = K::kInt, .def = "10485760"},
};
// None of the rules that tie these flags together are checked here; run_connection_create enforces
// them before it builds any request.
constexpr Flag kCreateFlags[] = {
    {.name = "provider", .help = "Catalog provider id."},
    {.name = "custom", .help = "Create a bounded Custom Connection.", .kind = K::kBool},
    {.name = "name", .help = "Connection display name."},
    {.name = "ref", .help = "Stable Workspace-unique Connection ref."},
    {.name = "auth-method", .help = "Setup Contract authentication option."},
    {.name = "field", .help = "Submit key=value (repeatable). Prefer --values-from - or hidden prompts for secrets.",
     .kind = K::kList},
    {.name = "values-policy", .help = kValuesPolicyHelp, .def = "legacy", .enums = "legacy,strict"},
    {.name = "values-from", .help = "Read a JSON object from @file or standard input (-).", .local = true},
    {.name = "base-url", .help = "Custom upstream HTTPS base URL."},
    {.name = "allowed-host", .help = "Custom SSRF allowlist host (repeatable).", .kind = K::kList},
    {.name = "inject-header", .help = "Inject an API key into this header."},
    {.name = "inject-query", .help = "Inject an API key into this query parameter."},
    {.name = "scope", .help = kScopeHelp, .kind = K::kList},
    {.name = "no-browser", .help = kNoBrowserHelp, .kind = K::kBool},
};
constexpr Flag kMoveFlags[] = {
    {.name = "to-workspace", .help = "Destination Workspace (UUID/slug/name).", .required = true}};
// The probe defaults to legacy, and --bucket is only meant for the provider probe.
constexpr Flag kTestFlags[] = {
    {.name = "probe",
     .help = "Provider mode verifies authentication; legacy retains GET / and HTTP exit semantics during migration.",
     .def = "legacy", .enums = "legacy,provider"},
    {.name = "bucket", .help = "S3 bucket for the provider probe (max-keys=1); requires --probe provider."},
};
}  // namespace

// Each leaf binds a fields struct to its run function. Of the leaves here, only authorize, call,
// create and test carry kOperationTimeout, and the first two of those whose run functions appear
// here take a budget from rt.operation_budget.
constexpr Leaf kConnectionAuthorize = make_leaf<kConnectionAuthorizeFields, run_connection_authorize>(
    {LeafId::kConnectionAuthorize, "connectionAuthorizeCommand", kConnectionRefArg, kAuthorizeFlags,
     kWs | kOperationTimeout});
constexpr Leaf kConnectionCall = make_leaf<kConnectionCallFields, run_connection_call>(
    {LeafId::kConnectionCall, "connectionCallCommand", kConnectionRefArg, kCallFlags, kWs | kOperationTimeout});
constexpr Leaf kConnectionCreate = make_leaf<kConnectionCreateFields, run_connection_create>(
    {LeafId::kConnectionCreate, "connectionCreateCommand", {}, kCreateFlags, kWs | kOperationTimeout});
// Delete takes kYesConfirm as its flag list, and run_connection_delete refuses to act unless
// cmd.yes is set.
constexpr Leaf kConnectionDelete = make_leaf<kConnectionDeleteFields, run_connection_delete>(
    {LeafId::kConnectionDelete, "connectionDeleteCommand", kConnectionRefArg, kYesConfirm, kWs});
// List takes no arguments or flags of its own; the all-workspaces choice arrives through
// rt.flags.all_workspaces.
constexpr Leaf kConnectionList = make_leaf<kConnectionListFields, run_connection_list>(
    {LeafId::kConnectionList, "connectionListCommand", {}, {}, kWs | kAggregateList});
constexpr Leaf kConnectionMove = make_leaf<kConnectionMoveFields, run_connection_move>(
    {LeafId::kConnectionMove, "connectionMoveCommand", kConnectionRefArg, kMoveFlags, kWs});
// The provider leaves carry no kWs option, and their run functions pass only the profile name to
// the service.
constexpr Leaf kConnectionProviderList = make_leaf<kConnectionProviderListFields, run_connection_provider_list>(
    {LeafId::kConnectionProviderList, "connectionProviderListCommand"});
constexpr Leaf kConnectionProviderShow = make_leaf<kConnectionProviderShowFields, run_connection_provider_show>(
    {LeafId::kConnectionProviderShow, "connectionProviderShowCommand", kProviderArgs});
constexpr Leaf kConnectionShow = make_leaf<kConnectionShowFields, run_connection_show>(
    {LeafId::kConnectionShow, "connectionShowCommand", kConnectionShowArgs, {}, kWs});
constexpr Leaf kConnectionTest = make_leaf<kConnectionTestFields, run_connection_test>(
    {LeafId::kConnectionTest, "connectionTestCommand", kConnectionRefArg, kTestFlags, kWs | kOperationTimeout});

// ---- rows ----
namespace {

using presentation::Row;

// Maps an empty string to a default json::Any, so a missing provider id is not rendered as "".
json::Any optional_text(const std::string& s) { return s.empty() ? json::Any() : json::Any(s); }

// A fresh renderer is built on each call from the output sink and the --output format.
presentation::Renderer renderer(RuntimeContext& rt) { return presentation::Renderer{rt.output, rt.flags.output}; }

// These key lists fix which keys a record shows and in what order; a key missing from a row is not
// invented.
const std::vector<std::string> kReadyKeys = {"id", "ref", "name", "workspace", "provider_id", "auth_method", "status"};
const std::vector<std::string> kSetupKeys = {"next_action", "missing_fields", "unknown_fields",
                                             "redirect_url", "setup_id",      "connection"};
const std::vector<std::string> kListColumns = {"ref", "display_name", "workspace", "auth_method", "status", "connected"};
const std::vector<std::string> kShowKeys = {"id",          "ref",        "name",         "display_name",
                                            "workspace",   "auth_method", "setup_state", "next_action",
                                            "connected",   "proxyable",   "revealable",  "is_custom",
                                            "is_secret",   "provider_id", "granted_scopes", "setup_contract"};

// Nested form of a Connection used under the "connection" key of setup rows. It keeps raw names
// (workspace_id, workspace_name, slug), whereas the ready row renames slug to ref and
// workspace_name to workspace.
Row connection_record(const ports::Connection& c) {
    return Row{{"id", c.ID},
               {"workspace_id", c.WorkspaceID},
               {"workspace_name", c.WorkspaceName},
               {"name", c.Name},
               {"slug", c.Slug},
               {"display_name", c.DisplayName},
               {"provider_id", optional_text(c.ProviderID)},
               {"auth_method", c.AuthMethod},
               {"status", c.Status},
               {"connected", c.Connected},
               {"proxyable", c.Proxyable},
               {"revealable", c.Revealable},
               {"is_custom", c.IsCustom},
               {"is_secret", c.IsSecret},
               {"granted_scopes", c.GrantedScopes}};
}

// The short row shown after create, authorize, OAuth completion and move: ref comes from Slug and
// workspace from WorkspaceName.
errs::Status render_ready(RuntimeContext& rt, const ports::Connection& c) {
    return renderer(rt).record(Row{{"id", c.ID},
                                   {"ref", c.Slug},
                                   {"name", c.Name},
                                   {"workspace", c.WorkspaceName},
                                   {"provider_id", optional_text(c.ProviderID)},
                                   {"auth_method", c.AuthMethod},
                                   {"status", c.Status}},
                               kReadyKeys);
}

errs::Status render_setup(RuntimeContext& rt, const ports::SetupResponse& r) {
    // A table run that ends in a complete action with a Connection attached gets the ready row.
    // JSON or YAML output keeps the full setup shape, so scripts see next_action.
    if (rt.flags.output == presentation::kTable && r.NextAction.value == ports::kSetupActionComplete && r.Connection) {
        return render_ready(rt, *r.Connection);
    }
    // next_action is always present; each other key is added only when its value is non-empty, so
    // an empty field list does not appear at all.
    Row row{{"next_action", r.NextAction.value}};
    if (!r.MissingFields.empty()) row["missing_fields"] = r.MissingFields;
    if (!r.UnknownFields.empty()) row["unknown_fields"] = r.UnknownFields;
    if (!r.RedirectURL.empty()) row["redirect_url"] = r.RedirectURL;
    if (!r.SetupID.empty()) row["setup_id"] = r.SetupID;
    if (r.Connection) row["connection"] = connection_record(*r.Connection);
    return renderer(rt).record(row, kSetupKeys);
}

// True for both OAuth actions: the redirect still has to be opened, or the callback is still
// awaited.
bool oauth_step(const ports::SetupResponse& r) {
    return r.NextAction.value == ports::kSetupActionOpenRedirect ||
           r.NextAction.value == ports::kSetupActionAwaitCallback;
}

// The setup contract in its wire form as a row value.
struct WireContract {
    // Wrapper that lets the contract sit in a Row through the Codec specialization below.
    ports::SetupContract contract;
};

}  // namespace
}  // namespace vexamoor::command

namespace vexamoor::json {
// encode builds the wire form with the key style the renderer asks for. empty reports false for
// every contract, and cell delegates to text.
template <>
struct Codec<command::WireContract> {
    static constexpr bool composite = true;
    static Value encode(const command::WireContract& w, Keys k) { return connection::ContractWire(w.contract, k); }
    static bool empty(const command::WireContract&) { return false; }
    static std::string cell(const command::WireContract& w) { return text(w); }
    static std::string text(const command::WireContract& w) {
        return connection::ContractWire(w.contract, Keys::Json).as_number().text;
    }
};
}  // namespace vexamoor::json

namespace vexamoor::command {
namespace {

// Prints the authorization URL when no browser took it, waits for the
// Connection to become connected and active, then shows it.
errs::Status complete_oauth(RuntimeContext& rt, connection::Service& svc, bool no_browser,
                            const ports::SetupResponse& resp, text::Duration timeout) {
    // no_browser is passed through, so the service decides whether to open a browser; the URL in
    // the returned flow is printed below only when it is non-empty.
    VX_ASSIGN_OR_RETURN(auto flow, svc.PrepareOAuth(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, resp,
                                                    no_browser));
    if (!flow.RedirectURL.empty()) {
        // Under the v1 schema the URL goes to the error stream, leaving standard output for the
        // result. Other schemas print it on standard output, and legacy with non-table output
        // first writes kLegacyResultNotice to the error stream.
        if (rt.flags.result_schema == "v1") {
            VX_RETURN_IF_ERROR(rt.errors.write(flow.RedirectURL + "\n"));
        } else {
            if (rt.flags.result_schema == "legacy" && rt.flags.output != presentation::kTable) {
                VX_RETURN_IF_ERROR(rt.errors.write(kLegacyResultNotice));
            }
            VX_RETURN_IF_ERROR(rt.output.write(flow.RedirectURL + "\n"));
        }
    }
    // Blocks until the Connection is ready or the timeout runs out; a failure returns before
    // anything is rendered.
    VX_ASSIGN_OR_RETURN(auto conn, svc.WaitOAuth(rt.context, flow, timeout));
    return render_ready(rt, conn);
}

// Asks for each missing field that the contract describes (hidden for
// secrets) and completes the request with the answers.
errs::Status prompt_setup_requirements(const ctx::Context& c, connection::Service& svc, const std::string& auth_method,
                                       const std::vector<std::string>& missing, ports::SetupRequest& req,
                                       const ports::SetupContract& contract) {
    // Collects field requirements by key from the auth options. When auth_method is given, only
    // the matching option counts; otherwise every option contributes, and a later option
    // overwrites an earlier one with the same key.
    std::map<std::string, ports::SetupFieldRequirement> by_key;
    for (const auto& o : contract.AuthOptions) {
        if (!auth_method.empty() && o.AuthMethod != auth_method) continue;
        for (const auto& f : o.Fields) by_key[f.Key] = f;
    }
    for (const auto& key : missing) {
        auto it = by_key.find(key);
        // A key absent from the contract stops the loop with kFailure. Answers to earlier keys
        // have already been written into req by then.
        if (it == by_key.end()) {
            return clierr::New(clierr::kFailure, "the server requested unknown setup requirement " + text::quote(key));
        }
        const auto& f = it->second;
        // Fields with no Secret value are prompted in the clear.
        VX_ASSIGN_OR_RETURN(auto answer, svc.Prompt(c, f.Label, f.Secret.value_or(false)));
        // Routing answers go into req.Routing, not into Values, and only base_url and
        // allowed_hosts are accepted.
        if (f.Group == "routing") {
            if (key != "base_url" && key != "allowed_hosts") {
                return clierr::New(clierr::kFailure, "unsupported routing setup requirement " + text::quote(key));
            }
            // Catalog requests start without Routing, so it is created on first use. Custom
            // requests keep the routing built from their flags.
            if (!req.Routing) req.Routing = ports::SetupRouting{};
            if (key == "base_url") {
                req.Routing->BaseURL = answer;
            } else {
                // Splits on commas and trims each piece, skipping empty ones. The loop runs while
                // from <= size so the piece after the last comma is still handled, and std::min
                // clamps npos to the end. For "a.com, b.com,," it appends "a.com" and "b.com", and
                // the hosts are added after any given by --allowed-host.
                for (size_t from = 0; from <= answer.size();) {
                    const size_t comma = std::min(answer.find(',', from), answer.size());
                    const std::string host = text::trim_space(std::string_view(answer).substr(from, comma - from));
                    if (!host.empty()) req.Routing->AllowedHosts.push_back(host);
                    from = comma + 1;
                }
            }
            continue;
        }
        // A prompted answer replaces any value already submitted under the same key.
        req.Values[key] = std::move(answer);
    }
    return errs::ok();
}

}  // namespace

// ---- run functions: setup ----

errs::Status run_connection_create(RuntimeContext& rt, connection::Service& svc, connectionCreateCommand cmd) {
    // Every flag-combination error is a public kInvalidArgument.
    auto usage = [](const char* m) { return clierr::NewPublic(clierr::kInvalidArgument, m); };
    // The equality rejects both bad pairings: no --provider and no --custom gives true == true,
    // while --provider together with --custom gives false == false. Only exactly one of the two
    // gets past it.
    if (cmd.provider.empty() == !cmd.custom) return usage("select exactly one of --provider or --custom");
    if (!cmd.inject_header.empty() && !cmd.inject_query.empty()) {
        return usage("use only one of --inject-header or --inject-query");
    }
    if (cmd.custom && cmd.name.empty()) return usage("--name is required with --custom");
    // Routing and injection flags only make sense for a Custom Connection.
    if (!cmd.custom && (!cmd.base_url.empty() || !cmd.allowed_host.empty() || !cmd.inject_header.empty() ||
                        !cmd.inject_query.empty())) {
        return usage("custom routing options require --custom");
    }
    // One budget, given five minutes, covers the whole OAuth wait.
    const text::Duration timeout = rt.operation_budget(std::chrono::minutes(5));
    // @file input for --values-from goes through the service, which reads the file within the
    // given size limit.
    const valueinput::FileReader read_file = [&svc, &rt](const std::string& path, int64_t limit) {
        return svc.ReadValuesFile(rt.context, path, limit);
    };
    // Merges --values-from and --field under the chosen values policy; a failure here stops before
    // any request is sent.
    VX_ASSIGN_OR_RETURN(auto values, MutationValues(rt.input, rt.errors, cmd.values_from, cmd.field, read_file,
                                                    cmd.values_policy));
    // The injection flags become ordinary setup values, overriding any header_name or query_name
    // given with --field.
    if (!cmd.inject_header.empty()) values["header_name"] = cmd.inject_header;
    if (!cmd.inject_query.empty()) values["query_name"] = cmd.inject_query;

    ports::SetupRequest req;
    if (cmd.custom) {
        req.Target = ports::SetupTarget(ports::kSetupTargetCustomConnection);
        // AllowReveal is left at its default; no flag sets it.
        req.Routing = ports::SetupRouting{.BaseURL = cmd.base_url, .AllowedHosts = cmd.allowed_host, .AllowReveal = {}};
    } else {
        req.Target = ports::SetupTarget(ports::kSetupTargetCatalogConnection);
    }
    // These are copied for both targets, so a custom request carries an empty ProviderID.
    req.ProviderID = cmd.provider;
    req.Name = cmd.name;
    req.Ref = cmd.ref;
    req.AuthMethod = cmd.auth_method;
    req.Values = std::move(values);
    req.OAuth.Scopes = cmd.scope;

    VX_ASSIGN_OR_RETURN(auto resp, svc.SubmitSetup(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, req));
    // Each provide_fields response leads to prompts and a resubmission until the server answers
    // with another action. Any answer that is not provide_fields leaves the loop on this pass.
    for (;;) {
        if (resp.NextAction.value == ports::kSetupActionProvideFields) {
            // Prompting is skipped when the server reports unknown fields or lists no missing
            // ones, when input is disabled, when the output is not a table, or when the values
            // came from standard input. In those cases the setup row is printed and the process
            // exits with kFailure.
            if (!resp.UnknownFields.empty() || resp.MissingFields.empty() || rt.flags.no_input ||
                rt.flags.output != presentation::kTable || cmd.values_from == "-") {
                VX_RETURN_IF_ERROR(render_setup(rt, resp));
                return process_exit(clierr::kFailure);
            }
            // The contract is fetched on each round, using the request's target and the --provider
            // value.
            VX_ASSIGN_OR_RETURN(auto contract, svc.Contract(rt.context, req.Target, cmd.provider, rt.flags.profile_name));
            VX_RETURN_IF_ERROR(
                prompt_setup_requirements(rt.context, svc, cmd.auth_method, resp.MissingFields, req, contract));
            VX_ASSIGN_OR_RETURN(resp, svc.SubmitSetup(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, req));
            continue;
        }
        // --no-input also counts as --no-browser, so a non-interactive run never opens a browser.
        if (oauth_step(resp)) return complete_oauth(rt, svc, cmd.no_browser || rt.flags.no_input, resp, timeout);
        return render_setup(rt, resp);
    }
}

errs::Status run_connection_authorize(RuntimeContext& rt, connection::Service& svc, connectionAuthorizeCommand cmd) {
    const text::Duration timeout = rt.operation_budget(std::chrono::minutes(5));
    VX_ASSIGN_OR_RETURN(auto resp, svc.Authorize(rt.context, rt.flags.profile_name, rt.flags.workspace_ref,
                                                 cmd.reference, cmd.scope));
    // Only OAuth actions continue. Any other answer is printed and then returned as a kFailure
    // error, so the command fails even though a row was written.
    if (oauth_step(resp)) return complete_oauth(rt, svc, cmd.no_browser || rt.flags.no_input, resp, timeout);
    VX_RETURN_IF_ERROR(render_setup(rt, resp));
    return clierr::NewPublic(clierr::kFailure, "the connection did not enter OAuth authorization");
}

// ---- run functions: listing and changes ----

errs::Status run_connection_list(RuntimeContext& rt, connection::Service& svc, connectionListCommand) {
    // `all` starts true for --all-workspaces. Otherwise the service says whether its answer
    // spanned every workspace, and that picks which empty-list message is shown.
    std::vector<ports::Connection> list;
    bool all = true;
    if (rt.flags.all_workspaces) {
        VX_ASSIGN_OR_RETURN(list, svc.ListAllWorkspaces(rt.context, rt.flags.profile_name));
    } else {
        VX_ASSIGN_OR_RETURN(auto got, svc.List(rt.context, rt.flags.profile_name, rt.flags.workspace_ref));
        list = std::move(got.Connections);
        all = got.AllWorkspaces;
    }
    std::vector<Row> rows;
    rows.reserve(list.size());
    for (const auto& c : list) {
        // The rows carry id and name, which kListColumns leaves out.
        rows.push_back(Row{{"id", c.ID},
                           {"ref", c.Slug},
                           {"name", c.Name},
                           {"display_name", c.DisplayName},
                           {"workspace", c.WorkspaceName},
                           {"auth_method", c.AuthMethod},
                           {"status", c.Status},
                           {"connected", c.Connected}});
    }
    return renderer(rt).records(rows,
                                all ? "No connections granted to any workspace you belong to."
                                    : "No connections granted to this workspace.",
                                kListColumns);
}

errs::Status run_connection_show(RuntimeContext& rt, connection::Service& svc, connectionShowCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto d, svc.Show(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.reference));
    const auto& c = d.Connection;
    // setup_state is taken from Status, and next_action is derived only from Connected: true gives
    // "complete" and false gives "await_callback".
    Row row{{"id", c.ID},
            {"ref", c.Slug},
            {"name", c.Name},
            {"display_name", c.DisplayName},
            {"workspace", c.WorkspaceName},
            {"auth_method", c.AuthMethod},
            {"setup_state", c.Status},
            {"next_action", std::string(c.Connected ? "complete" : "await_callback")},
            {"connected", c.Connected},
            {"proxyable", c.Proxyable},
            {"revealable", c.Revealable},
            {"is_custom", c.IsCustom},
            {"is_secret", c.IsSecret},
            {"provider_id", optional_text(c.ProviderID)},
            {"granted_scopes", c.GrantedScopes},
            {"setup_contract", WireContract{d.Contract}}};
    return renderer(rt).record(row, kShowKeys);
}

errs::Status run_connection_delete(RuntimeContext& rt, connection::Service& svc, connectionDeleteCommand cmd) {
    // Without --yes the service is never called.
    if (!cmd.yes) return clierr::NewPublic(clierr::kInvalidArgument, "refusing to delete without --yes");
    VX_ASSIGN_OR_RETURN(auto c, svc.Delete(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.reference));
    // Reports the mutation as "connection.delete" with the deleted id and ref, plus a sentence for
    // human-readable output.
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "connection.delete",
                         {{"id", c.ID}, {"ref", c.Slug}}, "Deleted connection " + c.Slug + ".\n");
}

errs::Status run_connection_move(RuntimeContext& rt, connection::Service& svc, connectionMoveCommand cmd) {
    // The destination workspace is passed before the reference, and the moved Connection is shown
    // in the ready row.
    VX_ASSIGN_OR_RETURN(auto c, svc.Move(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.to_workspace,
                                         cmd.reference));
    return render_ready(rt, c);
}

errs::Status run_connection_provider_list(RuntimeContext& rt, connection::Service& svc,
                                          connectionProviderListCommand) {
    VX_ASSIGN_OR_RETURN(auto providers, svc.Providers(rt.context, rt.flags.profile_name));
    // The v1 schema adds a provider_id key holding the same id and uses it as the first column in
    // place of provider.
    const bool v1 = rt.flags.result_schema == "v1";
    std::vector<Row> rows;
    rows.reserve(providers.size());
    for (const auto& p : providers) {
        Row row{{"provider", p.ID},
                {"name", p.Name},
                {"auth_methods", p.AuthMethods},
                {"proxyable", p.Proxyable},
                {"revealable", p.Revealable}};
        if (v1) row["provider_id"] = p.ID;
        rows.push_back(std::move(row));
    }
    std::vector<std::string> columns = {v1 ? "provider_id" : "provider", "name", "auth_methods", "proxyable",
                                        "revealable"};
    return renderer(rt).records(rows, "No catalog providers are available.", columns);
}

errs::Status run_connection_provider_show(RuntimeContext& rt, connection::Service& svc,
                                          connectionProviderShowCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto k, svc.ProviderContract(rt.context, cmd.provider, rt.flags.profile_name));
    const auto r = renderer(rt);
    // JSON and YAML write the wire form as it is, each with its own key style.
    if (rt.flags.output == presentation::kJSON) return r.write_json(connection::ContractWire(k, json::Keys::Json));
    if (rt.flags.output == presentation::kYAML) return r.write_yaml(connection::ContractWire(k, json::Keys::Yaml));
    // A table: one line per member of the wire form.
    const json::Value v = connection::ContractWire(k, json::Keys::Yaml);
    Row row;
    std::vector<std::string> keys;
    for (const auto& m : v.as_object()) {
        keys.push_back(m.key);
        row[m.key] = m.value;
    }
    return r.record(row, keys);
}

}  // namespace vexamoor::command
