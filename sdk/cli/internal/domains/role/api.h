// The platform operations of the role service, served by the gateway.
#pragma once

#include <cstdint>
#include <string>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_functions.h"

namespace vexamoor::role {

class API {
public:
    virtual ~API() = default;
    // The user that now holds the role.
    virtual errs::Result<ports::User> AssignRole(const ctx::Context& c, const std::string& origin,
                                                 const std::string& token, const std::string& role_id,
                                                 const std::string& user_id) = 0;
    virtual errs::Result<ports::RolePage> ListRoles(const ctx::Context& c, const std::string& origin,
                                                    const std::string& token, int64_t page, int64_t size) = 0;
    virtual errs::Status RevokeRole(const ctx::Context& c, const std::string& origin, const std::string& token,
                                    const std::string& role_id, const std::string& user_id) = 0;
};

}  // namespace vexamoor::role
