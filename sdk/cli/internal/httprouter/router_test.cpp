// The local HTTP router: the dev loop's route table (matches, 404, 405 and
// the 301 to a cleaned path), refused and repeated patterns, path cleaning.
#include "httprouter/router.h"

#include <gtest/gtest.h>

#include "ports/http_server_testing.h"

namespace vexamoor::httprouter {
namespace {

// Records what a handler or the router answered.
using Recorder = ports::testing::ResponseRecorder;

// The table of routes the loop's server is built from, each answering with
// its own name and the path values it saw.
Router loop_routes() {
    // Each route's handler writes back its own pattern, so a response body shows which pattern
    // matched the request.
    Router r;
    // The method-less pattern answers any method, "GET /studio/" is a subtree catching everything
    // under it, and "{$}" matches only the path with the trailing slash.
    for (const char* p : {"GET /studio", "GET /studio/local/v1/sessions", "POST /studio/local/v1/sessions",
                          "GET /studio/", "POST /v1/session", "POST /v1/capability/query",
                          "POST /v1/capability/functions/run", "GET /v1/capability/functions/runs/{id}",
                          "/v1/functions/{slug}/routes/{rest...}", "POST /studio/v1/handshake",
                          "GET /studio/v1/status", "POST /studio/v1/select", "POST /studio/v1/frame-check",
                          "POST /studio/v1/present", "GET /studio/v1/present", "GET /exact/{$}"}) {
        // The lambda captures its own string copy of the pattern, which it prefixes to the body.
        const std::string name = p;
        EXPECT_TRUE(r.Handle(p, [name](const ctx::Context&, ports::ServerRequest& req, ports::ResponseWriter& w) {
                        std::string values;
                        // Each path value is appended as " key=value", giving for example "GET
                        // /v1/capability/functions/runs/{id} id=run-1".
                        for (const auto& [k, v] : req.PathValues) values += " " + k + "=" + v;
                        (void)w.Write(name + values);
                    }).ok())
            << p;
    }
    return r;
}

// One request and the router's expected answer; an empty location or allow requires that header to
// read back empty.
struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;      // the body, or its start for the router's own answers
    const char* location;  // for 301
    const char* allow;     // for 405
};

TEST(Router, ServesTheLoopTable) {
    const Router r = loop_routes();
    const Case cases[] = {
        {"GET", "/studio", 200, "GET /studio", "", ""},
        {"GET", "/studio/", 200, "GET /studio/", "", ""},
        {"GET", "/studio/assets/app.js", 200, "GET /studio/", "", ""},
        {"HEAD", "/studio/assets/app.js", 200, "GET /studio/", "", ""},
        // The most specific pattern wins over the subtree.
        {"GET", "/studio/v1/status", 200, "GET /studio/v1/status", "", ""},
        {"GET", "/studio/local/v1/sessions", 200, "GET /studio/local/v1/sessions", "", ""},
        {"POST", "/studio/local/v1/sessions", 200, "POST /studio/local/v1/sessions", "", ""},
        {"POST", "/studio/v1/present", 200, "POST /studio/v1/present", "", ""},
        {"GET", "/studio/v1/present", 200, "GET /studio/v1/present", "", ""},
        // A GET on a POST-only path under the subtree is the page's.
        {"GET", "/studio/v1/handshake", 200, "GET /studio/", "", ""},
        {"GET", "/v1/capability/functions/runs/run-1", 200, "GET /v1/capability/functions/runs/{id} id=run-1", "", ""},
        {"GET", "/v1/capability/functions/runs/a%20b", 200, "GET /v1/capability/functions/runs/{id} id=a b", "", ""},
        {"DELETE", "/v1/functions/orders/routes/a/b/c", 200,
         "/v1/functions/{slug}/routes/{rest...} slug=orders rest=a/b/c", "", ""},
        {"PATCH", "/v1/functions/orders/routes/", 200, "/v1/functions/{slug}/routes/{rest...} slug=orders rest=", "",
         ""},
        {"GET", "/exact/", 200, "GET /exact/{$}", "", ""},
        // The router's own answers.
        {"GET", "/nothing", 404, "404 page not found\n", "", ""},
        {"GET", "/exact/more", 404, "404 page not found\n", "", ""},
        {"GET", "/v1/capability/functions/runs/", 404, "404 page not found\n", "", ""},
        {"GET", "/v1/session", 405, "Method Not Allowed\n", "", "POST"},
        {"DELETE", "/studio/v1/present", 405, "Method Not Allowed\n", "", "GET, HEAD, POST"},
        {"PUT", "/studio/x", 405, "Method Not Allowed\n", "", "GET, HEAD"},
        {"GET", "/studio//v1/./status", 301, "<a href=\"/studio/v1/status\">", "/studio/v1/status", ""},
        {"GET", "/studio/v1/../x/?a=1", 301, "", "/studio/x/?a=1", ""},
        {"POST", "/v1//session", 301, "", "/v1/session", ""},
        {"GET", "/v1/functions/x/routes", 301, "", "/v1/functions/x/routes/", ""},
        {"GET", "/exact", 301, "", "/exact/", ""},
    };
    // Each case is turned into a request by hand: the target is split at the first '?' into Path
    // and RawQuery.
    for (const Case& tc : cases) {
        ports::ServerRequest req;
        req.Method = tc.method;
        req.Target = tc.target;
        const std::string t = tc.target;
        // For "/studio/v1/../x/?a=1" the Path is "/studio/v1/../x/" and RawQuery is "a=1"; the
        // query must reappear in the 301 Location.
        req.Path = t.substr(0, t.find('?'));
        if (t.find('?') != std::string::npos) req.RawQuery = t.substr(t.find('?') + 1);
        Recorder w;
        r.Serve(ctx::Context::background(), req, w);
        // Labels any failure below with the method and target of the case.
        SCOPED_TRACE(std::string(tc.method) + " " + tc.target);
        EXPECT_EQ(w.status, tc.status);
        // Handler bodies must match exactly; for the router's own answers only a prefix is
        // checked, and an empty expected prefix always matches, leaving status and headers as the
        // only checks.
        if (tc.status == 200) {
            EXPECT_EQ(w.body, tc.body);
        } else {
            EXPECT_EQ(w.body.rfind(tc.body, 0), 0u) << w.body;
        }
        EXPECT_EQ(w.header.get("Location"), tc.location);
        EXPECT_EQ(w.header.get("Allow"), tc.allow);
        // Only 404 answers are checked for the plain-text content type.
        if (tc.status == 404) {
            EXPECT_EQ(w.header.get("Content-Type"), "text/plain; charset=utf-8");
        }
    }
}

// The same path may be registered once per method, while a second GET pattern that differs only in
// its wildcard name is refused.
TEST(Router, RefusesBadAndRepeatedPatterns) {
    auto h = [](const ctx::Context&, ports::ServerRequest&, ports::ResponseWriter&) {};
    Router r;
    ASSERT_TRUE(r.Handle("GET /a/{id}", h).ok());
    ASSERT_TRUE(r.Handle("POST /a/{id}", h).ok());
    // Refused forms: lowercase method, no leading slash, "..." wildcard not last, wildcard sharing
    // a segment, empty segment, repeated wildcard name, "{$}" not at the end and a name starting
    // with a digit.
    for (const char* p : {"GET /a/{other}", "get /x", "noslash", "GET /a/{x...}/b", "GET /a/b{x}", "GET /a//b",
                          "GET /{x}/{x}", "GET /a/{$}/b", "GET /a/{1x}"}) {
        EXPECT_FALSE(r.Handle(p, h).ok()) << p;
    }
    // A null handler is refused even when the pattern is valid.
    EXPECT_FALSE(r.Handle("GET /ok", nullptr).ok());
}

TEST(Router, CleanPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "/"},          {"/", "/"},           {"a/b", "/a/b"},         {"//a//b//", "/a/b/"},
        {"/a/./b", "/a/b"}, {"/a/b/..", "/a"},    {"/../a", "/a"},         {"/a/../../b/", "/b/"},
        {"/a/.", "/a"},     {"/studio/", "/studio/"},
    };
    // The cases show the output is always rooted, repeated slashes collapse, "." and ".." resolve
    // (".." never climbs above root) and a trailing slash is kept.
    for (const auto& [in, want] : cases) EXPECT_EQ(clean_path(in), want) << in;
}

}  // namespace
}  // namespace vexamoor::httprouter
