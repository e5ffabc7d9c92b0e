// The platform operations of the credential service, served by the gateway.
// The interface only; the service is in credential.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_connections.h"

namespace vexamoor::credential {

// Origin and token are the resolved session's host and access token.
class API {
public:
    virtual ~API() = default;
    virtual errs::Result<ports::CredentialGrant> CreateGrant(const ctx::Context& c, const std::string& origin,
                                                             const std::string& token,
                                                             const std::string& credential_id,
                                                             const std::string& workspace_id) = 0;
    virtual errs::Result<ports::CredentialPage> ListCredentials(const ctx::Context& c, const std::string& origin,
                                                                const std::string& token, int64_t page,
                                                                int64_t size) = 0;
    virtual errs::Result<std::vector<ports::CredentialGrant>> ListGrants(const ctx::Context& c,
                                                                         const std::string& origin,
                                                                         const std::string& token,
                                                                         const std::string& credential_id) = 0;
    virtual errs::Status RevokeGrant(const ctx::Context& c, const std::string& origin, const std::string& token,
                                     const std::string& credential_id, const std::string& grant_id) = 0;
};

}  // namespace vexamoor::credential
