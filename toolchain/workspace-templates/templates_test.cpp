// The starter templates: rendering, slugs and identifiers, the App project's
// ranges against its lockfile, and the Function starter read back by the real
// declaration extractor.
#include "workspace-templates/templates.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

#include "json/record.h"
#include "workspace-bootstrap/bootstrap.h"
#include "workspace-model/checkout_testing.h"

namespace vexamoor::workspacetemplates {
namespace {

namespace wmt = workspacemodel::testing;

constexpr std::string_view kID = "0b7c6a52-2f49-4d36-9f55-0c1f6b1ddc2e";

// Returns the Result's error, or a default Error when the call succeeded, so the refusal table can
// hold every case as one type; a call that wrongly succeeds then fails the ASSERT_TRUE in the loop
// instead of having its missing error read.
template <class T>
errs::Error errorOf(const errs::Result<T>& r) {
    return r.ok() ? errs::Error() : r.error();
}

// The text rules every rendered file must meet: non-empty, ends in a line feed, has no tabs or
// carriage returns, has no leftover "__VEXAMOOR_" placeholder, and its path has lost the ".tmpl"
// suffix; each check streams the path so a failure names the file.
void expectCleanText(const File& f) {
    EXPECT_FALSE(f.Content.empty()) << f.Path;
    EXPECT_EQ(f.Content.back(), '\n') << f.Path;
    EXPECT_EQ(f.Content.find('\t'), std::string::npos) << f.Path;
    EXPECT_EQ(f.Content.find('\r'), std::string::npos) << f.Path;
    EXPECT_EQ(f.Content.find("__VEXAMOOR_"), std::string::npos) << f.Path;
    EXPECT_FALSE(f.Path.ends_with(".tmpl")) << f.Path;
}

// Passing "" exercises the empty-name case, which ParseAppTemplate treats as "blank".
TEST(Templates, BlankAppRendersTenCleanFilesCarryingSlugAndID) {
    auto files = AppWithIDTemplate("sales", kID, "");
    ASSERT_TRUE(files.ok()) << errs::text(files.error());
    std::vector<std::string> paths;
    for (const auto& f : *files) {
        paths.push_back(f.Path);
        expectCleanText(f);
    }
    // The exact vector checks both the count of ten and the sorted-by-path order the header
    // promises for App files.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "apps/sales/components.json", "apps/sales/index.html", "apps/sales/package.json",
                         "apps/sales/src/main.tsx", "apps/sales/src/routes.tsx", "apps/sales/src/styles.css",
                         "apps/sales/src/vite-env.d.ts", "apps/sales/tsconfig.json", "apps/sales/vexamoor.toml",
                         "apps/sales/vite.config.ts"}));
    for (const auto& f : *files) {
        if (f.Path == "apps/sales/vexamoor.toml") {
            // The only live key is [app] id.
            std::vector<std::string> live;
            // Splits the content on line feeds and keeps lines that are neither blank, comments
            // nor table headers; a final line with no line feed would be skipped, which
            // expectCleanText above already rules out.
            size_t pos = 0;
            for (size_t nl; (nl = f.Content.find('\n', pos)) != std::string::npos; pos = nl + 1) {
                const std::string line = f.Content.substr(pos, nl - pos);
                if (!line.empty() && line[0] != '#' && line[0] != '[') live.push_back(line);
            }
            EXPECT_EQ(live, std::vector<std::string>{"id = \"" + std::string(kID) + "\""});
        }
        if (f.Path == "apps/sales/package.json") {
            // The package name comes from the slug: "sales" renders as "@vexamoor/app-sales".
            EXPECT_NE(f.Content.find("\"@vexamoor/app-sales\""), std::string::npos);
        }
    }
}

// The whole embedded tree, every placeholder filled: each file is clean text.
TEST(Templates, EveryEmbeddedFileIsCleanTextAfterRendering) {
    const auto files = AllTemplateFiles();
    std::set<std::string> dirs;
    for (const auto& f : files) {
        expectCleanText(f);
        // Keeps the path up to the first '/' after "templates/", e.g. "templates/app/src/main.tsx"
        // searches from index 10, finds '/' at 13 and yields "templates/app".
        dirs.insert(f.Path.substr(0, f.Path.find('/', std::string("templates/").size())));
    }
    // Adding or removing any embedded template file changes this count of 40 across the nine
    // directories below.
    EXPECT_EQ(files.size(), 40u);
    EXPECT_EQ(dirs, (std::set<std::string>{"templates/app", "templates/app-project", "templates/app-query",
                                           "templates/app-template", "templates/app-template-dashboard",
                                           "templates/app-template-detail", "templates/app-template-list",
                                           "templates/function", "templates/query"}));
}

// Indexes files by path; if two files shared a path, the later content would win.
std::map<std::string, std::string> byPath(const std::vector<File>& files) {
    std::map<std::string, std::string> out;
    for (const auto& f : files) out[f.Path] = f.Content;
    return out;
}

// The three templated Apps: 25 clean files each, the blank App's seven shared
// files replaced, and nothing but src/routes.tsx telling them apart.
TEST(Templates, TemplatedAppsOverlayTheBlankApp) {
    const std::string p = "apps/shop/";
    auto blank = AppWithIDTemplate("shop", kID, "blank");
    ASSERT_TRUE(blank.ok());
    const auto blankFiles = byPath(*blank);
    std::map<std::string, std::map<std::string, std::string>> variants;
    for (const char* name : {"dashboard", "list", "detail"}) {
        auto files = AppWithIDTemplate("shop", kID, name);
        ASSERT_TRUE(files.ok()) << name << ": " << errs::text(files.error());
        // Each templated App has 25 files: the blank App's ten paths plus its own extra files.
        ASSERT_EQ(files->size(), 25u) << name;
        // Paths must all sit under apps/shop/ and strictly increase, which proves sorted order and
        // no duplicate paths.
        for (size_t i = 0; i < files->size(); ++i) {
            expectCleanText((*files)[i]);
            EXPECT_TRUE((*files)[i].Path.starts_with(p)) << (*files)[i].Path;
            if (i > 0) {
                EXPECT_LT((*files)[i - 1].Path, (*files)[i].Path);
            }
        }
        variants[name] = byPath(*files);
        // Every blank-App path must survive in the variant, either kept or replaced.
        for (const auto& [path, content] : blankFiles) {
            ASSERT_TRUE(variants[name].count(path)) << name << " " << path;
        }
    }
    auto& detail = variants["detail"];
    EXPECT_TRUE(detail.count(p + ".gitignore"));
    EXPECT_TRUE(detail.count(p + "src/lib/vexamoor.ts"));
    EXPECT_NE(detail[p + "src/routes.tsx"].find("\"Record detail\""), std::string::npos);
    EXPECT_NE(variants["list"][p + "src/routes.tsx"].find("PAGE_SIZE = 20"), std::string::npos);
    EXPECT_NE(variants["dashboard"][p + "src/routes.tsx"].find("Key figures"), std::string::npos);
    // Replaced and kept files of the blank App.
    for (const char* file : {"components.json", "vexamoor.toml", "package.json", "vite.config.ts", "src/main.tsx",
                             "src/styles.css", "src/vite-env.d.ts", "src/routes.tsx"}) {
        // These eight of the blank App's ten files are replaced in the detail App; the two below
        // are kept byte for byte.
        EXPECT_NE(detail[p + file], blankFiles.at(p + file)) << file;
    }
    for (const char* file : {"index.html", "tsconfig.json"}) EXPECT_EQ(detail[p + file], blankFiles.at(p + file));
    // Compared file by file against the list App, only the shell header differs (routes.tsx is
    // skipped above), so the templates share everything else.
    for (const auto& [path, content] : detail) {
        if (path == p + "src/routes.tsx") continue;
        // The template name shows in the shell's header only.
        const bool shell = path == p + "src/components/app-shell.tsx";
        EXPECT_EQ(shell, content != variants["list"][path]) << path;
    }
    // The placeholders reached the binding, the hook, the shell and the metadata.
    EXPECT_NE(detail[p + "src/lib/vexamoor.ts"].find("const APP_SLUG = \"shop\";"), std::string::npos);
    // The hook calls the derived Query "shop-records" under the camel-cased name shopRecords.
    EXPECT_NE(detail[p + "src/lib/records.ts"].find("queries.shopRecords("), std::string::npos);
    EXPECT_NE(detail[p + "src/components/app-shell.tsx"].find("detail template"), std::string::npos);
    // The title is the slug itself, written on the line right after the id.
    EXPECT_NE(detail[p + "vexamoor.toml"].find("id = \"" + std::string(kID) + "\"\ntitle = \"shop\"\n"),
              std::string::npos);
    // The App declares no Functions and exactly its derived Query as a capability.
    EXPECT_NE(detail[p + "vexamoor.toml"].find("[capabilities]\nfunctions = []\nqueries = [\"shop-records\"]\n"),
              std::string::npos);
}

// A templated App declares the root App project's dependencies with the same
// ranges, so the root install serves its build.
TEST(Templates, TemplatedAppDependenciesEqualTheAppProjects) {
    // Only routes.tsx and the shell differ between variants, so checking the list App's
    // package.json covers all three.
    auto app = AppWithIDTemplate("shop", kID, "list");
    auto project = AppProject();
    ASSERT_TRUE(app.ok() && project.ok());
    auto appManifest = json::parse(byPath(*app)["apps/shop/package.json"]);
    // Index 0 is the root package.json; the lockfile test below pins that order.
    auto rootManifest = json::parse((*project)[0].Content);
    ASSERT_TRUE(appManifest.ok() && rootManifest.ok());
    for (const char* group : {"dependencies", "devDependencies"}) {
        const json::Value* a = appManifest->find(group);
        const json::Value* r = rootManifest->find(group);
        ASSERT_TRUE(a && r) << group;
        // Compact JSON makes the comparison ignore whitespace, but names, ranges and key order
        // must all be equal.
        EXPECT_EQ(json::compact(*a), json::compact(*r)) << group;
    }
}

// The derived Query: SQL then schema; the SQL's parameters and selected
// columns are the schema's.
TEST(Templates, DerivedQueryMatchesItsSchema) {
    auto files = AppTemplateQuery("shop");
    ASSERT_TRUE(files.ok()) << errs::text(files.error());
    ASSERT_EQ(files->size(), 2u);
    const File& sql = (*files)[0];
    const File& schema = (*files)[1];
    EXPECT_EQ(sql.Path, "queries/shop-records.sql");
    EXPECT_EQ(schema.Path, "queries/shop-records.schema.json");
    expectCleanText(sql);
    expectCleanText(schema);
    EXPECT_TRUE(sql.Content.starts_with("-- Query: shop-records\n"));
    // The exact text pins two-space indentation, parameter order filter, offset, limit, the column
    // order and the final line feed.
    EXPECT_EQ(schema.Content,
              "{\n  \"schemaVersion\": 1,\n  \"generatedBy\": \"vexamoor add app --template\",\n"
              "  \"query\": \"shop-records\",\n  \"parameters\": [\n"
              "    {\n      \"name\": \"filter\",\n      \"type\": \"VARCHAR\",\n      \"required\": true\n    },\n"
              "    {\n      \"name\": \"offset\",\n      \"type\": \"INTEGER\",\n      \"required\": true\n    },\n"
              "    {\n      \"name\": \"limit\",\n      \"type\": \"INTEGER\",\n      \"required\": true\n    }\n"
              "  ],\n  \"result\": {\n    \"columns\": [\n"
              "      {\n        \"name\": \"record_id\",\n        \"type\": \"INTEGER\"\n      },\n"
              "      {\n        \"name\": \"record_name\",\n        \"type\": \"VARCHAR\"\n      },\n"
              "      {\n        \"name\": \"status\",\n        \"type\": \"VARCHAR\"\n      },\n"
              "      {\n        \"name\": \"amount\",\n        \"type\": \"DECIMAL(12,2)\"\n      },\n"
              "      {\n        \"name\": \"total_count\",\n        \"type\": \"BIGINT\"\n      }\n"
              "    ]\n  }\n}\n");
    // The final SELECT lists the five columns in schema order, and every
    // placeholder the SQL uses is a schema parameter.
    const std::string& text = sql.Content;
    // rfind picks the last "\nSELECT\n", so any earlier SELECT in the SQL is not the one checked.
    const size_t select = text.rfind("\nSELECT\n");
    ASSERT_NE(select, std::string::npos);
    // Each column is searched from the previous match, so the five must appear in this order; the
    // trailing commas and "AS total_count\n" keep a name from matching inside a longer one.
    size_t at = select;
    for (const char* column : {"record_id,", "record_name,", "status,", "amount,", "AS total_count\n"}) {
        const size_t next = text.find(column, at);
        ASSERT_NE(next, std::string::npos) << column;
        at = next;
    }
    std::set<std::string> used;
    // Collects the identifier after every '$', e.g. "$offset" gives "offset"; a bare '$' would add
    // "" and fail the comparison, and the set counts repeated uses once.
    for (size_t d = text.find('$'); d != std::string::npos; d = text.find('$', d + 1)) {
        size_t end = d + 1;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
        used.insert(text.substr(d + 1, end - d - 1));
    }
    EXPECT_EQ(used, (std::set<std::string>{"filter", "limit", "offset"}));
    EXPECT_NE(text.find("range(1, 101)"), std::string::npos);
    EXPECT_NE(text.find("'Record ' || lpad("), std::string::npos);

    // 57 characters plus "-records" (8) make 65, one over the 64-byte slug limit, so the derived
    // Query is refused.
    EXPECT_TRUE(AppTemplateQuery(std::string(57, 'a')).error());
}

TEST(Templates, RefusalsCarryTheTemplateLayerText) {
    struct Case {
        const char* name;
        errs::Error got;
        std::string want;
    };
    // 57 bytes is a valid App slug but too long once "-records" is appended.
    const std::string long57(57, 'a');
    const Case cases[] = {
        {"capitalised template", errorOf(AppWithIDTemplate("a", kID, "Dashboard")),
         "unknown App template \"Dashboard\"; choose blank, dashboard, list, or detail"},
        {"upper-case id", errorOf(AppWithIDTemplate("a", "0B7C6A52-2F49-4D36-9F55-0C1F6B1DDC2E", "blank")),
         "app id \"0B7C6A52-2F49-4D36-9F55-0C1F6B1DDC2E\" must be a canonical UUID"},
        {"braced id", errorOf(AppWithIDTemplate("a", "{" + std::string(kID) + "}", "blank")),
         "app id \"{" + std::string(kID) + "}\" must be a canonical UUID"},
        {"trailing hyphen", errorOf(AppWithIDTemplate("a-", kID, "blank")),
         "app name \"a-\" is not a valid slug (lowercase letters, digits, and interior hyphens; at most 64 "
         "characters)"},
        {"65 bytes", errorOf(Query(std::string(65, 'q'))),
         "query name \"" + std::string(65, 'q') +
             "\" is not a valid slug (lowercase letters, digits, and interior hyphens; at most 64 characters)"},
        {"derived slug too long", errorOf(AppWithIDTemplate(long57, kID, "list")),
         "App template needs a valid derived Query slug: query name \"" + long57 +
             "-records\" is not a valid slug (lowercase letters, digits, and interior hyphens; at most 64 "
             "characters)"},
        {"empty contract-2 function id", errorOf(FunctionWithID("f", "")), "function id \"\" must be a canonical UUID"},
        {"underscore", errorOf(FunctionV1("a_b")),
         "function name \"a_b\" is not a valid slug (lowercase letters, digits, and interior hyphens; at most 64 "
         "characters)"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.got) << c.name;
        EXPECT_EQ(errs::text(c.got), c.want) << c.name;
    }
    // The blank template derives no Query, so the 57-byte slug passes here although "list" refuses
    // it above.
    EXPECT_TRUE(AppWithIDTemplate(long57, kID, "blank").ok());
    // 56 + 8 = 64, exactly the limit, so the derived slug is accepted.
    EXPECT_TRUE(AppWithIDTemplate(std::string(56, 'a'), kID, "list").ok());
    // The limit is inclusive, hyphens may be doubled as long as they are interior, and a single
    // digit is a whole slug.
    EXPECT_TRUE(Query(std::string(64, 'q')).ok());
    EXPECT_TRUE(Query("a--b").ok());
    EXPECT_TRUE(Query("7").ok());
}

TEST(Templates, PythonIdentifiers) {
    const std::pair<const char*, const char*> cases[] = {
        {"send-mail", "send_mail"}, {"class", "fn_class"},   {"match", "fn_match"},
        {"type", "fn_type"},         {"9lives", "fn_9lives"}, {"import-data", "import_data"},
        {"none", "none"},
    };
    // Only the reserved words listed get the prefix: "none" stays as it is, while "match" and
    // "type" become fn_match and fn_type, as does "9lives" for its leading digit.
    for (const auto& [slug, want] : cases) EXPECT_EQ(pythonIdentifier(slug), want) << slug;
}

TEST(Templates, QuerySchemaAndFile) {
    // The "add query" schema has no parameters and one INTEGER column, matching the "SELECT 1 AS
    // example_value" the SQL file ends with.
    auto schema = QueryScaffoldSchema("sales");
    ASSERT_TRUE(schema.ok());
    EXPECT_EQ(*schema,
              "{\n  \"schemaVersion\": 1,\n  \"generatedBy\": \"vexamoor add query\",\n  \"query\": \"sales\",\n"
              "  \"parameters\": [],\n  \"result\": {\n    \"columns\": [\n      {\n        \"name\": "
              "\"example_value\",\n        \"type\": \"INTEGER\"\n      }\n    ]\n  }\n}\n");
    auto sql = Query("sales");
    ASSERT_TRUE(sql.ok());
    EXPECT_EQ(sql->Path, "queries/sales.sql");
    expectCleanText(*sql);
    EXPECT_TRUE(sql->Content.ends_with("SELECT 1 AS example_value;\n"));
}

// The root project declares every dependency of the templated App with the
// same range, and its lockfile's importer specifiers equal those ranges.
TEST(Templates, AppProjectRangesMatchItsLockfile) {
    auto files = AppProject();
    ASSERT_TRUE(files.ok());
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].Path, "package.json");
    EXPECT_EQ((*files)[1].Path, "pnpm-lock.yaml");
    for (const auto& f : *files) expectCleanText(f);
    auto manifest = json::parse((*files)[0].Content);
    ASSERT_TRUE(manifest.ok());
    const std::string& lock = (*files)[1].Content;
    size_t count = 0;
    for (const char* group : {"dependencies", "devDependencies"}) {
        const json::Value* deps = manifest->find(group);
        ASSERT_TRUE(deps && deps->is_object()) << group;
        // Finds the group's header at the importer's four-space indent; each entry below is then
        // searched from that point onward.
        const size_t at = lock.find("    " + std::string(group) + ":\n");
        ASSERT_NE(at, std::string::npos) << group;
        for (const auto& m : deps->as_object()) {
            // Scoped names start with '@' and are single-quoted as YAML keys, so "@scope/pkg" is
            // looked up as "'@scope/pkg'".
            const std::string name = m.key.starts_with("@") ? "'" + m.key + "'" : m.key;
            // An entry matches only if its specifier line sits directly under the name at six and
            // eight spaces and equals the manifest's range exactly.
            const std::string entry = "      " + name + ":\n        specifier: " + m.value.as_string() + "\n";
            EXPECT_NE(lock.find(entry, at), std::string::npos) << m.key;
            ++count;
        }
    }
    // Guards against both groups being empty, which would let the loop pass without checking
    // anything.
    EXPECT_GT(count, 0u);
    // At least one package in the lockfile must resolve to exactly this version.
    EXPECT_NE(lock.find("        version: 19.3.0\n"), std::string::npos);
}

// The starter, read by the real extractor, declares exactly the scaffold
// declaration, under both contracts.
TEST(Templates, FunctionStarterMatchesTheScaffoldDeclaration) {
    // Contract 1 renders the starter without an id (FunctionV1); contract 2 carries kID
    // (FunctionWithID).
    for (const int64_t contract : {1, 2}) {
        wmt::Machine m;
        // The resolver runs the Python declaration extractor through the interpreter named by this
        // environment key.
        m.env["VEXAMOOR_WORKSPACE_MODEL_PYTHON"] = wmt::python312();
        wmt::Checkout co;
        // The checkout first gets the Bootstrap of the same contract version, so the starter is
        // resolved under the contract it was rendered for.
        auto bootstrap = workspacebootstrap::FilesForVersion(contract);
        ASSERT_TRUE(bootstrap.ok());
        for (const auto& f : *bootstrap) co.file(f.Path, f.Content);
        auto starter = contract == 1 ? FunctionV1("send-mail") : FunctionWithID("send-mail", kID);
        ASSERT_TRUE(starter.ok());
        ASSERT_EQ(starter->size(), 1u);
        EXPECT_EQ((*starter)[0].Path, "functions/send-mail/function.py");
        expectCleanText((*starter)[0]);
        co.file((*starter)[0].Path, (*starter)[0].Content);
        auto model = workspacemodel::Resolve(ctx::Context::background(), m.ports(), co.root());
        ASSERT_TRUE(model.ok()) << errs::text(model.error());
        // Any diagnostic fails the test and is printed as compact JSON.
        EXPECT_TRUE(model->diagnostics.empty()) << json::compact(json::to_json(model->diagnostics));
        ASSERT_EQ(model->functions.size(), 1u);
        ASSERT_TRUE(model->functions[0].declaration);
        auto want = contract == 1 ? FunctionScaffoldDeclarationV1("send-mail")
                                  : FunctionScaffoldDeclarationWithID("send-mail", kID);
        ASSERT_TRUE(want.ok());
        // The resolver fills in the platform's default concurrency, which the
        // scaffold declaration leaves at zero: compare the rest.
        const auto& got = *model->functions[0].declaration;
        EXPECT_EQ(got.id, want->id);
        EXPECT_EQ(got.name, want->name);
        EXPECT_EQ(got.access, want->access);
        EXPECT_EQ(got.run_as, want->run_as);
        // Handlers are compared through their JSON form, which checks every field the serialiser
        // writes without needing equality on the handler type.
        EXPECT_EQ(json::compact(json::to_json(got.handlers)), json::compact(json::to_json(want->handlers)))
            << "contract " << contract;
    }
}

}  // namespace
}  // namespace vexamoor::workspacetemplates
