// The auth commands: the three login roads, logout, git set-up, the status of
// a parked login or of the signed-in user, the retired switch, and personal
// access tokens. Each checks its own flags, makes one call on the
// authentication service or the profile store and renders the answer.
#include "command/auth_commands.h"

#include "clierr/clierr.h"
#include "command/exit.h"
#include "command/leaf_output.h"
#include "command/mutation.h"
#include "command/profile_commands.h"
#include "command/tree_tables.h"
#include "domains/auth/auth.h"
#include "domains/profile/profile.h"
#include "presentation/renderer.h"
#include "text/text.h"

namespace vexamoor::command {

// ---- the tree's entries ----
namespace {
using namespace tables;

// Only --host is required here; the parser accepts any mix of the three booleans, and
// run_auth_login refuses the combinations that make no sense.
constexpr Flag kLoginFlags[] = {
    {.name = "no-wait", .help = "Print the device URL and code, park the login, and exit; finish with auth status.",
     .kind = K::kBool},
    {.name = "restart", .help = "Replace a parked device login; requires --no-wait.", .kind = K::kBool},
    {.name = "host", .help = "Platform host to sign in to.", .required = true},
    {.name = "tenant", .help = "Tenant UUID or slug to select after sign-in."},
    {.name = "token-stdin", .help = "Read a personal access or bearer token from standard input.", .kind = K::kBool},
};
constexpr Arg kSwitchArgs[] = {{.name = "profile", .help = "Profile to make active."}};
constexpr Arg kTokenCreateArgs[] = {{.name = "name", .help = "Token name."}};
// The default "90" matches the record's own default of 90. A zero still reaches the service, which
// the tests show refused with exit 2 before any platform call.
constexpr Flag kTokenCreateFlags[] = {
    {.name = "days", .help = "Days until the token expires.", .kind = K::kInt, .def = "90"}};
constexpr Arg kTokenRevokeArgs[] = {{.name = "token-id", .help = "Token UUID."}};
}  // namespace

// Each Leaf ties a fields array and a run function to a LeafId, the record name used in test
// messages, and optional positional args and flags; the record name strings match the structs in
// the header.
constexpr Leaf kAuthLogin = make_leaf<kAuthLoginFields, run_auth_login>(
    {LeafId::kAuthLogin, "authLoginCommand", {}, kLoginFlags});
constexpr Leaf kAuthLogout = make_leaf<kAuthLogoutFields, run_auth_logout>({LeafId::kAuthLogout, "authLogoutCommand"});
constexpr Leaf kAuthSetupGit =
    make_leaf<kAuthSetupGitFields, run_auth_setup_git>({LeafId::kAuthSetupGit, "authSetupGitCommand"});
constexpr Leaf kAuthStatus = make_leaf<kAuthStatusFields, run_auth_status>({LeafId::kAuthStatus, "authStatusCommand"});
// switch is the one auth leaf run against the profile store instead of the authentication service,
// since it only changes which profile is active.
constexpr Leaf kAuthSwitch =
    make_leaf<kAuthSwitchFields, run_auth_switch>({LeafId::kAuthSwitch, "authSwitchCommand", kSwitchArgs});
constexpr Leaf kAuthTokenCreate = make_leaf<kAuthTokenCreateFields, run_auth_token_create>(
    {LeafId::kAuthTokenCreate, "authTokenCreateCommand", kTokenCreateArgs, kTokenCreateFlags});
constexpr Leaf kAuthTokenList =
    make_leaf<kAuthTokenListFields, run_auth_token_list>({LeafId::kAuthTokenList, "authTokenListCommand"});
constexpr Leaf kAuthTokenRevoke = make_leaf<kAuthTokenRevokeFields, run_auth_token_revoke>(
    {LeafId::kAuthTokenRevoke, "authTokenRevokeCommand", kTokenRevokeArgs});

// ---- rows and texts ----
namespace {

using presentation::Row;

// Upper bound on bytes accepted from standard input for --token-stdin; read_token fails once the
// gathered data passes it.
constexpr std::size_t kTokenInputLimit = 65536;

// One row per token for auth token list. Only the prefix is shown, never the secret, and the
// expiry is printed in UTC: the test's 1767225600 plus half a second prints as
// 2026-01-01T00:00:00Z.
Row token_row(const ports::PersonalAccessToken& t) {
    return Row{{"id", t.ID},
               {"name", t.Name},
               {"prefix", t.TokenPrefix},
               {"active", t.Active},
               {"expires_at", t.ExpiresAt.utc().rfc3339()}};
}

// All of standard input, bounded.
errs::Result<std::string> read_token(RuntimeContext& rt) {
    std::string data;
    char buf[4096];
    for (;;) {
        // Reads in 4096-byte chunks until a read reports zero bytes, so a token split over several
        // reads is joined whole.
        auto n = rt.input.read(rt.context, buf, sizeof buf);
        if (!n.ok()) return errs::wrap_prefix("read token from stdin", n.error());
        // A zero-byte read ends the input, and the data goes back untrimmed for run_auth_login to
        // trim. Empty input gives an empty string, which the service refuses with exit 2 before
        // any platform call ("an empty token" case).
        if (*n == 0) return data;
        data.append(buf, *n);
        // The check follows the append, so exactly 65536 bytes pass and 65537 fail; a read stops
        // at most one chunk past the limit.
        if (data.size() > kTokenInputLimit) {
            return clierr::New(clierr::kFailure, "read token from stdin: input exceeds " +
                                                     errs::Message::own(std::to_string(kTokenInputLimit)) + " bytes");
        }
    }
}

}  // namespace

std::string device_login_prompt(const std::string& url, const std::string& complete_url, const std::string& code) {
    // Only an empty complete URL falls back to the plain one. Both URL and code go through
    // blank_controls, so in the test an ESC, a newline and a DEL each become one space.
    return "Open " + text::blank_controls(complete_url.empty() ? url : complete_url) + " and confirm code " +
           text::blank_controls(code) + ".\n";
}

errs::Status render_device_login(RuntimeContext& rt, const auth::DeviceLoginStatus& s) {
    // Any output other than table hands the whole status to the renderer; the JSON test shows
    // fields such as next_poll_at that the text form leaves out.
    if (rt.flags.output != presentation::kTable) return renderer(rt).value(s);
    std::string out = "Device login: " + s.State + " (profile " + s.Profile + ").\n";
    // Only a pending login gets the URL, code, expiry and poll command; any other state (denied,
    // for example) prints just the state line and the hint.
    if (s.State == "pending") {
        out += "Open " + text::blank_controls(s.URL) + " and enter code " + text::blank_controls(s.UserCode) +
               ".\nExpires: " + s.ExpiresAt.rfc3339() + "; poll every " + std::to_string(s.Interval) +
               " seconds with: " + s.PollCommand + "\n";
    }
    out += text::blank_controls(s.Hint) + "\n";
    return rt.output.write(out);
}

// ---- run functions ----

errs::Status run_auth_login(RuntimeContext& rt, auth::Service& svc, authLoginCommand cmd) {
    // Both flag checks come before stdin is read or the service is called; the tests expect exit
    // 2, no platform calls, and input left unread.
    if (cmd.restart && !cmd.no_wait) {
        return clierr::NewPublic(clierr::kInvalidArgument, "auth login --restart requires --no-wait");
    }
    // A parked login can only be a device login, so a token read from standard input cannot be
    // combined with --no-wait.
    if (cmd.no_wait && cmd.token_stdin) {
        return clierr::NewPublic(clierr::kInvalidArgument,
                                 "auth login --no-wait requires device authorization; omit --token-stdin");
    }
    const std::string& profile = rt.flags.profile_name;
    if (cmd.no_wait) {
        // --no-wait starts the device login, parks it and returns its status at once. Prompt is
        // null because nothing waits here; a later auth status finishes the login.
        VX_ASSIGN_OR_RETURN(auto status, svc.BeginDeviceLogin(rt.context, {.Host = cmd.host,
                                                                           .Profile = profile,
                                                                           .RequestedTenant = cmd.tenant,
                                                                           .Restart = cmd.restart,
                                                                           .Prompt = nullptr}));
        return render_device_login(rt, status);
    }
    // Placeholder only: each branch below assigns logged_in before it is read.
    errs::Result<profile::Profile> logged_in = errs::make("no login ran");
    if (cmd.token_stdin) {
        // A read error or oversized input returns here, before the service sees anything.
        VX_ASSIGN_OR_RETURN(std::string token, read_token(rt));
        // Surrounding whitespace is trimmed, so the test input "  vm_pat_abc\n \t\n" is stored as
        // vm_pat_abc.
        logged_in = svc.LoginPAT(rt.context, {.Host = cmd.host,
                                              .Profile = profile,
                                              .Token = text::trim_space(token),
                                              .RequestedTenant = cmd.tenant});
    } else {
        // The prompt goes to the error stream, keeping standard output for the result alone; the
        // JSON test shows the prompt on stderr and the login line on stdout.
        const auto prompt = [&rt](const ports::DeviceAuthorization& a) {
            return rt.errors.write(device_login_prompt(a.VerificationURI, a.VerificationURIComplete, a.UserCode));
        };
        // The waiting device login shows the prompt through the callback, then waits for approval
        // inside the service. Restart is fixed to false because --restart is refused without
        // --no-wait.
        logged_in = svc.LoginDevice(rt.context, {.Host = cmd.host,
                                                 .Profile = profile,
                                                 .RequestedTenant = cmd.tenant,
                                                 .Restart = false,
                                                 .Prompt = prompt});
    }
    if (!logged_in.ok()) return logged_in.error();
    // mutation shapes the result by schema: under legacy JSON the tests get this text line plus a
    // deprecation notice on stderr, and under v1 YAML a schema_version/action/result document.
    return mutation(rt, "auth.login", {{"profile", logged_in->Name}, {"authenticated", true}},
                    "Logged in. Active profile: " + logged_in->Name + ".\n");
}

errs::Status run_auth_logout(RuntimeContext& rt, auth::Service& svc, authLogoutCommand) {
    // Logout returns the name of the profile it acted on, which goes into both the record and the
    // message.
    VX_ASSIGN_OR_RETURN(std::string name, svc.Logout(rt.context, rt.flags.profile_name));
    return mutation(rt, "auth.logout", {{"profile", name}}, "Logged out of profile " + name + ".\n");
}

errs::Status run_auth_setup_git(RuntimeContext& rt, auth::Service& svc, authSetupGitCommand) {
    VX_RETURN_IF_ERROR(svc.SetupGit(rt.context, rt.flags.profile_name));
    return mutation(rt, "auth.setup-git", {{"configured", true}}, "Configured ordinary Git authentication.\n");
}

errs::Status run_auth_status(RuntimeContext& rt, auth::Service& svc, authStatusCommand) {
    // A parked login is polled first. If one is still there (pending or denied), its status is
    // shown and the command exits with kAuthRequired (3 in the tests). Once the poll finds it
    // approved, parked is empty and control falls through to Resolve, which shows the newly stored
    // user.
    VX_ASSIGN_OR_RETURN(auto parked, svc.PollDeviceLogin(rt.context, rt.flags.profile_name));
    if (parked) {
        VX_RETURN_IF_ERROR(render_device_login(rt, *parked));
        // The status itself rendered without error, but the exit code still reports that no
        // sign-in exists yet.
        return process_exit(clierr::kAuthRequired);
    }
    VX_ASSIGN_OR_RETURN(auto s, svc.Resolve(rt.context, rt.flags.profile_name));
    // A fixed column order; in the table an empty email prints as "-", as the approved-status test
    // shows.
    return renderer(rt).record(
        Row{{"profile", s.ProfileName}, {"user_id", s.User.UserID}, {"email", s.User.Email}, {"active", s.User.Active}},
        {"profile", "user_id", "email", "active"});
}

errs::Status run_auth_switch(RuntimeContext& rt, profile::Store& store, authSwitchCommand cmd) {
    // use_profile runs this callback only once the profile is found and before its own result
    // line. The test for a profile that is not stored exits 1 with nothing on stderr, and the
    // legacy case prints the warning above "Active profile".
    return use_profile(rt, store, cmd.profile, [&rt]() -> errs::Status {
        // The stdout warning is left out under the v1 schema so the typed result on stdout stays a
        // single document; the stderr notice is written under every schema.
        if (rt.flags.result_schema != "v1") {
            VX_RETURN_IF_ERROR(
                rt.output.write("Warning: `vexamoor auth switch` is deprecated; use `vexamoor profile use`.\n"));
        }
        return rt.errors.write(
            "Deprecated spelling auth switch; use profile use. Legacy remains available for two subsequent stable "
            "releases and at least 30 days; removal requires an announced breaking release.\n");
    });
}

errs::Status run_auth_token_create(RuntimeContext& rt, auth::Service& svc, authTokenCreateCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto t, svc.CreatePAT(rt.context, cmd.name, cmd.days, rt.flags.profile_name));
    // The notice goes to stderr so the record on stdout, the only place the secret token is shown,
    // stays parseable.
    VX_RETURN_IF_ERROR(rt.errors.write("Store this token now -- it will not be shown again.\n"));
    return renderer(rt).record(
        Row{{"id", t.ID}, {"name", t.Name}, {"token", t.Token}, {"expires_at", t.ExpiresAt.utc().rfc3339()}},
        {"id", "name", "token", "expires_at"});
}

errs::Status run_auth_token_list(RuntimeContext& rt, auth::Service& svc, authTokenListCommand) {
    VX_ASSIGN_OR_RETURN(auto tokens, svc.ListPATs(rt.context, rt.flags.profile_name));
    std::vector<Row> rows;
    rows.reserve(tokens.size());
    for (const auto& t : tokens) rows.push_back(token_row(t));
    // With no tokens the renderer prints "No tokens." in the table form.
    return renderer(rt).records(rows, "No tokens.", {"id", "name", "prefix", "active", "expires_at"});
}

errs::Status run_auth_token_revoke(RuntimeContext& rt, auth::Service& svc, authTokenRevokeCommand cmd) {
    VX_RETURN_IF_ERROR(svc.RevokePAT(rt.context, cmd.token_id, rt.flags.profile_name));
    return mutation(rt, "auth.token.revoke", {{"token_id", cmd.token_id}}, "Revoked token " + cmd.token_id + ".\n");
}

}  // namespace vexamoor::command
