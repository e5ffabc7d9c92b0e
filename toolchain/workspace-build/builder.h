// The state of one build and its App steps; internal to the package. The
// Function steps come from functionbuild::Builder, which this extends: one
// diagnostic list (the manifest's), one step runner, one stop flag.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace-build/engine.h"
#include "workspace-model/generate.h"

namespace vexamoor::workspacebuild {

struct FileDigestResult {
    std::string sha256;  // 64 lower-case hex digits
    int64_t size = 0;
};

// The SHA-256 of a file's whole content, read in chunks.
errs::Result<FileDigestResult> digestFile(ports::FileOpener& opener, const std::string& path);

// Generated client verification: the generator revisions a Build
// specification version accepts, the primary one first; whether a committed
// client is what a revision generated (contract 1 also takes the header of
// Model versions 4 and 3); and the Queries whose SQL marker the committed
// client at client_path lacks, then those whose metadata it carries although
// they are outside its App's scope.
std::vector<workspacemodel::ClientGeneratorRevision> acceptedGeneratorRevisions(uint32_t spec_version);
bool generatedClientMatches(int64_t contract_version, std::string_view committed, std::string_view generated);
std::vector<workspacemodel::Query> generatedQueryDrift(const workspacemodel::Model& model, std::string_view client_path,
                                                       std::string_view committed);

// Build after resolution: the output checks, the manifest, the steps and the
// final write, over a Model already resolved (and compared with a supplied one).
errs::Status buildResolved(const ctx::Context& c, const Ports& p, const Request& req, workspacemodel::Model model,
                           Result& out);

struct builder : functionbuild::Builder {
    Ports ports;
    workspacemodel::Model model;
    workspacebuild::Limits limits;
    workspacebuild::Manifest manifest;
    bool enforce_policy = false;  // the governed Python dependency policy (spec version 4)

    builder() = default;
    builder(const builder&) = delete;
    builder& operator=(const builder&) = delete;

    // The step sequence; an error ends the build without a manifest.
    errs::Status run();
    errs::Result<Result> finish();

    // Generated clients.
    errs::Status verifyGeneratedClient();

    // Node and the Apps.
    errs::Status probeToolchain();
    errs::Status installDependencies();
    errs::Status buildApps();
    errs::Result<std::string> stagingDir(const std::string& slug);
    errs::Result<AppResult*> manifestApp(const workspacemodel::App& app);
    errs::Status writeFailedAppBuildLog(const std::string& app_dir);
    void validateBuildArtifactLimits();

    // One App's artifact: none when refused (its diagnostics are added).
    errs::Result<std::optional<Artifact>> collectArtifact(const std::string& app_path, const std::string& app_dir);
};

}  // namespace vexamoor::workspacebuild
