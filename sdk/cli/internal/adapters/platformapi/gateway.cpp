// The gateway's call path: origin normalisation, the client over one HTTP
// port, the bearer editor and identifier checks; and the operations on
// discovery and Workspaces.
#include "adapters/platformapi/gateway.h"

#include "adapters/platformapi/call_helpers.h"
#include "adapters/platformapi/generated.h"
#include "adapters/platformapi/workspace_records.h"
#include "clierr/clierr.h"
#include "ports/failure.h"
#include "text/text.h"
#include "urlx/url.h"
#include "uuid/uuid.h"

namespace vexamoor::platformapi {

errs::Result<std::string> normalize_origin(std::string_view host) {
    std::string h(host);
    while (!h.empty() && h.back() == '/') h.pop_back();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t b = 0, e = h.size();
    while (b < e && blank(h[b])) ++b;
    while (e > b && blank(h[e - 1])) --e;
    h = h.substr(b, e - b);
    if (h.rfind("http://", 0) != 0 && h.rfind("https://", 0) != 0) h = "https://" + h;
    // The failure shows the host only in its redacted, quoted form, marked as outside text.
    auto bad = [&] {
        return errs::make("platform host " + errs::outside(text::quote(urlx::redacted(h))) +
                          " is not an absolute HTTP(S) URL");
    };
    auto u = urlx::parse(h);
    if (!u.ok()) return bad();
    // A URL with user info, a query or a fragment, an empty host or any other scheme is refused
    // rather than stripped.
    if (u->host.empty() || u->hostname().empty() || (u->scheme != "http" && u->scheme != "https") || u->has_user ||
        u->has_query || u->has_fragment) {
        return bad();
    }
    while (!u->path.empty() && u->path.back() == '/') u->path.pop_back();
    return u->str();
}

// The token is moved into the editor, and each call sets a new X-Request-ID, so every request sent
// with the same editor carries its own id.
RequestEditorFn bearer(std::string token) {
    return [token = std::move(token)](const ctx::Context&, ports::HTTPRequest& req) -> errs::Status {
        req.Header.set("Authorization", "Bearer " + token);
        req.Header.set("X-Request-ID", uuid::random_string());
        return {};
    };
}

// The failure is kInvalidArgument, and its message names the noun and quotes the value as outside
// text.
errs::Result<UUID> parse_uuid_arg(std::string_view value, std::string_view noun) {
    auto u = uuid::parse(value);
    if (!u.ok()) {
        return ports::NewFailure(clierr::kInvalidArgument, errs::Message::own(std::string(noun)) + " id " +
                                                               errs::outside(text::quote(value)) + " is not a UUID");
    }
    return UUID(*u);
}

bool named_deadline_passed(const ctx::Context& c) {
    // The cause still matches DeadlineExceeded when the deadline was given no cause of its own, so
    // only a deadline with another cause counts.
    return errs::is(c.err(), ctx::DeadlineExceeded()) && !errs::is(c.cause(), ctx::DeadlineExceeded());
}

errs::Error network_failure(const ctx::Context& c) {
    return ports::NewPublicFailure(clierr::kNetwork, "could not reach the VexaMoor platform",
                                   named_deadline_passed(c) ? ctx::DeadlineExceeded() : nullptr);
}

// A wire client over `http` for the normalised origin.
errs::Result<ClientWithResponses> client_with(ports::HTTPClient& http, const std::string& origin) {
    auto normalized = normalize_origin(origin);
    // Both failure paths keep the underlying message and turn it into a kInvalidArgument failure.
    if (!normalized.ok()) return ports::NewFailure(clierr::kInvalidArgument, normalized.error()->message());
    auto c = NewClientWithResponses(*normalized, {WithHTTPClient(&http)});
    if (!c.ok()) return ports::NewFailure(clierr::kInvalidArgument, c.error()->message());
    return std::move(*c);
}


errs::Result<ports::PlatformDiscovery> Gateway::Discover(const ctx::Context& c, const std::string& host) {
    auto origin = normalize_origin(host);
    // The normalised origin is both the value the issuer must equal and the base of the fallback
    // Git address.
    if (!origin.ok()) return ports::NewFailure(clierr::kInvalidArgument, origin.error()->message());
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, *origin));
    auto r = client.GetVexamoorDiscoveryWithResponse(c);
    // A call that did not complete is reported as a network failure, whatever the context holds.
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) {
        // A 404 means the platform serves no discovery document, so the result falls back to the
        // origin itself and "<origin>/git".
        if (r->StatusCode() == 404) return ports::PlatformDiscovery{*origin, *origin + "/git", true};
        return api_error(r->StatusCode(), r->Body);
    }
    auto issuer = normalize_origin(r->JSON200->Issuer);
    // The issuer is normalised the same way before the comparison, so an issuer that differs only
    // in trailing slashes or a missing scheme still matches. Any other issuer is refused as
    // kAuthRequired.
    if (!issuer.ok() || *issuer != *origin) {
        return ports::NewFailure(clierr::kAuthRequired, "platform discovery issuer does not match the trusted host");
    }
    ports::PlatformDiscovery d;
    d.ControlPlane = *issuer;
    const std::string git = r->JSON200->GitEndpoint.value_or("");
    // A Git endpoint given in the answer is used with its trailing slashes cut; an absent or empty
    // one becomes "<issuer>/git".
    if (!git.empty()) {
        d.Git = git;
        while (!d.Git.empty() && d.Git.back() == '/') d.Git.pop_back();
    } else {
        d.Git = *issuer + "/git";
    }
    return d;
}

errs::Result<ports::WorkspacePage> Gateway::ListWorkspaces(const ctx::Context& c, const std::string& origin,
                                                           const std::string& token, int64_t page, int64_t size) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    ReadWorkspacesParams params;
    params.Page = page;
    params.Size = size;
    // page and size are sent as given, with no range checks here.
    auto r = client.ReadWorkspacesWithResponse(c, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // mapped_page receives the whole answer and its JSON200, and maps the items with
    // workspace_record.
    return mapped_page(*r, r->JSON200, workspace_record);
}

}  // namespace vexamoor::platformapi
