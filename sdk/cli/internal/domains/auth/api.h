// The authentication service's outside interfaces: the platform operations
// that the gateway serves and Git's credential helper set-up that the git
// service serves. Interfaces only; the service is in auth.h.
#pragma once

#include <string>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_identity.h"
#include "timeutil/time.h"

namespace vexamoor::auth {

// The platform operations of the authentication service, served by the
// platform gateway. Every operation normalises the origin itself.
class API {
public:
    virtual ~API() = default;
    virtual errs::Result<ports::PersonalAccessToken> CreatePAT(const ctx::Context& c, const std::string& origin,
                                                               const std::string& access_token,
                                                               const std::string& name,
                                                               const timeutil::Time& expires_at) = 0;
    virtual errs::Result<ports::UserContext> CurrentUser(const ctx::Context& c, const std::string& origin,
                                                         const std::string& access_token) = 0;
    virtual errs::Result<ports::PlatformDiscovery> Discover(const ctx::Context& c, const std::string& origin) = 0;
    virtual errs::Result<std::vector<ports::PersonalAccessToken>> ListPATs(const ctx::Context& c,
                                                                           const std::string& origin,
                                                                           const std::string& access_token) = 0;
    virtual errs::Result<std::vector<ports::TenantMembership>> Memberships(const ctx::Context& c,
                                                                           const std::string& origin,
                                                                           const std::string& access_token) = 0;
    virtual errs::Result<ports::TokenBundle> PollDevice(const ctx::Context& c, const std::string& origin,
                                                        const std::string& device_code) = 0;
    virtual errs::Result<ports::TokenBundle> Refresh(const ctx::Context& c, const std::string& origin,
                                                     const std::string& refresh_token) = 0;
    virtual errs::Status RevokePAT(const ctx::Context& c, const std::string& origin, const std::string& access_token,
                                   const std::string& token_id) = 0;
    virtual errs::Result<ports::DeviceAuthorization> StartDevice(const ctx::Context& c, const std::string& origin) = 0;
    virtual errs::Result<ports::TokenBundle> SwitchTenant(const ctx::Context& c, const std::string& origin,
                                                          const std::string& refresh_token,
                                                          const std::string& tenant) = 0;
};

// Git's credential helper set-up for a Git origin, served by the git service.
class GitSetup {
public:
    virtual ~GitSetup() = default;
    virtual errs::Status Setup(const ctx::Context& c, const std::string& git_origin) = 0;
};

}  // namespace vexamoor::auth
