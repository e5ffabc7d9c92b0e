// The discovery call and a typed Workspace call end to end: the generated
// client over the real HTTP client adapter against a loopback server.
#include <gtest/gtest.h>

#include <chrono>

#include "adapters/httpclient/client.h"
#include "adapters/platformapi/generated.h"
#include "testsupport/http_server.h"

namespace vexamoor::platformapi {
namespace {

// The discovery document the route serves. The test asserts only git_endpoint and capabilities;
// the other members have to decode for JSON200 to be set.
constexpr const char* kDiscovery =
    R"({"issuer":"http://127.0.0.1","git_endpoint":"https://git.example/","api_base_url":"/api",)"
    R"("jwks_uri":"/.well-known/jwks.json","lake_session_endpoint":"l","pg_endpoint":"p","s3_endpoint":"s",)"
    R"("s3_sts_endpoint":"t","ws_base_url":"ws://x","capabilities":["ask"]})";

TEST(Loopback, DiscoveryEndToEnd) {
    testsupport::HttpServer server;
    // The route sits under the /platform prefix, so only a client whose base URL carries that
    // prefix reaches it. The second client below depends on this to get a 404.
    server.route("GET", "/platform/.well-known/vexamoor", [](testsupport::Exchange& ex) {
        ex.respond(200, {{"Content-Type", "application/json; charset=utf-8"}}, kDiscovery);
    });
    // A real HTTP client adapter with a ten-second time-out. Both clients borrow it through
    // http.get(), so this owner must outlive every call made on them.
    auto http = httpclient::New(std::chrono::seconds(10));
    auto c = NewClientWithResponses(server.url("/platform"), {WithHTTPClient(http.get())});
    ASSERT_TRUE(c.ok());
    // No request editor is passed. That is why the request recorded below carries no Authorization
    // header.
    auto r = c->GetVexamoorDiscoveryWithResponse(ctx::Context::background());
    ASSERT_TRUE(r.ok()) << errs::text(r.error());
    EXPECT_EQ(r->StatusCode(), 200);
    ASSERT_TRUE(r->JSON200.has_value());
    EXPECT_EQ(r->JSON200->GitEndpoint, "https://git.example/");
    EXPECT_EQ(r->JSON200->Capabilities, std::vector<std::string>{"ask"});
    // Exactly one request reached the server. The front of requests() is therefore the discovery
    // call made above.
    ASSERT_EQ(server.request_count(), 1u);
    const auto req = server.requests().front();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/platform/.well-known/vexamoor");
    EXPECT_FALSE(req.has_header("Authorization"));

    // Without the prefix the document is not there: a typed answer, no error.
    auto bare = NewClientWithResponses(server.url(), {WithHTTPClient(http.get())});
    ASSERT_TRUE(bare.ok());
    auto missing = bare->GetVexamoorDiscoveryWithResponse(ctx::Context::background());
    ASSERT_TRUE(missing.ok());
    // The prefix-less client reaches no route, and the server answers 404. The call still returns
    // ok, and only the status says the document is missing.
    EXPECT_EQ(missing->StatusCode(), 404);
    EXPECT_FALSE(missing->JSON200.has_value());
}

TEST(Loopback, TypedCallWithEditorAndQuery) {
    testsupport::HttpServer server;
    server.route("GET", "/api/workspaces", [](testsupport::Exchange& ex) {
        ex.respond(200, {{"Content-Type", "application/json"}},
                   R"({"items":[{"id":"0a1b2c3d-0000-4000-8000-00000000000f","name":"finance",)"
                   R"("display_name":"Finance","lifecycle_state":"active","created_at":"2024-05-01T08:00:00Z",)"
                   R"("updated_at":"2024-05-01T08:00:00Z"}],"page":1,"pages":1,"size":100,"total":1})");
    });
    auto http = httpclient::New(std::chrono::seconds(10));
    auto c = NewClientWithResponses(server.url(), {WithHTTPClient(http.get())});
    ASSERT_TRUE(c.ok());
    ReadWorkspacesParams p;
    p.Page = 1;
    p.Size = 100;
    // A per-call editor. It runs on the built request before the send and sets the bearer and
    // request-id headers. Returning an empty Status lets the call go on.
    const RequestEditorFn bearer = [](const ctx::Context&, ports::HTTPRequest& r) -> errs::Status {
        r.Header.set("Authorization", "Bearer token");
        r.Header.set("X-Request-ID", "0a1b2c3d-0000-4000-8000-00000000000f");
        return {};
    };
    auto r = c->ReadWorkspacesWithResponse(ctx::Context::background(), &p, {bearer});
    ASSERT_TRUE(r.ok()) << errs::text(r.error());
    ASSERT_TRUE(r->JSON200.has_value());
    ASSERT_EQ(r->JSON200->Items->size(), 1u);
    EXPECT_EQ(r->JSON200->Items->front().Name, "finance");
    EXPECT_EQ(r->JSON200->Items->front().LifecycleState.value, "active");
    const auto req = server.requests().front();
    // Page and Size from the parameter record become query parameters, in this order. The editor's
    // Authorization header reached the server unchanged.
    EXPECT_EQ(req.target, "/api/workspaces?page=1&size=100");
    EXPECT_EQ(req.header("Authorization"), "Bearer token");
}

}  // namespace
}  // namespace vexamoor::platformapi
