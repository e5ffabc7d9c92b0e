// Origin comparison, the checkout binding check and the live identity of a token.
#include "domains/auth/auth.h"

#include "clierr/clierr.h"
#include "text/text.h"

namespace vexamoor::auth {

bool SameOrigin(std::string_view a, std::string_view b) {
    while (!a.empty() && a.back() == '/') a.remove_suffix(1);
    while (!b.empty() && b.back() == '/') b.remove_suffix(1);
    return a == b;
}

// Checks the link in three steps, each failing with kAuthRequired: the profile name only when one
// was requested, the Tenant only when the link records one, and the host only on link versions
// above 1 that record a host.
errs::Status CheckLocalBinding(const std::optional<profile::Link>& link, const std::string& requested,
                               const profile::Profile& p) {
    if (!link) return {};
    if (!requested.empty() && link->Profile != p.Name) {
        return clierr::New(clierr::kAuthRequired, "checkout is bound to profile " +
                                                      errs::outside(text::quote(link->Profile)) + ", not " +
                                                      errs::outside(text::quote(p.Name)));
    }
    if (!link->TenantID.empty() && link->TenantID != p.TenantID) {
        return clierr::NewPublic(clierr::kAuthRequired, "checkout Tenant binding disagrees with the selected profile");
    }
    if (link->Version > 1 && !link->Host.empty() && !SameOrigin(link->Host, p.Host)) {
        return clierr::NewPublic(clierr::kAuthRequired, "checkout host binding disagrees with the selected profile");
    }
    return {};
}

// The pointer points into `memberships` and is valid only while that vector lives; inactive
// memberships are passed over.
const ports::TenantMembership* CurrentMembership(const std::vector<ports::TenantMembership>& memberships,
                                                 const ports::UserContext& user) {
    for (const auto& m : memberships) {
        if (m.Active && m.ID == user.CurrentTenantID) return &m;
    }
    return nullptr;
}

void Service::hold(std::string_view token) const {
    // Null secrets make every hold a no-op.
    if (secrets) secrets->Add(token);
}

void Service::hold(const profile::Credential& cred) const {
    hold(cred.AccessToken);
    hold(cred.RefreshToken);
}

void Service::hold(const ports::TokenBundle& b) const {
    hold(b.AccessToken);
    hold(b.RefreshToken);
}

errs::Status Service::checkLocalBinding(const std::string& requested, const profile::Profile& p) const {
    return CheckLocalBinding(runtime.CheckoutLink, requested, p);
}

errs::Status Service::identity(const ctx::Context& c, const std::string& origin, const std::string& access_token,
                               std::vector<ports::TenantMembership>& memberships, ports::UserContext& user) const {
    // Memberships is asked only after CurrentUser succeeds, and both outputs are assigned only
    // when both calls succeed, so on failure the caller's values stay untouched.
    auto u = api->CurrentUser(c, origin, access_token);
    if (!u.ok()) return u.error();
    auto m = api->Memberships(c, origin, access_token);
    if (!m.ok()) return m.error();
    user = std::move(*u);
    memberships = std::move(*m);
    return {};
}

}  // namespace vexamoor::auth
