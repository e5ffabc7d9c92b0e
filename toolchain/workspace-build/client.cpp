// Generated client verification: every App's committed client must be what
// one of the generator revisions the Build specification version accepts
// writes for it; a stale client under the current rules also names the
// Queries whose SQL markers it lacks.
#include <algorithm>

#include "adapters/filesystem/paths.h"
#include "errs/syserr.h"
#include "workspace-build/builder.h"
#include "workspace-model/generate.h"

namespace vexamoor::workspacebuild {

namespace wm = workspacemodel;

// The primary revision comes first. Versions 1 and 2 accept the two V5 revisions, version 3 adds
// V6 in front, and any other value, 4 included, accepts all four with V7 first.
std::vector<wm::ClientGeneratorRevision> acceptedGeneratorRevisions(uint32_t spec_version) {
    switch (spec_version) {
        case 1:
        case 2:
            return {wm::kRevisionV5EightLakehouses, wm::kRevisionV5SevenLakehouses};
        case 3:
            return {wm::kRevisionV6SevenLakehouses, wm::kRevisionV5EightLakehouses, wm::kRevisionV5SevenLakehouses};
        default:
            return {wm::kRevisionV7QueryMetadata, wm::kRevisionV6SevenLakehouses, wm::kRevisionV5EightLakehouses,
                    wm::kRevisionV5SevenLakehouses};
    }
}

bool generatedClientMatches(int64_t contract_version, std::string_view committed, std::string_view generated) {
    // An exact match is accepted under every contract; only contract 1 goes on to the relaxed
    // comparison.
    if (committed == generated) return true;
    if (contract_version != 1) return false;
    // Contract 1 accepts the header of the older Model versions.
    constexpr std::string_view header = "// workspace-model model_version 5,";
    const size_t at = generated.find(header);
    if (at == std::string_view::npos) return false;
    for (const char older : {'4', '3'}) {
        std::string relaxed(generated);
        // header.size() - 2 is the '5' just before the trailing comma. Only the first occurrence
        // of the header is rewritten, so "model_version 5," becomes "model_version 4," and then
        // "model_version 3,", and the rest of the text must still match exactly.
        relaxed[at + header.size() - 2] = older;
        if (relaxed == committed) return true;
    }
    return false;
}

// Finds the App whose generated client path equals client_path; with no such App there is nothing
// to compare. The scope is the App's listed capability Queries in list order, skipping slugs with
// no Query, or every Query when the App declares no capabilities.
std::vector<wm::Query> generatedQueryDrift(const wm::Model& model, std::string_view client_path,
                                           std::string_view committed) {
    const wm::App* app = nullptr;
    for (const auto& a : model.apps) {
        if (wm::GeneratedClientPath(a.path) == client_path) {
            app = &a;
            break;
        }
    }
    if (!app) return {};
    std::vector<const wm::Query*> scope;
    if (app->metadata && app->metadata->capabilities) {
        for (const auto& slug : app->metadata->capabilities->queries) {
            for (const auto& q : model.queries) {
                if (q.slug == slug) {
                    scope.push_back(&q);
                    break;
                }
            }
        }
    } else {
        for (const auto& q : model.queries) scope.push_back(&q);
    }
    std::vector<wm::Query> drift;
    std::vector<std::string_view> seen;
    for (const wm::Query* q : scope) {
        // Recorded before the marker check, so a Query whose marker cannot be built is still not
        // reported as outside the scope.
        seen.push_back(q->slug);
        auto v6 = wm::GeneratedQuerySQLMarker(*q, wm::kRevisionV6SevenLakehouses);
        auto v7 = wm::GeneratedQuerySQLMarker(*q, wm::kRevisionV7QueryMetadata);
        if (!v6.ok() || !v7.ok()) continue;  // a marker that cannot be built proves nothing
        // Either the V6 or the V7 marker present in the committed text is enough.
        if (committed.find(*v6) == std::string_view::npos && committed.find(*v7) == std::string_view::npos) {
            drift.push_back(*q);
        }
    }
    // Metadata of a Query outside the App's scope.
    for (const auto& slug : wm::GeneratedQueryMetadataSlugs(committed)) {
        if (std::find(seen.begin(), seen.end(), slug) != seen.end()) continue;
        wm::Query outside;
        outside.slug = slug;
        drift.push_back(std::move(outside));
    }
    return drift;
}

errs::Status builder::verifyGeneratedClient() {
    if (model.apps.empty()) return errs::ok();
    // Under contract 1 the generator reads each Query's SQL from its file.
    wm::Model input = model;
    if (model.contract.version == 1) {
        for (auto& q : input.queries) q.sql.clear();
    }
    const auto revisions = acceptedGeneratorRevisions(spec_version);
    std::vector<wm::GeneratedClients> generated;
    for (const auto revision : revisions) {
        auto clients = wm::GenerateClientForGeneratorRevision(*ports.tree, input, root, revision);
        // A failing revision adds one diagnostic and ends verification. It does not set the stop
        // flag, so the build continues.
        if (!clients.ok()) {
            addDiagnostic("build_generated_client_error", "",
                          "the generator refused this revision: " + errs::text(clients.error()));
            return errs::ok();
        }
        generated.push_back(std::move(*clients));
    }
    // The primary revision's paths, in byte order (the map's order).
    for (const auto& [path, primary] : generated.front()) {
        auto committed = ports.fs->ReadFile(filesystem::paths::join(root, path));
        if (!committed.ok()) {
            // Read errors other than not-found end the build with an error; a missing file is a
            // diagnostic and the next path is checked.
            if (!errs::is_not_exist(committed.error())) return committed.error();
            addDiagnostic("build_generated_client_missing", path,
                          "the committed generated Workspace client is missing; run `vexamoor generate`");
            continue;
        }
        bool accepted = false;
        for (const auto& clients : generated) {
            const auto it = clients.find(path);
            // A revision that does not produce this path is compared against empty text.
            const std::string_view content = it == clients.end() ? std::string_view() : std::string_view(it->second);
            if (generatedClientMatches(model.contract.version, *committed, content)) {
                accepted = true;
                break;
            }
        }
        if (accepted) continue;
        addDiagnostic("build_generated_client_stale", path,
                      "the committed generated Workspace client is stale; run `vexamoor generate` and review the diff");
        // The per-Query detail is added only for specification version 4 over contract 2; other
        // combinations get just the stale diagnostic.
        if (spec_version != 4 || model.contract.version != 2) continue;
        for (const auto& q : generatedQueryDrift(model, path, *committed)) {
            addDiagnostic("build_generated_query_digest_missing", path,
                          "the generated SQL marker for Query \"" + q.slug +
                              "\" does not match this committed client; run `vexamoor generate` and review the diff");
        }
    }
    return errs::ok();
}

}  // namespace vexamoor::workspacebuild
