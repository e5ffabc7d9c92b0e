// The Workspace service: which Workspace a command acts on (selection from
// the session, the reference, the checkout link and the lookup cache), the
// name-to-id lookups the other Workspace operations use, and the
// collaborators those operations share.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ctx/context.h"
#include "domains/auth/auth.h"
#include "domains/workspace/api.h"
#include "errs/result.h"
#include "ports/records_identity.h"
#include "timeutil/time.h"

namespace vexamoor::ports {
class Filesystem;
}
namespace vexamoor::profile {
class Store;
}

namespace vexamoor::workspace {

// How long a remembered name-to-id lookup is used.
inline constexpr std::chrono::hours kLookupLifetime{168};
// Page size of the Workspace listing.
inline constexpr int64_t kListPageSize = 100;

class Service;
using Option = std::function<void(Service&)>;

// The resolver of the session for cloning (default: the main resolver).
Option WithCloneResolver(Resolver* r);
// Makes a clone destination absolute (default: against the working directory).
Option WithCloneDirectoryResolver(std::function<errs::Result<std::string>(const std::string&)> f);

// The working directory joined with a relative path, cleaned.
errs::Result<std::string> AbsolutePath(ports::Filesystem& files, const std::string& path);

class Service final : public Selector {
public:
    // The collaborators are borrowed and must outlive the service; `store`
    // may be null (then no lookup cache is used).
    Service(Resolver* resolver, API* api, profile::Store* store, ports::Filesystem* files,
            std::vector<Option> options = {});

    errs::Result<Selection> Select(const ctx::Context& c, const std::string& reference, const std::string& profile,
                                   bool allow_none) override;
    errs::Result<Selection> SelectOptional(const ctx::Context& c, const std::string& reference,
                                           const std::string& profile) override;
    errs::Status VerifySelection(const ctx::Context& c, const Selection& s) override;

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

    Resolver* auth() const { return auth_; }
    Resolver* clone_auth() const { return clone_auth_; }
    const std::function<errs::Result<std::string>(const std::string&)>& clone_directory() const {
        return clone_directory_;
    }
    API* api() const { return api_; }
    profile::Store* store() const { return store_; }
    ports::Filesystem* files() const { return files_; }

    // Waits between lifecycle polls; false when the context ended first.
    std::function<bool(const ctx::Context&, std::chrono::nanoseconds)> sleep;
    std::function<std::string()> new_idempotency_key;
    std::function<timeutil::Time()> now;

private:
    friend Option WithCloneResolver(Resolver* r);
    friend Option WithCloneDirectoryResolver(std::function<errs::Result<std::string>(const std::string&)> f);

    Resolver* auth_;
    Resolver* clone_auth_;
    std::function<errs::Result<std::string>(const std::string&)> clone_directory_;
    API* api_;
    profile::Store* store_;
    ports::Filesystem* files_;
};

}  // namespace vexamoor::workspace
