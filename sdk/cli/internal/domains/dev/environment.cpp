/*
 * Builds the environment lists of the loop's child processes as name=value strings.
 * buildRuntimeEnvironment starts from a scrubbed copy of either the service or the credential
 * environment, adds the token file, then applies the platform overrides through
 * mergeRuntimeEnvironment, which drops inherited entries of the same names. appEnvironment only
 * scrubs the service environment and appends the broker origin and App slug for the page.
 */
#include "domains/dev/environment.h"

#include "domains/runtimecredential/owner.h"

namespace vexamoor::dev {

std::vector<std::string> mergeRuntimeEnvironment(const std::vector<std::string>& base,
                                                 const std::vector<envOverride>& overrides) {
    std::vector<std::string> out;
    out.reserve(base.size() + overrides.size());
    for (const auto& entry : base) {
        // An entry with no "=" is dropped entirely; the name is the text before the first "=", so
        // "A=b=c" has name "A".
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string_view name(entry.data(), eq);
        bool overridden = false;
        // Each entry is checked against every override; an override with an empty value still
        // removes the inherited entry here even though it adds nothing later.
        for (const auto& [k, v] : overrides) overridden = overridden || k == name;
        if (!overridden) out.push_back(entry);
    }
    for (const auto& [k, v] : overrides) {
        if (!v.empty()) out.push_back(k + "=" + v);
    }
    return out;
}

std::vector<std::string> buildRuntimeEnvironment(const runtimeEnvironmentInput& in) {
    // Without both a session and a credential the child gets only the scrubbed service
    // environment, with no token file and no platform overrides.
    if (!in.haveSession || !in.haveCredential) return runtimecredential::ScrubEnvironment(in.serviceEnvironment);
    std::vector<std::string> base = runtimecredential::ScrubEnvironment(in.credentialEnvironment);
    base.push_back("VEXAMOOR_TOKEN_FILE=" + in.tokenFile);
    std::string host = in.host;
    while (!host.empty() && host.back() == '/') host.pop_back();
    return mergeRuntimeEnvironment(base, {
                                             {kDiscoveryURLVar, host + "/.well-known/vexamoor"},
                                             {kClientEnvironmentVar, in.managed ? "sandbox" : "local"},
                                             {kTenantSlugVar, in.tenantSlug},
                                             {kWorkspaceIDVar, in.workspaceID},
                                         });
}

std::vector<std::string> appEnvironment(const std::vector<std::string>& serviceEnvironment,
                                        const std::string& brokerOrigin, const std::string& slug) {
    std::vector<std::string> env = runtimecredential::ScrubEnvironment(serviceEnvironment);
    env.push_back("VITE_VEXAMOOR_DEV_BROKER=" + brokerOrigin);
    env.push_back("VITE_VEXAMOOR_DEV_APP=" + slug);
    return env;
}

}  // namespace vexamoor::dev
