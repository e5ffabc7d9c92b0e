// Cloning a Workspace repository: the destination checks, the per-clone
// helper and the clone itself, or the proof that the destination already is
// a checkout of the same remote.
#include <optional>

#include "clierr/clierr.h"
#include "domains/git/git.h"
#include "domains/git/internal.h"
#include "domains/profile/profile.h"
#include "errs/syserr.h"
#include "ports/files.h"
#include "ports/process.h"
#include "text/text.h"
#include "urlx/url.h"
#include "uuid/uuid.h"

namespace vexamoor::git {
namespace {

// These two labels tell apart, in inspection errors, a failure on the destination from a failure
// on its nearest existing ancestor.
constexpr std::string_view kDestination = "clone destination";
constexpr std::string_view kParent = "clone destination parent";

// Is filled by inspectCloneDestination. info is set only for an existing ordinary directory, and
// checkout can only be true in that case.
struct Destination {
    std::string ancestor;                 // nearest existing directory: where git runs
    std::optional<ports::FileInfo> info;  // the destination's own, when it exists
    bool checkout = false;                // it holds a ".git" entry
};

// Is returned whenever no filesystem port was supplied.
errs::Error unavailable() { return clierr::NewPublic(clierr::kFailure, "clone filesystem is unavailable"); }

// The nearest existing directory above path.
errs::Result<std::string> cloneParent(ports::FilesystemIdentity& files, const std::string& path) {
    // Starts at the destination's parent and climbs one level per pass; for "<tmp>/up/lost/x" the
    // first candidate is "<tmp>/up/lost".
    std::string candidate = text::clean_path(text::parent_path(path));
    for (;;) {
        auto info = files.Lstat(candidate);
        if (info.ok()) {
            // A symlinked ancestor is accepted when it leads to a directory; the
            // "dirlink/new/deeper" test then runs git in "<tmp>/dirlink".
            if (info->is_symlink()) {
                // "<link>/." follows the link.
                info = files.Lstat(candidate + "/.");
                if (!info.ok()) return clierr::Inspection(std::string(kParent), candidate, info.error());
            }
            if (info->is_dir()) return candidate;
            return clierr::New(
                clierr::kInvalidArgument,
                "clone destination parent " + errs::outside(text::quote(candidate)) + " is not a directory");
        }
        // Only "not exist" lets the climb go on; any other error, such as EIO on "up/lost", stops
        // it.
        if (!errs::is_not_exist(info.error())) {
            return clierr::Inspection(std::string(kParent), candidate, info.error());
        }
        std::string up = text::parent_path(candidate);
        // When the parent of the candidate is the candidate itself, the top has been reached with
        // nothing existing, as in the test where every lstat reports missing.
        if (up == candidate) {
            return clierr::New(clierr::kInvalidArgument,
                               "no existing ancestor for clone destination " + errs::outside(text::quote(path)));
        }
        candidate = std::move(up);
    }
}

errs::Result<Destination> inspectCloneDestination(ports::FilesystemIdentity* files, const std::string& path) {
    // The null check comes before any filesystem access.
    if (files == nullptr) return unavailable();
    Destination d;
    // The ancestor is resolved first, so for "locked/sub" the parent's failure is reported rather
    // than the destination's.
    VX_ASSIGN_OR_RETURN(d.ancestor, cloneParent(*files, path));
    auto info = files->Lstat(path);
    if (!info.ok()) {
        // A missing destination is the ordinary case: git will create it under the ancestor.
        if (errs::is_not_exist(info.error())) return d;
        return clierr::Inspection(std::string(kDestination), path, info.error());
    }
    // A symlink is refused even when it points at a directory, so "dirlink" itself cannot be a
    // destination.
    if (!info->is_dir() || info->is_symlink()) {
        return clierr::New(clierr::kInvalidArgument,
                           "clone destination " + errs::outside(text::quote(path)) + " must be an ordinary directory");
    }
    d.info = *info;
    // A ".git" entry of any kind marks an existing checkout. A failure to inspect it, as for
    // "guarded", is reported against the destination with the lstat cause.
    auto dot_git = files->Lstat(text::join_path(path, ".git"));
    if (!dot_git.ok() && !errs::is_not_exist(dot_git.error())) {
        return clierr::Inspection(std::string(kDestination), path, dot_git.error());
    }
    // checkout is decided only by whether the ".git" lstat succeeded.
    d.checkout = dot_git.ok();
    return d;
}

// The Workspace text and the profile name go unquoted into the shell command
// git runs for credentials, so only identifier-shaped texts may pass.
errs::Status checkHelperArguments(const std::string& workspace, const std::string& profile) {
    if (!workspace.empty()) {
        auto id = uuid::parse(workspace);
        // Canonical means that rendering the parsed id again gives back the same text, so the
        // upper-case and unhyphenated forms in the tests are refused. An empty workspace skips the
        // check.
        if (!id.ok() || id->str() != workspace) {
            return clierr::New(clierr::kInvalidArgument, "clone Workspace " + errs::outside(text::quote(workspace)) +
                                                             " is not a canonical Workspace id");
        }
    }
    // An empty profile skips validation, as an empty workspace does above.
    if (!profile.empty()) VX_RETURN_IF_ERROR(profile::ValidateName(profile));
    return {};
}

}  // namespace

errs::Status Service::InspectCloneDestination(const std::string& destination) const {
    // Forwards the service's own filesystem port, so a service without one reports the filesystem
    // as unavailable.
    return git::InspectCloneDestination(files_, destination);
}

errs::Status InspectCloneDestination(ports::FilesystemIdentity* files, const std::string& path) {
    // Keeps only the verdict; the ancestor and checkout facts are dropped.
    auto d = inspectCloneDestination(files, path);
    if (!d.ok()) return d.error();
    return {};
}

errs::Result<bool> Service::Clone(const ctx::Context& c, const std::string& remote_url,
                                  const std::string& destination, const std::string& workspace,
                                  const std::string& profile) const {
    VX_ASSIGN_OR_RETURN(const std::string origin, git::Origin(remote_url));
    // git splits each --config text at its first "=", so an origin holding
    // one would change which key the helper lands under.
    if (origin.find('=') != std::string::npos) {
        // The message shows the URL through urlx::redacted.
        return clierr::New(clierr::kInvalidArgument,
                           "Git host " + errs::outside(text::quote(urlx::redacted(remote_url))) +
                               " is not a usable HTTP URL");
    }
    // These checks and the origin check above all come before any filesystem access or git run;
    // the injection tests assert that git never ran.
    VX_RETURN_IF_ERROR(checkHelperArguments(workspace, profile));
    // The blank check also makes dest[0] below safe to read, since a destination passing it is
    // never empty.
    if (text::trim_space(destination).empty()) {
        return clierr::NewPublic(clierr::kInvalidArgument, "a clone destination directory is required");
    }
    if (files_ == nullptr) return unavailable();
    std::string dest = destination;
    // A relative destination is joined with the working directory before cleaning; a failure to
    // get it is reported against the destination as given.
    if (dest[0] != '/') {
        auto cwd = files_->WorkingDirectory();
        if (!cwd.ok()) return clierr::Inspection(std::string(kDestination), destination, cwd.error());
        dest = text::join_path(*cwd, dest);
    }
    dest = text::clean_path(dest);
    VX_ASSIGN_OR_RETURN(const Destination d, inspectCloneDestination(files_, dest));

    if (d.checkout) {
        // Only a checkout's own root is accepted. Text that differs, as when the path is reached
        // through a symlink, falls back to comparing file identity with the destination's lstat.
        VX_ASSIGN_OR_RETURN(const std::string top, requiredOutput(c, dest, {"rev-parse", "--show-toplevel"}));
        if (text::clean_path(top) != text::clean_path(dest)) {
            auto top_info = files_->Lstat(top);
            if (!top_info.ok()) return clierr::Inspection("existing checkout root", top, top_info.error());
            // d.info is set whenever d.checkout is true, so it can be dereferenced here.
            if (!files_->SameFile(*top_info, *d.info)) {
                return clierr::New(clierr::kInvalidArgument,
                                   "could not confirm clone destination " + errs::outside(text::quote(dest)) +
                                       " as the existing checkout root " + errs::outside(text::quote(top)));
            }
        }
        VX_RETURN_IF_ERROR(VerifyRemote(c, dest, remote_url));
        // false tells the caller that an existing checkout was confirmed and no clone ran.
        return false;
    }

    // The empty helper comes first: inside the new checkout only the
    // per-clone helper answers for the origin.
    const std::string helper = helperKey(origin) + "=";
    // Order matters: the empty helper value clears helpers inherited from other config, the
    // per-clone helper then becomes the only one, and useHttpPath comes last.
    const std::vector<std::string> args = {
        "clone",  "--config", helper, "--config", helper + CloneHelperCommand(workspace, profile),
        "--config", pathKey(origin) + "=true", "--", remote_url, dest,
    };
    // git runs in the nearest existing ancestor because the destination may not exist yet. The
    // true flag is what the tests see carrying the prompt-free environment.
    VX_ASSIGN_OR_RETURN(const ports::ProcessResult r, run(c, d.ancestor, args, true));
    if (r.ExitCode != 0) return gitFailure(r, "clone the Workspace repository");
    // true reports that a new clone was made.
    return true;
}

}  // namespace vexamoor::git
