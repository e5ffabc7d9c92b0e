// The user service: the Tenant's users, invited (created) with an initial
// password, deactivated, and listed with an optional search. Not Workspace
// scoped: only the caller's session is resolved. It keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "domains/user/api.h"
#include "errs/result.h"

namespace vexamoor::redact {
class Registry;
}
namespace vexamoor::workspace {
class Resolver;
}

namespace vexamoor::user {

struct Record {
    std::string ID;
    std::string Email;
    std::optional<std::string> Name;  // absent when the user has no name
    bool Active = false;
    bool Verified = false;
};

// A person's display name: first name, one space, last name, trimmed; absent
// when nothing remains.
std::optional<std::string> DisplayName(std::string_view first, std::string_view last);

Record ToRecord(const ports::User& u);

struct InviteInput {
    std::string Email;
    std::string Password;  // secret
    std::string FirstName;
    std::string LastName;
};

// Filled once by the wiring.
struct Service {
    workspace::Resolver* auth = nullptr;
    API* api = nullptr;
    // The invite's password joins the secrets that failure texts redact
    // (the platform may echo it); may be null.
    redact::Registry* secrets = nullptr;

    errs::Result<Record> Invite(const ctx::Context& c, const std::string& profile, const InviteInput& in) const;
    errs::Status Deactivate(const ctx::Context& c, const std::string& profile, const std::string& user_id) const;
    errs::Result<std::vector<Record>> List(const ctx::Context& c, const std::string& profile,
                                           const std::string& search, int64_t page, int64_t size) const;
    // Every page of 100 under the listing bounds.
    errs::Result<std::vector<Record>> ListAll(const ctx::Context& c, const std::string& profile,
                                              const std::string& search) const;
};

}  // namespace vexamoor::user
