// Shared platform records of Connections (proxied calls and probes), the
// server-owned setup contracts and the setup lifecycle, Tenant credentials
// with their Workspace grants, and Workspace secrets. Secret values travel
// only in input records and are never part of an answer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "ports/http.h"
#include "ports/record_codecs.h"
#include "ports/records_identity.h"
#include "timeutil/time.h"

namespace vexamoor::ports {

// What a setup creates.
struct SetupTarget : json::NamedString {
    using NamedString::NamedString;
};
inline constexpr char kSetupTargetCatalogConnection[] = "catalog_connection";
inline constexpr char kSetupTargetCustomConnection[] = "custom_connection";
inline constexpr char kSetupTargetSecret[] = "secret";

// The next step that the platform asks a setup for.
struct SetupAction : json::NamedString {
    using NamedString::NamedString;
};
inline constexpr char kSetupActionComplete[] = "complete";
inline constexpr char kSetupActionProvideFields[] = "provide_fields";
inline constexpr char kSetupActionOpenRedirect[] = "open_redirect";
inline constexpr char kSetupActionAwaitCallback[] = "await_callback";

// --- Connections and their calls -----------------------------------------------

struct Connection {
    std::string ID;
    std::string WorkspaceID;
    std::string WorkspaceName;
    std::string Name;
    std::string Slug;  // stable, Workspace-unique reference that code uses
    std::string DisplayName;
    std::string ProviderID;  // empty for a custom Connection
    std::string AuthMethod;
    std::string Status;
    bool Connected = false;
    bool Proxyable = false;
    bool Revealable = false;
    bool IsCustom = false;
    bool IsSecret = false;
    std::vector<std::string> GrantedScopes;
    VX_FIELDS(Connection, VX_F(ID, "id"), VX_F(WorkspaceID, "workspace_id"), VX_F(WorkspaceName, "workspace_name"),
              VX_F(Name, "name"), VX_F(Slug, "slug"), VX_F(DisplayName, "display_name"),
              VX_F(ProviderID, "provider_id", json::kOmitEmpty), VX_F(AuthMethod, "auth_method"),
              VX_F(Status, "status"), VX_F(Connected, "connected"), VX_F(Proxyable, "proxyable"),
              VX_F(Revealable, "revealable"), VX_F(IsCustom, "is_custom"), VX_F(IsSecret, "is_secret"),
              VX_F(GrantedScopes, "granted_scopes"))
};

struct ConnectionCallQuery {
    std::string Key;
    std::string Value;
    VX_FIELDS(ConnectionCallQuery, VX_F(Key, "key"), VX_F(Value, "value"))
};

// One call through the credential-injecting egress gateway. Body is raw
// bytes and is not part of the record's JSON or YAML.
struct ConnectionCallRequest {
    std::string Reference;  // Connection id or reference
    std::string Method;
    std::string Path;  // upstream-relative, beginning with "/", without query or fragment
    std::vector<ConnectionCallQuery> Query;  // in order, repeats allowed
    ports::Headers Headers;  // extra request headers; never credentials
    std::string Body;
    Duration Timeout{0};
    int64_t MaxBytes = 0;  // largest request and response body
    std::string Profile;
    std::string Workspace;
    VX_FIELDS(ConnectionCallRequest, VX_F(Reference, "reference"), VX_F(Method, "method"), VX_F(Path, "path"),
              VX_F(Query, "query"), VX_F(Headers, "headers"), VX_F(Body, "body", json::kNoJson | json::kNoYaml),
              VX_F(Timeout, "timeout"), VX_F(MaxBytes, "max_bytes"), VX_F(Profile, "profile"),
              VX_F(Workspace, "workspace"))
};

struct ConnectionCallSession {
    std::string Token;  // secret
    std::string EgressEndpoint;
    timeutil::Time ExpiresAt;
    VX_FIELDS(ConnectionCallSession, VX_F(Token, "token"), VX_F(EgressEndpoint, "egress_endpoint"),
              VX_F(ExpiresAt, "expires_at"))
};

// The provider's answer relayed by the egress gateway. Body is raw bytes and
// is not part of the record's JSON or YAML.
struct ConnectionCallResponse {
    int64_t StatusCode = 0;
    ports::Headers Headers;
    std::string Body;
    VX_FIELDS(ConnectionCallResponse, VX_F(StatusCode, "status_code"), VX_F(Headers, "headers"),
              VX_F(Body, "body", json::kNoJson | json::kNoYaml))
};

struct ConnectionProbe {
    std::string ID;
    std::string Purpose;  // connectivity or authentication
    std::string Method;   // GET
    std::string Path;
    std::map<std::string, std::string> Query;
    int64_t MaxBytes = 0;
    VX_FIELDS(ConnectionProbe, VX_F(ID, "id"), VX_F(Purpose, "purpose"), VX_F(Method, "method"), VX_F(Path, "path"),
              VX_F(Query, "query"), VX_F(MaxBytes, "max_bytes"))
};

struct ConnectionProbeContract {
    int64_t SchemaVersion = 0;
    std::string ConnectionID;
    std::string WorkspaceID;
    std::string ProviderID;
    bool Configured = false;
    // The contract holds at most the connectivity probe; fetch it again in its
    // after-connectivity form once that probe has run.
    bool RefreshAfterConnectivity = false;
    std::vector<ConnectionProbe> Probes;  // in the order to run them
    std::optional<std::string> Reason;    // why no probe is available
    std::optional<std::string> Hint;
    VX_FIELDS(ConnectionProbeContract, VX_F(SchemaVersion, "schema_version"), VX_F(ConnectionID, "connection_id"),
              VX_F(WorkspaceID, "workspace_id"), VX_F(ProviderID, "provider_id"), VX_F(Configured, "configured"),
              VX_F(RefreshAfterConnectivity, "refresh_after_connectivity"), VX_F(Probes, "probes"),
              VX_F(Reason, "reason"), VX_F(Hint, "hint"))
};

// --- setup contracts and setup ---------------------------------------------------

struct SetupCapabilities {
    bool Proxyable = false;
    bool Revealable = false;
    VX_FIELDS(SetupCapabilities, VX_F(Proxyable, "proxyable"), VX_F(Revealable, "revealable"))
};

// One input that a setup or a static update asks for.
struct SetupFieldRequirement {
    std::string Key;
    std::string Label;
    std::optional<std::string> Description;
    std::string InputType;        // text, choice or secret
    std::optional<bool> Secret;   // prompted hidden and never echoed
    std::optional<bool> Required;
    std::optional<std::string> Default;
    std::vector<std::string> Choices;  // for input type choice
    std::optional<std::string> Pattern;
    std::optional<std::string> Placeholder;
    std::string Group;  // routing, connection_config or credentials
    VX_FIELDS(SetupFieldRequirement, VX_F(Key, "key"), VX_F(Label, "label"),
              VX_F(Description, "description", json::kOmitEmpty), VX_F(InputType, "input_type", json::kOmitEmpty),
              VX_F(Secret, "secret", json::kOmitEmpty), VX_F(Required, "required", json::kOmitEmpty),
              VX_F(Default, "default", json::kOmitEmpty), VX_F(Choices, "choices", json::kOmitEmpty),
              VX_F(Pattern, "pattern", json::kOmitEmpty), VX_F(Placeholder, "placeholder", json::kOmitEmpty),
              VX_F(Group, "group", json::kOmitEmpty))
};

struct SetupAuthOption {
    std::string AuthMethod;
    std::string Label;
    std::vector<SetupFieldRequirement> Fields;
    std::string AuthorizationKind;  // oauth2_code, or none
    VX_FIELDS(SetupAuthOption, VX_F(AuthMethod, "auth_method"), VX_F(Label, "label"),
              VX_F(Fields, "fields", json::kOmitEmpty), VX_F(AuthorizationKind, "authorization_kind", json::kOmitEmpty))
};

struct SetupAuthorization {
    std::string Kind;  // oauth2_code
    std::vector<std::string> RecommendedScopes;
    std::vector<std::string> KnownScopes;
    std::optional<bool> PlatformAvailable;
    std::optional<bool> BYOAllowed;
    VX_FIELDS(SetupAuthorization, VX_F(Kind, "kind"), VX_F(RecommendedScopes, "recommended_scopes", json::kOmitEmpty),
              VX_F(KnownScopes, "known_scopes", json::kOmitEmpty),
              VX_F(PlatformAvailable, "platform_available", json::kOmitEmpty),
              VX_F(BYOAllowed, "byo_allowed", json::kOmitEmpty))
};

// The server-owned description of how a Connection of one provider is set up.
struct SetupContract {
    int64_t ContractVersion = 0;
    SetupTarget Target;
    std::string ProviderID;
    std::string DisplayName;
    std::optional<std::string> Description;
    std::vector<SetupAuthOption> AuthOptions;
    std::optional<SetupAuthorization> Authorization;  // absent for providers without OAuth
    std::vector<std::string> PossibleActions;
    SetupCapabilities Capabilities;
    VX_FIELDS(SetupContract, VX_F(ContractVersion, "contract_version"), VX_F(Target, "target"),
              VX_F(ProviderID, "provider_id"), VX_F(DisplayName, "display_name"),
              VX_F(Description, "description", json::kOmitEmpty), VX_F(AuthOptions, "auth_options", json::kOmitEmpty),
              VX_F(Authorization, "authorization", json::kOmitEmpty),
              VX_F(PossibleActions, "possible_actions", json::kOmitEmpty), VX_F(Capabilities, "capabilities"))
};

// Where a custom Connection sends its calls.
struct SetupRouting {
    std::string BaseURL;
    std::vector<std::string> AllowedHosts;
    std::optional<bool> AllowReveal;
    VX_FIELDS(SetupRouting, VX_F(BaseURL, "base_url", json::kOmitEmpty),
              VX_F(AllowedHosts, "allowed_hosts", json::kOmitEmpty), VX_F(AllowReveal, "allow_reveal", json::kOmitEmpty))
};

struct SetupOAuth {
    std::vector<std::string> Scopes;
    std::string BYOClientID;
    std::string BYOClientSecret;  // secret
    std::string Completion;       // popup or page
    VX_FIELDS(SetupOAuth, VX_F(Scopes, "scopes", json::kOmitEmpty), VX_F(BYOClientID, "byo_client_id", json::kOmitEmpty),
              VX_F(BYOClientSecret, "byo_client_secret", json::kOmitEmpty),
              VX_F(Completion, "completion", json::kOmitEmpty))
};

// One submission of the setup lifecycle.
struct SetupRequest {
    SetupTarget Target;
    std::string ProviderID;    // empty for custom
    std::string ConnectionID;  // an existing Connection when re-authorizing
    std::string Name;
    std::string Ref;
    std::string AuthMethod;
    std::map<std::string, std::string> Values;  // submitted values by key, secrets included; never logged
    std::optional<SetupRouting> Routing;        // custom Connections only
    SetupOAuth OAuth;
    VX_FIELDS(SetupRequest, VX_F(Target, "target"), VX_F(ProviderID, "provider_id"),
              VX_F(ConnectionID, "connection_id"), VX_F(Name, "name"), VX_F(Ref, "ref"),
              VX_F(AuthMethod, "auth_method"), VX_F(Values, "values"), VX_F(Routing, "routing"),
              VX_F(OAuth, "oauth"))
};

struct SetupResponse {
    SetupAction NextAction;
    std::vector<std::string> MissingFields;
    std::vector<std::string> UnknownFields;
    std::string RedirectURL;  // for open_redirect
    std::string SetupID;
    std::optional<ports::Connection> Connection;  // once complete
    VX_FIELDS(SetupResponse, VX_F(NextAction, "next_action"), VX_F(MissingFields, "missing_fields"),
              VX_F(UnknownFields, "unknown_fields"), VX_F(RedirectURL, "redirect_url"), VX_F(SetupID, "setup_id"),
              VX_F(Connection, "connection"))
};

// --- credentials and secrets ------------------------------------------------------

// A Tenant credential; its configuration is never returned.
struct Credential {
    std::string ID;
    std::string Slug;
    std::string Name;
    std::string Type;
    std::string AuthMethod;
    std::string Status;
    bool AllowReveal = false;
    bool HasConfig = false;
    timeutil::Time CreatedAt;
    VX_FIELDS(Credential, VX_F(ID, "id"), VX_F(Slug, "slug"), VX_F(Name, "name"), VX_F(Type, "type"),
              VX_F(AuthMethod, "auth_method"), VX_F(Status, "status"), VX_F(AllowReveal, "allow_reveal"),
              VX_F(HasConfig, "has_config"), VX_F(CreatedAt, "created_at"))
};

using CredentialPage = PageOf<Credential>;

struct CredentialGrant {
    std::string ID;
    std::string CredentialID;
    std::string WorkspaceID;
    std::string GrantedBy;  // empty when unknown
    timeutil::Time CreatedAt;
    VX_FIELDS(CredentialGrant, VX_F(ID, "id"), VX_F(CredentialID, "credential_id"), VX_F(WorkspaceID, "workspace_id"),
              VX_F(GrantedBy, "granted_by"), VX_F(CreatedAt, "created_at"))
};

// A reveal-only key/value secret of a Workspace; values are never returned.
struct Secret {
    std::string ID;
    std::string Slug;
    std::string Name;  // unique in the Workspace
    std::string WorkspaceID;
    std::string WorkspaceName;
    std::vector<std::string> FieldKeys;
    std::string Status;
    timeutil::Time CreatedAt;
    VX_FIELDS(Secret, VX_F(ID, "id"), VX_F(Slug, "slug"), VX_F(Name, "name"), VX_F(WorkspaceID, "workspace_id"),
              VX_F(WorkspaceName, "workspace_name"), VX_F(FieldKeys, "field_keys"), VX_F(Status, "status"),
              VX_F(CreatedAt, "created_at"))
};

}  // namespace vexamoor::ports
