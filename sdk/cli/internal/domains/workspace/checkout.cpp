// Linking a checkout to its Workspace and cloning a Workspace repository: the
// order of the steps (the link file is written last, only after git has
// proved the remote), the clone destination derived from the clone URL, the
// refusal of a destination bound elsewhere, and a preserved clone whose link
// failed.
#include "clierr/clierr.h"
#include "domains/git/git.h"
#include "domains/profile/profile.h"
#include "domains/workspace/workspace.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::workspace {
namespace {

// The Version stamped into every link that expected_link builds. An existing link written with
// another Version (1, say) is unequal to the expected link, and first_difference then falls
// through to "link format".
constexpr int kLinkVersion = 2;

// Returned by linkCheckout before any platform or git call when the service has no profile store;
// it is public, with code kFailure.
errs::Error no_profile_store() {
    return clierr::NewPublic(clierr::kFailure, "checkout links are unavailable: no profile store");
}

// Builds the link a checkout of Workspace id should carry for session s. linkCheckout writes it,
// and Clone compares an existing link against it with ==.
profile::Link expected_link(const std::string& id, const auth::Session& s) {
    profile::Link l;
    l.WorkspaceID = id;
    l.TenantSlug = s.TenantSlug;
    l.TenantID = s.TenantID;
    l.Profile = s.ProfileName;
    l.Host = s.Host;
    l.Version = kLinkVersion;
    return l;
}

// The first item in which an existing link differs from the expected one.
std::string first_difference(const profile::Link& have, const profile::Link& want) {
    // The checks run in a fixed order, so only the earliest differing item is named. With both
    // profile and host changed the answer is "profile". When all five match but the links are
    // still unequal (a Version of 1 instead of 2, for example), the result is "link format".
    if (have.WorkspaceID != want.WorkspaceID) return "Workspace";
    if (have.Profile != want.Profile) return "profile";
    if (have.TenantID != want.TenantID) return "Tenant";
    if (have.TenantSlug != want.TenantSlug) return "Tenant slug";
    if (have.Host != want.Host) return "host";
    return "link format";
}

// Between single quotes; a single quote inside closes the quote, adds a
// double-quoted one and reopens.
std::string single_quoted(std::string_view s) {
    std::string out = "'";
    for (char ch : s) {
        if (ch == '\'') {
            // Example: it's becomes 'it'"'"'s', which the shell reads back as it's.
            out += "'\"'\"'";
        } else {
            out += ch;
        }
    }
    return out + "'";
}

// Go's path.Base over the escaped path: trailing slashes ignored, "." for
// nothing, "/" for slashes only.
std::string last_element(std::string_view path) {
    // Examples: "/git/acme/sales.git/" gives "sales.git", "" gives "." and "///" gives "/". No
    // decoding happens here; cloneDestination decodes afterwards through pathSegment.
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Percent-decodes exactly one path segment. It fails on a bad escape ("%zz"), an empty result, a
// decoded slash ("%2F" or "a%2fb") and a decoded NUL. A "+" stays literal ("a+b" gives "a+b"), and
// escapes anywhere are decoded ("%41cme" gives "Acme").
errs::Result<std::string> pathSegment(std::string_view text) {
    std::string decoded;
    // A NUL would cut the name short wherever it reaches a C path, so the
    // directory created would differ from the one the user is told about.
    if (!urlx::unescape(text, decoded) || decoded.empty() || decoded.find('/') != std::string::npos ||
        decoded.find('\0') != std::string::npos) {
        return errs::make("invalid path segment");
    }
    return decoded;
}

// Leading and trailing slashes are dropped and every remaining slash splits, so doubled slashes
// keep an empty segment: "git//x" gives {"git","","x"}, and "///" gives nothing. Segments are
// returned still encoded.
std::vector<std::string> splitPath(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::vector<std::string> out;
    if (path.empty()) return out;
    for (;;) {
        const size_t slash = path.find('/');
        out.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return out;
        path.remove_prefix(slash + 1);
    }
}

errs::Result<std::string> cloneDestination(const std::string& directory, const std::string& clone_url) {
    if (!text::trim_space(directory).empty()) return directory;
    auto url = urlx::parse(clone_url);
    if (!url.ok()) return clierr::NewPublic(clierr::kFailure, "the platform advertised an unusable clone URL");
    std::string name = last_element(url->path);
    // Only one trailing ".git" is removed, and the match is case-sensitive. ".git" alone becomes
    // empty, which pathSegment rejects.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".git") == 0) name.resize(name.size() - 4);
    auto decoded = pathSegment(name);
    // front() is reached only after pathSegment has refused an empty result. A leading dot refuses
    // hidden names such as ".hidden" as well as "%2e%2e", which decodes to "..".
    if (!decoded.ok() || *decoded == "." || *decoded == ".." || decoded->front() == '.') {
        return clierr::NewPublic(clierr::kInvalidArgument,
                                 "could not derive a directory name from the Workspace remote; pass an explicit directory");
    }
    return std::move(*decoded);
}

// Produces a shell line the user can paste after a failed link. Each value goes through
// single_quoted, so spaces and quotes in the path, id or profile survive.
std::string finishLinkCommand(const std::string& root, const std::string& workspace_id, const std::string& profile) {
    return "cd " + single_quoted(root) + " && vexamoor workspace link " + single_quoted(workspace_id) +
           " --profile " + single_quoted(profile);
}

// The steps run in order: fetch the repository, prove the remote with git, mark the metadata as
// machine-local, add the exclude, and only then write the link. Any failure returns before
// WriteLink, so a refused checkout gets no link file. An existing link is overwritten without
// being read or compared.
errs::Result<LinkResult> Service::linkCheckout(const ctx::Context& c, const std::string& root, const std::string& id,
                                               const auth::Session& s) {
    if (store_ == nullptr) return no_profile_store();
    VX_ASSIGN_OR_RETURN(ports::WorkspaceRepo repo, api_->WorkspaceRepo(c, s.Host, s.Token, id));
    VX_RETURN_IF_ERROR(git_->VerifyRemote(c, root, repo.CloneURL));
    VX_RETURN_IF_ERROR(git_->EnsureMachineLocalMetadata(c, root, std::string(kLinkMetadataPath)));
    VX_RETURN_IF_ERROR(git_->EnsureLocalExclude(c, root, std::string(kLinkExcludePattern)));
    VX_RETURN_IF_ERROR(store_->WriteLink(c, root, expected_link(id, s)));
    return LinkResult{id, root};
}

errs::Result<LinkResult> Service::Link(const ctx::Context& c, const std::string& reference,
                                       const std::string& profile) {
    // Without a checkout root this returns kNotFound right after the session is resolved, before
    // the reference is resolved, so the platform is never asked.
    VX_ASSIGN_OR_RETURN(auth::Session s, auth_->Resolve(c, profile));
    if (s.WorkspaceRoot.empty()) {
        return clierr::NewPublic(
            clierr::kNotFound,
            "not inside a Git checkout -- run `vexamoor workspace clone <workspace>`, or clone with `git clone`, "
            "enter the checkout, and run `vexamoor workspace link <workspace>`");
    }
    VX_ASSIGN_OR_RETURN(std::string id, resolve(c, reference, false, s));
    return linkCheckout(c, s.WorkspaceRoot, id, s);
}

errs::Result<CloneResult> Service::Clone(const ctx::Context& c, const std::string& reference,
                                         const std::string& directory, const std::string& profile,
                                         const std::vector<CloneOptions>& options) {
    // Only the first CloneOptions entry is consulted; an empty vector means the clone will be
    // linked.
    const bool no_link = !options.empty() && options.front().NoLink;
    const bool given = !text::trim_space(directory).empty();
    // The base directory (the given one, or ".") is resolved before any session or platform call.
    // A failure here ends the clone with nothing else run.
    auto base = clone_directory_(given ? directory : ".");
    if (!base.ok()) {
        errs::Error inspection = clierr::Inspection("current directory", ".", base.error());
        return errs::wrap("workspace clone: " + inspection->message() + "; pass an absolute destination",
                          inspection);
    }
    VX_ASSIGN_OR_RETURN(auth::Session s, clone_auth_->Resolve(c, profile));
    VX_ASSIGN_OR_RETURN(std::string id, resolve(c, reference, false, s));
    VX_ASSIGN_OR_RETURN(ports::WorkspaceRepo repo, api_->WorkspaceRepo(c, s.Host, s.Token, id));
    std::string destination = *base;
    // With no directory given, the destination is the base joined with the name derived from the
    // clone URL, then cleaned.
    if (!given) {
        VX_ASSIGN_OR_RETURN(std::string name, cloneDestination("", repo.CloneURL));
        destination = text::clean_path(text::join_path(*base, name));
    }
    // The destination is inspected before the link is read and before git clones anything.
    VX_RETURN_IF_ERROR(git_->InspectCloneDestination(destination));
    std::optional<profile::Link> existing;
    // Without a store, no existing link is known. The clone then proceeds, and linkCheckout fails
    // with no_profile_store unless no_link is set.
    if (store_ != nullptr) {
        VX_ASSIGN_OR_RETURN(existing, store_->ReadLink(destination));
    }
    const profile::Link want = expected_link(id, s);
    // A destination bound to anything else is refused here, before git clones. The error uses
    // clierr::New rather than NewPublic, with code kAuthRequired.
    if (existing && !(*existing == want)) {
        return clierr::New(clierr::kAuthRequired,
                           "workspace clone: destination is bound to Workspace " +
                               errs::outside(text::quote(existing->WorkspaceID)) + " with a different " +
                               errs::outside(first_difference(*existing, want)) + "; choose another directory");
    }
    // Only an existing link equal to want reaches this point, so identical means the destination
    // is already correctly linked.
    const bool identical = existing.has_value();

    CloneResult out;
    // cloned is false when git reused a checkout already at the destination; Reused reports that.
    VX_ASSIGN_OR_RETURN(bool cloned, git_->Clone(c, repo.CloneURL, destination, id, s.ProfileName));
    out.Reused = !cloned;
    out.WorkspaceID = id;
    out.Root = destination;
    out.RemoteURL = repo.CloneURL;
    out.Linked = identical;
    // An identical link is not rewritten. With no_link, Linked stays false unless the link was
    // already identical.
    if (no_link || identical) return out;
    auto linked = linkCheckout(c, destination, id, s);
    // The cloned files are not removed. Both the message and the hint carry the command that
    // completes the link.
    if (!linked.ok()) {
        // The clone stays: say where it is and how to finish.
        const std::string finish = finishLinkCommand(destination, id, s.ProfileName);
        errs::Error e = errs::wrap(linked.error()->message() + "; checkout preserved at " + destination +
                                       "; finish linking with: " + finish,
                                   linked.error());
        return clierr::WithHint(std::move(e), "Checkout preserved. Finish linking with: " + errs::outside(finish));
    }
    out.Linked = true;
    return out;
}

}  // namespace vexamoor::workspace
