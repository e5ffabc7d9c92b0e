// The Workspace service: which Workspace a command acts on (selection from
// the session, the reference, the checkout link and the lookup cache), the
// name-to-id lookups, the Workspace lifecycle with operation polling, linking
// and cloning checkouts, checkout status and doctor, and git's credential
// helper.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ctx/context.h"
#include "domains/auth/auth.h"
#include "domains/workspace/api.h"
#include "domains/workspace/records.h"
#include "errs/result.h"
#include "ports/records_identity.h"
#include "timeutil/time.h"

namespace vexamoor::ports {
class Filesystem;
}
namespace vexamoor::profile {
class Store;
}
namespace vexamoor::redact {
class Registry;
}

namespace vexamoor::workspace {

// How long a remembered name-to-id lookup is used.
inline constexpr std::chrono::hours kLookupLifetime{168};
// Page size of the Workspace listing.
inline constexpr int64_t kListPageSize = 100;
// The wait between lifecycle polls when the platform gives no hint.
inline constexpr std::chrono::seconds kDefaultPollInterval{2};
// The longest idempotency key, in bytes.
inline constexpr size_t kMaxIdempotencyKey = 255;
// The checkout link file and the pattern that keeps it out of git, relative
// to the checkout root.
inline constexpr std::string_view kLinkMetadataPath = ".vexamoor/link.json";
inline constexpr std::string_view kLinkExcludePattern = ".vexamoor/";

class Service;
using Option = std::function<void(Service&)>;

// The resolver of the session for cloning (default: the main resolver).
Option WithCloneResolver(Resolver* r);
// Makes a clone destination absolute (default: against the working directory).
Option WithCloneDirectoryResolver(std::function<errs::Result<std::string>(const std::string&)> f);

// The working directory joined with a relative path, cleaned.
errs::Result<std::string> AbsolutePath(ports::Filesystem& files, const std::string& path);

// The directory a clone goes to: `directory` when it has non-blank content,
// else the decoded last segment of the clone URL's path without ".git".
errs::Result<std::string> cloneDestination(const std::string& directory, const std::string& clone_url);
// One percent-decoded URL path segment ("+" stays "+"); fails with "invalid
// path segment" when it does not decode, or is empty, or holds "/" or NUL.
errs::Result<std::string> pathSegment(std::string_view text);
// A path without leading and trailing "/", split on "/"; empty when nothing remains.
std::vector<std::string> splitPath(std::string_view path);
// The command that finishes linking a preserved checkout, every value single-quoted.
std::string finishLinkCommand(const std::string& root, const std::string& workspace_id, const std::string& profile);

class Service final : public Selector {
public:
    // The collaborators are borrowed and must outlive the service; `store`
    // may be null (then no lookup cache is used and nothing can be linked).
    Service(Resolver* resolver, API* api, NativeGit* git, profile::Store* store, ports::Filesystem* files,
            std::vector<Option> options = {});

    errs::Result<Selection> Select(const ctx::Context& c, const std::string& reference, const std::string& profile,
                                   bool allow_none) override;
    errs::Result<Selection> SelectOptional(const ctx::Context& c, const std::string& reference,
                                           const std::string& profile) override;
    errs::Status VerifySelection(const ctx::Context& c, const Selection& s) override;

    // --- lifecycle ---
    // One page, each Workspace with its clone URL (n + 1 requests).
    errs::Result<ports::WorkspacePage> List(const ctx::Context& c, const std::string& profile, int64_t page,
                                            int64_t size);
    // Every page, each Workspace with its clone URL.
    errs::Result<std::vector<ports::Workspace>> ListAll(const ctx::Context& c, const std::string& profile);
    errs::Result<ports::Workspace> Show(const ctx::Context& c, const std::string& reference,
                                        const std::string& profile);
    // Creates a Workspace under an idempotency key (a new one when none is
    // given) and waits for its provisioning.
    errs::Result<ports::Workspace> Create(const ctx::Context& c, const std::string& display_name,
                                          const std::optional<std::string>& description,
                                          const std::optional<std::string>& idempotency_key,
                                          const std::string& profile);
    errs::Result<ports::Workspace> Update(const ctx::Context& c, const std::string& reference,
                                          const ports::WorkspaceUpdate& update, const std::string& profile);
    // Deletes a Workspace and waits for the deletion.
    errs::Status Delete(const ctx::Context& c, const std::string& reference, const std::string& profile);

    // --- checkouts ---
    // Links the checkout that holds the working directory.
    errs::Result<LinkResult> Link(const ctx::Context& c, const std::string& reference, const std::string& profile);
    // Clones the Workspace's repository into directory (blank: a directory
    // named after the repository) and, unless told not to, links it.
    errs::Result<CloneResult> Clone(const ctx::Context& c, const std::string& reference, const std::string& directory,
                                    const std::string& profile, const std::vector<CloneOptions>& options = {});

    // --- status and doctor ---
    // The linked checkout's status; fails outside one.
    errs::Result<workspace::Status> Status(const ctx::Context& c, const std::string& profile);
    // Where the working directory stands, for any directory.
    errs::Result<ContextStatus> InspectStatus(const ctx::Context& c, const std::string& profile);
    // Eight checks in a fixed order, and whether all passed.
    errs::Result<std::pair<std::vector<Check>, bool>> Doctor(const ctx::Context& c, const std::string& profile);

    // --- git's credential helper ---
    CredentialResult GitCredential(const ctx::Context& c, const std::string& action, const std::string& request,
                                   const std::string& reference, const std::string& profile);
    // The answer to an action that needs no session: the capability question
    // and every action but "get" (git's store and erase: nothing to keep, as
    // git never receives a credential it may store); nothing for "get".
    static std::optional<CredentialResult> SessionlessGitCredential(std::string_view action);

    // --- internal pieces, public for the other Workspace operations and tests ---
    // A UUID reference in canonical form (no platform call), else the id of
    // the listing lookup's Workspace.
    errs::Result<std::string> resolve(const ctx::Context& c, const std::string& reference, bool git_path,
                                      const auth::Session& s);
    // The listing lookup by Name (or, outside Git-path mode, DisplayName).
    errs::Result<ports::Workspace> resolveWorkspace(const ctx::Context& c, const std::string& reference,
                                                    bool git_path, const auth::Session& s);
    // Reads the Workspace back; the selection carries the platform's id.
    errs::Result<std::pair<Selection, ports::Workspace>> readSelection(const ctx::Context& c, const std::string& id,
                                                                       const auth::Session& s);
    errs::Result<Selection> selectBound(const ctx::Context& c, const std::string& reference, const auth::Session& s);
    errs::Result<Selection> selectVerified(const ctx::Context& c, const std::string& reference,
                                           const auth::Session& s);
    errs::Result<ports::WorkspacePage> listPage(const ctx::Context& c, const auth::Session& s, int64_t page,
                                                int64_t size);
    errs::Result<ports::WorkspaceLifecycleMutation> createWithOneNetworkRetry(const ctx::Context& c,
                                                                              const auth::Session& s,
                                                                              const ports::WorkspaceCreate& in,
                                                                              const std::string& key);
    errs::Result<ports::WorkspaceOperation> waitForLifecycle(const ctx::Context& c, const std::string& kind,
                                                             const auth::Session& s,
                                                             const ports::WorkspaceLifecycleMutation& answer);
    errs::Result<LinkResult> linkCheckout(const ctx::Context& c, const std::string& root, const std::string& id,
                                          const auth::Session& s);
    errs::Result<workspace::Status> linkedStatus(const ctx::Context& c, const auth::Session& s);
    errs::Result<std::string> gitCredentialGet(const ctx::Context& c, const std::string& request,
                                               const std::string& reference, const std::string& profile);
    struct CredentialRequest {
        std::string WorkspaceName;  // decoded, from the repository segment
        bool AuthType = false;      // git offered the authtype capability
    };
    errs::Result<CredentialRequest> credentialRequest(const std::string& request, const auth::Session& s);

    Resolver* auth() const { return auth_; }
    Resolver* clone_auth() const { return clone_auth_; }
    const std::function<errs::Result<std::string>(const std::string&)>& clone_directory() const {
        return clone_directory_;
    }
    API* api() const { return api_; }
    NativeGit* git() const { return git_; }
    profile::Store* store() const { return store_; }
    ports::Filesystem* files() const { return files_; }

    // Waits between lifecycle polls; false when the context ended first.
    std::function<bool(const ctx::Context&, std::chrono::nanoseconds)> sleep;
    std::function<std::string()> new_idempotency_key;
    std::function<timeutil::Time()> now;
    // Every git credential the service mints goes here, so that no failure
    // shows it; may be null.
    redact::Registry* secrets = nullptr;

private:
    friend Option WithCloneResolver(Resolver* r);
    friend Option WithCloneDirectoryResolver(std::function<errs::Result<std::string>(const std::string&)> f);

    Resolver* auth_;
    Resolver* clone_auth_;
    std::function<errs::Result<std::string>(const std::string&)> clone_directory_;
    API* api_;
    NativeGit* git_;
    profile::Store* store_;
    ports::Filesystem* files_;
};

}  // namespace vexamoor::workspace
