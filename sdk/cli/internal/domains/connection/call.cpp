// One proxied call: a short-lived call session on the Workspace, then one
// HTTP exchange with the platform's egress gateway under a path that names
// the Connection. The session token travels only in that request's
// Authorization header.
#include "clierr/clierr.h"
#include "domains/connection/connection.h"
#include "ports/failure.h"
#include "redact/redact.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::connection {
namespace {

std::string trim_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Parse failures and rejected endpoint shapes share this one public message.
errs::Error invalid_endpoint() {
    return clierr::NewPublic(clierr::kFailure, "the server returned an invalid egress endpoint");
}

}  // namespace

// For example, a limit of 1048576 gives "provider response exceeds the 1048576-byte limit; ...".
std::string ResponseLimitExceeded::message() const {
    return "provider response exceeds the " + std::to_string(limit_) +
           "-byte limit; raise --max-bytes deliberately if needed";
}

// Lets errs::is match ErrResponseTooLarge through this error.
std::vector<errs::Error> ResponseLimitExceeded::causes() const { return {ports::ErrResponseTooLarge()}; }

errs::Result<ports::ConnectionCallResponse> Service::Call(const ctx::Context& c,
                                                          const ports::ConnectionCallRequest& req) {
    VX_ASSIGN_OR_RETURN(auto t, Select(c, req.Profile, req.Workspace, req.Reference));
    return CallSelected(c, req, t.Selection, t.Connection);
}

errs::Result<ports::ConnectionCallResponse> Service::CallSelected(const ctx::Context& c,
                                                                  const ports::ConnectionCallRequest& req,
                                                                  const workspace::Selection& selection,
                                                                  const ports::Connection& connection) {
    // Checked before any call session is created.
    if (!connection.Proxyable) {
        return clierr::New(clierr::kInvalidArgument,
                           "connection " + errs::outside(text::quote(connection.Slug)) + " is not proxyable");
    }
    const auto& s = selection.Session;
    VX_ASSIGN_OR_RETURN(auto session, api->CreateConnectionCallSession(c, s.Host, s.Token, selection.WorkspaceID));
    // When a secrets set is wired, the new session token is added to it.
    if (secrets) secrets->Add(session.Token);

    auto endpoint = urlx::parse(trim_trailing_slashes(session.EgressEndpoint));
    if (!endpoint.ok()) return invalid_endpoint();
    // The URL is rebuilt from scheme, host and path only. So only http(s) with a host is accepted,
    // and an endpoint carrying userinfo, a query or a fragment is refused rather than silently
    // altered.
    if ((endpoint->scheme != "http" && endpoint->scheme != "https") || endpoint->host.empty() ||
        endpoint->has_user || endpoint->has_query || endpoint->has_fragment) {
        return invalid_endpoint();
    }
    // The slug is escaped as one segment and the request path is appended escaped. For example,
    // slug "crm" with path "/v2/items" gives ".../v1/egress/crm/v2/items".
    std::string url = endpoint->scheme + "://" + endpoint->host + trim_trailing_slashes(endpoint->path) +
                      "/v1/egress/" + urlx::escape_segment(connection.Slug) + urlx::escape_path(req.Path);
    std::vector<urlx::QueryPair> query;
    query.reserve(req.Query.size());
    for (const auto& q : req.Query) query.push_back({q.Key, q.Value});
    // The "?" is added only when there are query pairs, which are encoded in the caller's order.
    if (!query.empty()) url += "?" + urlx::encode_query(query);

    ports::HTTPRequest out;
    out.Method = req.Method;
    out.URL = std::move(url);
    out.Header = req.Headers;
    // set replaces any Authorization header the caller supplied with the session token.
    out.Header.set("Authorization", "Bearer " + session.Token);
    // JSON becomes the default only for a non-empty body without its own Content-Type.
    if (!req.Body.empty() && out.Header.get("Content-Type").empty()) out.Header.set("Content-Type", "application/json");
    out.Body = req.Body;
    out.MaxResponseBytes = req.MaxBytes;
    if (!http) return clierr::New(clierr::kFailure, "Connection HTTP transport is unavailable");

    // The timeout bounds this one exchange; cancel releases it once Do returns.
    const ctx::Context limited = c.with_timeout(std::chrono::duration_cast<ctx::Clock::duration>(req.Timeout));
    auto got = http->Do(limited, out);
    limited.cancel();
    if (!got.ok()) {
        // A too-large error becomes ResponseLimitExceeded carrying the caller's limit. Every other
        // transport failure becomes a generic public network failure.
        if (errs::is(got.error(), ports::ErrResponseTooLarge())) {
            return errs::Error(std::make_shared<ResponseLimitExceeded>(req.MaxBytes));
        }
        return ports::NewPublicFailure(clierr::kNetwork, "could not reach the Connection egress gateway");
    }
    // The body size is checked again here; a body of exactly MaxBytes passes.
    if (int64_t(got->Body.size()) > req.MaxBytes) return errs::Error(std::make_shared<ResponseLimitExceeded>(req.MaxBytes));
    ports::ConnectionCallResponse resp;
    resp.StatusCode = got->StatusCode;
    resp.Headers = std::move(got->Header);
    // Content-Encoding and Content-Length are removed; every other response header passes through.
    resp.Headers.del("Content-Encoding");
    resp.Headers.del("Content-Length");
    resp.Body = std::move(got->Body);
    return resp;
}

}  // namespace vexamoor::connection
