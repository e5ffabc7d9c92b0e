// The platform operations of the member service, served by the gateway.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_functions.h"
#include "ports/records_identity.h"

namespace vexamoor::member {

// Each operation takes a session's origin and token plus the ids it acts on; the member service
// passes its selection's host, token and Workspace id.
class API {
public:
    // Lets an implementation be destroyed through an API pointer.
    virtual ~API() = default;
    // The access level ("role") is passed on unchecked.
    virtual errs::Result<ports::WorkspaceMember> AddMember(const ctx::Context& c, const std::string& origin,
                                                           const std::string& token, const std::string& workspace_id,
                                                           const std::string& user_id, const std::string& role) = 0;
    // Service::List turns each returned member into a Record, keeping the order given here.
    virtual errs::Result<std::vector<ports::WorkspaceMember>> ListMembers(const ctx::Context& c,
                                                                          const std::string& origin,
                                                                          const std::string& token,
                                                                          const std::string& workspace_id) = 0;
    // An empty search text lists without a filter.
    virtual errs::Result<ports::UserPage> ListUsers(const ctx::Context& c, const std::string& origin,
                                                    const std::string& token, const std::string& search,
                                                    int64_t page, int64_t size) = 0;
    // Returns only a status; `user_id` is what the service resolved, a canonical UUID or a found
    // user's id.
    virtual errs::Status RemoveMember(const ctx::Context& c, const std::string& origin, const std::string& token,
                                      const std::string& workspace_id, const std::string& user_id) = 0;
    // TransferOwner calls this with the role "owner" and turns the updated member it returns into
    // a Record.
    virtual errs::Result<ports::WorkspaceMember> UpdateMemberRole(const ctx::Context& c, const std::string& origin,
                                                                  const std::string& token,
                                                                  const std::string& workspace_id,
                                                                  const std::string& user_id,
                                                                  const std::string& role) = 0;
};

}  // namespace vexamoor::member
