// The build graph derived from what resolution kept: one target per
// dependency installation, App client, App, Function and Query, ordered by
// kind and then by name, so the same checkout always gives the same graph.
#include <algorithm>

#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {
namespace {

// The kinds in build order; the index is the rank.
constexpr std::string_view kKinds[] = {"node_dependencies", "python_dependencies", "generated_client",
                                       "app",               "function",            "query"};
// Target names for the two dependency installations. Apps and Functions also name them in
// depends_on.
constexpr std::string_view kNodeTarget = "node-dependencies";
constexpr std::string_view kPythonTarget = "python-dependencies";

// Position of the kind in kKinds; a kind not listed gives 6 and sorts after every listed kind.
size_t rank(const BuildTarget& t) {
    return size_t(std::find(std::begin(kKinds), std::end(kKinds), t.kind.value) - std::begin(kKinds));
}

// Sorts inputs and depends_on so a target's lists come out the same whatever order the callers
// build them in. The is_sorted check skips the sort when inputs is already ordered.
BuildTarget target(size_t kind, std::string name, std::vector<std::string> inputs,
                   std::vector<std::string> depends_on = {}) {
    if (!std::is_sorted(inputs.begin(), inputs.end())) std::sort(inputs.begin(), inputs.end());
    std::sort(depends_on.begin(), depends_on.end());
    return BuildTarget{BuildTargetKind(std::string(kKinds[kind])), std::move(name), std::move(inputs),
                       std::move(depends_on)};
}

}  // namespace

void resolver::resolveBuildGraph() {
    std::vector<BuildTarget> targets;
    const bool node = model.dependencies.node.has_value();
    const bool python = model.dependencies.python.has_value();
    if (node) {
        // The Node installation's inputs are the importer manifests plus the lockfile. The tests
        // show package.json there.
        std::vector<std::string> inputs = nodeImporterManifests;
        inputs.emplace_back("pnpm-lock.yaml");
        targets.push_back(target(0, std::string(kNodeTarget), std::move(inputs)));
    }
    if (python) targets.push_back(target(1, std::string(kPythonTarget), {"pyproject.toml", "uv.lock"}));

    // Inputs every generated client shares: each Function entrypoint plus each Query's schema and
    // SQL file. They are sorted once and copied for each App.
    std::vector<std::string> shared;
    shared.reserve(model.functions.size() + 2 * model.queries.size());
    for (const auto& f : model.functions) shared.push_back(f.entrypoint);
    for (const auto& q : model.queries) {
        shared.push_back(q.schema_path);
        shared.push_back(q.path);
    }
    std::sort(shared.begin(), shared.end());

    for (const auto& app : model.apps) {
        std::vector<std::string> client = shared;
        // upper_bound keeps the copy sorted when the App's metadata path is inserted. target()
        // then finds it already in order and skips its sort.
        if (app.metadata) client.insert(std::upper_bound(client.begin(), client.end(), app.metadata->path), app.metadata->path);
        const std::string clientName = "generated-client:" + app.slug;
        targets.push_back(target(2, clientName, std::move(client)));
        std::vector<std::string> inputs{app.path};
        std::vector<std::string> deps{clientName};
        // With Node dependencies present, an App also takes package.json and the lockfile as
        // inputs and depends on the Node installation. Its own client is always a dependency.
        if (node) {
            inputs.emplace_back("package.json");
            inputs.emplace_back("pnpm-lock.yaml");
            deps.emplace_back(kNodeTarget);
        }
        targets.push_back(target(3, "app:" + app.slug, std::move(inputs), std::move(deps)));
    }
    for (const auto& f : model.functions) {
        std::vector<std::string> inputs{f.entrypoint};
        std::vector<std::string> deps;
        // With Python dependencies present, a Function also takes pyproject.toml and uv.lock as
        // inputs and depends on the Python installation.
        if (python) {
            inputs.emplace_back("pyproject.toml");
            inputs.emplace_back("uv.lock");
            deps.emplace_back(kPythonTarget);
        }
        targets.push_back(target(4, "function:" + f.slug, std::move(inputs), std::move(deps)));
    }
    // target() sorts these two, so queries/q.schema.json comes before queries/q.sql.
    for (const auto& q : model.queries) targets.push_back(target(5, "query:" + q.slug, {q.path, q.schema_path}));

    // Orders by kind rank, then by name. For example, generated-client:a and generated-client:b
    // come before app:a, and query:a before query:b whatever order they were added in.
    std::stable_sort(targets.begin(), targets.end(), [](const BuildTarget& a, const BuildTarget& b) {
        const size_t ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : a.name < b.name;
    });
    model.build_graph.targets = std::move(targets);
}

}  // namespace vexamoor::workspacemodel
