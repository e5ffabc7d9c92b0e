// The loopback wss:// server of test_ca.h: TLS with the test CA's server
// certificate, then the WebSocket handshake, then the test's handler.
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <map>
#include <mutex>
#include <thread>

#include "testsupport/test_ca.h"
#include "testsupport/websocket_peer.h"

namespace vexamoor::testsupport {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct TlsWebSocketServer::Impl {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    ssl::context tls{ssl::context::tls_server};
    Handler handler;
    int port = 0;
    std::thread accept_thread;
    mutable std::mutex mu;
    std::vector<RecordedRequest> recorded;
    std::map<int, int> open_fds;
    std::vector<std::thread> threads;
    int accepted = 0;
    bool stopped = false;

    void serve(tcp::socket sock, int number) {
        beast::ssl_stream<tcp::socket&> stream(sock, tls);
        beast::error_code ec;
        stream.handshake(ssl::stream_base::server, ec);
        if (!ec) {
            beast::flat_buffer buf;
            http::request<http::string_body> req;
            http::read(stream, buf, req, ec);
            if (!ec) {
                RecordedRequest rec;
                rec.method = std::string(req.method_string());
                rec.target = std::string(req.target());
                rec.path = rec.target.substr(0, rec.target.find('?'));
                for (const auto& f : req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
                rec.connection = number;
                {
                    std::lock_guard lk(mu);
                    recorded.push_back(rec);
                }
                websocket::stream<beast::ssl_stream<tcp::socket&>&> ws(stream);
                ws.accept(req, ec);
                if (!ec) {
                    BeastPeer<beast::ssl_stream<tcp::socket&>&> peer(ws);
                    handler(rec, peer);
                }
            }
        }
        std::lock_guard lk(mu);
        open_fds.erase(number);
        sock.shutdown(tcp::socket::shutdown_both, ec);
        sock.close(ec);
    }

    void accept_loop() {
        while (true) {
            beast::error_code ec;
            tcp::socket sock(ioc);
            acceptor.accept(sock, ec);
            std::lock_guard lk(mu);
            if (stopped) break;
            if (ec) continue;
            const int number = ++accepted;
            open_fds[number] = sock.native_handle();
            threads.emplace_back([this, s = std::move(sock), number]() mutable { serve(std::move(s), number); });
        }
    }
};

TlsWebSocketServer::TlsWebSocketServer(const TestCA& ca, Handler fn) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(fn);
    impl_->tls.use_certificate_chain(net::buffer(ca.server_cert_pem()));
    impl_->tls.use_private_key(net::buffer(ca.server_key_pem()), ssl::context::pem);
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

TlsWebSocketServer::~TlsWebSocketServer() { stop(); }

void TlsWebSocketServer::stop() {
    {
        std::lock_guard lk(impl_->mu);
        if (impl_->stopped) return;
        impl_->stopped = true;
        ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
        for (auto& [n, fd] : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lk(impl_->mu);
        threads.swap(impl_->threads);
    }
    for (auto& t : threads) t.join();
    beast::error_code ec;
    impl_->acceptor.close(ec);
}

int TlsWebSocketServer::port() const { return impl_->port; }

std::string TlsWebSocketServer::wss_url(std::string_view target) const {
    return "wss://localhost:" + std::to_string(impl_->port) + std::string(target);
}

std::vector<RecordedRequest> TlsWebSocketServer::requests() const {
    std::lock_guard lk(impl_->mu);
    return impl_->recorded;
}

}  // namespace vexamoor::testsupport
