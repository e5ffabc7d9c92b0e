// Free TCP ports on the loopback interface.
#pragma once

#include "ports/network.h"

namespace vexamoor::loopback {

class OS final : public ports::LoopbackPorts {
public:
    errs::Result<int> ReserveLoopbackPort() override;
};

}  // namespace vexamoor::loopback
