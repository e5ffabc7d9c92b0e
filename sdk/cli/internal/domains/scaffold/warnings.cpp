// The App dependency warnings that the build prints: Apps whose package.json
// declares packages the Workspace root project lacks.
#include <algorithm>
#include <map>

#include "domains/dev/discovery.h"
#include "errs/syserr.h"
#include "domains/scaffold/internal.h"
#include "domains/scaffold/scaffold.h"
#include "json/record.h"
#include "text/text.h"

namespace vexamoor::scaffold {

namespace {

using internal::wrapped;

// Works out which Apps in a Workspace declare npm packages that the Workspace root project does
// not. The code finds the root from the start directory and reads the root package.json into a
// manifestDependencies record. It then walks each folder under apps/ in name order, decodes that
// folder's package.json, and collects every declared name that neither root group has. A missing
// root, a root manifest that will not decode, or a missing apps folder all give an empty list.
// Only read failures other than "not found" become errors.
struct manifestDependencies {
    std::map<std::string, std::string> dependencies;
    std::map<std::string, std::string> devDependencies;
    VX_FIELDS(manifestDependencies, VX_F(dependencies, "dependencies"), VX_F(devDependencies, "devDependencies"))
};

}  // namespace

// The result holds one entry per App with at least one missing package, in folder-name order.
errs::Result<std::vector<AppDependencyWarning>> Service::AppDependencyWarnings(const std::string& directory) {
    VX_ASSIGN_OR_RETURN(const std::string start, startDirectory(directory));
    std::vector<AppDependencyWarning> out;
    auto root = dev::FindWorkspaceRoot(system_, start);
    // A directory outside any Workspace gets no warnings, not an error.
    if (!root.ok()) return out;
    auto rootBytes = files_.ReadFile(text::join_path(*root, "package.json"));
    // A missing root package.json is allowed: `have` stays empty, so every App dependency is
    // reported.
    if (!rootBytes.ok() && !errs::is_not_exist(rootBytes.error())) {
        return wrapped("read package.json", rootBytes.error());
    }
    manifestDependencies have;
    if (rootBytes.ok()) {
        auto decoded = json::decode_text<manifestDependencies>(*rootBytes);
        // A root manifest that will not decode gives no warnings rather than flagging every
        // dependency.
        if (!decoded.ok()) return out;
        have = std::move(*decoded);
    }
    if (!model_.files) return out;
    auto entries = model_.files->ReadDir(text::join_path(*root, "apps"));
    if (!entries.ok()) {
        if (errs::is_not_exist(entries.error())) return out;
        return wrapped("read apps", entries.error());
    }
    std::vector<ports::DirEntry> apps = std::move(*entries);
    // Sorting by name makes the output order independent of the order ReadDir returns.
    std::sort(apps.begin(), apps.end(), [](const ports::DirEntry& a, const ports::DirEntry& b) { return a.name < b.name; });
    for (const auto& e : apps) {
        if (!e.is_dir()) continue;
        // This relative path is used both to read the file and as the warning's label.
        const std::string rel = "apps/" + e.name + "/package.json";
        auto bytes = files_.ReadFile(text::join_path(*root, rel));
        if (!bytes.ok()) {
            if (errs::is_not_exist(bytes.error())) continue;
            // A failure other than "not found" drops every warning collected so far.
            return wrapped("read " + errs::outside(rel), bytes.error());
        }
        auto app = json::decode_text<manifestDependencies>(*bytes);
        if (!app.ok()) continue;
        AppDependencyWarning w{rel, {}};
        // A name counts as present if either root group has it, and versions are not compared. For
        // example, app devDependency "x": "^2" is not reported when the root has dependency "x":
        // "1".
        for (const auto* group : {&app->dependencies, &app->devDependencies}) {
            for (const auto& [name, spec] : *group) {
                if (!have.dependencies.count(name) && !have.devDependencies.count(name)) {
                    w.Missing.push_back(name + "@" + spec);
                }
            }
        }
        // Each std::map group is already in name order, but the two groups together are not. A
        // name declared in both groups appears twice.
        std::sort(w.Missing.begin(), w.Missing.end());
        if (!w.Missing.empty()) out.push_back(std::move(w));
    }
    return out;
}

}  // namespace vexamoor::scaffold
