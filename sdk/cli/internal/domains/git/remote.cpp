// Proving that a checkout's remote is a Workspace's remote: every fetch and
// push URL of one remote must equal the Workspace's URL.
#include "clierr/clierr.h"
#include "domains/git/git.h"
#include "domains/git/internal.h"
#include "ports/process.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::git {
namespace {

errs::Result<std::string> normalizeRemote(const std::string& raw) {
    auto u = urlx::parse(text::trim_space(raw));
    if (!u.ok() || u->scheme.empty() || u->host.empty()) {
        return clierr::New(clierr::kAuthRequired,
                           "Git remote " + errs::outside(text::quote(urlx::redacted(raw))) + " is not a usable URL");
    }
    if (u->has_user) {
        return clierr::NewPublic(clierr::kAuthRequired, "Git remotes must not embed usernames or credentials");
    }
    std::string out = u->str();
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

// Whether a remote text that is not a usable URL still points at the
// expected URL's host (then it is an error, not merely another remote).
bool remoteReferencesExpectedHost(const std::string& remote, const std::string& expected) {
    auto want = urlx::parse(expected);
    if (!want.ok() || want->hostname().empty()) return false;
    const std::string host = text::ascii_lower(want->hostname());
    const std::string r = text::trim_space(remote);
    if (auto u = urlx::parse(r); u.ok() && !u->hostname().empty()) {
        return text::ascii_lower(u->hostname()) == host;
    }
    // The scp-like form: [user@]host:path.
    if (const size_t colon = r.find(':'); r.find("://") == std::string::npos && colon != std::string::npos) {
        std::string before = r.substr(0, colon);
        if (before.find_first_of("/\\") == std::string::npos) {
            if (const size_t at = before.find('@'); at != std::string::npos) before = before.substr(at + 1);
            return text::ascii_lower(before) == host;
        }
    }
    return text::ascii_lower(r).find(host) != std::string::npos;
}

}  // namespace

errs::Result<Remote> Service::VerifyRemote(const ctx::Context& c, const std::string& dir,
                                           const std::string& expected_url) const {
    VX_ASSIGN_OR_RETURN(const std::string want, normalizeRemote(expected_url));
    VX_ASSIGN_OR_RETURN(const ports::ProcessResult listed, run(c, dir, {"remote"}, false));
    if (listed.ExitCode != 0) return gitFailure(listed, "list Git remotes");
    for (const auto& name : whitespaceFields(listed.Stdout)) {
        VX_ASSIGN_OR_RETURN(const std::string fetch, requiredOutput(c, dir, {"remote", "get-url", "--all", name}));
        VX_ASSIGN_OR_RETURN(const std::string push,
                            requiredOutput(c, dir, {"remote", "get-url", "--push", "--all", name}));
        const auto fetch_urls = nonemptyLines(fetch);
        const auto push_urls = nonemptyLines(push);
        if (fetch_urls.empty() || push_urls.empty()) continue;
        bool matched = true;
        auto visit = [&](const std::string& url) -> errs::Status {
            auto normal = normalizeRemote(url);
            if (!normal.ok()) {
                if (remoteReferencesExpectedHost(url, expected_url)) return normal.error();
                matched = false;
            } else if (*normal != want) {
                matched = false;
            }
            return {};
        };
        for (const auto& url : fetch_urls) VX_RETURN_IF_ERROR(visit(url));
        for (const auto& url : push_urls) VX_RETURN_IF_ERROR(visit(url));
        if (matched) return Remote{name, fetch_urls.front()};
    }
    return clierr::New(clierr::kAuthRequired,
                       "no Git remote in this checkout has both fetch and push URLs matching "
                       "Workspace remote " +
                           errs::outside(text::quote(urlx::redacted(expected_url))));
}

}  // namespace vexamoor::git
