// Opens a web address in the user's browser through xdg-open. Only http and
// https addresses are handed over, so an address that came from outside can
// never make the desktop open a local file or another program's handler.
#pragma once

#include <string>

#include "ports/process.h"

namespace vexamoor::browser {

class Adapter {
public:
    explicit Adapter(ports::ProcessRunner& process) : process_(process) {}
    // True when the opener ran and exited 0; never an error.
    bool Open(const ctx::Context& c, const std::string& url);

private:
    ports::ProcessRunner& process_;
};

// Whether url is an http or https address without control characters or spaces.
bool openable_url(const std::string& url);

}  // namespace vexamoor::browser
