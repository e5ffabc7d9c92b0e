// Shared records travel from a platform answer to standard output: decode the
// JSON as the platform sends it, then render it as JSON, YAML and a table.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "iox/io.h"
#include "json/record.h"
#include "ports/records_connections.h"
#include "ports/records_data.h"
#include "ports/records_functions.h"
#include "ports/records_identity.h"
#include "ports/static_update.h"
#include "presentation/renderer.h"

namespace vexamoor::ports {
namespace {

struct Rendered {
    std::string error;  // decode or render failure, empty on success
    std::string json, yaml, table;
};

template <class T>
std::string render(const T& v, std::string_view format, std::string& error) {
    iox::StringWriter w;
    presentation::Renderer r{w, std::string(format)};
    auto st = r.value(v);
    if (!st.ok()) error = errs::text(st.error());
    return w.str();
}

template <class T>
Rendered through(std::string_view platform_json) {
    Rendered out;
    auto rec = json::decode_text<T>(platform_json);
    if (!rec.ok()) {
        out.error = errs::text(rec.error());
        return out;
    }
    out.json = render(*rec, "json", out.error);
    out.yaml = render(*rec, "yaml", out.error);
    out.table = render(*rec, "table", out.error);
    return out;
}

struct Case {
    const char* name;
    std::function<Rendered(std::string_view)> run;
    std::string in;
    std::string json;  // expected compact JSON line; "=" means the input unchanged
};

std::string strip_newline(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

TEST(Records, PlatformAnswersRoundTripToJSON) {
    const Case cases[] = {
        // identity: times keep their offsets and fractions; nested records
        {"token bundle", through<TokenBundle>,
         R"({"access_token":"at","refresh_token":"","expires_at":"2026-03-01T10:00:00.5+02:00","identity":{"tenant_id":"t","tenant_slug":"acme","tenant_name":"Acme","shared_user_id":"s","tenant_user_id":"u","tenant_identity_id":"i","credential_capabilities":["read"]}})",
         "="},
        {"token bundle absent values", through<TokenBundle>, R"({"access_token":"at"})",
         R"({"access_token":"at","refresh_token":"","expires_at":"0001-01-01T00:00:00Z","identity":{"tenant_id":"","tenant_slug":"","tenant_name":"","shared_user_id":"","tenant_user_id":"","tenant_identity_id":"","credential_capabilities":[]}})"},
        {"user context without features", through<UserContext>,
         R"({"user_id":"u","email":"a@b.c","roles":["admin"],"permissions":["*:*"],"features":null})",
         R"({"user_id":"u","email":"a@b.c","first_name":"","last_name":"","active":false,"current_tenant_id":"","current_tenant_name":"","roles":["admin"],"permissions":["*:*"],"features":null})"},
        {"user context with features", through<UserContext>, R"({"features":{"ask_vexamoor":true}})",
         R"({"user_id":"","email":"","first_name":"","last_name":"","active":false,"current_tenant_id":"","current_tenant_name":"","roles":[],"permissions":[],"features":{"ask_vexamoor":true}})"},
        {"personal access token", through<PersonalAccessToken>,
         R"({"id":"p","name":"ci","token":"","token_prefix":"vxp_ab","active":true,"created_at":"2026-01-02T03:04:05Z","expires_at":"2026-04-02T03:04:05-05:00","last_used_at":null,"revoked_at":"2026-02-02T03:04:05.123456789+05:30"})",
         "="},
        {"workspace page empty", through<WorkspacePage>, R"({"items":[],"page":1,"pages":0,"size":100,"total":0})",
         "="},
        {"workspace page", through<WorkspacePage>,
         R"({"items":[{"id":"w","name":"finance","display_name":"Finance","description":"","members":3,"clone_url":""}],"page":2,"pages":2,"size":1,"total":2})",
         "="},
        {"lifecycle mutation without operation", through<WorkspaceLifecycleMutation>,
         R"({"workspace":{"id":"w"},"operation":null,"retry_after":"2s"})",
         R"({"workspace":{"id":"w","name":"","display_name":"","description":"","members":0,"clone_url":""},"operation":null,"retry_after":"2s"})"},
        {"operation failure", through<WorkspaceOperationPoll>,
         R"({"operation":{"id":"o","workspace_id":"w","kind":"purge","status":"failed","failure":{"code":"busy","message":"try later","retryable":true}},"retry_after":"0s"})",
         "="},
        {"publish attempt", through<WorkspacePublishAttempt>,
         R"({"id":"a","workspace_id":"w","kind":"rollback","state":"succeeded","requested_by":null,"draft_sha":null,"base_sha":null,"accepted_sha":"abc","build_id":null,"deployment_manifest_id":"m","publication_id":"p","pointer_generation":7,"conflict_paths":[],"failure_code":null,"failure_reason":null,"created_at":"2026-01-01T00:00:00+01:00","updated_at":"2026-01-01T00:00:01+01:00","finished_at":null})",
         "="},
        // data: exact numbers and nulls inside query rows
        {"lake query result", through<LakeQueryResult>,
         R"({"columns":["n","n","x"],"rows":[[1.50,null,"a"],[123456789012345678901234567890,-0.0e-7,{"k":[1E3,true]}]],"row_count":2,"max_rows":2,"limit_reached":true})",
         "="},
        {"lake query result empty", through<LakeQueryResult>, R"({"columns":[],"rows":[],"row_count":0})",
         R"({"columns":[],"rows":[],"row_count":0,"max_rows":0,"limit_reached":false})"},
        {"lake file size unknown", through<LakeFile>, R"({"id":"f","lakehouse_id":"l","path":"raw/a.csv","filename":"a.csv","size_bytes":null})",
         "="},
        {"ask answer keeps numbers, leaves out the raw body", through<AskAnswer>,
         R"({"kind":"table","text":"","sql":"select 1","model":"m","workspace":{"chosen":"w","how":"only","candidates":[]},"table":{"columns":["x"],"rows":[[0.10]]}})",
         "="},
        {"shortcut grant", through<ShortcutGrant>,
         R"({"id":"g","alias":"sales","tables":[{"source_schema":"s","source_table":"t"}],"source_lakehouse_id":"l","source_workspace_id":"w","mode":"read","status":"active","owner_tenant_user_id":"o","consumer_tenant_user_id":"c"})",
         "="},
        // connections: keys omitted when empty
        {"connection omits an empty provider", through<Connection>,
         R"({"id":"c","workspace_id":"w","workspace_name":"finance","name":"api","slug":"api","display_name":"API","provider_id":"","auth_method":"api_key","status":"ready","connected":true,"proxyable":true,"revealable":false,"is_custom":true,"is_secret":false,"granted_scopes":[]})",
         R"({"id":"c","workspace_id":"w","workspace_name":"finance","name":"api","slug":"api","display_name":"API","auth_method":"api_key","status":"ready","connected":true,"proxyable":true,"revealable":false,"is_custom":true,"is_secret":false,"granted_scopes":[]})"},
        {"setup contract omits empty members, keeps false", through<SetupContract>,
         R"({"contract_version":1,"target":"catalog_connection","provider_id":"github","display_name":"GitHub","description":null,"auth_options":[{"auth_method":"token","label":"Token","fields":[{"key":"token","label":"Token","input_type":"secret","secret":true,"required":false,"choices":[]}],"authorization_kind":""}],"authorization":null,"possible_actions":[],"capabilities":{"proxyable":true,"revealable":false}})",
         R"({"contract_version":1,"target":"catalog_connection","provider_id":"github","display_name":"GitHub","auth_options":[{"auth_method":"token","label":"Token","fields":[{"key":"token","label":"Token","input_type":"secret","secret":true,"required":false}]}],"capabilities":{"proxyable":true,"revealable":false}})"},
        {"setup response", through<SetupResponse>,
         R"({"next_action":"provide_fields","missing_fields":["token"],"unknown_fields":[],"redirect_url":"","setup_id":"s","connection":null})",
         "="},
        {"call response headers, raw body left out", through<ConnectionCallResponse>,
         R"({"status_code":201,"headers":{"Set-Cookie":["a=1","b=2"],"Content-Type":["text/plain"]}})", "="},
        {"probe contract", through<ConnectionProbeContract>,
         R"({"schema_version":1,"connection_id":"c","workspace_id":"w","provider_id":"p","configured":false,"refresh_after_connectivity":false,"probes":[],"reason":"no probes","hint":null})",
         "="},
        {"secret", through<Secret>,
         R"({"id":"s","slug":"db","name":"DB","workspace_id":"w","workspace_name":"finance","field_keys":["user","password"],"status":"active","created_at":"2025-12-31T23:59:59.999-08:00"})",
         "="},
        {"static update contract", through<StaticUpdateContract>,
         R"({"credential_id":"c","workspace_id":null,"ref":"api","name":"API","revision":"ab","affected_grants":2,"provider_id":null,"auth_method":"api_key","routing_editable":false,"fields":[{"key":"host","label":"Host","group":"routing"}]})",
         "="},
        {"static update result", through<StaticUpdateResult>,
         R"({"credential_id":"c","workspace_id":"w","ref":"api","name":"API","revision":"cd","affected_grants":0})", "="},
        // functions, executions, agents and administration
        {"execution with unknown counts", through<Execution>,
         R"({"id":"e","type":"job","status":"running","trigger":"schedule","created_at":"2026-05-05T05:05:05+00:00","duration_ms":null,"records_read":12,"records_written":null})",
         R"({"id":"e","type":"job","status":"running","trigger":"schedule","created_at":"2026-05-05T05:05:05Z","duration_ms":null,"records_read":12,"records_written":null})"},
        {"execution log page", through<ExecutionLogPage>,
         R"({"items":[{"timestamp":"2026-05-05T05:05:05.25+02:00","level":"info","message":"hi"}],"next_offset":null})",
         "="},
        {"function run", through<FunctionRun>,
         R"({"id":"r","item_id":"01HX","workspace_id":"w","execution_id":"e","status":"completed","terminal_reason":"completed","run_reason":"manual","created_at":"2026-01-01T00:00:00Z","error_message":"","result":{"total":10.000,"rows":[]}})",
         "="},
        {"tool call arguments as sent", through<AgentConversationToolCall>,
         R"({"id":"t","sequence":4,"message_id":"m","name":"query","arguments":{"limit":1e2,"sql":"select 1"},"created_at":null})",
         "="},
        {"conversation", through<AgentConversation>,
         R"({"schema_version":"v1","source_kind":"pi_session","completeness":"tail","pi_format_version":3,"pi_session_id":null,"cursor":null,"diagnostics":[{"code":"truncated","severity":"info","record_index":null}],"messages":[{"id":"m","sequence":1,"role":"user","content":"hi","reasoning":null,"created_at":null,"custom_type":null,"display":false}],"tool_calls":[],"tool_results":[{"id":"r","sequence":2,"tool_call_id":"t","tool_name":"q","content":null,"details":null,"is_error":true,"created_at":null}]})",
         "="},
        {"billing summary", through<BillingSummary>,
         R"({"tenant":"acme","plan_id":"pro","plan_name":"Pro","status":"active","blocked":false,"block_reason":"","period_start":"2026-01-01","period_end":"2026-02-01","resources":[{"resource":"ask","meter":"questions","unit":"count","period":"month","used":5,"limit":100,"remaining":95,"overage":0}]})",
         "="},
        {"report receipt", through<ReportReceipt>, R"({"identifier":"VX-1","url":"https://example.invalid/r/1"})", "="},
        // failures while decoding
        {"time without a zone", through<Credential>, R"({"created_at":"2026-01-01T00:00:00"})", ""},
        {"number where text belongs", through<Role>, R"({"id":7})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rendered r = c.run(c.in);
        if (c.json.empty()) {
            EXPECT_FALSE(r.error.empty());
            continue;
        }
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(strip_newline(r.json), c.json == "=" ? c.in : c.json);
    }
}

TEST(Records, YAMLAndTableKeepExactNumbersNullsAndOffsets) {
    Rendered q = through<LakeQueryResult>(
        R"({"columns":["amount","note"],"rows":[[1.50,null],[1e400,"x"]],"row_count":2,"max_rows":10,"limit_reached":false})");
    ASSERT_EQ(q.error, "");
    EXPECT_EQ(q.yaml,
              "columns:\n    - amount\n    - note\nrows:\n    -   - 1.50\n        - null\n    -   - 1e400\n"
              "        - x\nrow_count: 2\nmax_rows: 10\nlimit_reached: false\n");
    EXPECT_EQ(q.table,
              "columns        [\"amount\",\"note\"]\n"
              "rows           [[1.50,null],[1e400,\"x\"]]\n"
              "row_count      2\n"
              "max_rows       10\n"
              "limit_reached  no\n");

    Rendered t = through<PersonalAccessToken>(
        R"({"id":"p","name":"ci","token_prefix":"vxp_ab","active":true,"created_at":"2026-01-02T03:04:05.5-05:00","expires_at":"2026-04-02T03:04:05+05:30","last_used_at":null})");
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.yaml,
              "id: p\nname: ci\ntoken: \"\"\ntoken_prefix: vxp_ab\nactive: true\n"
              "created_at: \"2026-01-02T03:04:05.5-05:00\"\nexpires_at: \"2026-04-02T03:04:05+05:30\"\n"
              "last_used_at: null\nrevoked_at: null\n");
    EXPECT_EQ(t.table,
              "id            p\n"
              "name          ci\n"
              "token         -\n"
              "token_prefix  vxp_ab\n"
              "active        yes\n"
              "created_at    \"2026-01-02T03:04:05.5-05:00\"\n"
              "expires_at    \"2026-04-02T03:04:05+05:30\"\n"
              "last_used_at  -\n"
              "revoked_at    -\n");
}

TEST(Records, InputRecordsSendOnlyWhatWasGiven) {
    StaticUpdateRequest bare;
    bare.Revision = "r1";
    EXPECT_EQ(json::compact(json::to_json(bare)), R"({"revision":"r1"})");

    StaticUpdateRequest full;
    full.Revision = "r2";
    full.Name = "";
    full.AllowedHosts = std::vector<std::string>{};
    full.Values["token"] = "s3cret";
    EXPECT_EQ(json::compact(json::to_json(full)), R"({"revision":"r2","name":"","allowed_hosts":[],"values":{"token":"s3cret"}})");

    WorkspaceUpdate update;
    update.Icon = "chart";
    EXPECT_EQ(json::compact(json::to_json(update)), R"({"display_name":null,"description":null,"icon":"chart"})");

    StaticUpdateTarget target{kStaticUpdateConnection, "c", "w"};
    EXPECT_EQ(target.Resource, StaticUpdateResource("connection"));
    EXPECT_EQ(json::compact(json::to_json(target)), R"({"resource":"connection","credential_id":"c","workspace_id":"w"})");
}

TEST(Records, DurationsTravelAsDurationText) {
    DeviceAuthorization d;
    d.ExpiresIn = std::chrono::minutes(15);
    d.Interval = std::chrono::milliseconds(5500);
    auto v = json::to_json(d);
    EXPECT_EQ(json::compact(*v.find("expires_in")), R"("15m0s")");
    EXPECT_EQ(json::compact(*v.find("interval")), R"("5.5s")");

    DeviceAuthorization back;
    ASSERT_EQ(json::from_json(v, back), nullptr);
    EXPECT_EQ(back.ExpiresIn, d.ExpiresIn);
    EXPECT_EQ(back.Interval, d.Interval);

    auto bad = json::decode_text<DeviceAuthorization>(R"({"interval":5})");
    EXPECT_FALSE(bad.ok());
}

TEST(Records, AppTimeText) {
    struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"2026-01-02T15:04:05+01:00", "2026-01-02T15:04:05+01:00"},
        {"2026-01-02T15:04:05Z", "2026-01-02T15:04:05+00:00"},
        {"2026-01-02T15:04:05.5-03:30", "2026-01-02T15:04:05.500000-03:30"},
        {"2026-01-02T15:04:05.000123999Z", "2026-01-02T15:04:05.000123+00:00"},
        {"2026-01-02T15:04:05.000000999+02:00", "2026-01-02T15:04:05+02:00"},
    };
    for (const auto& c : cases) {
        auto t = timeutil::parse_rfc3339(c.in);
        ASSERT_TRUE(t.ok()) << c.in;
        EXPECT_EQ(AppTimeText(*t), c.want) << c.in;
    }
}

}  // namespace
}  // namespace vexamoor::ports
