// The addressing rules: host and port checks, stable App ports, origins, the
// loopback test, the risk note and the browser host and origin tests.
#include "domains/dev/addressing.h"

#include <gtest/gtest.h>

#include "errs/error.h"

namespace vexamoor::dev {
namespace {

// Setting Profile checks that fields other than Host and AppPortBase come through unchanged.
TEST(NormalizeAddressOptions, AcceptsAndCanonicalises) {
    struct Case {
        std::string host;
        int app_port_base;
        std::string want_host;
        int want_base;
    };
    // An expected base of 0 marks hosts still treated as loopback after canonicalising; 4301 is
    // the remote default that fills a base of 0, and an explicit 5000 is kept.
    const Case cases[] = {
        {"  127.0.0.1 ", 0, "127.0.0.1", 0},
        {"", 0, "127.0.0.1", 0},
        {"::ffff:127.0.0.1", 0, "127.0.0.1", 0},
        {"127.0.0.2", 0, "127.0.0.2", 0},
        {"::1", 0, "::1", 0},
        {"0:0:0:0:0:0:0:1", 0, "::1", 0},
        {"2001:DB8:0:0:1:0:0:1", 0, "2001:db8::1:0:0:1", 4301},
        {"fe80:0:0:1::", 0, "fe80:0:0:1::", 4301},
        {"localhost", 0, "localhost", 0},
        {"Dev.Example.TEST.", 0, "dev.example.test", 4301},
        {"Dev.Example.TEST.", 5000, "dev.example.test", 5000},
        {"192.168.1.20", 0, "192.168.1.20", 4301},
        // Names the system resolver reads as an IPv4 address are that address.
        {"127.1", 0, "127.0.0.1", 0},
        {"0x7F.0.0.1", 0, "127.0.0.1", 0},
        {"0177.0.0.1.", 0, "127.0.0.1", 0},
        {"127.0.0.1.", 0, "127.0.0.1", 0},
        {"010.1.0x203", 0, "8.1.2.3", 4301},
        {"3232235796", 0, "192.168.1.20", 4301},
        // Not numbers to the resolver, so names.
        {"0x", 0, "0x", 4301},
        {"08.1.2.3", 0, "08.1.2.3", 4301},
        {"1.2.3.4.5", 0, "1.2.3.4.5", 4301},
        {"1.2.3.256", 0, "1.2.3.256", 4301},
        {"4294967296", 0, "4294967296", 4301},
        {"1.0x1g", 0, "1.0x1g", 4301},
    };
    for (const auto& c : cases) {
        Options o;
        o.Host = c.host;
        o.AppPortBase = c.app_port_base;
        o.Profile = "keep";
        auto got = normalizeAddressOptions(o);
        ASSERT_TRUE(got.ok()) << c.host << ": " << errs::text(got.error());
        EXPECT_EQ(got->Host, c.want_host) << c.host;
        EXPECT_EQ(got->AppPortBase, c.want_base) << c.host;
        EXPECT_EQ(got->Profile, "keep");
    }
}

TEST(NormalizeAddressOptions, Refusals) {
    const std::string scheme = "--host names one interface address or hostname without a scheme, port, or path";
    const std::string hostport =
        "--host must name a specific interface; wildcard addresses and host:port values are not accepted";
    struct Case {
        std::string host;
        int port, base;
        std::string message;
        bool is_public;
    };
    // The first five cases are wildcards, with the host quoted as typed ("0X0.0" reads as hex 0
    // then 0). The remaining cases are usage failures whose public message equals their text.
    const Case cases[] = {
        {"0.0.0.0", 0, 0,
         "--host must name a specific interface; wildcard addresses such as 0.0.0.0 expose the dev loop beyond the "
         "intended trusted network",
         false},
        {"::", 0, 0,
         "--host must name a specific interface; wildcard addresses such as :: expose the dev loop beyond the intended "
         "trusted network",
         false},
        // The unspecified address spelt as a name the resolver reads as one.
        {"0.0.0.0.", 0, 0,
         "--host must name a specific interface; wildcard addresses such as 0.0.0.0. expose the dev loop beyond the "
         "intended trusted network",
         false},
        {"0", 0, 0,
         "--host must name a specific interface; wildcard addresses such as 0 expose the dev loop beyond the "
         "intended trusted network",
         false},
        {"0X0.0", 0, 0,
         "--host must name a specific interface; wildcard addresses such as 0X0.0 expose the dev loop beyond the "
         "intended trusted network",
         false},
        {"*", 0, 0, hostport, true},
        {"example.test:8080", 0, 0, hostport, true},
        {"[::1]", 0, 0, hostport, true},
        // Not IPv6 literals, so names with ":".
        {"1:2:3:4:5:6:7:8::", 0, 0, hostport, true},
        {"::1:2:3:4:5:6:7:8", 0, 0, hostport, true},
        {"1:2:3:4::5:6:7:8", 0, 0, hostport, true},
        {"1:2:3:4:5:6:7:8:9", 0, 0, hostport, true},
        {":1::", 0, 0, hostport, true},
        {"1::2::3", 0, 0, hostport, true},
        {"::1.2.3.04", 0, 0, hostport, true},
        {"http://h", 0, 0, scheme, true},
        {"h/x", 0, 0, scheme, true},
        {"h?x", 0, 0, scheme, true},
        {"h#x", 0, 0, scheme, true},
        {".", 0, 0, "--host must name a specific interface address or hostname", true},
        {"bücher.test", 0, 0,
         "--host DNS names must use their ASCII IDNA (punycode) form so browser Host and Origin values match", true},
        {"127.0.0.1", -1, 0, "--port must be between 0 and 65535", true},
        {"127.0.0.1", 65536, 0, "--port must be between 0 and 65535", true},
        {"127.0.0.1", 0, -1, "--app-port-base must be between 0 and 65535", true},
        {"127.0.0.1", 0, 65536, "--app-port-base must be between 0 and 65535", true},
    };
    // The ':' cases fail as IPv6 for these reasons: 16 bytes filled while a "::" is also present,
    // input left over after 16 bytes, an empty first group, two gaps, or an IPv4 tail part with a
    // leading zero. Each then fails as a name because it holds ':'.
    for (const auto& c : cases) {
        Options o;
        o.Host = c.host;
        o.Port = c.port;
        o.AppPortBase = c.base;
        auto got = normalizeAddressOptions(o);
        ASSERT_FALSE(got.ok()) << c.host;
        EXPECT_EQ(errs::text(got.error()), c.message) << c.host;
        EXPECT_EQ(errs::find_exit_code(got.error()), 2) << c.host;
        // find_safe_message matches the text only for usage failures, so is_public separates them
        // from the wildcard refusals.
        EXPECT_EQ(errs::find_safe_message(got.error()).value_or("") == c.message, c.is_public) << c.host;
    }
    Options ephemeral;
    ephemeral.Port = 0;
    EXPECT_TRUE(normalizeAddressOptions(ephemeral).ok());
}

// Ports follow sorted slug order. Base 65535 fits one slug but not two, and an empty list succeeds
// even at the top base.
TEST(StableAppPorts, SortedRangeAndOverflow) {
    auto ports = stableAppPorts({"b", "a", "c"}, 5000);
    ASSERT_TRUE(ports.ok());
    EXPECT_EQ(*ports, (std::map<std::string, int>{{"a", 5000}, {"b", 5001}, {"c", 5002}}));

    auto over = stableAppPorts({"x", "y"}, 65535);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(errs::text(over.error()), "App port range 65535-65536 exceeds 65535");
    EXPECT_TRUE(stableAppPorts({"x"}, 65535).ok());
    EXPECT_TRUE(stableAppPorts({}, 65535)->empty());
}

TEST(DevOrigin, OriginsAndURLs) {
    // IPv6 hosts are bracketed, and the port is always printed, even 80.
    EXPECT_EQ(devOrigin("::1", 8080), "http://[::1]:8080");
    EXPECT_EQ(devOrigin("::1", 4301), "http://[::1]:4301");
    EXPECT_EQ(devOrigin("127.0.0.1", 80), "http://127.0.0.1:80");
    EXPECT_EQ(devURL("localhost", 5173, "api/x"), "http://localhost:5173/api/x");
    EXPECT_EQ(devURL("localhost", 5173, ""), "http://localhost:5173/");
    EXPECT_EQ(devURL("localhost", 5173, "/studio"), "http://localhost:5173/studio");
}

TEST(IsLoopbackDevHost, Table) {
    const std::pair<std::string, bool> cases[] = {
        {"localhost", true}, {"LocalHost", true}, {"127.0.0.1", true}, {"127.255.0.9", true},
        {"::1", true},       {"::ffff:127.0.0.1", true}, {"128.0.0.1", false}, {"::2", false},
        {"example.test", false}, {"localhost.", false},
    };
    for (const auto& [host, want] : cases) EXPECT_EQ(isLoopbackDevHost(host), want) << host;
}

// Default options take the loopback path and get only the local sentence. A named host adds the
// warning quoting that host, and Managed empties the note even then.
TEST(RiskNote, LoopbackRemoteAndManaged) {
    const std::string local =
        "vexamoor dev runs this Workspace's code (Vite, Functions, dependencies) directly as your local user.";
    Options o;
    EXPECT_EQ(riskNote(o), local);
    o.Host = "dev.example.test";
    EXPECT_EQ(riskNote(o), local +
                               " Remote access is enabled on dev.example.test: every network peer that can reach this "
                               "trusted interface can reach App previews and imitate Local Studio browser metadata; "
                               "App capabilities still require exact-origin dev sessions.");
    o.Managed = true;
    EXPECT_EQ(riskNote(o), "");
}

TEST(AllowedAppHostname, Table) {
    struct Case {
        std::string configured, hostname;
        bool want;
    };
    const Case cases[] = {
        {"127.0.0.1", "LOCALHOST", true}, {"127.0.0.1", "127.0.0.1", true}, {"localhost", "127.0.0.1", true},
        {"127.0.0.1", "::1", false},      {"::1", "::1", true},              {"::1", "localhost", false},
        {"127.0.0.2", "127.0.0.2", true}, {"127.0.0.2", "localhost", false}, {"dev.test", "DEV.test.", true},
        {"dev.test", "other.test", false}, {"", "localhost", true},
    };
    for (const auto& c : cases) {
        Options o;
        o.Host = c.configured;
        EXPECT_EQ(allowedAppHostname(o, c.hostname), c.want) << c.configured << " / " << c.hostname;
    }
}

TEST(PlainDevOrigin, Table) {
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.1:5173", true}, {"http://localhost", true},        {"https://127.0.0.1:5173", false},
        {"http://127.0.0.1:5173/", false}, {"http://u@127.0.0.1:5173", false}, {"http://127.0.0.1:5173?x=1", false},
        {"http://127.0.0.1:5173#f", false}, {"http://", false},              {"not a url", false},
    };
    for (const auto& [origin, want] : cases) {
        const auto got = plainDevOrigin(origin);
        EXPECT_EQ(got.has_value(), want) << origin;
    }
    // hostname() yields the bracketed address without its brackets.
    EXPECT_EQ(plainDevOrigin("http://[::1]:8080")->hostname(), "::1");
}

}  // namespace
}  // namespace vexamoor::dev
