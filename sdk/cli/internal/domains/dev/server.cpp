/*
 * Starts the dev loop's HTTP server. stableAppPortSet copies the slugs of the plan's supported
 * Apps while holding the loop mutex. It maps those slugs to their stable ports. startServer passes
 * those ports to listenDevServer as ports to keep clear. Once a listener is bound, startServer
 * records the listener's port as the broker origin under the mutex, then serves the handler.
 */
#include "domains/dev/server.h"

#include "domains/dev/addressing.h"
#include "domains/dev/listen.h"

namespace vexamoor::dev {

std::set<int> stableAppPortSet(loop& l) {
    std::set<int> out;
    // Without an App port base no App has a stable port, so nothing is excluded.
    if (l.options.AppPortBase == 0) return out;
    std::vector<std::string> slugs;
    {
        // Only the slugs are copied under the lock, and the port mapping runs after the lock is
        // released.
        std::lock_guard lk(l.mu);
        for (const auto& app : l.plan.Apps) {
            if (app.Supported) slugs.push_back(app.Slug);
        }
    }
    auto ports = stableAppPorts(slugs, l.options.AppPortBase);
    // A failed mapping yields an empty set, not an error. For example, base 65535 cannot fit two
    // supported Apps.
    if (!ports.ok()) return out;
    for (const auto& [slug, port] : *ports) out.insert(port);
    return out;
}

errs::Result<std::unique_ptr<ports::ServingHTTP>> startServer(const ctx::Context& c, loop& l,
                                                              ports::HTTPServerFactory& factory,
                                                              ports::HTTPHandler handler) {
    VX_ASSIGN_OR_RETURN(auto listener, listenDevServer(factory, l.host, l.options.Port, stableAppPortSet(l)));
    // The origin uses the port actually bound, not the requested one.
    const int port = listener->Port();
    {
        std::lock_guard lk(l.mu);
        // This is reached only after a successful bind, so a failed bind leaves brokerOrigin
        // untouched.
        l.brokerOrigin = devOrigin(l.host, port);
    }
    ports::HTTPServeOptions options;
    options.HeaderTimeout = std::chrono::seconds(10);
    return factory.Serve(c, std::move(listener), std::move(handler), options);
}

}  // namespace vexamoor::dev
