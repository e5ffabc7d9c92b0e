// The WebSocket URL of an Agent session: the platform's reference (ws_url,
// else ws_path) resolved against the profile's origin, with a WebSocket
// scheme and the session's token as its one token parameter. The URL is
// never part of a message.
#include "clierr/clierr.h"
#include "domains/agent/agent.h"
#include "ports/failure.h"
#include "urlx/url.h"

namespace vexamoor::agent {
namespace {

// http and https become ws and wss; any other scheme is kept.
std::string websocket_scheme(const std::string& scheme) {
    if (scheme == "http") return "ws";
    if (scheme == "https") return "wss";
    return scheme;
}

}  // namespace

errs::Result<std::string> WebSocketURL(const std::string& origin, const ports::AgentSession& s) {
    auto session_failure = [&](const errs::Message& what) {
        return ports::NewFailure(clierr::kFailure, "session " + errs::outside(s.SessionID) + " " + what);
    };
    if (s.WSToken.empty()) return session_failure("did not include a WebSocket token");
    const std::string& reference = !s.WSURL.empty() ? s.WSURL : s.WSPath;
    if (reference.empty()) return session_failure("did not include a WebSocket URL");
    auto ref = urlx::parse_reference(reference);
    if (!ref.ok()) return session_failure("returned an invalid WebSocket URL");

    urlx::URL url = *ref;
    if (ref->scheme.empty()) {
        auto base = urlx::parse_reference(origin);
        if (!base.ok() || base->host.empty()) {
            return ports::NewPublicFailure(clierr::kFailure, "the selected profile has an invalid platform origin");
        }
        const std::string scheme = websocket_scheme(base->scheme);
        base->scheme = scheme == "ws" || scheme == "wss" ? scheme : "";
        base->path.clear();
        base->has_query = false;
        base->query.clear();
        base->has_fragment = false;
        base->fragment.clear();
        url = urlx::resolve(*base, *ref);
    }
    url.scheme = websocket_scheme(url.scheme);
    if (url.scheme != "ws" && url.scheme != "wss") return session_failure("returned an invalid WebSocket scheme");

    std::vector<urlx::QueryPair> query;
    for (auto& p : urlx::parse_query(url.query)) {
        if (p.name != "token") query.push_back(std::move(p));
    }
    query.push_back({"token", s.WSToken});
    url.query = urlx::encode_query(query);
    url.has_query = true;
    return url.str();
}

}  // namespace vexamoor::agent
