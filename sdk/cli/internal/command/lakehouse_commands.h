// The run operation of the lakehouse command group.
#pragma once

#include "command/parser.h"
#include "errs/result.h"

namespace vexamoor::command {

struct RuntimeContext;
struct Services;

// Runs one lakehouse leaf; unavailable (exit status 9) without the service.
errs::Status run_lakehouse(RuntimeContext& rt, const Services& services, const ParseContext& pc);

}  // namespace vexamoor::command
