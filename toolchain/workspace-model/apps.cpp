// Apps: the apps/ area scanned into the Model's Apps, then the two later
// passes over them, duplicate identities (contract 2) and capability
// ceilings checked against the Functions and Queries that resolved.
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "text/text.h"
#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {
namespace {

// Probed in this order, so when several are present the warning lists them in this order, whatever
// order they were created in.
constexpr std::string_view kViteConfigs[] = {"vite.config.ts", "vite.config.mts", "vite.config.js",
                                             "vite.config.mjs"};

}  // namespace

// Each entry under apps/ passes in turn the slug directory check, the project file, the
// entrypoint, then the Vite configs and index.html; failing any of them skips only that App, while
// an error returned by a helper stops the scan.
errs::Status resolver::resolveApps() {
    VX_ASSIGN_OR_RETURN(const std::vector<std::string> names, areaEntries("apps"));
    for (const auto& name : names) {
        // Checked once per entry, so cancellation stops the scan between Apps and returns the
        // context's error.
        if (c.done()) return c.err();
        VX_ASSIGN_OR_RETURN(const bool usable, resolveSlugDir("apps", name, "app_stray_file",
                                                              "is not a workspace App directory", "app_slug_invalid"));
        if (!usable) continue;
        const std::string app_path = "apps/" + name;
        VX_ASSIGN_OR_RETURN(MetadataOutcome meta, resolveAppMetadata(app_path));
        if (!meta.usable) continue;

        // Without an override the entrypoint is src/main.tsx under the App, e.g.
        // apps/web/src/main.tsx; an override is joined under the App the same way, e.g.
        // apps/web/src/index.tsx.
        const bool overridden = meta.metadata && meta.metadata->build_entrypoint;
        const std::string entrypoint =
            app_path + "/" + (overridden ? *meta.metadata->build_entrypoint : std::string("src/main.tsx"));
        VX_ASSIGN_OR_RETURN(const ContainedFile entry, containedFile(entrypoint));
        if (entry.reported) continue;
        if (entry.kind != FileKind::Regular) {
            std::string message = overridden ? "declared build.entrypoint override" : "fixed App entrypoint src/main.tsx";
            message += entry.kind == FileKind::Absent ? " is missing" : " exists but is not a regular file";
            error("app_entrypoint_missing", entrypoint, std::move(message));
            continue;
        }

        App app;
        app.slug = name;
        // The title defaults to the slug and is replaced only by a present metadata title.
        app.title = name;
        app.path = app_path;
        app.entrypoint = entrypoint;
        if (meta.metadata) {
            app.id = meta.metadata->id;
            if (meta.metadata->title) app.title = *meta.metadata->title;
        }
        app.metadata = std::move(meta.metadata);

        std::vector<std::string> vite;
        bool dropped = false;
        // A config that containedFile reports, such as an escaping link, drops the whole App; one
        // that exists but is not a regular file, such as a directory, is ignored.
        for (std::string_view config : kViteConfigs) {
            const std::string path = app_path + "/" + std::string(config);
            VX_ASSIGN_OR_RETURN(const ContainedFile f, containedFile(path));
            if (f.reported) {
                dropped = true;
                break;
            }
            if (f.kind == FileKind::Regular) vite.push_back(path);
        }
        if (dropped) continue;
        // Exactly one config is recorded; two or more keep the App but leave vite_config unset,
        // with a warning.
        if (vite.size() == 1) {
            app.vite_config = vite.front();
        } else if (vite.size() > 1) {
            warning("app_vite_config_ambiguous", app_path,
                    "multiple standard Vite config files are present (" + text::join(vite, ", ") +
                        "); vite_config is not recorded");
        }

        const std::string index = app_path + "/index.html";
        VX_ASSIGN_OR_RETURN(const ContainedFile html, containedFile(index));
        if (html.reported) continue;
        // A non-regular index.html leaves index_html unset without any diagnostic.
        if (html.kind == FileKind::Regular) app.index_html = index;
        model.apps.push_back(std::move(app));
    }
    return errs::ok();
}

void resolver::rejectDuplicateAppIdentities() {
    // Identities are checked only under contract 2, so under contract 1 Apps are never compared.
    if (model.contract.version != 2) return;
    // The callback reports one error per App it is given, at that App's project file, quoting the
    // shared id.
    dropSharedIdentities(model.apps, [&](const App& app) {
        error("app_identity_duplicate", app.path + "/vexamoor.toml",
              "app.id " + text::quote(app.id) + " is declared by more than one App in this Workspace revision");
    });
}

// Must run after Functions and Queries are resolved, since only slugs in model.functions and
// model.queries count; the string_view sets point into those vectors, which this method leaves
// unchanged. Every unresolved slug of an App is reported before the App is dropped, Apps without a
// capabilities table are kept, and kept Apps keep their order.
void resolver::resolveCapabilities() {
    std::unordered_set<std::string_view> functions, queries;
    for (const auto& f : model.functions) functions.insert(f.slug);
    for (const auto& q : model.queries) queries.insert(q.slug);
    std::vector<App> kept;
    kept.reserve(model.apps.size());
    for (auto& app : model.apps) {
        bool resolved = true;
        if (app.metadata && app.metadata->capabilities) {
            const auto& caps = *app.metadata->capabilities;
            const std::string path = app.metadata->path;
            for (const auto& slug : caps.functions) {
                if (functions.count(slug)) continue;
                error("app_capability_unresolved", path,
                      "capabilities.functions reference " + text::quote(slug) + " does not resolve to a declared Function");
                resolved = false;
            }
            for (const auto& slug : caps.queries) {
                if (queries.count(slug)) continue;
                error("app_capability_unresolved", path,
                      "capabilities.queries reference " + text::quote(slug) + " does not resolve to a declared Query");
                resolved = false;
            }
        }
        if (resolved) kept.push_back(std::move(app));
    }
    model.apps = std::move(kept);
}

}  // namespace vexamoor::workspacemodel
