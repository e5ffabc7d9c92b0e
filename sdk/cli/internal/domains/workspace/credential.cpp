// git's credential helper for Workspace repositories: a "get" request is
// checked against the profile's git origin, path prefix and Tenant, the
// Workspace is decided from the reference or the repository path, and git
// receives a short-lived Basic credential it must not store.
#include <map>
#include <set>

#include "clierr/clierr.h"
#include "domains/profile/profile.h"
#include "encoding/base64.h"
#include "domains/workspace/workspace.h"
#include "redact/redact.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::workspace {
namespace {

// Both path messages are public errors with code kNotFound, returned through path_error.
constexpr std::string_view kNotRepository = "Git credential path is not a VexaMoor Workspace repository";
constexpr std::string_view kInvalidPath = "Git credential path is invalid";

// The texts are the program's own (literals and the constants above).
errs::Error auth_error(std::string_view message) {
    return clierr::NewPublic(clierr::kAuthRequired, errs::Message::own(std::string(message)));
}
errs::Error path_error(std::string_view message) {
    return clierr::NewPublic(clierr::kNotFound, errs::Message::own(std::string(message)));
}

// values keeps the last value for each key, and capabilities collects every capability[] value.
struct Parsed {
    std::map<std::string, std::string> values;
    std::set<std::string> capabilities;
};

// "key=value" lines split at the first "="; a line with an empty key or value
// is ignored, a later key replaces an earlier one, and every capability[] is
// kept. Nothing is trimmed: a "\r" stays in the value.
Parsed parse_request(std::string_view text) {
    Parsed p;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        const size_t eq = line.find('=');
        // A line without "=", with "=" first, or with "=" last is skipped. "a=b=c" gives key "a"
        // with value "b=c".
        if (eq == std::string_view::npos || eq == 0 || eq + 1 == line.size()) continue;
        std::string key(line.substr(0, eq));
        std::string value(line.substr(eq + 1));
        if (key == "capability[]") {
            p.capabilities.insert(std::move(value));
        } else {
            p.values[std::move(key)] = std::move(value);
        }
    }
    return p;
}

}  // namespace

// Only a failed "get" answers with output; any other action answers empty, alongside the error.
CredentialResult CredentialFailure(const std::string& action, errs::Error err) {
    // "quit=1" stops git from asking any other helper.
    return {action == "get" ? "quit=1\n" : "", std::move(err)};
}

// Answers the capability query and every action other than "get" without resolving a session. For
// those other actions the answer is empty with no error. Only "get" returns nullopt, which tells
// the caller that a session is needed.
std::optional<CredentialResult> Service::SessionlessGitCredential(std::string_view action) {
    if (action == "capability") return CredentialResult{"version 0\ncapability authtype\n", nullptr};
    if (action != "get") return CredentialResult{};
    return std::nullopt;
}

CredentialResult Service::GitCredential(const ctx::Context& c, const std::string& action, const std::string& request,
                                        const std::string& reference, const std::string& profile) {
    if (auto answer = SessionlessGitCredential(action)) return std::move(*answer);
    auto got = gitCredentialGet(c, request, reference, profile);
    if (!got.ok()) return CredentialFailure(action, got.error());
    return {std::move(*got), nullptr};
}

errs::Result<std::string> Service::gitCredentialGet(const ctx::Context& c, const std::string& request,
                                                    const std::string& reference, const std::string& profile) {
    VX_ASSIGN_OR_RETURN(auth::Session s, auth_->Resolve(c, profile));
    auto req = credentialRequest(request, s);
    if (!req.ok()) {
        // The cached discovery may name a git origin the platform moved away
        // from: the next command fetches it afresh.
        if (store_ != nullptr && s.CredentialKind.str() != "env") (void)store_->ForgetDiscovery(c, s.ProfileName);
        return req.error();
    }
    // The reply below uses the authtype and credential fields. A request that never declared
    // capability[]=authtype is refused before any Workspace is resolved.
    if (!req->AuthType) return auth_error("ordinary Git authentication requires Git 2.49+ authtype capability");
    std::string ref = reference;
    // The Workspace is chosen from the explicit reference first, then from the linked checkout's
    // Workspace, then from the repository name in the path.
    if (ref.empty() && s.Link) ref = s.Link->WorkspaceID;
    if (ref.empty() && req->WorkspaceName.empty()) {
        return path_error("git-credential could not resolve a Workspace -- run inside a linked checkout or pass --workspace");
    }
    std::string id;
    if (!ref.empty()) {
        VX_ASSIGN_OR_RETURN(id, resolve(c, ref, false, s));
        // When both a reference and a path name are present, they must resolve to the same
        // Workspace id.
        if (!req->WorkspaceName.empty()) {
            VX_ASSIGN_OR_RETURN(std::string named, resolve(c, req->WorkspaceName, true, s));
            if (named != id) return auth_error("Git credential request does not match the selected Workspace");
        }
    } else {
        VX_ASSIGN_OR_RETURN(id, resolve(c, req->WorkspaceName, true, s));
    }
    // A Git session is minted for each accepted "get". Its token is added to secrets before it is
    // placed in the reply.
    VX_ASSIGN_OR_RETURN(ports::GitSession session, api_->MintGitSession(c, s.Host, s.Token, id));
    if (secrets != nullptr) secrets->Add(session.Token);
    // The Basic credential is the base64 of "x-access-token:<token>". "ephemeral=1" marks it as
    // one git must not store.
    return "capability[]=authtype\nauthtype=Basic\ncredential=" + encoding::EncodeBase64("x-access-token:" + session.Token) +
           "\nephemeral=1\n";
}

errs::Result<Service::CredentialRequest> Service::credentialRequest(const std::string& request,
                                                                    const auth::Session& s) {
    // A request that is empty or only whitespace is refused before parsing.
    if (text::trim_space(request).empty()) return auth_error("Git credential request is empty");
    const Parsed p = parse_request(request);
    auto value = [&](const char* key) -> const std::string* {
        auto it = p.values.find(key);
        return it == p.values.end() ? nullptr : &it->second;
    };
    const std::string* protocol = value("protocol");
    const std::string* host = value("host");
    const std::string* path = value("path");
    if (!protocol || !host || !path) {
        return auth_error("Git credential request is incomplete; protocol, host, and path are required");
    }
    // Nothing is trimmed from what git sent: "host=example.com\r" names no
    // host of this profile, even though the origin parser trims its text.
    const std::string raw = *protocol + "://" + *host;
    // A "\r" or any other edge whitespace from git makes raw differ from its trimmed form, and the
    // request is refused with kInvalidArgument.
    if (text::trim_space(raw) != raw) {
        return clierr::New(clierr::kInvalidArgument,
                           "Git host " + errs::outside(text::quote(urlx::redacted(raw))) + " is not a usable HTTP URL");
    }
    VX_ASSIGN_OR_RETURN(std::string requested, git_->Origin(raw));

    std::string endpoint = s.GitOrigin;
    if (endpoint.empty()) {
        endpoint = s.Host;
        while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
        endpoint += "/git";
    }
    auto endpoint_url = urlx::parse(endpoint);
    if (!endpoint_url.ok() || endpoint_url->has_query || endpoint_url->has_fragment) {
        return auth_error("the profile's Git endpoint is invalid");
    }
    VX_ASSIGN_OR_RETURN(std::string origin, git_->Origin(endpoint));
    // The requested origin and the profile's origin are both normalised by git_->Origin before
    // they are compared.
    if (requested != origin) {
        return clierr::New(clierr::kAuthRequired, "Git requested credentials for " + errs::outside(requested) +
                                                      ", not this profile's VexaMoor host " + errs::outside(origin));
    }

    // An endpoint path of "/git" gives the prefix {"git"}. A path such as "git/acme/sales.git"
    // then needs exactly three segments: the prefix, the Tenant and the repository.
    std::vector<std::string> prefix = splitPath(endpoint_url->path);
    if (prefix.empty()) prefix = {"git"};
    const std::vector<std::string> segments = splitPath(*path);
    if (segments.size() != prefix.size() + 2) return path_error(kNotRepository);
    for (size_t i = 0; i < prefix.size(); ++i) {
        auto want = pathSegment(prefix[i]);
        auto got = pathSegment(segments[i]);
        // Segments are compared after decoding, so "%67it" in the path matches a "git" prefix.
        if (!want.ok() || !got.ok() || *want != *got) return path_error(kNotRepository);
    }
    auto tenant = pathSegment(segments[prefix.size()]);
    if (!tenant.ok()) return path_error(kInvalidPath);
    // The decoded Tenant segment must equal the session's slug exactly.
    if (*tenant != s.TenantSlug) {
        return clierr::New(clierr::kAuthRequired, "Git repository Tenant " + errs::outside(text::quote(*tenant)) +
                                                      " does not match the selected profile Tenant " +
                                                      errs::outside(text::quote(s.TenantSlug)));
    }
    const std::string& repository = segments.back();
    // The last segment must end in ".git", which is removed before decoding: "sales.git" gives
    // "sales", while ".git" leaves an empty name and fails as an invalid path.
    if (repository.size() < 4 || repository.compare(repository.size() - 4, 4, ".git") != 0) {
        return path_error(kNotRepository);
    }
    auto name = pathSegment(std::string_view(repository).substr(0, repository.size() - 4));
    if (!name.ok()) return path_error(kInvalidPath);
    // AuthType records whether git declared capability[]=authtype in this request.
    return CredentialRequest{std::move(*name), p.capabilities.count("authtype") > 0};
}

}  // namespace vexamoor::workspace
