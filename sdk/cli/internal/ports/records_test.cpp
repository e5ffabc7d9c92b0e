// Shared records travel from a platform answer to standard output: decode the
// JSON as the platform sends it, then render it as JSON, YAML and a table.
// Here: identity and data answers, exact numbers, nulls and offsets, input
// records, durations and App times.

#include <gtest/gtest.h>

#include "ports/records_testing.h"

namespace vexamoor::ports {
namespace {

using recordtest::Case;
using recordtest::Rendered;
using recordtest::through;
using recordtest::through_all;

// Absent fields come back filled with zero values: empty text, false, empty lists and the zero
// time 0001-01-01T00:00:00Z. Optionals such as features and operation stay null. Offsets and
// fractions survive as sent, down to nine digits in revoked_at, and retry_after travels as
// duration text such as 2s.
TEST(Records, IdentityAndDataAnswersRoundTripToJSON) {
    // The lake and ask cases keep numbers exactly as written: 1.50, 0.10, a thirty-digit integer
    // and -0.0e-7 all come back unchanged. So do nulls, nested objects inside rows and duplicate
    // column names. A missing max_rows and limit_reached come back as 0 and false.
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
         R"({"kind":"table","text":"","sql":"select 1","model":"m","workspace":{"chosen":"w","how":"only","candidates":[]},"answer":{"columns":["x"],"rows":[[0.10]]}})",
         "="},
        {"shortcut grant", through<ShortcutGrant>,
         R"({"id":"g","alias":"sales","tables":[{"source_schema":"s","source_table":"t"}],"source_lakehouse_id":"l","source_workspace_id":"w","mode":"read","status":"active","owner_tenant_user_id":"o","consumer_tenant_user_id":"c"})",
         "="},
    };
    recordtest::run_cases(cases, std::size(cases));
}

// The value of a top-level "key: value" line, without surrounding double quotes.
std::string yaml_value(const std::string& yaml, const std::string& key) {
    // Matching only at the start of a line skips the indented keys of nested maps, so only
    // top-level keys are found.
    const std::string prefix = key + ": ";
    for (size_t at = 0; at < yaml.size();) {
        size_t nl = yaml.find('\n', at);
        // The last line may lack a newline; treating the end of the text as one keeps that line in
        // the search.
        if (nl == std::string::npos) nl = yaml.size();
        std::string line = yaml.substr(at, nl - at);
        // rfind from position 0 can match only at index 0, which makes this a starts-with test.
        if (line.rfind(prefix, 0) == 0) {
            std::string v = line.substr(prefix.size());
            // Only a surrounding pair of double quotes is removed, so `token: ""` yields empty
            // text and an unquoted value is returned as it is.
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return v;
        }
        at = nl + 1;
    }
    // A sentinel that names the key makes a failed lookup show up in the EXPECT_EQ message instead
    // of matching an empty value.
    return "<missing " + key + ">";
}

TEST(Records, YAMLAndTableKeepExactNumbersNullsAndOffsets) {
    // 1e400 is beyond the range of a double, yet it comes back as written in both the YAML and the
    // table.
    Rendered q = through_all<LakeQueryResult>(
        R"({"columns":["amount","note"],"rows":[[1.50,null],[1e400,"x"]],"row_count":2,"max_rows":10,"limit_reached":false})");
    ASSERT_EQ(q.error, "");
    EXPECT_EQ(q.yaml,
              "columns:\n    - amount\n    - note\nrows:\n    -   - 1.50\n        - null\n    -   - 1e400\n"
              "        - x\nrow_count: 2\nmax_rows: 10\nlimit_reached: false\n");
    // Table rows pad every key to the length of the longest one, limit_reached, plus two spaces.
    // Lists print as compact JSON and false prints as no.
    EXPECT_EQ(q.table,
              "columns        [\"amount\",\"note\"]\n"
              "rows           [[1.50,null],[1e400,\"x\"]]\n"
              "row_count      2\n"
              "max_rows       10\n"
              "limit_reached  no\n");

    // token and revoked_at are absent from this input; the checks below show token rendered as
    // empty text and revoked_at as null.
    Rendered t = through_all<PersonalAccessToken>(
        R"({"id":"p","name":"ci","token_prefix":"vxp_ab","active":true,"created_at":"2026-01-02T03:04:05.5-05:00","expires_at":"2026-04-02T03:04:05+05:30","last_used_at":null})");
    ASSERT_EQ(t.error, "");
    // The YAML writer decides how a scalar is quoted; the values are what count.
    EXPECT_EQ(yaml_value(t.yaml, "created_at"), "2026-01-02T03:04:05.5-05:00");
    EXPECT_EQ(yaml_value(t.yaml, "expires_at"), "2026-04-02T03:04:05+05:30");
    EXPECT_EQ(yaml_value(t.yaml, "last_used_at"), "null");
    EXPECT_EQ(yaml_value(t.yaml, "revoked_at"), "null");
    EXPECT_EQ(yaml_value(t.yaml, "token"), "");
    EXPECT_EQ(yaml_value(t.yaml, "active"), "true");
    // In the table, empty text and null both print as -, true prints as yes, and times are wrapped
    // in double quotes.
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
    // Unset optionals of StaticUpdateRequest are left out entirely, so only revision is sent.
    EXPECT_EQ(json::compact(json::to_json(bare)), R"({"revision":"r1"})");

    StaticUpdateRequest full;
    full.Revision = "r2";
    // Values that are set but empty are still sent, which is how empty text or an empty list
    // differs from a value not given.
    full.Name = "";
    full.AllowedHosts = std::vector<std::string>{};
    full.Values["token"] = "s3cret";
    EXPECT_EQ(json::compact(json::to_json(full)), R"({"revision":"r2","name":"","allowed_hosts":[],"values":{"token":"s3cret"}})");

    WorkspaceUpdate update;
    update.Icon = "chart";
    // WorkspaceUpdate behaves differently: its unset fields are written as null rather than
    // omitted.
    EXPECT_EQ(json::compact(json::to_json(update)), R"({"display_name":null,"description":null,"icon":"chart"})");

    // The aggregate order is resource, credential id, workspace id, the same as the key order of
    // the JSON.
    StaticUpdateTarget target{kStaticUpdateConnection, "c", "w"};
    EXPECT_EQ(target.Resource, StaticUpdateResource("connection"));
    EXPECT_EQ(json::compact(json::to_json(target)), R"({"resource":"connection","credential_id":"c","workspace_id":"w"})");
}

TEST(Records, DurationsTravelAsDurationText) {
    DeviceAuthorization d;
    d.ExpiresIn = std::chrono::minutes(15);
    d.Interval = std::chrono::milliseconds(5500);
    auto v = json::to_json(d);
    // Fifteen minutes render as "15m0s" and 5500 ms as "5.5s"; decoding the same text must give
    // back equal durations.
    EXPECT_EQ(json::compact(*v.find("expires_in")), R"("15m0s")");
    EXPECT_EQ(json::compact(*v.find("interval")), R"("5.5s")");

    DeviceAuthorization back;
    ASSERT_EQ(json::from_json(v, back), nullptr);
    EXPECT_EQ(back.ExpiresIn, d.ExpiresIn);
    EXPECT_EQ(back.Interval, d.Interval);

    // A bare number is rejected, since durations decode only from duration text.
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
    // The cases trace the microsecond rule: .5 pads to .500000, .000123999 truncates to .000123,
    // and .000000999 truncates to zero so no fraction appears. Z becomes +00:00.
    for (const auto& c : cases) {
        auto t = timeutil::parse_rfc3339(c.in);
        ASSERT_TRUE(t.ok()) << c.in;
        EXPECT_EQ(AppTimeText(*t), c.want) << c.in;
    }
}

}  // namespace
}  // namespace vexamoor::ports
