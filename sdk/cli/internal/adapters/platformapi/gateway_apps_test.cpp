// Apps, Workspace flow graphs and shortcut grants through the gateway over
// real loopback HTTP against the fake platform: requests, record mapping, the
// time text of Apps, edge decoding by origin, identifier checks and failures.
#include <gtest/gtest.h>

#include "adapters/httpclient/client.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/gateway_testutil.h"
#include "clierr/clierr.h"
#include "testsupport/fakeplatform/fake_platform.h"

namespace vexamoor::platformapi {
namespace {
namespace gateway_apps {

using testsupport::Exchange;
using testsupport::FakePlatform;

const char* kToken = "token-apps";
const char* kWs = "3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d";
const char* kApp = "a0000000-6b0d-4c55-9a2e-1d2f3a4b5c6d";  // the fake's App of kWs
const char* kLh = "9b2e1c3d-4a5f-4b6c-8d7e-0f1a2b3c4d5e";
const char* kSrc = "5c4b3a29-1807-4f6e-9d5c-4b3a29180716";
// An origin with a query string, which client_with rejects as not an absolute HTTP(S) URL.
const char* kBadOrigin = "https://h.example?x=1";

// The constructor seeds an accepted token, one workspace and two lakehouses in it. kLh is the
// consuming lakehouse, and kSrc is a source with the single schema "pub".
struct AppsFixture : testutil::StrictPlatformTest {
    std::unique_ptr<httpclient::Client> http = httpclient::New(std::chrono::seconds(10));
    // The same HTTP client fills all three of the gateway's constructor arguments.
    Gateway gw{*http, *http, *http};
    ctx::Context c = ctx::Context::background();

    AppsFixture() {
        platform.accept_token(kToken);
        platform.add_workspace({kWs, "finance", "Finance", "money", 3});
        platform.add_lakehouse({kLh, "sales", "sales", kWs, "finance", "", 2, {"raw", "gold"}});
        platform.add_lakehouse({kSrc, "shared", "shared", kWs, "finance", "", 1, {"pub"}});
    }

    // Answers "GET path" with one JSON body.
    void script(const std::string& path, const std::string& body) {
        // The loops call this again on the same path and expect the newest body to be served each
        // time.
        platform.handle("GET", path, [body](Exchange& ex) {
            ex.respond(200, {{"Content-Type", "application/json"}}, body);
        });
    }

    // target includes the query string, unlike path, so the tests use it to check paging and
    // filter parameters.
    std::string last_target() { return platform.server().requests().back().target; }
};

using testutil::expect_failure;

TEST_F(AppsFixture, ListAndReadApps) {
    auto all = gw.ListApps(c, platform.url(), kToken, "", 0, 50);
    ASSERT_TRUE(all.ok()) << all.error()->message();
    // With no workspace filter, the query carries only page and size.
    EXPECT_EQ(last_target(), "/api/apps?page=0&size=50");
    ASSERT_EQ(all->Items.size(), 1u);
    const ports::App& a = all->Items[0];
    EXPECT_EQ(a.ID, kApp);
    EXPECT_EQ(a.Name, "finance-dashboard");
    EXPECT_EQ(a.WorkspaceID, kWs);
    EXPECT_EQ(a.WorkspaceName, "finance");
    EXPECT_EQ(a.Kind, "source");
    EXPECT_EQ(a.PublicationState, "unpublished");
    // The fake's UpdatedAt shows the listing format: six microsecond digits and "+00:00" for UTC.
    EXPECT_EQ(a.UpdatedAt, "2024-01-02T03:04:05.123456+00:00");
    EXPECT_EQ(a.PublishedAt, "");
    EXPECT_EQ(a.PublishedAppID, "");
    EXPECT_EQ(a.BuildFinishedAt, "");
    EXPECT_EQ(all->Total, 1);

    // An upper-case filter goes out lower-cased. Page 2 has no items, but the page number is
    // echoed back.
    auto mine = gw.ListApps(c, platform.url(), kToken, "3F1C2A8E-6B0D-4C55-9A2E-1D2F3A4B5C6D", 2, 10);
    ASSERT_TRUE(mine.ok());
    EXPECT_EQ(last_target(), std::string("/api/apps?page=2&size=10&workspace_id=") + kWs);
    EXPECT_TRUE(mine->Items.empty());
    EXPECT_EQ(mine->Page, 2);

    auto one = gw.App(c, platform.url(), kToken, kApp);
    ASSERT_TRUE(one.ok()) << one.error()->message();
    EXPECT_EQ(platform.server().requests().back().path, std::string("/api/apps/") + kApp);
    EXPECT_EQ(one->ItemID, "apps/finance-dashboard");
    EXPECT_EQ(one->EntryPath, "app.py");

    // Using the workspace id as an App id gets a 404, surfaced as code 4 with the server's reason.
    auto missing = gw.App(c, platform.url(), kToken, kWs);
    expect_failure(missing.error(), 4, "resource not found: Not Found");
    // A 200 with a text/plain body has no decoded JSON, so the listing fails with code 1.
    platform.override_route("GET", "/api/apps", 200, "not json", {{"Content-Type", "text/plain"}});
    expect_failure(gw.ListApps(c, platform.url(), kToken, "", 1, 50).error(), 1, "the server returned HTTP 200");
}

TEST_F(AppsFixture, AppRecordCarriesEveryFieldAndTimeText) {
    const std::string path = std::string("/api/apps/") + kApp;
    // The body adds fields the record does not keep, such as created_at and spec_data, and uses an
    // unknown build_status.
    script(path, std::string(R"({"id":")") + kApp + R"(","name":"n","workspace_id":")" + kWs +
                     R"(","created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-03T06:05:06.12+02:00",)"
                     R"("item_id":"i","description":"d","workspace_name":"w","kind":"vite","entry_path":"e",)"
                     R"("publication_state":"published","published_app_id":"11111111-2222-4333-8444-555555555555",)"
                     R"("published_host":"h.example","published_url":"https://h.example/","publication_id":)"
                     R"("22222222-2222-4333-8444-555555555555","deployment_manifest_id":)"
                     R"("33333333-2222-4333-8444-555555555555","published_at":"2025-01-03T04:05:06.0000005Z",)"
                     R"("published_source_sha":"abc","build_id":"44444444-2222-4333-8444-555555555555",)"
                     R"("build_status":"something-new","build_error_summary":"oops",)"
                     R"("build_finished_at":"2025-01-03T04:05:06.999999999-05:30","spec_data":{"x":1}})");
    auto a = gw.App(c, platform.url(), kToken, kApp);
    ASSERT_TRUE(a.ok()) << a.error()->message();
    // In the expected record, published_at ".0000005" truncates to zero microseconds, so no
    // fraction is written. build_finished_at ".999999999" truncates to ".999999" and does not
    // round up to the next second.
    ports::App want{kApp, "n", "i", kWs, "d", "2025-01-03T06:05:06.120000+02:00", "w", "vite", "e", "published",
                    "11111111-2222-4333-8444-555555555555", "h.example", "https://h.example/",
                    "22222222-2222-4333-8444-555555555555", "33333333-2222-4333-8444-555555555555",
                    "2025-01-03T04:05:06+00:00", "abc", "44444444-2222-4333-8444-555555555555", "something-new",
                    "oops", "2025-01-03T04:05:06.999999-05:30"};
    // Comparing compact JSON checks every field at once, in one assertion.
    EXPECT_EQ(json::compact(json::to_json(*a)), json::compact(json::to_json(want)));

    // The time text: microseconds cut, not rounded; UTC written +00:00.
    const std::pair<const char*, const char*> times[] = {
        {"2025-01-03T04:05:06.123456789Z", "2025-01-03T04:05:06.123456+00:00"},
        {"2025-01-03T04:05:06Z", "2025-01-03T04:05:06+00:00"},
        {"2025-01-03T04:05:06.000001+00:00", "2025-01-03T04:05:06.000001+00:00"},
        {"0999-12-31T23:59:59.5-12:00", "0999-12-31T23:59:59.500000-12:00"},
    };
    for (const auto& [in, want_text] : times) {
        // Each body has only the required fields, so optional enums and times must come back
        // empty.
        script(path, std::string(R"({"id":")") + kApp + R"(","name":"n","workspace_id":")" + kWs +
                         R"(","created_at":"2025-01-01T00:00:00Z","updated_at":")" + in + "\"}");
        auto t = gw.App(c, platform.url(), kToken, kApp);
        ASSERT_TRUE(t.ok()) << in;
        EXPECT_EQ(t->UpdatedAt, want_text) << in;
        EXPECT_EQ(t->Kind, "");
        EXPECT_EQ(t->PublishedAt, "");
    }
}

// Every call here fails an argument check. Each must give exit code 2 and the exact message, and
// none may send a request.
TEST_F(AppsFixture, ChecksComeBeforeAnyRequestInOrder) {
    const size_t before = platform.server().request_count();
    // The two inputs differ only in the source lakehouse id. The fields are source lakehouse id,
    // schema, table and alias.
    const ports::ShortcutGrantCreate bad_source{"not-a-uuid", "raw", "orders", "o"};
    const ports::ShortcutGrantCreate good{kSrc, "raw", "orders", "o"};
    const struct {
        const char* name;
        errs::Error err;
        const char* message;
    } cases[] = {
        {"origin before workspace", gw.ListApps(c, kBadOrigin, kToken, "12", 1, 50).error(),
         "platform host \"https://h.example?x=1\" is not an absolute HTTP(S) URL"},
        {"list workspace", gw.ListApps(c, platform.url(), kToken, "12", 1, 50).error(),
         "workspace id \"12\" is not a UUID"},
        {"app before origin", gw.App(c, kBadOrigin, kToken, "x").error(), "app id \"x\" is not a UUID"},
        {"app origin", gw.App(c, kBadOrigin, kToken, kApp).error(),
         "platform host \"https://h.example?x=1\" is not an absolute HTTP(S) URL"},
        {"flow graph", gw.WorkspaceFlowGraph(c, kBadOrigin, kToken, "w").error(), "workspace id \"w\" is not a UUID"},
        {"list grants", gw.ListShortcutGrants(c, kBadOrigin, kToken, "l").error(),
         "lakehouse id \"l\" is not a UUID"},
        {"create: lakehouse first", gw.CreateShortcutGrant(c, kBadOrigin, kToken, "l", bad_source).error(),
         "lakehouse id \"l\" is not a UUID"},
        {"create: source lakehouse", gw.CreateShortcutGrant(c, kBadOrigin, kToken, kLh, bad_source).error(),
         "source lakehouse id \"not-a-uuid\" is not a UUID"},
        {"create: origin last", gw.CreateShortcutGrant(c, kBadOrigin, kToken, kLh, good).error(),
         "platform host \"https://h.example?x=1\" is not an absolute HTTP(S) URL"},
        {"delete: lakehouse first", gw.DeleteShortcutGrant(c, kBadOrigin, kToken, "l", "g").error(),
         "lakehouse id \"l\" is not a UUID"},
        {"delete: grant", gw.DeleteShortcutGrant(c, kBadOrigin, kToken, kLh, "g").error(),
         "shortcut grant id \"g\" is not a UUID"},
    };
    for (const auto& cs : cases) {
        // The error must exist before its message is read.
        ASSERT_TRUE(cs.err) << cs.name;
        EXPECT_EQ(cs.err->message(), cs.message) << cs.name;
        EXPECT_EQ(clierr::ExitCode(cs.err), 2) << cs.name;
    }
    // An unchanged request count shows that every check ran before the network.
    EXPECT_EQ(platform.server().request_count(), before);
}

// The fake's graph for kWs has four nodes and five edges. The first edge is observed and the
// second is declared.
TEST_F(AppsFixture, FlowGraphFromTheFake) {
    auto g = gw.WorkspaceFlowGraph(c, platform.url(), kToken, kWs);
    ASSERT_TRUE(g.ok()) << g.error()->message();
    EXPECT_EQ(platform.server().requests().back().path, std::string("/api/workspaces/") + kWs + "/flow-graph");
    ASSERT_EQ(g->Nodes.size(), 4u);
    EXPECT_EQ(g->Nodes[0].Kind, "app");
    EXPECT_EQ(g->Nodes[0].SchemaName, "");
    EXPECT_EQ(g->Nodes[2].SchemaName, "gold");
    ASSERT_EQ(g->Edges.size(), 5u);
    const ports::FlowEdge& observed = g->Edges[0];
    EXPECT_EQ(observed.Origin, "observed");
    // The observed source text embeds the lakehouse id with Lakehouse, schema and table names, and
    // the target names the App.
    EXPECT_EQ(observed.Source, std::string("s3://") + kLh + ".sales.raw.events");
    EXPECT_EQ(observed.Target, std::string("app:") + kApp);
    // An empty concatenation proves all three declared-only fields are empty.
    EXPECT_EQ(observed.Kind + observed.FromID + observed.ToID, "");
    const ports::FlowEdge& declared = g->Edges[1];
    EXPECT_EQ(declared.Origin, "declared");
    EXPECT_EQ(declared.Kind, "fk");
    EXPECT_EQ(declared.FromID, "table:sales.gold.events");
    EXPECT_EQ(declared.ToID, "table:sales.raw.events");
    EXPECT_EQ(declared.Source + declared.Target, "");

    // The lakehouse id used as a workspace id gets a 404.
    expect_failure(gw.WorkspaceFlowGraph(c, platform.url(), kToken, kLh).error(), 4,
                   "resource not found: Not Found");
}

TEST_F(AppsFixture, FlowGraphEdgesAreDecodedByOrigin) {
    const std::string path = std::string("/api/workspaces/") + kWs + "/flow-graph";
    const std::string declared = R"({"origin":"declared","kind":"fk","from_id":"a","to_id":"b"})";
    // This observed edge has no "target", so later checks see Target as "". Its extra fields must
    // still decode.
    const std::string observed =
        R"({"origin":"observed","id":"e1","run_id":"r","run_count":2,"event_time":"2025-01-01T00:00:00Z",)"
        R"("first_seen_at":"2025-01-01T00:00:00Z","source":"s","execution_id":"11111111-2222-4333-8444-555555555555"})";
    const std::string unknown = "the server returned an unknown Flow graph edge origin";
    const std::string invalid = "the server returned an invalid Flow graph edge";
    const std::string bad_declared = "the server returned an invalid declared Flow graph edge";
    const std::string bad_observed = "the server returned an invalid observed Flow graph edge";
    const struct {
        std::string edges;
        std::string failure;  // "" when the graph maps
        // The number of mapped edges expected when failure is "".
        size_t count;
    } cases[] = {
        {"[]", "", 0},
        {"[" + declared + "," + observed + "]", "", 2},
        {"[" + declared + R"(,{"origin":"Declared","kind":"fk","from_id":"a","to_id":"b"})" + "]", unknown, 0},
        {"[" + declared + ",null]", unknown, 0},
        {R"([{"kind":"fk","from_id":"a","to_id":"b"}])", unknown, 0},
        {R"([{"origin":null}])", unknown, 0},
        {R"([{"origin":""}])", unknown, 0},
        {R"([{"origin":"inferred"}])", unknown, 0},
        {"[7]", invalid, 0},
        {R"([["declared"]])", invalid, 0},
        {R"([{"origin":5}])", invalid, 0},
        {R"([{"origin":"declared","kind":"fk","from_id":1,"to_id":"b"}])", bad_declared, 0},
        {R"([{"origin":"observed","id":"e","run_id":"r","run_count":"2","event_time":"2025-01-01T00:00:00Z","first_seen_at":"2025-01-01T00:00:00Z"}])",
         bad_observed, 0},
        {R"([{"origin":"observed","id":"e","run_id":"r","run_count":2,"event_time":"yesterday","first_seen_at":"2025-01-01T00:00:00Z"}])",
         bad_observed, 0},
        {R"([{"origin":"observed","id":"e","run_id":"r","run_count":2,"event_time":"2025-01-01T00:00:00Z","first_seen_at":"2025-01-01T00:00:00Z","execution_id":"nope"}])",
         bad_observed, 0},
    };
    // A mapping case checks only the edge count. A failing case needs code 1 and the same text
    // both as the message and as the safe message.
    for (const auto& cs : cases) {
        script(path, R"({"nodes":[],"edges":)" + cs.edges + "}");
        auto g = gw.WorkspaceFlowGraph(c, platform.url(), kToken, kWs);
        if (cs.failure.empty()) {
            ASSERT_TRUE(g.ok()) << cs.edges << ": " << g.error()->message();
            EXPECT_TRUE(g->Nodes.empty());
            ASSERT_EQ(g->Edges.size(), cs.count) << cs.edges;
            continue;
        }
        ASSERT_FALSE(g.ok()) << cs.edges;
        expect_failure(g.error(), 1, cs.failure);
        EXPECT_EQ(*errs::find_safe_message(g.error()), cs.failure);
    }
    // A node carrying an unmapped "state" object, and an observed edge with no target, still map.
    script(path, R"({"nodes":[{"id":"n","kind":"table","label":"t","state":{"running_now":true}}],"edges":[)" +
                     observed + "]}");
    auto g = gw.WorkspaceFlowGraph(c, platform.url(), kToken, kWs);
    ASSERT_TRUE(g.ok());
    ASSERT_EQ(g->Edges.size(), 1u);
    EXPECT_EQ(g->Edges[0].Target, "");
    EXPECT_EQ(g->Nodes[0].Label, "t");
}

TEST_F(AppsFixture, ShortcutGrantLifecycle) {
    const std::string grants = std::string("/api/lakehouses/") + kLh + "/shortcut-grants";
    // The consuming lakehouse starts with no grants.
    auto none = gw.ListShortcutGrants(c, platform.url(), kToken, kLh);
    ASSERT_TRUE(none.ok()) << none.error()->message();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(last_target(), grants);

    auto made = gw.CreateShortcutGrant(c, platform.url(), kToken, kLh, {kSrc, "pub", "orders", "shared_orders"});
    ASSERT_TRUE(made.ok()) << made.error()->message();
    const auto req = platform.server().requests().back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, grants);
    // The body holds the alias, the source id and a one-element tables list; nothing else is sent.
    EXPECT_EQ(req.body, std::string(R"({"alias":"shared_orders","source_lakehouse_id":")") + kSrc +
                            R"(","tables":[{"source_schema":"pub","source_table":"orders"}]})");
    EXPECT_EQ(made->Alias, "shared_orders");
    EXPECT_EQ(made->SourceLakehouseID, kSrc);
    // The source workspace id comes back from the server, since the request never sends it. Both
    // lakehouses were seeded in kWs.
    EXPECT_EQ(made->SourceWorkspaceID, kWs);
    // Mode and status are set by the server, and no consumer user is assigned, so
    // ConsumerTenantUserID is "".
    EXPECT_EQ(made->Mode, "read");
    EXPECT_EQ(made->Status, "active");
    EXPECT_EQ(made->ConsumerTenantUserID, "");
    ASSERT_EQ(made->Tables.size(), 1u);
    EXPECT_EQ(made->Tables[0].SourceSchema, "pub");
    EXPECT_EQ(made->Tables[0].SourceTable, "orders");

    auto dup = gw.CreateShortcutGrant(c, platform.url(), kToken, kLh, {kSrc, "pub", "orders", "shared_orders"});
    EXPECT_FALSE(dup.ok()) << "an alias is unique per consuming Lakehouse";

    auto listed = gw.ListShortcutGrants(c, platform.url(), kToken, kLh);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].ID, made->ID);

    EXPECT_TRUE(gw.DeleteShortcutGrant(c, platform.url(), kToken, kLh, made->ID).ok());
    EXPECT_EQ(platform.server().requests().back().target, grants + "/" + made->ID);
    // A second delete of the same grant gets 404, code 4.
    expect_failure(gw.DeleteShortcutGrant(c, platform.url(), kToken, kLh, made->ID).error(), 4,
                   "resource not found: Not Found");
    // The earlier delete left the list empty.
    EXPECT_TRUE(gw.ListShortcutGrants(c, platform.url(), kToken, kLh)->empty());

    // A delete answered 200 is not the platform's success.
    platform.override_route("DELETE", grants + "/" + made->ID, 200, "{}");
    expect_failure(gw.DeleteShortcutGrant(c, platform.url(), kToken, kLh, made->ID).error(), 1,
                   "the server returned HTTP 200");
    // Created is only 201 with its body.
    platform.override_route("POST", grants, 200, "{}");
    expect_failure(gw.CreateShortcutGrant(c, platform.url(), kToken, kLh, {kSrc, "pub", "t", "a"}).error(), 1,
                   "the server returned HTTP 200");
}

TEST_F(AppsFixture, ShortcutGrantMapping) {
    const std::string grants = std::string("/api/lakehouses/") + kLh + "/shortcut-grants";
    // The grant body carries fields the record drops, such as consuming_lakehouse_id, the
    // destination workspace and the timestamps. Its mode and status are values chosen only for
    // this test.
    const std::string grant =
        std::string(R"({"id":"66666666-2222-4333-8444-555555555555","alias":"x","tables":[],)") +
        R"("source_lakehouse_id":")" + kSrc + R"(","source_workspace_id":")" + kWs + R"(","consuming_lakehouse_id":")" +
        kLh + R"(","destination_workspace_id":")" + kWs +
        R"(","mode":"read_write","status":"someday","owner_tenant_user_id":"77777777-2222-4333-8444-555555555555",)"
        R"("consumer_tenant_user_id":"88888888-2222-4333-8444-555555555555","created_at":"2025-01-01T00:00:00Z",)"
        R"("updated_at":"2025-01-01T00:00:00Z","revoked_at":null})";
    script(grants, R"({"grants":[)" + grant + "]}");
    auto g = gw.ListShortcutGrants(c, platform.url(), kToken, kLh);
    ASSERT_TRUE(g.ok()) << g.error()->message();
    ASSERT_EQ(g->size(), 1u);
    const ports::ShortcutGrant& s = (*g)[0];
    EXPECT_TRUE(s.Tables.empty());
    EXPECT_EQ(s.Mode, "read_write");
    EXPECT_EQ(s.Status, "someday");
    EXPECT_EQ(s.OwnerTenantUserID, "77777777-2222-4333-8444-555555555555");
    EXPECT_EQ(s.ConsumerTenantUserID, "88888888-2222-4333-8444-555555555555");

    script(grants, R"({"grants":[]})");
    auto empty = gw.ListShortcutGrants(c, platform.url(), kToken, kLh);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    // The id "bad" makes the call result not ok. The gateway then takes the network_failure branch
    // and reports code 6, not a decode message.
    script(grants, R"({"grants":[{"id":"bad"}]})");
    expect_failure(gw.ListShortcutGrants(c, platform.url(), kToken, kLh).error(), 6,
                   "could not reach the VexaMoor platform");
}

}  // namespace gateway_apps
}  // namespace
}  // namespace vexamoor::platformapi
