// The credential service: lists the tenant's credentials, grants one to a
// Workspace, revokes that grant, lists a credential's grants, and resolves the
// credential references users type (a UUID, a slug or a name). It also holds
// the static update of a credential or a Connection's credential, which both
// services call. Secret values never pass through here.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "domains/auth/auth.h"
#include "domains/credential/api.h"
#include "domains/workspace/api.h"
#include "errs/result.h"
#include "ports/records_connections.h"
#include "ports/static_update.h"

namespace vexamoor::credential {

// Whether `revision` is exactly 64 lower-case hexadecimal digits.
bool ValidRevision(std::string_view revision);

// Checks the request locally, reads the target's update contract, checks the
// request against it and sends it with the contract's revision. Nothing is
// sent before the local checks pass; `updates` may be null (code 1).
errs::Result<ports::StaticUpdateResult> ApplyStaticUpdate(const ctx::Context& c, ports::StaticUpdateAPI* updates,
                                                          const auth::Session& session,
                                                          const ports::StaticUpdateTarget& target,
                                                          ports::StaticUpdateRequest request);

class Service;
using Option = std::function<void(Service&)>;
Option WithWorkspaceSelector(workspace::Selector* selector);
Option WithStaticUpdates(ports::StaticUpdateAPI* updates);

class Service {
public:
    // Every credential of the tenant, 100 per page.
    errs::Result<std::vector<ports::Credential>> List(const ctx::Context& c, const std::string& profile);
    errs::Result<ports::CredentialGrant> Grant(const ctx::Context& c, const std::string& profile,
                                               const std::string& credential_ref, const std::string& workspace_ref);
    // The credential's id once its grant to the Workspace is revoked.
    errs::Result<std::string> Revoke(const ctx::Context& c, const std::string& profile,
                                     const std::string& credential_ref, const std::string& workspace_ref);
    errs::Result<std::vector<ports::CredentialGrant>> Grants(const ctx::Context& c, const std::string& profile,
                                                             const std::string& credential_ref);
    // A static update; an empty Workspace reference sends no Workspace id.
    errs::Result<ports::StaticUpdateResult> Update(const ctx::Context& c, const std::string& profile,
                                                   const std::string& workspace_ref,
                                                   const std::string& credential_ref,
                                                   const ports::StaticUpdateRequest& request);
    // The id `reference` names: a UUID as it is (canonical form, unchecked),
    // else the credential with that exact slug, else the one whose name
    // equals it under lower-casing (code 4 without one, code 2 with several).
    errs::Result<std::string> Resolve(const ctx::Context& c, const auth::Session& session,
                                      const std::string& reference);

    // The wiring's parts, in order; set by New and the options.
    ports::StaticUpdateAPI* staticUpdates = nullptr;
    workspace::Resolver* auth = nullptr;
    API* api = nullptr;
    workspace::Selector* workspaces = nullptr;

private:
    errs::Result<std::vector<ports::Credential>> every(const ctx::Context& c, const auth::Session& session);
};

// A service over the session resolver and the platform, then the options in order.
Service New(workspace::Resolver* resolver, API* api, const std::vector<Option>& options = {});

}  // namespace vexamoor::credential
