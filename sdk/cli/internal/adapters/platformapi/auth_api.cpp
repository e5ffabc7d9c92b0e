// Forwarding of the authentication service's platform interface to the gateway.
#include "adapters/platformapi/auth_api.h"

namespace vexamoor::platformapi {

// Name and expiry pass through unchanged; the token record or the failure comes straight from the
// gateway.
errs::Result<ports::PersonalAccessToken> AuthAPI::CreatePAT(const ctx::Context& c, const std::string& origin,
                                                            const std::string& access_token, const std::string& name,
                                                            const timeutil::Time& expires_at) {
    return gw_.CreatePAT(c, origin, access_token, name, expires_at);
}

errs::Result<ports::UserContext> AuthAPI::CurrentUser(const ctx::Context& c, const std::string& origin,
                                                      const std::string& access_token) {
    return gw_.CurrentUser(c, origin, access_token);
}

// Discover is the only forwarding whose target has a different name, Gateway::Discovery; like
// StartDevice, it needs only the origin and no token.
errs::Result<ports::PlatformDiscovery> AuthAPI::Discover(const ctx::Context& c, const std::string& origin) {
    return gw_.Discovery(c, origin);
}

// ListPATs and Memberships return the lists exactly as the gateway built them, with no filtering
// or reordering here.
errs::Result<std::vector<ports::PersonalAccessToken>> AuthAPI::ListPATs(const ctx::Context& c,
                                                                        const std::string& origin,
                                                                        const std::string& access_token) {
    return gw_.ListPATs(c, origin, access_token);
}

errs::Result<std::vector<ports::TenantMembership>> AuthAPI::Memberships(const ctx::Context& c,
                                                                        const std::string& origin,
                                                                        const std::string& access_token) {
    return gw_.Memberships(c, origin, access_token);
}

// PollDevice, Refresh and SwitchTenant all yield a TokenBundle; this adapter keeps none of the
// tokens, so the caller decides what to store.
errs::Result<ports::TokenBundle> AuthAPI::PollDevice(const ctx::Context& c, const std::string& origin,
                                                     const std::string& device_code) {
    return gw_.PollDevice(c, origin, device_code);
}

errs::Result<ports::TokenBundle> AuthAPI::Refresh(const ctx::Context& c, const std::string& origin,
                                                  const std::string& refresh_token) {
    return gw_.Refresh(c, origin, refresh_token);
}

// Only a status comes back; the token id is passed on as given.
errs::Status AuthAPI::RevokePAT(const ctx::Context& c, const std::string& origin, const std::string& access_token,
                                const std::string& token_id) {
    return gw_.RevokePAT(c, origin, access_token, token_id);
}

// Neither this adapter nor the gateway reference carries any state between these calls.
errs::Result<ports::DeviceAuthorization> AuthAPI::StartDevice(const ctx::Context& c, const std::string& origin) {
    return gw_.StartDevice(c, origin);
}

errs::Result<ports::TokenBundle> AuthAPI::SwitchTenant(const ctx::Context& c, const std::string& origin,
                                                       const std::string& refresh_token, const std::string& tenant) {
    return gw_.SwitchTenant(c, origin, refresh_token, tenant);
}

}  // namespace vexamoor::platformapi
