// The config commands: `config list` is `profile list`; `config get` reads
// the active profile's name, the selected profile's host or Tenant slug, or a
// summary; `config set` changes the host or the active profile.
#include "command/config_commands.h"

#include "clierr/clierr.h"
#include "command/leaf_output.h"
#include "command/mutation.h"
#include "command/profile_commands.h"
#include "domains/auth/auth.h"
#include "domains/profile/profile.h"
#include "presentation/renderer.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::command {

// ---- the tree's entries ----
namespace {
// The key is optional so that a bare config get prints the summary.
constexpr Arg kConfigGetArgs[] = {
    {.name = "key", .help = "Configuration key: host, tenant, or active; omit for a summary.", .required = false}};
constexpr Arg kConfigSetArgs[] = {
    {.name = "key", .help = "Configuration key: host or active."},
    {.name = "value", .help = "New value."},
};
}  // namespace

// Each make_leaf binds a fields array and a run function to the leaf id and struct name; set takes
// two positional arguments, get at most one.
constexpr Leaf kConfigList = make_leaf<kConfigListFields, run_config_list>({LeafId::kConfigList, "configListCommand"});
constexpr Leaf kConfigGet =
    make_leaf<kConfigGetFields, run_config_get>({LeafId::kConfigGet, "configGetCommand", kConfigGetArgs});
constexpr Leaf kConfigSet =
    make_leaf<kConfigSetFields, run_config_set>({LeafId::kConfigSet, "configSetCommand", kConfigSetArgs});

// ---- run functions ----
namespace {

using presentation::Row;

// Reports the key quoted with text::quote, with the three keys that get accepts.
errs::Error unknown_key(const std::string& key) {
    return clierr::New(clierr::kInvalidArgument, "unknown config key " + errs::outside(text::quote(key)) +
                                                     " (expected one of: host, tenant, active)");
}

}  // namespace

errs::Status run_config_list(RuntimeContext& rt, profile::Store& store, const auth::Runtime& facts,
                             configListCommand) {
    // Delegates wholly to list_profiles, so its output matches that command's output.
    return list_profiles(rt, store, facts);
}

errs::Status run_config_get(RuntimeContext& rt, profile::Store& store, const auth::Runtime& facts,
                            configGetCommand cmd) {
    const presentation::Renderer out{rt.output, rt.flags.output};
    // The active name is resolved first, with the environment's profile from facts, and any
    // failure aborts before a key is looked at.
    VX_ASSIGN_OR_RETURN(std::string active, store.ActiveName(rt.context, facts.EnvironmentProfile));
    const std::string key = cmd.key.value_or("");
    // Answered before any profile is loaded, so it works even when the selected profile is not
    // configured.
    if (key == "active") return out.record(Row{{"active", active}}, {"active"});
    // A --profile flag selects another profile than the active one for every other key.
    const std::string name = rt.flags.profile_name.empty() ? active : rt.flags.profile_name;
    auto p = store.Get(rt.context, name);
    // Any failure of Get is reported as kNotFound with the login hint, whatever its cause.
    if (!p.ok()) {
        return clierr::New(clierr::kNotFound, "profile " + errs::outside(text::quote(name)) +
                                                  " is not configured -- run `vexamoor auth login`");
    }
    if (key == "host") return out.record(Row{{"host", urlx::redacted(p->Host)}}, {"host"});
    if (key == "tenant") return out.record(Row{{"tenant", nullable(p->TenantSlug)}}, {"tenant"});
    // An unknown key is rejected only after the profile loads, so with a missing profile the
    // not-found error wins.
    if (!key.empty()) return unknown_key(key);
    const auto& link = facts.CheckoutLink;
    // The summary's active field is true only when the selected profile is the active one, and
    // linked_workspace is null when facts hold no checkout link.
    return out.record(Row{{"profile", p->Name},
                          {"host", urlx::redacted(p->Host)},
                          {"tenant", nullable(p->TenantSlug)},
                          {"active", p->Name == active},
                          {"linked_workspace", link ? nullable(link->WorkspaceID) : json::Any()}},
                      {"profile", "host", "tenant", "active", "linked_workspace"});
}

errs::Status run_config_set(RuntimeContext& rt, profile::Store& store, configSetCommand cmd) {
    // active is handed to use_profile, which does the switch and its own reporting.
    if (cmd.key == "active") return use_profile(rt, store, cmd.value);
    if (cmd.key == "tenant") {
        return clierr::NewPublic(clierr::kInvalidArgument,
                                 "`config set tenant` was removed because Tenant authority is server-owned; use "
                                 "`vexamoor tenant use`");
    }
    if (cmd.key != "host") return unknown_key(cmd.key);
    // Without --profile the host goes to the active profile, resolved here with an empty
    // environment profile, unlike config get.
    std::string name = rt.flags.profile_name;
    if (name.empty()) {
        VX_ASSIGN_OR_RETURN(name, store.ActiveName(rt.context, ""));
    }
    if (auto set = store.SetHost(rt.context, name, cmd.value); !set.ok()) return set.error();
    // Reported as a config.set mutation carrying profile, key and value, plus a one-line text
    // form.
    return WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema, "config.set",
                         {{"profile", name}, {"key", "host"}, {"value", cmd.value}},
                         "Set host=" + cmd.value + " on profile " + name + ".\n");
}

}  // namespace vexamoor::command
