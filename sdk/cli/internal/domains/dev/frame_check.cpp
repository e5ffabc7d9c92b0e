/*
 * Decides whether the Local Studio page may frame an App preview. localStudioFrameDenial checks
 * the URL's origin against the supervised origins from localStudioFrameSources, then sends one
 * header-only GET through the loop's frameChecks client and passes the answer's headers to
 * xFrameOptionsDenies and frameAncestorsDenies, the latter asking frameAncestorAllows about each
 * source expression. Each failing step returns one fixed reason; an empty string means framing is
 * allowed.
 */
#include "domains/dev/frame_check.h"

#include <algorithm>
#include <set>

#include "domains/dev/addressing.h"
#include "domains/dev/studio_auth.h"
#include "ports/http.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::dev {

namespace {

const char* const kDenyInvalid = "the App preview URL is not a valid supervised HTTP origin";
const char* const kDenyNotSupervised = "the App preview URL is not one of this loop's supervised origins";
const char* const kDenyUnbuildable = "the App preview URL could not be checked for framing";
const char* const kDenyNoAnswer = "the App preview did not answer the framing check";
const char* const kDenyNotDocument = "the App preview did not return a frameable document";
const char* const kDenyXFrameOptions =
    "the App refuses embedding through X-Frame-Options; open it in a new tab or remove that header for local "
    "development";
const char* const kDenyFrameAncestors =
    "the App's Content-Security-Policy refuses this Local Studio origin; allow it in frame-ancestors or open the "
    "App in a new tab";

// Keeps empty pieces: "a,,b" gives "a", "", "b", and an empty string gives one empty piece.
std::vector<std::string_view> splitOn(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        const size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

// Whitespace-separated words with empty ones dropped, so " frame-ancestors  'self' " gives two
// words.
std::vector<std::string_view> fields(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
    while (i < s.size()) {
        while (i < s.size() && space(s[i])) ++i;
        const size_t start = i;
        while (i < s.size() && !space(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// Bytes an HTTP request line cannot carry.
bool sendable(std::string_view url) {
    for (unsigned char ch : url) {
        // Control bytes, space and DEL are refused; bytes above 0x7f pass.
        if (ch <= 0x20 || ch == 0x7f) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> localStudioFrameSources(loop& l) {
    const std::string host = l.host.empty() ? std::string("127.0.0.1") : l.host;
    std::set<std::string> origins;
    {
        std::lock_guard lk(l.mu);
        for (const auto& [slug, resource] : l.apps) origins.insert(devOrigin(host, resource.port));
    }
    return {origins.begin(), origins.end()};
}

std::string localStudioFrameDenial(const ctx::Context& c, loop& l, const std::string& url) {
    auto parsed = urlx::parse(url);
    // Only an http or https URL with a host and no user info goes on; anything else is refused
    // before any request.
    if (!parsed.ok() || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->has_authority ||
        parsed->host.empty() || parsed->has_user) {
        return kDenyInvalid;
    }
    // Compared as exact text with the supervised origins, so it must match devOrigin's form byte
    // for byte.
    const std::string origin = parsed->scheme + "://" + parsed->host;
    const auto sources = localStudioFrameSources(l);
    if (std::find(sources.begin(), sources.end(), origin) == sources.end()) return kDenyNotSupervised;

    // Refused without sending when the URL holds bytes a request line cannot carry or no
    // frame-check client is set.
    if (!sendable(url) || l.frameChecks == nullptr) return kDenyUnbuildable;
    const ctx::Context bounded = c.with_timeout(kFrameCheckTimeout);
    ports::HTTPRequest req;
    req.Method = "GET";
    req.URL = url;
    req.Header.set("Accept", "text/html,application/xhtml+xml");
    req.HeaderOnly = true;
    auto answer = l.frameChecks->Do(bounded, req);
    if (!answer.ok()) return kDenyNoAnswer;
    // Any status outside 2xx is refused, including a redirect, which is not followed.
    if (answer->StatusCode < 200 || answer->StatusCode > 299) return kDenyNotDocument;
    // X-Frame-Options is checked first, so a response refusing both ways reports that header's
    // reason.
    if (xFrameOptionsDenies(answer->Header.values("X-Frame-Options"))) return kDenyXFrameOptions;
    if (frameAncestorsDenies(answer->Header.values("Content-Security-Policy"), localStudioURL(l), origin)) {
        return kDenyFrameAncestors;
    }
    return {};
}

bool xFrameOptionsDenies(const std::vector<std::string>& values) {
    for (const auto& value : values) {
        // One "deny" or "sameorigin" token anywhere refuses, so "ALLOWALL, SAMEORIGIN" refuses.
        for (auto token : splitOn(value, ',')) {
            const std::string t = text::ascii_lower(text::trim_space(token));
            if (t == "deny" || t == "sameorigin") return true;
        }
    }
    return false;
}

bool frameAncestorsDenies(const std::vector<std::string>& values, std::string_view studioURL,
                          std::string_view appOrigin) {
    for (const auto& value : values) {
        for (auto directive : splitOn(value, ';')) {
            const auto words = fields(directive);
            // Directives other than frame-ancestors are skipped; the first word is the directive
            // name, compared lowercased.
            if (words.empty() || text::ascii_lower(words[0]) != "frame-ancestors") continue;
            bool admitted = false;
            for (size_t i = 1; i < words.size() && !admitted; ++i) {
                admitted = frameAncestorAllows(words[i], studioURL, appOrigin);
            }
            // Every frame-ancestors directive in every value must admit the Studio; one with no
            // admitting source, including one listing no sources, refuses.
            if (!admitted) return true;
        }
    }
    return false;
}

bool frameAncestorAllows(std::string_view source, std::string_view studioURL, std::string_view appOrigin) {
    const std::string src = text::trim_space(source);
    auto studio = urlx::parse(studioURL);
    // A Studio URL that cannot be parsed or lacks scheme or host admits nothing.
    if (!studio.ok() || studio->scheme.empty() || studio->host.empty()) return false;
    const std::string studioOrigin = studio->scheme + "://" + studio->host;
    const std::string lower = text::ascii_lower(src);
    if (lower == "*") return true;
    // A scheme-only source admits by the Studio origin's scheme alone.
    if (lower == "http:") return studioOrigin.rfind("http://", 0) == 0;
    if (lower == "https:") return studioOrigin.rfind("https://", 0) == 0;
    if (lower == "'none'") return false;
    // 'self' admits only when the Studio and the App share one origin.
    if (lower == "'self'") return studioOrigin == appOrigin;
    auto u = urlx::parse(src);
    // Sources with no scheme or host, or with user info, a query or a fragment, admit nothing.
    if (!u.ok() || u->scheme.empty() || !u->has_authority || u->host.empty() || u->has_user || u->has_query ||
        u->has_fragment) {
        return false;
    }
    return u->scheme + "://" + u->host == studioOrigin && u->path.empty();
}

}  // namespace vexamoor::dev
