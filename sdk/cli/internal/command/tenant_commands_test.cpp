// The tenant group and `context`: records run against the real
// authentication service over a recording fake of its platform interface.
#include "command/tenant_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "command/leaf_testing.h"
#include "domains/auth/fixture_test.h"

namespace vexamoor::command {
namespace {
namespace tenant_commands {

using auth::testing::kTenant;
using auth::testing::kTenant2;
using testing::describe;
using testing::LeafRun;
using testing::parse_line;
using namespace std::chrono_literals;

TEST(TenantCommands, CommandLinesDecodeIntoRecords) {
    const ParseContext pc = parse_line({"tenant", "use", "globex"});
    ASSERT_FALSE(pc.error);
    EXPECT_EQ(describe<kTenantUseFields>(pc), R"(target="globex")");
    EXPECT_TRUE(parse_line({"tenant", "use"}).error);
    EXPECT_TRUE(parse_line({"context", "extra"}).error);
}

struct Env : auth::testing::ServiceTest {
    void TestBody() override {}
};

struct RunCase {
    std::string name;
    std::function<void(Env&)> arrange{};
    std::function<errs::Status(RuntimeContext&, Env&)> run{};
    std::string output = "table";
    int exit = 0;
    std::string out{};
};

void oauth(Env& e) {
    e.login(3600s, "oauth", "default");
    auto p = *e.store->Get(e.bg, "default");
    p.TenantName = "Acme";
    ASSERT_TRUE(e.store->Put(e.bg, p).ok());
}

TEST(TenantCommands, RecordsRunAgainstTheService) {
    const RunCase cases[] = {
        {.name = "list",
         .arrange = oauth,
         .run = [](RuntimeContext& rt, Env& e) { return run_tenant_list(rt, e.svc, {}); },
         .out = "id                                    slug  name  active  current\n" + std::string(kTenant) +
                "  acme  Acme  yes     yes\n"},
        {.name = "list with sandbox credentials",
         .arrange = [](Env& e) {
             e.svc.runtime.Sandbox = true;
             e.svc.runtime.EnvironmentToken = "sandbox-token";
             e.svc.runtime.SandboxTenantSlug = "acme";
             e.svc.runtime.EnvironmentTenantID = kTenant;
             e.svc.runtime.EnvironmentHost = auth::testing::kHost;
             e.svc.runtime.FunctionGateway = "https://functions.p.example";
             e.svc.runtime.EnvironmentWorkspaceID = "0b9f1e2a-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
         },
         .run = [](RuntimeContext& rt, Env& e) { return run_tenant_list(rt, e.svc, {}); },
         .out = "No Tenants.\n"},
        {.name = "current",
         .arrange = oauth,
         .run = [](RuntimeContext& rt, Env& e) { return run_tenant_current(rt, e.svc, {}); },
         .output = "yaml",
         .out = "id: " + std::string(kTenant) + "\nname: Acme\nprofile: default\nslug: acme\n"},
        {.name = "use",
         .arrange = [](Env& e) {
             oauth(e);
             e.platform.user.CurrentTenantID = kTenant2;
         },
         .run = [](RuntimeContext& rt, Env& e) { return run_tenant_use(rt, e.svc, {.target = "globex"}); },
         .out = "Profile default now uses Tenant globex (" + std::string(kTenant2) + ").\n"},
        {.name = "use under v1 json",
         .arrange = [](Env& e) {
             oauth(e);
             e.platform.user.CurrentTenantID = kTenant2;
         },
         .run = [](RuntimeContext& rt, Env& e) { return run_tenant_use(rt, e.svc, {.target = "globex"}); },
         .output = "v1json",
         .out = R"({"schema_version":1,"action":"tenant.use","result":{"profile":"default","tenant_id":")" +
                std::string(kTenant2) + R"(","tenant_slug":"globex"}})" "\n"},
        {.name = "use of a token profile",
         .arrange = [](Env& e) {
             e.login(3600s, "pat", "default");
         },
         .run = [](RuntimeContext& rt, Env& e) { return run_tenant_use(rt, e.svc, {.target = "globex"}); },
         .exit = 3},
        {.name = "context of a personal access token profile hides the expiry",
         .arrange = [](Env& e) { e.login(3600s, "pat", "default"); },
         .run = [](RuntimeContext& rt, Env& e) { return run_context(rt, e.svc, {}); },
         .output = "json",
         .out = R"({"credential":{"capabilities":[],"expires_at":null,"kind":"pat"},"host":"https://p.example",)"
                R"("identity":{"shared_user_id":"22222222-2222-2222-2222-222222222222","tenant_identity_id":"ti",)"
                R"("tenant_user_id":"tu"},"profile":"default","tenant":{"id":")" +
                std::string(kTenant) + R"(","name":"","slug":"acme"},"workspace":{"id":null,"root":null}})" "\n"},
    };
    for (const auto& c : cases) {
        Env e;
        if (c.arrange) c.arrange(e);
        LeafRun run;
        run.flags.output = c.output == "v1json" ? "json" : c.output;
        run.flags.result_schema = c.output == "v1json" ? "v1" : "legacy";
        EXPECT_EQ(run.run([&](RuntimeContext& rt) { return c.run(rt, e); }), c.exit) << c.name;
        if (c.exit == 0) {
            EXPECT_EQ(run.out.str(), c.out) << c.name;
        }
    }

    // An OAuth profile shows its expiry in whole seconds, inside a linked checkout its Workspace.
    Env e;
    oauth(e);
    e.svc.runtime.CheckoutLink = profile::Link{"ws-1", "acme", kTenant, "default", "", 1};
    e.svc.runtime.WorkspaceRoot = "/src/finance";
    LeafRun run;
    ASSERT_EQ(run.run([&](RuntimeContext& rt) { return run_context(rt, e.svc, {}); }), 0);
    const std::string out = run.out.str();
    const std::string want_expiry = e.stored("default").ExpiresAt.utc().rfc3339();
    EXPECT_NE(out.find(R"("expires_at":")" + want_expiry + "\""), std::string::npos) << out;
    EXPECT_EQ(want_expiry.find('.'), std::string::npos);
    EXPECT_NE(out.find(R"({"id":"ws-1","root":"/src/finance"})"), std::string::npos) << out;
    EXPECT_TRUE(out.starts_with("profile     default\nhost        https://p.example\nidentity    {")) << out;
}

// A sandbox's host is shown as it came, less a password it carries.
TEST(TenantCommands, ContextNeverShowsAPasswordOfTheHost) {
    Env e;
    e.svc.runtime.Sandbox = true;
    e.svc.runtime.EnvironmentToken = "sandbox-token";
    e.svc.runtime.EnvironmentTenantID = kTenant;
    e.svc.runtime.EnvironmentHost = "http://alice:S3cretPW@p.example/";
    e.svc.runtime.FunctionGateway = "https://functions.p.example";
    e.svc.runtime.EnvironmentWorkspaceID = "0b9f1e2a-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
    LeafRun run;
    run.flags.output = "json";
    ASSERT_EQ(run.run([&](RuntimeContext& rt) { return run_context(rt, e.svc, {}); }), 0);
    const std::string out = run.out.str();
    EXPECT_NE(out.find(R"("host":"http://alice:***@p.example")"), std::string::npos) << out;
    EXPECT_EQ(out.find("S3cretPW"), std::string::npos) << out;
}

}  // namespace tenant_commands
}  // namespace
}  // namespace vexamoor::command
