// The entry point: the root checks, then the steps in their fixed order,
// each seeing only what the earlier ones kept.
#include "text/text.h"
#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {

errs::Result<Model> ResolveWithOptions(const ctx::Context& c, const Ports& p, const std::string& root,
                                       const Options& opts) {
    // Only the file tree port is checked here, and every later read goes through it.
    if (!p.files) return errs::make("workspace model: no file tree to read the checkout through");
    ports::FileTree& files = *p.files;
    // The root is canonicalised before the stat. Errors still quote the root as the caller gave
    // it.
    auto canonical = files.Canonical(root);
    if (!canonical.ok()) {
        return errs::wrap(
            "workspace root " + errs::outside(text::quote(root)) + ": " + errs::text_parts(canonical.error()),
            canonical.error());
    }
    auto info = files.Stat(*canonical);
    if (!info.ok()) {
        return errs::wrap("workspace root " + errs::outside(text::quote(root)) + ": " + errs::text_parts(info.error()),
                          info.error());
    }
    if (!info->is_dir()) {
        return errs::make("workspace root " + errs::outside(text::quote(root)) + " is not a directory");
    }

    // The resolver starts with an empty model and the canonical root.
    resolver r{c, files, p, *canonical, opts, Model{}, {}};
    VX_ASSIGN_OR_RETURN(const Flow flow, r.resolveBootstrap());
    // Bootstrap may end resolution early; the model built so far is returned as a success.
    if (flow == Flow::Stop) return std::move(r.model);

    // Checks for cancellation before each fallible step, returning the context's error if it is
    // done.
    auto step = [&](auto&& run) -> errs::Status {
        if (c.done()) return c.err();
        return run();
    };
    VX_RETURN_IF_ERROR(step([&] { return r.resolveApps(); }));
    // The steps without a status run with no cancellation check.
    r.rejectDuplicateAppIdentities();
    VX_RETURN_IF_ERROR(step([&] { return r.resolveFunctions(); }));
    VX_RETURN_IF_ERROR(step([&] { return r.resolveQueries(); }));
    r.resolveCapabilities();
    VX_RETURN_IF_ERROR(step([&] { return r.resolveDependencies(); }));
    r.resolveBuildGraph();
    return std::move(r.model);
}

errs::Result<Model> Resolve(const ctx::Context& c, const Ports& p, const std::string& root) {
    return ResolveWithOptions(c, p, root, Options{});
}

errs::Result<std::string> CanonicalJSON(const Model& m) {
    // Two-space indent and no HTML escaping, with a final newline added.
    std::string out = json::write(json::to_json(m), {.escape_html = false, .indent = "  "});
    out += '\n';
    return out;
}

}  // namespace vexamoor::workspacemodel
