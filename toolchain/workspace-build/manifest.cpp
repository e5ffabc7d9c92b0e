// Creating the Build Manifest from a Model, its canonical JSON and the Model
// identity it records.
#include "workspace-build/manifest.h"

#include <algorithm>

#include "digest/sha256.h"

namespace vexamoor::workspacebuild {

namespace {

namespace wm = workspacemodel;

// The Model in the layout of Model version 3, for version-1 manifests.
struct v3Metadata {
    // Only these six fields are carried over from the Model's App metadata, so any other metadata
    // field stays out of the version-1 Model identity.
    std::string path;
    std::optional<std::string> title, description, icon, build_entrypoint;
    std::optional<AppCapabilities> capabilities;
    VX_FIELDS(v3Metadata, VX_F(path, "path"), VX_F(title, "title"), VX_F(description, "description"),
              VX_F(icon, "icon"), VX_F(build_entrypoint, "build_entrypoint"), VX_F(capabilities, "capabilities"))
};
// There is no id here, so changing an App's id leaves the version-1 digest unchanged, while its
// title is part of the digest.
struct v3App {
    std::string slug, title, path, entrypoint;
    std::optional<std::string> vite_config, index_html;
    std::optional<v3Metadata> metadata;
    VX_FIELDS(v3App, VX_F(slug, "slug"), VX_F(title, "title"), VX_F(path, "path"), VX_F(entrypoint, "entrypoint"),
              VX_F(vite_config, "vite_config"), VX_F(index_html, "index_html"), VX_F(metadata, "metadata"))
};
// There is no schedule here, so the projected declaration holds only name, access, run_as and
// handlers; a changed schedule leaves the version-1 digest unchanged.
struct v3Declaration {
    std::string name, access, run_as;
    std::vector<wm::FunctionHandler> handlers;
    VX_FIELDS(v3Declaration, VX_F(name, "name"), VX_F(access, "access"), VX_F(run_as, "run_as"),
              VX_F(handlers, "handlers"))
};
struct v3Function {
    std::string slug, path, entrypoint;
    std::optional<v3Declaration> declaration;
    VX_FIELDS(v3Function, VX_F(slug, "slug"), VX_F(path, "path"), VX_F(entrypoint, "entrypoint"),
              VX_F(declaration, "declaration"))
};
// There is no sql here, so editing a Query's text leaves the version-1 digest unchanged; only its
// slug, paths and schema count.
struct v3Query {
    std::string slug, path, schema_path;
    std::optional<wm::QuerySchema> schema;
    VX_FIELDS(v3Query, VX_F(slug, "slug"), VX_F(path, "path"), VX_F(schema_path, "schema_path"),
              VX_F(schema, "schema"))
};
// model_version always serializes as 3 whatever the source Model's own version is, and the keys
// follow this declared field order.
struct v3Model {
    int64_t model_version = 3;
    wm::Contract contract;
    std::vector<v3App> apps;
    std::vector<v3Function> functions;
    std::vector<v3Query> queries;
    std::vector<Diagnostic> diagnostics;
    VX_FIELDS(v3Model, VX_F(model_version, "model_version"), VX_F(contract, "contract"), VX_F(apps, "apps"),
              VX_F(functions, "functions"), VX_F(queries, "queries"), VX_F(diagnostics, "diagnostics"))
};

// Copies the Model field by field into the version-3 layout, keeping the order of the Apps,
// Functions and Queries.
v3Model project(const wm::Model& m) {
    v3Model out;
    out.contract = m.contract;
    for (const auto& a : m.apps) {
        v3App app{a.slug, a.title, a.path, a.entrypoint, a.vite_config, a.index_html, std::nullopt};
        if (a.metadata) {
            const auto& md = *a.metadata;
            app.metadata = v3Metadata{md.path, md.title, md.description, md.icon, md.build_entrypoint, md.capabilities};
        }
        out.apps.push_back(std::move(app));
    }
    for (const auto& f : m.functions) {
        v3Function fn{f.slug, f.path, f.entrypoint, std::nullopt};
        if (f.declaration) {
            const auto& d = *f.declaration;
            fn.declaration = v3Declaration{d.name, d.access, d.run_as, d.handlers};
        }
        out.functions.push_back(std::move(fn));
    }
    // Each Query maps positionally onto the four v3Query fields: slug, path, schema_path, schema.
    for (const auto& q : m.queries) out.queries.push_back({q.slug, q.path, q.schema_path, q.schema});
    out.diagnostics = m.diagnostics;
    return out;
}

}  // namespace

std::string digestValue(std::string_view data) { return "sha256:" + digest::Sha256::hex(data); }

// std::unique only removes adjacent repeats, so the sort must come first; {"b", "a", "b"} becomes
// {"a", "b"}.
std::vector<std::string> sortedUnique(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

AppCapabilities effectiveCapabilities(const wm::App& app) {
    // The default value has two empty lists, so the JSON still writes "functions": [] rather than
    // dropping the key.
    if (!app.metadata || !app.metadata->capabilities) return {};
    // Functions come first, then queries, matching the aggregate order of AppCapabilities.
    return {sortedUnique(app.metadata->capabilities->functions), sortedUnique(app.metadata->capabilities->queries)};
}

// The shared template writes the record and adds the final line feed; nothing in this path
// produces an error result.
errs::Result<std::string> Manifest::CanonicalJSON() const { return canonicalJSON(*this); }

Manifest newManifest(const wm::Model& model, const std::string& source_sha) {
    Manifest m;
    // Only contract version 2 selects manifest version 2; every other contract version, including
    // values above 2, gets version 1.
    const bool v2 = model.contract.version == 2;
    m.BuildManifestVersion = v2 ? 2 : 1;
    m.EngineVersion = v2 ? 13 : 3;
    // Version 1 always records 3 to match the projection digested for it; version 2 records the
    // Model's own version.
    m.ModelVersion = v2 ? model.model_version : 3;
    m.Contract = model.contract;
    // An empty SHA leaves the optional unset, which is written as "sha": null.
    if (!source_sha.empty()) m.Source.SHA = source_sha;
    m.Diagnostics = model.diagnostics;
    for (const auto& a : model.apps) {
        AppResult r;
        r.Slug = a.slug;
        r.Entrypoint = a.entrypoint;
        // In version 1, ID and Path stay empty and Capabilities stays unset, so the omit-empty
        // fields leave only slug, entrypoint and artifact.
        if (v2) {
            r.ID = a.id;
            r.Path = a.path;
            r.Capabilities = effectiveCapabilities(a);
        }
        m.Apps.push_back(std::move(r));
    }
    // Version 1 returns with Queries and Functions unset, so neither key appears, and the Apps
    // keep Model order.
    if (!v2) return m;
    // Stable sort by ID string; Apps with equal IDs keep Model order. For example, ids "b000…"
    // (alpha) and "a000…" (beta) put beta first.
    std::stable_sort(m.Apps.begin(), m.Apps.end(), [](const AppResult& a, const AppResult& b) { return a.ID < b.ID; });
    // Engaged even when the Model has no Queries, so version 2 always writes "queries": [] instead
    // of omitting the key.
    m.Queries.emplace();
    for (const auto& q : model.queries) {
        // The schema digest covers the canonical JSON of the optional schema; an absent schema
        // digests "null\n".
        m.Queries->push_back({q.slug, q.sql, digestValue(q.sql), digestCanonicalJSON(q.schema), q.schema});
    }
    std::stable_sort(m.Queries->begin(), m.Queries->end(),
                     [](const QueryResult& a, const QueryResult& b) { return a.Slug < b.Slug; });
    // Like Queries, this is engaged even when empty, so "functions": [] is always present in
    // version 2.
    m.Functions.emplace();
    for (const auto& f : model.functions) {
        // The declaration digest is taken over its full canonical JSON, schedule included, unlike
        // the version-1 projection.
        m.Functions->push_back(
            {f.id, f.slug, f.path, f.entrypoint, digestCanonicalJSON(f.declaration), f.declaration});
    }
    // Functions are ordered by ID, while Queries above are ordered by slug.
    std::stable_sort(m.Functions->begin(), m.Functions->end(),
                     [](const FunctionResult& a, const FunctionResult& b) { return a.ID < b.ID; });
    return m;
}

errs::Result<std::string> canonicalModelForManifest(const wm::Model& model, int64_t manifest_version) {
    // Any manifest_version other than 2 falls through to the version-3 projection.
    if (manifest_version == 2) return wm::CanonicalJSON(model);
    return canonicalJSON(project(model));
}

}  // namespace vexamoor::workspacebuild
