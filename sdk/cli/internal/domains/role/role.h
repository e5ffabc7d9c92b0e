// The role service: the Tenant's roles, and assigning a role to a user or
// revoking it. A role is named by UUID or by its name in any letter case; a
// user only by UUID. Not Workspace scoped. It keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/role/api.h"
#include "errs/result.h"

namespace vexamoor::workspace {
class Resolver;
}

namespace vexamoor::role {

struct Record {
    std::string ID;
    std::string Name;
    std::optional<std::string> Description;  // absent when empty
};

// The user a role was assigned to.
struct AssignedUser {
    std::string ID;
    std::string Email;
    std::optional<std::string> FirstName;  // absent when empty
    std::optional<std::string> LastName;   // absent when empty
    bool Active = false;
};

// Filled once by the wiring.
struct Service {
    workspace::Resolver* auth = nullptr;
    API* api = nullptr;

    errs::Result<std::vector<Record>> List(const ctx::Context& c, const std::string& profile, int64_t page,
                                           int64_t size) const;
    // Every page of 100 under the listing bounds.
    errs::Result<std::vector<Record>> ListAll(const ctx::Context& c, const std::string& profile) const;
    // The user must be a UUID (code 2, checked before the session is resolved).
    errs::Result<AssignedUser> Assign(const ctx::Context& c, const std::string& profile, const std::string& role,
                                      const std::string& user) const;
    errs::Status Revoke(const ctx::Context& c, const std::string& profile, const std::string& role,
                        const std::string& user) const;
};

}  // namespace vexamoor::role
