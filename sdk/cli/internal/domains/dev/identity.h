// The linked Workspace as the loop offers it to its Apps: its id, the
// Lakehouse catalogue with the default Lakehouse, and the signed-in viewer.
// Read once at start.
#pragma once

#include <optional>

#include "ctx/context.h"
#include "domains/dev/loop.h"
#include "errs/result.h"

namespace vexamoor::dev {

errs::Status resolveWorkspaceIdentity(const ctx::Context& c, loop& l);

// None without a viewer reader, or when the lookup fails (printed).
std::optional<ports::WorkspaceViewer> readViewer(const ctx::Context& c, loop& l, const std::string& workspaceID,
                                                 const auth::Session& session);

}  // namespace vexamoor::dev
