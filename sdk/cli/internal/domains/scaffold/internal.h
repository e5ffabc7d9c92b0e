// Pieces the scaffold package's sources share. Included only by the package's
// own sources.
#pragma once

#include <string>

#include "errs/error.h"

namespace vexamoor::scaffold::internal {

// "message: <cause text>", wrapping cause.
inline errs::Error wrapped(const errs::Message& message, const errs::Error& cause) {
    return errs::wrap(message + ": " + errs::text_parts(cause), cause);
}

}  // namespace vexamoor::scaffold::internal
