// The local HTTP server on loopback: answers by length or chunks, flushing,
// slow exchanges that block no other, the header-only time limit, malformed
// requests, close and abort, and keep-alive latency.
#include "adapters/httpserver/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "adapters/httpclient/client.h"

namespace vexamoor::httpserver {
namespace {

using namespace std::chrono_literals;

// A raw client socket on 127.0.0.1, for what an HTTP library would not send.
class RawClient {
public:
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(std::string_view s) { (void)!::write(fd_, s.data(), s.size()); }
    // Reads until `until` shows up, the peer closes or the time is up.
    std::string read(std::string_view until, std::chrono::milliseconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (until.empty() || got_.find(until) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) break;
            char buf[65536];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            got_.append(buf, size_t(n));
        }
        return got_;
    }
    bool closed() const { return closed_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string got_;
};

struct Running {
    Factory factory;
    std::unique_ptr<ports::ServingHTTP> server;
    int port = 0;

    explicit Running(ports::HTTPHandler h, ports::HTTPServeOptions o = {}) {
        auto l = factory.Listen("127.0.0.1", 0);
        EXPECT_TRUE(l.ok()) << errs::text(l.error());
        port = l.value()->Port();
        auto s = factory.Serve(ctx::Context::background(), std::move(l).value(), std::move(h), o);
        EXPECT_TRUE(s.ok());
        server = std::move(s).value();
    }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port) + std::string(path); }
};

std::string read_all(ports::RequestBody& b) {
    std::string out;
    char buf[7000];
    for (;;) {
        auto r = b.Read(buf, sizeof buf);
        if (!r.ok() || r.value() == 0) return out;
        out.append(buf, r.value());
    }
}

errs::Result<ports::HTTPResponse> fetch(const std::string& method, const std::string& url, std::string body = {}) {
    auto client = httpclient::NewNoRedirect(30s);
    ports::HTTPRequest req;
    req.Method = method;
    req.URL = url;
    req.Body = std::move(body);
    req.MaxResponseBytes = int64_t(1) << 30;
    return client->Do(ctx::Context::background(), req);
}

TEST(HTTPServer, AnswersWithLengthOrChunksAndKeepsRequestFields) {
    Running srv([](const ctx::Context&, ports::ServerRequest& r, ports::ResponseWriter& w) {
        if (r.Path == "/big") {
            // Streams a request body of several MiB back while it arrives.
            char buf[64 * 1024];
            for (;;) {
                auto n = r.Body->Read(buf, sizeof buf);
                if (!n.ok() || n.value() == 0) break;
                if (!w.Write(std::string_view(buf, n.value())).ok()) break;
            }
            return;
        }
        w.Header().set("X-Echo", r.Method + " " + r.Path + " " + r.RawQuery + " " + r.Header.get("X-In"));
        w.WriteHeader(201);
        (void)w.Write(read_all(*r.Body));
    });

    RawClient c(srv.port);
    c.send("POST /a/b?x=1 HTTP/1.1\r\nHost: h\r\nX-In: v\r\nContent-Length: 5\r\n\r\nhello");
    const std::string first = c.read("hello");
    EXPECT_EQ(first.find("HTTP/1.1 201 Created\r\n"), 0u);
    EXPECT_NE(first.find("X-Echo: POST /a/b x=1 v\r\n"), std::string::npos);
    EXPECT_NE(first.find("Content-Length: 5\r\n"), std::string::npos);
    // The connection serves a second request, HEAD without a body.
    c.send("HEAD /h HTTP/1.1\r\nHost: h\r\nX-In: v\r\n\r\n");
    c.read("X-Echo: HEAD /h  v\r\n");
    const std::string second = c.read("", 300ms).substr(first.size());
    EXPECT_EQ(second.find("HTTP/1.1 201"), 0u) << second;
    EXPECT_EQ(second.substr(second.size() - 4), "\r\n\r\n") << second;
    EXPECT_FALSE(c.closed());

    std::string payload(6 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char('a' + i % 26);
    auto res = fetch("POST", srv.url("/big"), payload);
    ASSERT_TRUE(res.ok()) << errs::text(res.error());
    EXPECT_EQ(res.value().StatusCode, 200);
    EXPECT_EQ(res.value().Header.get("Transfer-Encoding"), "chunked");
    EXPECT_TRUE(res.value().Body == payload);
}

TEST(HTTPServer, HeldBytesAndALargeWriteMakeOneBody) {
    // Small writes are held back; a write that takes them past the holding
    // limit sends them first, then itself, by length or in chunks.
    const std::string large(100 * 1024 + 3, 'L');
    struct Case {
        const char* path;
        bool declared;  // the handler sets Content-Length
        std::vector<std::string> writes;
    };
    const std::vector<Case> cases = {
        {"/large-first", false, {large}},
        {"/held-then-large", false, {"ab", "cd", large, "tail"}},
        {"/declared-large-first", true, {large}},
        {"/declared-held-then-large", true, {"ab", large, "tail"}},
    };
    Running srv([&](const ctx::Context&, ports::ServerRequest& r, ports::ResponseWriter& w) {
        for (const auto& c : cases) {
            if (r.Path != c.path) continue;
            size_t n = 0;
            for (const auto& part : c.writes) n += part.size();
            if (c.declared) w.Header().set("Content-Length", std::to_string(n));
            for (const auto& part : c.writes) ASSERT_TRUE(w.Write(part).ok());
        }
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string want;
        for (const auto& part : c.writes) want += part;
        auto res = fetch("GET", srv.url(c.path));
        ASSERT_TRUE(res.ok()) << errs::text(res.error());
        EXPECT_EQ(res.value().StatusCode, 200);
        EXPECT_EQ(res.value().Header.get("Transfer-Encoding"), c.declared ? "" : "chunked");
        EXPECT_EQ(res.value().Header.get("Content-Length"), c.declared ? std::to_string(want.size()) : "");
        EXPECT_TRUE(res.value().Body == want) << res.value().Body.size() << " bytes";
    }
    // A HEAD answer carries the head alone, and the connection goes on.
    RawClient raw(srv.port);
    raw.send("HEAD /held-then-large HTTP/1.1\r\nHost: h\r\n\r\nGET /declared-large-first HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string got = raw.read(large);
    const size_t second = got.find("HTTP/1.1 200", 1);
    ASSERT_NE(second, std::string::npos) << got.substr(0, 400);
    EXPECT_EQ(got.substr(second - 4, 4), "\r\n\r\n");
    EXPECT_EQ(got.substr(0, second).find("LLLL"), std::string::npos) << got.substr(0, second);
    EXPECT_EQ(got.substr(0, second).find("Transfer-Encoding"), std::string::npos) << got.substr(0, second);
}

TEST(HTTPServer, FlushedBytesReachTheClientBeforeTheHandlerEnds) {
    std::promise<void> release;
    auto released = release.get_future().share();
    Running srv([released](const ctx::Context&, ports::ServerRequest&, ports::ResponseWriter& w) {
        (void)w.Write("first;");
        (void)w.Flush();
        released.wait();
        (void)w.Write("second");
    });
    RawClient c(srv.port);
    c.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string got = c.read("first;");
    EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_NE(got.find("6\r\nfirst;\r\n"), std::string::npos);
    release.set_value();
    EXPECT_NE(c.read("0\r\n\r\n").find("6\r\nsecond\r\n0\r\n\r\n"), std::string::npos);
}

TEST(HTTPServer, ASlowExchangeBlocksNoOther) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> slow_running{false};
    Running srv([&, released](const ctx::Context&, ports::ServerRequest& r, ports::ResponseWriter& w) {
        if (r.Path == "/slow") {
            slow_running = true;
            released.wait();
        }
        (void)w.Write(r.Path);
    });
    auto slow = std::async(std::launch::async, [&] { return fetch("GET", srv.url("/slow")); });
    while (!slow_running) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 3; ++i) {
        auto fast = fetch("GET", srv.url("/fast"));
        ASSERT_TRUE(fast.ok());
        EXPECT_EQ(fast.value().Body, "/fast");
    }
    release.set_value();
    auto s = slow.get();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.value().Body, "/slow");
}

TEST(HTTPServer, OnlyTheHeaderIsTimed) {
    std::atomic<int> calls{0};
    Running srv(
        [&](const ctx::Context&, ports::ServerRequest& r, ports::ResponseWriter& w) {
            ++calls;
            (void)w.Write("got " + read_all(*r.Body));
        },
        ports::HTTPServeOptions{.HeaderTimeout = 300ms});

    // A header that never ends is cut at the limit without an answer (long
    // before this read gives up).
    RawClient stalled(srv.port);
    stalled.send("GET / HTTP/1.1\r\nHost: h\r\n");
    EXPECT_EQ(stalled.read("", 60s), "");
    EXPECT_TRUE(stalled.closed());

    // A body that comes slowly after a prompt header is waited for.
    RawClient slow_body(srv.port);
    slow_body.send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nab");
    std::this_thread::sleep_for(700ms);
    slow_body.send("cd");
    EXPECT_NE(slow_body.read("got abcd").find("got abcd"), std::string::npos);
    EXPECT_EQ(calls.load(), 1);

    // Idle time between requests on a kept-alive connection is not limited.
    std::this_thread::sleep_for(700ms);
    slow_body.send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nz");
    EXPECT_NE(slow_body.read("got z").find("got z"), std::string::npos);
    EXPECT_FALSE(slow_body.closed());
}

TEST(HTTPServer, ExpectContinueAndMalformedRequests) {
    Running srv([](const ctx::Context&, ports::ServerRequest& r, ports::ResponseWriter& w) {
        (void)w.Write("got " + read_all(*r.Body));
    });
    RawClient cont(srv.port);
    cont.send("PUT / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
    EXPECT_EQ(cont.read("100 Continue\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    cont.send("xyz");
    EXPECT_NE(cont.read("got xyz").find("got xyz"), std::string::npos);

    // Refused before any handler sees them, the connection closed: no Host
    // on HTTP/1.1, more than one Host (whatever their letter case or
    // version), and a target that is not a path: the absolute form, which
    // would otherwise be taken for a path, and the authority form.
    struct Case {
        const char* request;
        const char* status;
    };
    for (const Case& tc : {Case{"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
                           Case{"NOT A REQUEST\r\n\r\n", "HTTP/1.1 400 "},
                           Case{"GET /studio/ HTTP/1.1\r\nHost: h\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 400 "},
                           Case{"GET / HTTP/1.1\r\nhost: h\r\nHOST: h\r\n\r\n", "HTTP/1.1 400 "},
                           Case{"GET / HTTP/1.0\r\nHost: h\r\nHost: h\r\n\r\n", "HTTP/1.1 400 "},
                           Case{"GET http://evil.example:8080/studio/ HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 "},
                           Case{"GET http://h/ HTTP/1.0\r\n\r\n", "HTTP/1.1 400 "},
                           Case{"CONNECT evil.example:443 HTTP/1.1\r\nHost: evil.example:443\r\n\r\n",
                                "HTTP/1.1 400 "}}) {
        RawClient c(srv.port);
        c.send(tc.request);
        const std::string got = c.read("");
        EXPECT_EQ(got.find(tc.status), 0u) << tc.request << " -> " << got;
        EXPECT_EQ(got.find("got "), std::string::npos) << tc.request << " reached the handler";
        EXPECT_TRUE(c.closed());
    }
    // The server-wide OPTIONS still reaches the handler.
    RawClient star(srv.port);
    star.send("OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(star.read("got ").find("HTTP/1.1 200 "), 0u);
    RawClient huge(srv.port);
    huge.send("GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n");
    EXPECT_EQ(huge.read("\r\n\r\n").find("HTTP/1.1 431 "), 0u);
}

// A field longer than the parsed header can hold (a name or a value of
// 65,534 bytes or more; any web page can send one in a preflight or through
// its cookies) is refused on that connection alone, in the header with 431,
// in a chunked body's trailer as a failed read of the body, as is a trailer
// section over the header's limit. The server goes on serving.
TEST(HTTPServer, OversizedFieldsEndOnlyTheirConnection) {
    std::atomic<int> calls{0};
    Running srv([&](const ctx::Context&, ports::ServerRequest& r, ports::ResponseWriter& w) {
        ++calls;
        size_t got = 0;
        char buf[16 * 1024];
        for (;;) {
            auto n = r.Body->Read(buf, sizeof buf);
            if (!n.ok()) {
                w.WriteHeader(400);
                (void)w.Write("body: " + errs::text(n.error()));
                return;
            }
            if (n.value() == 0) break;
            got += n.value();
        }
        (void)w.Write("read " + std::to_string(got));
    });
    const std::string head = "GET /studio/ HTTP/1.1\r\nHost: h\r\n";
    const std::string chunked = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n";
    std::string cookies = "Cookie: ";
    for (int i = 0; i < 20; ++i) cookies += (i ? "; c" : "c") + std::to_string(i) + "=" + std::string(3900, 'v');
    std::string many_trailers;
    for (int i = 0; i < 40000; ++i) many_trailers += "X-T" + std::to_string(i) + ": " + std::string(40, 't') + "\r\n";
    struct Case {
        std::string name;
        std::string request;
        std::string answer;  // how the answer begins
        bool handled;        // whether the handler ran
    };
    const Case cases[] = {
        {"a value of 65,535 bytes", head + "X-Big: " + std::string(65535, 'b') + "\r\n\r\n", "HTTP/1.1 431 ", false},
        {"a value of 65,534 bytes", head + "X-Big: " + std::string(65534, 'b') + "\r\n\r\n", "HTTP/1.1 431 ", false},
        {"a name of 65,535 bytes", head + std::string(65535, 'n') + ": v\r\n\r\n", "HTTP/1.1 431 ", false},
        {"a preflight naming a header of 70,000 characters",
         "OPTIONS /v1/session HTTP/1.1\r\nHost: h\r\nOrigin: http://127.0.0.1:9\r\n"
         "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: " +
             std::string(70000, 'x') + "\r\n\r\n",
         "HTTP/1.1 431 ", false},
        {"twenty cookies of 3,900 bytes", head + cookies + "\r\n\r\n", "HTTP/1.1 431 ", false},
        {"a value of 65,530 bytes", head + "X-Big: " + std::string(65530, 'b') + "\r\n\r\n", "HTTP/1.1 200 ", true},
        {"a trailer of 65,535 bytes", chunked + "X-Trailer: " + std::string(65535, 't') + "\r\n\r\n",
         "HTTP/1.1 400 ", true},
        {"a trailer section of 2 MiB", chunked + many_trailers + "\r\n", "HTTP/1.1 400 ", true},
        {"a trailer of 1,000 bytes", chunked + "X-Trailer: " + std::string(1000, 't') + "\r\n\r\n",
         "HTTP/1.1 200 ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = calls.load();
        {
            RawClient hostile(srv.port);
            hostile.send(c.request);
            const std::string got = hostile.read(c.answer, 10000ms);
            EXPECT_EQ(got.find(c.answer), 0u) << got.substr(0, 200);
        }
        EXPECT_EQ(calls.load() - before, c.handled ? 1 : 0);
        RawClient next(srv.port);
        next.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(next.read("read 0").find("HTTP/1.1 200 "), 0u) << "the server stopped serving";
    }
}

// Per-thread state that a library tears down only when its thread ends, and
// slowly: Close must wait for that, not only for the handler.
std::atomic<bool> g_thread_state_gone{false};
struct SlowThreadState {
    ~SlowThreadState() {
        std::this_thread::sleep_for(200ms);
        g_thread_state_gone = true;
    }
};

TEST(HTTPServer, CloseEndsHandlersAndConnectionsAndFreesThePort) {
    std::atomic<bool> started{false}, saw_cancel{false};
    auto srv = std::make_unique<Running>([&](const ctx::Context& c, ports::ServerRequest&, ports::ResponseWriter&) {
        thread_local SlowThreadState state;
        (void)state;
        started = true;
        while (!c.done()) std::this_thread::sleep_for(5ms);
        saw_cancel = true;
    });
    const int port = srv->port;
    RawClient busy(port), idle(port);
    busy.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    while (!started) std::this_thread::sleep_for(1ms);
    srv->server->Close();
    EXPECT_TRUE(saw_cancel);
    EXPECT_TRUE(g_thread_state_gone) << "Close returned before the connection's thread ended";
    busy.read("");
    idle.read("");
    EXPECT_TRUE(busy.closed());
    EXPECT_TRUE(idle.closed());
    RawClient after(port);
    EXPECT_FALSE(after.connected());

    // The port is free to listen on again; a second listener on a taken
    // port fails with the system's reason.
    Factory f;
    auto again = f.Listen("127.0.0.1", port);
    ASSERT_TRUE(again.ok()) << errs::text(again.error());
    auto taken = f.Listen("127.0.0.1", port);
    ASSERT_FALSE(taken.ok());
    EXPECT_NE(errs::text(taken.error()).find("address already in use"), std::string::npos) << errs::text(taken.error());
}

TEST(HTTPServer, AbortCutsTheAnswerAndTheConnection) {
    // A chunked answer cut after its first piece, and one aborted before
    // anything went out: neither may end like a complete answer.
    Running r([](const ctx::Context&, ports::ServerRequest& req, ports::ResponseWriter& w) {
        if (req.Path == "/cut") {
            (void)w.Write(std::string(64 * 1024, 'x'));
            w.Abort();
            EXPECT_FALSE(w.Write("more").ok());
            return;
        }
        w.Abort();
    });
    for (const char* path : {"/cut", "/early"}) {
        RawClient c(r.port);
        c.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string got = c.read("");
        EXPECT_TRUE(c.closed()) << path;
        EXPECT_EQ(got.find("0\r\n\r\n"), std::string::npos) << path << ": the last chunk was sent";
        if (std::string(path) == "/cut") {
            EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos);
        } else {
            EXPECT_EQ(got, "");
        }
    }
}

// The descriptor in this process of the other end of a loopback connection
// (the server's socket for a client's), or -1.
int peer_socket(int client) {
    sockaddr_in mine{}, theirs{};
    socklen_t n = sizeof mine;
    if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &n) != 0) return -1;
    n = sizeof theirs;
    if (::getpeername(client, reinterpret_cast<sockaddr*>(&theirs), &n) != 0) return -1;
    for (int fd = 0; fd < 4096; ++fd) {
        if (fd == client) continue;
        sockaddr_in local{}, remote{};
        socklen_t ln = sizeof local, rn = sizeof remote;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ln) != 0 || local.sin_family != AF_INET) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &rn) != 0) continue;
        if (local.sin_port == theirs.sin_port && local.sin_addr.s_addr == theirs.sin_addr.s_addr &&
            remote.sin_port == mine.sin_port && remote.sin_addr.s_addr == mine.sin_addr.s_addr) {
            return fd;
        }
    }
    return -1;
}

TEST(HTTPServer, SmallAnswersOnAKeptAliveConnectionAreNotDelayed) {
    // Head and body of a small answer go out without Nagle's wait: a client
    // that acknowledges late must not stall each exchange (40 exchanges
    // would take over 1.5 s). The wait is the kernel's, so the server's end of
    // the connection is asked whether it has it turned off.
    Running r([](const ctx::Context&, ports::ServerRequest& req, ports::ResponseWriter& w) {
        w.Header().set("Content-Type", "text/plain");
        w.WriteHeader(200);
        (void)w.Write("done " + req.Path + "\n");
    });
    RawClient c(r.port);
    for (int i = 0; i < 40; ++i) {
        const std::string path = "/x" + std::to_string(i);
        c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_NE(c.read("done " + path + "\n").find("done " + path + "\n"), std::string::npos) << i;
    }
    const int server_end = peer_socket(c.fd());
    ASSERT_GE(server_end, 0) << "the server's end of the connection was not found";
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(::getsockopt(server_end, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0) << "small writes wait for the client's acknowledgement";
}

}  // namespace
}  // namespace vexamoor::httpserver
