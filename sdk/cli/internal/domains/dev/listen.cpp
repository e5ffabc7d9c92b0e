/*
 * Binds the dev server's listener and checks the App port range at start-up. listenDevServer
 * retries only system-picked ports, closing each one that lands on a stable App port.
 * validateAppPortRange refuses a port range that could not be computed, and a --port equal to an
 * App's stable port.
 */
#include "domains/dev/listen.h"

#include "clierr/clierr.h"
#include "domains/dev/addressing.h"
#include "ports/failure.h"

namespace vexamoor::dev {

errs::Result<std::unique_ptr<ports::TCPListener>> listenDevServer(ports::HTTPServerFactory& factory,
                                                                  const std::string& host, int port,
                                                                  const std::set<int>& stableAppPorts) {
    const std::string address = hostPort(host, port);
    for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
        auto listener = factory.Listen(host, port);
        // A bind failure is returned at once rather than retried, with the host and port in the
        // message and the general failure code.
        if (!listener.ok()) {
            return ports::NewFailure(clierr::kFailure, "bind the dev server on " + errs::outside(address) + ": " +
                                                           errs::text_parts(listener.error()));
        }
        // A port the caller named is returned even when it is a stable App port;
        // validateAppPortRange is what catches that conflict.
        if (port != 0 || !stableAppPorts.count(listener.value()->Port())) return listener;
        // The rejected listener is closed before the next attempt so it does not keep holding that
        // port.
        listener.value()->Close();
    }
    return ports::NewPublicFailure(clierr::kFailure, "bind an ephemeral dev-server port outside the stable App range");
}

errs::Status validateAppPortRange(int port, int appPortBase,
                                  const errs::Result<std::map<std::string, int>>& stablePorts) {
    if (appPortBase == 0) return errs::ok();
    // The range error is checked before the port-0 return, so a bad base fails even with a
    // system-picked port.
    if (!stablePorts.ok()) return ports::NewFailure(clierr::kInvalidArgument, errs::text(stablePorts.error()));
    if (port == 0) return errs::ok();
    for (const auto& [slug, p] : stablePorts.value()) {
        if (p == port) {
            return ports::NewFailure(clierr::kInvalidArgument, "--port " + errs::Message::own(std::to_string(port)) +
                                                                   " conflicts with the stable App port assigned to " +
                                                                   errs::outside(slug) +
                                                                   "; choose a different --port or --app-port-base");
        }
    }
    return errs::ok();
}

}  // namespace vexamoor::dev
