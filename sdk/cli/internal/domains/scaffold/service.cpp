// The scaffold frame (start directory, recovery, root, Model, apply, report),
// workspace init, add and the App project transition.
#include <algorithm>
#include <map>
#include <set>

#include "clierr/clierr.h"
#include "errs/syserr.h"
#include "domains/dev/discovery.h"
#include "domains/scaffold/capture.h"
#include "domains/scaffold/scaffold.h"
#include "json/record.h"
#include "text/text.h"
#include "uuid/uuid.h"
#include "workspace-model/generate.h"
#include "workspace-templates/templates.h"

namespace vexamoor::scaffold {

namespace wm = workspacemodel;
namespace tpl = workspacetemplates;

namespace {

// Builds "message: cause text" and keeps cause as the wrapped error.
errs::Error wrapped(std::string message, const errs::Error& cause) {
    return errs::wrap(std::move(message) + ": " + errs::text(cause), cause);
}

// Formats each diagnostic as "CODE path: message", joined by "; ".
std::string joinErrors(const std::vector<wm::Diagnostic>& errors) {
    std::vector<std::string> lines;
    for (const auto& d : errors) lines.push_back(d.code.value + " " + d.path + ": " + d.message);
    return text::join(lines, "; ");
}

// Template files carry no accepted earlier version and are not machine-owned, so apply creates
// them or finds them unchanged; any differing existing file is a conflict.
std::vector<plannedFile> planned(const std::vector<tpl::File>& files) {
    std::vector<plannedFile> out;
    for (const auto& f : files) out.push_back(plannedFile{f.Path, f.Content, {}, false});
    return out;
}

// Package name to version specifier, for the two sections the dependency check compares.
struct packageDependencies {
    std::map<std::string, std::string> dependencies;
    std::map<std::string, std::string> devDependencies;
    VX_FIELDS(packageDependencies, VX_F(dependencies, "dependencies"), VX_F(devDependencies, "devDependencies"))
};

// A name in either section counts, so a package the root declares only as a dev dependency still
// satisfies an App's runtime dependency.
bool declares(const packageDependencies& root, const std::string& name) {
    return root.dependencies.count(name) || root.devDependencies.count(name);
}

// Results follow map order by name, each as "name@spec"; for example, an absent react wanted at
// ^18 gives "react@^18".
std::vector<std::string> missingFrom(const packageDependencies& root, const std::map<std::string, std::string>& want) {
    std::vector<std::string> out;
    for (const auto& [name, spec] : want) {
        if (!declares(root, name)) out.push_back(name + "@" + spec);
    }
    return out;
}

// Each entry shell-quoted (a quote inside a name or range from a checkout
// cannot end the argument), joined by single spaces.
std::string quotedList(const std::vector<std::string>& entries) {
    std::vector<std::string> quoted;
    for (const auto& e : entries) quoted.push_back(text::shell_quote(e));
    return text::join(quoted, " ");
}

const char* const kSchemaColumn = "example_value";

}  // namespace

// With both lists, the two pnpm commands are chained with &&. With neither, the plain
// frozen-lockfile install is suggested.
std::string installStep(const appRequirements& missing) {
    std::vector<std::string> commands;
    if (!missing.dependencies.empty()) {
        commands.push_back("pnpm add --ignore-workspace " + quotedList(missing.dependencies));
    }
    if (!missing.devDependencies.empty()) {
        commands.push_back("pnpm add -D --ignore-workspace " + quotedList(missing.devDependencies));
    }
    if (commands.empty()) return "Install the App dependencies with `pnpm install --frozen-lockfile --ignore-workspace`.";
    return "Add the App's dependencies to the Workspace root package.json, which is what Workspace builds install: `" +
           text::join(commands, " && ") + "`.";
}

std::string AppDependencyWarning::Message() const {
    return Path + " declares " + text::join(Missing, ", ") +
           ", which the Workspace root package.json does not; Workspace builds install only the root project. Add "
           "them with `pnpm add --ignore-workspace " +
           quotedList(Missing) + "` in the Workspace root.";
}

// --- the frame -------------------------------------------------------------------

errs::Result<std::string> Service::startDirectory(const std::string& dir) {
    // An absolute directory is only cleaned; a relative one is joined to the working directory, so
    // the result is always an absolute cleaned path.
    if (!dir.empty() && dir[0] == '/') return text::clean_path(dir);
    auto cwd = system_.WorkingDirectory();
    if (!cwd.ok()) {
        if (dir.empty()) return clierr::New(2, "resolve working directory: " + errs::text(cwd.error()));
        return clierr::New(2, "resolve directory " + text::quote(dir) + ": " + errs::text(cwd.error()));
    }
    return text::clean_path(dir.empty() ? *cwd : text::join_path(*cwd, dir));
}

// Lstat catches a root that is itself a symlink. Comparing the canonical path then catches a
// symlinked ancestor: if /home links to /usr/home, /home/u/ws canonicalises differently and is
// refused.
errs::Status Service::validateWorkspaceRoot(const std::string& root) {
    auto info = system_.Lstat(root);
    if (!info.ok()) return clierr::New(2, root + " is not an existing directory");
    if (info->is_symlink()) return clierr::New(2, "Workspace root " + root + " must not be a symlink");
    if (!info->is_dir()) return clierr::New(2, root + " is not an existing directory");
    auto resolved = system_.Canonical(root);
    if (!resolved.ok()) return clierr::New(2, "resolve Workspace root " + root + ": " + errs::text(resolved.error()));
    if (text::clean_path(*resolved) != text::clean_path(root)) {
        return clierr::New(2, "Workspace root " + root + " must not contain a symlinked path component");
    }
    return errs::ok();
}

errs::Status Service::validateDestination(const std::string& root, const std::string& path) {
    const std::string clean = text::clean_path(path);
    // Cleaning happens first, so "apps/../../x" becomes "../x" and is refused as escaping the
    // root.
    if (clean == "." || clean.empty() || clean[0] == '/' || clean == ".." || clean.starts_with("../")) {
        return clierr::New(1, "scaffold destination " + text::quote(path) + " is not Workspace-relative");
    }
    std::string parent;
    // Checks each ancestor from the shallowest: "apps/a/src/main.tsx" inspects apps, apps/a and
    // apps/a/src. The first missing ancestor ends the check successfully, since nothing deeper can
    // exist.
    for (size_t slash = clean.find('/'); slash != std::string::npos; slash = clean.find('/', slash + 1)) {
        parent = clean.substr(0, slash);
        auto info = files_.Lstat(text::join_path(root, parent));
        if (!info.ok()) {
            if (errs::is_not_exist(info.error())) return errs::ok();
            return wrapped("inspect parent of " + path, info.error());
        }
        if (info->is_symlink()) {
            return clierr::New(2, "refusing to write " + path + " through symlinked directory " + parent);
        }
        if (!info->is_dir()) {
            return clierr::New(2, "refusing to write " + path + " because parent " + parent + " is not a directory");
        }
    }
    return errs::ok();
}

// Sorts each planned file into one case. Absent means create. Not a regular file means conflict.
// Identical bytes mean unchanged, with no write. Different bytes mean update, but only when the
// file is machine-owned or its current bytes are an accepted earlier version; otherwise conflict.
// Any conflict refuses the whole set.
errs::Result<Result> Service::apply(const ctx::Context& c, const std::string& root,
                                    const std::vector<plannedFile>& files, const Options& opts) {
    std::set<std::string> seen;
    std::vector<std::string> conflicts;
    std::vector<Change> changes;
    std::vector<ports::FileWrite> writes;
    for (const auto& f : files) {
        // A repeated destination is refused before that file is inspected, so nothing is written.
        if (!seen.insert(f.path).second) return clierr::New(1, "duplicate scaffold destination " + f.path);
        VX_RETURN_IF_ERROR(validateDestination(root, f.path));
        const std::string abs = text::join_path(root, f.path);
        auto info = files_.Lstat(abs);
        if (!info.ok()) {
            if (!errs::is_not_exist(info.error())) return wrapped("inspect " + f.path, info.error());
            changes.push_back(Change{f.path, generate::kCreate});
            // The write records that the file was observed absent.
            writes.push_back(ports::FileWrite{abs, f.content, 0644, ports::FileExpectation{false, ""}});
            continue;
        }
        if (!info->is_regular()) {
            conflicts.push_back(f.path);
            continue;
        }
        auto current = files_.ReadFile(abs);
        if (!current.ok()) return wrapped("read " + f.path, current.error());
        if (*current == f.content) {
            changes.push_back(Change{f.path, generate::kUnchanged});
            continue;
        }
        const bool accepted = f.machineOwned || std::find(f.acceptedCurrent.begin(), f.acceptedCurrent.end(),
                                                          *current) != f.acceptedCurrent.end();
        if (!accepted) {
            conflicts.push_back(f.path);
            continue;
        }
        changes.push_back(Change{f.path, generate::kUpdate});
        // The write carries the bytes just read as the version it expects to replace.
        writes.push_back(ports::FileWrite{abs, f.content, 0644, ports::FileExpectation{true, std::move(*current)}});
    }
    if (!conflicts.empty()) {
        // Every conflict is collected and sorted before refusing, so a single message lists them
        // all.
        std::sort(conflicts.begin(), conflicts.end());
        return clierr::New(2, "refusing to overwrite existing files: " + text::join(conflicts, ", ") +
                                  ". Nothing was written; move or remove them first");
    }
    // Changes are reported by path, whatever the plan order.
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.path < b.path; });
    // A dry run returns the classification with applied false and no diagnostics.
    if (opts.DryRun) {
        Result out;
        out.root = root;
        out.changes = std::move(changes);
        return out;
    }
    // Cancellation is checked last, just before the single atomic commit.
    if (c.done()) return c.err();
    auto st = files_.WriteFilesAtomic(root, writes);
    if (!st.ok()) return wrapped("apply Workspace scaffold transaction", st.error());
    return report(c, root, std::move(changes));
}

// Re-resolves after the commit. Every diagnostic is copied, warnings included, but only error
// severity clears ready, which also needs the contract to resolve.
errs::Result<Result> Service::report(const ctx::Context& c, const std::string& root, std::vector<Change> changes) {
    auto model = wm::Resolve(c, model_, root);
    if (!model.ok()) return clierr::New(1, "resolve the Workspace after scaffolding: " + errs::text(model.error()));
    Result out;
    out.root = root;
    out.applied = true;
    out.changes = std::move(changes);
    out.ready = model->contract.resolved;
    for (const auto& d : model->diagnostics) {
        out.diagnostics.push_back(Diagnostic{d.severity.value, d.code.value, d.path, d.message});
        if (d.severity.value == wm::kError.value) out.ready = false;
    }
    return out;
}

// A dry run refuses when an interrupted transaction lies nearest the start directory, while a real
// run recovers it. Only then is the root searched for and checked.
errs::Result<std::string> Service::prologueRoot(const Options& opts) {
    VX_ASSIGN_OR_RETURN(const std::string start, startDirectory(opts.Directory));
    if (opts.DryRun) {
        const dev::TransactionLookup found = dev::FindNearestSourceTransaction(files_, start);
        if (found.error) {
            return wrapped("inspect interrupted Workspace scaffold transaction in " + found.directory, found.error);
        }
        if (found.found) {
            return clierr::New(2, "an interrupted Workspace scaffold transaction in " + found.directory +
                                      " needs recovery; rerun the command without --dry-run first");
        }
    } else {
        const dev::TransactionLookup recovered = dev::RecoverNearestSourceTransaction(files_, start);
        if (recovered.error) {
            return wrapped("recover an interrupted Workspace scaffold transaction in " + recovered.directory,
                           recovered.error);
        }
    }
    auto root = dev::FindWorkspaceRoot(system_, start);
    if (!root.ok()) {
        return clierr::New(4, "not inside a Workspace checkout -- no vexamoor.toml bootstrap marker found above " +
                                  start + "; run `vexamoor workspace init` first");
    }
    VX_RETURN_IF_ERROR(validateWorkspaceRoot(*root));
    return *root;
}

// The contract must resolve and there must be no error diagnostics; otherwise nothing is added.
errs::Result<wm::Model> Service::prologueModel(const ctx::Context& c, const std::string& root) {
    auto model = wm::Resolve(c, model_, root);
    if (!model.ok()) return clierr::New(1, "resolve the Workspace before scaffolding: " + errs::text(model.error()));
    if (!model->contract.resolved) {
        return clierr::New(2, "the Workspace Contract in " + root +
                                  "/vexamoor.toml did not resolve, so no resource was added");
    }
    const auto errors = generate::errorDiagnostics(*model);
    if (!errors.empty()) {
        return clierr::New(2, "refusing to add a resource while the Workspace has error diagnostics: " +
                                  joinErrors(errors));
    }
    return std::move(*model);
}

// --- init ------------------------------------------------------------------------

errs::Result<Result> Service::Init(const ctx::Context& c, const Options& opts) {
    // The target is the start directory itself; no root search is made, since init creates the
    // marker.
    VX_ASSIGN_OR_RETURN(const std::string target, startDirectory(opts.Directory));
    if (opts.DryRun) {
        auto pending = files_.HasPendingFilesAtomic(target);
        if (!pending.ok()) return wrapped("inspect interrupted Workspace scaffold transaction", pending.error());
        if (*pending) {
            return clierr::New(2, "an interrupted Workspace scaffold transaction needs recovery; rerun `vexamoor "
                                  "workspace init` without --dry-run first");
        }
    } else {
        auto recovered = files_.RecoverFilesAtomic(target);
        if (!recovered.ok()) return wrapped("recover an interrupted Workspace scaffold transaction", recovered.error());
    }
    VX_RETURN_IF_ERROR(validateWorkspaceRoot(target));
    auto info = system_.Stat(target);
    if (!info.ok() || !info->is_dir()) return clierr::New(2, target + " is not an existing directory");
    auto bootstrap = tpl::Workspace();
    if (!bootstrap.ok()) {
        return clierr::New(1, "read the immutable Workspace Bootstrap: " + errs::text(bootstrap.error()));
    }
    // Because the Bootstrap files carry no accepted versions, rerunning init over an untouched
    // Bootstrap reports every file unchanged, and any edited file is a conflict.
    VX_ASSIGN_OR_RETURN(Result out, apply(c, target, planned(*bootstrap), opts));
    // The next step is offered only after a real commit.
    if (out.applied) {
        out.next_steps = {"Add your first App with `vexamoor add app <slug>`; the empty Bootstrap has nothing for "
                          "`vexamoor dev` to serve."};
    }
    return out;
}

// --- add -------------------------------------------------------------------------

namespace {

// A rendered template Query's schema document.
struct schemaDoc {
    int64_t schemaVersion = 0;
    std::vector<wm::QueryParameter> parameters;
    wm::QueryResultContract result;
    VX_FIELDS(schemaDoc, VX_F(schemaVersion, "schemaVersion"), VX_F(parameters, "parameters"), VX_F(result, "result"))
};

// The template Query record of the would-be Model, from the rendered files.
errs::Result<wm::Query> appTemplateFutureQuery(const std::string& q, const std::vector<tpl::File>& rendered) {
    // An absent file or one rendered empty both count as missing.
    const auto content = [&](const std::string& path) -> const std::string* {
        auto it = std::find_if(rendered.begin(), rendered.end(), [&](const tpl::File& f) { return f.Path == path; });
        return it == rendered.end() || it->Content.empty() ? nullptr : &it->Content;
    };
    const std::string* sql = content("queries/" + q + ".sql");
    const std::string* schema = content("queries/" + q + ".schema.json");
    if (sql == nullptr || schema == nullptr) {
        return errs::make("App template Query " + text::quote(q) + " is missing its rendered SQL or schema");
    }
    auto decoded = json::decode_text<schemaDoc>(*schema);
    if (!decoded.ok()) {
        return errs::wrap("decode rendered App template Query schema " + text::quote(q) + ": " +
                              errs::text(decoded.error()),
                          decoded.error());
    }
    schemaDoc& doc = *decoded;
    wm::Query out;
    out.slug = q;
    out.path = "queries/" + q + ".sql";
    // The SQL is normalised the same way querySources does it, so the planned clients see
    // identical text.
    out.sql = wm::NormaliseSQL(*sql);
    out.schema_path = "queries/" + q + ".schema.json";
    out.schema = wm::QuerySchema{doc.schemaVersion, std::move(doc.parameters), std::move(doc.result)};
    return out;
}

}  // namespace

// For each Query in the Model, a rendered file at the same path takes precedence over the
// checkout, so a template Query not yet on disk is found. Any other Query must be readable from
// disk.
errs::Result<generate::Sources> Service::querySources(const std::string& root, const wm::Model& model,
                                                      const std::vector<tpl::File>& rendered) {
    generate::Sources out;
    for (const auto& q : model.queries) {
        auto it = std::find_if(rendered.begin(), rendered.end(), [&](const tpl::File& f) { return f.Path == q.path; });
        if (it != rendered.end()) {
            out[q.path] = wm::NormaliseSQL(it->Content);
            continue;
        }
        auto bytes = files_.ReadFile(text::join_path(root, q.path));
        if (!bytes.ok()) return wrapped("read Query source " + q.path, bytes.error());
        out[q.path] = wm::NormaliseSQL(*bytes);
    }
    return out;
}

// Compares each root project file with its Bootstrap version and the App-project version. If every
// existing file matches either one, the files are planned with the Bootstrap version as accepted.
// Otherwise the user owns the root project, nothing is planned for it, and the App's missing
// dependencies are computed instead.
errs::Result<Service::transition> Service::appProjectTransition(const std::string& root,
                                                                const std::vector<tpl::File>& rendered) {
    auto bootstrap = tpl::Workspace();
    if (!bootstrap.ok()) {
        return clierr::New(1, "read the immutable Workspace Bootstrap: " + errs::text(bootstrap.error()));
    }
    std::map<std::string, std::string> initial;
    for (const auto& f : *bootstrap) initial[f.Path] = f.Content;
    auto project = tpl::AppProject();
    if (!project.ok()) return clierr::New(1, "render the App project transition: " + errs::text(project.error()));

    transition out;
    bool acceptable = true;
    std::string rootManifest;
    for (const auto& f : *project) {
        auto current = files_.ReadFile(text::join_path(root, f.Path));
        if (!current.ok() && !errs::is_not_exist(current.error())) return wrapped("read " + f.Path, current.error());
        if (current.ok()) {
            // A file that matches neither version has been edited by the user, so it must not be
            // replaced.
            if (*current != initial[f.Path] && *current != f.Content) acceptable = false;
            if (f.Path == "package.json") rootManifest = *current;
        }
        // Indexing initial adds an empty entry for any path the Bootstrap lacks, and that empty
        // string becomes the accepted version.
        out.files.push_back(plannedFile{f.Path, f.Content, {initial[f.Path]}, false});
    }
    // The acceptable case leaves missing empty, so installStep suggests the plain install.
    if (acceptable) return out;
    out.files.clear();

    // The user owns the root project now: say what it lacks for this App.
    packageDependencies app;
    for (const auto& f : rendered) {
        // Only a package.json exactly two slashes deep, apps/<slug>/package.json, counts; if
        // several match, the last one wins.
        if (f.Path.starts_with("apps/") && std::count(f.Path.begin(), f.Path.end(), '/') == 2 &&
            f.Path.ends_with("/package.json")) {
            auto decoded = json::decode_text<packageDependencies>(f.Content);
            if (!decoded.ok()) {
                return clierr::New(1, "decode the rendered App package.json: " + errs::text(decoded.error()));
            }
            app = std::move(*decoded);
        }
    }
    packageDependencies have;
    // An absent root package.json leaves have empty, so every App dependency is reported missing.
    if (!rootManifest.empty()) {
        auto decoded = json::decode_text<packageDependencies>(rootManifest);
        if (!decoded.ok()) {
            return clierr::New(2, "root package.json is not valid JSON, so the App's dependencies cannot be checked: " +
                                      errs::text(decoded.error()));
        }
        have = std::move(*decoded);
    }
    out.missing.dependencies = missingFrom(have, app.dependencies);
    out.missing.devDependencies = missingFrom(have, app.devDependencies);
    return out;
}

errs::Result<Result> Service::Add(const ctx::Context& c, const Kind& kind, const std::string& slug,
                                  const Options& opts) {
    VX_ASSIGN_OR_RETURN(const std::string root, prologueRoot(opts));
    // The plan is made from the Model and committed under the Workspace
    // source lock, held from before the Model is read: a concurrent writer
    // (another add, generate) either finished before it, and the plan sees
    // its files, or waits. Planned outside the lock, a second add committed
    // a new App's client made from a Model that lacked the first one's Query.
    std::unique_ptr<ports::Lock> held;
    // Only a real run takes the lock; a dry run plans without it.
    if (!opts.DryRun) {
        auto lock = files_.HoldSourceLock(root);
        if (!lock.ok()) return wrapped("apply Workspace scaffold transaction", lock.error());
        held = std::move(*lock);
        // One interrupted while this run waited is settled before the read.
        if (auto recovered = files_.RecoverFilesAtomic(root); !recovered.ok()) {
            return wrapped("recover an interrupted Workspace scaffold transaction in " + root, recovered.error());
        }
    }
    VX_ASSIGN_OR_RETURN(const wm::Model model, prologueModel(c, root));
    const int64_t contract = model.contract.version;

    // Identity: an existing resource keeps its id.
    std::string id;
    if (kind == "app") {
        for (const auto& a : model.apps) {
            // An existing resource of the same kind and slug keeps its id.
            if (a.slug == slug) id = a.id;
        }
    } else if (kind == "function") {
        for (const auto& f : model.functions) {
            if (f.slug == slug) id = f.id;
        }
    }
    // A new App always gets a fresh id, and a new Function gets one only on contract 2; Queries
    // get none.
    if (id.empty() && (kind == "app" || (kind == "function" && contract == 2))) id = uuid::random_string();

    auto templateName = tpl::ParseAppTemplate(opts.Template);
    if (!templateName.ok()) return clierr::New(2, errs::text(templateName.error()));
    // Any template other than blank is refused for Functions and Queries.
    if (kind != "app" && *templateName != "blank") {
        return clierr::New(2, "--template only applies to `vexamoor add app`");
    }
    if (kind == "app" && contract == 1) {
        // A contract-1 App may not carry [app] id, which every rendered App has.
        return clierr::New(2, "the Workspace in " + root +
                                  " is on Workspace Contract 1, whose Apps cannot carry the [app] id a new App gets; "
                                  "run `vexamoor workspace migrate` first, then add the App");
    }
    // The client-slug check runs only for a slug that passes the resource-slug test.
    if (kind == "query" && wm::ValidResourceSlug(slug)) VX_RETURN_IF_ERROR(checkClientQuerySlug(slug));

    // Render.
    std::vector<tpl::File> rendered;
    std::vector<std::string> steps;
    const auto fail = [](const errs::Error& e) { return clierr::New(2, errs::text(e)); };
    if (kind == "app") {
        auto files = tpl::AppWithIDTemplate(slug, id, *templateName);
        if (!files.ok()) return fail(files.error());
        rendered = std::move(*files);
        if (*templateName == "blank") {
            steps = {"Build the App in apps/" + slug + "/src/routes.tsx.",
                     "Declare an optional capability ceiling in apps/" + slug + "/vexamoor.toml.",
                     "Start the local development loop with `vexamoor dev`."};
        } else {
            auto query = tpl::AppTemplateQuery(slug);
            if (!query.ok()) return fail(query.error());
            for (auto& f : *query) rendered.push_back(std::move(f));
            const std::string q = slug + "-records";
            steps = {"Start the local development loop with `vexamoor dev`; apps/" + slug +
                         "/src/lib/vexamoor.ts binds the generated client in dev and when published.",
                     "Replace the placeholder Query queries/" + q + ".sql with your SQL, then refresh its schema and "
                     "typed client with `vexamoor query capture " + q + " --lakehouse <slug>`.",
                     "Add shadcn/ui components in place with `npx shadcn@latest add <component> --cwd apps/" + slug +
                         "`."};
        }
    } else if (kind == "function") {
        // Contract 1 Functions are rendered without an id.
        auto files = contract == 1 ? tpl::FunctionV1(slug) : tpl::FunctionWithID(slug, id);
        if (!files.ok()) return fail(files.error());
        rendered = std::move(*files);
        steps = {"Implement the handler in functions/" + slug + "/function.py.",
                 "Add the version-matched `vexamoor[serve]` Workspace runtime to pyproject.toml and run `uv lock`; "
                 "local invocation requires its `vexamoor-run` entrypoint."};
    } else if (kind == "query") {
        auto sql = tpl::Query(slug);
        if (!sql.ok()) return fail(sql.error());
        auto schema = tpl::QueryScaffoldSchema(slug);
        if (!schema.ok()) return fail(schema.error());
        // The SQL comes first; the Query branch of the future Model reads rendered[0] as its SQL.
        rendered = {std::move(*sql), tpl::File{"queries/" + slug + ".schema.json", std::move(*schema)}};
        steps = {"Write the Query in queries/" + slug + ".sql.",
                 "Refresh queries/" + slug +
                     ".schema.json from authorized introspection after editing the SQL, and review it: generated "
                     "code consumes only the reviewed committed schema."};
    } else {
        return clierr::New(2, "unknown resource kind " + text::quote(kind));
    }

    std::vector<plannedFile> plan;
    if (kind == "app") {
        // The root project transition files lead the plan, and its install step leads the next
        // steps.
        VX_ASSIGN_OR_RETURN(transition t, appProjectTransition(root, rendered));
        plan = std::move(t.files);
        steps.insert(steps.begin(), installStep(t.missing));
    }
    for (auto& f : planned(rendered)) plan.push_back(std::move(f));

    // The would-be Model.
    wm::Model future = model;
    // The future Model gains a record only when the slug is new; re-adding an existing slug plans
    // against the Model as it is.
    if (kind == "app" && std::none_of(model.apps.begin(), model.apps.end(), [&](const wm::App& a) {
            return a.slug == slug;
        })) {
        wm::App a;
        a.id = id;
        a.slug = slug;
        a.title = slug;
        a.path = "apps/" + slug;
        a.entrypoint = a.path + "/src/main.tsx";
        a.vite_config = a.path + "/vite.config.ts";
        a.index_html = a.path + "/index.html";
        wm::AppMetadata meta;
        meta.path = a.path + "/vexamoor.toml";
        meta.id = id;
        if (*templateName != "blank") {
            auto q = tpl::AppTemplateQuerySlug(slug);
            if (!q.ok()) return clierr::New(1, "plan the scaffolded Workspace Model: " + errs::text(q.error()));
            // The new App's capabilities grant its template Query.
            meta.capabilities = wm::AppCapabilities{{}, {*q}};
            auto query = appTemplateFutureQuery(*q, rendered);
            if (!query.ok()) return clierr::New(1, "plan the scaffolded Workspace Model: " + errs::text(query.error()));
            // A Query of that slug already in the checkout stays as it is.
            if (std::none_of(model.queries.begin(), model.queries.end(),
                             [&](const wm::Query& existing) { return existing.slug == *q; })) {
                future.queries.push_back(std::move(*query));
            }
        }
        a.metadata = std::move(meta);
        future.apps.push_back(std::move(a));
    } else if (kind == "function" && std::none_of(model.functions.begin(), model.functions.end(),
                                                  [&](const wm::Function& f) { return f.slug == slug; })) {
        auto decl = contract == 1 ? tpl::FunctionScaffoldDeclarationV1(slug)
                                  : tpl::FunctionScaffoldDeclarationWithID(slug, id);
        if (!decl.ok()) return clierr::New(1, "plan the scaffolded Workspace Model: " + errs::text(decl.error()));
        wm::Function f;
        // A contract-1 Function record carries no id, matching its rendered declaration.
        f.id = contract == 1 ? "" : id;
        f.slug = slug;
        f.path = "functions/" + slug;
        f.entrypoint = f.path + "/function.py";
        f.declaration = std::move(*decl);
        future.functions.push_back(std::move(f));
    } else if (kind == "query" && std::none_of(model.queries.begin(), model.queries.end(),
                                               [&](const wm::Query& q) { return q.slug == slug; })) {
        wm::Query q;
        q.slug = slug;
        q.path = "queries/" + slug + ".sql";
        q.sql = wm::NormaliseSQL(rendered[0].Content);
        q.schema_path = "queries/" + slug + ".schema.json";
        wm::QuerySchema schema;
        schema.schema_version = 1;
        // The placeholder schema is version 1, has no parameters and one INTEGER result column.
        schema.result.columns.push_back(wm::QueryColumn{kSchemaColumn, "INTEGER"});
        q.schema = std::move(schema);
        future.queries.push_back(std::move(q));
    }
    // Apps and Functions are sorted by slug and Queries by path, so client planning does not
    // depend on where a new record was appended.
    std::sort(future.apps.begin(), future.apps.end(), [](const wm::App& a, const wm::App& b) { return a.slug < b.slug; });
    std::sort(future.functions.begin(), future.functions.end(),
              [](const wm::Function& a, const wm::Function& b) { return a.slug < b.slug; });
    std::sort(future.queries.begin(), future.queries.end(),
              [](const wm::Query& a, const wm::Query& b) { return a.path < b.path; });

    // Every App's client, planned from the would-be Model.
    VX_ASSIGN_OR_RETURN(const generate::Sources sources, querySources(root, future, rendered));
    VX_ASSIGN_OR_RETURN(const auto clients, generation_.Plan(root, future, &sources));
    // Clients are planned for every App, not only the new one, and are machine-owned.
    for (const auto& client : clients) plan.push_back(plannedFile{client.Path, client.Content, {}, true});

    VX_ASSIGN_OR_RETURN(Result out, apply(c, root, plan, opts));
    if (held) {
        // A failed release is returned as the error even though the commit above has already
        // happened.
        if (auto st = held->Release(); !st.ok()) return wrapped("release Workspace source lock", st.error());
    }
    out.kind = kind;
    out.slug = slug;
    // The next steps are given only after a real commit.
    if (out.applied) out.next_steps = std::move(steps);
    return out;
}

}  // namespace vexamoor::scaffold
