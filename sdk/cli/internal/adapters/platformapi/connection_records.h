// The mapper from one setup field of the platform's answers to the shared
// record, used by the Connection setup contracts and the static-update
// contracts.
#pragma once

#include "ports/records_connections.h"

namespace vexamoor::platformapi {

struct SetupFieldRequirement;

ports::SetupFieldRequirement setup_field_record(const SetupFieldRequirement& f);

}  // namespace vexamoor::platformapi
