// The platform operation of the sandbox service, served by the gateway. The
// interface only; the service is in sandbox.h.
#pragma once

#include <string>

#include "ctx/context.h"
#include "errs/result.h"

namespace vexamoor::sandbox {

// The platform operation of the service, served by the gateway.
class API {
public:
    virtual ~API() = default;
    virtual errs::Status CancelSandbox(const ctx::Context& c, const std::string& origin, const std::string& token,
                                       const std::string& session_id) = 0;
};

}  // namespace vexamoor::sandbox
