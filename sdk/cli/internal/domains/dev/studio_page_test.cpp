// The Local Studio page's server side without a network: the bundle as
// built, the asset path rule, the frame-origins meta element, the security
// headers, media types, the session directory, the announcement and the
// redirect.
#include "domains/dev/studio_page.h"

#include <gtest/gtest.h>

#include "adapters/httpclient/client.h"
#include "adapters/httpserver/server.h"
#include "digest/sha256.h"
#include "domains/dev/broker_testing.h"
#include "domains/dev/loop.h"
#include "domains/dev/routes.h"
#include "domains/dev/server.h"
#include "domains/dev/service.h"
#include "encoding/base64.h"
#include "json/value.h"

namespace vexamoor::dev {
namespace {
namespace studio_page {

using testing::Recorder;
using testing::Request;

// StringWriter appends every write to `text` and always reports success, so a test can compare a
// loop's whole announcement output as one string.
class StringWriter final : public iox::Writer {
public:
    errs::Status write(std::string_view d) override {
        text.append(d);
        return errs::ok();
    }
    std::string text;
};

// FakeBrowser records each URL it is asked to open and returns the fixed answer given at
// construction. This lets the announce test tell "opened", "refused to open" and, with no
// FakeBrowser at all, "no browser" apart.
class FakeBrowser final : public Browser {
public:
    explicit FakeBrowser(bool opens) : opens_(opens) {}
    bool Open(const ctx::Context&, const std::string& url) override {
        opened.push_back(url);
        return opens_;
    }
    std::vector<std::string> opened;

private:
    bool opens_;
};

// Reads a file from the embedded bundle. On failure it records a non-fatal expectation naming the
// path and returns an empty string, so callers can keep comparing without touching an error value.
std::string bundleFile(std::string_view path) {
    auto data = localStudioBundle().ReadFile(path);
    EXPECT_TRUE(data.ok()) << path;
    return data.ok() ? std::string(*data) : std::string();
}

// Checks the shipped index page: fixed head elements, hashed asset names that match their
// contents, exactly two assets, one inline style whose digest the policy admits, and no inline
// script or event attributes.
TEST(LocalStudioBundle, IndexNamesHashedAssetsAndHoldsOneInlineStyleThePolicyAdmits) {
    const std::string index = bundleFile("index.html");
    EXPECT_NE(index.find("<title>VexaMoor Local Studio</title>"), std::string::npos);
    EXPECT_NE(index.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(index.find("<meta charset=\"UTF-8\">"), std::string::npos);
    EXPECT_NE(index.find("name=\"viewport\""), std::string::npos);
    EXPECT_NE(index.find("<div id=\"root\"></div>"), std::string::npos);

    // One module script and one style sheet, each named by the first eight
    // hexadecimal digits of its content's SHA-256 and present in the bundle.
    const struct {
        std::string before, after;
    } refs[] = {
        {"<script type=\"module\" src=\"/studio/assets/index-", ".js\"></script>"},
        {"<link rel=\"stylesheet\" href=\"/studio/assets/index-", ".css\">"},
    };
    // For each reference, the eight characters after the prefix must be lowercase hex, and the
    // suffix must follow at once. The named file must exist and its SHA-256 hex must begin with
    // those eight characters. For example, "/studio/assets/index-" plus "0123abcd" plus
    // ".js\"></script>" names "assets/index-0123abcd.js".
    for (const auto& r : refs) {
        const size_t at = index.find(r.before);
        ASSERT_NE(at, std::string::npos) << r.before;
        const std::string hash = index.substr(at + r.before.size(), 8);
        EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
        ASSERT_EQ(index.compare(at + r.before.size() + 8, r.after.size(), r.after), 0) << index;
        // Cutting the suffix at its first quote keeps only the extension, ".js" or ".css", which
        // completes the bundle-relative file name.
        const std::string name = "assets/index-" + hash + r.after.substr(0, r.after.find('"'));
        const std::string body = bundleFile(name);
        EXPECT_FALSE(body.empty()) << name;
        EXPECT_EQ(digest::Sha256::hex(body).substr(0, 8), hash);
    }
    auto assets = localStudioBundle().ReadDir("assets");
    ASSERT_TRUE(assets.ok());
    // Only the hashed script and style sheet may sit under assets, so any extra or unhashed file
    // shipped there fails this count.
    EXPECT_EQ(assets->size(), 2u);

    // The policy's style source is the digest of exactly the one inline style.
    const size_t open = index.find("<style>");
    const size_t close = index.find("</style>");
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    // A second "<style" anywhere after the first would mean a second inline style the policy's
    // single hash does not cover.
    EXPECT_EQ(index.find("<style", open + 1), std::string::npos);
    // The offset 7 is the length of "<style>", so the slice is exactly the bytes between the tags,
    // which is what the policy hash must cover byte for byte.
    const std::string inline_style = index.substr(open + 7, close - open - 7);
    auto raw = digest::Sha256();
    raw.update(inline_style);
    const auto d = raw.finish();
    // The policy's hash source is the raw 32-byte digest in base64, not hex, wrapped as 'sha256-…'
    // with single quotes.
    const std::string want =
        "'sha256-" + encoding::EncodeBase64(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) + "'";
    EXPECT_EQ(localStudioInlineStyleSource(), want);
    // The page itself never writes inline script or event attributes.
    EXPECT_EQ(index.find("<script>"), std::string::npos);
    // The leading space catches attributes such as onclick. It also matches any " on" in ordinary
    // page text, so the page must not contain that sequence at all.
    EXPECT_EQ(index.find(" on"), std::string::npos);
}

// The bundled package list must be schema version 1 with an empty packages array.
TEST(LocalStudioBundle, PackageListNamesNoPackage) {
    auto list = json::parse(bundleFile("local-studio-packages.json"));
    ASSERT_TRUE(list.ok());
    ASSERT_NE(list->find("schema_version"), nullptr);
    EXPECT_EQ(list->find("schema_version")->to_int64(), 1);
    ASSERT_NE(list->find("packages"), nullptr);
    EXPECT_TRUE(list->find("packages")->as_array().empty());
}

// The table shows the path rule. Paths that are empty, start with a slash, have an empty segment
// (trailing or doubled slash), have a whole "." or ".." segment, or contain a backslash are
// refused. "..hidden" passes because only whole segments are checked.
TEST(LocalStudioAssets, SafePathTable) {
    const struct {
        const char* path;
        bool safe;
    } cases[] = {
        {"index.html", true},
        {"assets/index-0123abcd.js", true},
        {"local-studio-packages.json", true},
        {"a/b/c", true},
        {"..hidden", true},
        {"", false},
        {".", false},
        {"..", false},
        {"assets/", false},
        {"assets//x.js", false},
        {"/etc/passwd", false},
        {"assets/../index.html", false},
        {"../index.html", false},
        {"assets/./x.js", false},
        {"./x.js", false},
        {"x/..", false},
        {"assets\\x.js", false},
        {"..\\index.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(safeLocalStudioAssetPath(c.path), c.safe) << '"' << c.path << '"';
}

// The meta element goes right after the first lowercase "<head>" only. Its content is the sources
// joined by single spaces, with &, ', ", < and > escaped as entities. A page without a lowercase
// "<head>", such as "<HEAD>" or an empty page, comes back unchanged.
TEST(LocalStudioAssets, FrameOriginsMetaFollowsTheFirstHeadEscaped) {
    const struct {
        std::string page;
        std::vector<std::string> sources;
        std::string want;
    } cases[] = {
        {"<html><head><title>x</title></head><head>", {"http://127.0.0.1:4301", "http://127.0.0.1:4302"},
         "<html><head><meta name=\"vexamoor-local-studio-frame-origins\" "
         "content=\"http://127.0.0.1:4301 http://127.0.0.1:4302\"><title>x</title></head><head>"},
        {"<head></head>", {}, "<head><meta name=\"vexamoor-local-studio-frame-origins\" content=\"\"></head>"},
        {"<head>", {"a&b", "'\"<x>\""},
         "<head><meta name=\"vexamoor-local-studio-frame-origins\" content=\"a&amp;b &#39;&#34;&lt;x&gt;&#34;\">"},
        {"<html><HEAD></HEAD></html>", {"http://127.0.0.1:1"}, "<html><HEAD></HEAD></html>"},
        {"", {"http://127.0.0.1:1"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(localStudioIndexWithFrameOrigins(c.page, c.sources), c.want) << c.page;
}

// With no frame sources the policy says frame-src 'none', style-src adds the inline style's hash,
// and exactly five headers are set.
TEST(LocalStudioAssets, SecurityHeaders) {
    const std::string style(localStudioInlineStyleSource());
    Recorder none;
    applyLocalStudioHeaders(none, {});
    EXPECT_EQ(none.header.get("Content-Security-Policy"),
              "default-src 'self'; base-uri 'none'; connect-src 'self'; frame-src 'none'; frame-ancestors 'none'; "
              "img-src 'self' data:; object-src 'none'; script-src 'self'; style-src 'self' " +
                  style + "; style-src-attr 'unsafe-inline'");
    EXPECT_EQ(none.header.get("Cross-Origin-Opener-Policy"), "same-origin");
    EXPECT_EQ(none.header.get("Cross-Origin-Resource-Policy"), "same-origin");
    EXPECT_EQ(none.header.get("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(none.header.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(none.header.fields().size(), 5u);

    // A policy already on the response is replaced, not added as a second value. Frame sources
    // appear space-joined in the order given.
    Recorder two;
    two.header.set("Content-Security-Policy", "stale");
    applyLocalStudioHeaders(two, {"http://127.0.0.1:4301", "http://127.0.0.1:4302"});
    EXPECT_EQ(two.header.values("Content-Security-Policy").size(), 1u);
    EXPECT_NE(two.header.get("Content-Security-Policy")
                  .find("; frame-src http://127.0.0.1:4301 http://127.0.0.1:4302; frame-ancestors 'none';"),
              std::string::npos);
}

// Types follow the extension of the last path element, case-insensitively, so "INDEX.JS" is
// JavaScript. "assets.js/readme" and unknown or missing extensions give an empty type.
TEST(LocalStudioAssets, MediaTypes) {
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"assets/index-0123abcd.js", "text/javascript; charset=utf-8"},
        {"assets/index-0123abcd.css", "text/css; charset=utf-8"},
        {"local-studio-packages.json", "application/json"},
        {"assets/INDEX.JS", "text/javascript; charset=utf-8"},
        {"assets.js/readme", ""},
        {"noextension", ""},
        {"archive.unknownext", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(localStudioMediaType(c.name), c.type) << c.name;
}

// The compact JSON shows keys in alphabetical order at every level. The 250000000 nanoseconds
// print as ".25", with trailing zeros dropped, in a Z-suffixed timestamp. Fields the loop leaves
// unset are written as null.
TEST(LocalStudioSessions, DirectoryListsTheRunningLoopInAlphabeticalKeys) {
    loop l;
    l.instanceID = "studio-0123456789abcdef";
    l.pid = 4242;
    l.brokerOrigin = "http://127.0.0.1:5173";
    l.startedAt = timeutil::Time::from_unix(1700000000, 250000000, 3600);
    EXPECT_EQ(json::compact(localStudioSessionDirectory(l)),
              "{\"current_session_id\":\"studio-0123456789abcdef\",\"problem\":null,\"selected_session_id\":null,"
              "\"selection\":\"automatic\",\"sessions\":[{\"pid\":4242,\"protocol_version\":1,\"reason\":null,"
              "\"started_at\":\"2023-11-14T22:13:20.25Z\",\"state\":\"live\","
              "\"studio_instance_id\":\"studio-0123456789abcdef\",\"url\":\"http://127.0.0.1:5173\"}]}");
}

// The URL line is always printed. The browser is tried only when OpenBrowser is set, and a
// fallback line follows whenever it was not opened, including when there is no browser at all.
TEST(LocalStudioAnnounce, PrintsTheURLAndOpensTheBrowserOnlyWhenAsked) {
    const struct {
        const char* name;
        bool ask;
        // The browser code also decides which announcement the loop prints.
        int browser;  // 0 none, 1 opens, 2 does not open
        std::string want;
        size_t opened;
    } cases[] = {
        {"not asked", false, 1, "studio: http://127.0.0.1:5173/studio/\n", 0},
        {"opens", true, 1, "studio: http://127.0.0.1:5173/studio/\n", 1},
        {"does not open", true, 2,
         "studio: http://127.0.0.1:5173/studio/\n"
         "studio: browser did not open; open http://127.0.0.1:5173/studio/\n",
         1},
        {"no browser", true, 0,
         "studio: http://127.0.0.1:5173/studio/\n"
         "studio: browser did not open; open http://127.0.0.1:5173/studio/\n",
         0},
    };
    for (const auto& c : cases) {
        StringWriter out;
        FakeBrowser browser(c.browser == 1);
        loop l;
        l.output = std::make_unique<lineOutput>(&out);
        // The origin ends in a slash, yet the expected URL has a single "/studio/", so announcing
        // must not double the slash.
        l.brokerOrigin = "http://127.0.0.1:5173/";
        l.options.OpenBrowser = c.ask;
        // Code 0 leaves the loop without a browser. The local FakeBrowser still exists, so its
        // `opened` list stays empty and can be checked.
        l.browser = c.browser == 0 ? nullptr : &browser;
        announceLocalStudio(ctx::Context::background(), l);
        EXPECT_EQ(out.text, c.want) << c.name;
        EXPECT_EQ(browser.opened.size(), c.opened) << c.name;
        for (const auto& url : browser.opened) EXPECT_EQ(url, "http://127.0.0.1:5173/studio/") << c.name;
    }
}

// A loop announced on 127.0.0.1:5173 supervising Apps on the given ports.
std::unique_ptr<loop> announcedLoop(const std::vector<int>& appPorts) {
    auto l = std::make_unique<loop>();
    l->brokerOrigin = "http://127.0.0.1:5173";
    l->host = "127.0.0.1";
    int i = 0;
    // Each App gets an entry with no process and the given port, keyed "app0", "app1", and so on.
    // Repeated ports are allowed so tests can check that frame origins are deduplicated.
    for (int port : appPorts) l->apps["app" + std::to_string(i++)] = managedResource{nullptr, port};
    return l;
}

// Calls the asset handler directly, bypassing the router, with Path and Target equal and the Host
// taken verbatim from the case.
Recorder serveAsset(loop& l, const std::string& method, const std::string& path, const std::string& host) {
    ports::ServerRequest req;
    req.Method = method;
    req.Path = req.Target = path;
    req.Host = host;
    Recorder w;
    handleLocalStudioAsset(l, ctx::Context::background(), req, w);
    return w;
}

// Relies on the first "/studio/assets/index-" reference in the index being the script. Skipping
// the 8 characters of "/studio/" up to the closing quote yields a bundle-relative name such as
// "assets/index-0123abcd.js".
std::string scriptName() {
    const std::string index = bundleFile("index.html");
    const size_t at = index.find("/studio/assets/index-");
    return index.substr(at + 8, index.find('"', at) - at - 8);
}

// The handler decodes percent escapes before the path check, so "%69ndex.html" serves index.html.
// "%2e%2e" and "%2f" decode into unsafe paths and give 404, as does the bad escape "%zz". The Host
// must equal the announced authority exactly: localhost, another port, a zero-padded port or an
// empty host all give 403.
TEST(LocalStudioAssets, RouteTable) {
    const std::string script = scriptName();
    const struct {
        const char* method;
        std::string path;
        const char* host;
        int status;
        // The body is compared only up to the expected prefix.
        std::string body;  // what the body begins with
    } cases[] = {
        {"GET", "/studio/", "127.0.0.1:5173", 200, "<!doctype html>"},
        {"GET", "/studio/index.html", "127.0.0.1:5173", 200, "<!doctype html>"},
        {"GET", "/studio/" + script, "127.0.0.1:5173", 200, "// Local Studio"},
        {"GET", "/studio/local-studio-packages.json", "127.0.0.1:5173", 200, "{\"schema_version\": 1"},
        {"GET", "/studio/assets/", "127.0.0.1:5173", 404, "404 page not found\n"},
        {"GET", "/studio/assets", "127.0.0.1:5173", 404, "404 page not found\n"},
        {"GET", "/studio/assets\\index.html", "127.0.0.1:5173", 404, "404 page not found\n"},
        {"GET", "/studio/assets/missing.js", "127.0.0.1:5173", 404, "404 page not found\n"},
        {"GET", "/studio/%2e%2e/studio/index.html", "127.0.0.1:5173", 404, "404 page not found\n"},
        {"GET", "/studio/assets%2f..%2findex.html", "127.0.0.1:5173", 404, "404 page not found\n"},
        {"GET", "/studio/%zz", "127.0.0.1:5173", 404, "404 page not found\n"},
        {"GET", "/studio/assets/%69ndex.html", "127.0.0.1:5173", 404, "404 page not found\n"},
        {"GET", "/studio/%69ndex.html", "127.0.0.1:5173", 200, "<!doctype html>"},
        {"GET", "/studio/", "localhost:5173", 403,
         "{\"code\":\"studio_host_required\",\"message\":\"open Local Studio through its announced origin "
         "http://127.0.0.1:5173\"}\n"},
        {"GET", "/studio/" + script, "127.0.0.1:5174", 403, "{\"code\":\"studio_host_required\""},
        {"GET", "/studio/", "127.0.0.1:05173", 403, "{\"code\":\"studio_host_required\""},
        {"GET", "/studio/", "", 403, "{\"code\":\"studio_host_required\""},
    };
    auto l = announcedLoop({});
    for (const auto& c : cases) {
        const Recorder w = serveAsset(*l, c.method, c.path, c.host);
        EXPECT_EQ(w.status, c.status) << c.path << " " << c.host;
        EXPECT_EQ(w.body.substr(0, c.body.size()), c.body) << c.path << " " << c.host;
        // Only a served file carries the security headers.
        EXPECT_EQ(w.header.has("Content-Security-Policy"), c.status == 200) << c.path;
        // Host refusals answer in JSON, while not-found answers use the plain-text body checked
        // above.
        if (c.status == 403) {
            EXPECT_EQ(w.header.get("Content-Type"), "application/json");
        }
    }
}

// The index is rewritten at each request with the current App origins in both the meta element and
// the policy. It is never cached, and its Content-Length matches the rewritten body, not the
// stored file.
TEST(LocalStudioAssets, IndexCarriesTheCurrentFrameOriginsAndIsNeverCached) {
    auto none = announcedLoop({});
    const Recorder empty = serveAsset(*none, "GET", "/studio/", "127.0.0.1:5173");
    EXPECT_NE(empty.body.find("<head><meta name=\"vexamoor-local-studio-frame-origins\" content=\"\">"),
              std::string::npos);
    EXPECT_NE(empty.header.get("Content-Security-Policy").find("; frame-src 'none'; "), std::string::npos);
    EXPECT_EQ(empty.header.get("Cache-Control"), "no-store");
    EXPECT_EQ(empty.header.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(empty.header.get("Content-Length"), std::to_string(empty.body.size()));

    // Two Apps (and a third on a port already listed) in byte order.
    auto two = announcedLoop({4302, 4301, 4302});
    const Recorder index = serveAsset(*two, "GET", "/studio/index.html", "127.0.0.1:5173");
    EXPECT_NE(index.body.find("content=\"http://127.0.0.1:4301 http://127.0.0.1:4302\">"), std::string::npos);
    EXPECT_NE(index.header.get("Content-Security-Policy")
                  .find("; frame-src http://127.0.0.1:4301 http://127.0.0.1:4302; "),
              std::string::npos);
    // The body grows by exactly the meta element, showing that insertion changes nothing else in
    // the page.
    EXPECT_EQ(index.body.size(), bundleFile("index.html").size() + std::string("<meta name=\"vexamoor-local-studio-"
                                                                              "frame-origins\" content=\"http://"
                                                                              "127.0.0.1:4301 http://127.0.0.1:"
                                                                              "4302\">")
                                                                      .size());
    // The frame origins follow the supervised Apps at each request.
    two->apps.clear();
    EXPECT_NE(serveAsset(*two, "GET", "/studio/", "127.0.0.1:5173").body.find("content=\"\""), std::string::npos);
}

// Hashed assets are cached for a year as immutable, still carry the security headers, and HEAD
// reports the GET length with an empty body.
TEST(LocalStudioAssets, HashedFilesAreImmutableAndHeadSendsNoBody) {
    auto l = announcedLoop({4301});
    const std::string script = scriptName();
    const std::string stored = bundleFile(script);
    const Recorder get = serveAsset(*l, "GET", "/studio/" + script, "127.0.0.1:5173");
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, stored);
    EXPECT_EQ(get.header.get("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(get.header.get("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(get.header.get("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(get.header.get("Content-Security-Policy").find("frame-src http://127.0.0.1:4301;"), std::string::npos);

    const Recorder head = serveAsset(*l, "HEAD", "/studio/" + script, "127.0.0.1:5173");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.header.get("Content-Length"), std::to_string(stored.size()));
}

// Through the loop's own handler, so the routes are the ones registered.
Recorder serve(loop& l, Request r) {
    // Going through `handler(l)` exercises the registered route patterns, method matching and the
    // redirect, which direct handler calls skip.
    Recorder w;
    handler(l)(ctx::Context::background(), r.req, w);
    return w;
}

// The session directory is served only to requests that look like the page's own fetch. A bearer
// token alone, a cross-site fetch or a localhost Host is refused. POST is accepted only when it
// names the current instance id; any other id, or none, is reported stale.
TEST(LocalStudioSessions, OnlyThePageItselfReadsOrChoosesTheSession) {
    auto l = announcedLoop({4301});
    l->instanceID = "studio-0123456789abcdef";
    l->studioToken = std::string(48, 'a');
    l->pid = 7;
    const std::string page = "http://127.0.0.1:5173";
    // These headers mimic a same-origin fetch from the announced page: Fetch Metadata, the
    // page-origin header and Origin.
    const std::initializer_list<std::pair<std::string, std::string>> fetch = {
        {"Host", "127.0.0.1:5173"}, {"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Dest", "empty"}, {"VexaMoor-Studio-Origin", page}, {"Origin", page}};
    // A successful answer is the compact directory followed by a newline.
    const std::string directory = json::compact(localStudioSessionDirectory(*l)) + "\n";

    const struct {
        const char* name;
        Request request;
        int status;
        std::string code;  // empty: the directory
    } cases[] = {
        {"GET", Request("GET", "/studio/local/v1/sessions", "", fetch), 200, ""},
        {"POST current", Request("POST", "/studio/local/v1/sessions", R"({"studio_instance_id":"studio-0123456789abcdef"})", fetch),
         200, ""},
        {"POST another", Request("POST", "/studio/local/v1/sessions", R"({"studio_instance_id":"studio-ffffffffffffffff"})", fetch),
         404, "dev_session_stale"},
        {"POST none", Request("POST", "/studio/local/v1/sessions", "", fetch), 404, "dev_session_stale"},
        {"POST malformed", Request("POST", "/studio/local/v1/sessions", R"({"studio_instance_id":7})", fetch), 400,
         "invalid_body"},
        {"token only", Request("GET", "/studio/local/v1/sessions", "", {{"Host", "127.0.0.1:5173"}, {"Authorization", "Bearer " + std::string(48, 'a')}}),
         403, "studio_origin_required"},
        {"cross-site", Request("GET", "/studio/local/v1/sessions", "",
                               {{"Host", "127.0.0.1:5173"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "cors"},
                                {"Sec-Fetch-Dest", "empty"}}),
         403, "studio_origin_required"},
        {"localhost", Request("GET", "/studio/local/v1/sessions", "",
                              {{"Host", "localhost:5173"}, {"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "cors"},
                               {"Sec-Fetch-Dest", "empty"}}),
         403, "studio_origin_required"},
        {"POST without Origin", Request("POST", "/studio/local/v1/sessions", R"({"studio_instance_id":"studio-0123456789abcdef"})",
                                        {{"Host", "127.0.0.1:5173"}, {"VexaMoor-Studio-Origin", page}}),
         403, "studio_origin_required"},
        {"POST page header and Origin", Request("POST", "/studio/local/v1/sessions", R"({"studio_instance_id":"studio-0123456789abcdef"})",
                                                {{"Host", "127.0.0.1:5173"}, {"VexaMoor-Studio-Origin", page}, {"Origin", page}}),
         200, ""},
    };
    for (const auto& c : cases) {
        const Recorder w = serve(*l, c.request);
        EXPECT_EQ(w.status, c.status) << c.name;
        // Errors and successes alike are JSON.
        EXPECT_EQ(w.header.get("Content-Type"), "application/json") << c.name;
        if (c.code.empty()) {
            EXPECT_EQ(w.body, directory) << c.name;
        } else {
            EXPECT_EQ(w.code(), c.code) << c.name << " " << w.body;
        }
    }
    // The named id is quoted in the message; the answer escapes markup characters.
    EXPECT_EQ(serve(*l, Request("POST", "/studio/local/v1/sessions", R"({"studio_instance_id":"x\"<"})", fetch)).body,
              R"({"code":"dev_session_stale","message":"the selected dev session \"x\\\"\u003c\" is not served by this loop"})"
              "\n");
}

// HEAD is accepted wherever GET is, "/studio" redirects with 307, and a method no route registers
// gives 405 rather than 404.
TEST(LocalStudioRoutes, ThePageRoutesOfTheLoopsHandler) {
    auto l = announcedLoop({});
    const struct {
        const char* method;
        const char* target;
        int status;
        const char* location;
    } cases[] = {
        {"GET", "/studio", 307, "/studio/"},
        {"HEAD", "/studio", 307, "/studio/"},
        {"GET", "/studio/", 200, ""},
        {"HEAD", "/studio/", 200, ""},
        {"GET", "/studio/index.html", 200, ""},
        {"GET", "/studio/assets/", 404, ""},
        {"POST", "/studio/", 405, ""},
        {"PUT", "/studio/local/v1/sessions", 405, ""},
    };
    for (const auto& c : cases) {
        const Recorder w = serve(*l, Request(c.method, c.target, "", {{"Host", "127.0.0.1:5173"}}));
        EXPECT_EQ(w.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(w.header.get("Location"), c.location) << c.method << " " << c.target;
    }
}

// startServer fills in brokerOrigin, which `fetch` reads afterwards, so requests go to the port
// actually bound. The client never follows redirects, so the 307 itself is observed.
TEST(LocalStudioRoutes, OverTheLoopbackServer) {
    using namespace std::chrono_literals;
    httpserver::Factory factory;
    iox::StringWriter out;
    loop l;
    l.output = std::make_unique<lineOutput>(&out);
    l.host = "127.0.0.1";
    const auto bg = ctx::Context::background();
    auto served = startServer(bg, l, factory, handler(l));
    ASSERT_TRUE(served.ok()) << errs::text(served.error());
    httpclient::Client client{2000ms, httpclient::RedirectPolicy::Never};
    const auto fetch = [&](const std::string& method, const std::string& path) {
        ports::HTTPRequest req;
        req.Method = method;
        req.URL = l.brokerOrigin + path;
        auto resp = client.Do(bg, req);
        EXPECT_TRUE(resp.ok()) << errs::text(resp.error());
        return resp.ok() ? *resp : ports::HTTPResponse{};
    };

    const auto redirect = fetch("GET", "/studio");
    EXPECT_EQ(redirect.StatusCode, 307);
    EXPECT_EQ(redirect.Header.get("Location"), "/studio/");

    const auto index = fetch("GET", "/studio/");
    EXPECT_EQ(index.StatusCode, 200);
    // With no Apps supervised, the served index equals the bundled page with an empty
    // frame-origins meta inserted.
    EXPECT_EQ(index.Body, localStudioIndexWithFrameOrigins(bundleFile("index.html"), {}));
    EXPECT_EQ(index.Header.get("Content-Length"), std::to_string(index.Body.size()));
    EXPECT_EQ(index.Header.get("Cache-Control"), "no-store");

    const std::string script = scriptName();
    const auto head = fetch("HEAD", "/studio/" + script);
    EXPECT_EQ(head.StatusCode, 200);
    EXPECT_EQ(head.Body, "");
    EXPECT_EQ(head.Header.get("Content-Length"), std::to_string(bundleFile(script).size()));
    EXPECT_EQ(head.Header.get("Content-Type"), "text/javascript; charset=utf-8");

    const auto missing = fetch("GET", "/studio/assets/none.js");
    EXPECT_EQ(missing.StatusCode, 404);
    EXPECT_EQ(missing.Body, "404 page not found\n");
    (*served)->Close();
}

// HEAD gets an empty body, while GET gets a non-empty one, alongside the same 307 and Location.
TEST(LocalStudioRedirect, TemporaryToTheSlashedPath) {
    for (const char* method : {"GET", "HEAD"}) {
        ports::ServerRequest req;
        req.Method = method;
        req.Path = req.Target = "/studio";
        Recorder w;
        handleLocalStudioRedirect(ctx::Context::background(), req, w);
        EXPECT_EQ(w.status, 307) << method;
        EXPECT_EQ(w.header.get("Location"), "/studio/") << method;
        EXPECT_EQ(w.body.empty(), std::string(method) == "HEAD") << method;
    }
}

}  // namespace studio_page
}  // namespace
}  // namespace vexamoor::dev
