// The broker's access rules as tables: bearer tokens, dev-session tokens and
// their sliding lifetime, capability checks, the cross-origin gate, JSON
// bodies and error answers.
#include "domains/dev/access.h"

#include <gtest/gtest.h>

#include "domains/dev/broker_testing.h"
#include "domains/dev/loop.h"
#include "domains/dev/routes.h"

namespace vexamoor::dev {
namespace {

using testing::Recorder;
using testing::Request;

// The loop's studio token, 48 characters long.
constexpr const char* kStudio = "0123456789abcdef0123456789abcdef0123456789abcdef";
// The origin of the "orders" App; `kOtherAppOrigin` is the origin of "stock".
constexpr const char* kAppOrigin = "http://127.0.0.1:5173";
constexpr const char* kOtherAppOrigin = "http://127.0.0.1:5174";

// A loop on the default dev host supervising two Apps (5173, 5174) and one
// on port 80.
std::unique_ptr<loop> brokerLoop() {
    auto l = std::make_unique<loop>();
    l->studioToken = kStudio;
    // The App on port 80 is what admits an origin written without a port.
    testing::superviseApps(*l, {{"orders", 5173}, {"stock", 5174}, {"plain", 80}});
    return l;
}

// Only the first Authorization value counts. The "Bearer" prefix is case-sensitive and must be
// followed by a single space. A token that is empty after trimming gives nothing, and inner spaces
// survive.
TEST(BearerToken, Table) {
    struct Case {
        std::vector<std::string> values;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"Bearer abc"}, "abc"},
        {{"Bearer   abc \t"}, "abc"},
        {{"bearer abc"}, std::nullopt},
        {{"BEARER abc"}, std::nullopt},
        {{"Bearer    "}, std::nullopt},
        {{"Bearer"}, std::nullopt},
        {{"Bearer\tabc"}, std::nullopt},
        {{"Basic abc"}, std::nullopt},
        {{"Basic abc", "Bearer abc"}, std::nullopt},  // only the first value counts
        {{"Bearer a b"}, "a b"},
    };
    for (const auto& c : cases) {
        ports::ServerRequest r;
        for (const auto& v : c.values) r.Header.add("Authorization", v);
        EXPECT_EQ(bearerToken(r), c.want) << (c.values.empty() ? "(none)" : c.values[0]);
    }
}

// Tokens are the 6-character prefix plus 48 lower-case hex digits, every mint differs, and the
// session records the App slug and the exact origin.
TEST(SessionStore, TokensHaveTheFixedPrefixAndFortyEightHexDigits) {
    sessionStore s;
    const auto [a, ttl] = s.Mint(kAppOrigin, "orders");
    const auto [b, ttl2] = s.Mint(kAppOrigin, "orders");
    EXPECT_EQ(ttl, std::chrono::minutes(15));
    EXPECT_NE(a, b);
    for (const auto& t : {a, b}) {
        ASSERT_EQ(t.size(), 6u + 48u) << t;
        EXPECT_EQ(t.substr(0, 6), kDevSessionTokenPrefix);
        EXPECT_EQ(t[5], '_');
        EXPECT_EQ(t.substr(6).find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    }
    EXPECT_EQ(s.sessions.at(a).app, "orders");
    EXPECT_EQ(s.sessions.at(a).origin, kAppOrigin);
}

// A clock the test moves by hand.
struct fakeClock {
    // Starts at a fixed instant, so expiries in the steps are exact.
    timeutil::Time at = timeutil::Time::from_unix(1'800'000'000);
    void advance(std::chrono::nanoseconds d) { at = at.add_nanos(d.count()); }
};

// Worked through: minted at T, the session expires at T+15m. A use at T+14m moves that to T+29m,
// so the use at T+28m still passes. A use exactly at T+15m passes because the check is strict. In
// the other-origin case, the refused use at T+10m leaves the expiry at T+15m, so the use at T+16m
// finds the session expired and removes it.
TEST(SessionStore, SlidingLifetime) {
    using std::chrono::minutes;
    using std::chrono::seconds;
    struct Step {
        std::chrono::nanoseconds after;  // since the previous step
        std::string origin;
        bool want;
        size_t sessionsLeft;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"uses at 14 and 28 minutes keep it",
         {{minutes(14), kAppOrigin, true, 1}, {minutes(14), kAppOrigin, true, 1}}},
        {"the last instant is still valid", {{minutes(15), kAppOrigin, true, 1}}},
        {"15 idle minutes and a moment remove it",
         {{minutes(14), kAppOrigin, true, 1}, {minutes(15) + seconds(1), kAppOrigin, false, 0},
          {seconds(0), kAppOrigin, false, 0}}},
        {"no Origin is not compared", {{minutes(1), "", true, 1}}},
        {"another origin is refused and does not extend",
         {{minutes(10), kOtherAppOrigin, false, 1}, {minutes(6), kAppOrigin, false, 0}}},
    };
    for (const auto& c : cases) {
        fakeClock clock;
        sessionStore s;
        // Puts the store's clock under the test's control.
        s.now = [&clock] { return clock.at; };
        const auto [token, ttl] = s.Mint(kAppOrigin, "orders");
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const auto& st = c.steps[i];
            clock.advance(st.after);
            EXPECT_EQ(s.Authorize(token, st.origin), st.want) << c.name << ", step " << i;
            EXPECT_EQ(s.sessions.size(), st.sessionsLeft) << c.name << ", step " << i;
        }
    }
    sessionStore s;
    // An unknown token on an empty store is simply refused.
    EXPECT_FALSE(s.Authorize("vxdev_unknown", ""));
}

// A lower-case "bearer" yields no token at all, so it gets "dev_session_required" rather than
// "expired". A studio token with one extra character falls through to the session check and is
// refused as expired. A minted token with no Origin is accepted, but not from the other App's
// origin.
TEST(RequireCapabilityAuth, Table) {
    auto l = brokerLoop();
    const std::string minted = l->devSessions.Mint(kAppOrigin, "orders").first;
    struct Case {
        std::string authorization;  // empty: none
        std::string origin;
        int status;  // 0: accepted
        std::string code;
    };
    const Case cases[] = {
        {"", kAppOrigin, 401, "dev_session_required"},
        {"bearer " + minted, kAppOrigin, 401, "dev_session_required"},
        {"Bearer   ", kAppOrigin, 401, "dev_session_required"},
        {std::string("Bearer ") + kStudio, kAppOrigin, 0, ""},
        {std::string("Bearer ") + kStudio, "", 0, ""},
        {std::string("Bearer ") + kStudio + "0", "", 401, "dev_session_expired"},
        {"Bearer " + minted, kAppOrigin, 0, ""},
        {"Bearer " + minted, "", 0, ""},
        {"Bearer " + minted, kOtherAppOrigin, 401, "dev_session_expired"},
        {"Bearer vxdev_0000", kAppOrigin, 401, "dev_session_expired"},
    };
    for (const auto& c : cases) {
        Request q("POST", "/v1/capability/query");
        if (!c.authorization.empty()) q.req.Header.add("Authorization", c.authorization);
        if (!c.origin.empty()) q.req.Header.add("Origin", c.origin);
        Recorder w;
        const bool ok = requireCapabilityAuth(*l, w, q.req);
        EXPECT_EQ(ok, c.status == 0) << c.authorization << " / " << c.origin;
        EXPECT_EQ(w.status, c.status) << c.authorization << " / " << c.origin;
        if (c.status != 0) {
            EXPECT_EQ(w.code(), c.code) << c.authorization;
        }
    }
    // With no headers at all, the exact 401 body is checked.
    Recorder w;
    Request q("POST", "/v1/capability/query");
    requireCapabilityAuth(*l, w, q.req);
    EXPECT_EQ(w.json(), json::parse(R"({"code":"dev_session_required","message":"send the dev-session token as a bearer )"
                                    R"(credential; obtain one from POST /v1/session"})")
                            .value());
}

TEST(CorsMiddleware, OriginTable) {
    struct Case {
        std::string host;  // the dev host option
        std::string origin;
        bool admitted;
    };
    const Case cases[] = {
        {"", "", true},
        {"", kAppOrigin, true},
        {"", "http://localhost:5174", true},
        {"", "http://LOCALHOST:5174", true},
        {"", "http://127.0.0.1", true},  // port 80 is an App's
        {"", "http://127.0.0.1:80", true},
        {"127.0.0.2", "http://localhost:5173", false},
        {"127.0.0.2", "http://127.0.0.2:5173", true},
        {"", "http://127.0.0.1:5175", false},
        {"", "http://127.0.0.1:05173", false},
        {"", "https://127.0.0.1:5173", false},
        {"", "http://127.0.0.1:5173/", false},
        {"", "http://127.0.0.1:5173/app", false},
        {"", "http://user@127.0.0.1:5173", false},
        {"", "null", false},
        {"", "http://rebind.example:5173", false},
        {"", "http://[::1]:5173", false},
    };
    for (const auto& c : cases) {
        auto l = brokerLoop();
        l->options.Host = c.host;
        bool reached = false;
        // The inner route always answers 401, so the test can see whether the gate's headers
        // survive on a route's error.
        auto h = corsMiddleware(*l, [&](const ctx::Context&, ports::ServerRequest&, ports::ResponseWriter& w) {
            reached = true;
            writeBrokerError(w, 401, "dev_session_required", "x");
        });
        Request q("POST", "/v1/capability/query", "", {{"Origin", c.origin}});
        Recorder w;
        h(ctx::Context::background(), q.req, w);
        EXPECT_EQ(reached, c.admitted) << c.host << " " << c.origin;
        if (!c.admitted) {
            EXPECT_EQ(w.status, 403);
            EXPECT_EQ(w.json(), json::parse(R"({"code":"origin_not_allowed","message":"origin )" + c.origin +
                                            R"( is not a launched App dev server"})")
                                    .value());
            // A refused origin gets no CORS headers.
            EXPECT_FALSE(w.header.has("Access-Control-Allow-Origin"));
            continue;
        }
        // The route's own error answers carry the gate's headers.
        EXPECT_EQ(w.status, 401);
        // Without an Origin the request passes untouched, with no CORS or Vary headers.
        if (c.origin.empty()) {
            EXPECT_FALSE(w.header.has("Access-Control-Allow-Origin"));
            EXPECT_FALSE(w.header.has("Vary"));
            continue;
        }
        EXPECT_EQ(w.header.get("Access-Control-Allow-Origin"), c.origin);
        EXPECT_EQ(w.header.get("Vary"), "Origin");
        EXPECT_EQ(w.header.get("Access-Control-Allow-Headers"), "authorization, content-type");
        EXPECT_EQ(w.header.get("Access-Control-Allow-Methods"), "GET, POST, PUT, PATCH, DELETE, OPTIONS");
        // The gate never sends credentials, max-age or expose headers.
        EXPECT_FALSE(w.header.has("Access-Control-Allow-Credentials"));
        EXPECT_FALSE(w.header.has("Access-Control-Max-Age"));
        EXPECT_FALSE(w.header.has("Access-Control-Expose-Headers"));
    }
}

// Origins are admitted from the Apps supervised at the time of the request. Removing "stock" under
// `mu` refuses 5174 from then on.
TEST(CorsMiddleware, AnAppThatStopsBeingSupervisedLosesItsOrigin) {
    auto l = brokerLoop();
    EXPECT_TRUE(allowedBrowserOrigin(*l, kOtherAppOrigin));
    {
        std::lock_guard lk(l->mu);
        l->apps.erase("stock");
    }
    EXPECT_FALSE(allowedBrowserOrigin(*l, kOtherAppOrigin));
}

// Through the full handler, an OPTIONS request under "/v1/" is answered 204 even for unknown
// routes, with CORS headers only when an admitted Origin was sent. A refused origin gets 403.
// "/v1" alone is answered by the router's 404. A GET on a POST-only route gets 405 with Allow:
// POST.
TEST(FrontHandler, PreflightUnderV1) {
    struct Case {
        std::string method, target, origin;
        int status;
        bool corsHeaders;
    };
    const Case cases[] = {
        {"OPTIONS", "/v1/no/such/route", kAppOrigin, 204, true},
        {"OPTIONS", "/v1/capability/query", kAppOrigin, 204, true},
        {"OPTIONS", "/v1/no/such/route", "", 204, false},
        {"OPTIONS", "/v1/capability/query", "http://127.0.0.1:9", 403, false},
        {"OPTIONS", "/v1", kAppOrigin, 404, false},  // not under /v1/: the router answers
        {"GET", "/v1/nothing", kAppOrigin, 404, false},
        {"GET", "/v1/session", kAppOrigin, 405, false},
        {"POST", "/v1/capability/query", "http://127.0.0.1:9", 403, false},
        {"POST", "/v1/capability/query", kAppOrigin, 401, true},
    };
    for (const auto& c : cases) {
        auto l = brokerLoop();
        const auto h = handler(*l);
        Request q(c.method, c.target, "", {{"Origin", c.origin}});
        // The request builder always adds the Origin header, so it is deleted to send a request
        // with no Origin at all.
        if (c.origin.empty()) q.req.Header.del("Origin");
        Recorder w;
        h(ctx::Context::background(), q.req, w);
        EXPECT_EQ(w.status, c.status) << c.method << " " << c.target << " " << c.origin;
        EXPECT_EQ(w.header.has("Access-Control-Allow-Origin"), c.corsHeaders) << c.method << " " << c.target;
        if (c.status == 204) {
            EXPECT_EQ(w.body, "");
        }
        if (c.status == 404) {
            EXPECT_EQ(w.body, "404 page not found\n");
        }
        if (c.status == 405) {
            EXPECT_EQ(w.header.get("Allow"), "POST");
        }
    }
}

// A small record with declared keys "app" and "count" to decode into.
struct appBody {
    std::string App;
    int64_t Count = 0;
    VX_FIELDS(appBody, VX_F(App, "app"), VX_F(Count, "count"))
};

TEST(DecodeJSONBody, Table) {
    // The wrapper `{"app":"` plus `"}` is 10 bytes, so `atLimit` is exactly the limit and `big`
    // exceeds it.
    const std::string big = R"({"app":")" + std::string(size_t(kMaxJSONBodyBytes), 'a') + R"("})";
    const std::string atLimit =
        R"({"app":")" + std::string(size_t(kMaxJSONBodyBytes) - 10, 'a') + R"("})";
    ASSERT_EQ(atLimit.size(), size_t(kMaxJSONBodyBytes));
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        std::string app;
    };
    // Stray text after the first value is ignored, and null members leave defaults. A wrong type
    // or a non-object fails like malformed JSON.
    const Case cases[] = {
        {"empty", "", true, ""},
        {"white space", " \n\t", true, ""},
        {"object", R"({"app":"orders","count":2})", true, "orders"},
        {"undeclared key and stray text", R"({"app":"orders","extra":[1]} }}garbage)", true, "orders"},
        {"null members", R"({"app":null})", true, ""},
        {"at the limit", atLimit, true, std::string(size_t(kMaxJSONBodyBytes) - 10, 'a')},
        {"over the limit", big, false, ""},
        {"cut short", R"({"app":)", false, ""},
        {"wrong type", R"({"app":5})", false, ""},
        {"not an object", R"([1])", false, ""},
        {"not JSON", "app=orders", false, ""},
    };
    for (const auto& c : cases) {
        Request q("POST", "/v1/session", c.body);
        Recorder w;
        appBody got;
        EXPECT_EQ(decodeJSONBody(w, q.req, got), c.ok) << c.name;
        // A status of 0 means nothing was written.
        if (c.ok) {
            EXPECT_EQ(w.status, 0) << c.name;
            EXPECT_EQ(got.App, c.app) << c.name;
            continue;
        }
        EXPECT_EQ(w.status, 400) << c.name;
        EXPECT_EQ(w.code(), "invalid_body") << c.name;
        const auto doc = w.json();
        const auto* m = doc.find("message");
        ASSERT_TRUE(m && m->is_string()) << c.name;
        EXPECT_TRUE(m->as_string().starts_with("decode the JSON request body: ")) << m->as_string();
        // The decoder's own error text follows the prefix.
        EXPECT_GT(m->as_string().size(), std::string("decode the JSON request body: ").size()) << c.name;
    }
}

TEST(WriteBrokerError, CompactEscapedWithNewline) {
    Recorder w;
    writeBrokerError(w, 422, "unknown_run_handler", "function %q does not declare the selected %q handler; <%d%%> & %v",
                     std::string("a\"b"), "sync", 7, errs::make("x"));
    EXPECT_EQ(w.status, 422);
    EXPECT_EQ(w.header.get("Content-Type"), "application/json");
    EXPECT_EQ(w.body,
              R"({"code":"unknown_run_handler","message":"function \"a\\\"b\" does not declare the selected )"
              R"(\"sync\" handler; \u003c7%\u003e \u0026 x"})"
              "\n");
}

}  // namespace
}  // namespace vexamoor::dev
