// Inside a checkout: the guard of the machine-local link metadata, git's
// local exclude file and the facts the checkout status reports.
#include "clierr/clierr.h"
#include "domains/git/git.h"
#include "domains/git/internal.h"
#include "errs/syserr.h"
#include "ports/files.h"
#include "ports/process.h"
#include "text/text.h"

namespace vexamoor::git {
namespace {

// Refusals use clierr::kAuthRequired, which the tests see as outcome code 3, for example "3:
// machine-local metadata directory a/b is not a directory".
errs::Error metadataRefusal(errs::Message message) { return clierr::New(clierr::kAuthRequired, std::move(message)); }

// Keeps the cause's own text after the prefix, for example "inspect machine-local metadata: lstat
// <dir>/locked: permission denied".
errs::Error inspectionFailure(const errs::Error& cause) {
    return errs::wrap_prefix("inspect machine-local metadata", cause);
}

}  // namespace

errs::Status Service::EnsureMachineLocalMetadata(const ctx::Context& c, const std::string& root,
                                                 const std::string& relative) const {
    // Cleaning comes before the escape check, so "./.vexamoor//link.json" is judged as
    // ".vexamoor/link.json" and "a/../../link.json" is judged as a path that climbs above the
    // checkout.
    const std::string rel = text::clean_path(relative);
    // Refuses absolute paths, the checkout root itself and any path climbing out of it; the tests
    // show the empty path refused the same way.
    if ((!rel.empty() && rel[0] == '/') || rel == "." || rel == ".." || rel.starts_with("../")) {
        return clierr::NewPublic(clierr::kAuthRequired, "machine-local metadata path must stay inside the checkout");
    }
    // Both refusals name the whole directory part, not the element that failed.
    const std::string dir_part = text::parent_path(rel);
    // Visits each proper directory prefix but never the last element: for "a/b/c.json" the slashes
    // at 1 and 3 give "a" and then "a/b". Missing prefixes are skipped rather than refused.
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
        // Lstat does not follow a link, so a symlinked directory shows up as a symlink instead of
        // as its target.
        auto info = files_->Lstat(text::join_path(root, rel.substr(0, slash)));
        if (!info.ok()) {
            if (errs::is_not_exist(info.error())) continue;
            return inspectionFailure(info.error());
        }
        // The symlink test comes before the directory test, so a link pointing at a real directory
        // is still refused as a link.
        if (info->is_symlink()) {
            return metadataRefusal("machine-local metadata directory " + dir_part + " must not be a symlink");
        }
        if (!info->is_dir()) {
            return metadataRefusal("machine-local metadata directory " + dir_part + " is not a directory");
        }
    }
    // The file itself may be missing or an ordinary file. Only a symlink, or an lstat failure
    // other than "not exist", stops the check.
    auto file = files_->Lstat(text::join_path(root, rel));
    if (file.ok() && file->is_symlink()) {
        return metadataRefusal("machine-local metadata file " + rel + " must not be a symlink");
    }
    if (!file.ok() && !errs::is_not_exist(file.error())) return inspectionFailure(file.error());

    // git ls-files prints the path only when it is tracked, so any non-blank output means the file
    // is under version control.
    VX_ASSIGN_OR_RETURN(const ports::ProcessResult r, run(c, root, {"ls-files", "--", rel}, false));
    if (r.ExitCode != 0) return gitFailure(r, "inspect tracked files");
    if (!text::trim_space(r.Stdout).empty()) {
        return metadataRefusal("refusing to overwrite tracked machine-local metadata " + rel +
                               "; remove it from Git before linking");
    }
    // Every check passed, so the caller may write the metadata file.
    return {};
}

errs::Status Service::EnsureLocalExclude(const ctx::Context& c, const std::string& root,
                                         const std::string& pattern) const {
    // git resolves where the exclude file lives. In a linked worktree this is the main checkout's
    // file, named absolutely, as the worktree test shows.
    VX_ASSIGN_OR_RETURN(const ports::ProcessResult r, run(c, root, {"rev-parse", "--git-path", "info/exclude"}, false));
    if (r.ExitCode != 0) return gitFailure(r, "locate Git's local exclude file");
    // A relative answer such as ".git/info/exclude" is taken against the checkout root.
    std::string path = text::trim_space(r.Stdout);
    // Whitespace-only output, such as "  \n", trims to empty and is refused rather than joined
    // with the root.
    if (path.empty()) return clierr::NewPublic(clierr::kFailure, "Git returned an empty local exclude path");
    if (path[0] != '/') path = text::join_path(root, path);

    std::string content;
    // A missing exclude file counts as empty content, so the first run creates the file holding
    // only the pattern.
    if (auto read = files_->ReadFile(path); read.ok()) {
        content = std::move(*read);
    } else if (!errs::is_not_exist(read.error())) {
        return errs::wrap_prefix("read Git exclude file", read.error());
    }
    // Each non-empty line is compared whole against the pattern; an existing match returns without
    // writing, so repeated calls add the pattern once.
    for (const auto& line : nonemptyLines(content)) {
        if (line == pattern) return {};
    }
    // Closes an unterminated last line first, so content "a" becomes "a\nbuild/\n" rather than
    // "abuild/\n".
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += pattern + "\n";
    // The tests check that a newly created file gets mode 0600.
    return files_->WriteAtomic(path, content, 0600);
}

errs::Result<Diagnostics> Service::Inspect(const ctx::Context& c, const std::string& root,
                                           const std::string& expected_url, const std::string& branch) const {
    Diagnostics d;
    // A remote mismatch ends Inspect here with VerifyRemote's error, before any other fact is
    // gathered.
    VX_ASSIGN_OR_RETURN(const Remote remote, VerifyRemote(c, root, expected_url));
    d.Remote = remote.Name;
    d.RemoteURL = remote.URL;
    VX_ASSIGN_OR_RETURN(d.Branch, optionalOutput(c, root, {"symbolic-ref", "--short", "-q", "HEAD"}));
    VX_ASSIGN_OR_RETURN(d.Upstream,
                        optionalOutput(c, root, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"}));
    VX_ASSIGN_OR_RETURN(d.LocalHead, optionalOutput(c, root, {"rev-parse", "--verify", "HEAD"}));
    VX_ASSIGN_OR_RETURN(const std::string status,
                        requiredOutput(c, root, {"status", "--porcelain=v1", "--untracked-files=all"}));
    // Porcelain output lists any change, including every untracked file, so one new file makes the
    // checkout unclean.
    d.Clean = status.empty();

    // Only this probe passes true to run; in the tests it is the one request carrying the
    // prompt-free environment. Its failure is recorded rather than returned, so an unreachable
    // server still yields a report.
    VX_ASSIGN_OR_RETURN(const ports::ProcessResult probe,
                        run(c, root, {"-c", "core.askPass=", "ls-remote", remote.Name, "refs/heads/" + branch}, true));
    d.RemoteReachable = probe.ExitCode == 0;
    if (d.RemoteReachable) {
        // The first whitespace field of ls-remote output is the object id of the branch. Empty
        // output leaves RemoteHead empty even though the remote was reachable.
        const auto head = whitespaceFields(probe.Stdout);
        if (!head.empty()) d.RemoteHead = head.front();
    }
    // stderr is kept whether or not the probe succeeded.
    d.RemoteError = text::trim_space(probe.Stderr);

    // The credential facts are looked up by the remote URL that VerifyRemote accepted.
    VX_ASSIGN_OR_RETURN(const HelperConfiguration helper, helperFor(c, root, remote.URL));
    d.CredentialHelper = helper.Configured;
    d.CredentialUseHTTPPath = helper.UseHTTPPath;
    return d;
}

}  // namespace vexamoor::git
