// The setup lifecycle: submissions, re-authorization, the OAuth leg (browser
// and wait), the catalogue's providers and contracts, and the did-you-mean
// suggestion for a provider id that is not found.
#include <algorithm>
#include <set>

#include "clierr/clierr.h"
#include "domains/connection/connection.h"
#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::connection {
namespace {

// 1 to 128 bytes of a-z, 0-9 and "-", not starting with "-".
bool provider_id_form(std::string_view id) {
    // The first character must not be '-'. Every other byte must be a-z, 0-9 or '-'; upper case
    // and '_' are rejected.
    if (id.empty() || id.size() > 128 || id.front() == '-') return false;
    return std::all_of(id.begin(), id.end(),
                       [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-'; });
}

}  // namespace

// Resolves the workspace for the profile first, then forwards the request unchanged with that
// session's host and token.
errs::Result<ports::SetupResponse> Service::SubmitSetup(const ctx::Context& c, const std::string& profile,
                                                        const std::string& workspace_ref,
                                                        const ports::SetupRequest& req) {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    return api->SubmitSetup(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID, req);
}

// Builds a catalog-connection setup request for the existing connection, carrying only its
// provider, its id and the requested scopes.
errs::Result<ports::SetupResponse> Service::Authorize(const ctx::Context& c, const std::string& profile,
                                                      const std::string& workspace_ref, const std::string& reference,
                                                      const std::vector<std::string>& scopes) {
    VX_ASSIGN_OR_RETURN(auto t, Select(c, profile, workspace_ref, reference));
    // A connection with no ProviderID is a custom one, and it is refused before any request is
    // sent.
    if (t.Connection.ProviderID.empty()) {
        return clierr::NewPublic(clierr::kInvalidArgument, "Custom Connections do not support OAuth authorization");
    }
    ports::SetupRequest req;
    req.Target = ports::SetupTarget(ports::kSetupTargetCatalogConnection);
    req.ProviderID = t.Connection.ProviderID;
    req.ConnectionID = t.Connection.ID;
    req.OAuth.Scopes = scopes;
    const auto& s = t.Selection.Session;
    return api->SubmitSetup(c, s.Host, s.Token, t.Selection.WorkspaceID, req);
}

errs::Result<OAuthFlow> Service::PrepareOAuth(const ctx::Context& c, const std::string& profile,
                                              const std::string& workspace_ref, const ports::SetupResponse& resp,
                                              bool no_browser) {
    // The setup id must parse as a UUID before the workspace is selected. WaitOAuth later matches
    // connections by this id.
    if (!uuid::parse(resp.SetupID).ok()) {
        return clierr::New(clierr::kFailure, "the server did not return a stable OAuth setup id");
    }
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    OAuthFlow flow{resp.RedirectURL, resp.SetupID, std::move(sel)};
    // The browser may be absent. RedirectURL is cleared only when it was opened successfully, so a
    // non-empty RedirectURL left in the flow means the user still has to open it.
    if (!resp.RedirectURL.empty() && !no_browser && browser && browser->Open(c, resp.RedirectURL)) {
        flow.RedirectURL.clear();
    }
    return flow;
}

errs::Result<ports::Connection> Service::WaitOAuth(const ctx::Context& c, const OAuthFlow& flow,
                                                   ports::Duration timeout) {
    const timeutil::Time deadline = now().add_nanos(timeout.count());
    const auto& s = flow.selection.Session;
    for (;;) {
        VX_ASSIGN_OR_RETURN(auto list, api->ListConnections(c, s.Host, s.Token, flow.selection.WorkspaceID));
        for (const auto& conn : list) {
            // Succeeds only on a connection whose id equals the setup id and that is both
            // connected and "active".
            if (conn.ID == flow.setup_id && conn.Connected && conn.Status == "active") return conn;
        }
        const timeutil::Time t = now();
        // The deadline is checked after a listing, so even a zero timeout lists the connections
        // once.
        if (!(t < deadline)) {
            return clierr::New(clierr::kFailure,
                               "authorization did not complete before the timeout; run connection authorize to retry");
        }
        const ports::Duration left(deadline.unix_nanos() - t.unix_nanos());
        // Sleeps at most one second, and less near the deadline: with 300 ms left it sleeps 300
        // ms. A sleep error, such as cancellation, is returned.
        VX_RETURN_IF_ERROR(sleep(c, std::min<ports::Duration>(left, std::chrono::seconds(1))));
    }
}

errs::Result<std::vector<Provider>> Service::Providers(const ctx::Context& c, const std::string& profile) {
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, profile));
    VX_ASSIGN_OR_RETURN(auto contracts, api->ListSetupContracts(c, session.Host, session.Token));
    std::vector<Provider> out;
    for (const auto& k : contracts) {
        // Keeps only catalog-connection contracts that name a provider; other targets and empty
        // ids are skipped.
        if (k.Target.value != ports::kSetupTargetCatalogConnection || k.ProviderID.empty()) continue;
        Provider p{k.ProviderID, k.DisplayName, {}, k.Capabilities.Proxyable, k.Capabilities.Revealable};
        for (const auto& o : k.AuthOptions) p.AuthMethods.push_back(o.AuthMethod);
        out.push_back(std::move(p));
    }
    return out;
}

errs::Result<ports::SetupContract> Service::ProviderContract(const ctx::Context& c, const std::string& provider_id,
                                                             const std::string& profile) {
    return Contract(c, ports::SetupTarget(ports::kSetupTargetCatalogConnection), provider_id, profile);
}

// On any failure, the error passes through suggest_provider_error, which changes it only for a
// not-found catalog provider.
errs::Result<ports::SetupContract> Service::Contract(const ctx::Context& c, const ports::SetupTarget& target,
                                                     const std::string& provider_id, const std::string& profile) {
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, profile));
    auto got = api->SetupContract(c, session.Host, session.Token, target, provider_id);
    if (got.ok()) return got;
    return suggest_provider_error(c, target, provider_id, got.error(), session);
}

errs::Error Service::suggest_provider_error(const ctx::Context& c, const ports::SetupTarget& target,
                                            const std::string& provider_id, errs::Error err,
                                            const auth::Session& session) {
    // Returns err untouched when there is no error, when the target is not a catalog connection,
    // or when the exit code is not not-found.
    if (!err || target.value != ports::kSetupTargetCatalogConnection || clierr::ExitCode(err) != clierr::kNotFound) {
        return err;
    }
    auto contracts = api->ListSetupContracts(c, session.Host, session.Token);
    // If the catalogue cannot be listed, the original error is returned and the listing failure is
    // dropped.
    if (!contracts.ok()) return err;
    const std::string s = ProviderSuggestion(provider_id, *contracts);
    const std::string msg = errs::text(err);
    // With a suggestion, the message and hint point at that provider. Without one, they point at
    // the provider list command.
    if (!s.empty()) {
        return clierr::WithHint(
            errs::wrap(msg + "; did you mean " + text::quote(s) +
                           "? Inspect it with `vexamoor connection provider show " + s + "`",
                       err),
            "Inspect the suggested provider with vexamoor connection provider show " + errs::outside(s) + ".");
    }
    return clierr::WithHint(
        errs::wrap(errs::outside(msg) + "; list valid provider IDs with `vexamoor connection provider list`", err),
        "List valid provider IDs with vexamoor connection provider list.");
}

std::string ProviderSuggestion(const std::string& provider_id, const std::vector<ports::SetupContract>& contracts) {
    // Normalizes the input before comparing: "GitHub_App" becomes "github-app". Input that still
    // fails the id form gets no suggestion.
    std::string n = text::ascii_lower(provider_id);
    std::replace(n.begin(), n.end(), '_', '-');
    if (!provider_id_form(n)) return "";
    std::string best;
    // Starting at 3 means only candidates within distance 2 can win. The first strictly closer
    // candidate clears any tie.
    int best_distance = 3;
    bool tie = false;
    std::set<std::string> seen;
    for (const auto& k : contracts) {
        if (k.Target.value != ports::kSetupTargetCatalogConnection || !provider_id_form(k.ProviderID)) continue;
        // A provider id repeated across contracts counts once, so the repeat cannot create a false
        // tie.
        if (!seen.insert(k.ProviderID).second) continue;
        // Compares against the raw input. "Github" is not equal to "github", but after normalizing
        // its distance is 0, so "github" is suggested.
        if (k.ProviderID == provider_id) return "";
        const int d = ProviderDistance(n, k.ProviderID);
        if (d < best_distance) {
            best = k.ProviderID;
            best_distance = d;
            tie = false;
        } else if (d == best_distance) {
            tie = true;
        }
    }
    // Two different candidates at the best distance give no suggestion rather than an arbitrary
    // one.
    return tie ? "" : best;
}

// Levenshtein distance kept in a single row: "gitub" against "github" is 1, and "" against "abc"
// is 3.
int ProviderDistance(std::string_view a, std::string_view b) {
    std::vector<int> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = int(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        // diag holds the previous row's value at j-1, saved before row[j] is overwritten.
        int diag = row[0];
        row[0] = int(i);
        for (size_t j = 1; j <= b.size(); ++j) {
            const int up = row[j];
            // The three terms are deletion, insertion, and substitution or match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

}  // namespace vexamoor::connection
