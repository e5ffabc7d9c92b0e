// The report service's collaborators: the session resolver (without checkout
// binding checks) and the platform operation, served by the authentication
// service and the gateway.
#pragma once

#include <string>

#include "ctx/context.h"
#include "domains/auth/auth.h"
#include "errs/result.h"
#include "ports/records_functions.h"

namespace vexamoor::report {

class Resolver {
public:
    virtual ~Resolver() = default;
    // An explicitly named profile wins over an environment token.
    virtual errs::Result<auth::Session> ResolveDetached(const ctx::Context& c, const std::string& profile) = 0;
};

class API {
public:
    virtual ~API() = default;
    // An empty body is left out of the request.
    virtual errs::Result<ports::ReportReceipt> SubmitReport(const ctx::Context& c, const std::string& origin,
                                                            const std::string& token,
                                                            const ports::ReportCreate& in) = 0;
};

}  // namespace vexamoor::report
