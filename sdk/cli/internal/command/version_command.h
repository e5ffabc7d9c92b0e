// The version command, which the root's --version also runs: the build
// identity in the output format of the common flags.
#pragma once

#include "errs/result.h"

namespace vexamoor::command {

struct RuntimeContext;

errs::Status run_version_command(RuntimeContext& rc);

}  // namespace vexamoor::command
