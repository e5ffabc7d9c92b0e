// Managed mode: the launch file the platform placed on the machine, the
// registration over a WebSocket that then stays open as the loop's lease,
// and runManaged, which runs the loop for as long as that lease holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "domains/dev/options.h"
#include "domains/dev/service.h"
#include "errs/result.h"
#include "json/record.h"
#include "ports/websocket.h"

namespace vexamoor::dev {

// The variable naming the launch file.
inline constexpr const char* kManagedLaunchFileVar = "VEXAMOOR_MANAGED_STUDIO_LAUNCH_FILE";
// The largest launch file read.
inline constexpr int64_t kManagedLaunchMaxBytes = 65536;
// The longest launch credential.
inline constexpr size_t kManagedCredentialMaxChars = 8192;
// The only process class a launch file may name.
inline constexpr const char* kManagedProcessClass = "vexamoor_dev_managed";
// What every registration path starts with, in escaped form.
inline constexpr const char* kManagedRegistrationPathPrefix = "/api/managed-studio/register/";
// The type of the platform's accepting reply.
inline constexpr const char* kManagedRegisteredType = "managed_studio.registered";

// The launch file: one JSON object with exactly these keys.
struct managedLaunch {
    int64_t SchemaVersion = 0;
    std::string RegistrationURL;
    std::string Credential;
    std::string TenantID;
    std::string WorkspaceID;
    std::string SandboxSessionID;
    int64_t AllocationGeneration = 0;
    int64_t SessionIncarnation = 0;
    std::string CreateAttemptID;
    std::string ProcessClass;

    // An error when a field breaks its rule; the registration URL is checked
    // on its own (managedRegistrationURL).
    errs::Status validate() const;

    VX_FIELDS(managedLaunch, VX_F(SchemaVersion, "schema_version"), VX_F(RegistrationURL, "registration_url"),
              VX_F(Credential, "credential"), VX_F(TenantID, "tenant_id"), VX_F(WorkspaceID, "workspace_id"),
              VX_F(SandboxSessionID, "sandbox_session_id"), VX_F(AllocationGeneration, "allocation_generation"),
              VX_F(SessionIncarnation, "session_incarnation"), VX_F(CreateAttemptID, "create_attempt_id"),
              VX_F(ProcessClass, "process_class"))
};

// The one text message that registers, keys in this order.
struct managedRegistrationHandshake {
    int64_t ProtocolVersion = 1;
    std::string TenantID;
    std::string WorkspaceID;
    std::string SandboxSessionID;
    int64_t AllocationGeneration = 0;
    int64_t SessionIncarnation = 0;
    std::string CreateAttemptID;
    std::string ProcessClass;

    VX_FIELDS(managedRegistrationHandshake, VX_F(ProtocolVersion, "protocol_version"), VX_F(TenantID, "tenant_id"),
              VX_F(WorkspaceID, "workspace_id"), VX_F(SandboxSessionID, "sandbox_session_id"),
              VX_F(AllocationGeneration, "allocation_generation"), VX_F(SessionIncarnation, "session_incarnation"),
              VX_F(CreateAttemptID, "create_attempt_id"), VX_F(ProcessClass, "process_class"))
};

// The platform's accepting reply.
struct managedRegistrationAccepted {
    std::string Type;
    int64_t ProtocolVersion = 0;
    std::string RegistrationID;

    VX_FIELDS(managedRegistrationAccepted, VX_F(Type, "type"), VX_F(ProtocolVersion, "protocol_version"),
              VX_F(RegistrationID, "registration_id"))
};

// An accepted registration: the socket stays open as the loop's lease.
struct managedConnection {
    std::unique_ptr<ports::WebSocket> socket;
};

// Whether text is a UUID in its 36-character lower-case hyphenated form.
bool validManagedUUID(std::string_view text);

// The registration endpoint in its normalised written form: wss, a host, no
// user information, query or fragment, and a path of the registration prefix
// and one segment that decodes to neither "", ".", ".." nor anything holding
// "/".
errs::Result<std::string> managedRegistrationURL(std::string_view text);

// The value of name in a list of "name=value" entries; a later entry wins,
// none gives "".
std::string environmentValue(const std::vector<std::string>& environment, std::string_view name);

// Runs managed mode: registers, then runs the loop until the caller stops,
// the registration connection ends or the loop ends.
errs::Status runManaged(const ctx::Context& c, const Service& service, const Options& options);

}  // namespace vexamoor::dev
