// One question to the Ask service, checked in a fixed order before anything
// is sent.
#include "domains/ask/ask.h"

#include "clierr/clierr.h"
#include "domains/auth/auth.h"
#include "domains/workspace/api.h"
#include "ports/failure.h"
#include "text/text.h"
#include "urlx/url.h"
#include "uuid/uuid.h"

namespace vexamoor::ask {
namespace {

// Names the Tenant by the first of slug, name and ID that is not blank, tried in that order; the
// value is used as stored, untrimmed. With slug "  " and name "Acme Corp" the label is "Acme
// Corp"; with all three blank it stays "this tenant".
errs::Error disabled(const auth::Session& s) {
    std::string label = "this tenant";
    for (const std::string* t : {&s.TenantSlug, &s.TenantName, &s.TenantID}) {
        if (!text::trim_space(*t).empty()) {
            label = *t;
            break;
        }
    }
    return clierr::New(clierr::kFeatureDisabled, "Ask VexaMoor is not enabled for tenant " + errs::outside(label) +
                                                     ". A tenant administrator can turn it on.");
}

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// VEXAMOOR_ASK_URL trimmed, else the session's host with "api/ask" joined to
// its path.
errs::Result<std::string> endpoint(const std::string& ask_url, const std::string& host) {
    const std::string configured = text::trim_space(ask_url);
    if (!configured.empty()) return without_trailing_slashes(configured);
    const std::string base = without_trailing_slashes(host);
    // Scheme-less hosts skip URL parsing: "platform.test" gives "platform.test/api/ask", while
    // "platform.test/base" keeps "platform.test" and cleans "/base/api/ask" as the path.
    if (base.find("://") == std::string::npos) {
        // A host without a scheme: the gateway adds https:// to the result.
        const size_t slash = base.find('/');
        if (slash == std::string::npos) return base + "/api/ask";
        return base.substr(0, slash) + text::clean_path(base.substr(slash) + "/api/ask");
    }
    auto u = urlx::parse(base);
    if (!u.ok()) return clierr::New(clierr::kFailure, "build the Ask service URL: " + errs::text_parts(u.error()));
    // The leading "/" lets clean_path collapse repeated slashes and resolve dot segments, so a
    // path of "/base/../x" ends as "/x/api/ask".
    u->path = text::clean_path("/" + u->path + "/api/ask");
    return u->str();
}

bool known_kind(const std::string& k) {
    return k == "table" || k == "answer" || k == "no_data" || k == "unsupported";
}

}  // namespace

Service New(workspace::Resolver* resolver, API* api, std::string ask_url, Duration client_timeout,
            errs::Error initialization_error, const std::vector<Option>& options) {
    Service s;
    s.auth = resolver;
    s.api = api;
    s.runtime.AskURL = std::move(ask_url);
    s.runtime.ClientTimeout = client_timeout > Duration::zero() ? client_timeout : kDefaultTimeout;
    s.runtime.InitializationError = std::move(initialization_error);
    // Set before the options run, so an option can replace the key generator.
    s.newIdempotencyKey = [] { return uuid::random_string(); };
    for (const auto& o : options) o(s);
    return s;
}

errs::Result<ports::AskAnswer> Service::Ask(const ctx::Context& c, const Request& req) const {
    // The checks that need no network come first, so a bad timeout, a blank question or a
    // non-positive step count fails before the resolver is asked; the timeout error wins even over
    // a blank question.
    if (runtime.InitializationError) return runtime.InitializationError;
    if (text::trim_space(req.Question).empty()) {
        return clierr::NewPublic(clierr::kInvalidArgument, "the question must not be empty");
    }
    if (req.MaxSteps <= 0) {
        return clierr::NewPublic(clierr::kInvalidArgument, "--max-steps must be a positive number of steps");
    }
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, req.Profile));
    // Only an explicit false refuses; a session without feature facts still sends the question.
    if (session.Features && !session.Features->AskVexaMoor) return disabled(session);
    VX_ASSIGN_OR_RETURN(auto url, endpoint(runtime.AskURL, session.Host));
    const ctx::Context call = c.with_timeout(std::chrono::duration_cast<ctx::Clock::duration>(runtime.ClientTimeout));
    ports::AskRequest in;
    in.Question = req.Question;
    in.Workspace = req.Workspace;
    in.MaxSteps = req.MaxSteps;
    // A new key on every call, so two identical questions make two distinct requests.
    in.IdempotencyKey = newIdempotencyKey();
    auto answer = api->Ask(call, url, session.Token, in);
    if (!answer.ok()) {
        // The platform's own feature-disabled failure becomes the same local message as the early
        // refusal; any other failure is returned unchanged.
        if (const auto* f = errs::as<ports::Failure>(answer.error()); f && f->code() == clierr::kFeatureDisabled) {
            return disabled(session);
        }
        return answer.error();
    }
    // An unrecognized kind fails with the general failure code even though the call itself
    // succeeded.
    if (!known_kind(answer->Kind)) {
        return clierr::New(clierr::kFailure, "the Ask service answered with the unrecognized kind " +
                                                 errs::outside(text::quote(answer->Kind)) +
                                                 "; update the CLI with `vexamoor update`");
    }
    return answer;
}

}  // namespace vexamoor::ask
