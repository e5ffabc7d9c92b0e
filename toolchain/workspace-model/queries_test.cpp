// Queries: the queries/ area's names and pairs, SQL normalisation and the
// strict checks of committed schema files.
#include <gtest/gtest.h>

#include "workspace-model/checkout_testing.h"

namespace vexamoor::workspacemodel {
namespace {

using testing::Checkout;
using testing::diagnostics;
using testing::Lines;

// Drives the queries resolver through test checkouts and compares the resulting diagnostics and
// Model contents. The tables cover which entries in queries/ pair up or are rejected, how SQL line
// ends are normalised, each committed-schema rule and its message order, the JSON record a
// resolved Query produces, and how App capability lists are checked against only the Queries that
// resolved. kSchema is the smallest schema that passes every check for the slug "sales": version
// 1, a matching query, no parameters and an empty column list.
const std::string kSchema = R"({"schemaVersion":1,"generatedBy":"test","query":"sales","parameters":[],"result":{"columns":[]}})";

// A schema that is a directory, or an SQL file that is a dangling link, gets only a stray-entry
// warning, because the unusable entry suppresses both the missing-schema error and the orphan
// warning. A link that stays inside the root resolves normally, while a link out of the root or
// into .vexamoor gets the containment error alone.
TEST(Queries, AreaNamesAndPairs) {
    // Each row gives a name, a number, a checkout setup, the expected diagnostic lines and the
    // expected Query slugs. A schema with no SQL yields an orphan warning and no Query, and orphan
    // warnings come in slug order, "a" before "a-b".
    const testing::Case cases[] = {
        {"a pair", 1, [](Checkout& c) { c.file("queries/sales.sql", "select 1").file("queries/sales.schema.json", kSchema); },
         {}, {"sales"}},
        {"no schema", 1, [](Checkout& c) { c.file("queries/sales.sql"); },
         {"error query_schema_missing queries/sales.sql: named Query has no committed schema file "
          "queries/sales.schema.json"},
         {}},
        {"no SQL", 1, [](Checkout& c) { c.file("queries/sales.schema.json", kSchema); },
         {"warning query_schema_orphaned queries/sales.schema.json: schema file has no matching queries/sales.sql"}, {}},
        {"orphans in slug order", 1, [](Checkout& c) { c.file("queries/a-b.schema.json").file("queries/a.schema.json"); },
         {"warning query_schema_orphaned queries/a.schema.json: schema file has no matching queries/a.sql",
          "warning query_schema_orphaned queries/a-b.schema.json: schema file has no matching queries/a-b.sql"},
         {}},
        {"schema is a directory", 1, [](Checkout& c) { c.file("queries/sales.sql").dir("queries/sales.schema.json"); },
         {"warning query_stray_entry queries/sales.schema.json: does not resolve to a regular file"}, {}},
        {"SQL is a dangling link", 1,
         [](Checkout& c) { c.link("gone.sql", "queries/sales.sql").file("queries/sales.schema.json", kSchema); },
         {"warning query_stray_entry queries/sales.sql: does not resolve to a regular file"}, {}},
        {"SQL linked outside", 1,
         [](Checkout& c) { c.link("/etc/passwd", "queries/sales.sql").file("queries/sales.schema.json", kSchema); },
         {"error path_symlink_escape queries/sales.sql: resolves through a symbolic link to a target outside the "
          "workspace root"},
         {}},
        {"schema linked into .vexamoor", 1,
         [](Checkout& c) {
             // The link target is relative to queries/, so it lands on .vexamoor/s.json at the
             // root, which the reserved-namespace check refuses.
             c.file("queries/sales.sql").file(".vexamoor/s.json", kSchema).link("../.vexamoor/s.json", "queries/sales.schema.json");
         },
         {"error path_reserved queries/sales.schema.json: resolves into the reserved .vexamoor namespace of the "
          "workspace root"},
         {}},
        {"SQL linked inside the root", 1,
         [](Checkout& c) { c.file("sql/s.sql", "select 2").link("../sql/s.sql", "queries/sales.sql").file("queries/sales.schema.json", kSchema); },
         {}, {"sales"}},
        {"stray names", 1,
         [](Checkout& c) {
             // The expected lines follow the byte order of the names, not this creation order.
             // Suffix matching is case-sensitive, so sales.SQL is stray; Sales.sql and the bare
             // suffixes fail the slug check; the backslash name fails the component check first;
             // and a directory without a known suffix is stray like any file.
             c.file("queries/README.md").file("queries/sales.SQL").file("queries/Sales.sql").file("queries/.sql")
                 .file("queries/.schema.json").dir("queries/sub").file("queries/a\\b.sql");
         },
         {"error query_slug_invalid queries/.schema.json: file name \".schema.json\" does not contain a valid slug "
          "(lowercase letters, digits, and interior hyphens; at most 64 characters)",
          "error query_slug_invalid queries/.sql: file name \".sql\" does not contain a valid slug (lowercase letters, "
          "digits, and interior hyphens; at most 64 characters)",
          "warning query_stray_entry queries/README.md: is not part of the queries contract (<slug>.sql and "
          "<slug>.schema.json)",
          "error query_slug_invalid queries/Sales.sql: file name \"Sales.sql\" does not contain a valid slug (lowercase "
          "letters, digits, and interior hyphens; at most 64 characters)",
          "error path_traversal queries/a\\b.sql: name is not a safe path component",
          "warning query_stray_entry queries/sales.SQL: is not part of the queries contract (<slug>.sql and "
          "<slug>.schema.json)",
          "warning query_stray_entry queries/sub: is not part of the queries contract (<slug>.sql and "
          "<slug>.schema.json)"},
         {}},
        {"schema before SQL", 1,
         [](Checkout& c) { c.file("queries/sales.sql", "\xff").file("queries/sales.schema.json", "{"); },
         {"error query_schema_invalid queries/sales.schema.json: committed Query schema is not well-formed JSON"}, {}},
        {"invalid UTF-8 SQL", 1, [](Checkout& c) { c.file("queries/sales.sql", "select '\xc3'").file("queries/sales.schema.json", kSchema); },
         {"error query_sql_invalid queries/sales.sql: named Query SQL must be valid UTF-8"}, {}},
        {"Queries in SQL file order", 1,
         [](Checkout& c) {
             // The expected order a-b, a, b matches the byte order of the SQL file names, where
             // '-' sorts before '.', and not the order in which they were created.
             for (const char* s : {"b", "a-b", "a"}) c.query(s);
         },
         {}, {"a-b", "a", "b"}},
    };
    // querySlugs pulls the slugs of the Model's Queries for each row's last field. In the
    // schema-before-SQL row, the SQL's invalid byte goes unreported because the broken schema
    // stops that slug first.
    for (const auto& c : cases) testing::expectCase(c, testing::querySlugs);
}

// Each case sends one SQL file through a full checkout and reads back the stored text, so
// normalisation is checked as the Model keeps it.
TEST(Queries, SQLLineEnds) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    };
    // "CR CR LF" gives two LFs, because the first CR has no LF after it and the second consumes
    // its own. Only trailing LFs are stripped, so leading BOM bytes and spaces stay, and an empty
    // or line-ends-only file becomes a single LF.
    const Case cases[] = {
        {"CR LF and trailing blank lines", "select 1\r\nfrom t\r\n\r\n\r\n\r\n", "select 1\nfrom t\n"},
        {"lone CR", "select 1\rfrom t\r", "select 1\nfrom t\n"},
        {"CR CR LF", "a\r\r\nb", "a\n\nb\n"},
        {"no final line end", "select 1", "select 1\n"},
        {"spaces and BOM kept", "\xEF\xBB\xBF  select 1  \n\n", "\xEF\xBB\xBF  select 1  \n"},
        {"empty", "", "\n"},
        {"only line ends", "\r\n\n\r", "\n"},
    };
    for (const auto& c : cases) {
        Checkout co;
        co.contract(1).file("queries/sales.sql", c.in).file("queries/sales.schema.json", kSchema);
        const Model m = co.model();
        // ASSERT ends the whole test at the first case that fails to resolve, because the next
        // line indexes queries[0].
        ASSERT_EQ(m.queries.size(), 1u) << c.name;
        EXPECT_EQ(m.queries[0].sql, c.want) << c.name;
    }
}

// Each row writes one schema file next to valid SQL. Its diagnostics must match exactly, and the
// Query must enter the Model exactly when no diagnostic is expected.
TEST(Queries, SchemaFiles) {
    const std::string contract = "error query_schema_contract queries/sales.schema.json: ";
    const std::string invalid = "error query_schema_invalid queries/sales.schema.json: ";
    // with() supplies a valid version and a matching query, so each row's text only sets
    // parameters and result.
    auto with = [](const std::string& members) {
        return R"({"schemaVersion":1,"query":"sales",)" + members + "}";
    };
    struct Case {
        const char* name;
        std::string text;
        Lines want;
    };
    // Shape faults stop at query_schema_invalid. An empty file is not JSON, trailing white space
    // is allowed but any other trailing value is not, and trailing content is reported before the
    // object check. schemaVersion must be a JSON integer within 64 bits, so 1.0, 1e0, a string and
    // 2^63 fail, while -2^63 passes that test and is then unsupported. An unsupported version
    // stops every later check, and for repeated members the last one wins.
    const Case cases[] = {
        {"empty file", "", {invalid + "committed Query schema is not well-formed JSON"}},
        {"broken JSON", "{\"schemaVersion\":1,", {invalid + "committed Query schema is not well-formed JSON"}},
        {"a second object", kSchema + "\n" + kSchema, {invalid + "committed Query schema carries trailing content after the JSON object"}},
        {"trailing text", kSchema + " x", {invalid + "committed Query schema carries trailing content after the JSON object"}},
        {"trailing white space", kSchema + " \n\t\r\n", {}},
        {"an array followed by more", "[] []", {invalid + "committed Query schema carries trailing content after the JSON object"}},
        {"an array", "[]", {invalid + "committed Query schema must be a JSON object"}},
        {"no version", R"({"query":"sales"})", {contract + "schemaVersion is required"}},
        {"version 1.0", R"({"schemaVersion":1.0})", {contract + "schemaVersion must be an integer"}},
        {"version 1e0", R"({"schemaVersion":1e0})", {contract + "schemaVersion must be an integer"}},
        {"version \"1\"", R"({"schemaVersion":"1"})", {contract + "schemaVersion must be an integer"}},
        {"version beyond 64 bits", R"({"schemaVersion":9223372036854775808})", {contract + "schemaVersion must be an integer"}},
        {"version 2 and nothing else checked", R"({"schemaVersion":2,"extra":1})",
         {"error query_schema_version_unsupported queries/sales.schema.json: schemaVersion 2 is not supported by this "
          "resolver (supported: 1)"}},
        {"big version", R"({"schemaVersion":-9223372036854775808})",
         {"error query_schema_version_unsupported queries/sales.schema.json: schemaVersion -9223372036854775808 is not "
          "supported by this resolver (supported: 1)"}},
        {"the last of a repeated member counts", R"({"schemaVersion":2,"schemaVersion":1,"query":"x","query":"sales",)"
                                                 R"("parameters":[],"result":{"columns":[]}})",
         {}},
        {"unknown member and wrong query, in that order",
         R"({"schemaVersion":1,"zeta":1,"query":"other","alpha":2,"alpha":3,"parameters":[],"result":{"columns":[]}})",
         {contract + "unknown key \"alpha\" is not part of the schema contract",
          contract + "unknown key \"zeta\" is not part of the schema contract",
          contract + "query \"other\" does not match the file slug \"sales\""}},
        {"everything missing", R"({"schemaVersion":1})",
         {contract + "query is required", contract + "parameters is required (an empty list for a parameterless query)",
          contract + "result is required"}},
        {"wrong types", R"({"schemaVersion":1,"query":1,"generatedBy":null,"parameters":{},"result":[]})",
         {contract + "query must be a string", contract + "generatedBy must be a string when present",
          contract + "parameters must be a list", contract + "result must be an object"}},
        {"result members", with(R"("parameters":[],"result":{"rows":1,"columns":{}})"),
         {contract + "result: unknown key \"rows\" is not part of the schema contract", contract + "result.columns must be a list"}},
        {"no columns", with(R"("parameters":[],"result":{})"), {contract + "result.columns is required"}},
        {"parameter faults",
         with(R"("parameters":[1,{"name":"1st","type":"","extra":true},{"name":"user-id","type":"int","required":"yes"},)"
              R"({"name":"user_id","type":"int","required":true},{"name":"_x","type":"int","required":false},)"
              R"({"name":"user_id","type":"text","required":true},{"type":"int","required":true}],"result":{"columns":[]})"),
         {contract + "parameters[0] must be an object",
          contract + "parameters[1]: unknown key \"extra\" is not part of the schema contract",
          contract + "parameters[1]: name must be a valid parameter identifier",
          contract + "parameters[1]: type must be a non-empty string", contract + "parameters[1]: required must be a boolean",
          contract + "parameters[2]: name must be a valid parameter identifier",
          contract + "parameters[2]: required must be a boolean",
          contract + "parameters[5]: duplicate parameter name \"user_id\"",
          contract + "parameters[6]: name must be a valid parameter identifier"}},
        {"column faults",
         with(R"("parameters":[],"result":{"columns":["x",{"name":"","type":"int","n":1},{"name":"a b","type":"int"},)"
              R"({"name":"a b","type":"text"},{"name":"c"}]})"),
         {contract + "result.columns[0] must be an object",
          contract + "result.columns[1]: unknown key \"n\" is not part of the schema contract",
          contract + "result.columns[1]: name must be a non-empty string",
          contract + "result.columns[3]: duplicate column name \"a b\"",
          contract + "result.columns[4]: type must be a non-empty string"}},
        // A name that is not text would reach the App client as U+FFFD, a
        // column key that never matches the real column.
        {"column name not UTF-8", with(R"("parameters":[],"result":{"columns":[{"name":"ex)" "\xC0\x80" R"(","type":"int"}]})"),
         {invalid + "committed Query schema must be valid UTF-8"}},
        {"parameter type not UTF-8", with(R"("parameters":[{"name":"n","type":"i)" "\xff" R"(","required":true}],"result":{"columns":[]})"),
         {invalid + "committed Query schema must be valid UTF-8"}},
        {"column name a lone surrogate", with(R"("parameters":[],"result":{"columns":[{"name":"\ud800","type":"int"}]})"),
         {invalid + "committed Query schema is not well-formed JSON"}},
        {"column name a lone low surrogate", with(R"("parameters":[],"result":{"columns":[{"name":"ex\udc00x","type":"int"}]})"),
         {invalid + "committed Query schema is not well-formed JSON"}},
        {"column name a surrogate pair", with(R"("parameters":[],"result":{"columns":[{"name":"\ud83d\ude00","type":"int"}]})"), {}},
    };
    for (const auto& c : cases) {
        Checkout co;
        // Unknown keys are reported once each, in sorted order and before a query mismatch.
        // Missing members come in the order query, parameters, result, and type faults in the
        // order query, generatedBy, parameters, result.
        co.contract(1).file("queries/sales.sql", "select 1\n").file("queries/sales.schema.json", c.text);
        // Parameter names must be identifiers, so user_id and _x pass while 1st, user-id and a
        // missing name fail, and a repeated name is reported at its later index. Column names
        // accept any non-empty string, such as "a b".
        const Model m = co.model();
        // Raw bytes that are not UTF-8 fail the first check, before parsing. Escaped lone
        // surrogates pass that check but are refused by the parser, so they read as malformed
        // JSON, while a properly paired escape is accepted.
        EXPECT_EQ(diagnostics(m), c.want) << c.name;
        // Any diagnostic, even a single unknown key, keeps the Query out of the Model.
        EXPECT_EQ(m.queries.size(), c.want.empty() ? 1u : 0u) << c.name;
    }
}

// Shows the stored record. Parameter members come out in the order name, type and required
// whatever their order in the file, schemaVersion becomes schema_version, the query member is not
// kept, and non-ASCII names and SQL type text pass through unchanged.
TEST(Queries, SchemaRecord) {
    Checkout co;
    co.contract(1).file("queries/sales.sql", "select 1\n");
    // The js delimiter is needed because the text holds DECIMAL(10,2) followed by a quote, which
    // would end a plain raw string.
    co.file("queries/sales.schema.json",
            R"({"schemaVersion":1,"query":"sales","parameters":[{"name":"limit","type":"BIGINT","required":false},)"
            R"js({"required":true,"type":"DATE","name":"since"}],"result":{"columns":[{"name":"Total €","type":"DECIMAL(10,2)"}]}})js");
    const Model m = co.model();
    // On failure the diagnostics are printed to show why the Query was dropped.
    ASSERT_EQ(m.queries.size(), 1u) << ::testing::PrintToString(diagnostics(m));
    EXPECT_EQ(json::compact(json::to_json(m.queries[0])),
              R"({"slug":"sales","path":"queries/sales.sql","sql":"select 1\n","schema_path":"queries/sales.schema.json",)"
              R"("schema":{"schema_version":1,"parameters":[{"name":"limit","type":"BIGINT","required":false},)"
              R"js({"name":"since","type":"DATE","required":true}],"result":{"columns":[{"name":"Total €","type":"DECIMAL(10,2)"}]}}})js");
}

// Only Queries that resolved count when App capability lists are checked. bad has contract errors,
// so the web App that names it is rejected and left out of the Model, while the ok App's list is
// reduced to sorted unique names.
TEST(Queries, CeilingsCheckedAgainstResolvedQueries) {
    Checkout co;
    co.contract(1);
    co.query("a").query("b");
    co.file("queries/bad.sql").file("queries/bad.schema.json", R"({"schemaVersion":1,"query":"bad"})");
    // Capabilities given here as a table section, and on the next App as an inline table, are both
    // read.
    co.file("apps/ok/src/main.tsx").file("apps/ok/vexamoor.toml", "[capabilities]\nqueries = [\"b\", \"a\", \"b\"]\n");
    co.file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", "capabilities = { queries = [\"bad\", \"a\"] }\n");
    const Model m = co.model();
    const std::string bad = "error query_schema_contract queries/bad.schema.json: ";
    EXPECT_EQ(diagnostics(m),
              (Lines{bad + "parameters is required (an empty list for a parameterless query)", bad + "result is required",
                     "error app_capability_unresolved apps/web/vexamoor.toml: capabilities.queries reference \"bad\" does "
                     "not resolve to a declared Query"}));
    EXPECT_EQ(testing::appSlugs(m), Lines{"ok"});
    EXPECT_EQ(testing::querySlugs(m), (Lines{"a", "b"}));
    // The list b, a, b collapses to a, b.
    EXPECT_EQ(m.apps[0].metadata->capabilities->queries, (Lines{"a", "b"}));
    // An App that lists no functions gets an empty list.
    EXPECT_EQ(m.apps[0].metadata->capabilities->functions, Lines{});
}

}  // namespace
}  // namespace vexamoor::workspacemodel
