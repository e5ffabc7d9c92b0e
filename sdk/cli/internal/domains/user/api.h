// The platform operations of the user service, served by the gateway.
#pragma once

#include <cstdint>
#include <string>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_functions.h"

namespace vexamoor::user {

class API {
public:
    virtual ~API() = default;
    virtual errs::Result<ports::User> CreateUser(const ctx::Context& c, const std::string& origin,
                                                 const std::string& token, const ports::UserCreate& in) = 0;
    virtual errs::Result<ports::User> DeactivateUser(const ctx::Context& c, const std::string& origin,
                                                     const std::string& token, const std::string& user_id) = 0;
    // An empty search text lists without a filter.
    virtual errs::Result<ports::UserPage> ListUsers(const ctx::Context& c, const std::string& origin,
                                                    const std::string& token, const std::string& search,
                                                    int64_t page, int64_t size) = 0;
};

}  // namespace vexamoor::user
