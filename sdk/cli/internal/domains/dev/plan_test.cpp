// The dev plan from checkouts resolved by the real Workspace model, the
// diagnostic partition, committed client staleness and the reserved runtime
// distribution check over hand-made uv.lock files.
#include "domains/dev/plan.h"

#include <gtest/gtest.h>

#include "workspace-model/checkout_testing.h"
#include "workspace-model/generate.h"

namespace vexamoor::dev {
namespace {

using workspacemodel::testing::Checkout;
namespace wm = workspacemodel;

// Function source with one GET route, one sync handler and one action handler, so the orders
// Function sets every flag.
const std::string kOrders =
    "import vexamoor\n\nfn = vexamoor.function()\n\n"
    "@fn.get(\"/x\")\ndef list_orders() -> int:\n    ...\n\n"
    "@fn.sync\ndef refresh() -> None:\n    ...\n\n"
    "@fn.action\ndef rebuild() -> None:\n    ...\n";

// Two Apps, one with a Vite config and one without; two Functions, one with handlers and one bare;
// and one Query, all under contract version 1.
void fixture(Checkout& co) {
    co.contract(1)
        .file("apps/shop/src/main.tsx", "export {}\n")
        .file("apps/shop/vite.config.ts", "export default {}\n")
        .file("apps/plain/src/main.tsx", "export {}\n")
        .file("functions/orders/function.py", kOrders)
        .file("functions/plainfn/function.py", "import vexamoor\n\nfn = vexamoor.function()\n")
        .query("daily");
}

// Resolves the fixture with the real Workspace model. The order of Apps and Functions is not
// assumed, so each entry is picked out by slug.
TEST(BuildPlan, FromResolvedCheckout) {
    Checkout co;
    fixture(co);
    const wm::Model model = co.model();
    const Plan plan = BuildPlan(model);
    EXPECT_TRUE(plan.Resolved);
    EXPECT_EQ(plan.ContractVersion, 1);

    ASSERT_EQ(plan.Apps.size(), 2u);
    const AppPlan* shop = nullptr;
    const AppPlan* plain = nullptr;
    // Any App not named shop is taken as plain. The size check above leaves only these two.
    for (const auto& a : plan.Apps) (a.Slug == "shop" ? shop : plain) = &a;
    ASSERT_TRUE(shop && plain);
    EXPECT_TRUE(shop->Supported);
    EXPECT_EQ(shop->ViteConfig, "apps/shop/vite.config.ts");
    EXPECT_EQ(shop->Problem, "");
    EXPECT_FALSE(plain->Supported);
    EXPECT_EQ(plain->ViteConfig, "");
    EXPECT_EQ(plain->Problem,
              "no Vite config detected in apps/plain; `vexamoor dev` serves an App through its own vite.config");

    ASSERT_EQ(plan.Functions.size(), 2u);
    const FunctionPlan& orders = plan.Functions[0].Slug == "orders" ? plan.Functions[0] : plan.Functions[1];
    const FunctionPlan& bare = plan.Functions[0].Slug == "orders" ? plan.Functions[1] : plan.Functions[0];
    EXPECT_EQ(orders.Entrypoint, "functions/orders/function.py");
    EXPECT_TRUE(orders.HTTP && orders.Deliberate && orders.Action && orders.Sync);
    // Only the http handler adds a route, with its method upper-cased. The sync and action
    // handlers add none.
    EXPECT_EQ(orders.Routes, (std::vector<RoutePlan>{{"GET", "/x"}}));
    EXPECT_FALSE(bare.HTTP || bare.Deliberate || bare.Action || bare.Sync);
    EXPECT_TRUE(bare.Routes.empty());

    ASSERT_EQ(plan.Queries.size(), 1u);
    EXPECT_EQ(plan.Queries[0].Slug, "daily");
    // The model derives a Query's path as queries/<slug>.sql.
    EXPECT_EQ(plan.Queries[0].Path, "queries/daily.sql");
}

// A warning at the given path; only the path takes part in the diagnostic partition.
wm::Diagnostic diag(std::string path) {
    wm::Diagnostic d;
    d.severity = wm::kWarning;
    d.code = wm::Code{"x"};
    d.path = std::move(path);
    return d;
}

// A hand-built Model that covers handler kinds and the nesting and name-boundary cases of
// diagnostic assignment.
TEST(BuildPlan, HandlersAndDiagnosticPartition) {
    wm::Model m;
    m.contract.resolved = true;
    m.contract.version = 2;
    const auto app = [](std::string slug, std::string path) {
        wm::App a;
        a.slug = std::move(slug);
        a.path = std::move(path);
        return a;
    };
    // App "a" sits inside "web" and comes after it, so slug order and Model order differ.
    m.apps = {app("web", "apps/web"), app("a", "apps/web/nested")};
    wm::Function f;
    f.slug = "fn";
    f.path = "functions/fn";
    f.declaration.emplace();
    const auto handler = [](std::string kind, std::optional<std::string> method, std::optional<std::string> path) {
        wm::FunctionHandler h;
        h.kind = std::move(kind);
        h.http_method = std::move(method);
        h.http_path = std::move(path);
        return h;
    };
    const auto bare_http = handler("http", std::nullopt, std::nullopt);
    const auto post = handler("http", "post", "/p");
    const auto other = handler("cron", std::nullopt, std::nullopt);
    // The cron handler is ignored, the bare http handler gives an empty route, and routes keep
    // handler order.
    f.declaration->handlers = {bare_http, other, post};
    m.functions = {f};
    // Candidates are tried in slug order: "a" (apps/web/nested) before "web".
    m.diagnostics = {diag("apps/web"),          diag("apps/web/src/x.ts"), diag("apps/webshop/x"),
                     diag("apps/web/nested/y"), diag("functions/fn"),      diag("functions/fnx/a.py"),
                     diag("vexamoor.toml")};
    const Plan plan = BuildPlan(m);
    EXPECT_EQ(plan.ContractVersion, 2);
    const auto paths = [](const std::vector<Diagnostic>& ds) {
        std::vector<std::string> out;
        for (const auto& d : ds) out.push_back(d.path);
        return out;
    };
    // Apps[0] is "web" in Model order. Its exact path and a file beneath it land here, while
    // "apps/web/nested/y" went to "a" first.
    EXPECT_EQ(paths(plan.Apps[0].Diagnostics), (std::vector<std::string>{"apps/web", "apps/web/src/x.ts"}));
    EXPECT_EQ(paths(plan.Apps[1].Diagnostics), (std::vector<std::string>{"apps/web/nested/y"}));
    EXPECT_EQ(paths(plan.Functions[0].Diagnostics), (std::vector<std::string>{"functions/fn"}));
    // "apps/webshop" and "functions/fnx" share only a text prefix with an owner, not a path
    // segment, so they fall to the Workspace.
    EXPECT_EQ(paths(plan.WorkspaceDiagnostics),
              (std::vector<std::string>{"apps/webshop/x", "functions/fnx/a.py", "vexamoor.toml"}));
    EXPECT_TRUE(plan.Functions[0].HTTP);
    // With no sync or action handler, Deliberate stays false despite the http handlers.
    EXPECT_FALSE(plan.Functions[0].Deliberate);
    EXPECT_EQ(plan.Functions[0].Routes, (std::vector<RoutePlan>{{"", ""}, {"POST", "/p"}}));
}

// Commits shop's client as generated, other's with one appended line, and nothing for plain. It
// then expects current, stale and stale.
TEST(GeneratedClientStaleness, CommittedMissingChangedAndCurrent) {
    Checkout co;
    fixture(co);
    co.file("apps/other/src/main.tsx", "export {}\n").file("apps/other/vite.config.ts", "export default {}\n");
    const wm::Model model = co.model();
    filesystem::OS files;
    // The expected contents come from the same generator revision that the check compares against.
    auto generated = wm::GenerateClientForGeneratorRevision(files, model, co.root(), kDevClientRevision);
    ASSERT_TRUE(generated.ok()) << errs::text(generated.error());
    const std::string shop = wm::GeneratedClientPath("apps/shop");
    const std::string other = wm::GeneratedClientPath("apps/other");
    co.file(shop, generated->at(shop));
    co.file(other, generated->at(other) + "// edited\n");
    auto stale = generatedClientStaleness(files, model, co.root());
    ASSERT_TRUE(stale.ok()) << errs::text(stale.error());
    // Plain has no Vite config yet still gets a client from the generator. Its missing file cannot
    // be read, so it is stale.
    EXPECT_EQ(*stale, (std::map<std::string, bool>{{"other", true}, {"plain", true}, {"shop", false}}));

    // A client of an older revision is stale for the loop.
    auto older = wm::GenerateClientForGeneratorRevision(files, model, co.root(), wm::kRevisionV6SevenLakehouses);
    ASSERT_TRUE(older.ok());
    // The check is meaningful only when the older revision writes different bytes, so it is
    // skipped otherwise.
    if (older->at(shop) != generated->at(shop)) {
        co.file(shop, older->at(shop));
        EXPECT_TRUE(generatedClientStaleness(files, model, co.root())->at("shop"));
    }
}

// One case per rule: case folding, each separator, a run of separators, trimming of leading and
// trailing separators, a refused character, and digits kept.
TEST(NormalizeDistributionName, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"Typing_Extensions", "typing-extensions"}, {"typing.extensions", "typing-extensions"},
        {"typing--extensions", "typing-extensions"}, {"__typing-", "typing"},
        {"a+b", ""},                                 {"Pydantic_Core2", "pydantic-core2"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalizeDistributionName(in), want) << in;
}

// Builds uv.lock text with one [[package]] table per (name, version) pair.
std::string lock(const std::vector<std::pair<std::string, std::string>>& packages) {
    std::string s = "version = 1\n";
    for (const auto& [name, version] : packages) {
        s += "\n[[package]]\nname = \"" + name + "\"\nversion = \"" + version + "\"\nsource = { registry = \"x\" }\n";
    }
    return s;
}

TEST(RejectReservedRuntimeConflicts, Table) {
    // Reserved names are written un-normalized, so normalization on both sides is what makes the
    // matches.
    const std::map<std::string, std::string> reserved = {{"Pydantic_Core", "2.1.0"}, {"anyio", "4.0.0"}};
    struct Case {
        const char* name;
        std::function<void(Checkout&)> arrange;
        std::map<std::string, std::string> reserved;
        std::string want;  // empty: passes
    };
    // Each want is a prefix of the expected message, because some messages continue with a cause's
    // text.
    const Case cases[] = {
        {"same versions", [](Checkout& c) { c.file("uv.lock", lock({{"pydantic-core", "2.1.0"}, {"anyio", "4.0.0"}})); },
         reserved, ""},
        {"unrelated packages", [](Checkout& c) { c.file("uv.lock", lock({{"requests", "1"}})); }, reserved, ""},
        {"conflicts sorted",
         [](Checkout& c) { c.file("uv.lock", lock({{"pydantic.core", "2.2.0"}, {"AnyIO", "3.9"}, {"ws", "0.1"}})); },
         reserved,
         "Workspace uv.lock conflicts with the signed Function runtime closure: AnyIO=3.9 (reserved 4.0.0), "
         "pydantic.core=2.2.0 (reserved 2.1.0)"},
        {"no reserved closure", [](Checkout&) {}, {},
         "signed Function execution runtime has no reserved dependency closure"},
        {"missing lock", [](Checkout& c) { c.remove("uv.lock"); }, reserved,
         "inspect Workspace uv.lock for Function runtime compatibility: "},
        {"lock is a link", [](Checkout& c) { c.remove("uv.lock").file("real.lock", lock({})).link("real.lock", "uv.lock"); },
         reserved, "Workspace uv.lock for Function runtime compatibility is not a regular file"},
        {"lock is a directory", [](Checkout& c) { c.remove("uv.lock").dir("uv.lock"); }, reserved,
         "Workspace uv.lock for Function runtime compatibility is not a regular file"},
        {"exactly 16 MiB", [](Checkout& c) {
             // Pads with a TOML comment to exactly kMaxRuntimeLockBytes. The lock, "#", the run of
             // x, and "\n" add up because the 2 counts the "#" and the newline.
             std::string s = lock({{"anyio", "4.0.0"}});
             s += "#" + std::string(kMaxRuntimeLockBytes - s.size() - 2, 'x') + "\n";
             c.file("uv.lock", s);
         }, reserved, ""},
        {"over 16 MiB", [](Checkout& c) { c.file("uv.lock", std::string(kMaxRuntimeLockBytes + 1, '#')); }, reserved,
         "Workspace uv.lock for Function runtime compatibility is too large"},
        {"not TOML", [](Checkout& c) { c.file("uv.lock", "[[package]\n"); }, reserved,
         "decode Workspace uv.lock for Function runtime compatibility: "},
        {"version of the wrong type", [](Checkout& c) { c.file("uv.lock", "[[package]]\nname = \"anyio\"\nversion = 4\n"); },
         reserved, "decode Workspace uv.lock for Function runtime compatibility: "},
    };
    filesystem::OS files;
    for (const auto& c : cases) {
        Checkout co;
        co.contract(1);
        c.arrange(co);
        // Each case gets its own checkout on the real filesystem, so Lstat sees real links and
        // directories.
        const auto got = rejectReservedRuntimeConflicts(files, co.root(), c.reserved);
        if (c.want.empty()) {
            EXPECT_TRUE(got.ok()) << c.name << ": " << errs::text(got.error());
        } else {
            ASSERT_FALSE(got.ok()) << c.name;
            // Only the leading part of the error text is compared with want.
            EXPECT_EQ(errs::text(got.error()).substr(0, c.want.size()), c.want) << c.name << ": " << errs::text(got.error());
        }
    }
}

}  // namespace
}  // namespace vexamoor::dev
