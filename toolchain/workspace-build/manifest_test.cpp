// The Build Manifest of a Model: versions, order, digests, and the Model
// identity each version records.
#include "workspace-build/manifest.h"

#include <gtest/gtest.h>

#include "digest/sha256.h"

namespace vexamoor::workspacebuild {
namespace {

namespace wm = workspacemodel;

// Builds an App whose title, path and entrypoint are all derived from the slug, so two Apps differ
// only in id and slug.
wm::App app(std::string id, std::string slug) {
    wm::App a;
    a.id = std::move(id);
    a.slug = slug;
    a.title = slug;
    a.path = "apps/" + slug;
    a.entrypoint = "apps/" + slug + "/src/main.tsx";
    return a;
}

// A Model with two Apps, one Query and one Function, under the given contract version;
// model_version is left at its default.
wm::Model model(int contract) {
    wm::Model m;
    m.contract = {true, contract, "stable"};
    // The ids are chosen so that id order (beta, then alpha) is the reverse of Model order, which
    // shows whether the Apps were sorted.
    m.apps = {app("b0000000-0000-4000-8000-000000000000", "alpha"), app("a0000000-0000-4000-8000-000000000000", "beta")};
    wm::AppMetadata md;
    md.path = "apps/alpha/vexamoor.toml";
    // The repeated "b" checks that effectiveCapabilities both sorts and removes duplicates.
    md.capabilities = wm::AppCapabilities{{"b", "a", "b"}, {"q"}};
    // Only alpha gets metadata, so beta checks the path that yields empty capability lists.
    m.apps[0].metadata = md;
    wm::Query q;
    q.slug = "x";
    q.path = "queries/x.sql";
    q.sql = "x";
    // No schema is set, so the Query's schema digest must be the digest of "null\n".
    q.schema_path = "queries/x.schema.json";
    m.queries = {q};
    wm::Function f;
    f.id = "c0000000-0000-4000-8000-000000000000";
    f.slug = "fn";
    f.path = "functions/fn";
    f.entrypoint = "functions/fn/function.py";
    wm::FunctionDeclaration d;
    d.name = "fn";
    d.access = "private";
    d.run_as = "owner";
    // A schedule is set so the identity test can show that the version-1 projection ignores it.
    d.schedule = wm::FunctionSchedule{"0 * * * *", "UTC", true};
    f.declaration = d;
    m.functions = {f};
    return m;
}

// Contract 2 gives a version-2 manifest: sorted Apps, effective capabilities, and digests for
// Queries and Functions.
TEST(Manifest, VersionTwo) {
    const Manifest m = newManifest(model(2), "");
    EXPECT_EQ(m.BuildManifestVersion, 2);
    EXPECT_EQ(m.EngineVersion, 13);
    // The 5 comes from the Model's own model_version, which model() leaves at its default.
    EXPECT_EQ(m.ModelVersion, 5);
    EXPECT_EQ(m.Status, kFailed);
    EXPECT_FALSE(m.Source.SHA.has_value());
    ASSERT_EQ(m.Apps.size(), 2u);
    EXPECT_EQ(m.Apps[0].Slug, "beta");  // sorted by id
    EXPECT_EQ(m.Apps[1].Slug, "alpha");
    EXPECT_EQ(m.Apps[1].Capabilities->functions, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(m.Apps[0].Capabilities->functions, std::vector<std::string>{});  // no metadata: empty lists
    ASSERT_EQ(m.Queries->size(), 1u);
    EXPECT_EQ((*m.Queries)[0].SQLSHA256, "sha256:" + digest::Sha256::hex("x"));
    EXPECT_EQ((*m.Queries)[0].SchemaSHA256, "sha256:" + digest::Sha256::hex("null\n"));
    const std::string json = *m.CanonicalJSON();
    // An empty source SHA must still write the key, with the value null.
    EXPECT_NE(json.find("\"source\": {\n    \"sha\": null\n  }"), std::string::npos) << json;
    EXPECT_NE(json.find("\"capabilities\": {\n        \"functions\": [],"), std::string::npos) << json;
    EXPECT_NE(json.find("\"declaration_sha256\": \"sha256:"), std::string::npos);
    EXPECT_EQ(json.back(), '\n');

    // With no Queries and no Functions, version 2 still writes both keys as empty arrays.
    wm::Model empty = model(2);
    empty.queries.clear();
    empty.functions.clear();
    const std::string none = *newManifest(empty, "abc").CanonicalJSON();
    EXPECT_NE(none.find("\"queries\": [],"), std::string::npos) << none;
    EXPECT_NE(none.find("\"functions\": [],"), std::string::npos) << none;
    EXPECT_NE(none.find("\"sha\": \"abc\""), std::string::npos) << none;
}

// Any contract other than 2 gives version 1: fixed versions, Model order, no queries or functions
// keys.
TEST(Manifest, VersionOne) {
    const Manifest m = newManifest(model(1), "");
    EXPECT_EQ(m.BuildManifestVersion, 1);
    EXPECT_EQ(m.EngineVersion, 3);
    EXPECT_EQ(m.ModelVersion, 3);
    EXPECT_EQ(m.Apps[0].Slug, "alpha");  // Model order
    const std::string json = *m.CanonicalJSON();
    EXPECT_EQ(json.find("\"queries\""), std::string::npos);
    EXPECT_EQ(json.find("\"functions\""), std::string::npos);
    // This exact block shows that id, path and capabilities are omitted for a version-1 App.
    EXPECT_NE(json.find("    {\n      \"slug\": \"alpha\",\n      \"entrypoint\": \"apps/alpha/src/main.tsx\",\n"
                        "      \"artifact\": null\n    }"),
              std::string::npos)
        << json;
}

TEST(Manifest, ModelIdentityOfEachVersion) {
    // Hex SHA-256 of the identity bytes that a given manifest version records for the Model.
    const auto sha = [](const wm::Model& m, int v) { return digest::Sha256::hex(*canonicalModelForManifest(m, v)); };
    const wm::Model base = model(1);
    const std::string v1 = sha(base, 1);

    // Each of these edits touches a field that the version-3 projection leaves out, so the
    // version-1 digest must not move.
    wm::Model sql = base;
    sql.queries[0].sql = "select 2";
    wm::Model schedule = base;
    schedule.functions[0].declaration->schedule->expression = "5 * * * *";
    wm::Model ids = base;
    ids.apps[0].id = "d0000000-0000-4000-8000-000000000000";
    EXPECT_EQ(sha(sql, 1), v1);
    EXPECT_EQ(sha(schedule, 1), v1);
    EXPECT_EQ(sha(ids, 1), v1);
    // The title is part of v3App, so changing it must change the version-1 digest.
    wm::Model title = base;
    title.apps[0].title = "Alpha";
    EXPECT_NE(sha(title, 1), v1);

    // Version 2 digests the Model's own canonical JSON.
    EXPECT_EQ(*canonicalModelForManifest(base, 2), *wm::CanonicalJSON(base));
    // Version 2 hashes the full Model, so the SQL text does count there.
    EXPECT_NE(sha(sql, 2), sha(base, 2));
    const std::string projected = *canonicalModelForManifest(base, 1);
    EXPECT_TRUE(projected.starts_with("{\n  \"model_version\": 3,\n  \"contract\": {")) << projected;
    // handlers is written even when empty, and the schedule is absent after the run_as line.
    EXPECT_NE(projected.find("\"declaration\": {\n        \"name\": \"fn\",\n        \"access\": \"private\",\n"
                             "        \"run_as\": \"owner\",\n        \"handlers\": []\n      }"),
              std::string::npos)
        << projected;
    EXPECT_EQ(projected.find("\"sql\""), std::string::npos);
    EXPECT_EQ(projected.find("\"dependencies\""), std::string::npos);
}

}  // namespace
}  // namespace vexamoor::workspacebuild
