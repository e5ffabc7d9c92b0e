// Bringing the loop's children in line with its plan: one Vite dev server per
// servable App and one HTTP process per HTTP Function, each supervised; how a
// scan's changes are applied; stopping every child; the exact command line
// and environment of each child; and preparing the signed Function runtime.
#pragma once

#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/dev/loop.h"
#include "domains/dev/plan.h"
#include "domains/dev/watcher.h"
#include "errs/result.h"
#include "ports/process.h"

namespace vexamoor::dev {

// Printed for each HTTP Function while the loop has no session.
inline constexpr const char* kFunctionNoSessionReason =
    "the CLI is not authenticated; run `vexamoor auth login` and restart `vexamoor dev` to serve HTTP Functions";

// Re-resolves the Model when asked, advances the generation, reloads the
// processes the change concerns and refreshes the git identity. Loop task only.
void applyChanges(const ctx::Context& c, loop& l, const changeSet& changes);

// One reconciliation pass. Loop task only.
void reconcile(const ctx::Context& c, loop& l);

// Stops every child and waits until each is gone and every supervision task
// has ended. The maps are left as they are.
void stopAll(loop& l);

// The request an App's supervised process starts its child with.
ports::ProcessRequest appRequest(loop& l, const AppPlan& app, int port);
// The request a Function's supervised process starts its child with.
ports::ProcessRequest functionRequest(loop& l, const FunctionPlan& fn, int port);

// Prepares the signed Function execution runtime once; a memoised error is
// returned until a Model is stored again. Loop task only.
errs::Status ensureFunctionRuntime(const ctx::Context& c, loop& l);

// Copies under the loop lock.
release::FunctionExecutionRuntime functionRuntimeSnapshot(loop& l);
errs::Error functionRuntimeErrorSnapshot(loop& l);

// The environment of Function children and local runs, built fresh.
std::vector<std::string> runtimeEnvironment(loop& l);

}  // namespace vexamoor::dev
