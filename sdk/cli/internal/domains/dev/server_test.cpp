// The loop's local HTTP server over the real loopback adapter: the broker
// origin it records, the handler it serves, and a taken port.
#include "domains/dev/server.h"

#include <gtest/gtest.h>

#include "adapters/httpclient/client.h"
#include "adapters/httpserver/server.h"
#include "clierr/clierr.h"
#include "errs/error.h"

namespace vexamoor::dev {
namespace {

using namespace std::chrono_literals;

// The first server binds on the default port and is fetched through its recorded origin. A second
// loop then asks for that same port.
TEST(StartServer, RecordsTheOriginAndServes) {
    httpserver::Factory factory;
    iox::StringWriter out;
    loop l;
    l.output = std::make_unique<lineOutput>(&out);
    l.host = "127.0.0.1";
    const auto bg = ctx::Context::background();
    auto served = startServer(bg, l, factory, [](const ctx::Context&, ports::ServerRequest&, ports::ResponseWriter& w) {
        w.WriteHeader(200);
        (void)w.Write("loop");
    });
    ASSERT_TRUE(served.ok()) << errs::text(served.error());
    ASSERT_EQ(l.brokerOrigin.rfind("http://127.0.0.1:", 0), 0u) << l.brokerOrigin;

    httpclient::Client client{2000ms, httpclient::RedirectPolicy::Never};
    ports::HTTPRequest req;
    req.URL = l.brokerOrigin + "/";
    auto resp = client.Do(bg, req);
    ASSERT_TRUE(resp.ok()) << errs::text(resp.error());
    EXPECT_EQ(resp->StatusCode, 200);
    EXPECT_EQ(resp->Body, "loop");

    // A second loop asking for the same port fails to bind.
    loop other;
    other.output = std::make_unique<lineOutput>(&out);
    other.host = "127.0.0.1";
    other.options.Port = std::stoi(l.brokerOrigin.substr(l.brokerOrigin.rfind(':') + 1));
    auto taken = startServer(bg, other, factory, [](const ctx::Context&, ports::ServerRequest&, ports::ResponseWriter&) {});
    // The first server still holds the port, so this bind must fail.
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(errs::text(taken.error()).rfind("bind the dev server on 127.0.0.1:" + std::to_string(other.options.Port) +
                                                  ": ",
                                              0),
              0u)
        << errs::text(taken.error());
    // The error carries exit code 1. startServer returns before writing the origin, so the second
    // loop's origin stays empty.
    EXPECT_EQ(clierr::ExitCode(taken.error()), 1);
    EXPECT_EQ(other.brokerOrigin, "");
    (*served)->Close();
}

// Only the supported Apps a and c get ports, 5200 and 5201. The unsupported b gets none.
TEST(StableAppPortSet, SupportedAppsOfTheStoredPlan) {
    loop l;
    // A fresh loop has no App port base, so the set is empty.
    EXPECT_TRUE(stableAppPortSet(l).empty());
    l.options.AppPortBase = 5200;
    AppPlan a, b, c;
    a.Slug = "a";
    a.Supported = true;
    b.Slug = "b";
    c.Slug = "c";
    c.Supported = true;
    l.plan.Apps = {a, b, c};
    EXPECT_EQ(stableAppPortSet(l), (std::set<int>{5200, 5201}));
    l.options.AppPortBase = 65535;  // no room for two
    EXPECT_TRUE(stableAppPortSet(l).empty());
}

}  // namespace
}  // namespace vexamoor::dev
