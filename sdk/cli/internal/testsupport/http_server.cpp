#include "testsupport/http_server.h"

#include <sys/socket.h>
#include <zlib.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <map>
#include <mutex>
#include <thread>

namespace vexamoor::testsupport {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

class Peer final : public WebSocketPeer {
public:
    explicit Peer(websocket::stream<tcp::socket&>& ws) : ws_(ws) {}
    bool send_text(std::string_view data) override { return send(false, data); }
    bool send_binary(std::string_view data) override { return send(true, data); }
    bool send_ping(std::string_view data) override {
        beast::error_code ec;
        ws_.ping(websocket::ping_data(data.data(), data.size()), ec);
        return !ec;
    }
    std::optional<Message> read() override {
        beast::flat_buffer buf;
        beast::error_code ec;
        ws_.read(buf, ec);
        if (ec) {
            if (ws_.reason().code != websocket::close_code::none || ec == websocket::error::closed) {
                close_code_ = static_cast<int>(ws_.reason().code);
            }
            return std::nullopt;
        }
        Message m;
        m.binary = ws_.got_binary();
        m.data = std::string(static_cast<const char*>(buf.data().data()), buf.data().size());
        return m;
    }
    bool close(int code, std::string_view reason) override {
        beast::error_code ec;
        ws_.close(websocket::close_reason(static_cast<websocket::close_code>(code), beast::string_view(reason.data(), reason.size())), ec);
        return !ec;
    }
    int received_close_code() const override { return close_code_; }

private:
    bool send(bool binary, std::string_view data) {
        beast::error_code ec;
        ws_.binary(binary);
        ws_.write(net::buffer(data.data(), data.size()), ec);
        return !ec;
    }
    websocket::stream<tcp::socket&>& ws_;
    int close_code_ = 0;
};

class ExchangeImpl final : public Exchange {
public:
    ExchangeImpl(tcp::socket& sock, http::request<http::string_body>& req, RecordedRequest rec)
        : sock_(sock), req_(req), rec_(std::move(rec)) {}

    const RecordedRequest& request() const override { return rec_; }

    void respond(int status, const HeaderList& headers, std::string_view body) override {
        http::response<http::string_body> res{static_cast<http::status>(status), 11};
        bool has_length = false;
        for (const auto& [k, v] : headers) {
            res.insert(k, v);
            if (iequal(k, "Content-Length") || iequal(k, "Transfer-Encoding")) has_length = true;
            if (iequal(k, "Connection") && iequal(v, "close")) closing_ = true;
        }
        res.body() = std::string(body);
        if (!has_length) res.content_length(body.size());
        http::serializer<false, http::string_body> sr{res};
        beast::error_code ec;
        if (rec_.method == "HEAD") {
            http::write_header(sock_, sr, ec);
        } else {
            http::write(sock_, sr, ec);
        }
        if (ec) closing_ = true;
        answered_ = true;
    }

    void write_raw(std::string_view bytes) override {
        beast::error_code ec;
        net::write(sock_, net::buffer(bytes.data(), bytes.size()), ec);
        raw_ = true;
        closing_ = true;
    }

    void close() override { closing_ = true; }

    bool is_websocket_upgrade() const override { return websocket::is_upgrade(req_); }

    bool accept_websocket(const std::function<void(WebSocketPeer&)>& fn) override {
        websocket::stream<tcp::socket&> ws(sock_);
        ws.read_message_max(64 * 1024 * 1024);
        beast::error_code ec;
        ws.accept(req_, ec);
        upgraded_ = true;
        closing_ = true;
        if (ec) return false;
        Peer peer(ws);
        fn(peer);
        return true;
    }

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
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    int port = 0;
    std::thread accept_thread;

    mutable std::mutex mu;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    Handler fallback;
    std::vector<RecordedRequest> recorded;
    std::map<int, int> open_fds;  // connection number -> fd
    std::vector<std::thread> threads;
    std::atomic<int> accepted{0};
    bool stopped = false;

    void serve(tcp::socket sock, int number) {
        beast::flat_buffer buf;
        while (true) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(1ULL << 30);
            parser.header_limit(1 << 20);
            beast::error_code ec;
            http::read(sock, buf, parser, ec);
            if (ec) break;
            http::request<http::string_body> req = parser.release();
            RecordedRequest rec;
            rec.method = std::string(req.method_string());
            rec.target = std::string(req.target());
            rec.path = rec.target.substr(0, rec.target.find('?'));
            for (const auto& f : req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
            rec.body = req.body();
            rec.connection = number;
            Handler h;
            {
                std::lock_guard lk(mu);
                recorded.push_back(rec);
                auto it = routes.find({rec.method, rec.path});
                if (it == routes.end()) it = routes.find({"", rec.path});
                h = it != routes.end() ? it->second : fallback;
            }
            ExchangeImpl ex(sock, req, std::move(rec));
            if (h) {
                h(ex);
            } else {
                ex.respond(404, {{"Content-Type", "text/plain"}}, "not found");
            }
            if (!ex.keep_open() || !req.keep_alive()) break;
        }
        std::lock_guard lk(mu);
        open_fds.erase(number);
        beast::error_code ec;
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
            int number = ++accepted;
            open_fds[number] = sock.native_handle();
            threads.emplace_back([this, s = std::move(sock), number]() mutable { serve(std::move(s), number); });
        }
    }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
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

int HttpServer::port() const { return impl_->port; }

std::string HttpServer::url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(target);
}

std::string HttpServer::ws_url(std::string_view target) const {
    return "ws://127.0.0.1:" + std::to_string(impl_->port) + std::string(target);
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

int HttpServer::connections() const { return impl_->accepted.load(); }

std::string gzip(std::string_view data) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out;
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

std::string base64(std::string_view s) {
    static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < s.size(); i += 3) {
        unsigned n = unsigned(static_cast<unsigned char>(s[i])) << 16;
        if (i + 1 < s.size()) n |= unsigned(static_cast<unsigned char>(s[i + 1])) << 8;
        if (i + 2 < s.size()) n |= unsigned(static_cast<unsigned char>(s[i + 2]));
        out += kB64[(n >> 18) & 63];
        out += kB64[(n >> 12) & 63];
        out += i + 1 < s.size() ? kB64[(n >> 6) & 63] : '=';
        out += i + 2 < s.size() ? kB64[n & 63] : '=';
    }
    return out;
}

}  // namespace vexamoor::testsupport
