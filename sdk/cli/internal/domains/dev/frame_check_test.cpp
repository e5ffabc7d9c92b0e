// The preview frame check: the frameable origins, the header rules on their
// own, and whole checks against loopback Apps (redirects, each
// X-Frame-Options and frame-ancestors form, an unread body, a hang).
#include "domains/dev/frame_check.h"

#include <gtest/gtest.h>

#include <thread>

#include "adapters/httpclient/client.h"
#include "testsupport/http_server.h"
#include "testsupport/waits.h"

namespace vexamoor::dev {
namespace {

using namespace std::chrono_literals;

const char* const kStudio = "http://127.0.0.1:4312/studio/";
const char* const kApp = "http://127.0.0.1:5173";

TEST(FrameAncestorAllows, SourceExpressions) {
    struct Case {
        const char* source;
        bool allowed;
    };
    const Case cases[] = {
        {"*", true},
        {" * ", true},
        {"http:", true},
        {"HTTP:", true},
        {"https:", false},
        {"'none'", false},
        {"'self'", false},  // the Studio's origin is not the App's
        {"'SELF'", false},
        {"http://127.0.0.1:4312", true},
        {"HTTP://127.0.0.1:4312", true},       // the scheme reads in any case
        {"http://127.0.0.1:4312/", false},     // any path, even a slash
        {"http://127.0.0.1:4312/studio/", false},
        {"http://127.0.0.1", false},           // the port must match
        {"http://127.0.0.1:*", false},
        {"http://*:4312", false},
        {"127.0.0.1:4312", false},             // no scheme
        {"//127.0.0.1:4312", false},
        {"https://127.0.0.1:4312", false},
        {"http://u@127.0.0.1:4312", false},
        {"http://127.0.0.1:4312?x", false},
        {"http://127.0.0.1:4312#x", false},
        {"http://localhost:4312", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(frameAncestorAllows(c.source, kStudio, kApp), c.allowed) << c.source;

    // 'self' admits the Studio only when it is served from the App's origin.
    EXPECT_TRUE(frameAncestorAllows("'self'", "http://127.0.0.1:5173/studio/", kApp));
    // A Studio URL that does not parse admits nothing, not even the wildcard.
    EXPECT_FALSE(frameAncestorAllows("*", "not a url", kApp));
    EXPECT_FALSE(frameAncestorAllows("*", "/studio/", kApp));
}

TEST(FrameHeaders, XFrameOptionsAndFrameAncestors) {
    struct XCase {
        std::vector<std::string> values;
        bool denies;
    };
    const XCase xcases[] = {
        {{}, false},
        {{"DENY"}, true},
        {{"deny"}, true},
        {{"SameOrigin"}, true},
        {{" sameorigin "}, true},
        {{"ALLOW-FROM http://127.0.0.1:4312"}, false},
        {{"allowall, DENY"}, true},
        {{"allowall", "sameorigin"}, true},
        {{"", "denied"}, false},
    };
    for (const auto& c : xcases) {
        EXPECT_EQ(xFrameOptionsDenies(c.values), c.denies) << ::testing::PrintToString(c.values);
    }

    struct CCase {
        std::vector<std::string> values;
        bool denies;
    };
    const CCase ccases[] = {
        {{}, false},
        {{"default-src 'self'; script-src 'self'"}, false},  // no frame-ancestors at all
        {{"frame-ancestors 'self'"}, true},
        {{"frame-ancestors"}, true},  // no source admits nothing
        {{"frame-ancestors *"}, false},
        {{"FRAME-ANCESTORS  'none'  http://127.0.0.1:4312 ;"}, false},  // one admitting source is enough
        {{"default-src 'none';frame-ancestors http://127.0.0.1:4312"}, false},
        {{"frame-ancestors http://127.0.0.1:4312/"}, true},
        {{"frame-ancestors https:"}, true},
        {{"frame-ancestors *; frame-ancestors 'none'"}, true},        // every directive must admit
        {{"frame-ancestors *", "frame-ancestors 'self'"}, true},      // in every value
        {{"frame-ancestors-x 'none'"}, false},
        {{"script-src 'none' frame-ancestors"}, false},  // the name must lead its directive
    };
    for (const auto& c : ccases) {
        EXPECT_EQ(frameAncestorsDenies(c.values, kStudio, kApp), c.denies) << ::testing::PrintToString(c.values);
    }
}

TEST(FrameSources, OnePerDistinctPortInByteOrder) {
    loop l;
    EXPECT_TRUE(localStudioFrameSources(l).empty());
    l.apps["web"] = {nullptr, 5173};
    l.apps["admin"] = {nullptr, 10001};
    l.apps["copy"] = {nullptr, 5173};
    l.apps["docs"] = {nullptr, 9000};
    // No dev host set: 127.0.0.1.
    EXPECT_EQ(localStudioFrameSources(l), (std::vector<std::string>{"http://127.0.0.1:10001",
                                                                     "http://127.0.0.1:5173",
                                                                     "http://127.0.0.1:9000"}));
    l.host = "::1";
    l.apps.erase("admin");
    l.apps.erase("docs");
    EXPECT_EQ(localStudioFrameSources(l), (std::vector<std::string>{"http://[::1]:5173"}));
}

const std::string kInvalid = "the App preview URL is not a valid supervised HTTP origin";
const std::string kNotSupervised = "the App preview URL is not one of this loop's supervised origins";
const std::string kNoAnswer = "the App preview did not answer the framing check";
const std::string kNotDocument = "the App preview did not return a frameable document";
const std::string kXFO =
    "the App refuses embedding through X-Frame-Options; open it in a new tab or remove that header for local "
    "development";
const std::string kCSP =
    "the App's Content-Security-Policy refuses this Local Studio origin; allow it in frame-ancestors or open the App "
    "in a new tab";

// A loop supervising one App whose dev server is the test server.
struct Rig {
    // App handlers that stand for a hang wait here until the rig goes.
    testsupport::Gate hold;
    testsupport::HttpServer app;
    std::unique_ptr<httpclient::Client> client;
    loop l;
    explicit Rig(std::chrono::milliseconds client_timeout = 2000ms)
        : client(httpclient::NewNoRedirect(client_timeout)) {
        l.host = "127.0.0.1";
        l.brokerOrigin = "http://127.0.0.1:4312/";
        l.apps["web"] = {nullptr, app.port()};
        l.frameChecks = client.get();
    }
    ~Rig() { hold.open(); }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(app.port()); }
    std::string check(const std::string& url, const ctx::Context& c = ctx::Context::background()) {
        return localStudioFrameDenial(c, l, url);
    }
};

TEST(FrameDenial, AnswersOfTheApp) {
    Rig rig;
    const std::string studio = "http://127.0.0.1:4312";
    struct Case {
        const char* path;
        int status;
        testsupport::HeaderList headers;
        std::string denial;
    };
    const Case cases[] = {
        {"/plain", 200, {}, ""},
        {"/created", 204, {}, ""},
        {"/moved", 302, {{"Location", "/plain"}}, kNotDocument},
        {"/missing", 404, {}, kNotDocument},
        {"/broken", 500, {}, kNotDocument},
        {"/deny", 200, {{"X-Frame-Options", "DENY"}}, kXFO},
        {"/sameorigin", 200, {{"X-Frame-Options", "sAmEoRiGiN"}}, kXFO},
        {"/allow-from", 200, {{"X-Frame-Options", "ALLOW-FROM " + studio}}, ""},
        {"/self", 200, {{"Content-Security-Policy", "default-src 'self'; frame-ancestors 'self'"}}, kCSP},
        {"/none", 200, {{"Content-Security-Policy", "frame-ancestors 'none'"}}, kCSP},
        {"/wildcard", 200, {{"Content-Security-Policy", "frame-ancestors *"}}, ""},
        {"/studio", 200, {{"Content-Security-Policy", "frame-ancestors 'self' " + studio}}, ""},
        {"/studio-slash", 200, {{"Content-Security-Policy", "frame-ancestors " + studio + "/"}}, kCSP},
        {"/two-policies", 200,
         {{"Content-Security-Policy", "frame-ancestors *"}, {"Content-Security-Policy", "frame-ancestors 'self'"}},
         kCSP},
        {"/no-ancestors", 200, {{"Content-Security-Policy", "default-src 'none'"}}, ""},
        // X-Frame-Options is judged before the policy.
        {"/both", 200, {{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "frame-ancestors *"}}, kXFO},
    };
    for (const auto& c : cases) {
        rig.app.route("GET", c.path, [&c](testsupport::Exchange& ex) { ex.respond(c.status, c.headers, "<html>"); });
    }
    for (const auto& c : cases) EXPECT_EQ(rig.check(rig.origin() + c.path), c.denial) << c.path;

    // One GET per check, the URL sent as given, asking for a document; the
    // redirect was not followed.
    const auto requests = rig.app.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[2].target, "/moved");
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.header("Accept"), "text/html,application/xhtml+xml");
    }
    EXPECT_EQ(rig.check(rig.origin() + "/plain?x=1&y=%2F"), "");
    EXPECT_EQ(rig.app.requests().back().target, "/plain?x=1&y=%2F");
}

TEST(FrameDenial, URLsOutsideTheSupervisedOrigins) {
    Rig rig;
    const std::string port = std::to_string(rig.app.port());
    struct Case {
        std::string url;
        std::string denial;
    };
    const Case cases[] = {
        {"", kInvalid},
        {"not a url", kInvalid},
        {"/relative", kInvalid},
        {"ftp://127.0.0.1:" + port + "/", kInvalid},
        {"http://user@127.0.0.1:" + port + "/", kInvalid},
        {"http:///path", kInvalid},
        {"https://127.0.0.1:" + port + "/", kNotSupervised},
        {"http://localhost:" + port + "/", kNotSupervised},
        {"http://127.0.0.1:1/", kNotSupervised},
        {"http://127.0.0.1/", kNotSupervised},
        {"http://127.0.0.1:4312/studio/", kNotSupervised},
    };
    for (const auto& c : cases) EXPECT_EQ(rig.check(c.url), c.denial) << c.url;
    EXPECT_EQ(rig.app.request_count(), 0u);

    // No supervised App: every well-formed URL is outside.
    rig.l.apps.clear();
    EXPECT_EQ(rig.check(rig.origin() + "/"), kNotSupervised);
    EXPECT_EQ(rig.app.request_count(), 0u);
}

TEST(FrameDenial, BodyIsNotReadAndAHangIsCutAtTwoSeconds) {
    // The client would wait far longer: the check's own bound is what cuts.
    Rig rig(10min);
    // The header comes at once, the body never completes: the check does not
    // wait for it (had it waited, its bound would have cut it: no answer).
    rig.app.route("GET", "/streaming", [&rig](testsupport::Exchange& ex) {
        ex.write_raw("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1000000\r\n\r\n<html>");
        rig.hold.wait();
    });
    rig.app.route("GET", "/hang", [&rig](testsupport::Exchange& ex) {
        rig.hold.wait();
        ex.respond(200, {}, "<html>");
    });
    EXPECT_EQ(rig.check(rig.origin() + "/streaming"), "");

    const ctx::Context limited = ctx::Context::background().with_timeout(60s);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.check(rig.origin() + "/hang", limited), kNoAnswer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
    EXPECT_FALSE(limited.done()) << "the hang was not cut at the check's own bound";

    // A check on an App that is gone.
    rig.hold.open();
    rig.app.stop();
    EXPECT_EQ(rig.check(rig.origin() + "/"), kNoAnswer);
}

}  // namespace
}  // namespace vexamoor::dev
