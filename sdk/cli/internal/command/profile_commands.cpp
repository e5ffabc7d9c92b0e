// The profile commands: the local list of named profiles, one profile, the
// active profile and deleting a profile with its credentials.
#include "command/profile_commands.h"

#include "clierr/clierr.h"
#include "command/leaf_output.h"
#include "command/mutation.h"
#include "command/tree_tables.h"
#include "domains/auth/auth.h"
#include "domains/profile/profile.h"
#include "presentation/renderer.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::command {

// ---- the tree's entries ----
namespace {
// Only the show command's name argument is marked not required; when it is omitted, the field
// stays empty and run_profile_show resolves the name itself.
constexpr Arg kProfileOptArgs[] = {
    {.name = "name", .help = "Profile name; defaults to the selected profile.", .required = false}};
constexpr Arg kProfileArgs[] = {{.name = "name", .help = "Profile name."}};
}  // namespace

// Each leaf ties a field table to its run function under a LeafId and a command-name string, so
// the parsed arguments fill the matching command struct.
constexpr Leaf kProfileList =
    make_leaf<kProfileListFields, run_profile_list>({LeafId::kProfileList, "profileListCommand"});
constexpr Leaf kProfileShow =
    make_leaf<kProfileShowFields, run_profile_show>({LeafId::kProfileShow, "profileShowCommand", kProfileOptArgs});
constexpr Leaf kProfileUse =
    make_leaf<kProfileUseFields, run_profile_use>({LeafId::kProfileUse, "profileUseCommand", kProfileArgs});
constexpr Leaf kProfileDelete =
    make_leaf<kProfileDeleteFields, run_profile_delete>({LeafId::kProfileDelete, "profileDeleteCommand", kProfileArgs});

// ---- rows ----
namespace {

using presentation::Row;

// Builds one output row; a profile is marked active only when its name equals the resolved active
// name, so at most one row in a list matches.
Row profile_row(const std::string& active, const profile::Profile& p) {
    return Row{{"profile", p.Name},
               {"host", urlx::redacted(p.Host)},  // never a password a stored host holds
               {"tenant_id", nullable(p.TenantID)},
               {"tenant_slug", nullable(p.TenantSlug)},
               {"tenant_name", nullable(p.TenantName)},
               {"credential_kind", nullable(p.CredentialKind.str())},
               {"credential_capabilities",
                p.CredentialCapabilities.empty() ? json::Any() : json::Any(p.CredentialCapabilities)},
               {"active", p.Name == active}};
}

// The full column order used by show; list passes its own shorter set of five columns instead.
const std::vector<std::string> kProfileKeys = {"profile",     "host",           "tenant_id",
                                               "tenant_slug", "tenant_name",    "credential_kind",
                                               "credential_capabilities", "active"};

// Reports a missing profile as kNotFound; use_profile reports the same case as kFailure with a
// login hint.
errs::Error not_configured(const std::string& name) {
    return clierr::New(clierr::kNotFound, "profile " + errs::outside(text::quote(name)) + " is not configured");
}

}  // namespace

// ---- run functions ----

errs::Status list_profiles(RuntimeContext& rt, profile::Store& store, const auth::Runtime& facts) {
    // Resolved from the environment-selected profile, so the active marker follows the start-up
    // selection before falling back to the stored one.
    VX_ASSIGN_OR_RETURN(std::string active, store.ActiveName(rt.context, facts.EnvironmentProfile));
    VX_ASSIGN_OR_RETURN(auto profiles, store.List(rt.context));
    std::vector<Row> rows;
    rows.reserve(profiles.size());
    for (const auto& p : profiles) rows.push_back(profile_row(active, p));
    // An empty store renders the hint message in place of rows.
    return presentation::Renderer{rt.output, rt.flags.output}.records(
        rows, "No profiles configured -- run `vexamoor auth login`.",
        {"profile", "host", "tenant_slug", "credential_kind", "active"});
}

errs::Status use_profile(RuntimeContext& rt, profile::Store& store, const std::string& name,
                         const std::function<errs::Status()>& announce) {
    if (auto used = store.Use(rt.context, name); !used.ok()) {
        // Only the store's not-found error is rewritten; any other failure from Use is returned
        // unchanged.
        if (errs::is(used.error(), profile::ErrProfileNotFound())) {
            return clierr::New(clierr::kFailure, "profile " + errs::outside(text::quote(name)) +
                                                     " is not configured -- run `vexamoor auth login`");
        }
        return used.error();
    }
    // Runs only after the switch has succeeded; if it fails, the report is skipped even though the
    // profile is already active.
    if (announce) VX_RETURN_IF_ERROR(announce());
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "profile.use",
                         {{"profile", name}}, "Active profile: " + name + ".\n");
}

errs::Status run_profile_list(RuntimeContext& rt, profile::Store& store, const auth::Runtime& facts,
                              profileListCommand) {
    // Delegates so that the other group's list command can share the same output.
    return list_profiles(rt, store, facts);
}

errs::Status run_profile_show(RuntimeContext& rt, profile::Store& store, const auth::Runtime& facts,
                              profileShowCommand cmd) {
    std::string name;
    if (cmd.name) {
        name = *cmd.name;
    } else {
        // Without an argument, the name is resolved from the profile flag, while the active marker
        // below uses the environment profile, so the shown profile need not be the one marked
        // active.
        VX_ASSIGN_OR_RETURN(name, store.ActiveName(rt.context, rt.flags.profile_name));
    }
    auto p = store.Get(rt.context, name);
    // Any failure from Get, not just a missing profile, is reported as not configured, and the
    // store's own error is dropped.
    if (!p.ok()) return not_configured(name);
    VX_ASSIGN_OR_RETURN(std::string active, store.ActiveName(rt.context, facts.EnvironmentProfile));
    return presentation::Renderer{rt.output, rt.flags.output}.record(profile_row(active, *p), kProfileKeys);
}

errs::Status run_profile_use(RuntimeContext& rt, profile::Store& store, profileUseCommand cmd) {
    // No announce callback is passed, so the report follows the switch directly.
    return use_profile(rt, store, cmd.name);
}

errs::Status run_profile_delete(RuntimeContext& rt, profile::Store& store, profileDeleteCommand cmd) {
    // A store error returns as is; a false result means no such profile existed.
    VX_ASSIGN_OR_RETURN(bool deleted, store.DeleteProfile(rt.context, cmd.name));
    if (!deleted) return not_configured(cmd.name);
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "profile.delete",
                         {{"profile", cmd.name}}, "Deleted profile " + cmd.name + ".\n");
}

}  // namespace vexamoor::command
