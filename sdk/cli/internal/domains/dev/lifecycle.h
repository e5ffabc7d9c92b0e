// The loop's handling of a resolved Workspace Model (storing it with its
// plan, staleness and generation digest, and reporting it), of supervision
// events, and of the checkout's git identity.
#pragma once

#include "ctx/context.h"
#include "domains/dev/loop.h"
#include "workspace-model/model.h"

namespace vexamoor::dev {

// Builds the plan, checks committed clients when the contract resolved,
// and stores plan, staleness and JSON; clears the memoised runtime error;
// the generation becomes 1 when it was 0 and the digest is recomputed; the
// first supported App is selected when none is.
void storeModel(loop& l, const workspacemodel::Model& model);

// Each diagnostic of the Model, then the model line of the stored plan.
void reportModel(loop& l, const workspacemodel::Model& model);

// Prints a supervised process's event as the loop shows it.
void notifyEvent(loop& l, const Event& event);

// Reads HEAD and the work tree's state; a failed HEAD read changes nothing
// and a failed status read keeps the dirty flag.
void refreshGitIdentity(const ctx::Context& c, loop& l);

}  // namespace vexamoor::dev
