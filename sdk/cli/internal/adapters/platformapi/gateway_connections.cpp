// Gateway operations on Connections: setup contracts, the setup submission,
// listing, reading, moving and deleting Connections, call sessions of the
// egress proxy and probe contracts. Connections carry credentials, so every
// failed answer is mapped by its status alone: its body is never read and
// nothing the platform echoes back can reach a message.
#include <optional>

#include "adapters/platformapi/call_helpers.h"
#include "adapters/platformapi/connection_records.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/generated.h"

namespace vexamoor::platformapi {
namespace {

// A copied list, empty when the answer leaves it out.
std::vector<std::string> list_or_empty(const std::optional<std::vector<std::string>>& l) {
    return l ? *l : std::vector<std::string>{};
}

// Maps one Connection from the platform's form to the port record. Optional members get fixed
// fallbacks: a missing provider id becomes "", missing IsCustom and IsSecret become false, and
// missing granted scopes an empty list. Callers therefore cannot tell an absent value from an
// explicit empty or false one.
ports::Connection connection_record(const ConnectionRead& r) {
    ports::Connection out;
    // Ids are turned into their text form with str(), because the port record holds only strings.
    out.ID = r.Id.str();
    out.WorkspaceID = r.WorkspaceId.str();
    out.WorkspaceName = r.WorkspaceName;
    out.Name = r.Name;
    out.Slug = r.Slug;
    out.DisplayName = r.DisplayName;
    out.ProviderID = r.ProviderId.value_or("");
    out.AuthMethod = r.AuthMethod;
    out.Status = r.Status;
    out.Connected = r.Connected;
    out.Proxyable = r.Proxyable;
    out.Revealable = r.Revealable;
    out.IsCustom = r.IsCustom.value_or(false);
    out.IsSecret = r.IsSecret.value_or(false);
    out.GrantedScopes = list_or_empty(r.GrantedScopes);
    return out;
}


// Maps a setup contract to the port record. Each optional list (possible actions, auth options and
// their fields) is walked only when present and is otherwise left empty. The authorization block
// is filled only when the answer carries one.
ports::SetupContract setup_contract_record(const platformapi::SetupContract& s) {
    ports::SetupContract out;
    out.ContractVersion = s.ContractVersion;
    // The target and each possible action are carried by their raw value text.
    out.Target = ports::SetupTarget(s.Target.value);
    out.ProviderID = s.ProviderId.value_or("");
    out.DisplayName = s.DisplayName;
    out.Description = s.Description;
    out.Capabilities.Proxyable = s.Capabilities.Proxyable;
    out.Capabilities.Revealable = s.Capabilities.Revealable;
    if (s.PossibleActions) {
        for (const auto& a : *s.PossibleActions) out.PossibleActions.push_back(a.value);
    }
    if (s.AuthOptions) {
        for (const auto& o : *s.AuthOptions) {
            ports::SetupAuthOption opt;
            opt.AuthMethod = o.AuthMethod;
            opt.Label = o.Label;
            // An auth option with no authorization kind gets an empty string.
            opt.AuthorizationKind = o.AuthorizationKind ? o.AuthorizationKind->value : std::string();
            if (o.Fields) {
                // Each field goes through setup_field_record, defined below outside the anonymous
                // namespace.
                for (const auto& f : *o.Fields) opt.Fields.push_back(setup_field_record(f));
            }
            out.AuthOptions.push_back(std::move(opt));
        }
    }
    // The scope lists fall back to empty lists, and the platform and BYO flags are copied as
    // given.
    if (s.Authorization) {
        ports::SetupAuthorization a;
        a.Kind = s.Authorization->Kind.value;
        a.RecommendedScopes = list_or_empty(s.Authorization->RecommendedScopes);
        a.KnownScopes = list_or_empty(s.Authorization->KnownScopes);
        a.PlatformAvailable = s.Authorization->PlatformAvailable;
        a.BYOAllowed = s.Authorization->ByoAllowed;
        out.Authorization = std::move(a);
    }
    return out;
}

// Maps the answer of a setup submission. An absent redirect URL or setup id becomes an empty
// string.
ports::SetupResponse setup_response_record(const SetupSubmitResponse& r) {
    ports::SetupResponse out;
    out.NextAction = ports::SetupAction(r.NextAction.value);
    out.MissingFields = list_or_empty(r.MissingFields);
    out.UnknownFields = list_or_empty(r.UnknownFields);
    out.RedirectURL = r.RedirectUrl.value_or("");
    out.SetupID = r.SetupId ? r.SetupId->str() : std::string();
    // The Connection is set only when the answer carries one.
    if (r.Connection) out.Connection = connection_record(*r.Connection);
    // The answer's "secret" entry is deliberately not carried.
    return out;
}

// Maps a probe contract. The schema version starts at 1 and is replaced only when the answer
// states one. So a contract without a version reads as version 1.
ports::ConnectionProbeContract probe_contract_record(const platformapi::ConnectionProbeContract& p) {
    ports::ConnectionProbeContract out;
    out.SchemaVersion = 1;
    out.ConnectionID = p.ConnectionId.str();
    out.WorkspaceID = p.WorkspaceId.str();
    out.Configured = p.Configured;
    out.Reason = p.Reason;
    out.Hint = p.Hint;
    if (p.SchemaVersion) out.SchemaVersion = p.SchemaVersion->value;
    out.ProviderID = p.ProviderId.value_or("");
    out.RefreshAfterConnectivity = p.RefreshAfterConnectivity.value_or(false);
    if (p.Probes) {
        for (const auto& w : *p.Probes) {
            ports::ConnectionProbe probe;
            probe.ID = w.Id;
            probe.Purpose = w.Purpose.value;
            probe.Path = w.Path;
            // A probe with no method is a GET, and one with no byte limit gets 65536. This way
            // every probe handed on has a method and a limit.
            probe.Method = w.Method ? w.Method->value : std::string("GET");
            probe.MaxBytes = w.MaxBytes.value_or(65536);
            // Query is copied only when present and otherwise keeps its default.
            if (w.Query) probe.Query = *w.Query;
            out.Probes.push_back(std::move(probe));
        }
    }
    return out;
}

// The setup submission body. Values and the client secret travel only here.
SetupSubmitRequest setup_body(const ports::SetupRequest& in, const UUID& workspace,
                              const std::optional<UUID>& connection) {
    // Empty port strings stand for "not set": an empty provider id, name, ref or auth method is
    // left out of the body rather than sent as "". The workspace is always set. The connection id
    // is passed on as given, and is absent when the caller had none.
    SetupSubmitRequest body;
    body.Target = platformapi::SetupTarget(in.Target.value);
    body.WorkspaceId = workspace;
    if (!in.ProviderID.empty()) body.ProviderId = in.ProviderID;
    body.ConnectionId = connection;
    if (!in.Name.empty()) body.Name = in.Name;
    if (!in.Ref.empty()) body.Ref = in.Ref;
    if (!in.AuthMethod.empty()) body.AuthMethod = in.AuthMethod;
    // The shared record cannot tell an absent map from an empty one: the
    // values are always sent, as an empty object when there are none.
    body.Values = in.Values;
    // Routing is sent only when the caller gave one. In that case AllowReveal always travels,
    // while an empty base URL or an empty host list is left out.
    if (in.Routing) {
        platformapi::SetupRouting routing;
        routing.AllowReveal = in.Routing->AllowReveal;
        if (!in.Routing->BaseURL.empty()) routing.BaseUrl = in.Routing->BaseURL;
        if (!in.Routing->AllowedHosts.empty()) routing.AllowedHosts = in.Routing->AllowedHosts;
        body.Routing = std::move(routing);
    }
    // Each OAuth option is set only when non-empty. For example, a request with only scopes yields
    // an oauth object holding just the scopes.
    SetupOAuthOptions oauth;
    if (!in.OAuth.Scopes.empty()) oauth.Scopes = in.OAuth.Scopes;
    if (!in.OAuth.BYOClientID.empty()) oauth.ByoClientId = in.OAuth.BYOClientID;
    if (!in.OAuth.BYOClientSecret.empty()) oauth.ByoClientSecret = in.OAuth.BYOClientSecret;
    if (!in.OAuth.Completion.empty()) oauth.Completion = SetupOAuthOptionsCompletion(in.OAuth.Completion);
    body.Oauth = std::move(oauth);  // always sent, possibly as an empty object
    return body;
}

}  // namespace

// Maps one setup field requirement. Missing choices become an empty list, and a missing input type
// or group becomes an empty string. The other members are copied as they stand.
ports::SetupFieldRequirement setup_field_record(const SetupFieldRequirement& f) {
    ports::SetupFieldRequirement out;
    out.Key = f.Key;
    out.Label = f.Label;
    out.Description = f.Description;
    out.Default = f.Default;
    out.Pattern = f.Pattern;
    out.Placeholder = f.Placeholder;
    out.Secret = f.Secret;
    out.Required = f.Required;
    out.Choices = list_or_empty(f.Choices);
    out.InputType = f.InputType ? f.InputType->value : std::string();
    out.Group = f.Group ? f.Group->value : std::string();
    return out;
}

// Reads one Connection. Both ids are parsed first, so a malformed id fails as an argument error
// before any client is built or request made. The workspace travels in the call's parameters next
// to the connection id in the path.
errs::Result<ports::Connection> Gateway::Connection(const ctx::Context& c, const std::string& origin,
                                                    const std::string& token, const std::string& workspace_id,
                                                    const std::string& connection_id) {
    VX_ASSIGN_OR_RETURN(auto ws, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(connection_id, "connection"));
    GetConnectionParams params;
    params.WorkspaceId = ws;
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.GetConnectionWithResponse(c, id, &params, {bearer(token)});
    // A transport failure, where no answer came back, maps to network_failure instead of a status
    // error.
    if (!r.ok()) return network_failure(c);
    // Any answer without a JSON 200 body becomes an error built from the status code alone, and
    // this includes other 2xx codes.
    if (!r->JSON200) return redacted_api_error(r->StatusCode());
    return connection_record(*r->JSON200);
}

// Reads the probe contract of a Connection. An empty bucket is left out of the parameters, while
// after_connectivity is always sent, false included.
errs::Result<ports::ConnectionProbeContract> Gateway::ConnectionProbeContract(
    const ctx::Context& c, const std::string& origin, const std::string& token, const std::string& workspace_id,
    const std::string& connection_id, const std::string& bucket, bool after_connectivity) {
    VX_ASSIGN_OR_RETURN(auto ws, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(connection_id, "connection"));
    GetConnectionProbeContractParams params;
    params.WorkspaceId = ws;
    if (!bucket.empty()) params.Bucket = bucket;
    params.AfterConnectivity = after_connectivity;
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.GetConnectionProbeContractWithResponse(c, id, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return redacted_api_error(r->StatusCode());
    // The mapping fills defaults for the schema version, probe method and byte limit.
    return probe_contract_record(*r->JSON200);
}

// Opens a call session of the egress proxy for one workspace. Success means a 201 answer, whose
// token, egress endpoint and expiry are handed back unchanged.
errs::Result<ports::ConnectionCallSession> Gateway::CreateConnectionCallSession(const ctx::Context& c,
                                                                                const std::string& origin,
                                                                                const std::string& token,
                                                                                const std::string& workspace_id) {
    VX_ASSIGN_OR_RETURN(auto ws, parse_uuid_arg(workspace_id, "workspace"));
    ConnectionCallSessionCreate body;
    body.WorkspaceId = ws;
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.CreateConnectionCallSessionWithResponse(c, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON201) return redacted_api_error(r->StatusCode());
    return ports::ConnectionCallSession{r->JSON201->Token, r->JSON201->EgressEndpoint, r->JSON201->ExpiresAt};
}

// Deletes a Connection. The answer body is never decoded.
errs::Status Gateway::DeleteConnection(const ctx::Context& c, const std::string& origin, const std::string& token,
                                       const std::string& workspace_id, const std::string& connection_id) {
    VX_ASSIGN_OR_RETURN(auto ws, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(connection_id, "connection"));
    DeleteConnectionParams params;
    params.WorkspaceId = ws;
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.DeleteConnectionWithResponse(c, id, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Any status from 200 to 299 is success. Every other status maps to an error by its code
    // alone.
    if (r->StatusCode() < 200 || r->StatusCode() > 299) return redacted_api_error(r->StatusCode());
    return {};
}

// Lists Connections, each mapped by connection_record through list_of.
errs::Result<std::vector<ports::Connection>> Gateway::ListConnections(const ctx::Context& c,
                                                                      const std::string& origin,
                                                                      const std::string& token,
                                                                      const std::string& workspace_id) {
    ListConnectionsParams params;
    // The workspace filter is optional. An empty id sends no filter, while a non-empty one must
    // parse as a UUID or the call fails before any request.
    if (!workspace_id.empty()) {
        VX_ASSIGN_OR_RETURN(params.WorkspaceId, parse_uuid_arg(workspace_id, "workspace"));
    }
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ListConnectionsWithResponse(c, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return redacted_api_error(r->StatusCode());
    return list_of(*r->JSON200, connection_record);
}

// Lists every setup contract. It needs only origin and token and maps each contract with
// setup_contract_record.
errs::Result<std::vector<ports::SetupContract>> Gateway::ListSetupContracts(const ctx::Context& c,
                                                                            const std::string& origin,
                                                                            const std::string& token) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ListConnectionSetupContractsWithResponse(c, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return redacted_api_error(r->StatusCode());
    return list_of(*r->JSON200, setup_contract_record);
}

// Moves a Connection from its source workspace to a target one and returns the moved Connection as
// the platform answers it.
errs::Result<ports::Connection> Gateway::MoveConnection(const ctx::Context& c, const std::string& origin,
                                                        const std::string& token,
                                                        const std::string& source_workspace_id,
                                                        const std::string& connection_id,
                                                        const std::string& target_workspace_id) {
    // Ids are parsed in the order source, target, connection. When several are malformed, the
    // first of these is the one reported.
    VX_ASSIGN_OR_RETURN(auto source, parse_uuid_arg(source_workspace_id, "source workspace"));
    VX_ASSIGN_OR_RETURN(auto target, parse_uuid_arg(target_workspace_id, "target workspace"));
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(connection_id, "connection"));
    ConnectionMoveRequest body;
    body.ToWorkspaceId = target;
    body.WorkspaceId = source;
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.MoveConnectionWithResponse(c, id, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return redacted_api_error(r->StatusCode());
    return connection_record(*r->JSON200);
}

// Reads the setup contract of one target, narrowed by a provider id only when one is given. An
// empty provider id is not sent.
errs::Result<ports::SetupContract> Gateway::SetupContract(const ctx::Context& c, const std::string& origin,
                                                          const std::string& token, const ports::SetupTarget& target,
                                                          const std::string& provider_id) {
    GetConnectionSetupContractParams params;
    if (!provider_id.empty()) params.ProviderId = provider_id;
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.GetConnectionSetupContractWithResponse(c, platformapi::SetupTarget(target.value), &params,
                                                           {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return redacted_api_error(r->StatusCode());
    return setup_contract_record(*r->JSON200);
}

// Submits a setup for one workspace and returns the platform's next step.
errs::Result<ports::SetupResponse> Gateway::SubmitSetup(const ctx::Context& c, const std::string& origin,
                                                        const std::string& token, const std::string& workspace_id,
                                                        const ports::SetupRequest& in) {
    VX_ASSIGN_OR_RETURN(auto ws, parse_uuid_arg(workspace_id, "workspace"));
    std::optional<UUID> connection;
    // The request's connection id is optional. Empty means none; otherwise it must parse as a UUID
    // before anything is sent.
    if (!in.ConnectionID.empty()) {
        VX_ASSIGN_OR_RETURN(connection, parse_uuid_arg(in.ConnectionID, "connection"));
    }
    // The body is built once, by setup_body, which is the only place the values and the client
    // secret are put on the wire.
    const SetupSubmitRequest body = setup_body(in, ws, connection);
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.SubmitConnectionSetupWithResponse(c, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return redacted_api_error(r->StatusCode());
    return setup_response_record(*r->JSON200);
}

}  // namespace vexamoor::platformapi
