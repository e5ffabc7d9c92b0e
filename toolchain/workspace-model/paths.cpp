// The path rules every resolution step shares: containment of a path under
// the root, the reserved directories, area listings, resource directories,
// contained files, safe names, the resource slug and the identity rule.
#include <re2/re2.h>

#include <cerrno>

#include "errs/syserr.h"
#include "text/text.h"
#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {

// Joins rel onto root without doubling a slash; empty or "." gives the root itself. With root "/w"
// and rel "apps/x" the result is "/w/apps/x"; with root "/" it is "/apps/x".
std::string resolver::abs(std::string_view rel) const {
    if (rel.empty() || rel == ".") return root;
    if (root == "/") return "/" + std::string(rel);
    return root + "/" + std::string(rel);
}

// Diagnostics keep the order in which resolution reports them.
void resolver::report(const Severity& severity, std::string_view code, std::string_view path, std::string message) {
    model.diagnostics.push_back(Diagnostic{severity, Code(std::string(code)), std::string(path), std::move(message)});
}

namespace {

// The three ways a path counts as missing: nothing there, a component that is
// no directory, or a loop of links.
bool missing_cause(const errs::Error& err) {
    const int e = errs::errno_of(err);
    return e == ENOENT || e == ENOTDIR || e == ELOOP;
}

}  // namespace

// Stat follows links, so a dangling link, a file used as a directory or a link loop all give
// Missing rather than an error. Other failures are returned. A path that exists is canonicalised
// and classified against the root.
errs::Result<Classified> resolver::resolveContained(std::string_view rel) {
    const std::string joined = abs(rel);
    auto st = files.Stat(joined);
    if (!st.ok()) {
        if (missing_cause(st.error())) return Classified{Containment::Missing, {}};
        return st.error();
    }
    VX_ASSIGN_OR_RETURN(const std::string canonical, files.Canonical(joined));
    // Both paths are canonical, so the relative path is the remainder after
    // the root, or the target lies outside it.
    std::string_view relative;
    // With root "/w": "/w" gives "."; "/w/apps/x" gives "apps/x"; "/wx/a" shares the prefix but
    // has 'x', not '/', at position 2, so it escapes.
    if (canonical == root) {
        relative = ".";
    } else if (root == "/") {
        relative = std::string_view(canonical).substr(1);
    } else if (canonical.size() > root.size() && canonical.compare(0, root.size(), root) == 0 &&
               canonical[root.size()] == '/') {
        relative = std::string_view(canonical).substr(root.size() + 1);
    } else {
        return Classified{Containment::Escapes, {}};
    }
    // Only the first component counts as reserved. "apps/.git" is contained, while a link whose
    // target lies in "/w/.git/hidden" gives Reserved with ".git".
    const std::string_view first = relative.substr(0, relative.find('/'));
    if (first == ".git" || first == ".vexamoor") return Classified{Containment::Reserved, std::string(first)};
    return Classified{Containment::Contained, {}};
}

// Returns true when it reported an error, telling the caller to skip the path. Missing and
// Contained report nothing and return false.
bool resolver::reportContainment(const Classified& cl, std::string_view path) {
    switch (cl.outcome) {
        case Containment::Escapes:
            error("path_symlink_escape", path, "resolves through a symbolic link to a target outside the workspace root");
            return true;
        case Containment::Reserved:
            error("path_reserved", path, "resolves into the reserved " + cl.reserved + " namespace of the workspace root");
            return true;
        default: return false;
    }
}

// A missing area gives an empty list silently. An escaping or reserved area is reported and also
// gives an empty list, as does a non-directory after its error.
errs::Result<std::vector<std::string>> resolver::areaEntries(std::string_view area) {
    VX_ASSIGN_OR_RETURN(const Classified cl, resolveContained(area));
    if (cl.outcome == Containment::Missing || reportContainment(cl, area)) return std::vector<std::string>{};
    const std::string dir = abs(area);
    // This Stat follows links, so an area that is a link to a directory inside the root is listed.
    VX_ASSIGN_OR_RETURN(const ports::FileInfo info, files.Stat(dir));
    if (!info.is_dir()) {
        error("layout_not_directory", area, "exists but is not a directory");
        return std::vector<std::string>{};
    }
    VX_ASSIGN_OR_RETURN(const std::vector<ports::DirEntry> entries, files.ReadDir(dir));
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());  // byte order, whatever the port does
    return names;
}

// An unsafe name fails before the filesystem is touched. A missing path and a non-directory both
// get the caller's warning code, and true comes only for a contained directory.
errs::Result<bool> resolver::resolveResourceDir(std::string_view area, std::string_view name, std::string_view code,
                                                std::string_view message) {
    const std::string path = std::string(area) + "/" + std::string(name);
    if (!safeComponent(name)) {
        error("path_traversal", path, "name is not a safe path component");
        return false;
    }
    VX_ASSIGN_OR_RETURN(const Classified cl, resolveContained(path));
    if (cl.outcome == Containment::Missing) {
        warning(code, path, std::string(message));
        return false;
    }
    if (reportContainment(cl, path)) return false;
    VX_ASSIGN_OR_RETURN(const ports::FileInfo info, files.Stat(abs(path)));
    if (info.is_dir()) return true;
    warning(code, path, std::string(message));
    return false;
}

// The slug is checked only once the directory is usable, so a stray file gets the stray warning
// rather than a slug error.
errs::Result<bool> resolver::resolveSlugDir(std::string_view area, std::string_view name, std::string_view strayCode,
                                            std::string_view strayMessage, std::string_view slugCode) {
    VX_ASSIGN_OR_RETURN(const bool usable, resolveResourceDir(area, name, strayCode, strayMessage));
    if (!usable) return false;
    if (ValidResourceSlug(name)) return true;
    error(slugCode, std::string(area) + "/" + std::string(name), ResourceSlugMessage("directory", name));
    return false;
}

// The flag is true only when containment was reported. A dangling link gives Absent with false,
// like a plain missing file.
errs::Result<ContainedFile> resolver::containedFile(std::string_view rel) {
    VX_ASSIGN_OR_RETURN(const Classified cl, resolveContained(rel));
    if (cl.outcome == Containment::Missing) return ContainedFile{FileKind::Absent, false};
    if (reportContainment(cl, rel)) return ContainedFile{FileKind::Absent, true};
    VX_ASSIGN_OR_RETURN(const ports::FileInfo info, files.Stat(abs(rel)));
    // Stat follows links, so a link to a regular file inside the root is Regular. Directories and
    // other kinds are Irregular.
    return ContainedFile{info.is_regular() ? FileKind::Regular : FileKind::Irregular, false};
}

bool safeComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The explicit length of 3 keeps the NUL in the set; a plain C string would end before it.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Rejects a leading slash and any backslash, then checks each component in turn. "a//b" and "a/b/"
// fail on their empty component, and "a/../b" fails on "..".
bool safeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        if (!safeComponent(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start))) {
            return false;
        }
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Allows 1 to kMaxResourceSlug characters of a-z and 0-9, with hyphens anywhere but the first and
// last place. "a-b" and "a--b" pass; "-a", "a-" and "A" fail.
bool ValidResourceSlug(std::string_view name) {
    if (name.empty() || name.size() > kMaxResourceSlug) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char ch = name[i];
        if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) continue;
        if (ch == '-' && i != 0 && i + 1 != name.size()) continue;
        return false;
    }
    return true;
}

std::string ResourceSlugMessage(std::string_view kind, std::string_view name) {
    return std::string(kind) + " name " + text::quote(name) +
           " is not a valid slug (lowercase letters, digits, and interior hyphens; at most " +
           std::to_string(kMaxResourceSlug) + " characters)";
}

// Accepts only lower-case 8-4-4-4-12 hex. The third group must start with 1 to 8 and the fourth
// with 8, 9, a or b.
bool ValidIdentity(std::string_view id) {
    // The static pattern is compiled once, on first use.
    static const RE2 pattern("^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return RE2::FullMatch(id, pattern);
}

}  // namespace vexamoor::workspacemodel
