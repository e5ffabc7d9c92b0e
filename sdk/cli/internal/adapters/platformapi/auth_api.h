// The gateway seen as the authentication service's platform interface: each
// operation forwards to the Gateway operation of the same meaning.
#pragma once

#include "adapters/platformapi/gateway.h"
#include "domains/auth/auth.h"

namespace vexamoor::platformapi {

// Adapter from auth::API to Gateway: it holds only a reference and adds no state, caching or
// retries of its own.
class AuthAPI final : public auth::API {
public:
    // Explicit, so a Gateway never converts to an AuthAPI implicitly; the gateway must outlive
    // this object because only a reference is kept.
    explicit AuthAPI(Gateway& gateway) : gw_(gateway) {}

    // Every operation takes the context and origin first; the user-scoped ones add an access
    // token, while Refresh and SwitchTenant take a refresh token instead.
    errs::Result<ports::PersonalAccessToken> CreatePAT(const ctx::Context& c, const std::string& origin,
                                                       const std::string& access_token, const std::string& name,
                                                       const timeutil::Time& expires_at) override;
    errs::Result<ports::UserContext> CurrentUser(const ctx::Context& c, const std::string& origin,
                                                 const std::string& access_token) override;
    errs::Result<ports::PlatformDiscovery> Discover(const ctx::Context& c, const std::string& origin) override;
    errs::Result<std::vector<ports::PersonalAccessToken>> ListPATs(const ctx::Context& c, const std::string& origin,
                                                                   const std::string& access_token) override;
    errs::Result<std::vector<ports::TenantMembership>> Memberships(const ctx::Context& c, const std::string& origin,
                                                                   const std::string& access_token) override;
    // PollDevice takes the device code from StartDevice's answer in place of any token.
    errs::Result<ports::TokenBundle> PollDevice(const ctx::Context& c, const std::string& origin,
                                                const std::string& device_code) override;
    errs::Result<ports::TokenBundle> Refresh(const ctx::Context& c, const std::string& origin,
                                             const std::string& refresh_token) override;
    errs::Status RevokePAT(const ctx::Context& c, const std::string& origin, const std::string& access_token,
                           const std::string& token_id) override;
    errs::Result<ports::DeviceAuthorization> StartDevice(const ctx::Context& c, const std::string& origin) override;
    errs::Result<ports::TokenBundle> SwitchTenant(const ctx::Context& c, const std::string& origin,
                                                  const std::string& refresh_token,
                                                  const std::string& tenant) override;

private:
    // Not owned; every method call goes through it.
    Gateway& gw_;
};

}  // namespace vexamoor::platformapi
