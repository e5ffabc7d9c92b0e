// The auth group in two tables: command lines decoded into leaf records, and
// records run against the real authentication service (over a recording fake
// of its platform interface and a real profile store in a scratch directory).
#include "command/auth_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "command/leaf_testing.h"
#include "domains/auth/fixture_test.h"

namespace vexamoor::command {
namespace {
namespace auth_commands {

using auth::testing::FakePlatform;
using testing::describe;
using testing::LeafRun;
using testing::parse_line;
using namespace std::chrono_literals;

// ---- argv -> record ----

TEST(AuthCommands, CommandLinesDecodeIntoRecords) {
    // describe renders a decoded record as name=value pairs in field order, with strings quoted,
    // as the want strings show.
    const auto login = &describe<kAuthLoginFields>;
    const auto create = &describe<kAuthTokenCreateFields>;
    const auto revoke = &describe<kAuthTokenRevokeFields>;
    const auto sw = &describe<kAuthSwitchFields>;
    const struct {
        std::vector<std::string_view> argv;
        std::string (*decode)(const ParseContext&);
        // "error" marks a command line the parser must refuse; for these only the presence of an
        // error is checked, not its text.
        std::string want;  // the record, or "error"
    } cases[] = {
        {{"auth", "login", "--host", "p.example"}, login,
         R"(no-wait=false restart=false host="p.example" tenant="" token-stdin=false)"},
        {{"auth", "login", "--host=p.example", "--no-wait", "--restart", "--tenant", "acme"}, login,
         R"(no-wait=true restart=true host="p.example" tenant="acme" token-stdin=false)"},
        {{"auth", "login", "--token-stdin", "--host", "h"}, login,
         R"(no-wait=false restart=false host="h" tenant="" token-stdin=true)"},
        {{"auth", "token", "create", "ci"}, create, R"(name="ci" days=90)"},
        {{"auth", "token", "create", "ci", "--days", "7"}, create, R"(name="ci" days=7)"},
        {{"auth", "token", "revoke", "55555555-5555-5555-5555-555555555555"}, revoke,
         R"(token-id="55555555-5555-5555-5555-555555555555")"},
        {{"auth", "switch", "work"}, sw, R"(profile="work")"},
        // Refused by the parser.
        {{"auth", "login"}, login, "error"},
        {{"auth", "login", "--host", "h", "--token", "t"}, login, "error"},
        {{"auth", "token", "create"}, create, "error"},
        {{"auth", "token", "create", "ci", "--days", "many"}, create, "error"},
    };
    for (const auto& c : cases) {
        const ParseContext pc = parse_line(c.argv);
        std::string line;
        // The argv joined with spaces, used only to label failures.
        for (auto w : c.argv) line += std::string(w) + " ";
        if (c.want == "error") {
            EXPECT_TRUE(pc.error) << line;
            continue;
        }
        // ASSERT stops here, because decoding a record that failed to parse would be meaningless.
        ASSERT_FALSE(pc.error) << line << errs::text(pc.error);
        EXPECT_EQ(c.decode(pc), c.want) << line;
    }
    // Every leaf in the group must have a run function bound by make_leaf.
    for (const Leaf* l : {&kAuthLogin, &kAuthLogout, &kAuthSetupGit, &kAuthStatus, &kAuthSwitch, &kAuthTokenCreate,
                          &kAuthTokenList, &kAuthTokenRevoke}) {
        EXPECT_NE(l->run, nullptr) << l->record;
    }
}

// ---- record -> run ----

// The authentication service over the fake platform and a scratch store,
// with a clock the cases move.
struct Env : auth::testing::ServiceTest {
    // The service reads this clock, and its sleep advances the clock by the requested duration
    // instead of waiting and returns true. A waiting device login therefore finishes at once, and
    // poll intervals can be crossed by moving the clock.
    Env() {
        svc.now = [this] { return clock; };
        svc.sleep = [this](const ctx::Context&, std::chrono::nanoseconds d) {
            clock = clock.add_nanos(d.count());
            return true;
        };
    }
    // Defined empty so Env can be built as a plain object inside a TEST.
    void TestBody() override {}
    // Starts at the real time; cases that check printed times set it to from_unix(1767225600),
    // which prints as 2026-01-01T00:00:00Z.
    timeutil::Time clock = timeutil::Time::now();
};

using Run = std::function<errs::Status(RuntimeContext&, Env&)>;

struct RunCase {
    std::string name;
    std::function<void(Env&)> arrange{};
    Run run{};
    // The defaults are table output under the legacy schema, so most cases test the text form.
    std::string output = "table";
    std::string result_schema = "legacy";
    std::string input{};
    // The expected process exit code; the cases use 2 for refused arguments, 3 for a login still
    // needing sign-in, and 1 for an unknown profile.
    int exit = 0;
    std::string out{};
    std::string err{};
    // {"none"} demands that the platform saw no calls at all, while an empty vector skips the
    // check.
    std::vector<std::string> calls{};  // empty: not checked
    std::string out_has{};             // a part of the output, when the whole is not checked
};

// Expected on stderr after a legacy-schema mutation in JSON output; the legacy table cases expect
// stderr empty.
const std::string kNotice =
    "Deprecated: legacy result output remains available for two subsequent stable releases and at least 30 days, "
    "until an announced breaking release. Select --result-schema v1 for the typed result contract.\n";

// Stores an OAuth login for profile "default" with an hour left and makes that profile active.
void logged_in(Env& e) {
    e.login(3600s, "oauth", "default");
    ASSERT_TRUE(e.store->Use(e.bg, "default").ok());
}

// Parks a device login on an empty profile name, then clears the recorded calls so a case sees
// only those its run makes.
void parked(Env& e) {
    auto s = e.svc.BeginDeviceLogin(
        e.bg, {.Host = "p.example", .Profile = "", .RequestedTenant = "", .Restart = false, .Prompt = nullptr});
    ASSERT_TRUE(s.ok());
    e.platform.calls.clear();
}

// Fixed host p.example and empty tenant; only the three booleans vary between cases.
authLoginCommand login(bool no_wait = false, bool restart = false, bool token_stdin = false) {
    return {.no_wait = no_wait, .restart = restart, .host = "p.example", .tenant = "", .token_stdin = token_stdin};
}

TEST(AuthCommands, RecordsRunAgainstTheService) {
    const RunCase cases[] = {
        {.name = "--restart without --no-wait",
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_login(rt, e.svc, login(false, true)); },
         .input = "never read",
         .exit = 2,
         .calls = {"none"}},
        {.name = "--no-wait with --token-stdin",
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_login(rt, e.svc, login(true, false, true)); },
         .exit = 2,
         .calls = {"none"}},
        {.name = "a token from standard input, trimmed",
         .run = [](RuntimeContext& rt, Env& e) -> errs::Status {
             VX_RETURN_IF_ERROR(run_auth_login(rt, e.svc, login(false, false, true)));
             // The login lands under profile default and the fixture's tenant; comparing the
             // stored access token proves the trim happened before storage.
             if (e.store->GetCredential(e.bg, "default", auth::testing::kTenant)->AccessToken == "vm_pat_abc") {
                 return errs::Status();
             }
             return errs::Status(errs::make("not stored as trimmed"));
         },
         .input = "  vm_pat_abc\n \t\n",
         .out = "Logged in. Active profile: default.\n",
         .calls = {"Discover p.example -", "CurrentUser https://p.example vm_pat_abc",
                   "Memberships https://p.example vm_pat_abc"}},
        {.name = "an empty token",
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_login(rt, e.svc, login(false, false, true)); },
         .input = "\n",
         .exit = 2,
         .calls = {"none"}},
        {.name = "the waiting device login under json",
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_login(rt, e.svc, login()); },
         .output = "json",
         .out = "Logged in. Active profile: default.\n",
         .err = "Open https://p.example/device?user_code=WXYZ-1234 and confirm code WXYZ-1234.\n" + kNotice},
        {.name = "the waiting device login under v1 yaml",
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_login(rt, e.svc, login()); },
         .output = "yaml",
         .result_schema = "v1",
         .out = "schema_version: 1\naction: auth.login\nresult:\n    authenticated: true\n    profile: default\n",
         .err = "Open https://p.example/device?user_code=WXYZ-1234 and confirm code WXYZ-1234.\n"},
        {.name = "the parked login as text",
         .arrange = [](Env& e) { e.clock = timeutil::Time::from_unix(1767225600); },
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_login(rt, e.svc, login(true)); },
         .out = "Device login: pending (profile default).\nOpen https://p.example/device and enter code WXYZ-1234.\n"
                "Expires: 2026-01-01T00:10:00Z; poll every 5 seconds with: vexamoor auth status --profile default\n"
                "Sign in yourself at the URL, then poll auth status; accepted pending login is not authenticated.\n"},
        {.name = "the parked login as json",
         .arrange = [](Env& e) { e.clock = timeutil::Time::from_unix(1767225600); },
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_login(rt, e.svc, login(true)); },
         .output = "json",
         .out = R"({"state":"pending","profile":"default","url":"https://p.example/device","user_code":"WXYZ-1234",)"
                R"("expires_at":"2026-01-01T00:10:00Z","interval":5,"next_poll_at":"2026-01-01T00:00:05Z",)"
                R"("poll_command":"vexamoor auth status --profile default","hint":"Sign in yourself at the URL, )"
                R"(then poll auth status; accepted pending login is not authenticated."})"
                "\n"},
        {.name = "status of a parked login not yet approved exits 3",
         .arrange = [](Env& e) {
             // The clock is set before parking, so the printed expiry is ten minutes later at
             // 00:10:00Z. Because the clock is not advanced afterwards, status does not poll the
             // platform, hence no calls.
             e.clock = timeutil::Time::from_unix(1767225600);
             parked(e);
         },
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_status(rt, e.svc, {}); },
         .exit = 3,
         .out = "Device login: pending (profile default).\nOpen https://p.example/device and enter code WXYZ-1234.\n"
                "Expires: 2026-01-01T00:10:00Z; poll every 5 seconds with: vexamoor auth status --profile default\n"
                "Sign in yourself at the URL, then poll auth status; accepted pending login is not authenticated.\n",
         .calls = {"none"}},
        {.name = "status of a denied login exits 3 in json too",
         .arrange = [](Env& e) {
             parked(e);
             // Five seconds reaches the 5-second poll interval, so status polls the platform, and
             // the replaced poll answers denied.
             e.clock = e.clock.add_nanos(5'000'000'000);
             e.platform.poll = [](const ctx::Context&) -> errs::Result<ports::TokenBundle> {
                 return ports::NewPublicFailure(clierr::kAuthRequired, "denied");
             };
         },
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_status(rt, e.svc, {}); },
         .output = "yaml",
         .exit = 3,
         .out_has = "state: denied\n"},
        {.name = "status once approved stores the login and shows the user",
         .arrange = [](Env& e) {
             parked(e);
             // Same five-second advance, but with the fixture's default poll the login is approved
             // and stored.
             e.clock = e.clock.add_nanos(5'000'000'000);
         },
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_status(rt, e.svc, {}); },
         .out = "profile  default\nuser_id  22222222-2222-2222-2222-222222222222\nemail    -\nactive   yes\n"},
        {.name = "logout",
         .arrange = logged_in,
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_logout(rt, e.svc, {}); },
         .out = "Logged out of profile default.\n",
         .calls = {"none"}},
        {.name = "setup-git",
         .arrange = logged_in,
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_setup_git(rt, e.svc, {}); },
         .output = "json",
         .result_schema = "v1",
         .out = R"({"schema_version":1,"action":"auth.setup-git","result":{"configured":true}})" "\n"},
        {.name = "switch under the legacy schema",
         .arrange = logged_in,
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_switch(rt, *e.store, {.profile = "default"}); },
         .out = "Warning: `vexamoor auth switch` is deprecated; use `vexamoor profile use`.\n"
                "Active profile: default.\n",
         .err = "Deprecated spelling auth switch; use profile use. Legacy remains available for two subsequent "
                "stable releases and at least 30 days; removal requires an announced breaking release.\n"},
        {.name = "switch under v1 json",
         .arrange = logged_in,
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_switch(rt, *e.store, {.profile = "default"}); },
         .output = "json",
         .result_schema = "v1",
         .out = R"({"schema_version":1,"action":"profile.use","result":{"profile":"default"}})" "\n",
         .err = "Deprecated spelling auth switch; use profile use. Legacy remains available for two subsequent "
                "stable releases and at least 30 days; removal requires an announced breaking release.\n"},
        {.name = "switch to a profile that is not stored",
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_switch(rt, *e.store, {.profile = "ghost"}); },
         .exit = 1},
        {.name = "token create",
         .arrange = logged_in,
         .run = [](RuntimeContext& rt, Env& e) {
             // Set inside run because the case's arrange is logged_in; with days=1 the fake
             // platform's token expires 2026-01-02T00:00:00Z.
             e.clock = timeutil::Time::from_unix(1767225600);
             return run_auth_token_create(rt, e.svc, {.name = "ci", .days = 1});
         },
         .out = "id          44444444-4444-4444-4444-444444444444\nname        ci\ntoken       vm_pat_secret\n"
                "expires_at  2026-01-02T00:00:00Z\n",
         .err = "Store this token now -- it will not be shown again.\n"},
        {.name = "token create with no days",
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_token_create(rt, e.svc, {.name = "ci", .days = 0}); },
         .exit = 2,
         .calls = {"none"}},
        {.name = "token list",
         .arrange = [](Env& e) {
             logged_in(e);
             ports::PersonalAccessToken t;
             t.ID = "55555555-5555-5555-5555-555555555555";
             t.Name = "ci";
             t.TokenPrefix = "vm_pat_a";
             t.Active = true;
             // Half a second past the hour, to show the list prints whole seconds.
             t.ExpiresAt = timeutil::Time::from_unix(1767225600, 500000000);
             e.platform.pats = {t};
         },
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_token_list(rt, e.svc, {}); },
         .out = "id                                    name  prefix    active  expires_at\n"
                "55555555-5555-5555-5555-555555555555  ci    vm_pat_a  yes     2026-01-01T00:00:00Z\n"},
        {.name = "token list, none",
         .arrange = logged_in,
         .run = [](RuntimeContext& rt, Env& e) { return run_auth_token_list(rt, e.svc, {}); },
         .out = "No tokens.\n"},
        {.name = "token revoke",
         .arrange = logged_in,
         .run = [](RuntimeContext& rt, Env& e) {
             return run_auth_token_revoke(rt, e.svc, {.token_id = "55555555-5555-5555-5555-555555555555"});
         },
         .out = "Revoked token 55555555-5555-5555-5555-555555555555.\n"},
    };
    // A fresh Env per case, so stores, clocks and recorded calls never carry over between cases.
    for (const auto& c : cases) {
        Env e;
        if (c.arrange) c.arrange(e);
        // Cleared after arrange so the calls check covers only the run itself.
        e.platform.calls.clear();
        LeafRun run;
        run.flags.output = c.output;
        run.flags.result_schema = c.result_schema;
        run.input = c.input;
        // run.run returns the exit code mapped from the status the lambda returns.
        EXPECT_EQ(run.run([&](RuntimeContext& rt) { return c.run(rt, e); }), c.exit) << c.name;
        // out_has checks a substring only. Otherwise stdout is compared whole when the case passes
        // or names an output, so failing cases without one skip the check.
        if (!c.out_has.empty()) {
            EXPECT_NE(run.out.str().find(c.out_has), std::string::npos) << c.name << ": " << run.out.str();
        } else if (c.exit == 0 || !c.out.empty()) {
            EXPECT_EQ(run.out.str(), c.out) << c.name;
        }
        // Stderr is always compared exactly, so a case that leaves err empty demands nothing was
        // written there.
        EXPECT_EQ(run.err.str(), c.err) << c.name;
        if (c.calls == std::vector<std::string>{"none"}) {
            EXPECT_TRUE(e.platform.calls.empty()) << c.name;
        } else if (!c.calls.empty()) {
            EXPECT_EQ(e.platform.calls, c.calls) << c.name;
        }
    }
}

TEST(AuthCommands, LoginPromptLine) {
    const struct {
        std::string url, complete, code, want;
    } cases[] = {
        {"https://p/device", "https://p/device?c=AB", "AB", "Open https://p/device?c=AB and confirm code AB.\n"},
        {"https://p/device", "", "AB", "Open https://p/device and confirm code AB.\n"},
        {"https://p/device", "https://p/d?c=A\x1b[2JB", "A\nB\x7f", "Open https://p/d?c=A [2JB and confirm code A B .\n"},
    };
    // The third case feeds ESC, newline and DEL through the prompt to check they become spaces.
    for (const auto& c : cases) EXPECT_EQ(device_login_prompt(c.url, c.complete, c.code), c.want) << c.want;
}

}  // namespace auth_commands
}  // namespace
}  // namespace vexamoor::command
