// The libcurl HTTP client against loopback servers: user agent, requests
// sent unchanged or refused before sending, byte limits, gzip (bombs and
// corrupt streams), redirects, time-outs and cancellation, connection reuse,
// and the platform clients the wiring builds.
#include "adapters/httpclient/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "ports/failure.h"
#include "testsupport/http_server.h"
#include "testsupport/waits.h"

namespace vexamoor::httpclient {
namespace {

using namespace std::chrono_literals;
using testsupport::Exchange;
using testsupport::HttpServer;

// Builds a request with only the URL set, so every other field keeps its default; routes
// registered for "GET" below receive requests built this way.
ports::HTTPRequest get(const std::string& url) {
    ports::HTTPRequest r;
    r.URL = url;
    return r;
}

// Each user-agent value is checked both by valid_user_agent and by a real call, so the validity
// rule and what Do does with it cannot drift apart.
TEST(UserAgent, ValidityAndEffectOnEveryCall) {
    HttpServer srv;
    struct Case {
        std::string value;
        bool valid;
    };
    // The cases mark the edges: 256 bytes pass and 257 fail, and empty, tab, newline, DEL and a
    // non-ASCII UTF-8 byte pair are all refused.
    const std::vector<Case> cases = {
        {std::string(256, 'a'), true}, {"vexamoor/1.2.3 (x)", true}, {std::string(257, 'a'), false},
        {"", false},          {"a\tb", false},         {"a\nb", false},
        {"a\x7f", false},     {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid_user_agent(c.value), c.valid) << c.value;
        // New accepts an invalid user agent; the problem only surfaces as an error from Do, which
        // never contacts the server in that case.
        auto client = New(5s, {WithUserAgent(c.value)});
        auto r = client->Do(ctx::Context::background(), get(srv.url("/")));
        if (c.valid) {
            ASSERT_TRUE(r.ok()) << errs::text(r.error());
            EXPECT_EQ(srv.requests().back().header("User-Agent"), c.value);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(errs::text(r.error()), "configured User-Agent is invalid");
        }
    }
    // Only the valid ones reached the server.
    EXPECT_EQ(srv.request_count(), 2u);

    // An earlier invalid value is not cleared by a later valid one.
    auto mixed = New(5s, {WithUserAgent("bad\n"), WithUserAgent("good")});
    // The options apply in order, but once one WithUserAgent value is refused, the client stays
    // unusable even after a later valid one.
    EXPECT_FALSE(mixed->Do(ctx::Context::background(), get(srv.url("/"))).ok());
    // user_agent_for trims surrounding spaces and prefixes "vexamoor/", so "  1.4.0 " becomes
    // "vexamoor/1.4.0"; an empty version falls back to "dev".
    EXPECT_EQ(user_agent_for("  1.4.0 "), "vexamoor/1.4.0");
    EXPECT_EQ(user_agent_for(""), "vexamoor/dev");
}

// A User-Agent header on the request overrides the configured one, while an empty header value
// counts as absent, so the configured value is sent instead.
TEST(UserAgent, CallerValueWinsAndEmptyGetsConfigured) {
    HttpServer srv;
    auto client = New(5s, {WithUserAgent("vexamoor/test")});
    auto req = get(srv.url("/"));
    req.Header.set("User-Agent", "custom/1");
    ASSERT_TRUE(client->Do(ctx::Context::background(), req).ok());
    EXPECT_EQ(srv.requests().back().header("User-Agent"), "custom/1");
    req.Header.set("User-Agent", "");
    ASSERT_TRUE(client->Do(ctx::Context::background(), req).ok());
    EXPECT_EQ(srv.requests().back().header("User-Agent"), "vexamoor/test");
    // A client without a user agent adds none.
    auto plain = New(5s);
    ASSERT_TRUE(plain->Do(ctx::Context::background(), get(srv.url("/"))).ok());
    EXPECT_FALSE(srv.requests().back().has_header("User-Agent"));
}

// Checks the round trip: method, body, query string and headers go out as given, and the status,
// body and repeated headers come back as sent.
TEST(Request, MethodBodyAndHeadersReachTheServerUnchanged) {
    HttpServer srv;
    srv.route("", "/echo", [](Exchange& ex) {
        ex.respond(201, {{"X-Seen", ex.request().method}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}},
                   ex.request().body);
    });
    auto client = New(5s);
    ports::HTTPRequest req;
    req.Method = "PATCH";
    req.URL = srv.url("/echo?x=1&y=%20");
    req.Body = R"({"a":1})";
    req.Header.add("Content-Type", "application/json");
    req.Header.add("X-Multi", "one");
    req.Header.add("X-Multi", "two");
    req.Header.add("Authorization", "Bearer tok");
    // Takes a snapshot of the caller's headers so the test can later confirm that Do did not add
    // Accept-Encoding or User-Agent to the caller's own request.
    const auto before = req.Header.fields();
    auto r = client->Do(ctx::Context::background(), req);
    ASSERT_TRUE(r.ok()) << errs::text(r.error());
    EXPECT_EQ(r->StatusCode, 201);
    EXPECT_EQ(r->Body, R"({"a":1})");
    EXPECT_EQ(r->Header.get("X-Seen"), "PATCH");
    // Repeated response headers are kept as separate values in the order the server sent them.
    EXPECT_EQ(r->Header.values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(req.Header.fields(), before);
    auto seen = srv.requests().back();
    EXPECT_EQ(seen.target, "/echo?x=1&y=%20");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
    // The only header the client adds itself here is Accept-Encoding: gzip; no Accept or Expect
    // header appears on the wire.
    EXPECT_EQ(seen.header("Accept-Encoding"), "gzip");
    EXPECT_FALSE(seen.has_header("Accept"));
    EXPECT_FALSE(seen.has_header("Expect"));
    int multi = 0;
    // Counts the raw header fields, so two added X-Multi values must arrive as two separate fields
    // rather than one merged line.
    for (const auto& [k, v] : seen.headers) multi += k == "X-Multi";
    EXPECT_EQ(multi, 2);

    // A POST without a body declares a zero length and no content type of its own.
    ports::HTTPRequest post;
    post.Method = "POST";
    post.URL = srv.url("/echo");
    ASSERT_TRUE(client->Do(ctx::Context::background(), post).ok());
    // A POST with no body still sends Content-Length: 0.
    EXPECT_EQ(srv.requests().back().header("Content-Length"), "0");
    EXPECT_FALSE(srv.requests().back().has_header("Content-Type"));
}

// The path goes on the wire as the caller wrote it: no "." or ".." folding,
// no re-encoding (the egress gateway maps it to the provider one to one).
TEST(Request, PathIsSentAsWritten) {
    HttpServer srv;
    srv.fallback([](Exchange& ex) { ex.respond(200); });
    auto client = New(5s);
    // The targets cover plain dot segments, percent-encoded dots, an encoded slash and a query
    // string holding "/../"; each one must reach the server byte for byte.
    for (const std::string target : {"/a/../b", "/a/./b/", "/x/%2E%2E/y", "/seg%2Fment/..%2f/z?q=/../"}) {
        ports::HTTPRequest req;
        req.URL = srv.url(target);
        ASSERT_TRUE(client->Do(ctx::Context::background(), req).ok()) << target;
        EXPECT_EQ(srv.requests().back().target, target);
    }
}

// Each case must fail before anything reaches the server, and its error prefix shows at which
// stage it failed.
TEST(Request, UnsafeHeadersMethodsAndUrlsAreRefusedBeforeSending) {
    HttpServer srv;
    auto client = New(5s);
    struct Case {
        std::string name, value, method, url, prefix;
    };
    // CR/LF, a bare LF or NUL in a value, a space or colon in a header name, a space in the method
    // and an unparsable URL all fail while the request is being built; the ftp URL parses but
    // fails with a perform-stage error.
    const std::vector<Case> cases = {
        {"X-A", "v\r\nInjected: 1", "GET", srv.url("/"), "build HTTP request: "},
        {"X-A", "v\nx", "GET", srv.url("/"), "build HTTP request: "},
        {"X-A", std::string("v\0x", 3), "GET", srv.url("/"), "build HTTP request: "},
        {"Bad Name", "v", "GET", srv.url("/"), "build HTTP request: "},
        {"Bad:Name", "v", "GET", srv.url("/"), "build HTTP request: "},
        {"X-A", "v", "GE T", srv.url("/"), "build HTTP request: "},
        {"X-A", "v", "GET", "http://[::1", "build HTTP request: "},
        {"X-A", "v", "GET", "ftp://127.0.0.1/x", "perform HTTP request: "},
    };
    for (const auto& c : cases) {
        ports::HTTPRequest req;
        req.Method = c.method;
        req.URL = c.url;
        req.Header.add(c.name, c.value);
        auto r = client->Do(ctx::Context::background(), req);
        ASSERT_FALSE(r.ok()) << c.name << c.value;
        EXPECT_TRUE(errs::text(r.error()).starts_with(c.prefix)) << errs::text(r.error());
    }
    // A URL that does not parse is named without the password it carries.
    ports::HTTPRequest req;
    req.Method = "GET";
    req.URL = "http://alice:S3cretPW@[::1";
    auto r = client->Do(ctx::Context::background(), req);
    ASSERT_FALSE(r.ok());
    // The user name stays in the message while the password is replaced with ***.
    EXPECT_EQ(errs::text(r.error()), "build HTTP request: parse \"http://alice:***@[::1\": invalid URL");
    // No case in this test produced a request, the ftp one included.
    EXPECT_EQ(srv.request_count(), 0u);
}

// The default limit counts the whole body: a body exactly kDefaultMaxResponseBytes long passes,
// and one byte more fails.
TEST(Limit, DefaultAndExplicitLimitsCountWholeBodies) {
    HttpServer srv;
    const int64_t def = kDefaultMaxResponseBytes;
    srv.route("GET", "/exact", [&](Exchange& ex) { ex.respond(200, {}, std::string(def, 'x')); });
    srv.route("GET", "/over", [&](Exchange& ex) { ex.respond(200, {}, std::string(def + 1, 'x')); });
    srv.route("GET", "/ten", [&](Exchange& ex) { ex.respond(200, {}, "0123456789"); });
    auto client = New(10s);
    auto exact = client->Do(ctx::Context::background(), get(srv.url("/exact")));
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact->Body.size(), size_t(def));
    auto over = client->Do(ctx::Context::background(), get(srv.url("/over")));
    ASSERT_FALSE(over.ok());
    // The result is compared by equality with ErrResponseTooLarge, so callers can match it
    // directly without unwrapping.
    EXPECT_EQ(over.error(), ports::ErrResponseTooLarge());  // unwrapped

    // With a 10-byte body, a limit of 10 passes and 9 fails; INT64_MAX causes no overflow, and -5
    // does not act as a cap, so the body still comes back.
    for (int64_t limit : {int64_t(10), int64_t(9), std::numeric_limits<int64_t>::max(), int64_t(-5)}) {
        auto req = get(srv.url("/ten"));
        req.MaxResponseBytes = limit;
        auto r = client->Do(ctx::Context::background(), req);
        if (limit == 9) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), ports::ErrResponseTooLarge());
        } else {
            ASSERT_TRUE(r.ok()) << limit;
            EXPECT_EQ(r->Body, "0123456789");
        }
    }
}

// With HeaderOnly set, Do returns as soon as the head arrives, even though the announced 100-byte
// body never finishes.
TEST(Limit, HeaderOnlyReturnsTheHeaderWithoutWaitingForTheBody) {
    testsupport::Gate never;
    HttpServer srv;
    // Opening the gate at scope exit lets the blocked handler return, so the server can shut down
    // even if an assertion fails first.
    testsupport::OpenAtExit release{never};
    // The header arrives at once; the announced body never completes.
    srv.route("GET", "/slow", [&](Exchange& ex) {
        ex.write_raw("HTTP/1.1 200 OK\r\nX-Frame-Options: DENY\r\nContent-Length: 100\r\n\r\npartial");
        never.wait();
    });
    srv.route("GET", "/big", [&](Exchange& ex) { ex.respond(302, {{"Location", "/x"}}, std::string(4096, 'x')); });
    // A client that would wait for the body far longer than the watchdog.
    auto patient = NewNoRedirect(10min);

    auto req = get(srv.url("/slow"));
    req.HeaderOnly = true;
    // Seeded with an error, so if the lambda never runs or never assigns, the later ok() check
    // fails instead of reading an empty result.
    errs::Result<ports::HTTPResponse> r = errs::make("not run");
    // If Do overruns 60 s, the second lambda opens the gate, so a regression fails the check
    // instead of hanging the test.
    EXPECT_TRUE(testsupport::ends_within(60s, [&] { r = patient->Do(ctx::Context::background(), req); },
                                         [&] { never.open(); }))
        << "waited for the body";
    ASSERT_TRUE(r.ok()) << errs::text(r.error());
    EXPECT_EQ(r->StatusCode, 200);
    EXPECT_EQ(r->Header.get("X-Frame-Options"), "DENY");
    EXPECT_EQ(r->Body, "");

    req.HeaderOnly = false;  // the same exchange reading the body runs into the time-out
    // Without HeaderOnly, the 800 ms client waits for the missing 93 bytes and fails on its
    // time-out.
    EXPECT_FALSE(NewNoRedirect(800ms)->Do(ctx::Context::background(), req).ok());

    // NewNoRedirect returns the 302 itself; its 4096-byte body is never read, so the 16-byte limit
    // cannot trip.
    auto big = get(srv.url("/big"));
    big.HeaderOnly = true;
    big.MaxResponseBytes = 16;  // the limit never applies to an unread body
    auto b = patient->Do(ctx::Context::background(), big);
    ASSERT_TRUE(b.ok()) << errs::text(b.error());
    EXPECT_EQ(b->StatusCode, 302);
    EXPECT_EQ(b->Body, "");
}

// The Content-Encoding value " GZip " shows that surrounding spaces and letter case are ignored
// when recognising gzip.
TEST(Gzip, AnswersAreDecodedAndFramingHeadersDropped) {
    HttpServer srv;
    const std::string plain = "hello, compressed world";
    srv.route("GET", "/gz", [&](Exchange& ex) {
        ex.respond(200, {{"Content-Encoding", " GZip "}, {"X-Other", "kept"}}, testsupport::gzip(plain));
    });
    auto client = New(5s);
    auto r = client->Do(ctx::Context::background(), get(srv.url("/gz")));
    ASSERT_TRUE(r.ok()) << errs::text(r.error());
    EXPECT_EQ(r->Body, plain);
    // Content-Encoding and Content-Length both describe the compressed bytes, so both are removed
    // once the body is decoded; other headers are kept.
    EXPECT_FALSE(r->Header.has("Content-Encoding"));
    EXPECT_FALSE(r->Header.has("Content-Length"));
    EXPECT_EQ(r->Header.get("X-Other"), "kept");

    // A caller that asks for encodings itself still gets gzip decoded.
    auto req = get(srv.url("/gz"));
    req.Header.set("Accept-Encoding", "gzip, br");
    auto r2 = client->Do(ctx::Context::background(), req);
    ASSERT_TRUE(r2.ok());
    EXPECT_EQ(r2->Body, plain);
    // The caller's own Accept-Encoding goes out unchanged instead of being replaced with "gzip".
    EXPECT_EQ(srv.requests().back().header("Accept-Encoding"), "gzip, br");

    // Two members in a row decode as one body.
    srv.route("GET", "/two", [&](Exchange& ex) {
        // Concatenated gzip members must all be inflated: "ab" followed by "cd" yields "abcd", not
        // just the first member.
        ex.respond(200, {{"Content-Encoding", "gzip"}}, testsupport::gzip("ab") + testsupport::gzip("cd"));
    });
    auto r3 = client->Do(ctx::Context::background(), get(srv.url("/two")));
    ASSERT_TRUE(r3.ok()) << errs::text(r3.error());
    EXPECT_EQ(r3->Body, "abcd");

    // Other encodings are passed through untouched.
    srv.route("GET", "/br", [&](Exchange& ex) { ex.respond(200, {{"Content-Encoding", "br"}}, "raw"); });
    auto r4 = client->Do(ctx::Context::background(), get(srv.url("/br")));
    ASSERT_TRUE(r4.ok());
    EXPECT_EQ(r4->Body, "raw");
    EXPECT_EQ(r4->Header.get("Content-Encoding"), "br");
}

// 64 MiB of zeros compresses to under 128 KiB, so a 1 MiB limit can only stop this response if it
// counts decoded bytes.
TEST(Gzip, BombStopsAtTheDecodedLimit) {
    HttpServer srv;
    const std::string bomb = testsupport::gzip(std::string(64 * 1024 * 1024, '\0'));
    ASSERT_LT(bomb.size(), 128u * 1024);
    srv.route("GET", "/bomb", [&](Exchange& ex) { ex.respond(200, {{"Content-Encoding", "gzip"}}, bomb); });
    auto client = New(10s);
    auto req = get(srv.url("/bomb"));
    req.MaxResponseBytes = 1024 * 1024;
    auto r = client->Do(ctx::Context::background(), req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ports::ErrResponseTooLarge());

    // A small gzip body whose decoded size is exactly the limit passes.
    const std::string exact = testsupport::gzip(std::string(4096, 'a'));
    srv.route("GET", "/exact", [&](Exchange& ex) { ex.respond(200, {{"Content-Encoding", "gzip"}}, exact); });
    auto req2 = get(srv.url("/exact"));
    req2.MaxResponseBytes = 4096;
    auto r2 = client->Do(ctx::Context::background(), req2);
    ASSERT_TRUE(r2.ok());
    EXPECT_EQ(r2->Body.size(), 4096u);
    // The compressed form of 4096 "a"s is far smaller than 4095 bytes, so this failure proves the
    // limit is applied to the decoded size.
    req2.MaxResponseBytes = 4095;
    EXPECT_EQ(client->Do(ctx::Context::background(), req2).error(), ports::ErrResponseTooLarge());
}

TEST(Gzip, CorruptHeaderAndCorruptStreamFailDifferently) {
    HttpServer srv;
    // The 100000 repeated bytes make the compressed stream long enough that bytes from offset 20
    // onward lie inside the deflate data.
    std::string good = testsupport::gzip(std::string(100000, 'q') + "tail");
    std::string bad_stream = good;
    // Overwrites everything from byte 20 up to the last 8 bytes, which leaves the 10-byte gzip
    // header and the 8-byte trailer intact, so the header parses and the damage only shows while
    // inflating.
    for (size_t i = 20; i < bad_stream.size() - 8; ++i) bad_stream[i] = char(0xff);
    srv.route("GET", "/header", [](Exchange& ex) {
        ex.respond(200, {{"Content-Encoding", "gzip"}}, "this is not gzip at all");
    });
    srv.route("GET", "/stream", [&](Exchange& ex) { ex.respond(200, {{"Content-Encoding", "gzip"}}, bad_stream); });
    srv.route("GET", "/truncated", [&](Exchange& ex) {
        ex.respond(200, {{"Content-Encoding", "gzip"}}, good.substr(0, good.size() / 2));
    });
    auto client = New(5s);
    auto h = client->Do(ctx::Context::background(), get(srv.url("/header")));
    ASSERT_FALSE(h.ok());
    // A body that is not gzip at all fails while the gzip header is being checked, under its own
    // "decode gzip" prefix.
    EXPECT_TRUE(errs::text(h.error()).starts_with("decode gzip HTTP response: ")) << errs::text(h.error());
    // Damage inside the stream, like a stream cut in half, is reported as a read failure rather
    // than a header failure.
    for (const char* path : {"/stream", "/truncated"}) {
        auto s = client->Do(ctx::Context::background(), get(srv.url(path)));
        ASSERT_FALSE(s.ok()) << path;
        EXPECT_TRUE(errs::text(s.error()).starts_with("read HTTP response: ")) << errs::text(s.error());
    }
}

// 4xx and 5xx answers come back as successful results carrying their status and body; "not found"
// is what the test server sends for an unrouted path.
TEST(Status, ErrorStatusesAreAnswersNotErrors) {
    HttpServer srv;
    srv.route("GET", "/500", [](Exchange& ex) { ex.respond(500, {}, "boom"); });
    auto client = New(5s);
    auto a = client->Do(ctx::Context::background(), get(srv.url("/missing")));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->StatusCode, 404);
    EXPECT_EQ(a->Body, "not found");
    auto b = client->Do(ctx::Context::background(), get(srv.url("/500")));
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->StatusCode, 500);
    EXPECT_EQ(b->Body, "boom");
}

// For each redirect code, a POST with a body and credentials is sent to a route that echoes the
// method and body seen at the end of the chain.
TEST(Redirect, SameHostIsFollowedWithTheUsualMethodRules) {
    HttpServer srv;
    srv.route("", "/final", [](Exchange& ex) {
        ex.respond(200, {{"X-Method", ex.request().method}}, "body=" + ex.request().body);
    });
    for (int code : {301, 302, 303, 307, 308}) {
        srv.route("", "/r" + std::to_string(code), [code](Exchange& ex) {
            ex.respond(code, {{"Location", "/final"}}, "moved");
        });
    }
    auto client = New(5s);
    for (int code : {301, 302, 303, 307, 308}) {
        ports::HTTPRequest req;
        req.Method = "POST";
        req.URL = srv.url("/r" + std::to_string(code));
        req.Body = "payload";
        req.Header.set("Authorization", "Bearer secret");
        req.Header.set("Content-Type", "text/plain");
        auto r = client->Do(ctx::Context::background(), req);
        ASSERT_TRUE(r.ok()) << code << errs::text(r.error());
        EXPECT_EQ(r->StatusCode, 200);
        // 307 and 308 repeat the POST with its body and Content-Type; 301, 302 and 303 turn it
        // into a body-less GET without Content-Type. Authorization is kept in every case because
        // the host does not change.
        const bool keeps = code == 307 || code == 308;
        EXPECT_EQ(r->Header.get("X-Method"), keeps ? "POST" : "GET") << code;
        EXPECT_EQ(r->Body, keeps ? "body=payload" : "body=") << code;
        auto last = srv.requests().back();
        EXPECT_EQ(last.header("Authorization"), "Bearer secret");
        EXPECT_EQ(last.has_header("Content-Type"), keeps) << code;
    }
    // GET keeps its method on 302 too.
    auto r = client->Do(ctx::Context::background(), get(srv.url("/r302")));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Header.get("X-Method"), "GET");
}

// A redirect is followed only when scheme, host and port all match the request; otherwise the 3xx
// answer itself is returned with its Location and body.
TEST(Redirect, OtherHostPortOrSchemeIsReturnedNotFollowed) {
    HttpServer srv;
    HttpServer other;
    const std::string port = std::to_string(srv.port());
    const std::vector<std::string> locations = {
        "http://localhost:" + port + "/final",  // another host name for the same server
        other.url("/final"),                    // another port
        "https://127.0.0.1:" + port + "/final", // another scheme
    };
    for (size_t i = 0; i < locations.size(); ++i) {
        srv.route("GET", "/away" + std::to_string(i), [loc = locations[i]](Exchange& ex) {
            ex.respond(302, {{"Location", loc}}, "elsewhere");
        });
    }
    auto client = New(5s);
    for (size_t i = 0; i < locations.size(); ++i) {
        auto req = get(srv.url("/away" + std::to_string(i)));
        req.Header.set("Authorization", "Bearer secret");
        auto r = client->Do(ctx::Context::background(), req);
        ASSERT_TRUE(r.ok()) << errs::text(r.error());
        EXPECT_EQ(r->StatusCode, 302);
        EXPECT_EQ(r->Header.get("Location"), locations[i]);
        EXPECT_EQ(r->Body, "elsewhere");
    }
    // Each case made exactly one request, and the other server was never contacted.
    EXPECT_EQ(srv.request_count(), locations.size());
    EXPECT_EQ(other.request_count(), 0u);

    // A mixed-case host of the same origin is followed.
    srv.route("GET", "/case", [&](Exchange& ex) {
        // The scheme is written "HTTP" in upper case; it still matches, so the redirect to /ok is
        // followed.
        ex.respond(302, {{"Location", "HTTP://127.0.0.1:" + port + "/ok"}});
    });
    srv.route("GET", "/ok", [](Exchange& ex) { ex.respond(200, {}, "ok"); });
    auto r = client->Do(ctx::Context::background(), get(srv.url("/case")));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->StatusCode, 200);
}

// Up to nine redirects are followed; the answer to the tenth request is returned as it stands.
TEST(Redirect, NineHopsAreFollowedAndTheTenthIsReturned) {
    HttpServer srv;
    srv.fallback([](Exchange& ex) {
        // /hop/N redirects to /hop/N+1 until /hop/<stop>.
        const std::string& p = ex.request().path;
        // substr(5) skips "/hop/", so "/hop/7" gives n = 7.
        int n = std::stoi(p.substr(5));
        // The stop value is everything after the first '=' in the target, e.g. "/hop/3?stop=9"
        // gives 9.
        int stop = std::stoi(ex.request().target.substr(ex.request().target.find('=') + 1));
        if (n >= stop) {
            ex.respond(200, {}, "arrived at " + std::to_string(n));
        } else {
            ex.respond(302, {{"Location", "/hop/" + std::to_string(n + 1) + "?stop=" + std::to_string(stop)}});
        }
    });
    auto client = New(5s);
    auto nine = client->Do(ctx::Context::background(), get(srv.url("/hop/0?stop=9")));
    ASSERT_TRUE(nine.ok());
    EXPECT_EQ(nine->StatusCode, 200);
    EXPECT_EQ(nine->Body, "arrived at 9");
    // With stop=9, requests go to /hop/0 through /hop/9: 10 requests and 9 redirects followed.
    EXPECT_EQ(srv.request_count(), 10u);

    auto ten = client->Do(ctx::Context::background(), get(srv.url("/hop/0?stop=10")));
    ASSERT_TRUE(ten.ok());
    EXPECT_EQ(ten->StatusCode, 302);
    EXPECT_EQ(ten->Header.get("Location"), "/hop/10?stop=10");
    // With stop=10, /hop/0 through /hop/9 are requested (10 more, 20 in all), and the 302 from
    // /hop/9 pointing at /hop/10 is returned.
    EXPECT_EQ(srv.request_count(), 20u);

    auto never = NewNoRedirect(5s);
    auto once = never->Do(ctx::Context::background(), get(srv.url("/hop/0?stop=9")));
    ASSERT_TRUE(once.ok());
    EXPECT_EQ(once->StatusCode, 302);
    EXPECT_EQ(once->Header.get("Location"), "/hop/1?stop=9");
    // NewNoRedirect makes a single request and returns its 302, bringing the total to 21.
    EXPECT_EQ(srv.request_count(), 21u);
}

TEST(Failure, TimeoutsCancellationAndDroppedConnections) {
    // Slow answers wait here until the test lets them go; a request that
    // waited for them would end only when the watchdog lets them go.
    testsupport::Gate slow;
    HttpServer srv;
    testsupport::OpenAtExit release{slow};
    srv.route("GET", "/slow-head", [&](Exchange& ex) {
        slow.wait();
        ex.respond(200, {}, "late");
    });
    srv.route("GET", "/slow-body", [&](Exchange& ex) {
        ex.write_raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
        slow.wait();
    });
    srv.route("GET", "/drop", [](Exchange& ex) { ex.close(); });
    srv.route("GET", "/cut", [](Exchange& ex) { ex.write_raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"); });
    // Every blocking call runs under a 60 s watchdog that opens the gate if it overruns, so a
    // broken time-out shows up as a failed check and not a hung test.
    const auto bounded = [&](const std::function<void()>& body) {
        return testsupport::ends_within(60s, body, [&] { slow.open(); });
    };
    // Every result starts as this error, so a call that never assigned one cannot pass as success.
    const errs::Error unset = errs::make("not run");

    // The 300 ms limit covers the whole exchange; the head never arrives, so the failure carries
    // the perform prefix.
    auto client = New(300ms);
    errs::Result<ports::HTTPResponse> a = unset, b = unset;
    EXPECT_TRUE(bounded([&] { a = client->Do(ctx::Context::background(), get(srv.url("/slow-head"))); }))
        << "the time-out did not end the wait for the head";
    ASSERT_FALSE(a.ok());
    EXPECT_TRUE(errs::text(a.error()).starts_with("perform HTTP request: ")) << errs::text(a.error());
    // The body cases give the head time to arrive even on a crowded machine:
    // a limit that passed before it would end the request, not the read.
    auto body_client = New(2s);
    EXPECT_TRUE(bounded([&] { b = body_client->Do(ctx::Context::background(), get(srv.url("/slow-body"))); }))
        << "the time-out did not end the wait for the body";
    ASSERT_FALSE(b.ok());
    EXPECT_TRUE(errs::text(b.error()).starts_with("read HTTP response: ")) << errs::text(b.error());

    // A 10-minute client time-out means only the context's cancellation or deadline can end these
    // calls.
    auto patient = New(10min);
    auto c = ctx::Context::background().with_cancel();
    // The call is cancelled after 100 ms, while it is still waiting for the head.
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        c.cancel();
    });
    errs::Result<ports::HTTPResponse> d = unset;
    EXPECT_TRUE(bounded([&] { d = patient->Do(c, get(srv.url("/slow-head"))); })) << "the cancellation did not end it";
    canceller.join();
    ASSERT_FALSE(d.ok());
    // The error wraps ctx::Canceled so callers can test for it with errs::is, and it still carries
    // the perform prefix.
    EXPECT_TRUE(errs::is(d.error(), ctx::Canceled()));
    EXPECT_TRUE(errs::text(d.error()).starts_with("perform HTTP request: "));

    // The head of /slow-body arrives before the 2 s deadline passes, so the deadline ends the body
    // read and the error carries the read prefix.
    auto dl = ctx::Context::background().with_timeout(2s);
    errs::Result<ports::HTTPResponse> e = unset;
    EXPECT_TRUE(bounded([&] { e = patient->Do(dl, get(srv.url("/slow-body"))); })) << "the deadline did not end it";
    ASSERT_FALSE(e.ok());
    EXPECT_TRUE(errs::is(e.error(), ctx::DeadlineExceeded()));
    EXPECT_TRUE(errs::text(e.error()).starts_with("read HTTP response: "));
    // Releases the handlers still blocked on the gate before the remaining cases run.
    slow.open();

    auto f = patient->Do(ctx::Context::background(), get(srv.url("/drop")));
    ASSERT_FALSE(f.ok());
    // A connection closed with no answer at all fails in the perform stage.
    EXPECT_TRUE(errs::text(f.error()).starts_with("perform HTTP request: ")) << errs::text(f.error());
    auto g = patient->Do(ctx::Context::background(), get(srv.url("/cut")));
    ASSERT_FALSE(g.ok());
    // /cut announces 100 bytes but sends 3 and returns, so the shortfall is reported as a read
    // failure after the head.
    EXPECT_TRUE(errs::text(g.error()).starts_with("read HTTP response: ")) << errs::text(g.error());

    // Nothing listens here once the server has stopped.
    const std::string gone = srv.url("/");
    srv.stop();
    auto h = patient->Do(ctx::Context::background(), get(gone));
    ASSERT_FALSE(h.ok());
    EXPECT_TRUE(errs::text(h.error()).starts_with("perform HTTP request: "));
}

// Fifty sequential requests on one client must share a single server connection; then eight
// threads share the same client at once.
TEST(Connections, SequentialRequestsReuseOneConnectionAndParallelCallsWork) {
    HttpServer srv;
    srv.route("GET", "/n", [](Exchange& ex) { ex.respond(200, {}, ex.request().target); });
    auto client = New(5s);
    for (int i = 0; i < 50; ++i) {
        auto r = client->Do(ctx::Context::background(), get(srv.url("/n?i=" + std::to_string(i))));
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r->Body, "/n?i=" + std::to_string(i));
    }
    EXPECT_EQ(srv.connections(), 1);

    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                auto r = client->Do(ctx::Context::background(), get(srv.url("/n?t=" + std::to_string(t))));
                if (r.ok() && r->Body == "/n?t=" + std::to_string(t)) ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    // 8 threads times 10 requests: every one of the 80 must return its own thread's target.
    EXPECT_EQ(good.load(), 80);
}

TEST(Wiring, PlatformClientsCarryTheirTimeoutsAndUserAgent) {
    // The api client gets a fixed 30 s; the query and ask clients get the given limits plus 5 s,
    // so 60 s gives 65 s and 120 s gives 125 s. The user agent is passed through unchanged.
    auto clients = NewPlatformClients("vexamoor/9.9.9", 60s, 120s);
    EXPECT_EQ(clients.api->timeout(), 30s);
    EXPECT_EQ(clients.query->timeout(), 65s);
    EXPECT_EQ(clients.ask->timeout(), 125s);
    EXPECT_EQ(clients.ask->user_agent(), "vexamoor/9.9.9");
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    // Linux gives each thread of the process a directory under /proc/self/task, and its comm file
    // holds that thread's name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        if (std::getline(in, name)) names.push_back(name);
    }
    return names;
}

// PreloadLibrary is called twice to show that a second call adds nothing; WaitForPreload must
// leave no preload thread running and is also called twice.
TEST(Preload, WaitingLeavesNoThreadBehindAndRequestsStillWork) {
    PreloadLibrary();
    PreloadLibrary();  // one preload per process
    WaitForPreload();
    for (const auto& name : thread_names()) EXPECT_NE(name, kPreloadThreadName) << "the preload's thread still runs";
    WaitForPreload();

    HttpServer srv;
    srv.route("GET", "/", [](Exchange& ex) { ex.respond(200, {}, "loaded"); });
    // A client created after the preload has finished still completes a request.
    auto r = New(30s)->Do(ctx::Context::background(), get(srv.url("/")));
    ASSERT_TRUE(r.ok()) << errs::text(r.error());
    EXPECT_EQ(r->Body, "loaded");
}

}  // namespace
}  // namespace vexamoor::httpclient
