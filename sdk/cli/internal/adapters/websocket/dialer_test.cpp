// The WebSocket dialer against loopback servers: the handshake and its
// refusals, network failures, message types, the size limit, pings, the
// peer's close, and reads that end with their context.
#include "adapters/websocket/dialer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testsupport/http_server.h"
#include "testsupport/waits.h"

namespace vexamoor::websocket {
namespace {

using namespace std::chrono_literals;
using testsupport::Exchange;
using testsupport::HttpServer;
using testsupport::WebSocketPeer;

// Echoes every message back with its type until the client closes.
void echo(Exchange& ex) {
    // peer.read() returns empty once the client closes, which ends the loop and the handler.
    ex.accept_websocket([](WebSocketPeer& peer) {
        while (auto m = peer.read()) {
            if (m->binary) {
                peer.send_binary(m->data);
            } else {
                peer.send_text(m->data);
            }
        }
    });
}

// Checks the upgrade request as sent: the query stays in the target, and Authorization arrives
// unchanged. Host is the authority with its port. Both X-Multi values arrive as separate fields.
TEST(Dial, HandshakeCarriesHeadersAndMessagesKeepTheirType) {
    HttpServer srv;
    srv.route("GET", "/echo", echo);
    Dialer d;
    ports::Headers h;
    h.add("Authorization", "Bearer tok");
    h.add("X-Multi", "a");
    h.add("X-Multi", "b");
    auto r = d.Dial(ctx::Context::background(), srv.ws_url("/echo?session=1"), h);
    ASSERT_EQ(r.error, nullptr) << errs::text(r.error);
    ASSERT_TRUE(r.socket);
    ASSERT_TRUE(r.handshake.has_value());
    EXPECT_EQ(r.handshake->StatusCode, 101);
    auto req = srv.requests().back();
    EXPECT_EQ(req.target, "/echo?session=1");
    EXPECT_EQ(req.header("Authorization"), "Bearer tok");
    EXPECT_EQ(req.header("Host"), "127.0.0.1:" + std::to_string(srv.port()));
    int multi = 0;
    // Counts the field lines named exactly "X-Multi". There are two because the dialer inserts a
    // repeated name instead of replacing it.
    for (const auto& [k, v] : req.headers) multi += k == "X-Multi";
    EXPECT_EQ(multi, 2);

    auto& ws = *r.socket;
    ASSERT_TRUE(ws.Write(ctx::Context::background(), ports::MessageType::Text, "hello").ok());
    auto m1 = ws.Read(ctx::Context::background());
    ASSERT_TRUE(m1.ok()) << errs::text(m1.error());
    EXPECT_EQ(m1->first, ports::MessageType::Text);
    EXPECT_EQ(m1->second, "hello");
    // Three bytes with an explicit length, so the leading NUL is kept, as is the 0xff byte.
    const std::string bin("\x00\x01\xff", 3);
    ASSERT_TRUE(ws.Write(ctx::Context::background(), ports::MessageType::Binary, bin).ok());
    auto m2 = ws.Read(ctx::Context::background());
    ASSERT_TRUE(m2.ok());
    EXPECT_EQ(m2->first, ports::MessageType::Binary);
    EXPECT_EQ(m2->second, bin);

    // An unknown type is refused and nothing is sent: the next echo is "after".
    auto bad = ws.Write(ctx::Context::background(), static_cast<ports::MessageType>(3), "x");
    // The type appears as its number in the message.
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(errs::text(bad.error()), "unsupported WebSocket message type 3");
    ASSERT_TRUE(ws.Write(ctx::Context::background(), ports::MessageType::Text, "after").ok());
    EXPECT_EQ(ws.Read(ctx::Context::background())->second, "after");
    EXPECT_TRUE(ws.Close(1000, "done").ok());
}

// A 403 answer to the upgrade fails the dial and gives no socket. The status, body and headers are
// still returned through handshake.
TEST(Dial, RefusedHandshakeReturnsTheAnswer) {
    HttpServer srv;
    srv.route("GET", "/ws", [](Exchange& ex) {
        ex.respond(403, {{"Content-Type", "application/json"}}, R"({"error":"forbidden"})");
    });
    Dialer d;
    auto r = d.Dial(ctx::Context::background(), srv.ws_url("/ws"), {});
    ASSERT_NE(r.error, nullptr);
    EXPECT_TRUE(errs::text(r.error).starts_with("dial WebSocket: ")) << errs::text(r.error);
    EXPECT_FALSE(r.socket);
    ASSERT_TRUE(r.handshake.has_value());
    EXPECT_EQ(r.handshake->StatusCode, 403);
    EXPECT_EQ(r.handshake->Body, R"({"error":"forbidden"})");
    EXPECT_EQ(r.handshake->Header.get("Content-Type"), "application/json");
}

// Failures with no answer at all: a server that has gone away, an unsupported scheme, an empty
// host and a port with non-digits. handshake stays empty for each.
TEST(Dial, NetworkFailuresHaveNoAnswer) {
    Dialer d;
    std::string gone;
    {
        HttpServer srv;
        // The URL is taken inside the block, so it names the port of a server destroyed at the
        // block's end.
        gone = srv.ws_url("/ws");
    }
    for (const std::string& url : {gone, std::string("ftp://127.0.0.1/"), std::string("ws://"),
                                   std::string("ws://127.0.0.1:notaport/")}) {
        auto r = d.Dial(ctx::Context::background(), url, {});
        ASSERT_NE(r.error, nullptr) << url;
        EXPECT_TRUE(errs::text(r.error).starts_with("dial WebSocket: "));
        EXPECT_FALSE(r.handshake.has_value()) << url;
    }
    // A URL with user information is refused without showing its password.
    auto userinfo = d.Dial(ctx::Context::background(), "ws://alice:S3cretPW@127.0.0.1/ws", {});
    // The dial fails on user information before any connection is tried.
    ASSERT_NE(userinfo.error, nullptr);
    EXPECT_EQ(errs::text(userinfo.error), "dial WebSocket: invalid WebSocket URL \"ws://alice:***@127.0.0.1/ws\"");

    ports::Headers evil;
    evil.add("X-A", "v\r\nInjected: 1");
    // The header check runs before the URL is even parsed, so this dial reports the header value,
    // not the dead server.
    auto r = d.Dial(ctx::Context::background(), gone, evil);
    ASSERT_NE(r.error, nullptr);
    EXPECT_NE(errs::text(r.error).find("invalid header field value"), std::string::npos);

    // A TLS dial to a server that does not speak TLS fails without hanging.
    HttpServer plain;
    plain.route("GET", "/ws", echo);
    // The 5 s context is only a bound. Seeing it not done afterwards shows the TLS handshake
    // failed on its own.
    auto c = ctx::Context::background().with_timeout(5s);
    auto tls = d.Dial(c, "wss://127.0.0.1:" + std::to_string(plain.port()) + "/ws", {});
    ASSERT_NE(tls.error, nullptr);
    EXPECT_FALSE(c.done());
}

// The peer pings first. The ping never comes out of Read, so the first message read is the
// 32768-byte text, exactly at the limit. The 32769-byte binary one then fails the read.
TEST(Read, SizeLimitPingsAndThePeersClose) {
    HttpServer srv;
    std::atomic<int> client_close{-1};
    srv.route("GET", "/limit", [&](Exchange& ex) {
        ex.accept_websocket([&](WebSocketPeer& peer) {
            peer.send_ping("p");
            peer.send_text(std::string(kMaxMessageBytes, 'a'));
            peer.send_binary(std::string(kMaxMessageBytes + 1, 'b'));
            // The server's read ends when the client closes after the oversized message, so the
            // close code it received can be recorded.
            peer.read();  // returns once the client closed
            client_close = peer.received_close_code();
        });
    });
    srv.route("GET", "/bye", [](Exchange& ex) {
        ex.accept_websocket([](WebSocketPeer& peer) { peer.close(4001, "bye"); });
    });
    Dialer d;
    auto r = d.Dial(ctx::Context::background(), srv.ws_url("/limit"), {});
    ASSERT_EQ(r.error, nullptr) << errs::text(r.error);
    auto ok = r.socket->Read(ctx::Context::background());
    ASSERT_TRUE(ok.ok()) << errs::text(ok.error());
    EXPECT_EQ(ok->second.size(), kMaxMessageBytes);
    auto big = r.socket->Read(ctx::Context::background());
    ASSERT_FALSE(big.ok());
    EXPECT_TRUE(errs::text(big.error()).starts_with("read WebSocket message: "));
    srv.stop();
    EXPECT_EQ(client_close.load(), 1009);

    // A fresh server for the peer's close. The first server was stopped above.
    HttpServer srv2;
    srv2.route("GET", "/bye", [](Exchange& ex) {
        ex.accept_websocket([](WebSocketPeer& peer) { peer.close(4001, "bye"); });
    });
    auto b = d.Dial(ctx::Context::background(), srv2.ws_url("/bye"), {});
    ASSERT_EQ(b.error, nullptr);
    auto closed = b.socket->Read(ctx::Context::background());
    ASSERT_FALSE(closed.ok());
    // The peer's 4001 comes out of the wrapped read error.
    EXPECT_EQ(close_status(closed.error()), 4001) << errs::text(closed.error());
}

// The quiet peer never writes, so only the 100 ms context can end the read, well inside the 60 s
// bound.
TEST(Read, EndsWithTheContextWhileWritesGoOnElsewhere) {
    HttpServer srv;
    srv.route("GET", "/quiet", [](Exchange& ex) {
        ex.accept_websocket([](WebSocketPeer& peer) {
            while (peer.read()) {
            }
        });
    });
    srv.route("GET", "/echo", echo);
    Dialer d;
    auto q = d.Dial(ctx::Context::background(), srv.ws_url("/quiet"), {});
    ASSERT_EQ(q.error, nullptr);
    auto c = ctx::Context::background().with_timeout(100ms);
    // The peer never writes: a read that outlived its context would end only
    // when the server cuts the connection.
    errs::Result<std::pair<ports::MessageType, std::string>> read = errs::make("not run");
    EXPECT_TRUE(testsupport::ends_within(60s, [&] { read = q.socket->Read(c); }, [&] { srv.stop(); }))
        << "the read outlived its context";
    ASSERT_FALSE(read.ok());
    // errs::is looks through the "read WebSocket message" prefix to the context's
    // DeadlineExceeded.
    EXPECT_TRUE(errs::is(read.error(), ctx::DeadlineExceeded()));

    // One task reads while another writes and then closes.
    auto e = d.Dial(ctx::Context::background(), srv.ws_url("/echo"), {});
    ASSERT_EQ(e.error, nullptr);
    std::vector<std::string> got;
    std::atomic<size_t> received{0};
    errs::Error end;
    // Reads on its own thread while the main thread writes. got is read only after the join.
    std::thread reader([&] {
        while (true) {
            auto m = e.socket->Read(ctx::Context::background());
            if (!m.ok()) {
                end = m.error();
                return;
            }
            got.push_back(m->second);
            ++received;
        }
    });
    // Twenty texts "0" to "19" go out; the echo returns them in the same order.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(e.socket->Write(ctx::Context::background(), ports::MessageType::Text, std::to_string(i)).ok());
    }
    testsupport::wait_until([&] { return received.load() >= 20; });
    // Closing while the reader waits in Read. The closed connection fails that Read, which stores
    // its error in end and returns.
    EXPECT_TRUE(e.socket->Close(1000, "").ok());
    reader.join();
    ASSERT_EQ(got.size(), 20u);
    EXPECT_EQ(got.front(), "0");
    EXPECT_EQ(got.back(), "19");
    EXPECT_NE(end, nullptr);
}

}  // namespace
}  // namespace vexamoor::websocket
