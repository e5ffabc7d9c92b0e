// The build output location: made absolute, walked for links inside the
// root, and refused where the build would overwrite Workspace sources.
#include "adapters/filesystem/paths.h"
#include "clierr/clierr.h"
#include "errs/syserr.h"
#include "text/text.h"
#include "workspace-build/engine.h"

namespace vexamoor::workspacebuild {

namespace paths = filesystem::paths;

namespace {

// The absolute path p with every link resolved: the existing part by the file
// system, what does not exist yet lexically.
errs::Result<std::string> resolveLinks(ports::Filesystem& fs, const std::string& p) {
    // Assumes p is absolute; resolution starts from "/" and adds one component at a time.
    std::string resolved = "/";
    bool existing = true;
    size_t start = 0;
    // Using <= lets the last component after the final slash be handled; a trailing slash only
    // yields an empty part, which is skipped.
    while (start <= p.size()) {
        size_t slash = p.find('/', start);
        if (slash == std::string::npos) slash = p.size();
        const std::string part = p.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        // ".." is applied after earlier links were resolved, so "link/.." goes to the parent of
        // the link's target, not of the link.
        if (part == "..") {
            resolved = paths::dir(resolved);
            continue;
        }
        const std::string next = paths::join(resolved, part);
        // Once one component is missing, none after it can exist, so the rest are joined lexically
        // with no more Lstat calls. For example, with /w linked to /data and no /data/out/new,
        // "/w/out/new/x" gives "/data/out/new/x".
        if (existing) {
            // Lstat does not follow a final link, so a dangling link still counts as existing
            // here.
            auto info = fs.Lstat(next);
            if (info.ok()) {
                auto canonical = fs.Canonical(next);
                resolved = canonical.ok() ? *canonical : next;  // a dangling link stays as named
                continue;
            }
            // Only not-found switches to lexical mode; any other error, such as permission denied,
            // aborts the resolution.
            if (!errs::is_not_exist(info.error())) return info.error();
            existing = false;
        }
        resolved = next;
    }
    return resolved;
}

}  // namespace

// Refuses an output directory that holds the root, or that lies in apps/ or functions/; other
// directories inside the root, such as .vexamoor/build, are allowed.
errs::Status refuseSourceOutput(ports::Filesystem& fs, const std::string& root, const std::string& out) {
    auto abs_root = functionbuild::absolutePath(fs, root);
    auto abs_out = functionbuild::absolutePath(fs, out);
    if (!abs_root.ok() || !abs_out.ok()) return errs::ok();  // reported by the checks that need them
    auto real_root = fs.Canonical(*abs_root);
    if (!real_root.ok()) return errs::ok();  // no Workspace there: resolution reports it
    // The output directory may not exist yet, so it goes through resolveLinks, while the root must
    // exist and is canonicalized.
    auto real_out = resolveLinks(fs, *abs_out);
    if (!real_out.ok()) return errs::wrap_prefix("resolve build output directory", real_out.error());
    // True when the resolved root equals the resolved output or lies below it, so the output is
    // the root or one of its parents.
    if (functionbuild::pathContainedBy(*real_out, *real_root)) {
        return clierr::New(clierr::kInvalidArgument,
                           "build output directory " + errs::outside(text::quote(out)) +
                               " is the Workspace root or one of its parents; the build empties apps/<slug> and "
                               "replaces functions/ in its output, so choose a directory that holds no sources");
    }
    // Each area is resolved too, because apps/ or functions/ may be a link to somewhere else, or
    // may not exist yet.
    for (const std::string area : {"apps", "functions"}) {
        auto real_area = resolveLinks(fs, paths::join(*real_root, area));
        if (!real_area.ok()) return errs::wrap_prefix("resolve build output directory", real_area.error());
        if (functionbuild::pathContainedBy(*real_area, *real_out)) {
            return clierr::New(clierr::kInvalidArgument,
                               "build output directory " + errs::outside(text::quote(out)) +
                                   " lies inside the Workspace's " + errs::outside(area) +
                                   "/ directory; choose a directory outside apps/ and functions/");
        }
    }
    return errs::ok();
}

// Returns the absolute, unresolved output path; only an output strictly inside the root has its
// components checked for symlinks.
errs::Result<std::string> verifyOutputDir(ports::Filesystem& fs, const std::string& root, const std::string& out) {
    auto abs_root = functionbuild::absolutePath(fs, root);
    if (!abs_root.ok()) return errs::wrap_prefix("resolve workspace root", abs_root.error());
    auto abs_out = functionbuild::absolutePath(fs, out);
    if (!abs_out.ok()) return errs::wrap_prefix("resolve build output directory", abs_out.error());
    auto rel = paths::rel(*abs_root, *abs_out);
    // A relative path of ".", "..", or one starting with "../" means the output is the root itself
    // or outside it, so there is nothing under the root to check.
    if (rel.ok() && *rel != "." && *rel != ".." && !rel->starts_with("../")) {
        VX_RETURN_IF_ERROR(functionbuild::rejectSymlinkComponents(fs, *abs_root, *rel));
    }
    return *abs_out;
}

}  // namespace vexamoor::workspacebuild
