/*
 * Implements the scripted test server. A LoopbackListener hands each accepted socket to
 * Impl::serve on its own thread, which reads requests one after another and records each one under
 * the mutex. For each request it picks a handler by exact method and path, then by path with an
 * empty method, then the fallback, and runs it with an ExchangeImpl. The exchange writes straight
 * to the socket and tracks whether the connection may carry another request. Routes, fallback and
 * records are shared with the test thread and guarded by that one mutex.
 */
#include "testsupport/http_server.h"
#include "testsupport/loopback_listener.h"
#include "testsupport/websocket_peer.h"

#include <zlib.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <map>
#include <mutex>

#include "encoding/base64.h"
#include "text/text.h"

namespace vexamoor::testsupport {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// An ASCII comparison that ignores case, used for header names and values.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Wraps one request. Its flags decide, through keep_open, whether serve reads another request on
// the same socket.
class ExchangeImpl final : public Exchange {
public:
    ExchangeImpl(tcp::socket& sock, http::request<http::string_body>& req, RecordedRequest rec)
        : sock_(sock), req_(req), rec_(std::move(rec)) {}

    const RecordedRequest& request() const override { return rec_; }

    void respond(int status, const HeaderList& headers, std::string_view body) override {
        // 11 stands for HTTP/1.1.
        http::response<http::string_body> res{static_cast<http::status>(status), 11};
        bool has_length = false;
        for (const auto& [k, v] : headers) {
            res.insert(k, v);
            // A handler's own Content-Length or Transfer-Encoding header suppresses the automatic
            // length, so the header it gives is sent unchanged whatever the body is.
            if (iequal(k, "Content-Length") || iequal(k, "Transfer-Encoding")) has_length = true;
            if (iequal(k, "Connection") && iequal(v, "close")) closing_ = true;
        }
        res.body() = std::string(body);
        if (!has_length) res.content_length(body.size());
        http::serializer<false, http::string_body> sr{res};
        beast::error_code ec;
        // A HEAD answer carries the headers, including the body's length, but not the body.
        if (rec_.method == "HEAD") {
            http::write_header(sock_, sr, ec);
        } else {
            http::write(sock_, sr, ec);
        }
        // A failed write leaves the socket unusable, so the connection ends after the handler.
        if (ec) closing_ = true;
        answered_ = true;
    }

    void write_raw(std::string_view bytes) override {
        beast::error_code ec;
        net::write(sock_, net::buffer(bytes.data(), bytes.size()), ec);
        // After raw bytes the framing is unknown, so the connection never carries another request.
        raw_ = true;
        closing_ = true;
    }

    void close() override { closing_ = true; }

    bool is_websocket_upgrade() const override { return websocket::is_upgrade(req_); }

    // The WebSocket stream borrows the socket. After an upgrade attempt, successful or not, the
    // connection is not read again as HTTP.
    bool accept_websocket(const std::function<void(WebSocketPeer&)>& fn) override {
        websocket::stream<tcp::socket&> ws(sock_);
        // Accepts incoming messages of up to 64 MiB.
        ws.read_message_max(64 * 1024 * 1024);
        beast::error_code ec;
        ws.accept(req_, ec);
        upgraded_ = true;
        closing_ = true;
        if (ec) return false;
        BeastPeer<tcp::socket&> peer(ws);
        fn(peer);
        return true;
    }

    // Only a normal respond, without close, raw bytes or an upgrade, keeps the connection open; a
    // handler that never answered also ends it.
    bool keep_open() const { return answered_ && !closing_ && !raw_ && !upgraded_; }

private:
    tcp::socket& sock_;
    http::request<http::string_body>& req_;
    RecordedRequest rec_;
    bool answered_ = false;
    bool closing_ = false;
    bool raw_ = false;
    bool upgraded_ = false;
};

}  // namespace

// Searches in received order, so a repeated header gives its first value.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequal(k, name)) return v;
    }
    return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequal(k, name)) return true;
    }
    return false;
}

struct HttpServer::Impl {
    mutable std::mutex mu;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    Handler fallback;
    std::vector<RecordedRequest> recorded;
    std::unique_ptr<LoopbackListener> listener;  // last: started once the rest is set up

    // The flat buffer lives across iterations because bytes after one request may already belong
    // to the next request on a keep-alive connection.
    void serve(tcp::socket& sock, int number) {
        beast::flat_buffer buf;
        while (true) {
            http::request_parser<http::string_body> parser;
            // Accepts bodies up to 1 GiB and header blocks up to 1 MiB; a larger request or any
            // read error ends the connection.
            parser.body_limit(1ULL << 30);
            parser.header_limit(1 << 20);
            beast::error_code ec;
            http::read(sock, buf, parser, ec);
            if (ec) break;
            http::request<http::string_body> req = parser.release();
            RecordedRequest rec = record_request(req, number);
            // The handler is copied out under the lock and run without it, so handlers on
            // different connections run in parallel and a handler may itself call route or
            // requests.
            Handler h;
            {
                std::lock_guard lk(mu);
                recorded.push_back(rec);
                auto it = routes.find({rec.method, rec.path});
                // An exact method match wins over a route registered with an empty method.
                if (it == routes.end()) it = routes.find({"", rec.path});
                h = it != routes.end() ? it->second : fallback;
            }
            ExchangeImpl ex(sock, req, std::move(rec));
            if (h) {
                h(ex);
            } else {
                ex.respond(404, {{"Content-Type", "text/plain"}}, "not found");
            }
            // The connection also ends when the client did not ask for keep-alive.
            if (!ex.keep_open() || !req.keep_alive()) break;
        }
    }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
    // The listener captures the raw Impl pointer; the destructor's stop joins every serving thread
    // before impl_ is destroyed.
    impl_->listener = std::make_unique<LoopbackListener>(
        [impl = impl_.get()](tcp::socket& sock, int number) { impl->serve(sock, number); });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() { impl_->listener->stop(); }

int HttpServer::port() const { return impl_->listener->port(); }

std::string HttpServer::url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

std::string HttpServer::ws_url(std::string_view target) const {
    return "ws://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

void HttpServer::route(std::string method, std::string path, Handler h) {
    std::lock_guard lk(impl_->mu);
    impl_->routes[{std::move(method), std::move(path)}] = std::move(h);
}

void HttpServer::fallback(Handler h) {
    std::lock_guard lk(impl_->mu);
    impl_->fallback = std::move(h);
}

std::vector<RecordedRequest> HttpServer::requests() const {
    std::lock_guard lk(impl_->mu);
    return impl_->recorded;
}

size_t HttpServer::request_count() const {
    std::lock_guard lk(impl_->mu);
    return impl_->recorded.size();
}

int HttpServer::connections() const { return impl_->listener->accepted(); }

std::string gzip(std::string_view data) {
    z_stream z{};
    // Window bits 15 + 16 make zlib write a gzip header and trailer instead of a zlib one.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    // deflateBound plus slack leaves room for the whole output, so the single Z_FINISH call
    // completes the stream.
    out.resize(deflateBound(&z, data.size()) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string base64(std::string_view s) { return encoding::EncodeBase64(s); }

}  // namespace vexamoor::testsupport
