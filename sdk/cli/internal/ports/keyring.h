// The desktop keyring: secrets by service and account.
#pragma once

#include <string>

#include "ctx/context.h"
#include "errs/result.h"

namespace vexamoor::ports {

// Each secret is addressed by the pair of service and account strings, and every call also takes a
// context.
class Keyring {
public:
    virtual ~Keyring() = default;
    virtual errs::Status Delete(const ctx::Context& c, const std::string& service, const std::string& account) = 0;
    virtual errs::Result<std::string> Load(const ctx::Context& c, const std::string& service,
                                           const std::string& account) = 0;
    // The secret is passed as a plain string, and the call reports only success or failure.
    virtual errs::Status Store(const ctx::Context& c, const std::string& service, const std::string& account,
                               const std::string& secret) = 0;
};

}  // namespace vexamoor::ports
