// The platform operations of the App service, served by the gateway. The
// interface only; the service is in apps.h.
#pragma once

#include <cstdint>
#include <string>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_identity.h"

namespace vexamoor::apps {

// Origin and token are the selected session's host and access token.
class API {
public:
    virtual ~API() = default;
    virtual errs::Result<ports::App> App(const ctx::Context& c, const std::string& origin, const std::string& token,
                                         const std::string& app_id) = 0;
    // An empty Workspace id lists the Apps of every Workspace the caller can see.
    virtual errs::Result<ports::AppPage> ListApps(const ctx::Context& c, const std::string& origin,
                                                  const std::string& token, const std::string& workspace_id,
                                                  int64_t page, int64_t size) = 0;
};

}  // namespace vexamoor::apps
