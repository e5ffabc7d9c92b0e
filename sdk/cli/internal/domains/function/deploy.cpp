// Committing local Function files: each named file is read from inside the
// checkout, compared with its copy on the target branch of the Workspace's
// hosted repository, and the files that differ are written as one commit
// that expects the branch head read before.
#include "clierr/clierr.h"
#include "domains/function/function.h"
#include "domains/workspace/workspace.h"
#include "ports/failure.h"
#include "ports/files.h"
#include "text/text.h"
#include "workspace-model/workspacemodel.h"

namespace vexamoor::function {

// Splits the path on every '/' and keeps empty segments, so only an exact three-segment
// "functions/<valid slug>/function" gets ".py" appended. For example, "functions/daily/function"
// becomes "functions/daily/function.py". Paths stay unchanged when they have another segment count
// or a trailing slash: "./functions/daily/function" has four segments, "/functions/daily/function"
// starts with an empty segment, and "functions/daily/function/" ends with one.
std::string canonicalDeployPath(const std::string& path) {
    std::vector<std::string_view> parts;
    std::string_view rest = path;
    // On the last segment find gives npos, and substr(0, npos) takes all that remains. An empty
    // path therefore yields one empty segment.
    while (true) {
        const auto slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (parts.size() == 3 && parts[0] == "functions" && workspacemodel::ValidResourceSlug(parts[1]) &&
        parts[2] == "function") {
        return path + ".py";
    }
    return path;
}

// Reads and checks every given file before the first platform call, so a bad path never leaves a
// partial commit. Then it lists branches once, compares each file with the target branch if that
// branch exists, and writes at most one commit. Selection passes allow_none=false, so an empty
// Workspace reference fails inside the selector.
errs::Result<DeployResult> Service::Deploy(const ctx::Context& c, const std::string& profile,
                                           const std::string& workspace_ref, const std::string& branch,
                                           const std::string& message, const std::vector<std::string>& paths) {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces_->Select(c, workspace_ref, profile, false));
    const auth::Session& s = sel.Session;
    if (s.WorkspaceRoot.empty()) return errs::make("deploy must run inside a Workspace checkout");
    // The root is made canonical because each file is compared against it in canonical form;
    // without this, a root reached through a link would reject every file.
    auto root = files_->Canonical(s.WorkspaceRoot);
    if (!root.ok()) return errs::wrap_prefix("resolve Workspace checkout", root.error());

    std::vector<ports::WorkspaceFileChange> changes;
    changes.reserve(paths.size());
    for (const auto& given : paths) {
        std::string path = canonicalDeployPath(given);
        // Relative paths are joined to the process working directory, not the checkout root. An
        // empty path resolves to that directory and then fails the regular-file check.
        if (path.empty() || path[0] != '/') {
            auto cwd = files_->WorkingDirectory();
            if (!cwd.ok()) return errs::wrap_prefix("resolve " + errs::outside(given), cwd.error());
            path = text::join_path(*cwd, path);
        }
        // Canonical resolves links. A link pointing out of the checkout fails the prefix check,
        // and a link pointing inside is committed under its target's path. An unresolvable path is
        // reported as a missing file.
        auto resolved = files_->Canonical(path);
        if (!resolved.ok()) return errs::make("no such file: " + errs::outside(given));
        auto info = files_->Lstat(*resolved);
        // Directories and device files such as /dev/null are rejected as missing, not read.
        if (!info.ok() || !info->is_regular()) return errs::make("no such file: " + errs::outside(given));
        // The trailing slash keeps a sibling such as "<root>2/x" from matching. rfind at position
        // 0 is a starts-with test.
        const std::string prefix = *root == "/" ? std::string("/") : *root + "/";
        if (resolved->rfind(prefix, 0) != 0) {
            return errs::make(errs::outside(given) + " is outside the Workspace checkout");
        }
        const std::string rel = resolved->substr(prefix.size());
        auto content = files_->ReadFile(*resolved);
        if (!content.ok()) return errs::wrap_prefix("read " + errs::outside(given), content.error());
        // Refused here, before anything is read from the branch.
        ports::WorkspaceFileChange change{rel, std::move(*content)};
        if (auto e = ports::UncommittableChange(change)) return e;
        changes.push_back(std::move(change));
    }

    VX_ASSIGN_OR_RETURN(auto branches, api_->WorkspaceBranches(c, s.Host, s.Token, sel.WorkspaceID));
    const ports::WorkspaceBranch* target = nullptr;
    for (const auto& b : branches) {
        if (b.Name == branch) {
            target = &b;
            break;
        }
    }

    std::vector<ports::WorkspaceFileChange> changed;
    if (target) {
        for (auto& ch : changes) {
            // The fetch order follows the given paths, so `changed` keeps that order for the
            // commit.
            auto remote = api_->WorkspaceFile(c, s.Host, s.Token, sel.WorkspaceID, branch, ch.Path);
            if (remote.ok()) {
                if (remote->Content != ch.Content) changed.push_back(std::move(ch));
                continue;
            }
            const auto* f = errs::as<ports::Failure>(remote.error());
            // A file the branch does not hold counts as new, so it is changed.
            if (f && f->code() == clierr::kNotFound) {
                changed.push_back(std::move(ch));
                continue;
            }
            // Any other failure aborts before a commit is written.
            return remote.error();
        }
    } else {
        // A branch not yet listed takes every file and leaves the expected head empty.
        changed = std::move(changes);
    }

    DeployResult out;
    // Files counts the given paths and Changed counts those that will be committed. For example,
    // three paths with one identical to the branch give 3 and 2.
    out.Files = int64_t(paths.size());
    out.Changed = int64_t(changed.size());
    out.Branch = branch;
    // When nothing changed, CommitSHA reports the head that was read, and no commit is written.
    const std::string head = target ? target->HeadSHA : std::string();
    out.CommitSHA = head;
    if (!changed.empty()) {
        VX_ASSIGN_OR_RETURN(auto commit, api_->WriteWorkspaceCommit(c, s.Host, s.Token, sel.WorkspaceID, branch,
                                                                    message, head, changed));
        out.CommitSHA = commit.CommitSHA;
    }
    return out;
}

}  // namespace vexamoor::function
