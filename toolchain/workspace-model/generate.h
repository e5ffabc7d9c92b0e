// The App client generator: each App of a Workspace carries one machine-owned
// TypeScript module, src/generated/vexamoor.ts, with typed access to the
// Workspace's named Queries and to its Functions' action and sync handlers,
// limited by the App's capability ceiling. The generator is pure: apart from
// reading Query SQL that the Model does not hold it touches no file; it
// returns the contents and leaves writing to its callers. The same Model
// always gives the same bytes.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "ports/files.h"
#include "workspace-model/model.h"

namespace vexamoor::workspacemodel {

// One of the generator revisions, which decide the exact text. The current
// one is what generate and the development loop write; the older ones let
// the build accept clients committed by an older generator.
using ClientGeneratorRevision = std::string_view;
inline constexpr ClientGeneratorRevision kRevisionV5SevenLakehouses = "v5-seven-lakehouses";
inline constexpr ClientGeneratorRevision kRevisionV5EightLakehouses = "v5-eight-lakehouses";
inline constexpr ClientGeneratorRevision kRevisionV6SevenLakehouses = "v6-seven-lakehouses";
inline constexpr ClientGeneratorRevision kRevisionV7QueryMetadata = "v7-query-metadata";
inline constexpr ClientGeneratorRevision kCurrentClientGeneratorRevision = kRevisionV7QueryMetadata;

// Client path (GeneratedClientPath of an App's path) -> module bytes, one
// entry per App of the Model.
using GeneratedClients = std::map<std::string, std::string>;

// GenerateClientForGeneratorRevision with the current revision.
errs::Result<GeneratedClients> GenerateClient(ports::FileTree& files, const Model& model, const std::string& root);

// Renders every App's client under revision. A Query whose Model SQL is empty
// is read from root joined with its path first ("read query SQL: %w").
// Fails for an unknown revision, an unresolved contract, and identifiers that
// collide or that TypeScript would refuse; nothing partial is returned.
errs::Result<GeneratedClients> GenerateClientForGeneratorRevision(ports::FileTree& files, const Model& model,
                                                                  const std::string& root,
                                                                  ClientGeneratorRevision revision);

// Renders with the current revision from SQL the caller holds: sources maps
// each Query's Path (queries/sales.sql) to its bytes.
errs::Result<GeneratedClients> GenerateClientFromSources(const Model& model,
                                                         const std::map<std::string, std::string>& sources);

// Refuses a Query slug the generated client cannot name (one that begins
// with a digit); path is the Query's SQL file.
errs::Status CheckClientQuerySlug(std::string_view slug, std::string_view path);

// appPath + "/src/generated/vexamoor.ts".
std::string GeneratedClientPath(std::string_view appPath);

// The slugs whose query metadata block (the SQL constant of a revision with
// query metadata) stands in content, each once, sorted.
std::vector<std::string> GeneratedQueryMetadataSlugs(std::string_view content);

// The SQL constant the generator writes for query under revision, from the
// Model's SQL, without its leading line feed: what the build's drift report
// looks for in a committed client.
errs::Result<std::string> GeneratedQuerySQLMarker(const Query& query, ClientGeneratorRevision revision);

}  // namespace vexamoor::workspacemodel
