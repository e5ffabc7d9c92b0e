// Binding the loop's local HTTP server: the address it names, and a port
// outside the stable ports of the Apps when the system picks one.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "errs/result.h"
#include "ports/http_server.h"

namespace vexamoor::dev {

inline constexpr int kListenAttempts = 64;

// With a port, listens there once. With port 0, listens on a port the
// system picks, again while it picks one of the stable App ports, up to
// kListenAttempts times.
errs::Result<std::unique_ptr<ports::TCPListener>> listenDevServer(ports::HTTPServerFactory& factory,
                                                                  const std::string& host, int port,
                                                                  const std::set<int>& stableAppPorts);

// Start-up check of the App port range, given the stable ports of the
// supported Apps or the error of computing them; nothing to check when the
// base is 0. Both failures have code 2: the range error's own text, or a
// --port that is one App's stable port.
errs::Status validateAppPortRange(int port, int appPortBase,
                                  const errs::Result<std::map<std::string, int>>& stablePorts);

}  // namespace vexamoor::dev
