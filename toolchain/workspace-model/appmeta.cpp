// The App project file apps/<slug>/vexamoor.toml: durable identity, display
// texts, entrypoint override and capability ceiling. One pass reports every
// fault of the file; any fault drops the App.
#include <algorithm>

#include "text/text.h"
#include "toml/toml.h"
#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {
namespace {

// Shared by both places that can find the identity missing: resolveAppMetadata when no project
// file exists, and the parser when the app table or its id is absent.
constexpr std::string_view kIdentityMissing = "app.id is required by Workspace Contract v2";

// Checks one decoded App project file; every fault goes through report and
// marks the metadata failed.
class metadataParser {
public:
    // Holds the resolver by reference, so the parser must not outlive it; path_ is the project
    // file path that every diagnostic names.
    metadataParser(resolver& r, std::string path) : r_(r), path_(std::move(path)) {}

    // failed_ is never cleared once set, so a single reported fault anywhere in the file makes
    // resolveAppMetadata drop the App.
    bool failed() const { return failed_; }

    // Parsing goes on after a report, which is how one pass collects every fault of the file
    // instead of stopping at the first.
    void report(std::string_view code, std::string message) {
        r_.error(code, path_, std::move(message));
        failed_ = true;
    }

    void unknownKey(std::string_view dotted) {
        report("app_metadata_unknown_key", "unknown key " + text::quote(dotted) + " is not part of the App metadata contract");
    }

    // Under contract 2 an absent app table reports the identity as missing, but an app value that
    // is not a table reports only that it is not a table. The app, build and capabilities tables
    // are each checked whenever present, even after earlier faults.
    void parse(const toml::Table& doc, AppMetadata& meta) {
        const toml::Value root(doc);
        for (const auto& m : doc) {
            if (m.key != "app" && m.key != "build" && m.key != "capabilities") unknownKey(m.key);
        }
        if (const toml::Value* app = root.find("app")) {
            if (app->is_table()) {
                parseAppTable(*app, meta);
            } else {
                report("app_metadata_value_invalid", "the app value must be a TOML table");
            }
        } else if (r_.model.contract.version == 2) {
            report("app_identity_missing", std::string(kIdentityMissing));
        }
        if (const toml::Value* build = root.find("build")) {
            if (build->is_table()) {
                parseBuildTable(*build, meta);
            } else {
                report("app_metadata_value_invalid", "the build value must be a TOML table");
            }
        }
        if (const toml::Value* caps = root.find("capabilities")) {
            if (caps->is_table()) {
                parseCapabilitiesTable(*caps, meta);
            } else {
                report("app_metadata_value_invalid", "the capabilities value must be a TOML table");
            }
        }
    }

private:
    // Callers check is_table first, since as_table needs a table; unknown keys are reported by
    // dotted name, so color under app becomes app.color.
    void unknownKeys(const toml::Value& table, std::string_view name, std::initializer_list<std::string_view> known) {
        for (const auto& m : table.as_table()) {
            if (std::find(known.begin(), known.end(), m.key) == known.end()) unknownKey(std::string(name) + "." + m.key);
        }
    }

    // Three outcomes: an absent key gives nullopt with no diagnostic, a non-empty string is
    // returned, and anything else (an empty string, a number, a TOML date) is reported and also
    // gives nullopt.
    std::optional<std::string> optionalMetadataString(const toml::Value& table, std::string_view name,
                                                      std::string_view key) {
        const toml::Value* v = table.find(key);
        if (!v) return std::nullopt;
        if (v->is_string() && !v->as_string().empty()) return v->as_string();
        report("app_metadata_value_invalid",
               std::string(name) + "." + std::string(key) + " must be a non-empty string when present");
        return std::nullopt;
    }

    // Trace for contract 2 with id = 7: optionalMetadataString reports app.id as not a non-empty
    // string and returns nullopt, then the !id branch adds app_identity_missing, giving two
    // diagnostics. Under contract 1 a present id is reported as an unknown key.
    void parseAppTable(const toml::Value& app, AppMetadata& meta) {
        unknownKeys(app, "app", {"id", "title", "description", "icon"});
        auto id = optionalMetadataString(app, "app", "id");
        if (r_.model.contract.version == 2) {
            if (!id) {
                report("app_identity_missing", std::string(kIdentityMissing));
            } else if (!ValidIdentity(*id)) {
                report("app_identity_invalid", "app.id must be a canonical lowercase hyphenated UUID");
            }
        } else if (id) {
            report("app_metadata_unknown_key",
                   "unknown key \"app.id\" is not part of the Workspace Contract v1 App metadata");
        }
        // Under contract 1 a rejected id is still stored here, but the parser has already failed
        // by then, so the metadata is discarded.
        if (id) meta.id = std::move(*id);
        meta.title = optionalMetadataString(app, "app", "title");
        meta.description = optionalMetadataString(app, "app", "description");
        meta.icon = optionalMetadataString(app, "app", "icon");
    }

    // An entrypoint that fails safeRelativePath is reported and not stored, leaving
    // build_entrypoint unset.
    void parseBuildTable(const toml::Value& build, AppMetadata& meta) {
        unknownKeys(build, "build", {"entrypoint"});
        auto entry = optionalMetadataString(build, "build", "entrypoint");
        if (!entry) return;
        if (!safeRelativePath(*entry)) {
            report("app_metadata_value_invalid",
                   "build.entrypoint " + text::quote(*entry) +
                       " must be a safe App-relative path (forward slashes, no absolute, dot, or parent components)");
            return;
        }
        meta.build_entrypoint = std::move(*entry);
    }

    // An absent key gives an empty list with no fault, a non-array is one fault, and otherwise
    // each bad item is reported with its index while good ones are kept; queries = ["ok", 1,
    // "Bad", ""] reports indices 1, 2 and 3 and keeps "ok".
    std::vector<std::string> metadataSlugList(const toml::Value& caps, std::string_view key) {
        std::vector<std::string> out;
        const toml::Value* v = caps.find(key);
        if (!v) return out;
        const std::string name = "capabilities." + std::string(key);
        if (!v->is_array()) {
            report("app_metadata_value_invalid", name + " must be an array of resource slugs");
            return out;
        }
        const auto& items = v->as_array();
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].is_string() && ValidResourceSlug(items[i].as_string())) {
                out.push_back(items[i].as_string());
            } else {
                report("app_metadata_value_invalid", name + "[" + std::to_string(i) + "] must be a valid resource slug");
            }
        }
        // Sorting then unique removes duplicates, so ["sync", "sync", "audit"] becomes ["audit",
        // "sync"], which also orders the later per-slug unresolved diagnostics.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    // capabilities is set even when both lists are empty, which tells a present capabilities table
    // apart from an absent one, whose capabilities stay unset.
    void parseCapabilitiesTable(const toml::Value& caps, AppMetadata& meta) {
        unknownKeys(caps, "capabilities", {"functions", "queries"});
        AppCapabilities c;
        c.functions = metadataSlugList(caps, "functions");
        c.queries = metadataSlugList(caps, "queries");
        meta.capabilities = std::move(c);
    }

    resolver& r_;
    std::string path_;
    bool failed_ = false;
};

}  // namespace

// A default MetadataOutcome drops the App, {nullopt, true} keeps it without metadata, and {meta,
// true} keeps it with metadata. Only a failing containedFile call or read comes back as an error,
// which stops the whole resolve rather than one App.
errs::Result<resolver::MetadataOutcome> resolver::resolveAppMetadata(const std::string& app_path) {
    const std::string path = app_path + "/vexamoor.toml";
    VX_ASSIGN_OR_RETURN(const ContainedFile file, containedFile(path));
    // A file containedFile already reported, such as a link escaping the root, drops the App
    // without a second diagnostic.
    if (file.reported) return MetadataOutcome{};
    if (file.kind == FileKind::Absent) {
        if (model.contract.version == 2) {
            error("app_identity_missing", path, std::string(kIdentityMissing));
            return MetadataOutcome{};
        }
        // Under contract 1 the project file is optional, so the App stays usable with no metadata.
        return MetadataOutcome{std::nullopt, true};
    }
    if (file.kind == FileKind::Irregular) {
        error("app_metadata_invalid", path, "vexamoor.toml exists but is not a regular file");
        return MetadataOutcome{};
    }
    VX_ASSIGN_OR_RETURN(const std::string bytes, files.ReadFile(abs(path)));
    auto doc = toml::parse(bytes);
    if (!doc.ok()) {
        error("app_metadata_parse", path, "vexamoor.toml is not valid TOML: " + errs::text(doc.error()));
        return MetadataOutcome{};
    }
    AppMetadata meta;
    meta.path = path;
    metadataParser parser(*this, path);
    parser.parse(*doc, meta);
    if (parser.failed()) return MetadataOutcome{};
    return MetadataOutcome{std::move(meta), true};
}

}  // namespace vexamoor::workspacemodel
