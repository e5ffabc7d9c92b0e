// The shortcut service's collaborators: the platform operations on grants
// (served by the gateway) and the Lakehouse reference resolution (served by
// the Lakehouse service).
#pragma once

#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/auth/auth.h"
#include "errs/result.h"
#include "ports/records_data.h"

namespace vexamoor::shortcut {

class API {
public:
    virtual ~API() = default;
    virtual errs::Result<ports::ShortcutGrant> CreateShortcutGrant(const ctx::Context& c, const std::string& origin,
                                                                   const std::string& token,
                                                                   const std::string& lakehouse_id,
                                                                   const ports::ShortcutGrantCreate& in) = 0;
    virtual errs::Status DeleteShortcutGrant(const ctx::Context& c, const std::string& origin,
                                             const std::string& token, const std::string& lakehouse_id,
                                             const std::string& grant_id) = 0;
    virtual errs::Result<std::vector<ports::ShortcutGrant>> ListShortcutGrants(const ctx::Context& c,
                                                                               const std::string& origin,
                                                                               const std::string& token,
                                                                               const std::string& lakehouse_id) = 0;
};

// Turns a Lakehouse reference (UUID, slug or name) into its id within a
// selection that has already been made (workspace_id may be empty).
class LakehouseResolver {
public:
    virtual ~LakehouseResolver() = default;
    virtual errs::Result<std::string> Resolve(const ctx::Context& c, const auth::Session& session,
                                              const std::string& workspace_id, const std::string& reference) = 0;
};

}  // namespace vexamoor::shortcut
