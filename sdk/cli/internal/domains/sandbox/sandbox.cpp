// Cancelling a Sandbox Session: the session of the profile, then one request.
#include "domains/sandbox/sandbox.h"

namespace vexamoor::sandbox {

errs::Status Service::Cancel(const ctx::Context& c, const std::string& profile, const std::string& id) const {
    VX_ASSIGN_OR_RETURN(auto s, auth->Resolve(c, profile));
    return api->CancelSandbox(c, s.Host, s.Token, id);
}

}  // namespace vexamoor::sandbox
