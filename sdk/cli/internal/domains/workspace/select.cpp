// Workspace selection: the bound rule for Workspace-bound credentials, the
// verified rule (UUID read-back, or a name through the lookup cache and the
// listing), and the service's construction.
#include <optional>
#include <system_error>

#include "clierr/clierr.h"
#include "domains/pagination/pagination.h"
#include "domains/profile/profile.h"
#include "domains/workspace/workspace.h"
#include "errs/syserr.h"
#include "text/casefold.h"
#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::workspace {
namespace {

constexpr std::string_view kNoneSpecified =
    "no Workspace specified -- pass --workspace or run inside a linked checkout";
constexpr std::string_view kBadBinding = "sandbox credentials are missing a valid Workspace binding";
constexpr std::string_view kContained = "sandbox access is contained to its own Workspace";

// Not-found error naming the reference in quotes; shared by the bound and verified rules.
errs::Error no_match(const std::string& reference) {
    return clierr::New(clierr::kNotFound, "no Workspace matches " + errs::outside(text::quote(reference)));
}

// A session is bound when it carries any non-empty BoundWorkspaceID. Whether it parses as a UUID
// is checked later, in selectBound.
bool is_bound(const auth::Session& s) { return !s.BoundWorkspaceID.empty(); }

}  // namespace

// A relative or empty path is joined onto the working directory before cleaning. An absolute path
// is cleaned without any filesystem call.
errs::Result<std::string> AbsolutePath(ports::Filesystem& files, const std::string& path) {
    std::string abs = path;
    if (abs.empty() || abs[0] != '/') {
        // An empty path is the working directory itself.
        VX_ASSIGN_OR_RETURN(auto cwd, files.WorkingDirectory());
        abs = text::join_path(cwd, abs);
    }
    return text::clean_path(abs);
}

// Replaces the resolver used for cloning, which otherwise is the main resolver.
Option WithCloneResolver(Resolver* r) {
    return [r](Service& s) { s.clone_auth_ = r; };
}

// Replaces how clone destinations become absolute. The default goes through AbsolutePath over the
// Filesystem given to the constructor.
Option WithCloneDirectoryResolver(std::function<errs::Result<std::string>(const std::string&)> f) {
    return [f = std::move(f)](Service& s) { s.clone_directory_ = f; };
}

// The defaults wait on the context, generate random UUID keys and read the real clock. Options run
// after these in the given order, so a later option overrides an earlier one, and empty options
// are skipped.
Service::Service(Resolver* resolver, API* api, NativeGit* git, profile::Store* store, ports::Filesystem* files,
                 std::vector<Option> options)
    : sleep([](const ctx::Context& c, std::chrono::nanoseconds d) { return c.sleep_for(d); }),
      new_idempotency_key([] { return uuid::random_string(); }),
      now([] { return timeutil::Time::now(); }),
      auth_(resolver),
      clone_auth_(resolver),
      clone_directory_([files](const std::string& path) { return AbsolutePath(*files, path); }),
      api_(api),
      git_(git),
      store_(store),
      files_(files) {
    for (auto& option : options) {
        if (option) option(*this);
    }
}

// Bound sessions always follow the bound rule, whatever allow_none says. Otherwise an explicit
// reference wins over the checkout link's WorkspaceID. With neither, the result is a selection
// without a Workspace when allowed, else a public invalid-argument error.
errs::Result<Selection> Service::Select(const ctx::Context& c, const std::string& reference,
                                        const std::string& profile, bool allow_none) {
    VX_ASSIGN_OR_RETURN(auth::Session session, auth_->Resolve(c, profile));
    if (is_bound(session)) return selectBound(c, reference, session);
    std::string ref = reference;
    if (ref.empty() && session.Link) ref = session.Link->WorkspaceID;
    if (ref.empty()) {
        if (allow_none) return Selection{std::move(session), ""};
        return clierr::NewPublic(clierr::kInvalidArgument, std::string(kNoneSpecified));
    }
    return selectVerified(c, ref, session);
}

// Same as Select except that the checkout link is never used. An empty reference yields a
// selection without a Workspace.
errs::Result<Selection> Service::SelectOptional(const ctx::Context& c, const std::string& reference,
                                                const std::string& profile) {
    VX_ASSIGN_OR_RETURN(auth::Session session, auth_->Resolve(c, profile));
    if (is_bound(session)) return selectBound(c, reference, session);
    if (reference.empty()) return Selection{std::move(session), ""};
    return selectVerified(c, reference, session);
}

// Re-reads the selected Workspace only to confirm it is still readable; the read result is
// discarded.
errs::Status Service::VerifySelection(const ctx::Context& c, const Selection& s) {
    auto read = readSelection(c, s.WorkspaceID, s.Session);
    if (!read.ok()) return read.error();
    return errs::ok();
}

// An unparsable binding is an authentication failure. A UUID reference must equal the binding or
// access is denied; it then falls through to reading the bound id. A name is compared, ignoring
// case, with the bound Workspace's Name or DisplayName, without any listing.
errs::Result<Selection> Service::selectBound(const ctx::Context& c, const std::string& reference,
                                             const auth::Session& s) {
    auto bound = uuid::parse(s.BoundWorkspaceID);
    if (!bound.ok()) return clierr::NewPublic(clierr::kAuthRequired, std::string(kBadBinding));
    const std::string bound_id = bound->str();
    if (!reference.empty()) {
        if (auto asked = uuid::parse(reference); asked.ok()) {
            if (!(*asked == *bound)) return clierr::NewPublic(clierr::kPermissionDenied, std::string(kContained));
        } else {
            VX_ASSIGN_OR_RETURN(auto read, readSelection(c, bound_id, s));
            if (!text::equal_fold(reference, read.second.Name) &&
                !text::equal_fold(reference, read.second.DisplayName)) {
                return no_match(reference);
            }
            return std::move(read.first);
        }
    }
    VX_ASSIGN_OR_RETURN(auto read, readSelection(c, bound_id, s));
    return std::move(read.first);
}

errs::Result<Selection> Service::selectVerified(const ctx::Context& c, const std::string& reference,
                                                const auth::Session& s) {
    // A UUID reference is read directly, never through the cache or the listing.
    if (auto id = uuid::parse(reference); id.ok()) {
        VX_ASSIGN_OR_RETURN(auto read, readSelection(c, id->str(), s));
        return std::move(read.first);
    }

    // Environment and sandbox tokens never use the lookup cache.
    const bool cache = store_ != nullptr && s.CredentialKind.str() != "env";
    if (cache) {
        // Entries remembered before now minus kLookupLifetime are passed over as too old.
        const auto oldest = now().add_nanos(-std::chrono::duration_cast<std::chrono::nanoseconds>(kLookupLifetime).count());
        if (auto cached = store_->CachedWorkspace(s.ProfileName, s.Host, s.TenantID, reference, oldest)) {
            auto read = readSelection(c, *cached, s);
            if (read.ok()) {
                // Only Name matches are remembered: an entry is used only
                // while its Workspace still carries the name, so a renamed
                // Workspace, or a name that moved to another Workspace, is
                // looked up again instead of being acted on.
                if (text::equal_fold(reference, read->second.Name)) return std::move(read->first);
                // The entry is forgotten only if even the trimmed reference misses the current
                // Name. When only the trimmed form matches, the entry is kept, but the selection
                // still falls through to the listing.
                if (!text::equal_fold(text::trim_space(reference), read->second.Name)) {
                    (void)store_->ForgetWorkspace(c, s.ProfileName, reference);
                }
            } else {
                // A cached id that is now not found or forbidden is forgotten and looked up again.
                // Any other failure ends the selection.
                const int code = clierr::ExitCode(read.error());
                if (code != clierr::kNotFound && code != clierr::kPermissionDenied) return read.error();
                (void)store_->ForgetWorkspace(c, s.ProfileName, reference);
            }
        }
    }

    // The listing matches Name or DisplayName here, since this is not a Git path lookup.
    VX_ASSIGN_OR_RETURN(ports::Workspace found, resolveWorkspace(c, reference, false, s));
    VX_ASSIGN_OR_RETURN(auto read, readSelection(c, found.ID, s));
    // Only Name matches are remembered, in line with the rule for using entries. Store failures
    // are ignored, so selection still succeeds.
    if (cache && text::equal_fold(reference, read.second.Name)) {
        (void)store_->RememberWorkspace(c, s.ProfileName, s.Host, s.TenantID, reference, read.first.WorkspaceID,
                                        now());
    }
    return std::move(read.first);
}

// The selection takes the ID the platform returned, not the string that was asked for.
errs::Result<std::pair<Selection, ports::Workspace>> Service::readSelection(const ctx::Context& c,
                                                                            const std::string& id,
                                                                            const auth::Session& s) {
    VX_ASSIGN_OR_RETURN(ports::Workspace ws, api_->Workspace(c, s.Host, s.Token, id));
    Selection sel{s, ws.ID};
    return std::pair<Selection, ports::Workspace>{std::move(sel), std::move(ws)};
}

// A UUID returns its parsed string form without any platform call; any other reference goes
// through the listing.
errs::Result<std::string> Service::resolve(const ctx::Context& c, const std::string& reference, bool git_path,
                                           const auth::Session& s) {
    if (auto id = uuid::parse(reference); id.ok()) return id->str();
    VX_ASSIGN_OR_RETURN(ports::Workspace ws, resolveWorkspace(c, reference, git_path, s));
    return ws.ID;
}

errs::Result<ports::Workspace> Service::resolveWorkspace(const ctx::Context& c, const std::string& reference,
                                                         bool git_path, const auth::Session& s) {
    // Page by page under the listing bounds, ending at the first page that
    // holds a match.
    const std::string want = text::lower(reference);
    std::optional<ports::Workspace> found;
    pagination::PageFetcher<ports::Workspace> fetch =
        [&](const ctx::Context& pc, int page) -> errs::Result<pagination::Page<ports::Workspace>> {
        // Returning the page count lets EachPage stop after the last page.
        VX_ASSIGN_OR_RETURN(ports::WorkspacePage listed, api_->ListWorkspaces(pc, s.Host, s.Token, page, kListPageSize));
        return pagination::Page<ports::Workspace>{std::move(listed.Items), listed.Pages};
    };
    // The callback returns true at the first match, which stops paging. That item is moved out of
    // its page, so the earliest Workspace in listing order wins.
    VX_RETURN_IF_ERROR(pagination::EachPage<ports::Workspace>(c, fetch, [&](std::vector<ports::Workspace>& page) {
        for (auto& ws : page) {
            if (text::lower(ws.Name) == want || (!git_path && text::lower(ws.DisplayName) == want)) {
                found = std::move(ws);
                return true;
            }
        }
        return false;
    }));
    if (found) return std::move(*found);
    // A Git path lookup matches only Name and reports the failure with its own message.
    if (git_path) {
        return clierr::New(clierr::kNotFound,
                           "no Workspace name matches Git path " + errs::outside(text::quote(reference)));
    }
    return no_match(reference);
}

}  // namespace vexamoor::workspace
