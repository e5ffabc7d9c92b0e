// The working state of one resolution and the steps that share it. Internal
// to the package: callers use workspacemodel.h.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/files.h"
#include "workspace-model/model.h"
#include "workspace-model/workspacemodel.h"

namespace vexamoor::workspacemodel {

// Where a workspace-relative path leads once its links are followed.
enum class Containment { Contained, Missing, Escapes, Reserved };

struct Classified {
    Containment outcome = Containment::Missing;
    std::string reserved;  // ".git" or ".vexamoor" when Reserved
};

// What a contained-file check found at a path.
enum class FileKind { Absent, Regular, Irregular };

struct ContainedFile {
    FileKind kind = FileKind::Absent;
    bool reported = false;  // an escapes or reserved diagnostic was appended
};

// What the root project file check decided.
enum class Flow { Continue, Stop };

struct resolver {
    const ctx::Context& c;
    ports::FileTree& files;
    const Ports& ports;
    std::string root;  // canonical
    Options opts;
    Model model;
    // Filled by the Node dependency step, read by the build graph.
    std::vector<std::string> nodeImporterManifests;

    // The absolute path of a workspace-relative one ("." is the root).
    std::string abs(std::string_view rel) const;

    void report(const Severity& severity, std::string_view code, std::string_view path, std::string message);
    void error(std::string_view code, std::string_view path, std::string message) {
        report(kError, code, path, std::move(message));
    }
    void warning(std::string_view code, std::string_view path, std::string message) {
        report(kWarning, code, path, std::move(message));
    }

    // Shared path rules.
    errs::Result<Classified> resolveContained(std::string_view rel);
    // Appends the diagnostic of an escapes or reserved outcome at path;
    // returns whether it did.
    bool reportContainment(const Classified& cl, std::string_view path);
    errs::Result<std::vector<std::string>> areaEntries(std::string_view area);
    errs::Result<bool> resolveResourceDir(std::string_view area, std::string_view name, std::string_view code,
                                          std::string_view message);
    errs::Result<ContainedFile> containedFile(std::string_view rel);
    // resolveResourceDir, then the slug rule on the name ("directory" names
    // failing it get slugCode at area/name).
    errs::Result<bool> resolveSlugDir(std::string_view area, std::string_view name, std::string_view strayCode,
                                      std::string_view strayMessage, std::string_view slugCode);

    // The steps, in the order they run.
    errs::Result<Flow> resolveBootstrap();
    errs::Status resolveApps();
    void rejectDuplicateAppIdentities();
    errs::Status resolveFunctions();
    errs::Status resolveQueries();
    void resolveCapabilities();
    errs::Status resolveDependencies();
    void rejectDuplicateFunctionIdentities();
    void resolveBuildGraph();

    // Parts of the steps.
    errs::Result<bool> bootstrapEntryPresent();
    struct MetadataOutcome {
        std::optional<AppMetadata> metadata;  // none when the file is absent
        bool usable = false;                  // the App may go on
    };
    errs::Result<MetadataOutcome> resolveAppMetadata(const std::string& app_path);
    errs::Result<bool> resolveQueryFile(std::string_view path);
    errs::Result<std::optional<std::string>> resolveQuerySQL(const std::string& path);
    errs::Result<std::optional<QuerySchema>> resolveQuerySchema(std::string_view slug, const std::string& path);

    // Dependency identities.
    struct RequiredFile {
        FileIdentity identity;
        std::string bytes;
        bool ok = false;  // false: a diagnostic was appended
    };
    errs::Result<RequiredFile> requiredRegularFile(std::string_view name, bool manifest);
    errs::Status resolveNodeDependencies();
    errs::Status resolvePythonDependencies();
    struct NodeImporter;
    errs::Result<bool> validateNodeImporters(const std::string& rootManifest,
                                             const std::vector<NodeImporter>& importers);
    errs::Result<bool> validateNodeImporter(const std::string& rootManifest, const NodeImporter& importer);
    errs::Result<std::optional<std::string>> readImporterManifest(const std::string& importer,
                                                                  const std::string& manifest);
};

// Removes every item whose id another item shares (all of them, not only the
// later ones), calling dropped with each in order; the rest keep their order.
template <class T, class Dropped>
void dropSharedIdentities(std::vector<T>& items, Dropped&& dropped) {
    std::unordered_map<std::string, size_t> count;
    for (const auto& item : items) ++count[item.id];
    std::vector<T> kept;
    kept.reserve(items.size());
    for (auto& item : items) {
        if (count[item.id] > 1) {
            dropped(item);
        } else {
            kept.push_back(std::move(item));
        }
    }
    items = std::move(kept);
}

bool safeComponent(std::string_view name);
bool safeRelativePath(std::string_view path);

// The outcome of checking a decoded query schema object: the schema, or a
// code with one or more messages.
struct SchemaCheck {
    std::optional<QuerySchema> schema;
    std::string code;
    std::vector<std::string> messages;
};
SchemaCheck parseQuerySchema(std::string_view slug, const json::Value& object);

}  // namespace vexamoor::workspacemodel
