// Binding the dev server: stable App ports avoided, the attempts bounded,
// and the App port range checked before anything binds.
#include "domains/dev/listen.h"

#include <gtest/gtest.h>

#include <deque>

namespace vexamoor::dev {
namespace {

// Hands out listeners on scripted ports and records what was asked.
class ScriptedFactory final : public ports::HTTPServerFactory {
public:
    // A listener that reports its port and counts its closes in a counter the factory owns.
    struct Listener final : ports::TCPListener {
        Listener(int p, int* closed) : port(p), closed(closed) {}
        int Port() const override { return port; }
        void Close() override { ++*closed; }
        int port;
        int* closed;
    };
    // Records each request as "host port", and returns a set failure every time. For port 0 it
    // hands out the next scripted port, or 40000 when the script is empty. A nonzero port is
    // echoed back.
    errs::Result<std::unique_ptr<ports::TCPListener>> Listen(const std::string& host, int port) override {
        asked.push_back(host + " " + std::to_string(port));
        if (fail) return fail;
        const int p = ports_.empty() ? 40000 : ports_.front();
        if (!ports_.empty()) ports_.pop_front();
        return std::unique_ptr<ports::TCPListener>(new Listener(port ? port : p, &closed));
    }
    // The server is never started in these tests.
    errs::Result<std::unique_ptr<ports::ServingHTTP>> Serve(const ctx::Context&, std::unique_ptr<ports::TCPListener>,
                                                            ports::HTTPHandler, ports::HTTPServeOptions) override {
        return errs::make("not used");
    }
    std::deque<int> ports_;
    std::vector<std::string> asked;
    errs::Error fail;
    int closed = 0;
};

TEST(ListenDevServer, AvoidsStablePortsAndGivesUpAfterItsAttempts) {
    ScriptedFactory f;
    // 5173 and 5174 are stable, so the first two listeners are closed and the third, on 41000, is
    // kept: three requests and two closes.
    f.ports_ = {5173, 5174, 41000};
    auto l = listenDevServer(f, "127.0.0.1", 0, {5173, 5174});
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(l.value()->Port(), 41000);
    EXPECT_EQ(f.closed, 2);
    EXPECT_EQ(f.asked.size(), 3u);

    // A port given by the user is used as it comes, stable or not (that
    // conflict is refused before binding).
    ScriptedFactory given;
    auto g = listenDevServer(given, "127.0.0.1", 5173, {5173});
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(given.asked, std::vector<std::string>{"127.0.0.1 5173"});

    ScriptedFactory always;
    // There is one more stable port than there are attempts, so every attempt lands on 5173. The
    // loop gives up after exactly kListenAttempts requests and closes, with code 1.
    always.ports_ = std::deque<int>(kListenAttempts + 1, 5173);
    auto none = listenDevServer(always, "127.0.0.1", 0, {5173});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(errs::text(none.error()), "bind an ephemeral dev-server port outside the stable App range");
    EXPECT_EQ(errs::find_exit_code(none.error()), 1);
    EXPECT_EQ(int(always.asked.size()), kListenAttempts);
    EXPECT_EQ(always.closed, kListenAttempts);

    ScriptedFactory taken;
    // A failing bind is returned at once, prefixed with the address, and keeps code 1.
    taken.fail = errs::make("listen tcp 127.0.0.1:8080: address already in use");
    auto busy = listenDevServer(taken, "127.0.0.1", 8080, {});
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(errs::text(busy.error()),
              "bind the dev server on 127.0.0.1:8080: listen tcp 127.0.0.1:8080: address already in use");
    EXPECT_EQ(errs::find_exit_code(busy.error()), 1);
}

TEST(ListenDevServer, AppPortRangeIsCheckedBeforeBinding) {
    const std::map<std::string, int> stable = {{"admin", 5173}, {"shop", 5174}};
    // Each case gives the port, the App port base, the stable ports or the error of computing
    // them, and the expected error text, which is empty for success.
    struct Case {
        int port, base;
        errs::Result<std::map<std::string, int>> ports;
        const char* error;
    };
    // Base 0 skips every check, even when it is given an error. Ports 0 and 8080 miss the stable
    // ports. 5174 is shop's stable port. An error in the stable ports is passed through with code
    // 2.
    const Case cases[] = {
        {5174, 0, errs::make("never looked at"), ""},
        {0, 5173, stable, ""},
        {8080, 5173, stable, ""},
        {5174, 5173, stable,
         "--port 5174 conflicts with the stable App port assigned to shop; choose a different --port or "
         "--app-port-base"},
        {0, 65535, errs::make("--app-port-base 65535 leaves no room for 2 Apps"),
         "--app-port-base 65535 leaves no room for 2 Apps"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.error);
        auto st = validateAppPortRange(tc.port, tc.base, tc.ports);
        if (*tc.error) {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(errs::text(st.error()), tc.error);
            EXPECT_EQ(errs::find_exit_code(st.error()), 2);
        } else {
            EXPECT_TRUE(st.ok());
        }
    }
}

}  // namespace
}  // namespace vexamoor::dev
