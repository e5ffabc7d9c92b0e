// The platform operations of the publication service, served by the gateway;
// every platform refusal arrives as a ports::PublishRefusal. The interface
// only; the service is in publication.h.
#pragma once

#include <optional>
#include <string>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_identity.h"

namespace vexamoor::publication {

// Origin and token are the selected session's host and access token.
class API {
public:
    virtual ~API() = default;
    // None when the Workspace has no attempt yet (the platform answers null).
    virtual errs::Result<std::optional<ports::WorkspacePublishAttempt>> LatestWorkspacePublishAttempt(
        const ctx::Context& c, const std::string& origin, const std::string& token,
        const std::string& workspace_id) = 0;
    virtual errs::Result<ports::WorkspacePublishAttempt> WorkspacePublishAttempt(const ctx::Context& c,
                                                                                 const std::string& origin,
                                                                                 const std::string& token,
                                                                                 const std::string& workspace_id,
                                                                                 const std::string& attempt_id) = 0;
    virtual errs::Result<ports::WorkspacePublishOutcome> RollbackWorkspacePublication(
        const ctx::Context& c, const std::string& origin, const std::string& token, const std::string& workspace_id,
        const std::string& deployment_manifest_id) = 0;
};

}  // namespace vexamoor::publication
