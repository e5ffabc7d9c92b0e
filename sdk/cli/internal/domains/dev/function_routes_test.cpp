// The Function route proxy end to end on loopback: the loop's handler on the
// real HTTP server, a scripted HTTP server standing in for the Function's
// serve process (it echoes what it was sent), and the real HTTP client on
// both sides.
#include <gtest/gtest.h>


#include "adapters/httpclient/client.h"
#include "adapters/httpserver/server.h"
#include "domains/dev/broker.h"
#include "domains/dev/broker_testing.h"
#include "domains/dev/routes.h"
#include "testsupport/http_server.h"
#include "testsupport/waits.h"

namespace vexamoor::dev {
namespace {

using namespace std::chrono_literals;

// The loop's Studio token: each call carries it as a Bearer credential unless a case drops it, and
// the Function must never see it.
constexpr const char* kStudio = "0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kAppOrigin = "http://127.0.0.1:5173";
// The tests probe the route limit at exactly this size and one byte past it, both for answers and
// for request bodies.
constexpr int64_t kLimit = kFunctionRouteBodyLimit;

// The Function's reply to any plain path: method, target as received, headers as [name, value]
// pairs in arrival order, and body size. body_ok is true only when every byte is 'b', so the
// 'b'-filled test bodies prove they arrived unaltered, streamed ones included; an empty body also
// counts as ok.
std::string echoOf(const testsupport::RecordedRequest& r) {
    json::Value doc = json::Value::object();
    doc.set("method", r.method);
    doc.set("target", r.target);
    json::Value headers = json::Value::array();
    for (const auto& [k, v] : r.headers) headers.push_back(json::Value(json::Array{k, v}));
    doc.set("headers", std::move(headers));
    doc.set("body_size", static_cast<int64_t>(r.body.size()));
    doc.set("body_ok", r.body == std::string(r.body.size(), 'b'));
    return json::write(doc);
}

// The broker of a loop that supervises the Function "echo" on the scripted
// server's port.
struct proxyFixture {
    // The scripted server stands in for the Function's serve process; its port is what the loop
    // supervises as "echo".
    testsupport::HttpServer function;
    // The loop is held by pointer, and the broker's handler is built over it.
    std::unique_ptr<loop> l = std::make_unique<loop>();
    std::unique_ptr<httpclient::Client> routeClient;
    httpserver::Factory factory;
    std::unique_ptr<ports::ServingHTTP> serving;
    int port = 0;
    // The page's client waits 60 s longer than the loop's route timeout, so a hang is always cut
    // by the broker first and surfaces as its 503, not as a page-side timeout.
    std::unique_ptr<httpclient::Client> page = httpclient::NewNoRedirect(kFunctionRouteTimeout + 60s);
    // Lets the Function's "/hang" answer go, once the test is over.
    testsupport::Gate hang;

    // The route client waits as long as the loop's own does, unless a test of
    // a Function that never answers gives it a short time.
    explicit proxyFixture(std::chrono::milliseconds timeout = kFunctionRouteTimeout)
        : routeClient(httpclient::NewNoRedirect(timeout)) {
        // Paths are dispatched by name; every path not listed below falls through to the echo
        // answer.
        function.fallback([this](testsupport::Exchange& ex) {
            const auto& r = ex.request();
            if (r.path == "/redirect") {
                return ex.respond(302, {{"Location", "/elsewhere"}, {"Content-Type", "text/plain"}}, "moved");
            }
            // "/big" answers with exactly the limit, "/bigger" with one byte more, both in one
            // piece with a Content-Length.
            if (r.path == "/big" || r.path == "/bigger") {
                const int64_t n = r.path == "/big" ? kLimit : kLimit + 1;
                return ex.respond(200, {{"Content-Type", "application/octet-stream"}}, std::string(size_t(n), 'x'));
            }
            if (r.path == "/broken") {
                // Headers and the start of a body, then the connection ends.
                return ex.write_raw("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n0123456789");
            }
            // The handler blocks at the gate until release() opens it, so a hang lasts exactly as
            // long as the route client's timeout lets it.
            if (r.path == "/hang") {
                hang.wait();
                return ex.respond(200, {}, "late");
            }
            // Status 201 tells an echoed answer apart from a default 200; Set-Cookie,
            // Cache-Control and X-Function are there so the tests can check the proxy drops them.
            ex.respond(201,
                       {{"Content-Type", "application/json; charset=utf-8"},
                        {"Set-Cookie", "sid=1"},
                        {"Cache-Control", "no-store"},
                        {"X-Function", "echo"}},
                       echoOf(r));
        });
        // The token is set before serving starts, so every call already meets the capability
        // check.
        l->studioToken = kStudio;
        l->routeClient = routeClient.get();
        // The App "orders" on 5173 matches the page's Origin, which the tests expect echoed back
        // in Access-Control-Allow-Origin.
        testing::superviseApps(*l, {{"orders", 5173}});
        {
            // The Function table is written under the loop's mutex, as the serving side may read
            // it.
            std::lock_guard lk(l->mu);
            l->functions["echo"] = managedResource{nullptr, function.port()};
        }
        // Port 0 lets the system pick a free port; the broker's real port is read back for
        // building URLs.
        auto listener = factory.Listen("127.0.0.1", 0);
        port = (*listener)->Port();
        serving = std::move(factory.Serve(ctx::Context::background(), std::move(*listener), handler(*l), {}).value());
    }
    // The gate opens first so a handler held in "/hang" can return before the broker closes and
    // the Function's server stops.
    ~proxyFixture() {
        release();
        serving->Close();
        function.stop();
    }

    void release() { hang.open(); }

    // Each call sends Origin, the token, a Cookie, X-Custom, Accept and Content-Type; of these
    // only Accept and Content-Type may reach the Function. MaxResponseBytes is twice the limit so
    // the page's own client never cuts an answer: any cut seen is the broker's.
    errs::Result<ports::HTTPResponse> call(const std::string& method, const std::string& target,
                                           std::string body = "", bool withToken = true) {
        ports::HTTPRequest req;
        req.Method = method;
        req.URL = "http://127.0.0.1:" + std::to_string(port) + target;
        req.Body = std::move(body);
        req.MaxResponseBytes = 2 * kLimit;
        req.Header.add("Origin", kAppOrigin);
        if (withToken) req.Header.add("Authorization", std::string("Bearer ") + kStudio);
        req.Header.add("Cookie", "session=secret");
        req.Header.add("X-Custom", "1");
        req.Header.add("Accept", "application/json");
        req.Header.add("Content-Type", "application/octet-stream");
        return page->Do(ctx::Context::background(), req);
    }
};

// Names are lowercased so lookups do not depend on how the server spelled them; a repeated name
// keeps its last value.
std::map<std::string, std::string> echoedHeaders(const json::Value& doc) {
    std::map<std::string, std::string> out;
    for (const auto& h : doc.find("headers")->as_array()) {
        std::string name = h.as_array()[0].as_string();
        for (auto& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        out[name] = h.as_array()[1].as_string();
    }
    return out;
}

TEST(FunctionRoutes, ForwardsMethodEscapedTargetAndTwoHeaders) {
    proxyFixture f;
    struct Case {
        std::string method, target, body;
        std::string wantTarget;
    };
    // The Function sees the path after "/routes/" with its escapes intact ("%2F" stays one
    // segment) and the query as sent; an empty rest becomes "/".
    const Case cases[] = {
        {"GET", "/v1/functions/echo/routes/orders/7?x=1&y=%20z", "", "/orders/7?x=1&y=%20z"},
        {"GET", "/v1/functions/echo/routes/a%2Fb%3Fc%23d/e%20f", "", "/a%2Fb%3Fc%23d/e%20f"},
        {"GET", "/v1/functions/echo/routes/", "", "/"},
        {"POST", "/v1/functions/echo/routes/submit", std::string(100, 'b'), "/submit"},
        {"PUT", "/v1/functions/echo/routes/large", std::string(1 << 20, 'b'), "/large"},  // streamed in chunks
        {"DELETE", "/v1/functions/echo/routes/item/1", "", "/item/1"},
        {"PATCH", "/v1/functions/echo/routes/item/1", "", "/item/1"},
    };
    for (const auto& c : cases) {
        auto got = f.call(c.method, c.target, c.body);
        ASSERT_TRUE(got.ok()) << c.method << " " << c.target << ": " << errs::text(got.error());
        EXPECT_EQ(got->StatusCode, 201) << c.target << ": " << got->Body;
        // Only the Content-Type of the Function's answer comes back (and the
        // gate's own headers).
        EXPECT_EQ(got->Header.get("Content-Type"), "application/json; charset=utf-8");
        EXPECT_FALSE(got->Header.has("Set-Cookie"));
        EXPECT_FALSE(got->Header.has("Cache-Control"));
        EXPECT_FALSE(got->Header.has("X-Function"));
        EXPECT_EQ(got->Header.get("Access-Control-Allow-Origin"), kAppOrigin);
        auto doc = json::parse(got->Body);
        ASSERT_TRUE(doc.ok()) << got->Body;
        EXPECT_EQ(doc->find("method")->as_string(), c.method);
        EXPECT_EQ(doc->find("target")->as_string(), c.wantTarget);
        EXPECT_EQ(doc->find("body_size")->to_int64(), int64_t(c.body.size())) << c.target;
        EXPECT_TRUE(doc->find("body_ok")->as_bool());
        const auto h = echoedHeaders(*doc);
        EXPECT_EQ(h.count("authorization"), 0u) << c.target;
        EXPECT_EQ(h.count("cookie"), 0u);
        EXPECT_EQ(h.count("origin"), 0u);
        EXPECT_EQ(h.count("x-custom"), 0u);
        // A missing header compares as empty rather than throwing from at().
        EXPECT_EQ(h.count("accept") ? h.at("accept") : "", "application/json");
        if (!c.body.empty()) {
            EXPECT_EQ(h.count("content-type") ? h.at("content-type") : "", "application/octet-stream");
        }
    }
}

TEST(FunctionRoutes, AnswersAndFailures) {
    proxyFixture f;
    // A redirect reaches the page as it is, without its Location.
    auto got = f.call("GET", "/v1/functions/echo/routes/redirect");
    ASSERT_TRUE(got.ok()) << errs::text(got.error());
    EXPECT_EQ(got->StatusCode, 302);
    EXPECT_FALSE(got->Header.has("Location"));
    EXPECT_EQ(got->Body, "moved");
    // One request only: the route client did not follow the redirect to "/elsewhere".
    EXPECT_EQ(f.function.request_count(), 1u);

    // Exactly 32 MiB arrives whole.
    got = f.call("GET", "/v1/functions/echo/routes/big");
    ASSERT_TRUE(got.ok()) << errs::text(got.error());
    EXPECT_EQ(got->StatusCode, 200);
    EXPECT_EQ(int64_t(got->Body.size()), kLimit);
    EXPECT_EQ(got->Header.get("Content-Type"), "application/octet-stream");

    // One byte more and the page sees a cut answer, never a whole one.
    got = f.call("GET", "/v1/functions/echo/routes/bigger");
    // Once the Function's headers have gone out the broker aborts the connection, so the page's
    // client reports an error instead of a short 200.
    EXPECT_FALSE(got.ok()) << "a cut answer arrived as complete: " << got->Body.size() << " bytes";

    // A Function that breaks off its answer: the page sees it broken off too.
    got = f.call("GET", "/v1/functions/echo/routes/broken");
    EXPECT_FALSE(got.ok()) << "a broken answer arrived as complete: " << got->Body;

    // The broker still serves afterwards.
    got = f.call("GET", "/v1/functions/echo/routes/again");
    ASSERT_TRUE(got.ok()) << errs::text(got.error());
    EXPECT_EQ(got->StatusCode, 201);

    struct Case {
        const char* name;
        std::string method, target, body;
        bool withToken;
        int status;
        std::string code, messageStart;
    };
    const std::string fport = std::to_string(f.function.port());
    // An empty messageStart matches any message. The oversized upload fails inside the route
    // client's send, before any answer begins, so it shows as 503 function_unreachable rather than
    // 400.
    const Case cases[] = {
        {"no token", "GET", "/v1/functions/echo/routes/x", "", false, 401, "dev_session_required", ""},
        {"unknown Function", "GET", "/v1/functions/nope/routes/x", "", true, 404, "unknown_function",
         R"(function "nope" has no supervised HTTP process)"},
        {"a body over 32 MiB", "POST", "/v1/functions/echo/routes/upload", std::string(size_t(kLimit) + 1, 'b'), true,
         503, "function_unreachable", R"(function "echo" did not answer on 127.0.0.1:)" + fport + ": "},
    };
    for (const auto& c : cases) {
        auto r = f.call(c.method, c.target, c.body, c.withToken);
        ASSERT_TRUE(r.ok()) << c.name << ": " << errs::text(r.error());
        EXPECT_EQ(r->StatusCode, c.status) << c.name << ": " << r->Body;
        auto doc = json::parse(r->Body);
        ASSERT_TRUE(doc.ok()) << c.name << ": " << r->Body;
        EXPECT_EQ(doc->find("code")->as_string(), c.code) << c.name;
        EXPECT_TRUE(doc->find("message")->as_string().starts_with(c.messageStart))
            << c.name << ": " << doc->find("message")->as_string();
    }
}

TEST(FunctionRoutes, UnreachableAndHangingFunctions) {
    // A 300 ms route timeout keeps the held "/hang" answer from stalling the test; the broker
    // turns the timeout into 503.
    proxyFixture f(300ms);
    auto got = f.call("GET", "/v1/functions/echo/routes/hang");
    ASSERT_TRUE(got.ok()) << errs::text(got.error());
    EXPECT_EQ(got->StatusCode, 503);
    const std::string fport = std::to_string(f.function.port());
    auto doc = json::parse(got->Body).value();
    EXPECT_EQ(doc.find("code")->as_string(), "function_unreachable");
    EXPECT_TRUE(doc.find("message")->as_string().starts_with(R"(function "echo" did not answer on 127.0.0.1:)" + fport +
                                                             ": "))
        << doc.find("message")->as_string();

    // Nothing listens on the Function's port any more.
    f.release();
    // With the server stopped the connection is refused, which also comes out as
    // function_unreachable.
    f.function.stop();
    got = f.call("POST", "/v1/functions/echo/routes/x", "bbb");
    ASSERT_TRUE(got.ok()) << errs::text(got.error());
    EXPECT_EQ(got->StatusCode, 503);
    EXPECT_EQ(json::parse(got->Body)->find("code")->as_string(), "function_unreachable");
}

// The rest after "/routes/" comes back as written: escapes kept, an escaped slug still matched, a
// trailing slash giving "", and a double slash kept.
TEST(RawRouteRest, KeepsEscapes) {
    EXPECT_EQ(rawRouteRest("/v1/functions/f/routes/a%2Fb/c%3F"), "a%2Fb/c%3F");
    EXPECT_EQ(rawRouteRest("/v1/functions/f%2Dx/routes/"), "");
    EXPECT_EQ(rawRouteRest("/v1/functions/f/routes/a//b"), "a//b");
}

}  // namespace
}  // namespace vexamoor::dev
