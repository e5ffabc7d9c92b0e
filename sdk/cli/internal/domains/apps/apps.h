// The App service: lists a Workspace's data apps (one page or every page,
// across the caller's Workspaces or within one) and shows one App found by
// UUID, item id or name. A session bound to one Workspace only ever sees that
// Workspace's Apps. It keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/apps/api.h"
#include "errs/result.h"

namespace vexamoor::auth {
struct Session;
}
namespace vexamoor::workspace {
class Selector;
}

namespace vexamoor::apps {

// One App as the service hands it out; optional fields are absent when the
// platform's text is empty.
struct Record {
    std::string ID;
    std::string Name;
    std::optional<std::string> ItemID;
    std::string WorkspaceID;
    std::optional<std::string> Workspace;
    std::optional<std::string> Description;
    std::string UpdatedAt;
    std::optional<std::string> Kind;
    std::optional<std::string> EntryPath;
    std::optional<std::string> PublicationState;
    std::optional<std::string> PublishedAppID;
    std::optional<std::string> PublishedHost;
    std::optional<std::string> PublishedURL;
    std::optional<std::string> PublicationID;
    std::optional<std::string> DeploymentManifestID;
    std::optional<std::string> PublishedAt;
    std::optional<std::string> PublishedSourceSHA;
    std::optional<std::string> BuildID;
    std::optional<std::string> BuildStatus;
    std::optional<std::string> BuildErrorSummary;
    std::optional<std::string> BuildFinishedAt;
    friend bool operator==(const Record&, const Record&) = default;
};

Record ToRecord(const ports::App& a);

// Filled once by the wiring.
struct Service {
    workspace::Selector* workspaces = nullptr;
    API* api = nullptr;

    // One page as the platform judges page and size, in the platform's order.
    errs::Result<std::vector<Record>> List(const ctx::Context& c, const std::string& profile,
                                           const std::string& workspace_ref, int64_t page, int64_t size) const;
    // Every page, 100 Apps at a time, under the listing bounds.
    errs::Result<std::vector<Record>> ListAll(const ctx::Context& c, const std::string& profile,
                                              const std::string& workspace_ref) const;
    // The App that `reference` names (a UUID in any accepted spelling, else
    // the first App of the listing whose name or item id equals it exactly).
    // Only a bound session selects a Workspace here; an App outside it fails
    // with code 5.
    errs::Result<Record> Show(const ctx::Context& c, const std::string& profile, const std::string& reference) const;

private:
    errs::Result<std::string> resolve(const ctx::Context& c, const auth::Session& session,
                                      const std::string& workspace_id, const std::string& reference) const;
};

}  // namespace vexamoor::apps
