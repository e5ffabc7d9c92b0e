// The environments of the loop's children: App dev servers get no platform
// credential at all; Function processes and local runs get the runtime
// credential's token file and the platform coordinates of the session.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vexamoor::dev {

// The names of the overrides, in the order they are appended.
inline constexpr const char* kDiscoveryURLVar = "VEXAMOOR_DISCOVERY_URL";
inline constexpr const char* kClientEnvironmentVar = "VEXAMOOR_CLIENT_ENVIRONMENT";
inline constexpr const char* kTenantSlugVar = "VEXAMOOR_TENANT_SLUG";
inline constexpr const char* kWorkspaceIDVar = "VEXAMOOR_WORKSPACE_ID";

using envOverride = std::pair<std::string, std::string>;

// Every base entry that has "=" and whose name is not an override's, in
// order; then each override with a non-empty value as name=value, in the
// order given. An empty override removes an inherited entry without
// replacing it.
std::vector<std::string> mergeRuntimeEnvironment(const std::vector<std::string>& base,
                                                 const std::vector<envOverride>& overrides);

// What a Function child or local run is started with, given snapshots of
// the session and the runtime credential.
struct runtimeEnvironmentInput {
    std::vector<std::string> serviceEnvironment;
    bool haveSession = false;
    bool haveCredential = false;
    std::vector<std::string> credentialEnvironment;  // the credential's copy, taken when it started
    std::string tokenFile;                           // the credential's token file
    std::string host;                                // the session's platform host
    std::string tenantSlug;
    std::string workspaceID;  // bound, else of the checkout link, else empty
    bool managed = false;
};

std::vector<std::string> buildRuntimeEnvironment(const runtimeEnvironmentInput& in);

// An App dev server's environment: the service's, scrubbed of every token
// variable, with the broker origin and the App's slug for the page.
std::vector<std::string> appEnvironment(const std::vector<std::string>& serviceEnvironment,
                                        const std::string& brokerOrigin, const std::string& slug);

}  // namespace vexamoor::dev
