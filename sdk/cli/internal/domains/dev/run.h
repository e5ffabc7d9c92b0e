// Running a prepared loop: start-up in its fixed order, the wait for
// changes, failures or cancellation, and the shutdown that undoes what
// start-up did, in reverse.
#pragma once

#include "ctx/context.h"
#include "domains/dev/loop.h"
#include "errs/result.h"

namespace vexamoor::dev {

// How often the wait looks at the failure queues and the context between
// two scans.
inline constexpr std::chrono::milliseconds kWaitSlice{20};

errs::Status run(const ctx::Context& c, loop& l);

}  // namespace vexamoor::dev
