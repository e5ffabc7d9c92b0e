#include "adapters/httpserver/server.h"

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "ctx/task_group.h"
#include "errs/syserr.h"

namespace vexamoor::httpserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// A whole body shorter than this, finished before it fills, goes out with a
// Content-Length; anything longer is sent in chunks as it comes.
constexpr size_t kBufferedBody = 32 * 1024;
// What is read and dropped of a body the handler left unread so that the
// connection can serve another request; a longer rest closes it.
constexpr size_t kDrainLimit = 256 * 1024;
constexpr size_t kHeaderBytes = 1 << 20;
// The longest field name or value that a parsed header holds: Beast keeps
// each with a 16-bit length, two bytes of it spent on the separator, and
// throws on anything longer.
constexpr size_t kFieldBytes = std::numeric_limits<uint16_t>::max() - 2;
// What the connection's buffer may hold: a header section at its limit and
// one read beyond it. A chunked body's trailer section, which the parser
// needs whole and does not count against the header limit, is bounded by it.
constexpr size_t kBufferBytes = kHeaderBytes + 64 * 1024;

errs::Error net_error(const std::string& op, const beast::error_code& ec) {
    if (ec.category() == boost::system::system_category()) {
        return errs::wrap(errs::outside(op) + ": " + errs::text_parts(errs::sys(ec.value())), errs::sys(ec.value()));
    }
    return errs::make(errs::outside(op) + ": " + errs::outside(ec.message()));
}

class Listener final : public ports::TCPListener {
public:
    // The acceptor is used only by the thread that accepts; its context is
    // never run.
    Listener() : ioc(std::make_unique<net::io_context>(1)), acceptor(*ioc) {}
    int Port() const override { return port_; }
    void Close() override {
        beast::error_code ec;
        acceptor.close(ec);
    }

    std::unique_ptr<net::io_context> ioc;
    tcp::acceptor acceptor;
    int port_ = 0;
};

struct Connection;

struct ServerState {
    ctx::Context ctx = ctx::Context::background();
    ports::HTTPHandler handler;
    ports::HTTPServeOptions options;
    std::unique_ptr<Listener> listener;

    std::mutex mu;
    bool closing = false;
    uint64_t next_id = 0;
    std::map<uint64_t, int> open_fds;  // connection id -> socket, for Close
    // One thread per connection, all joined by Close: a handler may have used
    // libraries whose per-thread state goes only when its thread ends.
    ctx::TaskGroup connections;
};

std::string reason_of(int status) {
    const auto r = http::obsolete_reason(static_cast<http::status>(status));
    return r.empty() ? "Status" : std::string(r);
}

bool body_allowed(const std::string& method, int status) {
    if (method == "HEAD") return false;
    return !((status >= 100 && status < 200) || status == 204 || status == 304);
}

// The request parser, with a field too long for the parsed header (in the
// header or in a chunked body's trailer) refused as the header limit is,
// where Beast would throw.
class Parser final : public http::request_parser<http::buffer_body> {
    void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                       beast::error_code& ec) override {
        if (name_string.size() > kFieldBytes || value.size() > kFieldBytes) {
            ec = http::error::header_limit;
            return;
        }
        get().insert(name, name_string, value);
    }
};

// Whether the request target is a path (origin form), or "*" of a
// server-wide OPTIONS. A proxy's absolute URL or a CONNECT authority has
// nothing to name here, and would be taken for a path.
bool origin_form(const http::request<http::buffer_body>& msg) {
    const auto target = msg.target();
    return (!target.empty() && target.front() == '/') || (msg.method() == http::verb::options && target == "*");
}

class Body final : public ports::RequestBody {
public:
    Body(beast::tcp_stream& s, beast::flat_buffer& b, Parser& p, bool expect_continue)
        : stream_(s), buf_(b), parser_(p), expect_continue_(expect_continue) {}

    errs::Result<size_t> Read(char* out, size_t n) override {
        if (failed_) return failed_;
        if (n == 0) return size_t(0);
        if (expect_continue_) {
            expect_continue_ = false;
            if (!response_started) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                beast::error_code ec;
                net::write(stream_, net::buffer(kContinue.data(), kContinue.size()), ec);
                if (ec) return failed_ = net_error("write", ec);
            }
        }
        while (!parser_.is_done()) {
            parser_.get().body().data = out;
            parser_.get().body().size = n;
            beast::error_code ec;
            http::read_some(stream_, buf_, parser_, ec);
            if (ec == http::error::need_buffer) ec = {};
            if (ec) return failed_ = net_error("read request body", ec);
            const size_t got = n - parser_.get().body().size;
            if (got > 0) return got;
        }
        return size_t(0);
    }

    bool done() const { return parser_.is_done(); }
    // The client waits for "100 Continue" that was never sent: the body is
    // not coming.
    bool awaiting_continue() const { return expect_continue_; }
    bool failed() const { return bool(failed_); }
    bool response_started = false;

private:
    beast::tcp_stream& stream_;
    beast::flat_buffer& buf_;
    Parser& parser_;
    bool expect_continue_;
    errs::Error failed_;
};

class Writer final : public ports::ResponseWriter {
public:
    Writer(beast::tcp_stream& s, std::string method, bool http11, bool close_requested, Body& body)
        : stream_(s), method_(std::move(method)), http11_(http11), close_(close_requested), body_(body) {}

    ports::Headers& Header() override { return header_; }

    void WriteHeader(int status) override {
        if (status_ != 0) return;
        status_ = status < 100 || status > 999 ? 500 : status;
        body_.response_started = true;
    }

    errs::Status Write(std::string_view data) override {
        if (failed_) return failed_;
        if (aborted_) return errs::make("http: the answer was aborted");
        WriteHeader(200);
        if (!body_allowed(method_, status_)) return errs::ok();
        if (declared_ >= 0 && written_ + int64_t(data.size()) > declared_) {
            return errs::make("http: wrote more than the declared Content-Length");
        }
        written_ += int64_t(data.size());
        if (!committed_) {
            if (pending_.size() + data.size() < kBufferedBody) {
                pending_.append(data);
                return errs::ok();
            }
            // The head, what is held and this data go out in one write; a
            // large answer is not copied into the held bytes first.
            std::string head = begin_answer(false);
            std::string held = std::move(pending_);
            pending_.clear();
            return send_parts(head, held, data);
        }
        return send_body(data);
    }

    errs::Status Flush() override {
        if (failed_) return failed_;
        if (aborted_) return errs::make("http: the answer was aborted");
        WriteHeader(200);
        if (!committed_) {
            VX_RETURN_IF_ERROR(commit(false));
            std::string p = std::move(pending_);
            pending_.clear();
            if (!p.empty()) return send_body(p);
        }
        return errs::ok();
    }

    void Abort() override {
        if (aborted_) return;
        aborted_ = true;
        close_ = true;
        // Nothing more goes out: no last chunk, no buffered rest.
        pending_.clear();
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    }

    // Completes the answer after the handler returned.
    void finish() {
        if (failed_ || aborted_) return;
        WriteHeader(200);
        if (!committed_) {
            // A whole answer goes out in one write: head and body apart would
            // leave the body waiting on the client's delayed acknowledgement.
            if (!commit(true, /*with_pending=*/true)) return;
        }
        if (chunked_) {
            static constexpr std::string_view kLast = "0\r\n\r\n";
            (void)send_raw(kLast);
        }
        if (declared_ >= 0 && written_ < declared_ && body_allowed(method_, status_)) close_ = true;
    }

    bool must_close() const { return close_ || aborted_ || bool(failed_); }

private:
    errs::Status commit(bool whole, bool with_pending = false) {
        std::string head = begin_answer(whole);
        if (with_pending && !chunked_) {
            head += pending_;
            pending_.clear();
        }
        return send_raw(head);
    }

    // Settles how the body goes out and returns the head (status line and
    // fields) to send first.
    std::string begin_answer(bool whole) {
        committed_ = true;
        const bool has_body = body_allowed(method_, status_);
        const std::string length = header_.get("Content-Length");
        header_.del("Transfer-Encoding");
        if (!length.empty()) {
            char* end = nullptr;
            const long long n = std::strtoll(length.c_str(), &end, 10);
            if (end && *end == '\0' && n >= 0) {
                declared_ = n;
            } else {
                header_.del("Content-Length");
            }
        }
        if (declared_ < 0 && has_body) {
            if (whole) {
                header_.set("Content-Length", std::to_string(pending_.size()));
            } else {
                if (http11_) {
                    chunked_ = true;
                } else {
                    close_ = true;
                }
            }
        }
        if (!header_.has("Content-Type") && has_body && (!pending_.empty() || !whole)) {
            header_.set("Content-Type", "text/plain; charset=utf-8");
        }
        std::string head = std::string(http11_ ? "HTTP/1.1 " : "HTTP/1.0 ") + std::to_string(status_) + " " +
                           reason_of(status_) + "\r\n";
        for (const auto& [k, v] : header_.fields()) {
            if (!ports::valid_header_name(k) || !ports::valid_header_value(v)) continue;
            if (ports::header_name_equal(k, "Connection")) continue;
            head += k + ": " + v + "\r\n";
        }
        if (chunked_) head += "Transfer-Encoding: chunked\r\n";
        if (close_) {
            head += "Connection: close\r\n";
        } else if (!http11_) {
            head += "Connection: keep-alive\r\n";
        }
        head += "\r\n";
        if (!has_body) pending_.clear();
        return head;
    }

    // head, then a and b as the body's next bytes (one chunk when chunked),
    // in one write.
    errs::Status send_parts(std::string_view head, std::string_view a, std::string_view b) {
        char size[24];
        int k = 0;
        if (chunked_ && a.size() + b.size() > 0) {
            k = std::snprintf(size, sizeof size, "%zx\r\n", a.size() + b.size());
        }
        const std::string_view tail = k > 0 ? std::string_view("\r\n", 2) : std::string_view();
        const std::array<net::const_buffer, 5> parts{
            net::buffer(head.data(), head.size()), net::buffer(size, size_t(k)), net::buffer(a.data(), a.size()),
            net::buffer(b.data(), b.size()), net::buffer(tail.data(), tail.size())};
        beast::error_code ec;
        net::write(stream_, parts, ec);
        if (ec) return failed_ = net_error("write response", ec);
        return errs::ok();
    }

    errs::Status send_body(std::string_view data) {
        if (data.empty()) return errs::ok();
        if (!chunked_) return send_raw(data);
        char size[24];
        const int k = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        std::array<net::const_buffer, 3> parts{net::buffer(size, size_t(k)), net::buffer(data.data(), data.size()),
                                               net::buffer("\r\n", 2)};
        beast::error_code ec;
        net::write(stream_, parts, ec);
        if (ec) return failed_ = net_error("write response", ec);
        return errs::ok();
    }

    errs::Status send_raw(std::string_view data) {
        beast::error_code ec;
        net::write(stream_, net::buffer(data.data(), data.size()), ec);
        if (ec) return failed_ = net_error("write response", ec);
        return errs::ok();
    }

    beast::tcp_stream& stream_;
    std::string method_;
    bool http11_;
    bool close_;
    Body& body_;
    ports::Headers header_;
    int status_ = 0;
    bool committed_ = false;
    bool chunked_ = false;
    int64_t declared_ = -1;
    int64_t written_ = 0;
    std::string pending_;
    errs::Error failed_;
    bool aborted_ = false;
};

void write_plain_error(beast::tcp_stream& stream, int status, std::string_view body) {
    const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    beast::error_code ec;
    net::write(stream, net::buffer(text), ec);
}

// Reads one request's header within the limit. False when the connection
// is done (closed, timed out or answered with an error).
bool read_header(net::io_context& ioc, beast::tcp_stream& stream, beast::flat_buffer& buf, Parser& parser,
                 std::chrono::milliseconds limit) {
    beast::error_code result;
    if (limit.count() > 0) stream.expires_after(limit);
    http::async_read_header(stream, buf, parser, [&](beast::error_code ec, size_t) { result = ec; });
    ioc.restart();
    ioc.run();
    stream.expires_never();
    if (!result) return true;
    if (result == http::error::header_limit) {
        write_plain_error(stream, 431, "431 Request Header Fields Too Large");
    } else if (result.category() == http::make_error_code(http::error::bad_target).category() &&
               result != http::error::end_of_stream && result != http::error::partial_message) {
        write_plain_error(stream, 400, "400 Bad Request");
    }
    return false;
}

void drain(Body& body) {
    char scratch[16 * 1024];
    size_t total = 0;
    while (!body.done() && total <= kDrainLimit) {
        auto r = body.Read(scratch, sizeof scratch);
        if (!r.ok() || r.value() == 0) return;
        total += r.value();
    }
}

void serve_connection(const std::shared_ptr<ServerState>& st, const std::shared_ptr<net::io_context>& ioc,
                      tcp::socket sock, uint64_t id) {
    beast::tcp_stream stream(std::move(sock));
    {
        beast::error_code ec;
        stream.socket().set_option(tcp::no_delay(true), ec);
    }
    std::string remote;
    {
        beast::error_code ec;
        const auto ep = stream.socket().remote_endpoint(ec);
        if (!ec) remote = ep.address().to_string() + ":" + std::to_string(ep.port());
    }
    beast::flat_buffer buf(kBufferBytes);
    for (bool first = true;; first = false) {
        if (st->ctx.done()) break;
        if (!first && buf.size() == 0) {
            // A kept-alive connection may stay idle as long as it likes; the
            // header's time starts with the next request's first bytes.
            beast::error_code ec;
            stream.socket().wait(net::socket_base::wait_read, ec);
            if (ec || st->ctx.done()) break;
        }
        Parser parser;
        parser.header_limit(kHeaderBytes);
        parser.body_limit((std::numeric_limits<std::uint64_t>::max)());
        if (!read_header(*ioc, stream, buf, parser, st->options.HeaderTimeout)) break;
        auto& msg = parser.get();
        const bool http11 = msg.version() >= 11;
        if (http11 && msg.find(http::field::host) == msg.end()) {
            write_plain_error(stream, 400, "400 Bad Request: missing required Host header");
            break;
        }
        // Two Host fields could name two hosts, and checks made on one
        // would not hold for the other.
        if (msg.count(http::field::host) > 1) {
            write_plain_error(stream, 400, "400 Bad Request: more than one Host header");
            break;
        }
        if (!origin_form(msg)) {
            write_plain_error(stream, 400, "400 Bad Request: the request target must be a path");
            break;
        }
        ports::ServerRequest req;
        req.Method = std::string(msg.method_string());
        req.Target = std::string(msg.target());
        const size_t q = req.Target.find('?');
        req.Path = req.Target.substr(0, q);
        if (q != std::string::npos) req.RawQuery = req.Target.substr(q + 1);
        for (const auto& f : msg) req.Header.add(std::string(f.name_string()), std::string(f.value()));
        req.Host = req.Header.get("Host");
        req.RemoteAddr = remote;
        std::string expect = req.Header.get("Expect");
        for (auto& c : expect) c = char(std::tolower(static_cast<unsigned char>(c)));
        Body body(stream, buf, parser, http11 && expect == "100-continue");
        req.Body = &body;
        Writer w(stream, req.Method, http11, !parser.keep_alive(), body);
        const ctx::Context rc = st->ctx.with_cancel();
        st->handler(rc, req, w);
        rc.cancel();
        if (body.awaiting_continue() && !body.done()) w.Header().set("Connection", "close");
        else if (!body.done() && !body.failed() && !w.must_close()) drain(body);
        w.finish();
        if (w.must_close() || !body.done()) break;
    }
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Out of Close's reach before the descriptor is released for reuse.
    std::lock_guard lk(st->mu);
    st->open_fds.erase(id);
}

class Serving final : public ports::ServingHTTP {
public:
    explicit Serving(std::shared_ptr<ServerState> st) : st_(std::move(st)) {
        accept_thread_ = std::thread([st = st_] { accept_loop(st); });
    }
    ~Serving() override { Close(); }

    void Close() override {
        {
            std::lock_guard lk(st_->mu);
            if (closed_) return;
            closed_ = true;
            st_->closing = true;
            ::shutdown(st_->listener->acceptor.native_handle(), SHUT_RDWR);
            for (const auto& [id, fd] : st_->open_fds) ::shutdown(fd, SHUT_RDWR);
        }
        st_->ctx.cancel();
        if (accept_thread_.joinable()) accept_thread_.join();
        st_->listener->Close();
        // No connection starts any more.
        st_->connections.Wait();
    }

private:
    static void accept_loop(const std::shared_ptr<ServerState>& st) {
        for (;;) {
            auto ioc = std::make_shared<net::io_context>(1);
            beast::error_code ec;
            tcp::socket sock(*ioc);
            st->listener->acceptor.accept(sock, ec);
            std::unique_lock lk(st->mu);
            if (st->closing) return;
            if (ec) {
                lk.unlock();
                // Out of descriptors and the like: wait a little and go on.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            // Answers go out in a few writes (head, body, last chunk); without
            // this the last small write waits for the client's delayed ACK.
            sock.set_option(tcp::no_delay(true), ec);
            const uint64_t id = ++st->next_id;
            st->open_fds[id] = sock.native_handle();
            lk.unlock();
            const bool started = st->connections.Go([st, ioc, id, s = std::move(sock)]() mutable {
                serve_connection(st, ioc, std::move(s), id);
            });
            if (!started) {
                // No thread for it: the connection is dropped, as when accept fails.
                std::lock_guard g(st->mu);
                st->open_fds.erase(id);
            }
        }
    }

    std::shared_ptr<ServerState> st_;
    std::thread accept_thread_;
    bool closed_ = false;
};

}  // namespace

errs::Result<std::unique_ptr<ports::TCPListener>> Factory::Listen(const std::string& host, int port) {
    if (port < 0 || port > 65535) return errs::make("invalid port " + errs::Message::own(std::to_string(port)));
    std::string h = host;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    auto l = std::make_unique<Listener>();
    beast::error_code ec;
    tcp::endpoint ep;
    const auto addr = net::ip::make_address(h.empty() ? "0.0.0.0" : h, ec);
    if (!ec) {
        ep = tcp::endpoint(addr, static_cast<unsigned short>(port));
    } else {
        tcp::resolver resolver(*l->ioc);
        auto found = resolver.resolve(h, std::to_string(port), ec);
        if (ec || found.empty()) {
            return errs::make("lookup " + errs::outside(host) + ": " +
                              errs::outside((ec ? ec.message() : "no address")));
        }
        ep = found.begin()->endpoint();
    }
    tcp::acceptor& acc = l->acceptor;
    acc.open(ep.protocol(), ec);
    if (ec) return net_error("listen tcp", ec);
    acc.set_option(net::socket_base::reuse_address(true), ec);
    acc.bind(ep, ec);
    if (ec) return net_error("listen tcp " + ep.address().to_string() + ":" + std::to_string(port), ec);
    acc.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return net_error("listen tcp", ec);
    l->port_ = acc.local_endpoint(ec).port();
    if (ec) return net_error("listen tcp", ec);
    return std::unique_ptr<ports::TCPListener>(std::move(l));
}

errs::Result<std::unique_ptr<ports::ServingHTTP>> Factory::Serve(const ctx::Context& base,
                                                                 std::unique_ptr<ports::TCPListener> listener,
                                                                 ports::HTTPHandler handler,
                                                                 ports::HTTPServeOptions options) {
    auto* own = dynamic_cast<Listener*>(listener.get());
    if (!own) return errs::make("serve: the listener was not made by this server");
    if (!handler) return errs::make("serve: no handler");
    auto st = std::make_shared<ServerState>();
    st->ctx = base.with_cancel();
    st->handler = std::move(handler);
    st->options = options;
    st->listener.reset(own);
    listener.release();
    return std::unique_ptr<ports::ServingHTTP>(new Serving(std::move(st)));
}

}  // namespace vexamoor::httpserver
