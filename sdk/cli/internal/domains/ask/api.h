// The platform operation of the ask service, served by the gateway over its
// ask client. The interface only; the service is in ask.h.
#pragma once

#include <string>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_data.h"

namespace vexamoor::ask {

class API {
public:
    virtual ~API() = default;
    // One question sent to the Ask endpoint at `ask_url`; the answer keeps
    // the platform's body exactly as received.
    virtual errs::Result<ports::AskAnswer> Ask(const ctx::Context& c, const std::string& ask_url,
                                               const std::string& token, const ports::AskRequest& in) = 0;
};

}  // namespace vexamoor::ask
