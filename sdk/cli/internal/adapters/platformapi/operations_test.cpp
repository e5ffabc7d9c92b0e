// Requests and typed answers of a sample of operations from every group of the
// platform API: the exact request each builder makes (method, URL with its
// escapes and query order, headers, body bytes) and how the answers of the
// called operations decode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/platformapi/generated.h"
#include "json/value.h"
#include "timeutil/time.h"
#include "uuid/uuid.h"

namespace vexamoor::platformapi {
namespace {
namespace operations {

// Server base with a trailing slash. url() appends tails without a leading slash, so the expected
// URLs have exactly one slash before "api".
const char* const kServer = "http://127.0.0.1:8080/";
const char* const kWs = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* const kId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Parses a UUID and fails the test on bad text, but still returns a default UUID so the case can
// finish building.
UUID U(std::string_view s) {
    auto u = uuid::parse(s);
    EXPECT_TRUE(u.ok()) << s;
    return UUID(u.ok() ? *u : uuid::UUID{});
}

timeutil::Time T(std::string_view s) {
    auto t = timeutil::parse_rfc3339(s);
    EXPECT_TRUE(t.ok()) << s;
    return t.ok() ? *t : timeutil::Time{};
}

// Wraps parsed JSON as a free-form value. Bad JSON fails the test and falls back to a default
// json::Value.
FreeForm Obj(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return FreeForm(v.ok() ? *v : json::Value{});
}

std::string url(std::string_view tail) { return std::string(kServer) + std::string(tail); }

// One expected request. content_type null means no body and no Content-Type;
// header/header_value name one more header the builder must set.
struct RequestCase {
    std::string name;
    // A plain function pointer, so every case's lambda must be captureless. The builders therefore
    // use the kWs and kId globals rather than the local ws and id strings.
    errs::Result<ports::HTTPRequest> (*build)();
    std::string method;
    std::string url;
    const char* content_type = nullptr;
    std::string body;
    const char* header = nullptr;
    const char* header_value = nullptr;

    // Defaulted arguments let a GET case give only name, builder, method and URL. A missing
    // content type means the request must have no body and no Content-Type.
    RequestCase(std::string n, errs::Result<ports::HTTPRequest> (*b)(), std::string m, std::string u,
                const char* ct = nullptr, std::string bd = "", const char* h = nullptr, const char* hv = nullptr)
        : name(std::move(n)), build(b), method(std::move(m)), url(std::move(u)), content_type(ct),
          body(std::move(bd)), header(h), header_value(hv) {}
};

// Builds the request and compares method, URL and exact body bytes. The header count must equal
// the expected Content-Type plus the one extra header, so any stray header fails.
void check(const RequestCase& c) {
    SCOPED_TRACE(c.name);
    auto r = c.build();
    ASSERT_TRUE(r.ok()) << r.error()->message();
    EXPECT_EQ(r->Method, c.method);
    EXPECT_EQ(r->URL, c.url);
    EXPECT_EQ(r->Body, c.body);
    size_t want_headers = 0;
    if (c.content_type) {
        EXPECT_EQ(r->Header.values("Content-Type"), std::vector<std::string>{c.content_type});
        ++want_headers;
    } else {
        EXPECT_FALSE(r->Header.has("Content-Type"));
    }
    if (c.header) {
        EXPECT_EQ(r->Header.values(c.header), std::vector<std::string>{c.header_value});
        // values() might match a name in any case. This loop checks that the stored key is spelled
        // exactly as c.header.
        bool canonical = false;
        for (const auto& [k, v] : r->Header.fields()) canonical = canonical || k == c.header;
        EXPECT_TRUE(canonical) << "header not stored under " << c.header;
        ++want_headers;
    }
    EXPECT_EQ(r->Header.fields().size(), want_headers);
}

const char* const kJSON = "application/json";
const char* const kForm = "application/x-www-form-urlencoded";

TEST(OperationRequests, FirstHalf) {
    // Local copies used only to build expected URLs, since the capture-free lambdas cannot read
    // them.
    const std::string ws = kWs;
    const std::string id = kId;
    std::vector<RequestCase> cases = {
        {"apps: page parameters with the Workspace after size",
         [] {
             // The fields are set in a different order from the query. The query follows the
             // operation's parameter order (page, size, workspace_id, search). The upper-case UUID
             // is sent lower-case, the space becomes '+' and '&' becomes %26.
             ReadAppsParams p;
             p.Search = "a b&c";
             p.WorkspaceId = U("0F8FAD5B-D9CB-469F-A165-70867728950E");
             p.Size = 50;
             p.Page = 2;
             return NewReadAppsRequest(kServer, &p);
         },
         "GET", url("api/apps?page=2&size=50&workspace_id=" + ws + "&search=a+b%26c")},
        {"apps: no parameter record, no query", [] { return NewReadAppsRequest(kServer, nullptr); }, "GET",
         url("api/apps")},
        {"apps: text path parameter and query escapes",
         [] {
             // The path parameter "host/a b" stays one segment: '/' becomes %2F and the space %20.
             // In the query string, a space is written '+'.
             AuthorizeAppViewerSessionParams p;
             p.ReturnTo = "https://x/y?z=1";
             p.Delivery = AppViewerSessionDelivery("redirect");
             return NewAuthorizeAppViewerSessionRequest(kServer, "host/a b", &p);
         },
         "GET", url("api/app-origins/host%2Fa%20b/viewer-session/authorize?return_to=https%3A%2F%2Fx%2Fy%3Fz%3D1&delivery=redirect")},
        {"apps: header parameters of ask",
         [] {
             AskVexamoorParams p;
             p.IdempotencyKey = "k 1";
             AskVexaMoorRequest b;
             b.Question = "a<b";
             return NewAskVexamoorRequest(kServer, &p, b);
         },
         "POST", url("api/ask"), kJSON, R"({"question":"a\u003cb"})", "Idempotency-Key", "k 1"},
        {"auth: form body sorted by key, empty optional written",
         [] {
             // Form keys come out sorted alphabetically whatever the assignment order. Scope set
             // to an empty string is still written as "scope=", and '&' in the password becomes
             // %26.
             BodyLogin b;
             b.Username = "ann";
             b.Scope = "";
             b.Password = "p&w";
             return NewLoginRequestWithFormdataBody(kServer, b);
         },
         "POST", url("api/auth/login"), kForm, "password=p%26w&scope=&username=ann"},
        {"auth: enumeration path parameter, absent optional skipped",
         [] {
             // code is written before state even though State is set first. Unset optional
             // parameters leave no key.
             HandleSsoCallbackParams p;
             p.State = "s";
             p.Code = "c";
             return NewHandleSsoCallbackRequest(kServer, AuthProviderType("oidc"), &p);
         },
         "GET", url("api/auth/sso/oidc/callback?code=c&state=s")},
        {"auth: POST without a body", [] { return NewTestAuthProviderRequest(kServer, U(kId)); }, "POST",
         url("api/auth-providers/" + id + "/test")},
        {"billing: every ledger filter in declaration order",
         [] {
             // The ledger query follows declaration order: resource_id, meter_code, from, to,
             // limit, offset. Offset 0 is sent because it was set. The To time keeps its +02:00
             // offset, with .500 shortened to .5 and ':' and '+' escaped.
             ListUsageLedgerParams p;
             p.Offset = 0;
             p.Limit = 50;
             p.To = T("2024-05-01T12:00:00.500+02:00");
             p.From = T("2024-05-01T10:00:00Z");
             p.MeterCode = ListUsageLedgerParamsMeterCode("input_tokens");
             p.ResourceId = ListUsageLedgerParamsResourceId("llm:x");
             return NewListUsageLedgerRequest(kServer, &p);
         },
         "GET",
         url("api/billing/usage-ledger?resource_id=llm%3Ax&meter_code=input_tokens&from=2024-05-01T10%3A00%3A00Z"
             "&to=2024-05-01T12%3A00%3A00.5%2B02%3A00&limit=50&offset=0")},
        {"billing: grants with nothing set",
         [] {
             // A record present but empty gives no query string, just like a null record.
             ListUsageGrantsParams p;
             return NewListUsageGrantsRequest(kServer, &p);
         },
         "GET", url("api/billing/usage-grants")},
        {"connections: required Workspace and a present false",
         [] {
             // A boolean set to false is present, so it is sent as "false". The required
             // workspace_id precedes it.
             GetConnectionProbeContractParams p;
             p.AfterConnectivity = false;
             p.WorkspaceId = U(kWs);
             return NewGetConnectionProbeContractRequest(kServer, U(kId), &p);
         },
         "GET", url("api/connections/" + id + "/probe-contract?workspace_id=" + ws + "&after_connectivity=false")},
        {"connections: setup body with a sorted map and escapes",
         [] {
             SetupSubmitRequest b;
             b.WorkspaceId = U(kWs);
             b.Values = std::map<std::string, std::string>{{"b", "2"}, {"a", "<1>&"}};
             b.Target = SetupTarget("connection");
             return NewSubmitConnectionSetupRequest(kServer, b);
         },
         "POST", url("api/connections/setup"), kJSON,
         R"({"target":"connection","values":{"a":"\u003c1\u003e\u0026","b":"2"},"workspace_id":")" + ws + "\"}"},
        {"connections: not-called rename",
         [] {
             // A required name set to the empty string is still written into the body.
             ConnectionRenameRequest b;
             b.Name = "";
             b.WorkspaceId = U(kWs);
             return NewRenameConnectionRequest(kServer, U(kId), b);
         },
         "PATCH", url("api/connections/" + id), kJSON, R"({"name":"","workspace_id":")" + ws + "\"}"},
        {"credentials: free-form config with keys sorted at every level",
         [] {
             // The free-form config is written with keys sorted at every nesting level. The null
             // member is kept.
             CredentialCreate b;
             b.Type = "t";
             b.Name = "n";
             b.Config = Obj(R"({"z":1,"a":{"y":true,"b":null}})");
             b.AuthMethod = "api_key";
             return NewCreateCredentialRequest(kServer, b);
         },
         "POST", url("api/credentials"), kJSON,
         R"({"auth_method":"api_key","config":{"a":{"b":null,"y":true},"z":1},"name":"n","type":"t"})"},
        {"credentials: required free-form left unset is null",
         [] {
             // A record with nothing set writes its required text members as empty strings and the
             // unset free-form config as null.
             CredentialCreate b;
             return NewCreateCredentialRequest(kServer, b);
         },
         "POST", url("api/credentials"), kJSON, R"({"auth_method":"","config":null,"name":"","type":""})"},
        {"executions: required all-zero UUID is sent",
         [] {
             // The required execution_id is sent even though the record never set it.
             ReadExecutionLogsParams p;
             return NewReadExecutionLogsRequest(kServer, &p);
         },
         "GET", url("api/execution-logs?execution_id=00000000-0000-0000-0000-000000000000")},
        {"files: body with the parameter record absent",
         [] {
             // A null parameter record with a body still builds. The body members are sorted by
             // name.
             UploadInitiateRequest b;
             b.LakehouseId = U(kId);
             b.Filename = "a.csv";
             b.ContentType = "text/csv";
             return NewInitiateUploadRequest(kServer, nullptr, b);
         },
         "POST", url("api/files/upload/initiate"), kJSON,
         R"({"content_type":"text/csv","filename":"a.csv","lakehouse_id":")" + id + "\"}"},
        {"functions: a function path stays one segment",
         [] { return NewGetFunctionRequest(kServer, U(kWs), "functions/daily report"); }, "GET",
         url("api/functions/" + ws + "/functions%2Fdaily%20report")},
        {"functions: not-called key rotation",
         [] {
             // The item id "item:1" goes into the path with ':' left as is.
             FunctionKeyCreate b;
             b.Name = "k";
             return NewRotateFunctionKeyRequest(kServer, "item:1", b);
         },
         "POST", url("api/functions/item:1/keys/rotate"), kJSON, R"({"name":"k"})"},
        {"lake: three required texts, one empty",
         [] {
             // Schema is never set but is required, so it is sent as "schema=". The space in the
             // table name becomes '+'.
             DescribeLakeTableParams p;
             p.Table = "t 1";
             p.Lakehouse = "sales";
             return NewDescribeLakeTableRequest(kServer, &p);
         },
         "GET", url("api/lake/describe?lakehouse=sales&schema=&table=t+1")},
        {"lakehouses: folder listing in its own order",
         [] {
             // The folder listing writes path before page. Query order is per operation, not one
             // fixed rule.
             ListLakehouseFolderParams p;
             p.Page = 1;
             p.Path = "/a";
             return NewListLakehouseFolderRequest(kServer, U(kId), &p);
         },
         "GET", url("api/lakehouses/" + id + "/folders?path=%2Fa&page=1")},
        {"well-known: below a path prefix",
         [] { return NewGetJwksRequest("http://127.0.0.1:8080/prefix/"); }, "GET",
         "http://127.0.0.1:8080/prefix/.well-known/jwks.json"},
    };
    // Runs each case in turn. The SCOPED_TRACE in check names the case that failed.
    for (const auto& c : cases) check(c);
}

TEST(OperationRequests, SecondHalf) {
    const std::string ws = kWs;
    const std::string id = kId;
    std::vector<RequestCase> cases = {
        {"tokens: date-time body",
         [] {
             // An expires_at with a zero .000 fraction is written without any fraction.
             PATCreate b;
             b.Name = "ci";
             b.ExpiresAt = T("2025-01-02T03:04:05.000Z");
             return NewCreatePatRequest(kServer, b);
         },
         "POST", url("api/pats"), kJSON, R"({"expires_at":"2025-01-02T03:04:05Z","name":"ci"})"},
        {"notifications: present false",
         [] {
             // A flag set to false is present and therefore sent.
             ReadNotificationsParams p;
             p.UnreadOnly = false;
             return NewReadNotificationsRequest(kServer, &p);
         },
         "GET", url("api/notifications?unread_only=false")},
        {"users: display name dropped from the address",
         [] {
             // The display name is dropped and only the bare address goes into the body.
             UserCreate b;
             b.Password = "pw";
             b.Email = Email("Ann Example <ann@example.com>");
             return NewCreateUserRequest(kServer, b);
         },
         "POST", url("api/users"), kJSON, R"({"email":"ann@example.com","password":"pw"})"},
        {"users: only the flag set",
         [] {
             // Only IsActive is set, so the other optional members are left out of the JSON.
             UserUpdate b;
             b.IsActive = false;
             return NewUpdateUserRequest(kServer, U(kId), b);
         },
         "PUT", url("api/users/" + id), kJSON, R"({"is_active":false})"},
        {"roles: a list body",
         [] {
             // A list body keeps the caller's order ("b" before "a"); it is not sorted.
             return NewUpdatePermissionsForRoleRequest(kServer, U(kId),
                                                       std::vector<Permission>{Permission("b"), Permission("a")});
         },
         "PUT", url("api/roles/" + id + "/permissions"), kJSON, R"(["b","a"])"},
        {"roles: page parameters",
         [] {
             // page is written before sort, though Sort is set first.
             ReadRolesParams p;
             p.Sort = "name";
             p.Page = 3;
             return NewReadRolesRequest(kServer, &p);
         },
         "GET", url("api/roles?page=3&sort=name")},
        {"secrets: required Workspace in the query",
         [] {
             // With the record, the required workspace_id goes into the query. The next case
             // passes no record, and then the key is not sent at all.
             DeleteSecretParams p;
             p.WorkspaceId = U(kWs);
             return NewDeleteSecretRequest(kServer, U(kId), &p);
         },
         "DELETE", url("api/secrets/" + id + "?workspace_id=" + ws)},
        {"secrets: required Workspace not sent without the record",
         [] { return NewDeleteSecretRequest(kServer, U(kId), nullptr); }, "DELETE", url("api/secrets/" + id)},
        {"sandboxes: status first",
         [] {
             // status precedes size in this operation's query.
             ListSandboxesParams p;
             p.Size = 10;
             p.Status = ListSandboxesParamsStatus("running");
             return NewListSandboxesRequest(kServer, &p);
         },
         "GET", url("api/sandboxes?status=running&size=10")},
        {"tenant: raw body of the caller's choosing",
         [] { return NewUploadTenantLogoRequestWithBody(kServer, "image/png", std::string("\x89PNG\0x", 6)); },
         "POST", url("api/tenant/settings/logo"), "image/png", std::string("\x89PNG\0x", 6)},
        {"tenants: POST without a body", [] { return NewSwitchTenantRequest(kServer, U(kId)); }, "POST",
         url("api/tenants/" + id + "/switch")},
        {"agents: a list query repeats its key",
         [] {
             // A list parameter repeats its key once per element, after limit. "on demand" becomes
             // "on+demand".
             ListWorkspaceAgentsParams p;
             p.Triggers = std::vector<AgentTrigger>{AgentTrigger("mcp"), AgentTrigger("on demand")};
             p.Limit = 10;
             return NewListWorkspaceAgentsRequest(kServer, U(kWs), &p);
         },
         "GET", url("api/workspaces/" + ws + "/agent/agents?limit=10&triggers=mcp&triggers=on+demand")},
        {"agents: a present empty list",
         [] {
             // A present but empty list still writes its key with an empty value, "triggers=".
             ListWorkspaceAgentsParams p;
             p.Triggers = std::vector<AgentTrigger>{};
             return NewListWorkspaceAgentsRequest(kServer, U(kWs), &p);
         },
         "GET", url("api/workspaces/" + ws + "/agent/agents?triggers=")},
        {"agents: free-form body, unset",
         [] { return NewPublishWorkspaceAgentChangesRequest(kServer, U(kWs), U(kId), U(kId), FreeForm()); },
         "POST", url("api/workspaces/" + ws + "/agent/agents/" + id + "/sessions/" + id + "/git/publish"), kJSON,
         "null"},
        {"agents: POST without a body",
         [] { return NewResolveWorkspaceAgentPublishConflictRequest(kServer, U(kWs), U(kId), U(kId)); }, "POST",
         url("api/workspaces/" + ws + "/agent/agents/" + id + "/sessions/" + id + "/git/resolve-conflict")},
        {"agents: required title written empty",
         [] {
             // The unset required title is written as "" and every unset optional member is
             // omitted.
             WorkspaceAgentUpdate b;
             return NewUpdateWorkspaceAgentRequest(kServer, U(kWs), U(kId), b);
         },
         "PATCH", url("api/workspaces/" + ws + "/agent/agents/" + id), kJSON, R"({"title":""})"},
        {"git: commit with nested changes",
         [] {
             // Each nested change has its members sorted. Delete set to false is written, and a
             // Content never set is left out.
             WriteCommitRequest b;
             b.Message = "m";
             FileChange a;
             a.Path = "a.py";
             a.Content = "x";
             FileChange d;
             d.Path = "b";
             d.Delete = false;
             b.Changes = std::vector<FileChange>{a, d};
             b.Branch = "main";
             return NewWriteWorkspaceCommitRequest(kServer, U(kWs), b);
         },
         "POST", url("api/workspaces/" + ws + "/commits"), kJSON,
         R"({"branch":"main","changes":[{"content":"x","path":"a.py"},{"delete":false,"path":"b"}],"message":"m"})"},
        {"git: handle with an upper-case session id",
         [] {
             // The upper-case session id is written lower-case in the body, matching kId.
             WorkspaceCredentialHandleCreate b;
             b.SessionId = U("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
             b.Alias = "a";
             return NewCreateWorkspaceCredentialHandleRequest(kServer, U(kWs), U(kId), b);
         },
         "POST", url("api/workspaces/" + ws + "/credentials/" + id + "/handle"), kJSON,
         R"({"alias":"a","session_id":")" + id + "\"}"},
        {"sources: file query escapes",
         [] {
             // The path query escapes each '/' as %2F and comes before ref.
             ReadWorkspaceFileParams p;
             p.Ref = "main";
             p.Path = "functions/orders/function.py";
             return NewReadWorkspaceFileRequest(kServer, U(kWs), &p);
         },
         "GET", url("api/workspaces/" + ws + "/file?path=functions%2Forders%2Ffunction.py&ref=main")},
        {"sources: a dot-dot item id cannot climb",
         [] { return NewRunWorkspaceItemRequest(kServer, U(kWs), "..", RunItemRequest{}); }, "POST",
         url("api/workspaces/" + ws + "/items/%2E%2E/run"), kJSON, "{}"},
        {"sources: member role always written",
         [] {
             // The role enumeration is written even though it is the only member set.
             UpdateWorkspaceMemberRequest b;
             b.Role = WorkspaceMemberRole("viewer");
             return NewUpdateWorkspaceMemberRequest(kServer, U(kWs), U(kId), b);
         },
         "PATCH", url("api/workspaces/" + ws + "/members/" + id), kJSON, R"({"role":"viewer"})"},
        {"sources: POST mint without a body", [] { return NewMintWorkspaceGitSessionRequest(kServer, U(kWs)); },
         "POST", url("api/workspaces/" + ws + "/repo/git-session")},
        {"oauth: device authorization as sent at login",
         [] {
             // A form body with a single field has no '&' separator.
             BodyDeviceAuthorization b;
             b.ClientId = "vexamoor-cli";
             return NewDeviceAuthorizationRequestWithFormdataBody(kServer, b);
         },
         "POST", url("oauth/device_authorization"), kForm, "client_id=vexamoor-cli"},
        {"oauth: device polling",
         [] {
             // Form keys are sorted, so grant_type comes last. '+', '/' and '=' in the device code
             // and ':' in the grant type are percent-escaped.
             BodyOauthToken b;
             b.GrantType = "urn:ietf:params:oauth:grant-type:device_code";
             b.DeviceCode = "AB+CD/=";
             b.ClientId = "vexamoor-cli";
             return NewOauthTokenRequestWithFormdataBody(kServer, b);
         },
         "POST", url("oauth/token"), kForm,
         "client_id=vexamoor-cli&device_code=AB%2BCD%2F%3D&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"},
        {"oauth: tenant switch",
         [] {
             // '~' in the refresh token stays unescaped and the space in the tenant becomes '+'.
             BodyOauthToken b;
             b.Tenant = "acme co";
             b.RefreshToken = "r~1";
             b.GrantType = "urn:vexamoor:params:oauth:grant-type:tenant-switch";
             b.ClientId = "vexamoor-cli";
             return NewOauthTokenRequestWithFormdataBody(kServer, b);
         },
         "POST", url("oauth/token"), kForm,
         "client_id=vexamoor-cli&grant_type=urn%3Avexamoor%3Aparams%3Aoauth%3Agrant-type%3Atenant-switch"
         "&refresh_token=r~1&tenant=acme+co"},
        {"oauth: authorization entry order",
         [] {
             // The fields are assigned in reverse. The query still follows declaration order, from
             // response_type through resource, with the redirect URI fully escaped.
             AuthorizeEntryParams p;
             p.Resource = "r";
             p.CodeChallengeMethod = "S256";
             p.Scope = "s";
             p.State = "st";
             p.CodeChallenge = "cc";
             p.RedirectUri = "http://127.0.0.1/cb";
             p.ClientId = "c";
             p.ResponseType = "code";
             return NewAuthorizeEntryRequest(kServer, &p);
         },
         "GET",
         url("oauth/authorize?response_type=code&client_id=c&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcb"
             "&code_challenge=cc&state=st&scope=s&code_challenge_method=S256&resource=r")},
        {"oauth: user code stays one segment", [] { return NewDevicePreviewRequest(kServer, "AB/CD"); }, "GET",
         url("oauth/device/preview/AB%2FCD")},
        {"health", [] { return NewReadinessCheckRequest(kServer); }, "GET", url("health/ready")},
    };
    // Same walk as the first half: each case is checked in turn under its own trace.
    for (const auto& c : cases) check(c);
}

TEST(OperationRequests, UnwritableBodiesFailTheBuilder) {
    // A UserCreate with no Email set makes the builder return an error instead of a request.
    UserCreate empty;
    empty.Password = "pw";
    EXPECT_FALSE(NewCreateUserRequest(kServer, empty).ok());

    // An Email that is not an address also fails the builder.
    UserUpdate bad;
    bad.Email = Email("not an address");
    EXPECT_FALSE(NewUpdateUserRequest(kServer, U(kId), bad).ok());

    // A far-future time with a negative offset is accepted and written exactly as given, offset
    // included.
    AgentActivityTouch touch;
    touch.LastMessageAt = T("9999-12-31T23:00:00-02:00");
    auto ok = NewTouchWorkspaceAgentRequest(kServer, U(kWs), U(kId), touch);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->Body, R"({"last_message_at":"9999-12-31T23:00:00-02:00"})");
}

// --- answers -----------------------------------------------------------------------

ports::HTTPResponse answer(int status, std::string body, std::string content_type = "application/json") {
    // An empty content_type adds no Content-Type header. The 204 cases use this.
    ports::HTTPResponse r;
    r.StatusCode = status;
    if (!content_type.empty()) r.Header.add("Content-Type", std::move(content_type));
    r.Body = std::move(body);
    return r;
}

// A validation answer whose single detail has loc ["query","page"].
const char* const kValidation =
    R"({"detail":[{"loc":["query","page"],"msg":"value is not a valid integer","type":"type_error.integer"}]})";

template <class R>
void expect_validation(const errs::Result<R>& r) {
    ASSERT_TRUE(r.ok()) << r.error()->message();
    ASSERT_TRUE(r->JSON422.has_value());
    ASSERT_TRUE(r->JSON422->Detail.has_value());
    ASSERT_EQ(r->JSON422->Detail->size(), 1u);
    const auto& d = r->JSON422->Detail->front();
    EXPECT_EQ(d.Msg, "value is not a valid integer");
    ASSERT_TRUE(d.Loc.has_value());
    ASSERT_EQ(d.Loc->size(), 2u);
    auto loc = (*d.Loc)[1].AsValidationErrorLoc0();
    ASSERT_TRUE(loc.ok());
    EXPECT_EQ(*loc, "page");
    EXPECT_EQ(r->StatusCode(), 422);
    EXPECT_EQ(r->Body, kValidation);
}

TEST(OperationAnswers, AppsAndBilling) {
    // A charset parameter in the content type still allows decoding. The unknown member "surprise"
    // is ignored and the unlisted kind value is kept as its text.
    auto apps = ParseReadAppsOperationResponse(answer(
        200, std::string(R"({"items":[{"id":")") + kId + R"(","name":"Sales","workspace_id":")" + kWs +
                 R"(","created_at":"2024-05-01T08:00:00.000Z","updated_at":"2024-05-01T10:00:00.500+02:00",)"
                 R"("spec_data":{"b":[1,{"c":null}]},"surprise":{"x":1},"kind":"dashboard_v9"}],)"
                 R"("page":1,"pages":1,"size":50,"total":1})",
        "application/json; charset=utf-8"));
    ASSERT_TRUE(apps.ok()) << apps.error()->message();
    ASSERT_TRUE(apps->JSON200.has_value());
    EXPECT_FALSE(apps->JSON422.has_value());
    ASSERT_TRUE(apps->JSON200->Items.has_value());
    ASSERT_EQ(apps->JSON200->Items->size(), 1u);
    const auto& app = (*apps->JSON200->Items)[0];
    EXPECT_EQ(app.Id.str(), kId);
    EXPECT_EQ(app.Name, "Sales");
    // The .500 fraction is rendered as .5 and the +02:00 offset is kept.
    EXPECT_EQ(app.UpdatedAt.rfc3339_nano(), "2024-05-01T10:00:00.5+02:00");
    ASSERT_TRUE(app.Kind.has_value());
    EXPECT_EQ(app.Kind->str(), "dashboard_v9");
    ASSERT_TRUE(app.SpecData.has_value());
    // The free-form spec_data comes back intact, shown in compact form.
    EXPECT_EQ(json::compact(app.SpecData->value), R"({"b":[1,{"c":null}]})");
    EXPECT_FALSE(app.Description.has_value());
    EXPECT_EQ(apps->JSON200->Total, 1);

    expect_validation(ParseReadAppsOperationResponse(answer(422, kValidation)));

    // A body of "null" still gives a present JSON200 whose members keep their defaults.
    auto ctx = ParseReadCurrentUserContextOperationResponse(answer(200, "null"));
    ASSERT_TRUE(ctx.ok());
    ASSERT_TRUE(ctx->JSON200.has_value());
    EXPECT_EQ(ctx->JSON200->Email, "");
    EXPECT_FALSE(ctx->JSON200->Features.AskVexamoor.has_value());

    // plan_id and the billing period fields are plain text here, so values like "galactic" and
    // "last tuesday" decode.
    auto sum = ParseGetBillingSummaryOperationResponse(answer(
        200, R"({"plan_id":"galactic","billing_period":{"start":"last tuesday","end":"soon"},"resources":[)"
             R"({"resource_id":"llm:x","usage":[{"meter_code":"input_tokens","used":7,"limit":10}]}]})"));
    ASSERT_TRUE(sum.ok()) << sum.error()->message();
    EXPECT_EQ(sum->JSON200->PlanId.str(), "galactic");
    EXPECT_EQ(sum->JSON200->BillingPeriod.Start, "last tuesday");
    ASSERT_TRUE(sum->JSON200->Resources.has_value());
    EXPECT_EQ((*sum->JSON200->Resources)[0].Usage->front().Used, 7);

    // A declared success with another content type is not decoded.
    auto html = ParseListUsageGrantsOperationResponse(answer(200, "<html></html>", "text/html"));
    ASSERT_TRUE(html.ok());
    EXPECT_FALSE(html->JSON200.has_value());
    EXPECT_EQ(html->Body, "<html></html>");
    // A success whose integer holds a fraction fails the parse.
    EXPECT_FALSE(ParseListUsageGrantsOperationResponse(answer(200, R"({"limit":1.5})")).ok());
}

TEST(OperationAnswers, ConnectionsCredentialsExecutions) {
    auto list = ParseListConnectionsOperationResponse(answer(
        200, std::string(R"([{"ID":")") + kId + R"(","name":"gh","workspace_id":")" + kWs + R"(","connected":true}])"));
    ASSERT_TRUE(list.ok()) << list.error()->message();
    ASSERT_EQ(list->JSON200->size(), 1u);
    EXPECT_EQ(list->JSON200->front().Id.str(), kId);  // key matched without regard to case
    EXPECT_TRUE(list->JSON200->front().Connected);

    // The static update operations answer 422 with their own record.
    auto st = ParseGetConnectionStaticUpdateContractOperationResponse(
        answer(422, R"({"error":{"code":"stale_revision","message":"changed","details":{"n":1}}})"));
    // This 422 decodes into the operation's own error record, not the validation record.
    ASSERT_TRUE(st.ok()) << st.error()->message();
    ASSERT_TRUE(st->JSON422.has_value());
    EXPECT_EQ(st->JSON422->Error.Code, "stale_revision");
    // A declared 409 record decodes when its members fit.
    auto st409 = ParseUpdateStaticCredentialOperationResponse(answer(409, R"({"error":{"code":"c","message":"m"}})"));
    ASSERT_TRUE(st409.ok());
    EXPECT_TRUE(st409->JSON409.has_value());

    auto grant = ParseCreateGrantOperationResponse(answer(409, R"({"detail":"exists"})"));
    ASSERT_TRUE(grant.ok());  // 409 is declared without a body record
    EXPECT_FALSE(grant->JSON201.has_value());
    EXPECT_EQ(grant->StatusCode(), 409);

    // The unknown "extra" member is ignored and a null next_offset leaves NextOffset absent.
    auto logs = ParseReadExecutionLogsOperationResponse(answer(
        200, std::string(R"({"items":[{"id":")") + kId + R"(","execution_id":")" + kId +
                 R"(","level":"warn","message":"m","timestamp":"2024-05-01T08:00:00Z","extra":1}],"total_count":1,"next_offset":null})"));
    ASSERT_TRUE(logs.ok()) << logs.error()->message();
    EXPECT_EQ(logs->JSON200->TotalCount, 1);
    EXPECT_FALSE(logs->JSON200->NextOffset.has_value());
    EXPECT_EQ(logs->JSON200->Items->front().Level.str(), "warn");

    expect_validation(ParseReadExecutionsOperationResponse(answer(422, kValidation)));
    // A 204 with an empty body and no Content-Type is still an ok answer.
    auto cancel = ParseCancelExecutionOperationResponse(answer(204, "", ""));
    ASSERT_TRUE(cancel.ok());
    EXPECT_EQ(cancel->StatusCode(), 204);
}

TEST(OperationAnswers, FilesFunctionsLakeLakehouses) {
    // No validation record is declared: a 422 stays raw.
    auto up = ParseInitiateUploadOperationResponse(answer(422, kValidation));
    ASSERT_TRUE(up.ok());
    EXPECT_FALSE(up->JSON200.has_value());
    EXPECT_EQ(up->Body, kValidation);

    // An empty array decodes to a present but empty list.
    auto runs = ParseListFunctionRunsOperationResponse(answer(200, "[]"));
    ASSERT_TRUE(runs.ok()) << runs.error()->message();
    ASSERT_TRUE(runs->JSON200.has_value());
    EXPECT_TRUE(runs->JSON200->empty());

    // One row mixes a number, a string, a null and an integer beyond the int64 range. All four
    // cells are kept.
    auto q = ParseQueryLakeOperationResponse(
        answer(200, R"({"columns":["a"],"rows":[[1,"x",null,12345678901234567890]],"row_count":1})"));
    ASSERT_TRUE(q.ok()) << q.error()->message();
    ASSERT_EQ(q->JSON200->Rows->size(), 1u);
    EXPECT_EQ((*q->JSON200->Rows)[0].size(), 4u);

    // A 404 has no declared record here, so the answer is ok with its status and no typed record.
    auto del = ParseDeleteLakehouseFileOperationResponse(answer(404, R"({"detail":"gone"})"));
    ASSERT_TRUE(del.ok());
    EXPECT_EQ(del->StatusCode(), 404);
    EXPECT_FALSE(del->JSON422.has_value());

    auto lh = ParseReadLakehouseOperationResponse(answer(200, std::string(R"({"id":")") + kId + R"(","name":"n"})"));
    ASSERT_TRUE(lh.ok());
    EXPECT_EQ(lh->JSON200->WorkspaceId.str(), "00000000-0000-0000-0000-000000000000");  // missing required UUID
    // A malformed UUID in a success body fails the whole parse.
    EXPECT_FALSE(ParseReadLakehouseOperationResponse(answer(200, R"({"id":"not-a-uuid"})")).ok());
}

TEST(OperationAnswers, AccountsUsersSecrets) {
    // A null last_used_at leaves LastUsedAt absent, while a timestamp fills RevokedAt.
    auto pats = ParseListPatsOperationResponse(answer(
        200, std::string(R"([{"id":")") + kId + R"(","name":"ci","last_used_at":null,"revoked_at":"2024-05-01T08:00:00Z"}])"));
    ASSERT_TRUE(pats.ok()) << pats.error()->message();
    const auto& pat = pats->JSON200->front();
    EXPECT_FALSE(pat.LastUsedAt.has_value());
    ASSERT_TRUE(pat.RevokedAt.has_value());

    // A 404 with "{}" has no record to fill, and the answer stays ok.
    auto revoke = ParseRevokePatOperationResponse(answer(404, "{}"));
    ASSERT_TRUE(revoke.ok());
    EXPECT_FALSE(revoke->JSON422.has_value());

    auto users = ParseReadUsersOperationResponse(answer(200, R"({"items":null,"page":1,"pages":0,"size":10,"total":0})"));
    ASSERT_TRUE(users.ok()) << users.error()->message();
    EXPECT_FALSE(users->JSON200->Items.has_value());  // null leaves a required list unset
    expect_validation(ParseCreateUserOperationResponse(answer(422, kValidation)));

    // "null" for a list answer still gives a present JSON200.
    auto secrets = ParseListSecretsOperationResponse(answer(200, "null"));
    ASSERT_TRUE(secrets.ok());
    ASSERT_TRUE(secrets->JSON200.has_value());

    // The unknown "color" member is ignored and the absent logo_url stays nullopt.
    auto mem = ParseListMyMembershipsOperationResponse(answer(
        200, std::string(R"({"current_tenant_id":")") + kId + R"(","memberships":[{"is_active":true,"tenant":{"id":")" +
                 kId + R"(","name":"Acme","slug":"acme","color":"red"}}]})"));
    ASSERT_TRUE(mem.ok()) << mem.error()->message();
    EXPECT_EQ(mem->JSON200->Memberships->front().Tenant.Slug, "acme");
    EXPECT_FALSE(mem->JSON200->Memberships->front().Tenant.LogoUrl.has_value());

    auto report = ParseSubmitReportOperationResponse(answer(201, R"({"identifier":"R-1","url":"u"})"));
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->JSON201->Identifier, "R-1");
}

TEST(OperationAnswers, WorkspaceSubResources) {
    // The unknown "unknown" member is ignored while the declared members decode.
    auto agents = ParseListWorkspaceAgentsOperationResponse(
        answer(200, std::string(R"([{"id":")") + kId + R"(","title":"t","is_private":false,"unknown":[1]}])"));
    ASSERT_TRUE(agents.ok()) << agents.error()->message();
    EXPECT_EQ(agents->JSON200->front().Title, "t");
    expect_validation(ParseGetWorkspaceAgentOperationResponse(answer(422, kValidation)));

    // A null parent_sha leaves ParentSha absent.
    auto commit = ParseWriteWorkspaceCommitOperationResponse(
        answer(201, R"({"branch":"main","commit_sha":"abc","parent_sha":null})"));
    ASSERT_TRUE(commit.ok());
    EXPECT_FALSE(commit->JSON201->ParentSha.has_value());

    // Edges are a union picked by "origin", and the match is case-sensitive. "Declared" matches no
    // variant, yet the whole answer still parses; the error only appears when that element is
    // read.
    auto graph = ParseReadWorkspaceFlowGraphOperationResponse(answer(
        200, R"({"nodes":[{"id":"n","kind":"table","label":"L"}],"edges":[{"origin":"declared","from_id":"a","to_id":"b","kind":"reads"},{"origin":"Declared"}]})"));
    ASSERT_TRUE(graph.ok()) << graph.error()->message();
    ASSERT_EQ(graph->JSON200->Edges->size(), 2u);
    auto edge = (*graph->JSON200->Edges)[0].AsFlowDeclaredEdge();
    ASSERT_TRUE(edge.ok());
    EXPECT_EQ(edge->FromId, "a");
    auto other = (*graph->JSON200->Edges)[1].ValueByDiscriminator();
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error()->message(), "unknown discriminator value: Declared");

    // A 400 decodes into its error record, including the nested details list of two handlers.
    auto run = ParseRunFunctionNowOperationResponse(answer(
        400, R"({"error":{"code":"handler_required","message":"name a handler","details":{"item_id":"i","reason":"missing","declared_handlers":["sync","action"]}}})"));
    ASSERT_TRUE(run.ok()) << run.error()->message();
    ASSERT_TRUE(run->JSON400.has_value());
    EXPECT_EQ(run->JSON400->Error.Details.DeclaredHandlers->size(), 2u);

    // A 409 has no declared record for this operation, so the raw body is kept as sent.
    auto rollback = ParseRollbackWorkspacePublicationOperationResponse(answer(409, R"({"detail":{"code":"x"}})"));
    ASSERT_TRUE(rollback.ok());
    EXPECT_FALSE(rollback->JSON202.has_value());
    EXPECT_EQ(rollback->Body, R"({"detail":{"code":"x"}})");

    // "null" gives a present viewer record whose access level is the empty text.
    auto viewer = ParseReadWorkspaceViewerOperationResponse(answer(200, "null"));
    ASSERT_TRUE(viewer.ok());
    EXPECT_EQ(viewer->JSON200->AccessLevel.str(), "");

    // A 204 with an empty body is ok even though the helper still sets a JSON content type.
    auto remove = ParseRemoveWorkspaceMemberOperationResponse(answer(204, ""));
    ASSERT_TRUE(remove.ok());
    EXPECT_EQ(remove->StatusCode(), 204);
}

TEST(OperationAnswers, OAuth) {
    // The absent interval leaves Interval unset, and expires_in is read as 600.
    auto dev = ParseDeviceAuthorizationOperationResponse(
        answer(200, R"({"device_code":"d","user_code":"U-1","verification_uri":"v","verification_uri_complete":"vc","expires_in":600})"));
    ASSERT_TRUE(dev.ok()) << dev.error()->message();
    EXPECT_EQ(dev->JSON200->ExpiresIn, 600);
    EXPECT_FALSE(dev->JSON200->Interval.has_value());

    // The OAuth error string fills the 400 record, and the missing description stays absent.
    auto tok = ParseOauthTokenOperationResponse(answer(400, R"({"error":"authorization_pending"})"));
    ASSERT_TRUE(tok.ok());
    ASSERT_TRUE(tok->JSON400.has_value());
    EXPECT_EQ(tok->JSON400->Error.str(), "authorization_pending");
    EXPECT_FALSE(tok->JSON400->ErrorDescription.has_value());

    // The unknown "new_field" is ignored and the nested tenant decodes.
    auto ok = ParseOauthTokenOperationResponse(answer(
        200, R"({"access_token":"a","refresh_token":"r","expires_in":3600,"tenant":{"id":")" + std::string(kId) +
                 R"(","name":"Acme","slug":"acme"},"new_field":true})"));
    ASSERT_TRUE(ok.ok()) << ok.error()->message();
    EXPECT_EQ(ok->JSON200->AccessToken, "a");
    ASSERT_TRUE(ok->JSON200->Tenant.has_value());
    EXPECT_EQ(ok->JSON200->Tenant->Slug, "acme");
    expect_validation(ParseOauthTokenOperationResponse(answer(422, kValidation)));
}

// A refusal whose detail cannot be read is still the refusal the server sent:
// the status and raw body stay, the record is left out. A success that cannot
// be read still fails.
TEST(OperationAnswers, UndecodableRefusalKeepsItsStatus) {
    // The three bodies are malformed JSON, a detail that is a string rather than a list, and an
    // empty body. All three keep status 422 and the raw body.
    for (const char* body : {"{not json", R"({"detail":"a plain text detail"})", ""}) {
        SCOPED_TRACE(body);
        auto r = ParseReadAppsOperationResponse(answer(422, body));
        ASSERT_TRUE(r.ok()) << r.error()->message();
        EXPECT_EQ(r->StatusCode(), 422);
        EXPECT_FALSE(r->JSON422.has_value());
        EXPECT_EQ(r->Body, body);
    }
    // A numeric "error" cannot fill the 400 record. The answer stays ok with its status and no
    // record.
    auto tok = ParseOauthTokenOperationResponse(answer(400, R"({"error":42})"));
    ASSERT_TRUE(tok.ok());
    EXPECT_FALSE(tok->JSON400.has_value());
    EXPECT_EQ(tok->StatusCode(), 400);

    EXPECT_FALSE(ParseReadAppsOperationResponse(answer(200, "{not json")).ok());
    EXPECT_FALSE(ParseReadAppsOperationResponse(answer(200, "")).ok());
    // An object where a list is expected fails a success answer.
    EXPECT_FALSE(ParseListPatsOperationResponse(answer(200, R"({"items":[]})")).ok());
}

// One call end to end: the typed method sends through the transport with the
// per-call editor and decodes the answer.
class RecordingDoer : public ports::HTTPClient {
public:
    // Copy of the last request sent. Do records it and returns the preset reply without any
    // network.
    ports::HTTPRequest last;
    ports::HTTPResponse reply;
    errs::Result<ports::HTTPResponse> Do(const ctx::Context&, const ports::HTTPRequest& req) override {
        last = req;
        return reply;
    }
};

TEST(OperationCalls, TypedCallThroughTheTransport) {
    RecordingDoer doer;
    doer.reply = answer(201, std::string(R"({"id":")") + kId + R"(","workspace_id":")" + kWs + R"(","slug":"s"})");
    // A base without a trailing slash still produces exactly one slash before "api", as the
    // expected URL shows.
    auto client = NewClientWithResponses("http://127.0.0.1:8080", {WithHTTPClient(&doer)});
    ASSERT_TRUE(client.ok());
    GrantCreate body;
    body.WorkspaceId = U(kWs);
    RequestEditorFn bearer = [](const ctx::Context&, ports::HTTPRequest& r) -> errs::Status {
        r.Header.set("Authorization", "Bearer t");
        return {};
    };
    // The typed call builds the POST with the credential id in the path, runs the bearer editor,
    // sends it and decodes the 201 record.
    auto r = client->CreateGrantWithResponse(ctx::Context::background(), U(kId), body, {bearer});
    ASSERT_TRUE(r.ok()) << r.error()->message();
    EXPECT_EQ(doer.last.Method, "POST");
    EXPECT_EQ(doer.last.URL, url("api/credentials/" + std::string(kId) + "/grants"));
    EXPECT_EQ(doer.last.Header.get("Authorization"), "Bearer t");
    EXPECT_EQ(doer.last.Body, std::string(R"({"workspace_id":")") + kWs + "\"}");
    ASSERT_TRUE(r->JSON201.has_value());
    EXPECT_EQ(r->JSON201->Slug, "s");

    // The form operation's typed method goes through the form variant.
    doer.reply = answer(400, R"({"error":"slow_down"})");
    BodyOauthToken tok;
    tok.ClientId = "vexamoor-cli";
    tok.GrantType = "refresh_token";
    tok.RefreshToken = "r";
    // The form variant goes through the same transport. No editor is given, so no Authorization
    // header is sent, and the body keys come out sorted.
    auto t = client->OauthTokenWithFormdataBodyWithResponse(ctx::Context::background(), tok);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(doer.last.Body, "client_id=vexamoor-cli&grant_type=refresh_token&refresh_token=r");
    EXPECT_FALSE(doer.last.Header.has("Authorization"));
    ASSERT_TRUE(t->JSON400.has_value());
    EXPECT_EQ(t->JSON400->Error.str(), "slow_down");
}

// An operation nothing calls still has its raw method: it sends the built
// request and hands back the answer untouched, whatever its status.
TEST(OperationCalls, RawMethodOfAnOperationNothingCalls) {
    RecordingDoer doer;
    doer.reply = answer(500, "{broken", "text/plain");
    // The raw client keeps the base path, so the operation path is appended after "/base".
    auto client = NewClient("http://127.0.0.1:8080/base", {WithHTTPClient(&doer)});
    ASSERT_TRUE(client.ok());
    ListRecentViewsParams p;
    p.Limit = 5;
    auto r = client->ListRecentViews(ctx::Context::background(), &p);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(doer.last.URL, "http://127.0.0.1:8080/base/api/recent-views?limit=5");
    // A 500 with a broken text body comes back untouched as an ok result.
    EXPECT_EQ(r->StatusCode, 500);
    EXPECT_EQ(r->Body, "{broken");

    // The raw WithBody variant sends the caller's content type and bytes unchanged.
    auto up = client->UploadWorkspaceAgentFileWithBody(ctx::Context::background(), U(kWs), U(kId), U(kId),
                                                       "text/csv", "a,b\n");
    ASSERT_TRUE(up.ok());
    EXPECT_EQ(doer.last.Header.get("Content-Type"), "text/csv");
    EXPECT_EQ(doer.last.Body, "a,b\n");
}

}  // namespace operations
}  // namespace
}  // namespace vexamoor::platformapi
