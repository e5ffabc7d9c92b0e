// The loopback wss:// server of tls_websocket_server.h: TLS with the test CA's server
// certificate, then the WebSocket handshake, then the test's handler.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <mutex>

#include "testsupport/loopback_listener.h"
#include "testsupport/tls_websocket_server.h"
#include "testsupport/websocket_peer.h"

namespace vexamoor::testsupport {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct TlsWebSocketServer::Impl {
    // A server-side TLS context; the certificate and key are loaded in the constructor before the
    // listener exists.
    ssl::context tls{ssl::context::tls_server};
    Handler handler;
    mutable std::mutex mu;
    std::vector<RecordedRequest> recorded;
    std::unique_ptr<LoopbackListener> listener;  // last: started once the rest is set up

    // TLS handshake, then the HTTP upgrade request, then the WebSocket accept; any error returns
    // quietly, and steps after it are skipped.
    void serve(tcp::socket& sock, int number) {
        beast::ssl_stream<tcp::socket&> stream(sock, tls);
        beast::error_code ec;
        stream.handshake(ssl::stream_base::server, ec);
        if (ec) return;
        beast::flat_buffer buf;
        http::request<http::string_body> req;
        http::read(stream, buf, req, ec);
        if (ec) return;
        // Recorded before the upgrade is accepted, so a request that fails the WebSocket accept
        // still appears in requests().
        const RecordedRequest rec = record_request(req, number);
        {
            std::lock_guard lk(mu);
            recorded.push_back(rec);
        }
        // The WebSocket stream wraps the same TLS stream by reference, continuing over the session
        // the handshake set up.
        websocket::stream<beast::ssl_stream<tcp::socket&>&> ws(stream);
        ws.accept(req, ec);
        if (ec) return;
        BeastPeer<beast::ssl_stream<tcp::socket&>&> peer(ws);
        // The handler runs inside serve; when it returns, the WebSocket, TLS stream and buffer go
        // out of scope.
        handler(rec, peer);
    }
};

TlsWebSocketServer::TlsWebSocketServer(const TestCertificateAuthority& ca, Handler fn) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(fn);
    // The server certificate PEM is the chain; the private key is read as PEM.
    impl_->tls.use_certificate_chain(net::buffer(ca.server_cert_pem()));
    impl_->tls.use_private_key(net::buffer(ca.server_key_pem()), ssl::context::pem);
    // The lambda keeps a raw Impl pointer, which stays valid because the listener is owned by that
    // Impl and stopped in the destructor.
    impl_->listener = std::make_unique<LoopbackListener>(
        [impl = impl_.get()](tcp::socket& sock, int number) { impl->serve(sock, number); });
}

TlsWebSocketServer::~TlsWebSocketServer() { stop(); }

void TlsWebSocketServer::stop() { impl_->listener->stop(); }

int TlsWebSocketServer::port() const { return impl_->listener->port(); }

std::string TlsWebSocketServer::wss_url(std::string_view target) const {
    // Uses localhost, which the certificate's DNS entry covers.
    return "wss://localhost:" + std::to_string(port()) + std::string(target);
}

std::vector<RecordedRequest> TlsWebSocketServer::requests() const {
    // Returns a copy taken under the lock, so callers never see the vector while a connection
    // appends to it.
    std::lock_guard lk(impl_->mu);
    return impl_->recorded;
}

}  // namespace vexamoor::testsupport
