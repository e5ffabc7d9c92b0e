// query capture: type a named Query's placeholders, describe its result
// columns through the caller's Lake Query function, and write the reviewed
// schema, the App capability edits and the regenerated clients in one
// transaction, once a staged copy of the outcome resolves without errors.
#include <algorithm>

#include "clierr/clierr.h"
#include "domains/dev/discovery.h"
#include "domains/scaffold/capture.h"
#include "errs/syserr.h"
#include "text/text.h"
#include "workspace-model/generate.h"
#include "workspace-templates/templates.h"

namespace vexamoor::scaffold {

namespace wm = workspacemodel;

namespace {

const char* const kNotInCheckout = "not inside a Workspace checkout; run `vexamoor workspace init` first";
const char* const kUnresolved = "Workspace contract is not resolved; fix its diagnostics before query capture";

// The first error diagnostic that tolerated() does not accept.
errs::Status readiness(const wm::Model& model, const std::function<bool(const wm::Diagnostic&)>& tolerated) {
    if (!model.contract.resolved) return clierr::NewPublic(2, kUnresolved);
    for (const auto& d : model.diagnostics) {
        if (d.severity.value != wm::kError.value || tolerated(d)) continue;
        return clierr::New(2, "Workspace has error diagnostics: " + d.code.value + " " + d.path);
    }
    return errs::ok();
}

// Tolerates only the problems that capture itself repairs by writing this Query's schema. For slug
// "top", query_schema_missing is accepted at queries/top.sql and the invalid, contract and version
// codes at queries/top.schema.json; the same codes on any other path still fail.
errs::Status captureInitialModelReady(const wm::Model& model, const std::string& slug) {
    const std::string sql = "queries/" + slug + ".sql";
    const std::string schema = "queries/" + slug + ".schema.json";
    return readiness(model, [&](const wm::Diagnostic& d) {
        const std::string& code = d.code.value;
        if (code == "query_schema_missing") return d.path == sql;
        return (code == "query_schema_invalid" || code == "query_schema_contract" ||
                code == "query_schema_version_unsupported") &&
               d.path == schema;
    });
}

// The staged outcome must have no error diagnostics at all.
errs::Status captureModelReady(const wm::Model& model) {
    return readiness(model, [](const wm::Diagnostic&) { return false; });
}

}  // namespace

errs::Result<std::string> Service::workspaceRoot(const std::string& directory) {
    VX_ASSIGN_OR_RETURN(const std::string start, startDirectory(directory));
    return dev::FindWorkspaceRoot(system_, start);
}

// The path is cleaned before it is checked, so "a/../../x" becomes "../x" and is refused; "." is
// refused because it would name the staging directory itself.
errs::Status Service::stageCapturedContent(const std::string& staging, const std::string& rel,
                                           const std::string& data) {
    const std::string clean = text::clean_path(rel);
    if (clean == "." || clean.starts_with("/") || clean == ".." || clean.starts_with("../")) {
        return clierr::New(1, "captured Workspace staging path " + text::quote(rel) + " is not relative");
    }
    // Parents are made owner-only, inside the owner-only staging directory.
    return system_.WriteAtomic(text::join_path(staging, clean), data, 0644);
}

// Lstat is used so a symlink is refused rather than followed. A missing input is skipped, which
// lets the candidate list name files that a Workspace may not have.
errs::Status Service::stageCapturedRegularFile(const std::string& root, const std::string& staging,
                                               const std::string& rel) {
    const std::string path = text::join_path(root, rel);
    auto info = system_.Lstat(path);
    if (!info.ok()) {
        if (errs::is_not_exist(info.error())) return errs::ok();
        return info.error();
    }
    if (info->is_symlink()) return clierr::New(2, "refusing to stage symlinked Workspace model input " + rel);
    if (!info->is_regular()) return clierr::New(2, "refusing to stage non-regular Workspace model input " + rel);
    VX_ASSIGN_OR_RETURN(const std::string data, system_.ReadFile(path));
    return stageCapturedContent(staging, rel, data);
}

// Resolves the real checkout to learn its inputs, copies them into a private temporary directory
// that removeStaging deletes on return, overlays the SQL and planned files, and resolves that
// copy, so nothing in the checkout changes unless the outcome is valid.
errs::Result<wm::Model> Service::resolveCapturedWorkspace(const ctx::Context& c, const std::string& root,
                                                          const std::string& sqlPath, const std::string& sql,
                                                          const std::vector<plannedFile>& files) {
    VX_ASSIGN_OR_RETURN(const wm::Model model, wm::Resolve(c, model_, root));
    VX_ASSIGN_OR_RETURN(const std::string staging, system_.MakePrivateTempDir("vexamoor-capture-"));
    const TempDirectory removeStaging(system_, staging);

    std::vector<std::string> inputs = {"vexamoor.toml", "package.json", "pnpm-lock.yaml", "pyproject.toml",
                                       "uv.lock"};
    for (const auto& a : model.apps) {
        inputs.push_back(a.path + "/vexamoor.toml");
        inputs.push_back(a.path + "/package.json");
        inputs.push_back(a.entrypoint);
        for (const char* f : {"/vite.config.ts", "/vite.config.mts", "/vite.config.js", "/vite.config.mjs",
                              "/index.html"}) {
            inputs.push_back(a.path + f);
        }
    }
    for (const auto& f : model.functions) inputs.push_back(f.entrypoint);
    for (const auto& q : model.queries) {
        inputs.push_back(q.path);
        inputs.push_back(q.schema_path);
    }
    // Existing files are staged before the overlays, so the planned content is what the staged
    // resolve reads at any shared path, such as the Query's schema.
    for (const auto& rel : inputs) VX_RETURN_IF_ERROR(stageCapturedRegularFile(root, staging, rel));
    // The SQL is staged from the text already read, so the staged model reflects the same
    // statement that was described.
    VX_RETURN_IF_ERROR(stageCapturedContent(staging, sqlPath, sql));
    for (const auto& f : files) VX_RETURN_IF_ERROR(stageCapturedContent(staging, f.path, f.content));

    VX_ASSIGN_OR_RETURN(wm::Model staged, wm::Resolve(c, model_, staging));
    if (auto ready = captureModelReady(staged); !ready.ok()) {
        return clierr::New(2, "proposed captured Workspace is invalid: " + errs::text(ready.error()));
    }
    return staged;
}

errs::Status checkClientQuerySlug(const std::string& slug) {
    auto usable = wm::CheckClientQuerySlug(slug, "queries/" + slug + ".sql");
    if (!usable.ok()) return clierr::New(2, errs::text(usable.error()));
    return errs::ok();
}

errs::Result<Result> Service::Capture(const ctx::Context& c, const CaptureOptions& opts) {
    const std::string& slug = opts.Slug;
    if (!wm::ValidResourceSlug(slug)) return clierr::New(2, wm::ResourceSlugMessage("query", slug));
    // Refused as add query refuses it, whether or not an App's client would
    // be regenerated now.
    VX_RETURN_IF_ERROR(checkClientQuerySlug(slug));
    // Without a Query function, introspection cannot run, so that case gets the same refusal as
    // having no lakehouse.
    if (opts.Lakehouses.empty() || !opts.Query) {
        return clierr::NewPublic(2, "query capture requires at least one --lakehouse");
    }
    VX_ASSIGN_OR_RETURN(const std::string start, startDirectory(opts.Directory));
    auto found = dev::FindWorkspaceRoot(system_, start);
    // Any failure to find the root becomes code 4 with the public message; the underlying error is
    // dropped.
    if (!found.ok()) return clierr::NewPublic(4, kNotInCheckout);
    const std::string root = *found;

    auto resolved = wm::Resolve(c, model_, root);
    if (!resolved.ok()) return errs::wrap_prefix("resolve Workspace before capture", resolved.error());
    const wm::Model& model = *resolved;
    VX_RETURN_IF_ERROR(captureInitialModelReady(model, slug));

    const std::string sqlPath = "queries/" + slug + ".sql";
    auto sql = files_.ReadFile(text::join_path(root, sqlPath));
    if (!sql.ok()) return clierr::New(4, "read " + sqlPath + ": " + errs::text(sql.error()));

    std::vector<wm::QueryParameter> committed;
    for (const auto& q : model.queries) {
        // Parameters come from the committed schema of this slug when one parsed; otherwise the
        // list stays empty and typing relies on flags and inference.
        if (q.slug == slug && q.schema) committed = q.schema->parameters;
    }
    VX_ASSIGN_OR_RETURN(const capturedParameters typed, captureParameters(*sql, opts.Params, committed));

    VX_ASSIGN_OR_RETURN(const std::string described,
                        describeSQL(statementForIntrospection(*sql), typed.parameters));
    // The newline before ")" keeps a line comment at the end of the statement from hiding the
    // closing parenthesis.
    auto answer = opts.Query(c, "DESCRIBE (" + described + "\n)", opts.Lakehouses, {});
    if (!answer.ok()) {
        return errs::wrap_prefix("introspect named Query through authorized Lake Query API", answer.error());
    }
    VX_ASSIGN_OR_RETURN(const auto columns, captureColumns(*answer));
    VX_ASSIGN_OR_RETURN(std::string schema, captureSchema(slug, typed.parameters, columns));

    std::vector<plannedFile> plan = {plannedFile{"queries/" + slug + ".schema.json", std::move(schema), {}, true}};
    VX_ASSIGN_OR_RETURN(const std::vector<std::string> apps, captureCapabilityApps(root, model, slug, opts.Apps));
    for (const auto& app : apps) {
        bool ceiling = false;
        for (const auto& a : model.apps) {
            // ceiling records whether the App's metadata has a capabilities section;
            // captureAppCapability returns an edit only when one is needed, flagged by
            // edit.second.
            if (a.slug == app) ceiling = a.metadata && a.metadata->capabilities.has_value();
        }
        VX_ASSIGN_OR_RETURN(auto edit, captureAppCapability(root, app, slug, ceiling));
        if (edit.second) plan.push_back(std::move(edit.first));
    }

    // Clients are generated from the staged model, so they reflect the new schema and capability
    // edits before any of them is written.
    VX_ASSIGN_OR_RETURN(const wm::Model staged, resolveCapturedWorkspace(c, root, sqlPath, *sql, plan));
    VX_ASSIGN_OR_RETURN(const generate::Sources sources, querySources(root, staged, {}));
    VX_ASSIGN_OR_RETURN(const auto clients, generation_.Plan(root, staged, &sources));
    for (const auto& client : clients) plan.push_back(plannedFile{client.Path, client.Content, {}, true});

    // All planned files (schema, capability edits and clients) are written by one apply call.
    VX_ASSIGN_OR_RETURN(Result out, apply(c, root, plan, Options{opts.Directory, false, ""}));
    out.kind = "query";
    out.slug = slug;
    out.parameters = typed.inferences;
    // With Apps chosen, the hint names the generated method, e.g. slug top-customers gives
    // queries.topCustomers; when none was chosen but Apps exist, it suggests --app; the timing
    // hint is always added.
    if (!apps.empty()) {
        std::vector<std::string> dirs;
        for (const auto& a : apps) dirs.push_back("apps/" + a);
        out.next_steps.push_back("Call queries." + queryMethodName(slug) + " from " + text::join(dirs, ", ") +
                                 "; the generated client is current.");
    } else if (!model.apps.empty()) {
        out.next_steps.push_back("No App declares " + slug +
                                 " yet; rerun with --app <slug> to add it to an App's capability ceiling.");
    }
    out.next_steps.push_back("Time it with `vexamoor query test " + slug + " --repeat 20`.");
    return out;
}

}  // namespace vexamoor::scaffold
