// The member service: who belongs to a Workspace and at which access level
// (viewer, member or owner). Users are named by UUID or by anything the
// platform's user search understands (usually an e-mail address) and turned
// into a user id first. It keeps no state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/member/api.h"
#include "errs/result.h"

namespace vexamoor::workspace {
class Selector;
}

namespace vexamoor::member {

struct Record {
    std::string UserID;
    std::string Email;
    std::optional<std::string> Name;  // "first last", trimmed; absent when empty
    std::string Role;                 // the access level
};

Record ToRecord(const ports::WorkspaceMember& m);

// Filled once by the wiring. Every operation selects the Workspace first
// (a Workspace is required).
struct Service {
    workspace::Selector* workspaces = nullptr;
    API* api = nullptr;

    errs::Result<std::vector<Record>> List(const ctx::Context& c, const std::string& profile,
                                           const std::string& workspace_ref) const;
    errs::Result<Record> Add(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                             const std::string& user, const std::string& access_level) const;
    errs::Status Remove(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                        const std::string& user) const;
    // Gives the member owner access; other owners keep theirs.
    errs::Result<Record> TransferOwner(const ctx::Context& c, const std::string& profile,
                                       const std::string& workspace_ref, const std::string& user) const;
};

}  // namespace vexamoor::member
