// The gateway over real loopback HTTP against the fake platform: origins,
// identifier checks, bearer headers, discovery, listings and the failure
// mapping of every kind of answer.
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/gateway_testutil.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "adapters/httpclient/client.h"
#include "clierr/clierr.h"
#include "text/text.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "testsupport/http_server.h"
#include "testsupport/waits.h"

namespace vexamoor::platformapi {
namespace {
namespace gateway {

using testsupport::FakePlatform;
using testsupport::HeaderList;

const char* kToken = "token-abc";
const char* kWs = "3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d";
const char* kLh = "9b2e1c3d-4a5f-4b6c-8d7e-0f1a2b3c4d5e";

struct Fixture : testutil::StrictPlatformTest {
    std::unique_ptr<httpclient::Client> http = httpclient::New(std::chrono::seconds(10));
    Gateway gw{*http, *http, *http};
    ctx::Context c = ctx::Context::background();

    Fixture() {
        platform.accept_token(kToken);
        platform.add_workspace({kWs, "finance", "Finance", "money", 3});
        platform.add_lakehouse({kLh, "sales", "sales", kWs, "finance", "", 2, {"raw", "gold"}});
    }
};

// Strict mode: surprises on either side are reported, served requests and
// used scripts are not, and a lenient fake reports nothing.
TEST(FakePlatformStrictMode, ReportsUnexpectedRequestsAndUnusedScripts) {
    auto http = httpclient::New(std::chrono::seconds(10));
    Gateway gw{*http, *http, *http};
    const auto c = ctx::Context::background();
    for (bool strict : {true, false}) {
        FakePlatform platform;
        platform.set_strict(strict);
        platform.accept_token(kToken);
        platform.override_route("GET", "/api/workspaces", 200, R"({"items":[],"page":1,"pages":1,"size":50,"total":0})");
        platform.override_route("GET", "/api/lakehouses", 500, "{}");
        platform.override_route("DELETE", "/api/lakehouses/" + std::string(kLh), 204, "");
        platform.override_route("DELETE", "/api/lakehouses/" + std::string(kLh), 204, "");  // replaces an unused one
        EXPECT_TRUE(gw.ListWorkspaces(c, platform.url(), kToken, 1, 50).ok());
        EXPECT_TRUE(gw.DeleteLakehouse(c, platform.url(), kToken, kLh).ok());
        EXPECT_TRUE(gw.Discover(c, platform.url()).ok());  // the fake's own route
        EXPECT_FALSE(gw.Lakehouse(c, platform.url("/elsewhere"), kToken, kLh).ok());
        const std::vector<std::string> want =
            strict ? std::vector<std::string>{"scripted answer replaced before use DELETE /api/lakehouses/" + std::string(kLh),
                                              "unexpected request GET /elsewhere/api/lakehouses/" + std::string(kLh),
                                              "unused scripted answer GET /api/lakehouses"}
                   : std::vector<std::string>{};
        EXPECT_EQ(platform.strict_failures(), want) << (strict ? "strict" : "lenient");
    }
}

TEST(Origin, Normalisation) {
    struct Case {
        const char* in;
        const char* out;  // "" for a failure
    };
    const Case cases[] = {
        {"example.com/", "https://example.com"},
        {"http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
        {"https://h.example/base/", "https://h.example/base"},
        {"  https://h.example  ", "https://h.example"},
        {"https://user@h.example", ""},
        {"https://h.example?x=1", ""},
        {"https://h.example#f", ""},
        {"https://h.example:port", ""},
    };
    for (const auto& cs : cases) {
        auto r = normalize_origin(cs.in);
        if (*cs.out == 0) {
            EXPECT_FALSE(r.ok()) << cs.in << " gave " << (r.ok() ? *r : "");
        } else {
            ASSERT_TRUE(r.ok()) << cs.in << ": " << r.error()->message();
            EXPECT_EQ(*r, cs.out);
        }
    }
    // The refusal names the host as normalised, a password left out of it
    // whether the rest parses or not.
    const std::pair<const char*, const char*> refusals[] = {
        {"https://user@h.example", "https://user@h.example"},
        {"http://alice:S3cretPW@127.0.0.1:9", "http://alice:***@127.0.0.1:9"},
        {"alice:S3cretPW@h.example/", "https://alice:***@h.example"},
        {"http://alice:S3cretPW@127.0.0.1:x", "http://alice:***@127.0.0.1:x"},
        {"https://alice:S3cretPW@h.example/a?b", "https://alice:***@h.example/a?b"},
    };
    for (const auto& [in, shown] : refusals) {
        auto r = normalize_origin(in);
        ASSERT_FALSE(r.ok()) << in;
        EXPECT_EQ(r.error()->message(), "platform host " + text::quote(shown) + " is not an absolute HTTP(S) URL");
    }
}

TEST(Identifiers, AcceptedFormsAndRefusals) {
    EXPECT_EQ(parse_uuid_arg("URN:UUID:3F1C2A8E-6B0D-4C55-9A2E-1D2F3A4B5C6D", "workspace")->str(), kWs);
    auto bad = parse_uuid_arg("12", "workspace");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error()->message(), "workspace id \"12\" is not a UUID");
    EXPECT_EQ(clierr::ExitCode(bad.error()), 2);
    EXPECT_EQ(*errs::find_safe_message(bad.error()), "");
}

TEST_F(Fixture, DiscoveryAgainstTheTrustedHost) {
    auto d = gw.Discover(c, platform.url() + "/");
    ASSERT_TRUE(d.ok()) << d.error()->message();
    EXPECT_EQ(d->ControlPlane, platform.url());
    EXPECT_EQ(d->Git, platform.url() + "/git");
    EXPECT_FALSE(d->Synthesized);
    EXPECT_FALSE(platform.server().requests().back().has_header("Authorization"));

    platform.override_route("GET", "/.well-known/vexamoor", 200, R"({"issuer":"https://evil.example"})");
    auto mismatch = gw.Discover(c, platform.url());
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error()->message(), "platform discovery issuer does not match the trusted host");
    EXPECT_EQ(clierr::ExitCode(mismatch.error()), 3);

    platform.override_route("GET", "/.well-known/vexamoor", 404, "");
    auto synth = gw.Discover(c, platform.url());
    ASSERT_TRUE(synth.ok());
    EXPECT_TRUE(synth->Synthesized);
    EXPECT_EQ(synth->Git, platform.url() + "/git");
}

TEST_F(Fixture, ListWorkspacesSendsBearerAndFreshRequestIds) {
    auto p = gw.ListWorkspaces(c, platform.url(), kToken, 1, 100);
    ASSERT_TRUE(p.ok()) << p.error()->message();
    ASSERT_EQ(p->Items.size(), 1u);
    EXPECT_EQ(p->Items[0].ID, kWs);
    EXPECT_EQ(p->Items[0].Members, 3);
    EXPECT_EQ(p->Total, 1);
    ASSERT_TRUE(gw.ListWorkspaces(c, platform.url(), kToken, 1, 100).ok());
    auto reqs = platform.server().requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/api/workspaces?page=1&size=100");
    EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_TRUE(uuid::is_canonical(reqs[0].header("X-Request-ID")));
    EXPECT_NE(reqs[0].header("X-Request-ID"), reqs[1].header("X-Request-ID"));

    auto unauth = gw.ListWorkspaces(c, platform.url(), "wrong", 1, 100);
    EXPECT_EQ(unauth.error()->message(), "not authenticated -- run `vexamoor auth login`: Not authenticated");
    EXPECT_EQ(clierr::ExitCode(unauth.error()), 3);
}

TEST_F(Fixture, TransportFailuresAreNetworkFailures) {
    platform.server().stop();
    auto r = gw.ListWorkspaces(c, platform.url(), kToken, 1, 100);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error()->message(), "could not reach the VexaMoor platform");
    EXPECT_EQ(clierr::ExitCode(r.error()), 6);
    EXPECT_EQ(*errs::find_safe_message(r.error()), r.error()->message());
}

TEST_F(Fixture, AnswerMappingOverLoopback) {
    const std::string dash = " \xE2\x80\x94 ";
    auto rejection = [&](const std::string& kind, const std::string& code, const std::string& corr) {
        const std::string msg = "rejected: The push would replace remote history" + dash + "where: Workspace" + dash +
                                "fix: Fetch first." + dash + "more: vexamoor explain " + code + dash +
                                "correlation: " + corr + " [code=" + code + "]";
        return R"({"error":{"code":")" + code + R"(","message":")" + msg + R"(","kind":")" + kind +
               R"(","correlation_id":")" + corr + R"("}})";
    };
    struct Case {
        const char* name;
        int status;
        std::string body;
        HeaderList headers;
        int code;
        std::string message;  // "" to skip
    };
    const HeaderList json = {{"Content-Type", "application/json"}};
    const std::vector<Case> cases = {
        {"200 without json type", 200, R"({"items":[]})", {{"Content-Type", "text/plain"}}, 1,
         "the server returned HTTP 200"},
        {"json content type", 200, R"({"items":[],"page":1,"pages":0,"size":100,"total":0})",
         {{"Content-Type", "application/problem+json; charset=utf-8"}}, 0, ""},
        {"upper-case type is not taken as json", 200, R"({"items":[],"page":1,"pages":0,"size":100,"total":0})",
         {{"Content-Type", "APPLICATION/JSON"}}, 1, "the server returned HTTP 200"},
        {"missing content type", 200, R"({"items":[]})", {}, 1, "the server returned HTTP 200"},
        {"undecodable success body", 200, R"({"items":"nope"})", json, 6, "could not reach the VexaMoor platform"},
        {"404 detail", 404, R"({"detail":"no such thing"})", json, 4, "resource not found: no such thing"},
        {"422 list detail", 422, R"({"detail":[{"msg":"x"}]})", json, 2, "the server rejected the request"},
        {"empty message wins", 400, R"({"message":"","detail":"d"})", json, 2, "the server rejected the request"},
        {"403", 403, "", json, 5, "permission denied for this operation"},
        {"503", 503, "", json, 6, "the VexaMoor platform is temporarily unavailable"},
        {"500", 500, "", json, 1, "the server returned HTTP 500"},
        {"409 idempotency", 409, R"({"error":{"code":"IDEMPOTENCY_KEY_REUSED"}})", json, 1,
         "idempotency key conflict: this key was already used for a different request; retry the original request "
         "unchanged, or use a new --idempotency-key for the new request [code=IDEMPOTENCY_KEY_REUSED]"},
        {"409 empty", 409, "", json, 1,
         "the server returned HTTP 409 without a usable rejection; retry once, then contact VexaMoor support if it "
         "persists"},
        {"conflict rejection", 409, rejection("conflict", "git_non_fast_forward", "c-1"), json, 1, ""},
        {"conflict with another code", 400, rejection("conflict", "not_a_git_code", "c-1"), json, 2, ""},
        {"catalogue kind mismatch", 400, rejection("limit", "git_non_fast_forward", "c-1"), json, 2, ""},
        {"authorization on 401", 401, rejection("authorization", "git_ref_not_allowed", "c-1"), json, 3, ""},
        {"authorization on 403", 403, rejection("authorization", "git_ref_not_allowed", "c-1"), json, 5, ""},
        {"internal on 503", 503, rejection("internal", "git_internal_error", "c-1"), json, 6, ""},
        {"bad correlation", 400, rejection("limit", "git_size_limit", "a/b"), json, 2, ""},
    };
    for (const auto& cs : cases) {
        platform.override_route("GET", "/api/workspaces", cs.status, cs.body, cs.headers);
        auto r = gw.ListWorkspaces(c, platform.url(), kToken, 1, 100);
        if (cs.code == 0) {
            EXPECT_TRUE(r.ok()) << cs.name;
            continue;
        }
        ASSERT_FALSE(r.ok()) << cs.name;
        EXPECT_EQ(clierr::ExitCode(r.error()), cs.code) << cs.name;
        if (!cs.message.empty()) {
            EXPECT_EQ(r.error()->message(), cs.message) << cs.name;
        }
    }
    // A rejection the platform vouches for is shown as sent, publicly.
    platform.override_route("GET", "/api/workspaces", 409, rejection("conflict", "git_conflict", "c-9"), json);
    auto r = gw.ListWorkspaces(c, platform.url(), kToken, 1, 100);
    EXPECT_EQ(*errs::find_safe_message(r.error()), r.error()->message());
    EXPECT_NE(r.error()->message().find("[code=git_conflict]"), std::string::npos);
}

TEST_F(Fixture, LakehouseOperations) {
    auto page = gw.ListLakehouses(c, platform.url(), kToken, "", 0, 50);
    ASSERT_TRUE(page.ok()) << page.error()->message();
    ASSERT_EQ(page->Items.size(), 1u);
    EXPECT_EQ(page->Items[0].ID, kLh);
    EXPECT_EQ(page->Items[0].SchemaCount, 2);
    EXPECT_EQ(platform.server().requests().back().target, "/api/lakehouses?page=0&size=50");
    ASSERT_TRUE(gw.ListLakehouses(c, platform.url(), kToken, std::string(kWs), 2, 100).ok());
    EXPECT_EQ(platform.server().requests().back().target, std::string("/api/lakehouses?page=2&size=100&workspace_id=") + kWs);

    auto created = gw.CreateLakehouse(c, platform.url(), kToken, {"bronze", kWs, ""});
    ASSERT_TRUE(created.ok()) << created.error()->message();
    EXPECT_EQ(created->Name, "bronze");
    EXPECT_EQ(created->WorkspaceName, "finance");
    EXPECT_EQ(platform.server().requests().back().body,
              std::string(R"({"description":"","name":"bronze","workspace_id":")") + kWs + "\"}");

    auto one = gw.Lakehouse(c, platform.url(), kToken, "9B2E1C3D-4A5F-4B6C-8D7E-0F1A2B3C4D5E");
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(platform.server().requests().back().path, std::string("/api/lakehouses/") + kLh);
    auto schemas = gw.LakehouseSchemas(c, platform.url(), kToken, kLh, 100);
    ASSERT_TRUE(schemas.ok());
    ASSERT_EQ(schemas->size(), 2u);
    EXPECT_EQ((*schemas)[1].Name, "gold");
    EXPECT_EQ(platform.server().requests().back().target, std::string("/api/lakehouses/") + kLh + "/schemas?size=100");

    EXPECT_TRUE(gw.DeleteLakehouse(c, platform.url(), kToken, kLh).ok());
    auto gone = gw.Lakehouse(c, platform.url(), kToken, kLh);
    EXPECT_EQ(gone.error()->message(), "resource not found: Not Found");
    EXPECT_EQ(clierr::ExitCode(gone.error()), 4);

    // Checks come before any request, in order.
    const size_t before = platform.server().request_count();
    auto bad = gw.CreateLakehouse(c, "https://h?x", kToken, {"x", "12", ""});
    EXPECT_EQ(bad.error()->message(), "workspace id \"12\" is not a UUID");
    auto origin_first = gw.ListLakehouses(c, "https://h?x", kToken, "12", 1, 50);
    EXPECT_EQ(origin_first.error()->message(), "platform host \"https://h?x\" is not an absolute HTTP(S) URL");
    EXPECT_EQ(platform.server().request_count(), before);

    platform.override_route("DELETE", std::string("/api/lakehouses/") + kLh, 200, "{}");
    auto ok200 = gw.DeleteLakehouse(c, platform.url(), kToken, kLh);
    EXPECT_EQ(ok200.error()->message(), "the server returned HTTP 200");
}

TEST_F(Fixture, SuccessAnswersThatNameNothingAreMalformed) {
    // A null answer must not read as an empty listing, nor a record without
    // its id as the all-zero UUID.
    const std::string lakehouse = std::string("/api/lakehouses/") + kLh;
    const std::string workspace = std::string("/api/workspaces/") + kWs;
    const std::string no_id = R"({"name":"sales","slug":"sales","workspace_id":")" + std::string(kWs) + "\"}";
    struct Case {
        const char* name;
        std::string method, path;
        int status;
        std::string body;
        std::function<errs::Error()> call;
    };
    const std::vector<Case> cases = {
        {"null listing", "GET", "/api/lakehouses", 200, " null\n",
         [&] { return gw.ListLakehouses(c, platform.url(), kToken, "", 1, 100).error(); }},
        {"listed Lakehouse without id", "GET", "/api/lakehouses", 200,
         R"({"items":[)" + no_id + R"(],"page":1,"pages":1,"size":100,"total":1})",
         [&] { return gw.ListLakehouses(c, platform.url(), kToken, "", 1, 100).error(); }},
        {"null Lakehouse", "GET", lakehouse, 200, "null",
         [&] { return gw.Lakehouse(c, platform.url(), kToken, kLh).error(); }},
        {"Lakehouse without id", "GET", lakehouse, 200, no_id,
         [&] { return gw.Lakehouse(c, platform.url(), kToken, kLh).error(); }},
        {"Lakehouse with a null id", "GET", lakehouse, 200, R"({"id":null,"name":"sales"})",
         [&] { return gw.Lakehouse(c, platform.url(), kToken, kLh).error(); }},
        {"created Lakehouse without id", "POST", "/api/lakehouses", 201, no_id,
         [&] { return gw.CreateLakehouse(c, platform.url(), kToken, {"sales", kWs, ""}).error(); }},
        {"null Workspace listing", "GET", "/api/workspaces", 200, "null",
         [&] { return gw.ListWorkspaces(c, platform.url(), kToken, 1, 100).error(); }},
        {"listed Workspace without id", "GET", "/api/workspaces", 200,
         R"({"items":[{"name":"finance"}],"page":1,"pages":1,"size":100,"total":1})",
         [&] { return gw.ListWorkspaces(c, platform.url(), kToken, 1, 100).error(); }},
        {"Workspace without id", "GET", workspace, 200, R"({"name":"finance"})",
         [&] { return gw.Workspace(c, platform.url(), kToken, kWs).error(); }},
    };
    for (const auto& cs : cases) {
        platform.override_route(cs.method, cs.path, cs.status, cs.body);
        const errs::Error e = cs.call();
        ASSERT_TRUE(e) << cs.name;
        EXPECT_EQ(e->message(), "the VexaMoor platform returned a malformed answer") << cs.name;
        EXPECT_EQ(errs::find_safe_message(e), e->message()) << cs.name;
        EXPECT_EQ(clierr::ExitCode(e), 6) << cs.name;
    }
    // An empty listing is still an empty listing.
    platform.override_route("GET", "/api/lakehouses", 200, R"({"items":null,"page":1,"pages":0,"size":100,"total":0})");
    auto empty = gw.ListLakehouses(c, platform.url(), kToken, "", 1, 100);
    ASSERT_TRUE(empty.ok()) << empty.error()->message();
    EXPECT_TRUE(empty->Items.empty());
}

TEST_F(Fixture, TransportShapesOfAnswers) {
    const std::string page = R"({"items":[],"page":1,"pages":0,"size":100,"total":0})";
    // A gzip-encoded success decodes.
    platform.handle("GET", "/api/workspaces", [&](testsupport::Exchange& ex) {
        ex.respond(200, {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}}, testsupport::gzip(page));
    });
    EXPECT_TRUE(gw.ListWorkspaces(c, platform.url(), kToken, 1, 100).ok());
    // A body over the 16 MiB limit, a dropped connection and corrupt gzip are
    // network failures.
    const std::string huge = R"({"items":[],"pad":")" + std::string(16 * 1024 * 1024, 'x') + "\"}";
    const std::vector<std::function<void(testsupport::Exchange&)>> broken = {
        [&](testsupport::Exchange& ex) { ex.respond(200, {{"Content-Type", "application/json"}}, huge); },
        [](testsupport::Exchange& ex) { ex.close(); },
        [](testsupport::Exchange& ex) {
            ex.respond(200, {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}}, "not gzip at all");
        },
    };
    for (size_t i = 0; i < broken.size(); ++i) {
        platform.handle("GET", "/api/workspaces", broken[i]);
        auto r = gw.ListWorkspaces(c, platform.url(), kToken, 1, 100);
        ASSERT_FALSE(r.ok()) << i;
        EXPECT_EQ(r.error()->message(), "could not reach the VexaMoor platform") << i;
        EXPECT_EQ(clierr::ExitCode(r.error()), 6) << i;
    }
    // A deadline that passes while the platform is slow is a network failure
    // too. The handler answers only after the call and outlives it, so it
    // holds its own copy of the page and of what lets it answer. The slow
    // platform is a plain loopback server, not the strict fake: on a busy
    // machine the deadline may pass before the request even arrives, which
    // ends the call the same way.
    auto answer = std::make_shared<testsupport::Gate>();
    testsupport::HttpServer slow_platform;
    slow_platform.route("GET", "/api/workspaces", [page, answer](testsupport::Exchange& ex) {
        answer->wait();
        ex.respond(200, {{"Content-Type", "application/json"}}, page);
    });
    testsupport::OpenAtExit release{*answer};
    auto slow = gw.ListWorkspaces(c.with_timeout(std::chrono::milliseconds(100)), slow_platform.url(), kToken, 1, 100);
    answer->open();
    EXPECT_EQ(clierr::ExitCode(slow.error()), 6);
}

TEST(Mapping, LargeEnvelopesAndRedaction) {
    std::string big = R"({"error":{"message":"detail text","code":"x"},"pad":")" + std::string(65536, 'p') + "\"}";
    ASSERT_GT(big.size(), 65536u);
    auto e = api_error(400, big);
    EXPECT_EQ(e->message(), "the server rejected the request: detail text");
    EXPECT_EQ(redacted_api_error(409)->message(), "the requested resource conflicts with an existing resource");
    EXPECT_EQ(clierr::ExitCode(redacted_api_error(409)), 4);
    EXPECT_EQ(redacted_api_error(404)->message(), "resource not found");
    EXPECT_EQ(clierr::ExitCode(redacted_api_error(401)), 3);
    EXPECT_EQ(redacted_api_error(500)->message(), "the server returned HTTP 500");
}

}  // namespace gateway
}  // namespace
}  // namespace vexamoor::platformapi
