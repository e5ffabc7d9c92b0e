// The loop's session and the runtime credential that hands Function
// children a token file: resolved at start, again when HTTP Functions wait
// for one, and whenever a child environment is built. A failed resolution
// is degraded mode, not an error.
#pragma once

#include "ctx/context.h"
#include "domains/dev/loop.h"
#include "errs/result.h"

namespace vexamoor::dev {

// The session's bound Workspace id, else that of its checkout link, else "".
std::string linkedWorkspaceID(const auth::Session& session);

// Returns an error only when the runtime credential could not be set up.
errs::Status resolveSession(const ctx::Context& c, loop& l);

// The session and credential as the children's environment needs them.
sessionSnapshot runtimeCredentialSnapshot(loop& l);

// Takes the credential out of the record and closes it.
errs::Status closeCredential(loop& l);

}  // namespace vexamoor::dev
