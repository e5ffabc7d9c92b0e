// Shared records travel from a platform answer to standard output: decode the
// JSON as the platform sends it, then render it as JSON, YAML and a table.
// Here: Connection and Function answers, and header maps grouped by name.

#include <gtest/gtest.h>

#include "ports/records_testing.h"

namespace vexamoor::ports {
namespace {

using recordtest::Case;
using recordtest::through;

// Each case decodes the platform JSON into the named record and encodes it back. Judging by the
// entries, "=" expects the input unchanged and "" marks input whose decoding must fail, here a
// time with no zone and a number where text belongs.
TEST(Records, ConnectionAndFunctionAnswersRoundTripToJSON) {
    // The setup contract case shows which members vanish on output: a null description and
    // authorization, an empty choices list, an empty authorization_kind and an empty
    // possible_actions list are dropped, while required:false and revealable:false stay. Empty
    // lists such as granted_scopes and unknown_fields stay too. The execution case shows a zero
    // offset re-rendered as Z, while 10.000, 1e2 and null counts come back as sent.
    const Case cases[] = {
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
    // The count comes from std::size, so adding an entry to the array is all a new case needs.
    recordtest::run_cases(cases, std::size(cases));
}

TEST(Records, HeaderMapsGroupValuesByName) {
    // Headers on a request are added one value at a time, and a repeated name collects values
    // rather than replacing them.
    ConnectionCallRequest req;
    req.Headers.add("Accept", "text/csv");
    req.Headers.add("X-Trace", "1");
    // This name differs from the first Accept only in case. The expected JSON shows it joining the
    // Accept group under the first spelling, after text/csv, with groups kept in the order first
    // seen.
    req.Headers.add("accept", "application/json");
    // Each name maps to an array of values even when it has only one, as X-Trace shows.
    EXPECT_EQ(json::compact(*json::to_json(req).find("headers")),
              R"({"Accept":["text/csv","application/json"],"X-Trace":["1"]})");

    // Decoding is checked the other way: a null value is accepted and yields no entry.
    auto back = json::decode_text<ConnectionCallResponse>(R"({"headers":{"A":["1","2"],"B":null}})");
    ASSERT_TRUE(back.ok());
    // Looking up "a" finds the group sent as "A", so lookups ignore case just as adds do.
    EXPECT_EQ(back->Headers.values("a"), (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(back->Headers.has("B"));

    // Headers must be an object whose values are arrays of strings. A bare string, a number inside
    // the array, or an array in place of the map all fail.
    for (const char* bad : {R"({"headers":{"A":"1"}})", R"({"headers":{"A":[1]}})", R"({"headers":[]})"}) {
        EXPECT_FALSE(json::decode_text<ConnectionCallResponse>(bad).ok()) << bad;
    }
}

}  // namespace
}  // namespace vexamoor::ports
