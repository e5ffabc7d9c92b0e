// The platform operations of the secret service, served by the gateway. The
// interface only; the service is in secret.h.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_connections.h"

namespace vexamoor::secret {

// Origin and token are the selected session's host and access token.
class API {
public:
    virtual ~API() = default;
    // `name` is sent only when not empty; the values travel in the body only.
    virtual errs::Result<ports::Secret> CreateSecret(const ctx::Context& c, const std::string& origin,
                                                     const std::string& token, const std::string& workspace_id,
                                                     const std::string& name,
                                                     const std::map<std::string, std::string>& fields) = 0;
    virtual errs::Status DeleteSecret(const ctx::Context& c, const std::string& origin, const std::string& token,
                                      const std::string& workspace_id, const std::string& secret_id) = 0;
    // An empty Workspace id lists the secrets of every Workspace the caller sees.
    virtual errs::Result<std::vector<ports::Secret>> ListSecrets(const ctx::Context& c, const std::string& origin,
                                                                 const std::string& token,
                                                                 const std::string& workspace_id) = 0;
    virtual errs::Result<ports::Secret> RenameSecret(const ctx::Context& c, const std::string& origin,
                                                     const std::string& token, const std::string& workspace_id,
                                                     const std::string& secret_id, const std::string& new_name) = 0;
};

}  // namespace vexamoor::secret
