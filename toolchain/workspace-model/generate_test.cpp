// The App client generator: goldens of a fixture Model under every revision
// and scope (tsc checks the same files, see CMakeLists.txt), the planning
// refusals, identifiers, text forms and type mappings, and the two helpers
// the build uses to find query metadata.
#include <gtest/gtest.h>

#include <cstdlib>

#include "adapters/filesystem/os.h"
#include "digest/sha256.h"
#include "adapters/filesystem/testutil.h"
#include "json/record.h"
#include "testsupport/golden.h"
#include "workspace-model/checkout_testing.h"
#include "workspace-model/generate.h"
#include "workspace-model/generate_text.h"

namespace vexamoor::workspacemodel {
namespace {

std::string generate_testdata() {
    // VX_TEST_DATA names the test data root when it is set; otherwise a relative testdata
    // directory is used.
    const char* dir = std::getenv("VX_TEST_DATA");
    return std::string(dir ? dir : "testdata") + "/generate";
}

// The fixture Model: five Apps (two without a ceiling, one with a ceiling
// naming a Query that does not exist, one with an empty ceiling, one with
// Functions only), three Queries and Functions of every handler shape.
Model fixtureModel() {
    // Strict decoding refuses unknown fields. On failure the test is marked failed and an empty
    // Model is returned, so later checks fail instead of reading an error value.
    auto m = json::decode_text<Model>(filesystem::testutil::read_file(generate_testdata() + "/workspace.model.json"),
                                      {.strict = true});
    EXPECT_TRUE(m.ok()) << errs::text(m.error());
    return m.ok() ? *m : Model{};
}

GeneratedClients generate(const Model& m, ClientGeneratorRevision revision = kRevisionV7QueryMetadata) {
    filesystem::OS files;
    // With the root /nonexistent, any Query whose Model SQL is empty fails to read, so the fixture
    // must carry all of its SQL inline.
    auto got = GenerateClientForGeneratorRevision(files, m, "/nonexistent", revision);
    EXPECT_TRUE(got.ok()) << errs::text(got.error());
    return got.ok() ? *got : GeneratedClients{};
}

std::string errorOf(const Model& m, ClientGeneratorRevision revision = kRevisionV7QueryMetadata) {
    filesystem::OS files;
    auto got = GenerateClientForGeneratorRevision(files, m, "/nonexistent", revision);
    // Returns "no error" on success so that each case can compare a single string either way.
    return got.ok() ? "no error" : errs::text(got.error());
}

TEST(GenerateClient, GoldensOfEveryRevisionAndScope) {
    const Model m = fixtureModel();
    struct Golden {
        ClientGeneratorRevision revision;
        std::vector<std::string> apps;
    };
    const Golden goldens[] = {
        {kRevisionV7QueryMetadata, {"web", "sales", "empty", "ops"}},
        {kRevisionV6SevenLakehouses, {"web"}},
        {kRevisionV5SevenLakehouses, {"web"}},
        {kRevisionV5EightLakehouses, {"web"}},
    };
    // Each revision must give five clients, the same bytes on a second run, and one shared text
    // for the two unbounded Apps. Only the listed Apps are compared with golden files, named like
    // web.v7-query-metadata.ts.
    for (const auto& g : goldens) {
        const GeneratedClients clients = generate(m, g.revision);
        ASSERT_EQ(clients.size(), 5u);
        EXPECT_EQ(generate(m, g.revision), clients) << "two runs differ";
        // Apps without a ceiling share one rendering.
        EXPECT_EQ(clients.at("apps/admin/src/generated/vexamoor.ts"), clients.at("apps/web/src/generated/vexamoor.ts"));
        for (const auto& app : g.apps) {
            const std::string got = clients.at(GeneratedClientPath("apps/" + app));
            const std::string golden = generate_testdata() + "/" + app + "." + std::string(g.revision) + ".ts";
            EXPECT_EQ(testsupport::CheckGolden(golden, got), "");
        }
    }
}

TEST(GenerateClient, ShapeOfTheModule) {
    const GeneratedClients clients = generate(fixtureModel());
    const std::string& web = clients.at("apps/web/src/generated/vexamoor.ts");
    const std::string& empty = clients.at("apps/empty/src/generated/vexamoor.ts");
    const std::string& ops = clients.at("apps/ops/src/generated/vexamoor.ts");
    const std::string& sales = clients.at("apps/sales/src/generated/vexamoor.ts");

    // Two empty lines between the scope line and the first comment; a final
    // line feed and no empty last line.
    EXPECT_NE(web.find("(no capability ceiling declared).\n\n\n/** Named Query parameter values"), std::string::npos);
    // The last three bytes must be the closer of the functions object followed by a single line
    // feed.
    for (const std::string* s : {&web, &empty, &ops, &sales}) {
        EXPECT_EQ(s->substr(s->size() - 3), "};\n");
    }
    // Nothing in scope: an empty seam, no typed run, empty objects.
    EXPECT_NE(empty.find("export interface VexaMoorWorkspaceClient {\n}\n"), std::string::npos);
    EXPECT_NE(empty.find("// Scope: declared capability ceiling (queries: none; functions: none)."), std::string::npos);
    // TypedFunctionRun is written only when some Function is in scope, and the empty ceiling has
    // none.
    EXPECT_EQ(empty.find("TypedFunctionRun<TResult>"), std::string::npos);
    EXPECT_NE(empty.find("export const queries = {\n};\n"), std::string::npos);
    EXPECT_NE(empty.find("export const functions = {\n};\n"), std::string::npos);
    // Functions only: no query member in the seam, the selection code stays.
    EXPECT_EQ(ops.find("  query(request: {"), std::string::npos);
    EXPECT_NE(ops.find("function resolveQueryLakehouses"), std::string::npos);
    EXPECT_NE(ops.find("TypedFunctionRun<TResult>"), std::string::npos);
    // The ceiling's declared names, even one that matches nothing.
    EXPECT_NE(sales.find("// Scope: declared capability ceiling (queries: missing-query, sales-by-region; functions: "
                         "orders)."),
              std::string::npos);
    // daily is not named in the sales ceiling, so its SQL constant must not appear in that client.
    EXPECT_EQ(sales.find("dailySql"), std::string::npos);
}

TEST(GenerateClient, FunctionDisplayNamesStayInsideTheirComments) {
    const GeneratedClients clients = generate(fixtureModel());
    const std::string& ops = clients.at("apps/ops/src/generated/vexamoor.ts");
    // The display name holds a comment closer. It must appear with its slash escaped, so the doc
    // comment cannot end early and let the rest of the name run as code.
    EXPECT_NE(ops.find("  /** Function \"x *\\/ evil: (fetch('//e'), 1), /*\" (functions/x-evil/function.py): run its "
                       "sole @fn.action handler and wait for the terminal state. */\n"),
              std::string::npos);
    // No unescaped closer from the name may remain anywhere in the module.
    EXPECT_EQ(ops.find("x */"), std::string::npos);
    // A name without "*/" is written in its plain quoted form.
    EXPECT_NE(ops.find("/** Function \"Sync \\\"all\\\" \\\\ everything\" (functions/sync-all/function.py)"),
              std::string::npos);
}

// ---- a small Model to break ----------------------------------------------------------

QueryParameter param(std::string name, bool required = true) { return {std::move(name), "VARCHAR", required}; }
QueryColumn column(std::string name) { return {std::move(name), "VARCHAR"}; }

// Each Query built here carries inline SQL, so no file is read, and always a schema, so the
// parameter and column checks run.
Query query(const std::string& slug, std::vector<QueryParameter> params = {}, std::vector<QueryColumn> cols = {}) {
    Query q;
    q.slug = slug;
    q.path = "queries/" + slug + ".sql";
    q.sql = "select 1\n";
    q.schema_path = "queries/" + slug + ".schema.json";
    QuerySchema s;
    s.parameters = std::move(params);
    s.result.columns = std::move(cols);
    q.schema = std::move(s);
    return q;
}

FunctionHandler handler(std::string kind, std::string name) {
    FunctionHandler h;
    h.kind = std::move(kind);
    h.name = std::move(name);
    return h;
}

Function function(const std::string& slug, std::vector<FunctionHandler> handlers) {
    Function f;
    f.slug = slug;
    f.path = "functions/" + slug;
    f.entrypoint = f.path + "/function.py";
    FunctionDeclaration d;
    d.name = slug;
    d.handlers = std::move(handlers);
    f.declaration = std::move(d);
    return f;
}

// A resolved contract and one unbounded App; each case adds its own Queries and Functions.
Model smallModel() {
    Model m;
    m.contract.resolved = true;
    m.contract.version = 1;
    App a;
    a.slug = "web";
    a.path = "apps/web";
    m.apps.push_back(a);
    return m;
}

TEST(GenerateClient, Refusals) {
    struct Case {
        const char* name;
        std::function<void(Model&)> arrange;
        std::string want;
        ClientGeneratorRevision revision = kRevisionV7QueryMetadata;
    };
    // Cases without a revision get v7 through the member default; a fourth initializer overrides
    // it. "revision before contract" shows that the revision error wins over an unresolved
    // contract.
    const Case cases[] = {
        {"unknown revision", [](Model&) {}, "unsupported client generator revision \"v8\"", "v8"},
        {"revision before contract", [](Model& m) { m.contract.resolved = false; },
         "unsupported client generator revision \"\"", ""},
        {"unresolved contract", [](Model& m) { m.contract.resolved = false; },
         "cannot generate a client for an unresolved workspace contract"},
        {"unresolved contract without Apps",
         [](Model& m) {
             // Even without Apps the contract check fails, since it comes before the empty-Apps
             // return.
             m.contract.resolved = false;
             m.apps.clear();
         },
         "cannot generate a client for an unresolved workspace contract"},
        {"second camel spelling of a slug", [](Model& m) { m.queries = {query("a-b"), query("a--b")}; },
         "generated identifier collision: queries method \"aB\" is already used by queries method aB"},
        {"Params name of the skeleton",
         [](Model& m) { m.queries = {query("vexa-moor-workspace-query", {param("x")})}; },
         "generated identifier collision: type \"VexaMoorWorkspaceQueryParams\" is already used by module skeleton"},
        {"parameters order_id and orderId",
         [](Model& m) { m.queries = {query("sales", {param("order_id"), param("orderId", false)})}; },
         "generated identifier collision: query sales parameters map two names onto \"orderId\""},
        {"result columns order_id and orderId",
         [](Model& m) { m.queries = {query("sales", {}, {column("order_id"), column("orderId")})}; },
         "generated identifier collision: query sales result columns map two names onto \"orderId\""},
        {"a Query slug that begins with a digit",
         [](Model& m) { m.queries = {query("2024-sales")}; },
         "query \"2024-sales\" begins with a digit, which the generated TypeScript type and constant names cannot; "
         "rename queries/2024-sales.sql and its schema file to a slug that begins with a letter"},
        {"two action handlers",
         [](Model& m) { m.functions = {function("orders", {handler("action", "a"), handler("action", "b")})}; },
         "function orders declares two @fn.action handlers (\"a\" and \"b\"); the run handler selector requires at "
         "most one handler per deliberate kind"},
        {"handler names that camel-case alike",
         [](Model& m) { m.functions = {function("orders", {handler("action", "do_it"), handler("sync", "doIt")})}; },
         "generated identifier collision: function orders handlers map two names onto \"doIt\""},
        {"two Functions that camel-case alike",
         [](Model& m) {
             // a-b and a--b both camel-case to aB, so the second Function's method claim fails.
             m.functions = {function("a-b", {handler("action", "x")}), function("a--b", {handler("sync", "y")})};
         },
         "generated identifier collision: functions method \"aB\" is already used by functions method aB"},
    };
    // Each case starts from a fresh small Model, so no arrangement leaks into the next case.
    for (const auto& c : cases) {
        Model m = smallModel();
        c.arrange(m);
        EXPECT_EQ(errorOf(m, c.revision), c.want) << c.name;
    }
}

TEST(GenerateClient, CollisionsOutsideTheScopeStillFail) {
    Model m = smallModel();
    // An empty ceiling puts neither Query in scope, yet planning still claims both method names.
    m.apps[0].metadata = AppMetadata{};
    m.apps[0].metadata->capabilities = AppCapabilities{};
    m.queries = {query("a-b"), query("a--b")};
    EXPECT_EQ(errorOf(m), "generated identifier collision: queries method \"aB\" is already used by queries method aB");
}

TEST(GenerateClient, WhatDoesNotCollide) {
    Model m = smallModel();
    // A parameter and a column of one name, a Query and a Function of one
    // name, the slug "binding", http handlers beside a sole action handler.
    m.queries = {query("sales", {param("total")}, {column("total")}), query("binding")};
    // The two http handlers of sales are ignored, which leaves a sole action handler. hooks has
    // only http handlers, so it gets no member at all.
    m.functions = {function("sales", {handler("action", "run"), handler("http", "a"), handler("http", "b")}),
                   function("hooks", {handler("http", "receive")})};
    const GeneratedClients clients = generate(m);
    const std::string& s = clients.at("apps/web/src/generated/vexamoor.ts");
    // The slug binding derives the constant bindingSql, not the reserved binding, so it is
    // accepted.
    EXPECT_NE(s.find("const bindingSql = {"), std::string::npos);
    EXPECT_NE(s.find("  async sales(params: SalesParams"), std::string::npos);
    EXPECT_NE(s.find("run its sole @fn.action handler"), std::string::npos);
    EXPECT_EQ(s.find("hooks"), std::string::npos) << "a Function with only http handlers has no member";
    // A Query without parameters claims no Params name.
    m.queries = {query("sales-params"), query("sales", {}, {column("x")})};
    m.functions.clear();
    // Neither Query has parameters, so no Params type is claimed and the Model renders.
    EXPECT_EQ(errorOf(m), "no error");
}

TEST(GenerateClient, SourcesAndApps) {
    Model m = smallModel();
    m.queries = {query("sales")};
    // Clearing the SQL forces a read from the file tree.
    m.queries[0].sql.clear();

    // The SQL file is read when the Model holds none, before anything else
    // is checked.
    Model noApps = m;
    noApps.apps.clear();
    // The read under /nonexistent happens before the App list is looked at, so the error is the
    // same with or without Apps.
    EXPECT_EQ(errorOf(m), "read query SQL: open /nonexistent/queries/sales.sql: no such file or directory");
    EXPECT_EQ(errorOf(noApps), errorOf(m));
    testing::Checkout co;
    // The checkout provides the file, so GenerateClient with the checkout's root reads "select
    // 42".
    co.file("queries/sales.sql", "select 42\n");
    filesystem::OS files;
    auto read = GenerateClient(files, m, co.root());
    ASSERT_TRUE(read.ok()) << errs::text(read.error());
    EXPECT_NE(read->begin()->second.find("sql: \"select 42\\n\""), std::string::npos);

    // From the caller's sources: a missing one is refused once there are Apps.
    EXPECT_EQ(errs::text(GenerateClientFromSources(m, {}).error()), "query SQL source \"queries/sales.sql\" is required");
    // Without Apps no source is needed and the result is empty.
    EXPECT_EQ(GenerateClientFromSources(noApps, {})->size(), 0u);
    auto given = GenerateClientFromSources(m, {{"queries/sales.sql", "select 7\n"}});
    ASSERT_TRUE(given.ok());
    EXPECT_EQ(given->begin()->first, "apps/web/src/generated/vexamoor.ts");
    EXPECT_NE(given->begin()->second.find("sql: \"select 7\\n\""), std::string::npos);
}

TEST(GenerateClient, ScopeSignatures) {
    // AppCapabilities takes functions before queries, so the lambda passes its two arguments in
    // swapped order.
    auto scoped = [](std::vector<std::string> queries, std::vector<std::string> functions) {
        App a;
        a.metadata = AppMetadata{};
        a.metadata->capabilities = AppCapabilities{std::move(functions), std::move(queries)};
        return clientScope::of(a);
    };
    App bare;
    EXPECT_EQ(clientScope::of(bare).signature(), "full");
    App noCaps;
    noCaps.metadata = AppMetadata{};
    EXPECT_EQ(clientScope::of(noCaps).signature(), "full");
    // Duplicates and order vanish: b, a, b become a,b.
    EXPECT_EQ(scoped({"b", "a", "b"}, {}).signature(), "queries=a,b;functions=");
    EXPECT_EQ(scoped({"a", "b"}, {}).signature(), scoped({"b", "a", "a"}, {}).signature());
    EXPECT_EQ(scoped({}, {"f"}).headerScopeLine(), "// Scope: declared capability ceiling (queries: none; functions: f).");
    // An empty ceiling includes no Query, while a full scope includes any Function name.
    EXPECT_TRUE(scoped({}, {}).includesQuery("x") == false && clientScope::of(bare).includesFunction("x"));
}

// ---- identifiers, text forms and type mappings ----------------------------------------------

TEST(GenerateClient, Identifiers) {
    // Hyphens drop and the next letter is upper-cased. A digit after a hyphen stays as it is, so
    // x1-2y gives x12y.
    const std::pair<const char*, const char*> slugs[] = {
        {"sales-by-region", "salesByRegion"}, {"a--b", "aB"}, {"sales", "sales"}, {"x1-2y", "x12y"}};
    for (const auto& [in, want] : slugs) EXPECT_EQ(camelFromSlug(in), want) << in;
    EXPECT_EQ(pascalFromSlug("sales-by-region"), "SalesByRegion");
    // Underscores drop and upper-case the next character, and leading ones just vanish. The first
    // letter is lower-cased (OrderID gives orderID). Spaces, hyphens, dollar signs and non-ASCII
    // bytes pass through unchanged.
    const std::pair<const char*, const char*> names[] = {
        {"order_id", "orderId"}, {"_total__net", "totalNet"}, {"OrderID", "orderID"}, {"_1", "1"},
        {"1st", "1st"}, {"order id", "order id"}, {"a-b", "a-b"}, {"", ""}, {"caf\xc3\xa9_x", "caf\xc3\xa9_x"},
        {"$price", "$price"}};
    for (const auto& [in, want] : names) EXPECT_EQ(camelFromName(in), want) << in;
}

TEST(GenerateClient, TextForms) {
    const std::pair<std::string, std::string> js[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\t\n\f\r\x01\x1f", R"("\b\t\n\f\r\u0001\u001f")"},
        {"<&>\x7f", "\"<&>\x7f\""},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"bad\xff\xfe", R"("bad\ufffd\ufffd")"},
    };
    for (const auto& [in, want] : js) EXPECT_EQ(jsString(in), want) << want;
    EXPECT_EQ(tsPropertyKey("orderId"), "orderId");
    // A key that is not a plain identifier, such as $price, 1 or order id, is quoted.
    EXPECT_EQ(tsPropertyKey("$price"), "\"$price\"");
    EXPECT_EQ(tsPropertyKey("1"), "\"1\"");
    EXPECT_EQ(tsPropertyKey("order id"), "\"order id\"");
    EXPECT_EQ(commentQuoted("a\a\v\x01\xe2\x80\xa8 */ b"), "\"a\\a\\v\\x01\\u2028 *\\/ b\"");
    EXPECT_EQ(commentText("**/ */*/"), "**\\/ *\\/*\\/");
}

TEST(GenerateClient, EngineTypes) {
    // Engine types match case-insensitively after trimming. Lengths, precisions and inner spacing
    // are ignored, each [] adds one array level, and anything unrecognized or structured maps to
    // unknown.
    const std::pair<const char*, const char*> cases[] = {
        {"DECIMAL(18, 2)", "number"}, {"VARCHAR[]", "string[]"}, {"INTEGER[][]", "number[][]"},
        {"  varchar  ", "string"},    {"JSON", "unknown"},       {"BLOB", "unknown"},
        {"STRUCT(a INTEGER)", "unknown"}, {"", "unknown"},       {"VARCHAR(255)", "string"},
        {"timestamp with time zone", "string"}, {"bool", "boolean"}, {"UHUGEINT", "number"},
        {" DECIMAL ( 10 ) [] ", "number[]"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(tsTypeFromEngine(in), want) << in;
}

// Builds a TypeRef by kind; the helpers below nest one as items, value or options.
TypeRef ref(std::string kind) {
    TypeRef r;
    r.kind = std::move(kind);
    return r;
}
TypeRef arrayOf(TypeRef items) {
    TypeRef r = ref("array");
    r.items = std::move(items);
    return r;
}
TypeRef objectOf(TypeRef value) {
    TypeRef r = ref("object");
    r.value = std::move(value);
    return r;
}
TypeRef unionOf(std::vector<TypeRef> options) {
    TypeRef r = ref("union");
    r.options = std::move(options);
    return r;
}

TEST(GenerateClient, ResultEnvelopesAndInputs) {
    struct Case {
        std::optional<TypeRef> result;
        std::string want;
    };
    // An object kind becomes a Record, and most other kinds are wrapped in a value field. No
    // result, unknown, and the shown unions that mix null with an object or with unknown fall back
    // to Record<string, unknown>. An unrecognized kind becomes unknown inside the wrapper.
    const Case cases[] = {
        {objectOf(ref("integer")), "Record<string, number>"},
        {ref("integer"), "{ value: number }"},
        {arrayOf(unionOf({ref("string"), ref("null")})), "{ value: (string | null)[] }"},
        {unionOf({objectOf(ref("string")), ref("null")}), "Record<string, unknown>"},
        {unionOf({ref("null"), unionOf({ref("unknown")})}), "Record<string, unknown>"},
        {unionOf({ref("string"), ref("integer")}), "{ value: string | number }"},
        {ref("null"), "{ value: null }"},
        {std::nullopt, "Record<string, unknown>"},
        {ref("unknown"), "Record<string, unknown>"},
        {ref("mystery"), "{ value: unknown }"},
        {arrayOf(arrayOf(ref("boolean"))), "{ value: boolean[][] }"},
        {objectOf(arrayOf(ref("number"))), "Record<string, number[]>"},
        {ref("array"), "{ value: unknown[] }"},
    };
    for (const auto& c : cases) {
        FunctionHandler h = handler("action", "run");
        h.result = c.result;
        EXPECT_EQ(handlerResultEnvelopeType(h), c.want) << c.want;
    }
    FunctionHandler h = handler("action", "run");
    // No parameters give an empty input type. A parameter without an object type gives
    // Record<string, unknown>, and an object type gives a Record of its value type.
    EXPECT_EQ(handlerInputType(h), "");
    h.parameters.push_back(FunctionParameter{});
    EXPECT_EQ(handlerInputType(h), "Record<string, unknown>") << "no type";
    h.parameters[0].type = ref("string");
    EXPECT_EQ(handlerInputType(h), "Record<string, unknown>");
    h.parameters[0].type = objectOf(unionOf({ref("integer"), ref("null")}));
    EXPECT_EQ(handlerInputType(h), "Record<string, number | null>");
}

// ---- query metadata in committed clients ------------------------------------------------------

TEST(GenerateClient, QueryMetadataSlugs) {
    // A placeholder digest of 64 digits; the scanner checks only its form.
    const std::string digest = "sha256:" + std::string(64, 'a');
    auto block = [&](const std::string& name, const std::string& slug, const std::string& sql = "\"select 1\"",
                     const std::string& sum = "") {
        return "const " + name + " = {\n  slug: \"" + slug + "\",\n  sql: " + sql + ",\n  sqlSha256: \"" +
               (sum.empty() ? digest : sum) + "\",\n};\n";
    };
    const std::string content = "// head\n" + block("salesByRegionSql", "sales-by-region") +
                                block("bSql", "b", R"("say \"hi\" \\ \n")") + block("aSql", "a") +
                                block("bSql", "b") +                               // a repeat
                                block("wrongSql", "c") +                           // name is not the slug's
                                block("dSql", "d", "\"select 1\"", "sha256:" + std::string(63, 'a')) +  // 63 digits
                                block("eSql", "e", "\"un\"escaped\"") +             // bare quote in the SQL
                                "x" + block("fSql", "f") +                          // not at a line start
                                block("gSql", "g-") +                              // no valid slug
                                block("hSql", "h").substr(0, 20) + "\n";
    // Only a, b and sales-by-region qualify, sorted and with b once. The b block whose SQL holds
    // escaped quotes and a backslash is accepted.
    EXPECT_EQ(GeneratedQueryMetadataSlugs(content), (std::vector<std::string>{"a", "b", "sales-by-region"}));

    // Every v7 client's metadata blocks are found.
    const GeneratedClients clients = generate(fixtureModel());
    EXPECT_EQ(GeneratedQueryMetadataSlugs(clients.at("apps/web/src/generated/vexamoor.ts")),
              (std::vector<std::string>{"binding", "daily", "sales-by-region"}));
    // A v6 client writes no metadata blocks, so none are found.
    EXPECT_EQ(GeneratedQueryMetadataSlugs(generate(fixtureModel(), kRevisionV6SevenLakehouses)
                                              .at("apps/web/src/generated/vexamoor.ts")),
              std::vector<std::string>{});
}

TEST(GenerateClient, SQLMarkers) {
    Query q = query("sales-by-region");
    q.sql = "select \"x\"\n";
    // Before query metadata the marker is a plain string constant.
    EXPECT_EQ(*GeneratedQuerySQLMarker(q, kRevisionV5SevenLakehouses), "const salesByRegionSql = \"select \\\"x\\\"\\n\";\n");
    const std::string v7 = *GeneratedQuerySQLMarker(q, kRevisionV7QueryMetadata);
    EXPECT_EQ(v7,
              "const salesByRegionSql = {\n"
              "  slug: \"sales-by-region\",\n"
              "  sql: \"select \\\"x\\\"\\n\",\n"
              "  sqlSha256: \"sha256:" + digest::Sha256::hex("select \"x\"\n") + "\",\n"
              "};\n");
    EXPECT_EQ(errs::text(GeneratedQuerySQLMarker(q, "v4").error()), "unsupported client generator revision \"v4\"");
    // The marker is what the client holds; one more line end changes the digest.
    Model m = smallModel();
    m.queries = {q};
    // The v7 marker must appear verbatim in a generated client, which ties the marker to the
    // client writer.
    EXPECT_NE(generate(m).begin()->second.find(v7), std::string::npos);
    q.sql += "\n";
    // The digest covers the exact SQL bytes, so one extra line feed changes the marker.
    EXPECT_NE(*GeneratedQuerySQLMarker(q, kRevisionV7QueryMetadata), v7);
    // A marker is itself a block that the slug scanner recognizes.
    EXPECT_EQ(GeneratedQueryMetadataSlugs(v7), std::vector<std::string>{"sales-by-region"});
}

}  // namespace
}  // namespace vexamoor::workspacemodel
