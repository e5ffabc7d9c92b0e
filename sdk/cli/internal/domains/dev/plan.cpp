// Building the dev plan and the checks against the checkout.
#include "domains/dev/plan.h"

#include <algorithm>

#include "text/text.h"
#include "toml/toml.h"
#include "workspace-build/schemaruntime/distribution.h"
#include "workspace-model/generate.h"

namespace vexamoor::dev {

namespace {

// Upper-cases ASCII letters byte by byte and passes every other byte through unchanged, so "post"
// becomes "POST".
std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// True when path is dir itself or lies under it by whole segments. Because the prefix carries the
// trailing slash, for dir "apps/web" the path "apps/web/src/x.ts" matches but "apps/webshop/x"
// does not.
bool prefix_matches(const std::string& path, const std::string& dir) {
    const std::string prefix = dir + "/";
    return path.rfind(prefix, 0) == 0 || path == dir;
}

// Where each diagnostic belongs: an App by index, a Function by index, or
// the Workspace (-1 for both).
struct Owner {
    int app = -1, function = -1;
};

// Returns the indices of items ordered by their slug member, leaving items untouched. stable_sort
// keeps equal slugs in their original order.
template <class T>
std::vector<size_t> by_slug(const std::vector<T>& items) {
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return items[a].slug < items[b].slug; });
    return order;
}

}  // namespace

// Copies Apps, Functions and Queries into plan entries in the Model's own order, then gives each
// diagnostic one owner. Since Plan.Apps[i] comes from model.apps[i], and the same holds for
// Functions, an index from by_slug indexes the plan directly.
Plan BuildPlan(const workspacemodel::Model& model) {
    Plan plan;
    plan.Resolved = model.contract.resolved;
    plan.ContractVersion = model.contract.version;
    for (const auto& a : model.apps) {
        AppPlan app;
        app.Slug = a.slug;
        app.Title = a.title;
        app.Path = a.path;
        app.Entrypoint = a.entrypoint;
        // Only an App with a detected Vite config is servable. Otherwise Supported stays false and
        // Problem carries the message reconcile prints.
        if (a.vite_config) {
            app.ViteConfig = *a.vite_config;
            app.Supported = true;
        } else {
            app.Problem = "no Vite config detected in " + a.path + "; `vexamoor dev` serves an App through its own vite.config";
        }
        plan.Apps.push_back(std::move(app));
    }
    for (const auto& f : model.functions) {
        FunctionPlan fn;
        fn.Slug = f.slug;
        fn.Path = f.path;
        fn.Entrypoint = f.entrypoint;
        // A Function without a declaration keeps every flag false and has no routes.
        if (f.declaration) {
            for (const auto& h : f.declaration->handlers) {
                if (h.kind == "http") {
                    fn.HTTP = true;
                    // Every http handler adds a route, even one naming no method or path: it
                    // yields {"", ""}.
                    fn.Routes.push_back({upper(h.http_method.value_or("")), h.http_path.value_or("")});
                } else if (h.kind == "sync") {
                    // Both sync and action mark the Function Deliberate. Any other kind, such as
                    // cron, sets nothing.
                    fn.Deliberate = fn.Sync = true;
                } else if (h.kind == "action") {
                    fn.Deliberate = fn.Action = true;
                }
            }
        }
        plan.Functions.push_back(std::move(fn));
    }
    for (const auto& q : model.queries) plan.Queries.push_back({q.slug, q.path});

    // Owners are tried in slug order, not Model order, so with nested paths the first slug wins.
    // Slug "a" at apps/web/nested takes "apps/web/nested/y" before slug "web" at apps/web is
    // tried.
    const auto apps = by_slug(model.apps);
    const auto functions = by_slug(model.functions);
    // Each diagnostic lands in exactly one list: the first matching App, else the first matching
    // Function, else the Workspace list.
    for (const auto& d : model.diagnostics) {
        auto app = std::find_if(apps.begin(), apps.end(), [&](size_t i) { return prefix_matches(d.path, model.apps[i].path); });
        if (app != apps.end()) {
            plan.Apps[*app].Diagnostics.push_back(d);
            continue;
        }
        auto fn = std::find_if(functions.begin(), functions.end(),
                               [&](size_t i) { return prefix_matches(d.path, model.functions[i].path); });
        if (fn != functions.end()) {
            plan.Functions[*fn].Diagnostics.push_back(d);
            continue;
        }
        plan.WorkspaceDiagnostics.push_back(d);
    }
    return plan;
}

// Generates the clients at kDevClientRevision in memory and compares each with the committed file
// under root. A generation failure is returned as the error.
errs::Result<std::map<std::string, bool>> generatedClientStaleness(ports::FileTree& files,
                                                                   const workspacemodel::Model& model,
                                                                   const std::string& root) {
    VX_ASSIGN_OR_RETURN(auto generated,
                        workspacemodel::GenerateClientForGeneratorRevision(files, model, root, kDevClientRevision));
    std::map<std::string, bool> stale;
    for (const auto& app : model.apps) {
        const std::string path = workspacemodel::GeneratedClientPath(app.path);
        const auto it = generated.find(path);
        // An App whose client the generator does not write gets no map entry.
        if (it == generated.end()) continue;
        auto committed = files.ReadFile(text::join_path(root, path));
        // A committed file that cannot be read counts as stale, the same as differing bytes.
        stale[app.slug] = !committed.ok() || *committed != it->second;
    }
    return stale;
}

errs::Status rejectReservedRuntimeConflicts(ports::Filesystem& files, const std::string& root,
                                            const std::map<std::string, std::string>& reserved) {
    // An empty reserved map is refused rather than passed.
    if (reserved.empty()) return errs::make("signed Function execution runtime has no reserved dependency closure");
    const std::string path = text::join_path(root, "uv.lock");
    // Lstat does not follow a link, so a symlink named uv.lock fails the regular-file test below.
    // A missing lock fails here with the inspect error.
    auto info = files.Lstat(path);
    if (!info.ok()) {
        return errs::wrap(
            "inspect Workspace uv.lock for Function runtime compatibility: " + errs::text_parts(info.error()),
            info.error());
    }
    if (!info->is_regular()) return errs::make("Workspace uv.lock for Function runtime compatibility is not a regular file");
    // A lock of exactly kMaxRuntimeLockBytes is accepted, and one byte more is refused before
    // anything is read.
    if (info->size > kMaxRuntimeLockBytes) {
        return errs::make("Workspace uv.lock for Function runtime compatibility is too large");
    }
    auto bytes = files.ReadFile(path);
    if (!bytes.ok()) {
        return errs::wrap(
            "read Workspace uv.lock for Function runtime compatibility: " + errs::text_parts(bytes.error()),
            bytes.error());
    }
    // TOML syntax errors and wrong shapes share this one message prefix, followed by the cause's
    // text.
    const auto decode_error = [](errs::Error cause) {
        return errs::wrap("decode Workspace uv.lock for Function runtime compatibility: " + errs::text_parts(cause),
                          cause);
    };
    auto table = toml::parse(*bytes);
    if (!table.ok()) return decode_error(table.error());
    const toml::Value doc(std::move(table).value());

    std::map<std::string, std::string> wanted;
    // Reserved names are normalized so that "Pydantic_Core" matches "pydantic-core" or
    // "pydantic.core" in the lock. When two reserved names normalize alike, the later one in map
    // order wins.
    for (const auto& [name, version] : reserved) wanted[normalizeDistributionName(name)] = version;
    std::vector<std::string> conflicts;
    // A lock with no package key yields no conflicts.
    if (const toml::Value* packages = doc.find("package")) {
        if (!packages->is_array()) return decode_error(errs::make("package: want array"));
        for (const auto& pkg : packages->as_array()) {
            if (!pkg.is_table()) return decode_error(errs::make("package: want array of tables"));
            const toml::Value* name = pkg.find("name");
            const toml::Value* version = pkg.find("version");
            if ((name && !name->is_string()) || (version && !version->is_string())) {
                return decode_error(errs::make("package: name and version must be strings"));
            }
            // An absent name or version is treated as an empty string.
            const std::string written = name ? name->as_string() : "";
            const std::string ver = version ? version->as_string() : "";
            const auto it = wanted.find(normalizeDistributionName(written));
            // Skips names that are not reserved and matching versions. It also skips a reserved
            // entry whose normalized key is empty, which normalization gives for names with
            // characters it refuses.
            if (it == wanted.end() || it->first.empty() || ver == it->second) continue;
            // The name appears as written in the lock, e.g. "AnyIO=3.9 (reserved 4.0.0)".
            conflicts.push_back(written + "=" + ver + " (reserved " + it->second + ")");
        }
    }
    if (conflicts.empty()) return errs::ok();
    // Sorting makes the message independent of the order of packages in the lock.
    std::sort(conflicts.begin(), conflicts.end());
    return errs::make("Workspace uv.lock conflicts with the signed Function runtime closure: " +
                      errs::outside(text::join(conflicts, ", ")));
}

// Delegates to schemaruntime, and the rules are those stated at the declaration.
std::string normalizeDistributionName(std::string_view name) { return schemaruntime::NormalizePythonDistribution(name); }

}  // namespace vexamoor::dev
