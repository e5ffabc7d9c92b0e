// Gateway operations of the identity service: device login, the token
// endpoint's three grants, the signed-in user's context and feature flags,
// Tenant memberships and personal access tokens.
#include <chrono>

#include "adapters/platformapi/call_helpers.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/generated.h"
#include "clierr/clierr.h"
#include "json/value.h"
#include "ports/failure.h"

namespace vexamoor::platformapi {
namespace {

// The same client id is sent with device authorization and with every token grant.
constexpr const char* kClientID = "vexamoor-cli";
constexpr const char* kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";
constexpr const char* kRefreshGrant = "refresh_token";
// A grant that trades a refresh token for tokens in another Tenant.
constexpr const char* kTenantSwitchGrant = "urn:vexamoor:params:oauth:grant-type:tenant-switch";

// The identity of a token answer; every part of it must be present.
errs::Result<ports::TenantIdentity> token_identity(const OAuthTokenResponse& t) {
    // If any one of the four parts is missing, the whole token answer is rejected with
    // kAuthRequired.
    if (!t.Tenant || !t.SharedUserId || !t.TenantUserId || !t.TenantIdentityId) {
        return ports::NewPublicFailure(clierr::kAuthRequired, "the platform did not return canonical identity metadata");
    }
    ports::TenantIdentity id;
    id.TenantID = t.Tenant->Id.str();
    id.TenantSlug = t.Tenant->Slug;
    id.TenantName = t.Tenant->Name;
    id.SharedUserID = t.SharedUserId->str();
    id.TenantUserID = t.TenantUserId->str();
    id.TenantIdentityID = t.TenantIdentityId->str();
    // Capabilities are optional and stay at their default when absent.
    if (t.CredentialCapabilities) id.CredentialCapabilities = *t.CredentialCapabilities;
    return id;
}

// A 401 that says the token belongs to an earlier generation: the identity
// service refreshes once and retries.
bool token_generation_is_stale(const OperationResponse& r) {
    // A missing response or any status other than 401 is never stale.
    if (!r.HTTPResponse || r.HTTPResponse->StatusCode != 401) return false;
    const auto values = r.HTTPResponse->Header.values("X-Token-Generation-Mismatch");
    // Only the first header value counts. It is compared to "true" ignoring ASCII case, so "TRUE"
    // qualifies, while a missing header does not.
    return !values.empty() && ascii_equal_fold(values.front(), "true");
}

// The Tenant's feature flags, read from the raw answer: the top-level
// "features" object, else the one inside "tenant". None when neither exists.
std::optional<ports::TenantFeatures> tenant_features(std::string_view body) {
    const auto v = body_object(body);
    if (!v) return std::nullopt;
    const json::Value* flags = v->find("features");
    // A top-level "features" that is not an object is treated as absent, and the Tenant's nested
    // object is tried instead.
    if (!flags || !flags->is_object()) {
        flags = nullptr;
        const json::Value* tenant = v->find("tenant");
        if (tenant && tenant->is_object()) {
            const json::Value* inner = tenant->find("features");
            if (inner && inner->is_object()) flags = inner;
        }
    }
    if (!flags) return std::nullopt;
    ports::TenantFeatures f;
    const json::Value* ask = flags->find("ask_vexamoor");
    // Only a JSON true enables the flag; a missing key, "true" as a string, or 1 all give false.
    f.AskVexaMoor = ask && ask->is_bool() && ask->as_bool();
    return f;
}

// Token stays unset here; only CreatePAT fills it, from the create answer.
ports::PersonalAccessToken pat_record(const PATRead& p) {
    ports::PersonalAccessToken out;
    out.ID = p.Id.str();
    out.Name = p.Name;
    out.TokenPrefix = p.TokenPrefix;
    out.Active = p.IsActive;
    out.CreatedAt = p.CreatedAt;
    out.ExpiresAt = p.ExpiresAt;
    out.LastUsedAt = p.LastUsedAt;
    out.RevokedAt = p.RevokedAt;
    return out;
}

// One call of the token endpoint, shared by the three grants.
errs::Result<ports::TokenBundle> token(const ctx::Context& c, ports::HTTPClient& http, const std::string& origin,
                                       BodyOauthToken form) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http, origin));
    // The client id is set on every form, overwriting whatever the caller put there.
    form.ClientId = kClientID;
    auto r = client.OauthTokenWithFormdataBodyWithResponse(c, form);
    if (!r.ok()) return network_failure(c);
    if (r->JSON200) {
        const OAuthTokenResponse& t = *r->JSON200;
        // An empty refresh token is rejected the same way as a missing one, and this check runs
        // before the identity check.
        if (!t.RefreshToken || t.RefreshToken->empty()) {
            return ports::NewPublicFailure(clierr::kAuthRequired, "the platform did not return a refresh token");
        }
        VX_ASSIGN_OR_RETURN(auto identity, token_identity(t));
        ports::TokenBundle out;
        out.AccessToken = t.AccessToken;
        out.RefreshToken = *t.RefreshToken;
        // An absolute expiry wins and is converted to UTC. Otherwise ExpiresIn counts seconds from
        // now; for example, 3600 adds 3600 × 10^9 nanoseconds, one hour.
        if (t.ExpiresAt) {
            out.ExpiresAt = t.ExpiresAt->utc();
        } else if (t.ExpiresIn) {
            out.ExpiresAt = timeutil::Time::now().add_nanos(*t.ExpiresIn * 1000000000);
        } else {
            // Already due for refresh.
            out.ExpiresAt = timeutil::Time::now();
        }
        out.Identity = std::move(identity);
        return out;
    }
    // "authorization_pending" and "slow_down" map to their own port errors. Denial, expiry and an
    // invalid grant give a failure with code 3 that tells the user to log in again. Any other 400
    // code falls through to api_error.
    if (r->JSON400) {
        const std::string& code = r->JSON400->Error.value;
        if (code == "authorization_pending") return ports::ErrAuthorizationPending();
        if (code == "slow_down") return ports::ErrSlowDown();
        if (code == "access_denied" || code == "expired_token" || code == "invalid_grant") {
            return ports::NewPublicFailure(
                3, "session expired or authorization was denied -- run `vexamoor auth login`");
        }
    }
    // This covers every other status, and any 400 whose code is not listed.
    return api_error(r->StatusCode(), r->Body);
}

}  // namespace

errs::Result<ports::DeviceAuthorization> Gateway::StartDevice(const ctx::Context& c, const std::string& origin) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    BodyDeviceAuthorization form;
    // Device authorization sends only the client id.
    form.ClientId = kClientID;
    auto r = client.DeviceAuthorizationWithFormdataBodyWithResponse(c, form);
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    const DeviceAuthorizationResponse& d = *r->JSON200;
    ports::DeviceAuthorization out;
    out.DeviceCode = d.DeviceCode;
    out.UserCode = d.UserCode;
    out.VerificationURI = d.VerificationUri;
    out.VerificationURIComplete = d.VerificationUriComplete;
    out.ExpiresIn = std::chrono::seconds(d.ExpiresIn);
    // The polling interval defaults to 5 seconds when it is absent, zero or negative.
    out.Interval = d.Interval && *d.Interval > 0 ? ports::Duration(std::chrono::seconds(*d.Interval))
                                                 : ports::Duration(std::chrono::seconds(5));
    return out;
}

errs::Result<ports::TokenBundle> Gateway::PollDevice(const ctx::Context& c, const std::string& origin,
                                                     const std::string& device_code) {
    BodyOauthToken form;
    // Polling is one token call with the device code grant; pending and slow-down answers come
    // back as errors.
    form.GrantType = kDeviceCodeGrant;
    form.DeviceCode = device_code;
    return token(c, http_, origin, std::move(form));
}

errs::Result<ports::TokenBundle> Gateway::Refresh(const ctx::Context& c, const std::string& origin,
                                                  const std::string& refresh_token) {
    BodyOauthToken form;
    form.GrantType = kRefreshGrant;
    // Refresh returns a full bundle, identity included, and fails if the new refresh token is
    // missing.
    form.RefreshToken = refresh_token;
    return token(c, http_, origin, std::move(form));
}

errs::Result<ports::TokenBundle> Gateway::SwitchTenant(const ctx::Context& c, const std::string& origin,
                                                       const std::string& refresh_token, const std::string& tenant) {
    BodyOauthToken form;
    form.GrantType = kTenantSwitchGrant;
    form.RefreshToken = refresh_token;
    // A Tenant switch sends both the refresh token and the target tenant, using the custom grant
    // type.
    form.Tenant = tenant;
    return token(c, http_, origin, std::move(form));
}

errs::Result<ports::UserContext> Gateway::CurrentUser(const ctx::Context& c, const std::string& origin,
                                                      const std::string& access_token) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ReadCurrentUserContextWithResponse(c, {bearer(access_token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) {
        // On a non-200, a stale token generation takes precedence over the generic API error.
        if (token_generation_is_stale(*r)) return ports::ErrStaleTokenGeneration();
        return api_error(r->StatusCode(), r->Body);
    }
    const platformapi::UserContext& u = *r->JSON200;
    ports::UserContext out;
    out.UserID = u.Id.str();
    out.Email = u.Email;
    out.FirstName = u.FirstName.value_or("");
    out.LastName = u.LastName.value_or("");
    out.Active = u.IsActive;
    out.CurrentTenantID = u.CurrentTenantId.str();
    out.CurrentTenantName = u.CurrentTenantName;
    if (u.Roles) out.Roles = *u.Roles;
    if (u.Permissions) out.Permissions = *u.Permissions;
    // Features are read from the raw body, not from the decoded type.
    out.Features = tenant_features(r->Body);
    return out;
}

errs::Result<std::vector<ports::TenantMembership>> Gateway::Memberships(const ctx::Context& c,
                                                                        const std::string& origin,
                                                                        const std::string& access_token) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ListMyMembershipsWithResponse(c, {bearer(access_token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    std::vector<ports::TenantMembership> out;
    // A membership is marked Current when its Tenant id text equals the current tenant id.
    const std::string current = r->JSON200->CurrentTenantId.str();
    if (r->JSON200->Memberships) {
        for (const auto& m : *r->JSON200->Memberships) {
            ports::TenantMembership t;
            t.ID = m.Tenant.Id.str();
            t.Slug = m.Tenant.Slug;
            t.Name = m.Tenant.Name;
            t.Active = m.IsActive;
            t.Current = t.ID == current;
            out.push_back(std::move(t));
        }
    }
    return out;
}

errs::Result<ports::PersonalAccessToken> Gateway::CreatePAT(const ctx::Context& c, const std::string& origin,
                                                            const std::string& access_token, const std::string& name,
                                                            const timeutil::Time& expires_at) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    PATCreate body;
    body.ExpiresAt = expires_at;
    body.Name = name;
    auto r = client.CreatePatWithResponse(c, body, {bearer(access_token)});
    if (!r.ok()) return network_failure(c);
    // Only a 201 with a decoded body counts as created.
    if (!r->JSON201) return api_error(r->StatusCode(), r->Body);
    const PATCreatedResponse& p = *r->JSON201;
    ports::PersonalAccessToken out;
    out.ID = p.Id.str();
    out.Name = p.Name;
    // The plaintext token exists only in this create answer.
    out.Token = p.Token;
    out.TokenPrefix = p.TokenPrefix;
    // A newly created token is always reported as active.
    out.Active = true;
    out.CreatedAt = p.CreatedAt;
    out.ExpiresAt = p.ExpiresAt;
    return out;
}

errs::Result<std::vector<ports::PersonalAccessToken>> Gateway::ListPATs(const ctx::Context& c,
                                                                        const std::string& origin,
                                                                        const std::string& access_token) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ListPatsWithResponse(c, {bearer(access_token)});
    if (!r.ok()) return network_failure(c);
    // mapped handles a missing 200 body; each entry maps through pat_record.
    return mapped(*r, r->JSON200, [](const auto& b) { return list_of(b, pat_record); });
}

errs::Status Gateway::RevokePAT(const ctx::Context& c, const std::string& origin, const std::string& access_token,
                                const std::string& token_id) {
    // The token id is checked before the origin.
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(token_id, "token"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.RevokePatWithResponse(c, id, {bearer(access_token)});
    if (!r.ok()) return network_failure(c);
    const int status = r->StatusCode();
    // Any 2xx status counts as revoked, unlike DeleteShortcutGrant, which needs exactly 204.
    if (status < 200 || status > 299) return api_error(status, r->Body);
    return {};
}

}  // namespace vexamoor::platformapi
