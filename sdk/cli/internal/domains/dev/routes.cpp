/*
 * Builds the loop's HTTP handler around a shared router. The router gets the Studio page routes
 * first, then the broker endpoints for session mint, query, Function run, run lookup and Function
 * routes, and then the Studio Protocol routes. Each broker endpoint is wrapped in corsMiddleware.
 * The returned closure answers any OPTIONS request under /v1/ through the same middleware with a
 * bare 204 and sends every other request to the router. Every lambda captures l by reference, so
 * the loop must outlive the handler.
 */
#include "domains/dev/routes.h"

#include <memory>
#include <cstdlib>

#include "domains/dev/access.h"
#include "domains/dev/broker.h"

namespace vexamoor::dev {

namespace {

void must(errs::Status st) {
    // The table is fixed: a pattern the router refuses is a fault of this build.
    if (!st.ok()) std::abort();
}

}  // namespace

ports::HTTPHandler handler(loop& l) {
    auto router = std::make_shared<httprouter::Router>();
    addStudioPageRoutes(*router, l);
    must(router->Handle("POST /v1/session",
                        corsMiddleware(l, [&l](const ctx::Context&, ports::ServerRequest& r, ports::ResponseWriter& w) {
                            handleSessionMint(l, r, w);
                        })));
    must(router->Handle("POST /v1/capability/query",
                        corsMiddleware(l, [&l](const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w) {
                            handleQuery(l, c, r, w);
                        })));
    must(router->Handle("POST /v1/capability/functions/run",
                        corsMiddleware(l, [&l](const ctx::Context&, ports::ServerRequest& r, ports::ResponseWriter& w) {
                            handleFunctionRun(l, r, w);
                        })));
    must(router->Handle("GET /v1/capability/functions/runs/{id}",
                        corsMiddleware(l, [&l](const ctx::Context&, ports::ServerRequest& r, ports::ResponseWriter& w) {
                            handleFunctionRunGet(l, r, w);
                        })));
    // This pattern names no method, so it takes every method; {rest...} takes the remainder of the
    // path after /routes/.
    must(router->Handle("/v1/functions/{slug}/routes/{rest...}",
                        corsMiddleware(l, [&l](const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w) {
                            handleFunctionRoute(l, c, r, w);
                        })));
    addStudioRoutes(*router, l);

    auto preflight = corsMiddleware(l, [](const ctx::Context&, ports::ServerRequest&, ports::ResponseWriter& w) {
        w.WriteHeader(204);
    });
    // The closure holds the router and the preflight handler by value, which keeps both alive for
    // as long as the handler is.
    return [router, preflight](const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w) {
        if (r.Method == "OPTIONS" && r.Path.starts_with("/v1/")) return preflight(c, r, w);
        router->Serve(c, r, w);
    };
}

}  // namespace vexamoor::dev
