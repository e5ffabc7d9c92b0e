// In-place updates of a static credential or of a Connection's credential:
// the update contract (what may change and the revision to name), the update
// itself and its result, and the port through which services reach them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "json/record.h"
#include "ports/records_connections.h"

namespace vexamoor::ports {

// Which kind of resource an update acts on.
struct StaticUpdateResource : json::NamedString {
    using NamedString::NamedString;
};
inline constexpr char kStaticUpdateConnection[] = "connection";
inline constexpr char kStaticUpdateCredential[] = "credential";

struct StaticUpdateTarget {
    StaticUpdateResource Resource;
    std::string CredentialID;  // the Connection's id for a Connection
    std::string WorkspaceID;   // required for a Connection
    VX_FIELDS(StaticUpdateTarget, VX_F(Resource, "resource"), VX_F(CredentialID, "credential_id"),
              VX_F(WorkspaceID, "workspace_id"))
};

// One update, based on the contract's revision. Optional values are sent only
// when set; AllowedHosts whenever a list is given (an empty list included);
// Fields and Values only when they hold an entry.
struct StaticUpdateRequest {
    std::string Revision;
    std::optional<std::string> Name;
    std::optional<std::string> BaseURL;
    std::optional<std::vector<std::string>> AllowedHosts;
    std::optional<std::string> InjectHeader;
    std::map<std::string, std::string> Fields;  // non-secret metadata
    std::map<std::string, std::string> Values;  // secret values; never logged
    VX_FIELDS(StaticUpdateRequest, VX_F(Revision, "revision"), VX_F(Name, "name", json::kOmitEmpty),
              VX_F(BaseURL, "base_url", json::kOmitEmpty), VX_F(AllowedHosts, "allowed_hosts", json::kOmitEmpty),
              VX_F(InjectHeader, "inject_header", json::kOmitEmpty), VX_F(Fields, "fields", json::kOmitEmpty),
              VX_F(Values, "values", json::kOmitEmpty))
};

struct StaticUpdateResult {
    std::string CredentialID;
    std::optional<std::string> WorkspaceID;
    std::string Ref;
    std::string Name;
    std::string Revision;
    int64_t AffectedGrants = 0;
    VX_FIELDS(StaticUpdateResult, VX_F(CredentialID, "credential_id"), VX_F(WorkspaceID, "workspace_id"),
              VX_F(Ref, "ref"), VX_F(Name, "name"), VX_F(Revision, "revision"),
              VX_F(AffectedGrants, "affected_grants"))
};

// What an update may change: the fields of StaticUpdateResult, then the rest.
struct StaticUpdateContract {
    std::string CredentialID;
    std::optional<std::string> WorkspaceID;
    std::string Ref;
    std::string Name;
    std::string Revision;  // named by the update
    int64_t AffectedGrants = 0;
    std::optional<std::string> ProviderID;
    std::string AuthMethod;
    bool RoutingEditable = false;  // when false no routing values may be sent
    std::vector<SetupFieldRequirement> Fields;
    VX_FIELDS(StaticUpdateContract, VX_F(CredentialID, "credential_id"), VX_F(WorkspaceID, "workspace_id"),
              VX_F(Ref, "ref"), VX_F(Name, "name"), VX_F(Revision, "revision"),
              VX_F(AffectedGrants, "affected_grants"), VX_F(ProviderID, "provider_id"),
              VX_F(AuthMethod, "auth_method"), VX_F(RoutingEditable, "routing_editable"), VX_F(Fields, "fields"))
};

class StaticUpdateAPI {
public:
    virtual ~StaticUpdateAPI() = default;
    virtual errs::Result<StaticUpdateResult> ApplyStaticUpdate(const ctx::Context& c, const std::string& origin,
                                                               const std::string& access_token,
                                                               const StaticUpdateTarget& target,
                                                               const StaticUpdateRequest& request) = 0;
    virtual errs::Result<StaticUpdateContract> GetStaticUpdateContract(const ctx::Context& c,
                                                                       const std::string& origin,
                                                                       const std::string& access_token,
                                                                       const StaticUpdateTarget& target) = 0;
};

}  // namespace vexamoor::ports
