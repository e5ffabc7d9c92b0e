// The profile and config groups in two tables: command lines decoded into
// leaf records, and records run against a real profile store in a scratch
// directory.
#include "command/profile_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "command/config_commands.h"
#include "command/leaf_testing.h"
#include "domains/auth/fixture_test.h"

namespace vexamoor::command {
namespace {
namespace profile_commands {

using testing::describe;
using testing::LeafRun;
using testing::parse_line;
using namespace std::chrono_literals;

TEST(ProfileCommands, CommandLinesDecodeIntoRecords) {
    const struct {
        std::vector<std::string_view> argv;
        std::string (*decode)(const ParseContext&);
        std::string want;
    } cases[] = {
        {{"profile", "show"}, &describe<kProfileShowFields>, "name=-"},
        {{"profile", "show", "work"}, &describe<kProfileShowFields>, R"(name="work")"},
        {{"profile", "use", "work"}, &describe<kProfileUseFields>, R"(name="work")"},
        {{"profile", "delete", "work"}, &describe<kProfileDeleteFields>, R"(name="work")"},
        {{"config", "get"}, &describe<kConfigGetFields>, "key=-"},
        {{"config", "get", "host"}, &describe<kConfigGetFields>, R"(key="host")"},
        {{"config", "set", "host", "https://h/"}, &describe<kConfigSetFields>, R"(key="host" value="https://h/")"},
        {{"profile", "use"}, &describe<kProfileUseFields>, "error"},
        {{"config", "set", "host"}, &describe<kConfigSetFields>, "error"},
    };
    for (const auto& c : cases) {
        const ParseContext pc = parse_line(c.argv);
        if (c.want == "error") {
            EXPECT_TRUE(pc.error) << c.argv.back();
            continue;
        }
        ASSERT_FALSE(pc.error) << errs::text(pc.error);
        EXPECT_EQ(c.decode(pc), c.want);
    }
}

struct Env : auth::testing::ServiceTest {
    void TestBody() override {}
    auth::Runtime& facts() { return svc.runtime; }
};

struct RunCase {
    std::string name;
    std::function<void(Env&)> arrange{};
    std::function<errs::Status(RuntimeContext&, Env&)> run{};
    std::string output = "table";
    std::string profile_flag{};
    int exit = 0;
    std::string out{};
    std::string message{};  // the failure's text
};

void two_profiles(Env& e) {
    e.login(3600s, "oauth", "work");
    profile::Profile bare;
    bare.Name = "bare";
    bare.Host = "https://bare.example/";
    ASSERT_TRUE(e.store->Put(e.bg, bare).ok());
    ASSERT_TRUE(e.store->Use(e.bg, "work").ok());
}

// A profile whose host carries a password, as a config written before hosts
// with user information were refused holds it.
void password_host(Env& e) {
    profile::Profile p;
    p.Name = "kept";
    p.Host = "http://alice:S3cretPW@h.example";
    ASSERT_TRUE(e.store->Put(e.bg, p).ok());
    ASSERT_TRUE(e.store->Use(e.bg, "kept").ok());
}

TEST(ProfileCommands, RecordsRunAgainstTheStore) {
    const RunCase cases[] = {
        {.name = "list with none",
         .run = [](RuntimeContext& rt, Env& e) { return run_profile_list(rt, *e.store, e.facts(), {}); },
         .out = "No profiles configured -- run `vexamoor auth login`.\n"},
        {.name = "list with none as json",
         .run = [](RuntimeContext& rt, Env& e) { return run_config_list(rt, *e.store, e.facts(), {}); },
         .output = "json",
         .out = "[]\n"},
        {.name = "list marks the stored active profile",
         .arrange = two_profiles,
         .run = [](RuntimeContext& rt, Env& e) { return run_profile_list(rt, *e.store, e.facts(), {}); },
         .profile_flag = "bare",
         .out = "profile  host                   tenant_slug  credential_kind  active\n"
                "bare     https://bare.example/  -            -                no\n"
                "work     https://p.example      acme         oauth            yes\n"},
        {.name = "VEXAMOOR_PROFILE names the active one",
         .arrange = [](Env& e) {
             two_profiles(e);
             e.facts().EnvironmentProfile = "bare";
         },
         .run = [](RuntimeContext& rt, Env& e) { return run_config_list(rt, *e.store, e.facts(), {}); },
         .out = "profile  host                   tenant_slug  credential_kind  active\n"
                "bare     https://bare.example/  -            -                yes\n"
                "work     https://p.example      acme         oauth            no\n"},
        {.name = "show the selected profile without Tenant metadata",
         .arrange = two_profiles,
         .run = [](RuntimeContext& rt, Env& e) { return run_profile_show(rt, *e.store, e.facts(), {}); },
         .profile_flag = "bare",
         .out = "profile                  bare\nhost                     https://bare.example/\ntenant_id                -\n"
                "tenant_slug              -\ntenant_name              -\ncredential_kind          -\n"
                "credential_capabilities  -\nactive                   no\n"},
        {.name = "show a named profile as json",
         .arrange = two_profiles,
         .run = [](RuntimeContext& rt, Env& e) { return run_profile_show(rt, *e.store, e.facts(), {.name = "work"}); },
         .output = "json",
         .out = R"({"active":true,"credential_capabilities":null,"credential_kind":"oauth","host":"https://p.example",)"
                R"("profile":"work","tenant_id":"11111111-1111-1111-1111-111111111111","tenant_name":null,)"
                R"("tenant_slug":"acme"})" "\n"},
        {.name = "show a profile that is not stored",
         .run = [](RuntimeContext& rt, Env& e) { return run_profile_show(rt, *e.store, e.facts(), {.name = "x"}); },
         .exit = 4,
         .message = "profile \"x\" is not configured"},
        {.name = "use",
         .arrange = two_profiles,
         .run = [](RuntimeContext& rt, Env& e) { return run_profile_use(rt, *e.store, {.name = "bare"}); },
         .out = "Active profile: bare.\n"},
        {.name = "use a profile that is not stored",
         .run = [](RuntimeContext& rt, Env& e) { return run_profile_use(rt, *e.store, {.name = "x"}); },
         .exit = 1,
         .message = "profile \"x\" is not configured -- run `vexamoor auth login`"},
        {.name = "use an invalid name",
         .run = [](RuntimeContext& rt, Env& e) { return run_profile_use(rt, *e.store, {.name = "a b"}); },
         .exit = 2},
        {.name = "delete",
         .arrange = two_profiles,
         .run = [](RuntimeContext& rt, Env& e) -> errs::Status {
             VX_RETURN_IF_ERROR(run_profile_delete(rt, *e.store, {.name = "work"}));
             if (*e.store->ActiveName(e.bg, "") != "default") return errs::make("the active profile stayed");
             if (e.store->GetCredential(e.bg, "work", auth::testing::kTenant).ok()) return errs::make("credential kept");
             return errs::Status();
         },
         .out = "Deleted profile work.\n"},
        {.name = "delete a profile that is not stored",
         .run = [](RuntimeContext& rt, Env& e) { return run_profile_delete(rt, *e.store, {.name = "x"}); },
         .exit = 4,
         .message = "profile \"x\" is not configured"},
        {.name = "config get active with nothing stored",
         .run = [](RuntimeContext& rt, Env& e) { return run_config_get(rt, *e.store, e.facts(), {.key = "active"}); },
         .out = "active  default\n"},
        {.name = "config get of an unknown key without a profile",
         .run = [](RuntimeContext& rt, Env& e) { return run_config_get(rt, *e.store, e.facts(), {.key = "foo"}); },
         .exit = 4,
         .message = "profile \"default\" is not configured -- run `vexamoor auth login`"},
        {.name = "config get of an unknown key",
         .arrange = two_profiles,
         .run = [](RuntimeContext& rt, Env& e) { return run_config_get(rt, *e.store, e.facts(), {.key = "foo"}); },
         .exit = 2,
         .message = "unknown config key \"foo\" (expected one of: host, tenant, active)"},
        {.name = "config get tenant of a profile without one",
         .arrange = two_profiles,
         .run = [](RuntimeContext& rt, Env& e) { return run_config_get(rt, *e.store, e.facts(), {.key = "tenant"}); },
         .output = "json",
         .profile_flag = "bare",
         .out = "{\"tenant\":null}\n"},
        {.name = "config get summary inside a linked checkout",
         .arrange = [](Env& e) {
             two_profiles(e);
             e.facts().CheckoutLink = profile::Link{"ws-1", "", "", "other", "", 1};
         },
         .run = [](RuntimeContext& rt, Env& e) { return run_config_get(rt, *e.store, e.facts(), {}); },
         .out = "profile           work\nhost              https://p.example\ntenant            acme\n"
                "active            yes\nlinked_workspace  ws-1\n"},
        {.name = "config set host creates the profile",
         .run = [](RuntimeContext& rt, Env& e) {
             return run_config_set(rt, *e.store, {.key = "host", .value = "https://h.example"});
         },
         .output = "json",
         .out = "Set host=https://h.example on profile default.\n"},
        {.name = "config set host to the same host with a slash",
         .arrange = two_profiles,
         .run = [](RuntimeContext& rt, Env& e) {
             return run_config_set(rt, *e.store, {.key = "host", .value = "https://p.example/"});
         },
         .out = "Set host=https://p.example/ on profile work.\n"},
        {.name = "config set host of an authenticated profile",
         .arrange = two_profiles,
         .run = [](RuntimeContext& rt, Env& e) {
             return run_config_set(rt, *e.store, {.key = "host", .value = "https://q.example"});
         },
         .exit = 2},
        {.name = "config set active",
         .arrange = two_profiles,
         .run = [](RuntimeContext& rt, Env& e) { return run_config_set(rt, *e.store, {.key = "active", .value = "bare"}); },
         .out = "Active profile: bare.\n"},
        {.name = "config set active of a profile that is not stored",
         .run = [](RuntimeContext& rt, Env& e) { return run_config_set(rt, *e.store, {.key = "active", .value = "x"}); },
         .exit = 1},
        {.name = "config set tenant",
         .run = [](RuntimeContext& rt, Env& e) { return run_config_set(rt, *e.store, {.key = "tenant", .value = "a"}); },
         .exit = 2,
         .message = "`config set tenant` was removed because Tenant authority is server-owned; use `vexamoor tenant "
                    "use`"},
        {.name = "config set of another key",
         .run = [](RuntimeContext& rt, Env& e) { return run_config_set(rt, *e.store, {.key = "Host", .value = "a"}); },
         .exit = 2,
         .message = "unknown config key \"Host\" (expected one of: host, tenant, active)"},
        // A password in a stored host is never shown; nor is one typed.
        {.name = "list a host with a password",
         .arrange = password_host,
         .run = [](RuntimeContext& rt, Env& e) { return run_profile_list(rt, *e.store, e.facts(), {}); },
         .out = "profile  host                        tenant_slug  credential_kind  active\n"
                "kept     http://alice:***@h.example  -            -                yes\n"},
        {.name = "show a host with a password as yaml",
         .arrange = password_host,
         .run = [](RuntimeContext& rt, Env& e) { return run_profile_show(rt, *e.store, e.facts(), {}); },
         .output = "yaml",
         .out = "active: true\ncredential_capabilities: null\ncredential_kind: null\nhost: http://alice:***@h.example\n"
                "profile: kept\ntenant_id: null\ntenant_name: null\ntenant_slug: null\n"},
        {.name = "config get host with a password",
         .arrange = password_host,
         .run = [](RuntimeContext& rt, Env& e) { return run_config_get(rt, *e.store, e.facts(), {.key = "host"}); },
         .output = "json",
         .out = "{\"host\":\"http://alice:***@h.example\"}\n"},
        {.name = "config get summary with a password",
         .arrange = password_host,
         .run = [](RuntimeContext& rt, Env& e) { return run_config_get(rt, *e.store, e.facts(), {}); },
         .out = "profile           kept\nhost              http://alice:***@h.example\ntenant            -\n"
                "active            yes\nlinked_workspace  -\n"},
        {.name = "config set host with a password",
         .run = [](RuntimeContext& rt, Env& e) -> errs::Status {
             VX_RETURN_IF_ERROR(
                 run_config_set(rt, *e.store, {.key = "host", .value = "http://alice:S3cretPW@h.example"}));
             return errs::make("the host was set");
         },
         .exit = 2,
         .message = "platform host \"http://alice:***@h.example\" is not an absolute HTTP(S) URL"},
    };
    for (const auto& c : cases) {
        Env e;
        if (c.arrange) c.arrange(e);
        LeafRun run;
        run.flags.output = c.output;
        run.flags.profile_name = c.profile_flag;
        errs::Status st;
        EXPECT_EQ(run.run([&](RuntimeContext& rt) { return st = c.run(rt, e); }), c.exit) << c.name;
        if (c.exit == 0) {
            EXPECT_EQ(run.out.str(), c.out) << c.name;
        }
        if (!c.message.empty()) {
            ASSERT_FALSE(st.ok()) << c.name;
            EXPECT_EQ(errs::text(st.error()), c.message) << c.name;
        }
        EXPECT_TRUE(e.platform.calls.empty()) << c.name << ": local commands never reach the platform";
    }
}

}  // namespace profile_commands
}  // namespace
}  // namespace vexamoor::command
