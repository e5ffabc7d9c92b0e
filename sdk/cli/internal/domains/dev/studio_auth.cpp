/*
 * Decides who may use the Studio Protocol on the loop's server. Callers pass either the loop's
 * Studio token as a bearer credential or a browser request that matches the announced broker
 * origin exactly. Both the URL and the host are read from the loop's broker origin under its
 * mutex. The request handlers call requireStudioAuth or requireStudioBrowserOrigin, which write
 * the 401 or 403 refusal themselves.
 */
#include "domains/dev/studio_auth.h"

#include "domains/dev/access.h"
#include "domains/dev/session_record.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::dev {

namespace {

std::string brokerOriginOf(loop& l) {
    // The broker origin is shared loop state, so it is copied under l.mu.
    std::lock_guard lk(l.mu);
    return l.brokerOrigin;
}

}  // namespace

std::string localStudioURL(loop& l) {
    std::string origin = brokerOriginOf(l);
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin + "/studio/";
}

std::string announcedStudioHost(loop& l) {
    auto u = urlx::parse(brokerOriginOf(l));
    if (!u.ok()) return {};
    return u->host;
}

bool hasStudioFetchMetadata(const ports::ServerRequest& r) {
    for (const auto& [name, value] : r.Header.fields()) {
        // A prefix test on the lowered name, so "Sec-Fetch-Site" and "SEC-FETCH-MODE" both count.
        if (text::ascii_lower(name).rfind("sec-fetch-", 0) == 0) return true;
    }
    return false;
}

bool sameOriginStudioBrowserRequest(loop& l, const ports::ServerRequest& r) {
    const std::string host = announcedStudioHost(l);
    // An unparsable origin gives an empty host, which refuses every browser request.
    if (host.empty() || r.Host != host) return false;
    const std::string self = "http://" + r.Host;
    if (hasStudioFetchMetadata(r)) {
        const std::string mode = r.Header.get("Sec-Fetch-Mode");
        // A browser that sends Fetch metadata must report a same-origin fetch or XHR (dest
        // "empty"); navigations and other cross-site requests are refused.
        if (r.Header.get("Sec-Fetch-Site") != "same-origin" || (mode != "cors" && mode != "same-origin") ||
            r.Header.get("Sec-Fetch-Dest") != "empty") {
            return false;
        }
    } else if (r.Header.get(kStudioOriginHeader) != self) {
        return false;
    }
    const std::string origin = r.Header.get("Origin");
    // A POST must carry Origin equal to self; other methods may omit it but may not name another
    // origin.
    if (r.Method == "POST") return origin == self;
    return origin.empty() || origin == self;
}

bool requireStudioBrowserOrigin(loop& l, ports::ResponseWriter& w, const ports::ServerRequest& r) {
    if (sameOriginStudioBrowserRequest(l, r)) return true;
    writeBrokerError(w, 403, "studio_origin_required",
                     "Local Studio Protocol requests must come from the exact announced Studio origin");
    return false;
}

bool requireStudioAuth(loop& l, ports::ResponseWriter& w, const ports::ServerRequest& r) {
    if (auto token = bearerToken(r)) {
        // A bearer token that does not match is refused at once; it never falls back to the
        // browser rule.
        if (constantTimeEqual(*token, l.studioToken)) return true;
        writeBrokerError(w, 401, "studio_token_required",
                         "send the Studio token from this loop's record under %s as a bearer credential",
                         kSessionsDir);
        return false;
    }
    // Only requests that look like they come from a browser get the 403 origin check; anything
    // else gets the 401 hint below.
    if (hasStudioFetchMetadata(r) || !r.Header.get(kStudioOriginHeader).empty()) {
        return requireStudioBrowserOrigin(l, w, r);
    }
    writeBrokerError(w, 401, "studio_token_required",
                     "send the Studio token from this loop's record under %s as a bearer credential, or use the "
                     "Local Studio page at %s",
                     kSessionsDir, localStudioURL(l));
    return false;
}

}  // namespace vexamoor::dev
