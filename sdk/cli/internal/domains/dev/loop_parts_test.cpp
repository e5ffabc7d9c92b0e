// The loop's pure pieces: child environments, the generation digest and the
// default Lakehouse.
#include <gtest/gtest.h>

#include "digest/sha256.h"
#include "domains/dev/environment.h"
#include "domains/dev/generation.h"
#include "domains/dev/lakehouses.h"
#include "domains/dev/loop_lines.h"

namespace vexamoor::dev {
namespace {

using Env = std::vector<std::string>;

// Matches only an entry that starts with the whole name followed by "=". This is why checking for
// "VEXAMOOR_TOKEN" is not tripped by "VEXAMOOR_TOKEN_FILE=...".
bool has_name(const Env& env, const std::string& name) {
    for (const auto& e : env) {
        if (e.rfind(name + "=", 0) == 0) return true;
    }
    return false;
}

TEST(ChildEnvironment, MergeKeepsBaseOrderAndAppendsNonEmptyOverrides) {
    const Env base = {"PATH=/bin", "VEXAMOOR_TENANT_SLUG=old", "NOEQUALS", "HOME=/h", "VEXAMOOR_WORKSPACE_ID=w0",
                      "EMPTY="};
    // The expected list shows the merge rules. Base entries named by an override are removed, and
    // so is "NOEQUALS", which lacks "=". The others keep their order, including "EMPTY=". Each
    // non-empty override is appended, so the empty tenant slug removes the old value without
    // adding a new one.
    EXPECT_EQ(mergeRuntimeEnvironment(base, {{"VEXAMOOR_WORKSPACE_ID", "w1"}, {"VEXAMOOR_TENANT_SLUG", ""}}),
              (Env{"PATH=/bin", "HOME=/h", "EMPTY=", "VEXAMOOR_WORKSPACE_ID=w1"}));
    // An override name is matched whole, not as a prefix.
    EXPECT_EQ(mergeRuntimeEnvironment({"AB=1", "A=2"}, {{"A", "3"}}), (Env{"AB=1", "A=3"}));
}

TEST(ChildEnvironment, Table) {
    // The parent holds a raw token, a stale token file and an entry without "=". None of these may
    // reach a child.
    const Env parent = {"PATH=/bin", "VEXAMOOR_TOKEN=secret", "VEXAMOOR_TOKEN_FILE=/old", "VEXAMOOR_TENANT_SLUG=p",
                        "BROKEN"};
    // This credential environment has its own PATH, token and client environment. The expected
    // lines show its PATH kept and the other two replaced.
    const Env credential = {"PATH=/usr/bin", "VEXAMOOR_TOKEN=secret2", "VEXAMOOR_TENANT_SLUG=p",
                            "VEXAMOOR_CLIENT_ENVIRONMENT=x"};
    struct Case {
        const char* name;
        runtimeEnvironmentInput in;
        Env want;
    };
    runtimeEnvironmentInput full;
    full.serviceEnvironment = parent;
    full.haveSession = full.haveCredential = true;
    full.credentialEnvironment = credential;
    full.tokenFile = "/run/cred/token";
    // The host ends in two slashes. The expected discovery URL shows them collapsed before
    // "/.well-known/vexamoor" is appended.
    full.host = "https://platform.example//";
    full.tenantSlug = "acme";
    full.workspaceID = "ws-1";

    // Each variant changes one thing in the full input. The expected lines show empty tenant and
    // workspace omitted, and managed switching the client environment from "local" to "sandbox".
    auto no_tenant = full;
    no_tenant.tenantSlug = "";
    no_tenant.workspaceID = "";
    no_tenant.managed = true;
    auto no_credential = full;
    no_credential.haveCredential = false;
    auto no_session = full;
    no_session.haveSession = false;

    // With both a session and a credential, the credential environment is the base. Without either
    // one, the child gets the parent environment minus every token entry and the broken entry.
    const Case cases[] = {
        {"session and credential", full,
         {"PATH=/usr/bin", "VEXAMOOR_TOKEN_FILE=/run/cred/token",
          "VEXAMOOR_DISCOVERY_URL=https://platform.example/.well-known/vexamoor", "VEXAMOOR_CLIENT_ENVIRONMENT=local",
          "VEXAMOOR_TENANT_SLUG=acme", "VEXAMOOR_WORKSPACE_ID=ws-1"}},
        {"empty tenant and workspace, managed", no_tenant,
         {"PATH=/usr/bin", "VEXAMOOR_TOKEN_FILE=/run/cred/token",
          "VEXAMOOR_DISCOVERY_URL=https://platform.example/.well-known/vexamoor",
          "VEXAMOOR_CLIENT_ENVIRONMENT=sandbox"}},
        {"no credential", no_credential, {"PATH=/bin", "VEXAMOOR_TENANT_SLUG=p"}},
        {"no session", no_session, {"PATH=/bin", "VEXAMOOR_TENANT_SLUG=p"}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const Env got = buildRuntimeEnvironment(tc.in);
        EXPECT_EQ(got, tc.want);
        // Whatever the case, the raw token never reaches the child. Only the token file named in
        // the input is passed on.
        EXPECT_FALSE(has_name(got, "VEXAMOOR_TOKEN"));
    }

    // App children get the filtered parent plus the broker URL and app slug under VITE_-prefixed
    // names, and never any token entry.
    const Env app = appEnvironment(parent, "http://127.0.0.1:4000", "orders");
    EXPECT_EQ(app, (Env{"PATH=/bin", "VEXAMOOR_TENANT_SLUG=p", "VITE_VEXAMOOR_DEV_BROKER=http://127.0.0.1:4000",
                        "VITE_VEXAMOOR_DEV_APP=orders"}));
}

TEST(GenerationDigest, HashesModelGenerationAndPathsInOrder) {
    // The digest hashes the model, then "generation:N", then each path, all joined by "|", and
    // prefixes "sha256:" to the hex digest.
    const std::string d = digest("{\"a\":1}", 3, {"apps/x/a.ts", "b"});
    EXPECT_EQ(d, "sha256:" + digest::Sha256::hex("{\"a\":1}|generation:3|apps/x/a.ts|b"));
    // Path order is part of the input, so the same paths in another order give a different digest.
    EXPECT_NE(d, digest("{\"a\":1}", 3, {"b", "apps/x/a.ts"}));
    // An empty model and no paths still hash "|generation:1".
    EXPECT_EQ(digest("", 1, {}), "sha256:" + digest::Sha256::hex("|generation:1"));
}

TEST(DefaultLakehouse, Table) {
    std::vector<lakehouseCatalogEntry> catalog = {
        {"lh-2", "sales", "Sales Data", "sales"},
        {"lh-1", "ops", "Operations", "ops"},
        {"lh-3", "SALES-EU", "sales", "SALES-EU"},
    };
    // Sorting puts "SALES-EU" before "ops", which fits plain byte order of slugs, with upper case
    // first, rather than a case-folded order.
    sortCatalog(catalog);
    ASSERT_EQ(catalog[0].slug, "SALES-EU");
    ASSERT_EQ(catalog[1].slug, "ops");
    struct Case {
        const char* requested;
        const char* want;   // the slug, when chosen
        const char* error;  // the failure's text otherwise
    };
    // A request matches slug, ID or name regardless of case. "Sales" matches both lh-2's slug and
    // lh-3's name, so it is ambiguous. The unmatched "nope\n" is quoted with its newline escaped.
    // An empty request over several entries chooses nothing.
    const Case cases[] = {
        {"OPS", "ops", ""},
        {"lh-1", "ops", ""},
        {"operations", "ops", ""},
        {"sales-eu", "SALES-EU", ""},
        {"Sales", "", "--lakehouse \"Sales\" is ambiguous in the linked Workspace; use a Lakehouse slug or ID"},
        {"nope\n", "", "--lakehouse \"nope\\n\" does not match a Lakehouse in the linked Workspace"},
        {"", "", ""},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.requested);
        auto got = selectDefaultLakehouse(catalog, tc.requested);
        if (*tc.error) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(errs::text(got.error()), tc.error);
            // Ambiguous and unmatched requests both fail with exit code 2.
            EXPECT_EQ(errs::find_exit_code(got.error()), 2);
        } else {
            ASSERT_TRUE(got.ok());
            EXPECT_EQ(got.value(), tc.want);
        }
    }
    // An empty request picks the only Lakehouse when the catalog has one, and gives "" when the
    // catalog is empty.
    EXPECT_EQ(selectDefaultLakehouse({catalog[1]}, "").value(), "ops");
    EXPECT_EQ(selectDefaultLakehouse({}, "").value(), "");
}

TEST(LoopLines, EventsModelAndDiagnostics) {
    struct Case {
        const char* kind;
        const char* state;
        const char* detail;
        bool halted;
        const char* want;  // "" when not printed
    };
    // The rows cover each branch of eventLine's filter, and "" stands for an event that is not
    // printed.
    const Case cases[] = {
        {"app", "starting", "", false, "app shop: starting"},
        {"app", "problem", "exit status 1", false, "app shop: problem (exit status 1)"},
        {"function", "starting", "", false, ""},
        {"function", "problem", "exit status 1", false, ""},
        {"function", "problem", "halted after 5 failures", true, "function shop: problem (halted after 5 failures)"},
        {"function", "ready", "", false, "function shop: ready"},
    };
    for (const Case& tc : cases) {
        const auto got = eventLine(tc.kind, "shop", tc.state, tc.detail, tc.halted);
        EXPECT_EQ(got.value_or(""), tc.want) << tc.kind << " " << tc.state;
    }
    EXPECT_EQ(modelLine(2, 0, 1), "model: 2 app(s), 0 function(s), 1 query");
    EXPECT_EQ(modelLine(0, 3, 0), "model: 0 app(s), 3 function(s), 0 queries");
    EXPECT_EQ(diagnosticLine("error", "app.missing", "apps/x", "no package.json"),
              "diagnostic [error] app.missing apps/x: no package.json");
}

}  // namespace
}  // namespace vexamoor::dev
