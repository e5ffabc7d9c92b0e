// Network ports beyond HTTP: reserving a free TCP port on loopback.
#pragma once

#include "errs/result.h"

namespace vexamoor::ports {

class LoopbackPorts {
public:
    virtual ~LoopbackPorts() = default;
    // Listens on TCP 127.0.0.1 port 0, reads the port the system chose and
    // closes the listener. The port is free only at that moment. Failures
    // read "reserve loopback port: %w" (listening) or "release reserved
    // port: %w" (closing).
    virtual errs::Result<int> ReserveLoopbackPort() = 0;
};

}  // namespace vexamoor::ports
