// Pieces the scaffold package's sources share. Included only by the package's
// own sources.
#pragma once

#include <string>

#include "errs/error.h"

namespace vexamoor::scaffold::internal {

// "message: <cause text>", wrapping cause.
inline errs::Error wrapped(std::string message, const errs::Error& cause) {
    return errs::wrap(std::move(message) + ": " + errs::text(cause), cause);
}

}  // namespace vexamoor::scaffold::internal
