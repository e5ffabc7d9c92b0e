// The profile command group (list, show, use, delete) over the profile store,
// and the pieces the config group and the retired `auth switch` reuse.
#pragma once

#include <array>
#include <functional>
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

struct profileListCommand {};
inline constexpr std::array<Field<profileListCommand>, 0> kProfileListFields{};

struct profileShowCommand {
    std::optional<std::string> name;  // absent: the selected profile
};
inline constexpr std::array kProfileShowFields{field("name", &profileShowCommand::name)};

struct profileUseCommand {
    std::string name;
};
inline constexpr std::array kProfileUseFields{field("name", &profileUseCommand::name)};

struct profileDeleteCommand {
    std::string name;
};
inline constexpr std::array kProfileDeleteFields{field("name", &profileDeleteCommand::name)};

errs::Status run_profile_list(RuntimeContext& rt, profile::Store& store, const auth::Runtime& facts,
                              profileListCommand cmd);
errs::Status run_profile_show(RuntimeContext& rt, profile::Store& store, const auth::Runtime& facts,
                              profileShowCommand cmd);
errs::Status run_profile_use(RuntimeContext& rt, profile::Store& store, profileUseCommand cmd);
errs::Status run_profile_delete(RuntimeContext& rt, profile::Store& store, profileDeleteCommand cmd);

// `profile list` (also `config list`): every stored profile, the one named
// by VEXAMOOR_PROFILE at start-up (else the stored active one) marked active.
errs::Status list_profiles(RuntimeContext& rt, profile::Store& store, const auth::Runtime& facts);

// `profile use` (also `config set active` and `auth switch`): makes the
// profile active and reports "profile.use"; `announce`, when set, runs
// between the two (the retired spelling's warnings).
errs::Status use_profile(RuntimeContext& rt, profile::Store& store, const std::string& name,
                         const std::function<errs::Status()>& announce = nullptr);

}  // namespace vexamoor::command
