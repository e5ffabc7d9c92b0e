// Binding the loop's local HTTP server: the address it names, and a port
// outside the stable ports of the Apps when the system picks one.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "errs/result.h"
#include "ports/http_server.h"

namespace vexamoor::dev {

inline constexpr int kListenAttempts = 64;

// "host:port", the host in brackets when it holds ":".
std::string listenAddress(const std::string& host, int port);

// With a port, listens there once. With port 0, listens on a port the
// system picks, again while it picks one of the stable App ports, up to
// kListenAttempts times.
errs::Result<std::unique_ptr<ports::TCPListener>> listenDevServer(ports::HTTPServerFactory& factory,
                                                                  const std::string& host, int port,
                                                                  const std::set<int>& stableAppPorts);

}  // namespace vexamoor::dev
