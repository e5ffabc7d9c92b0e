// The ports of the Connection service: the platform operations (served by the
// gateway), the browser, the terminal prompt and the writer of response
// files. The service itself is in connection.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_connections.h"

namespace vexamoor::connection {

// The platform operations of the service; origin and token are the selected
// session's host and access token.
class API {
public:
    virtual ~API() = default;
    virtual errs::Result<ports::Connection> Connection(const ctx::Context& c, const std::string& origin,
                                                       const std::string& token, const std::string& workspace_id,
                                                       const std::string& connection_id) = 0;
    // The bucket is sent only when non-empty, the flag always.
    virtual errs::Result<ports::ConnectionProbeContract> ConnectionProbeContract(
        const ctx::Context& c, const std::string& origin, const std::string& token, const std::string& workspace_id,
        const std::string& connection_id, const std::string& bucket, bool after_connectivity) = 0;
    virtual errs::Result<ports::ConnectionCallSession> CreateConnectionCallSession(const ctx::Context& c,
                                                                                   const std::string& origin,
                                                                                   const std::string& token,
                                                                                   const std::string& workspace_id) = 0;
    virtual errs::Status DeleteConnection(const ctx::Context& c, const std::string& origin, const std::string& token,
                                          const std::string& workspace_id, const std::string& connection_id) = 0;
    // An empty Workspace id lists the Connections of every Workspace.
    virtual errs::Result<std::vector<ports::Connection>> ListConnections(const ctx::Context& c,
                                                                         const std::string& origin,
                                                                         const std::string& token,
                                                                         const std::string& workspace_id) = 0;
    virtual errs::Result<std::vector<ports::SetupContract>> ListSetupContracts(const ctx::Context& c,
                                                                               const std::string& origin,
                                                                               const std::string& token) = 0;
    virtual errs::Result<ports::Connection> MoveConnection(const ctx::Context& c, const std::string& origin,
                                                           const std::string& token,
                                                           const std::string& source_workspace_id,
                                                           const std::string& connection_id,
                                                           const std::string& target_workspace_id) = 0;
    // An empty provider id is not sent.
    virtual errs::Result<ports::SetupContract> SetupContract(const ctx::Context& c, const std::string& origin,
                                                             const std::string& token,
                                                             const ports::SetupTarget& target,
                                                             const std::string& provider_id) = 0;
    virtual errs::Result<ports::SetupResponse> SubmitSetup(const ctx::Context& c, const std::string& origin,
                                                           const std::string& token, const std::string& workspace_id,
                                                           const ports::SetupRequest& in) = 0;
};

// Opens an authorization page; true when a browser was started.
class Browser {
public:
    virtual ~Browser() = default;
    virtual bool Open(const ctx::Context& c, const std::string& url) = 0;
};

// Asks the person at the terminal for one value, without echo when hidden.
class Prompter {
public:
    virtual ~Prompter() = default;
    virtual errs::Result<std::string> Prompt(const ctx::Context& c, const std::string& label, bool hidden) = 0;
};

// Writes a whole file atomically.
class OutputWriter {
public:
    virtual ~OutputWriter() = default;
    virtual errs::Status WriteAtomic(const std::string& path, std::string_view data, unsigned mode) = 0;
};

}  // namespace vexamoor::connection
