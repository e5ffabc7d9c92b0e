// The sandbox service: cancels a live Sandbox Session on the platform.
#pragma once

#include <string>

#include "ctx/context.h"
#include "domains/sandbox/api.h"
#include "domains/workspace/api.h"
#include "errs/result.h"

namespace vexamoor::sandbox {

// Filled by the wiring.
struct Service {
    workspace::Resolver* auth = nullptr;
    API* api = nullptr;

    errs::Status Cancel(const ctx::Context& c, const std::string& profile, const std::string& id) const;
};

}  // namespace vexamoor::sandbox
