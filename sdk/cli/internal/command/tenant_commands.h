// The tenant command group (list, current, use) and the `context` command:
// where the signed-in user stands, and the switch between Tenants.
#pragma once

#include <array>
#include <string>

#include "command/leaf.h"

namespace vexamoor::auth {
struct Service;
}

namespace vexamoor::command {

struct tenantListCommand {};
inline constexpr std::array<Field<tenantListCommand>, 0> kTenantListFields{};

struct tenantCurrentCommand {};
inline constexpr std::array<Field<tenantCurrentCommand>, 0> kTenantCurrentFields{};

struct tenantUseCommand {
    std::string target;  // a Tenant UUID or slug
};
inline constexpr std::array kTenantUseFields{field("target", &tenantUseCommand::target)};

struct contextCommand {};
inline constexpr std::array<Field<contextCommand>, 0> kContextFields{};

errs::Status run_tenant_list(RuntimeContext& rt, auth::Service& svc, tenantListCommand cmd);
errs::Status run_tenant_current(RuntimeContext& rt, auth::Service& svc, tenantCurrentCommand cmd);
errs::Status run_tenant_use(RuntimeContext& rt, auth::Service& svc, tenantUseCommand cmd);
errs::Status run_context(RuntimeContext& rt, auth::Service& svc, contextCommand cmd);

}  // namespace vexamoor::command
