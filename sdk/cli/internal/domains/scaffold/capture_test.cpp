// query capture and query test preparation over real checkouts, the real
// file adapter and a recording Query function: the one transaction (schema,
// capability edit, clients), the App selection from sources, the refusals
// that leave the checkout and the temporary directory untouched, and the
// typed values of a captured Query.
#include <gtest/gtest.h>

#include <cstdlib>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/transaction_testutil.h"
#include "clierr/clierr.h"
#include "domains/generate/generate.h"
#include "domains/scaffold/capture.h"
#include "workspace-model/checkout_testing.h"

namespace vexamoor::scaffold {
namespace {

namespace fsutil = filesystem::testutil;
namespace wmt = workspacemodel::testing;
using V = json::Value;

// Points TMPDIR at a directory of the test's own while it lives.
class PrivateTmp {
public:
    // Saves TMPDIR and whether it was set before pointing it at dir_. dir_ is declared first, so
    // it already exists here.
    PrivateTmp() {
        const char* old = std::getenv("TMPDIR");
        if (old) old_ = old;
        had_ = old != nullptr;
        setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    // Restores or unsets TMPDIR. Members are destroyed after this body, so the variable is reset
    // before dir_ is removed.
    ~PrivateTmp() {
        if (had_) {
            setenv("TMPDIR", old_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    // Tests expect this to be empty after every capture, success or refusal, so a staging copy
    // left under TMPDIR fails them.
    std::vector<std::string> entries() const { return wmt::entries(dir_.path()); }

private:
    fsutil::TempDir dir_;
    std::string old_;
    bool had_ = false;
};

// Member order matters: files, ports, generation and svc are built from the members declared above
// them, and tmp is set before the constructor body runs Init.
struct Fixture {
    wmt::Checkout co;
    wmt::Machine machine;
    generate::FilesOf<filesystem::OS> files{machine.files};
    // An immediately invoked lambda lets the machine's ports be adjusted, with env cleared, before
    // generation and svc take them.
    workspacemodel::Ports ports = [this] {
        auto p = machine.ports();
        p.env = nullptr;
        return p;
    }();
    generate::Service generation{files, machine.files, ports};
    Service svc{files, machine.files, ports, generation};
    PrivateTmp tmp;

    // What the Query function was asked, and what it answers.
    std::vector<std::string> statements;
    // The default answer uses upper-case headers plus an extra "null" column, which captureColumns
    // ignores, and lower-case types that it normalises.
    ports::LakeQueryResult described;
    // When this error is set, the fake Query returns it instead of described.
    errs::Error queryError;

    Fixture() {
        auto init = svc.Init(ctx::Context::background(), Options{co.root(), false, ""});
        EXPECT_TRUE(init.ok()) << errs::text(init.error());
        described.Columns = {"COLUMN_NAME", "COLUMN_TYPE", "null"};
        described.Rows.push_back({V("name"), V("varchar"), V()});
        described.Rows.push_back({V("total"), V("decimal(18,2)"), V()});
    }
    // An ASSERT failing inside this void helper only returns from the helper, and gtest still
    // records the failure.
    void add(const std::string& kind, const std::string& slug) {
        auto r = svc.Add(ctx::Context::background(), kind, slug, Options{co.root(), false, ""});
        ASSERT_TRUE(r.ok()) << errs::text(r.error());
    }
    CaptureOptions options(const std::string& slug) {
        CaptureOptions o;
        o.Directory = co.root();
        o.Slug = slug;
        o.Lakehouses = {"sales"};
        // The fake records each statement with its first Lakehouse and a marker when params were
        // sent. at(0) relies on Capture refusing an empty Lakehouse list before it queries, which
        // the no-Lakehouse refusal case checks.
        o.Query = [this](const ctx::Context&, const std::string& sql, const std::vector<std::string>& lakehouses,
                         const std::map<std::string, json::Value>& params) -> errs::Result<ports::LakeQueryResult> {
            statements.push_back(sql + " @" + lakehouses.at(0) + (params.empty() ? "" : " with params"));
            if (queryError) return queryError;
            return described;
        };
        return o;
    }
    errs::Result<Result> capture(CaptureOptions o) { return svc.Capture(ctx::Context::background(), o); }
    std::string read(const std::string& rel) { return fsutil::read_file(co / rel); }
    // Snapshot of the whole checkout, compared before and after a refused capture.
    std::string tree() { return fsutil::describe(fsutil::full_tree_of(co.root())); }
};

template <class T>
std::string failure(const errs::Result<T>& r) {
    if (r.ok()) return "no error";
    return std::to_string(clierr::ExitCode(r.error())) + " " + errs::text(r.error());
}

// App metadata with an %ID% slot and a [capabilities] table whose queries array ends in a
// commented entry, used to test appending to the ceiling.
const char* const kCeiling = "[app]\nid = \"%ID%\"\n\n[capabilities]\nqueries = [\n    \"other\", # kept\n]\n";

// Finds the App's id in the resolved model; an unknown slug leaves the id empty. The 4 passed to
// replace is the length of "%ID%".
std::string withID(Fixture& f, const std::string& app) {
    auto m = f.co.resolve();
    std::string id;
    for (const auto& a : m->apps) {
        if (a.slug == app) id = a.id;
    }
    std::string out = kCeiling;
    out.replace(out.find("%ID%"), 4, id);
    return out;
}

// web imports the generated client and reads topCustomers, and its ceiling already lists "other".
// The SQL carries a commented $ignored, a trailing semicolon and a trailing line comment.
TEST(QueryCapture, WritesSchemaCeilingAndClientsInOneTransaction) {
    Fixture f;
    f.add("app", "web");
    f.add("app", "shop");
    f.add("query", "top-customers");
    f.add("query", "other");
    f.co.file("apps/web/vexamoor.toml", withID(f, "web"));
    f.co.file("apps/web/src/pages/Home.tsx",
              "import * as client from '../generated/vexamoor';\nexport const x = client.queries.topCustomers;\n");
    const std::string shopMeta = f.read("apps/shop/vexamoor.toml");
    f.co.file("queries/top-customers.sql",
              "-- top customers; $ignored\nSELECT name, total FROM c WHERE name ILIKE $q LIMIT $limit; -- end\n");

    auto r = f.capture(f.options("top-customers"));
    ASSERT_TRUE(r.ok()) << failure(r);
    // Only one statement is sent, a DESCRIBE. Its SQL has the placeholders cast to NULL and the
    // semicolon removed, and a newline is added before ")" so the trailing "-- end" cannot comment
    // out the closing parenthesis.
    EXPECT_EQ(f.statements,
              std::vector<std::string>{"DESCRIBE (-- top customers; $ignored\nSELECT name, total FROM c WHERE name ILIKE "
                                       "CAST(NULL AS VARCHAR) LIMIT CAST(NULL AS BIGINT) -- end\n\n) @sales"});
    EXPECT_EQ(f.read("queries/top-customers.schema.json"), R"json({
  "schemaVersion": 1,
  "generatedBy": "authorized introspection",
  "query": "top-customers",
  "parameters": [
    {
      "name": "q",
      "type": "VARCHAR",
      "required": true
    },
    {
      "name": "limit",
      "type": "BIGINT",
      "required": true
    }
  ],
  "result": {
    "columns": [
      {
        "name": "name",
        "type": "VARCHAR"
      },
      {
        "name": "total",
        "type": "DECIMAL(18,2)"
      }
    ]
  }
}
)json");
    // "top-customers" is appended after "other", and the "# kept" comment ends up after the new
    // last entry.
    EXPECT_NE(f.read("apps/web/vexamoor.toml").find("queries = [\n    \"other\",\n    \"top-customers\", # kept\n]"),
              std::string::npos)
        << f.read("apps/web/vexamoor.toml");
    EXPECT_EQ(f.read("apps/shop/vexamoor.toml"), shopMeta);
    EXPECT_NE(f.read("apps/web/src/generated/vexamoor.ts").find("topCustomers"), std::string::npos);
    EXPECT_EQ(r->kind, "query");
    EXPECT_EQ(r->slug, "top-customers");
    EXPECT_TRUE(r->applied);
    EXPECT_TRUE(r->ready);
    std::vector<std::string> params;
    for (const auto& p : r->parameters) params.push_back(p.name + " " + p.type + " " + p.evidence);
    EXPECT_EQ(params, (std::vector<std::string>{"q VARCHAR ILIKE $q",
                                                "limit BIGINT LIMIT $limit"}));
    // web is chosen because its source calls queries.topCustomers.
    EXPECT_EQ(r->next_steps,
              (std::vector<std::string>{"Call queries.topCustomers from apps/web; the generated client is current.",
                                        "Time it with `vexamoor query test top-customers --repeat 20`."}));
    std::string changed;
    for (const auto& c : r->changes) changed += c.action + " " + c.path + "\n";
    // Both Apps' generated clients are reported as updated, although only web's ceiling changes;
    // the entries come in path order.
    EXPECT_EQ(changed,
              "update apps/shop/src/generated/vexamoor.ts\nupdate apps/web/src/generated/vexamoor.ts\n"
              "update apps/web/vexamoor.toml\nupdate queries/top-customers.schema.json\n");
    EXPECT_EQ(f.tmp.entries(), std::vector<std::string>{}) << "the staging copy survived";

    // Captured again: the committed schema types the parameters, nothing changes.
    auto again = f.capture(f.options("top-customers"));
    ASSERT_TRUE(again.ok()) << failure(again);
    for (const auto& c : again->changes) EXPECT_EQ(c.action, "unchanged") << c.path;
    EXPECT_EQ(again->parameters.at(0).evidence, "committed schema");

    // query test's preparation of the captured Query.
    auto prepared = f.svc.PrepareNamedQuery(ctx::Context::background(), f.co.root(), "top-customers",
                                            {"limit=1", "q= shoes ", "limit= 2"});
    ASSERT_TRUE(prepared.ok()) << failure(prepared);
    EXPECT_EQ(prepared->SQL, f.read("queries/top-customers.sql"));
    EXPECT_EQ(json::write(prepared->Params.at("limit")), "2");
    EXPECT_EQ(json::write(prepared->Params.at("q")), "\" shoes \"");
}

// References inside a comment, under generated/, or in an .mts file do not count as calling the
// Query, so no App is selected and the first step suggests --app.
TEST(QueryCapture, AppSelection) {
    {
        // Two Apps, neither calling the Query, the call only in a comment.
        Fixture f;
        f.add("app", "web");
        f.add("app", "shop");
        f.add("query", "daily");
        f.co.file("apps/web/src/App.tsx", "import { queries } from '@/generated/vexamoor';\n// queries.daily()\n");
        f.co.file("apps/web/src/generated/extra.ts", "import { queries } from '@/generated/vexamoor'; queries.daily");
        f.co.file("apps/web/src/x.mts", "import { queries } from '@/generated/vexamoor'; queries.daily");
        auto r = f.capture(f.options("daily"));
        ASSERT_TRUE(r.ok()) << failure(r);
        EXPECT_EQ(r->next_steps,
                  (std::vector<std::string>{
                      "No App declares daily yet; rerun with --app <slug> to add it to an App's capability ceiling.",
                      "Time it with `vexamoor query test daily --repeat 20`."}));
        auto web = f.svc.appUsesGeneratedQuery(f.co.root(), "daily", f.co.resolve()->apps.at(1));
        ASSERT_TRUE(web.ok());
        EXPECT_FALSE(*web);

        // Named with --app: listed, and its metadata without a table left alone.
        const std::string before = f.read("apps/shop/vexamoor.toml");
        auto o = f.options("daily");
        // A repeated --app is tolerated. shop's metadata has no [capabilities] table and is left
        // untouched, yet shop is still the one named in the next step.
        o.Apps = {"shop", "shop"};
        auto named = f.capture(o);
        ASSERT_TRUE(named.ok()) << failure(named);
        EXPECT_EQ(named->next_steps.at(0), "Call queries.daily from apps/shop; the generated client is current.");
        EXPECT_EQ(f.read("apps/shop/vexamoor.toml"), before);

        // An invalid App slug fails with code 2, and a well-formed slug naming no App fails with
        // code 4.
        for (const auto& [app, want] : std::vector<std::pair<std::string, std::string>>{
                 {"Web", "2 app name \"Web\" is not a valid slug (lowercase letters, digits, and interior hyphens; "
                         "at most 64 characters)"},
                 {"nope", "4 --app nope does not name an App in this Workspace"}}) {
            auto bad = f.options("daily");
            bad.Apps = {app};
            EXPECT_EQ(failure(f.capture(bad)), want);
        }
    }
    {
        // No Apps at all: only the timing line.
        Fixture f;
        f.add("query", "daily");
        auto r = f.capture(f.options("daily"));
        ASSERT_TRUE(r.ok()) << failure(r);
        EXPECT_EQ(r->next_steps, std::vector<std::string>{"Time it with `vexamoor query test daily --repeat 20`."});
    }
    {
        // The sole App is selected.
        Fixture f;
        f.add("app", "web");
        f.add("query", "daily");
        auto r = f.capture(f.options("daily"));
        ASSERT_TRUE(r.ok()) << failure(r);
        EXPECT_EQ(r->next_steps.at(0), "Call queries.daily from apps/web; the generated client is current.");
    }
}

// Each case starts from a fresh checkout with web, daily and other, applies its setup and expects
// an error prefix. The tree and the private temporary directory must be unchanged afterwards.
TEST(QueryCapture, RefusalsWriteNothing) {
    struct Case {
        std::string label;
        std::function<void(Fixture&, CaptureOptions&)> setup;
        std::string want;
    };
    const std::string slugMessage =
        " is not a valid slug (lowercase letters, digits, and interior hyphens; at most 64 characters)";
    const Case cases[] = {
        {"bad slug", [](Fixture&, CaptureOptions& o) { o.Slug = "a_b"; }, "2 query name \"a_b\"" + slugMessage},
        {"65 characters", [](Fixture&, CaptureOptions& o) { o.Slug = std::string(65, 'a'); },
         "2 query name \"" + std::string(65, 'a') + "\"" + slugMessage},
        {"no Lakehouse, checked before the root",
         [](Fixture&, CaptureOptions& o) {
             // Directory "/" would fail with code 4, so the code-2 message shows the Lakehouse
             // check runs first.
             o.Lakehouses.clear();
             o.Directory = "/";
         },
         "2 query capture requires at least one --lakehouse"},
        {"outside a checkout", [](Fixture&, CaptureOptions& o) { o.Directory = "/"; },
         "4 not inside a Workspace checkout; run `vexamoor workspace init` first"},
        {"an error elsewhere", [](Fixture& f, CaptureOptions&) { f.co.remove("queries/other.schema.json"); },
         "2 Workspace has error diagnostics: query_schema_missing queries/other.sql"},
        {"no SQL", [](Fixture&, CaptureOptions& o) { o.Slug = "absent"; },
         "4 read queries/absent.sql: open " /* the adapter's text follows */},
        {"uninferable", [](Fixture& f, CaptureOptions&) { f.co.file("queries/daily.sql", "SELECT $foo\n"); },
         "2 cannot infer a safe type for $foo; pass --param foo=TYPE"},
        {"the platform fails",
         [](Fixture& f, CaptureOptions&) { f.queryError = clierr::NewPublic(6, "request timed out"); },
         "6 introspect named Query through authorized Lake Query API: request timed out"},
        {"bad description", [](Fixture& f, CaptureOptions&) { f.described.Rows.push_back({V("name"), V("INT"), V()}); },
         "2 Query introspection returned unsupported column type \"INT\""},
        {"a ceiling written inline",
         [](Fixture& f, CaptureOptions&) {
             std::string meta = f.read("apps/web/vexamoor.toml");
             // An inline capabilities table in front of the metadata is refused rather than
             // edited.
             f.co.file("apps/web/vexamoor.toml", "capabilities = { queries = [] }\n" + meta);
         },
         "2 cannot safely append \"daily\" to apps/web/vexamoor.toml: its capability ceiling is not written as a "
         "[capabilities] table"},
        {"a symlinked root package.json",
         [](Fixture& f, CaptureOptions&) {
             // package.json is replaced by a symlink to a copy, which staging refuses to follow.
             f.co.file("real.json", f.read("package.json"));
             f.co.remove("package.json");
             f.co.link(f.co / "real.json", "package.json");
         },
         "2 refusing to stage symlinked Workspace model input package.json"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.add("app", "web");
        f.add("query", "daily");
        f.add("query", "other");
        auto o = f.options("daily");
        c.setup(f, o);
        const std::string before = f.tree();
        const std::string got = failure(f.capture(o));
        // A prefix comparison, so cases can leave off text they do not control.
        EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.label << ": " << got;
        EXPECT_EQ(f.tree(), before) << c.label;
        EXPECT_EQ(f.tmp.entries(), std::vector<std::string>{}) << c.label;
    }
}

// A Query made by hand under a slug the generated client cannot name is
// refused as add query refuses it, even with no App whose client would be
// regenerated: nothing is asked of the platform and nothing is written.
TEST(QueryCapture, RefusesASlugTheClientCannotName) {
    // The slug is refused before the platform is asked anything, with no App present.
    Fixture f;
    f.co.file("queries/9lives.sql", "SELECT name, total FROM customers\n");
    const std::string before = f.tree();
    EXPECT_EQ(failure(f.capture(f.options("9lives"))),
              "2 query \"9lives\" begins with a digit, which the generated TypeScript type and constant names cannot; "
              "rename queries/9lives.sql and its schema file to a slug that begins with a letter");
    EXPECT_EQ(f.statements, std::vector<std::string>{});
    EXPECT_EQ(f.tree(), before);
    EXPECT_EQ(f.tmp.entries(), std::vector<std::string>{});
}

TEST(QueryCapture, ToleratesOnlyItsOwnSchemaProblems) {
    // A missing or unparseable schema of the Query being captured does not block capture, and a
    // fresh schema is written.
    for (const std::string broken : {"missing", "invalid"}) {
        Fixture f;
        f.add("query", "daily");
        if (broken == "missing") {
            f.co.remove("queries/daily.schema.json");
        } else {
            f.co.file("queries/daily.schema.json", "{not json");
        }
        auto r = f.capture(f.options("daily"));
        ASSERT_TRUE(r.ok()) << broken << ": " << failure(r);
        EXPECT_TRUE(r->ready);
        EXPECT_NE(f.read("queries/daily.schema.json").find("\"generatedBy\": \"authorized introspection\""),
                  std::string::npos);
    }
}

// search's schema marks q as not required, yet the failure cases show a value is still demanded
// for every parameter. draft lacks a schema, and broken.sql is an unrelated error that preparation
// ignores.
TEST(QueryTestPreparation, Failures) {
    Fixture f;
    f.add("query", "search");
    f.co.file("queries/search.sql", "SELECT * FROM t WHERE name ILIKE $q LIMIT $limit\n");
    f.co.file("queries/search.schema.json",
              R"({"schemaVersion":1,"generatedBy":"x","query":"search","parameters":[)"
              R"({"name":"limit","type":"BIGINT","required":true},{"name":"q","type":"VARCHAR","required":false}],)"
              R"("result":{"columns":[{"name":"a","type":"TEXT"}]}})");
    f.add("query", "draft");
    f.co.remove("queries/draft.schema.json");
    // An error elsewhere does not matter.
    f.co.file("queries/broken.sql", "SELECT 1\n");

    const struct {
        std::string slug;
        std::vector<std::string> params;
        std::string want;
    } cases[] = {
        {"search", {"limit=20", "q=shoes"}, "limit=20 q=\"shoes\""},
        {"search", {"limit= 20 ", "q="}, "limit=20 q=\"\""},
        {"search", {"limit=20.5", "q=x"}, "2 --param limit: \"20.5\" is not a BIGINT"},
        {"search", {"limit=20"}, "2 query test search needs a value for every parameter; pass --param q=<VARCHAR>"},
        {"search", {}, "2 query test search needs a value for every parameter; pass --param limit=<BIGINT> "
                       "--param q=<VARCHAR>"},
        {"search", {"limit=1", "q=a", "other=1"}, "2 --param other is not a parameter of named Query search"},
        {"search", {"1x=5"}, "2 --param must be name=VALUE"},
        {"search", {"limit"}, "2 --param must be name=VALUE"},
        {"draft", {}, "2 named Query draft is not ready: query_schema_missing named Query has no committed schema "
                      "file queries/draft.schema.json; run `vexamoor query capture draft` first"},
        {"absent", {}, "4 no named Query absent in this Workspace (expected queries/absent.sql)"},
        {"Absent", {}, "2 query name \"Absent\" is not a valid slug (lowercase letters, digits, and interior "
                       "hyphens; at most 64 characters)"},
    };
    for (const auto& c : cases) {
        auto r = f.svc.PrepareNamedQuery(ctx::Context::background(), f.co.root(), c.slug, c.params);
        std::string got;
        if (r.ok()) {
            // Joins "name=<json>" pairs in the order Params yields them, so the expected strings
            // pin that order.
            for (const auto& [name, value] : r->Params) got += (got.empty() ? "" : " ") + name + "=" + json::write(value);
        } else {
            got = failure(r);
        }
        EXPECT_EQ(got, c.want) << c.slug;
    }
    // Preparation also requires a checkout and fails with code 4 outside one.
    auto outside = f.svc.PrepareNamedQuery(ctx::Context::background(), "/", "search", {});
    EXPECT_EQ(failure(outside), "4 not inside a Workspace checkout; run `vexamoor workspace init` first");
}

}  // namespace
}  // namespace vexamoor::scaffold
