// The mapper from the platform's Workspace answer to the shared record, used
// by the Workspace listing and the lifecycle operations.
#pragma once

#include "ports/records_identity.h"

namespace vexamoor::platformapi {

struct WorkspaceRead;

ports::Workspace workspace_record(const WorkspaceRead& w);

}  // namespace vexamoor::platformapi
