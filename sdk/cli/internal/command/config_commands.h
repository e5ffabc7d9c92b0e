// The config command group: the small local configuration surface over the
// profile store (list, get, set). Tenant authority stays with the platform:
// `tenant use` changes a profile's Tenant, never `config set`.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "command/leaf.h"

namespace vexamoor::auth {
struct Runtime;
}
namespace vexamoor::profile {
class Store;
}

namespace vexamoor::command {

struct configListCommand {};
inline constexpr std::array<Field<configListCommand>, 0> kConfigListFields{};

struct configGetCommand {
    std::optional<std::string> key;  // absent: the summary of the selected profile
};
inline constexpr std::array kConfigGetFields{field("key", &configGetCommand::key)};

struct configSetCommand {
    std::string key;
    std::string value;
};
inline constexpr std::array kConfigSetFields{
    field("key", &configSetCommand::key),
    field("value", &configSetCommand::value),
};

errs::Status run_config_list(RuntimeContext& rt, profile::Store& store, const auth::Runtime& facts,
                             configListCommand cmd);
errs::Status run_config_get(RuntimeContext& rt, profile::Store& store, const auth::Runtime& facts,
                            configGetCommand cmd);
errs::Status run_config_set(RuntimeContext& rt, profile::Store& store, configSetCommand cmd);

}  // namespace vexamoor::command
