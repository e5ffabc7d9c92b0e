// Apps: the apps/ area, App project files under both contracts, entrypoints,
// Vite configurations, duplicate identities and capability ceilings.
#include <gtest/gtest.h>

#include "workspace-model/checkout_testing.h"

namespace vexamoor::workspacemodel {
namespace {

using testing::Checkout;
using testing::diagnostics;
using testing::Lines;

// Two canonical lowercase hyphenated identities that differ, so one can be shared between Apps
// while the other stays unique.
constexpr const char* kId1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kId2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Builds a project file whose app table holds the id, followed by any extra TOML text in more.
std::string appToml(const std::string& id, const std::string& more = "") {
    return "[app]\nid = \"" + id + "\"\n" + more;
}

// Formats a diagnostic line as the checkout helpers print it (severity, code, path, message), with
// the App defaulting to web.
std::string metaError(const std::string& code, const std::string& message, const std::string& app = "web") {
    return "error " + code + " apps/" + app + "/vexamoor.toml: " + message;
}

// Each case is checked against its expected diagnostic lines and the slugs of the Apps kept in the
// Model, read through appSlugs.
void run(const testing::Case& c) { testing::expectCase(c, testing::appSlugs); }

TEST(Apps, IdentitiesUnderBothContracts) {
    const std::string missing = metaError("app_identity_missing", "app.id is required by Workspace Contract v2");
    // Each case gives a name, the contract version, how to fill the checkout, the expected
    // diagnostics and the kept App slugs.
    const testing::Case cases[] = {
        {"contract 1 without a project file", 1, [](Checkout& c) { c.file("apps/web/src/main.tsx"); }, {}, {"web"}},
        {"contract 2 without a project file", 2, [](Checkout& c) { c.file("apps/web/src/main.tsx"); }, {missing}, {}},
        {"contract 2 with an identity", 2,
         [](Checkout& c) { c.file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", appToml(kId1)); }, {}, {"web"}},
        {"contract 2 without an app table", 2,
         [](Checkout& c) { c.file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", "[build]\n"); }, {missing}, {}},
        {"contract 2 with an app table lacking id", 2,
         [](Checkout& c) { c.file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", "[app]\ntitle = \"W\"\n"); },
         {missing}, {}},
        {"contract 2 with an integer id", 2,
         [](Checkout& c) { c.file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", "[app]\nid = 7\n"); },
         {metaError("app_metadata_value_invalid", "app.id must be a non-empty string when present"), missing}, {}},
        {"contract 2 with an upper-case identity", 2,
         [](Checkout& c) {
             // Upper-case hex fails ValidIdentity, so only app_identity_invalid is reported; there
             // is no missing-identity line because the id is a non-empty string.
             c.file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", appToml("0F8FAD5B-D9CB-469F-A165-70867728950E"));
         },
         {metaError("app_identity_invalid", "app.id must be a canonical lowercase hyphenated UUID")}, {}},
        {"contract 1 with an identity", 1,
         [](Checkout& c) { c.file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", appToml(kId1)); },
         {metaError("app_metadata_unknown_key", "unknown key \"app.id\" is not part of the Workspace Contract v1 App metadata")},
         {}},
        {"app value not a table", 2,
         [](Checkout& c) { c.file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", "app = \"web\"\n"); },
         {metaError("app_metadata_value_invalid", "the app value must be a TOML table")}, {}},
        {"shared identities", 2,
         [](Checkout& c) {
             // a and c share kId1 while b has kId2, so both a and c are reported and dropped and
             // only b survives.
             for (const char* slug : {"a", "b", "c"}) {
                 c.file(std::string("apps/") + slug + "/src/main.tsx")
                     .file(std::string("apps/") + slug + "/vexamoor.toml", appToml(std::string(slug) == "b" ? kId2 : kId1));
             }
         },
         {metaError("app_identity_duplicate",
                    "app.id \"0f8fad5b-d9cb-469f-a165-70867728950e\" is declared by more than one App in this Workspace "
                    "revision",
                    "a"),
          metaError("app_identity_duplicate",
                    "app.id \"0f8fad5b-d9cb-469f-a165-70867728950e\" is declared by more than one App in this Workspace "
                    "revision",
                    "c")},
         {"b"}},
        {"shared identities are no fault under contract 1", 1,
         [](Checkout& c) { c.file("apps/a/src/main.tsx").file("apps/b/src/main.tsx"); }, {}, {"a", "b"}},
    };
    for (const auto& c : cases) run(c);
}

TEST(Apps, ProjectFileChecks) {
    auto invalid = [](const std::string& m) { return metaError("app_metadata_value_invalid", m); };
    auto unknown = [](const std::string& key) {
        return metaError("app_metadata_unknown_key", "unknown key \"" + key + "\" is not part of the App metadata contract");
    };
    // Returns a checkout filler with the fixed entrypoint and the given project file, so each case
    // differs only in its TOML.
    auto withMeta = [](std::string toml) {
        return [toml](Checkout& c) { c.file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", toml); };
    };
    // The tail shared by every unsafe entrypoint message; the loop below matches it as a
    // substring.
    const std::string unsafe = "must be a safe App-relative path (forward slashes, no absolute, dot, or parent components)";
    // The first case trips every check in one file and expects all twelve diagnostics, showing
    // that parsing continues after a fault and that title = "" and icon = 3 fail alike.
    const testing::Case cases[] = {
        {"every fault of one file in one pass", 1,
         withMeta("zeta = 1\nalpha = 2\n[app]\ncolor = \"red\"\ntitle = \"\"\nicon = 3\n[build]\nx = 1\nentrypoint = \"../x.tsx\"\n"
                  "[capabilities]\ny = 1\nfunctions = \"f\"\nqueries = [\"ok\", 1, \"Bad\", \"\"]\n"),
         {unknown("alpha"), unknown("zeta"), unknown("app.color"), invalid("app.title must be a non-empty string when present"),
          invalid("app.icon must be a non-empty string when present"), unknown("build.x"),
          invalid("build.entrypoint \"../x.tsx\" " + unsafe), unknown("capabilities.y"),
          invalid("capabilities.functions must be an array of resource slugs"),
          invalid("capabilities.queries[1] must be a valid resource slug"),
          invalid("capabilities.queries[2] must be a valid resource slug"),
          invalid("capabilities.queries[3] must be a valid resource slug")},
         {}},
        {"build and capabilities not tables", 1, withMeta("build = 1\ncapabilities = []\n"),
         {invalid("the build value must be a TOML table"), invalid("the capabilities value must be a TOML table")}, {}},
        {"a date is no string", 1, withMeta("[app]\ndescription = 2024-01-01\n"),
         {invalid("app.description must be a non-empty string when present")}, {}},
        {"project file is a directory", 1, [](Checkout& c) { c.file("apps/web/src/main.tsx").dir("apps/web/vexamoor.toml"); },
         {metaError("app_metadata_invalid", "vexamoor.toml exists but is not a regular file")}, {}},
        {"project file links outside", 2,
         [](Checkout& c) { c.file("apps/web/src/main.tsx").link("/etc/passwd", "apps/web/vexamoor.toml"); },
         {"error path_symlink_escape apps/web/vexamoor.toml: resolves through a symbolic link to a target outside the "
          "workspace root"},
         {}},
        {"project file links to a dangling target under contract 1", 1,
         [](Checkout& c) { c.file("apps/web/src/main.tsx").link("gone", "apps/web/vexamoor.toml"); }, {}, {"web"}},
        {"an over-long capability slug", 1, withMeta("[capabilities]\nfunctions = [\"" + std::string(65, 'a') + "\"]\n"),
         {invalid("capabilities.functions[0] must be a valid resource slug")}, {}},
    };
    for (const auto& c : cases) run(c);

    // Each path breaks safeRelativePath in a different way: a parent component, an absolute path,
    // an empty component, a dot component, a backslash and a trailing slash. The C++ literal
    // src\\\\main.tsx becomes src\\main.tsx in the TOML text, which the TOML basic string decodes
    // to a single backslash.
    const char* unsafePaths[] = {"../x.tsx", "/abs.tsx", "src//main.tsx", "./main.tsx", "src\\\\main.tsx", "src/"};
    for (const char* p : unsafePaths) {
        Checkout co;
        // Contract 1 keeps the identity check out of the way, so the unsafe entrypoint is the only
        // diagnostic.
        co.contract(1).file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", std::string("[build]\nentrypoint = \"") + p + "\"\n");
        const Model m = co.model();
        ASSERT_EQ(m.diagnostics.size(), 1u) << p;
        EXPECT_EQ(m.diagnostics[0].code.value, "app_metadata_value_invalid") << p;
        EXPECT_NE(m.diagnostics[0].message.find(unsafe), std::string::npos) << m.diagnostics[0].message;
    }
}

TEST(Apps, ParseFaultsCarryTheDecoderText) {
    Checkout co;
    // An unclosed table header makes toml::parse fail before any metadata check runs.
    co.contract(1).file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", "[app\n");
    const Model m = co.model();
    ASSERT_EQ(m.diagnostics.size(), 1u);
    EXPECT_EQ(m.diagnostics[0].code.value, "app_metadata_parse");
    EXPECT_EQ(m.diagnostics[0].path, "apps/web/vexamoor.toml");
    // rfind at position 0 can only match at the start, so this checks that the message begins with
    // the prefix and the decoder's location.
    EXPECT_EQ(m.diagnostics[0].message.rfind("vexamoor.toml is not valid TOML: line 1, column ", 0), 0u)
        << m.diagnostics[0].message;

    // A key of 20,000 dotted parts is a parse fault too (it ended the process).
    std::string deep = "a";
    for (int i = 1; i < 20000; ++i) deep += ".a";
    // The deep key is tried once inside an inline table and once as an array-of-tables header, and
    // both are expected to stop at the decoder's nesting limit of 512.
    for (const std::string& text : {"x = { " + deep + " = 1 }\n", "[[" + deep + "]]\n"}) {
        Checkout deep_co;
        deep_co.contract(1).file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", text);
        const Model d = deep_co.model();
        ASSERT_EQ(d.diagnostics.size(), 1u);
        EXPECT_EQ(d.diagnostics[0].code.value, "app_metadata_parse");
        EXPECT_NE(d.diagnostics[0].message.find(": exceeded maximum nesting depth of 512"), std::string::npos)
            << d.diagnostics[0].message;
    }
}

TEST(Apps, EntrypointsViteAndIndex) {
    // The entrypoint cases check both halves of the message: whether the fixed path or an override
    // was expected, and whether it is missing or not a regular file. In the last case a stray file
    // under apps/ is only a warning and an invalid directory name is an error, but each skips just
    // that entry, so ok is kept.
    const testing::Case cases[] = {
        {"fixed entrypoint missing", 1, [](Checkout& c) { c.dir("apps/web/src"); },
         {"error app_entrypoint_missing apps/web/src/main.tsx: fixed App entrypoint src/main.tsx is missing"}, {}},
        {"fixed entrypoint a directory", 1, [](Checkout& c) { c.dir("apps/web/src/main.tsx"); },
         {"error app_entrypoint_missing apps/web/src/main.tsx: fixed App entrypoint src/main.tsx exists but is not a "
          "regular file"},
         {}},
        {"override missing", 1,
         [](Checkout& c) { c.file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", "[build]\nentrypoint = \"src/index.tsx\"\n"); },
         {"error app_entrypoint_missing apps/web/src/index.tsx: declared build.entrypoint override is missing"}, {}},
        {"override a directory", 1,
         [](Checkout& c) { c.dir("apps/web/src/index.tsx").file("apps/web/vexamoor.toml", "[build]\nentrypoint = \"src/index.tsx\"\n"); },
         {"error app_entrypoint_missing apps/web/src/index.tsx: declared build.entrypoint override exists but is not a "
          "regular file"},
         {}},
        {"two Vite configurations", 1,
         [](Checkout& c) { c.file("apps/web/src/main.tsx").file("apps/web/vite.config.mjs").file("apps/web/vite.config.ts"); },
         {"warning app_vite_config_ambiguous apps/web: multiple standard Vite config files are present "
          "(apps/web/vite.config.ts, apps/web/vite.config.mjs); vite_config is not recorded"},
         {"web"}},
        {"a Vite configuration linked outside", 1,
         [](Checkout& c) { c.file("apps/web/src/main.tsx").link("/etc/passwd", "apps/web/vite.config.js"); },
         {"error path_symlink_escape apps/web/vite.config.js: resolves through a symbolic link to a target outside the "
          "workspace root"},
         {}},
        {"index.html linked into .git", 1,
         [](Checkout& c) { c.file("apps/web/src/main.tsx").file(".git/index.html").link("../../.git/index.html", "apps/web/index.html"); },
         {"error path_reserved apps/web/index.html: resolves into the reserved .git namespace of the workspace root"}, {}},
        {"stray entries and bad names", 1,
         [](Checkout& c) { c.file("apps/README.md").dir("apps/My-App").file("apps/ok/src/main.tsx"); },
         {"error app_slug_invalid apps/My-App: directory name \"My-App\" is not a valid slug (lowercase letters, digits, "
          "and interior hyphens; at most 64 characters)",
          "warning app_stray_file apps/README.md: is not a workspace App directory"},
         {"ok"}},
    };
    for (const auto& c : cases) run(c);
}

// Two Apps built from different TOML forms; the test expects web before web2 in m.apps.
TEST(Apps, RecordsOfKeptApps) {
    Checkout co;
    co.contract(2);
    // For web, index.html is a directory and so is left unset, while its one Vite config is
    // recorded.
    co.file("apps/web/src/index.tsx").file("apps/web/vite.config.mts").dir("apps/web/index.html");
    co.file("apps/web/vexamoor.toml", appToml(kId1, "title = \"Web <&>\"\n[build]\nentrypoint = \"src/index.tsx\"\n"));
    // For web2 the Vite config is a directory and index.html is a file, the reverse of web.
    co.file("apps/web2/src/main.tsx").file("apps/web2/index.html").dir("apps/web2/vite.config.ts");
    // An inline app table and a dotted capabilities.queries key decode like their table forms, and
    // the empty queries array still sets capabilities.
    co.file("apps/web2/vexamoor.toml", "app = { id = \"" + std::string(kId2) + "\", icon = \"chart\" }\ncapabilities.queries = []\n");
    const Model m = co.model();
    // Lines{} expects no diagnostics at all, warnings included.
    EXPECT_EQ(diagnostics(m), Lines{});
    ASSERT_EQ(m.apps.size(), 2u);
    const App& web = m.apps[0];
    EXPECT_EQ(web.id, kId1);
    // The title is stored as written, without any escaping.
    EXPECT_EQ(web.title, "Web <&>");
    EXPECT_EQ(web.entrypoint, "apps/web/src/index.tsx");
    EXPECT_EQ(web.vite_config, "apps/web/vite.config.mts");
    EXPECT_EQ(web.index_html, std::nullopt);  // a directory is no index.html
    ASSERT_TRUE(web.metadata);
    EXPECT_EQ(web.metadata->build_entrypoint, "src/index.tsx");
    EXPECT_FALSE(web.metadata->capabilities);
    const App& web2 = m.apps[1];
    // web2 declares no title, so it falls back to its slug.
    EXPECT_EQ(web2.title, "web2");
    EXPECT_EQ(web2.entrypoint, "apps/web2/src/main.tsx");
    EXPECT_EQ(web2.vite_config, std::nullopt);  // a directory is ignored
    EXPECT_EQ(web2.index_html, "apps/web2/index.html");
    // Absent optional strings serialize as null, and the absent functions key serializes as an
    // empty list next to the empty queries.
    EXPECT_EQ(json::compact(json::to_json(*web2.metadata)),
              R"({"path":"apps/web2/vexamoor.toml","id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","title":null,)"
              R"("description":null,"icon":"chart","build_entrypoint":null,"capabilities":{"functions":[],"queries":[]}})");
}

TEST(Apps, CeilingsNameOnlyResolvedResources) {
    Checkout co;
    co.contract(1).file("apps/web/src/main.tsx").file("apps/solo/src/main.tsx");
    // The duplicate sync collapses, leaving audit and sync, which are reported in that sorted
    // order.
    co.file("apps/web/vexamoor.toml", "[capabilities]\nfunctions = [\"sync\", \"sync\", \"audit\"]\n");
    const Model m = co.model();
    // Functions are not resolved, so every Function name is unresolved.
    EXPECT_EQ(diagnostics(m),
              (Lines{metaError("app_capability_unresolved",
                               "capabilities.functions reference \"audit\" does not resolve to a declared Function"),
                     metaError("app_capability_unresolved",
                               "capabilities.functions reference \"sync\" does not resolve to a declared Function")}));
    // solo has no project file and so no ceiling to check; it survives while web is dropped.
    EXPECT_EQ(testing::appSlugs(m), Lines{"solo"});
}

}  // namespace
}  // namespace vexamoor::workspacemodel
