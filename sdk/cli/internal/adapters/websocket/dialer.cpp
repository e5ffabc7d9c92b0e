/*
 * Opens ws and wss client connections with Boost.Beast and adapts each one to ports::WebSocket.
 * Dialer::Dial checks the header fields, parses the URL into a Target, and hands it to dial_with.
 * dial_with builds a PlainSocket or TlsSocket and runs connect: resolve, TCP connect, server name
 * and TLS handshake for wss, then the WebSocket handshake. Each Socket owns an io_context run by
 * its own thread, and every operation is posted there. Callers block in await or Read, checking
 * their context every 20 ms and tearing the connection down when it ends. Incoming messages are
 * read ahead into a bounded queue guarded by rd_mu_.
 */
#include "adapters/websocket/dialer.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::websocket {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Bounds Close, which has no context: a peer that never answers the close frame is cut off after
// this long.
constexpr auto kCloseTimeout = std::chrono::seconds(5);

// The peer closed the connection with this status.
class CloseError final : public errs::ErrorBase {
public:
    CloseError(int code, std::string reason) : code_(code), reason_(std::move(reason)) {}
    std::string message() const override {
        return "received close frame: status = " + std::to_string(code_) + " and reason = " + text::quote(reason_);
    }
    // close_status reads this value through errs::as. It is the numeric status from the peer's
    // close frame, for example 4001.
    int code() const { return code_; }

private:
    int code_;
    std::string reason_;
};

// The parts of a URL that connect needs; only parse_target fills it.
struct Target {
    bool tls = false;
    std::string host;  // without brackets
    std::string port;
    std::string host_header;
    std::string path;  // path and query
};

errs::Result<Target> parse_target(const std::string& url) {
    // The refused URL is shown through urlx::redacted, so user information is masked. The test
    // sees "alice:***".
    auto bad = [&] {
        return errs::make("invalid WebSocket URL " + errs::outside(text::quote(urlx::redacted(url))));
    };
    for (unsigned char ch : url) {
        if (ch <= 0x20 || ch == 0x7f) return bad();
    }
    auto sep = url.find("://");
    if (sep == std::string::npos) return bad();
    std::string scheme = text::ascii_lower(url.substr(0, sep));
    Target t;
    if (scheme == "ws" || scheme == "http") {
        t.tls = false;
    } else if (scheme == "wss" || scheme == "https") {
        t.tls = true;
    } else {
        return errs::make("unsupported WebSocket URL scheme " + errs::outside(text::quote(scheme)));
    }
    std::string rest = url.substr(sep + 3);
    // The authority ends at the first '/', '?' or '#'. When none of them occurs, the path is "/".
    auto path_at = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, path_at);
    t.path = path_at == std::string::npos ? "/" : rest.substr(path_at);
    if (auto hash = t.path.find('#'); hash != std::string::npos) t.path.erase(hash);
    if (t.path.empty() || t.path[0] == '?') t.path = "/" + t.path;
    // User information is refused here, not sent on.
    if (authority.find('@') != std::string::npos) return bad();
    std::string port;
    // Bracketed IPv6: the host is the text between the brackets. Anything after ']' must be ':'
    // and a port, so "[::1]x" is refused.
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return bad();
        t.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return bad();
            port = authority.substr(close + 2);
        }
    } else {
        // The first colon splits host from port, so "h:1:2" gives the port "1:2", which the digit
        // check below refuses.
        auto colon = authority.find(':');
        t.host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (t.host.empty()) return bad();
    // Only the characters are checked: "notaport" is refused, while an empty port falls back to
    // the scheme's default.
    if (!port.empty() && port.find_first_not_of("0123456789") != std::string::npos) return bad();
    t.port = port.empty() ? (t.tls ? "443" : "80") : port;
    t.host_header = authority;
    if (port.empty() && authority.back() == ':') t.host_header.pop_back();
    return t;
}

// Copies the status, every header field in order (repeated names kept through add) and the body. A
// refused handshake's answer reaches the caller this way.
ports::HTTPResponse to_response(const http::response<http::string_body>& res) {
    ports::HTTPResponse out;
    out.StatusCode = static_cast<int>(res.result_int());
    for (const auto& f : res) out.Header.add(std::string(f.name_string()), std::string(f.value()));
    out.Body = res.body();
    return out;
}

// Only the error code's message text is kept.
errs::Error from_ec(const beast::error_code& ec) { return errs::make(ec.message()); }

// One completion that a caller waits for while the I/O thread runs it.
struct Pending {
    // The waiting caller and the completion handler share this through a shared_ptr. The handler
    // can still hold it after the caller has woken and returned.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    beast::error_code ec;
    // ec is set before done, under the mutex, so a waiter that sees done also sees the code.
    void finish(beast::error_code e) {
        std::lock_guard lk(mu);
        ec = e;
        done = true;
        cv.notify_all();
    }
};

template <class Stream>
class Socket final : public ports::WebSocket {
public:
    template <class... Args>
    explicit Socket(Args&&... args) : work_(net::make_work_guard(ioc_)), ws_(ioc_, std::forward<Args>(args)...) {
        io_ = std::thread([this] { ioc_.run(); });
    }

    // Posts teardown so any pending operation completes with an error, then drops the guard so
    // run() returns once the queue drains. After the join, no handler can reach this object.
    ~Socket() override {
        net::post(ioc_, [this] { teardown(); });
        work_.reset();
        io_.join();
    }

    // Runs init(on_done) on the I/O thread and waits for on_done. When the
    // context ends first the connection is torn down, which ends the
    // operation; the context's error is then returned.
    errs::Status await(const ctx::Context* c, std::optional<Clock::time_point> until,
                       std::function<void(std::function<void(beast::error_code)>)> init) {
        // Example: a context that ends 50 ms in is noticed at the next 20 ms wake-up. Teardown is
        // posted once, and the loop keeps waiting for the aborted operation's own completion. The
        // context's error then replaces the operation's error code.
        auto p = std::make_shared<Pending>();
        net::post(ioc_, [init = std::move(init), p] { init([p](beast::error_code ec) { p->finish(ec); }); });
        bool cut = false;
        errs::Error why;
        std::unique_lock lk(p->mu);
        while (!p->done) {
            p->cv.wait_for(lk, std::chrono::milliseconds(20));
            // After the cut nothing more is posted; the loop only waits for done.
            if (p->done || cut) continue;
            if (c && c->done()) {
                why = c->err();
            } else if (until && Clock::now() >= *until) {
                why = errs::make("timed out");
            } else {
                continue;
            }
            cut = true;
            net::post(ioc_, [this] { teardown(); });
        }
        // A context end or time-out takes precedence over the error code the aborted operation
        // finished with.
        if (why) return why;
        if (p->ec) return from_ec(p->ec);
        return {};
    }

    errs::Status connect(const ctx::Context& c, const Target& t, const ports::Headers& headers,
                         http::response<http::string_body>& res) {
        // t and this are captured by reference. await does not return before the handler has run,
        // so both are still alive then.
        auto resolver = std::make_shared<tcp::resolver>(ioc_);
        auto endpoints = std::make_shared<tcp::resolver::results_type>();
        VX_RETURN_IF_ERROR(await(&c, std::nullopt, [&, resolver, endpoints](auto done) {
            resolver->async_resolve(t.host, t.port, [endpoints, done](beast::error_code ec, auto results) {
                *endpoints = results;
                done(ec);
            });
        }));
        VX_RETURN_IF_ERROR(await(&c, std::nullopt, [&, endpoints](auto done) {
            beast::get_lowest_layer(ws_).async_connect(*endpoints,
                                                       [done](beast::error_code ec, auto) { done(ec); });
        }));
        // Only for TLS streams. It sets the SNI name and checks the certificate against t.host,
        // which has no brackets. SSL_set_tlsext_host_name returns 0 on failure.
        if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
            if (!SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), t.host.c_str())) {
                return errs::make("set TLS server name");
            }
            ws_.next_layer().set_verify_callback(ssl::host_name_verification(t.host));
            VX_RETURN_IF_ERROR(await(&c, std::nullopt, [&](auto done) {
                ws_.next_layer().async_handshake(ssl::stream_base::client, [done](beast::error_code ec) { done(ec); });
            }));
        }
        // Applies the fields in order. The first field with a given name (compared with
        // header_name_equal) is set, replacing any field of that name already in the request.
        // Later fields with the same name are inserted, so both X-Multi values are sent.
        ws_.set_option(ws::stream_base::decorator([fields = headers.fields()](ws::request_type& req) {
            std::vector<std::string> seen;
            for (const auto& [name, value] : fields) {
                bool again = false;
                for (const auto& s : seen) again = again || ports::header_name_equal(s, name);
                if (again) {
                    req.insert(name, value);
                } else {
                    req.set(name, value);
                    seen.push_back(name);
                }
            }
        }));
        VX_RETURN_IF_ERROR(await(&c, std::nullopt, [&](auto done) {
            ws_.async_handshake(res, t.host_header, t.path, [done](beast::error_code ec) { done(ec); });
        }));
        // Set once the connection is up, so every later read is limited to kMaxMessageBytes. A
        // 32769-byte message fails the read, and the test sees the peer receive 1009.
        ws_.read_message_max(kMaxMessageBytes);
        return {};
    }

    // Messages are read ahead on the I/O thread (at most kReadAhead waiting),
    // so a caller that keeps up finds the next one without a thread hop.
    errs::Result<std::pair<ports::MessageType, std::string>> Read(const ctx::Context& c) override {
        // The first Read posts read_ahead, once. When the context ends, teardown is posted. That
        // makes the pending async_read fail and record rd_error_, so every later Read fails too.
        std::unique_lock lk(rd_mu_);
        if (!rd_started_) {
            rd_started_ = true;
            net::post(ioc_, [this] { read_ahead(); });
        }
        while (rd_queue_.empty() && !rd_error_) {
            if (c.done()) {
                lk.unlock();
                net::post(ioc_, [this] { teardown(); });
                return errs::wrap_prefix("read WebSocket message", c.err());
            }
            rd_cv_.wait_for(lk, std::chrono::milliseconds(20));
        }
        // Messages queued before a failure are still handed out first; the stored error comes only
        // once the queue is empty.
        if (rd_queue_.empty()) return errs::wrap_prefix("read WebSocket message", rd_error_);
        auto m = std::move(rd_queue_.front());
        rd_queue_.pop_front();
        // read_ahead stops when 64 messages wait. Taking one makes room, so reading resumes from
        // here.
        if (rd_paused_) {
            rd_paused_ = false;
            net::post(ioc_, [this] { read_ahead(); });
        }
        return m;
    }

    errs::Status Write(const ctx::Context& c, ports::MessageType type, std::string_view data) override {
        // Only Text and Binary are accepted. The test shows type 3 refused before anything is
        // sent.
        if (type != ports::MessageType::Text && type != ports::MessageType::Binary) {
            return errs::make("unsupported WebSocket message type " +
                              errs::Message::own(std::to_string(static_cast<int>(type))));
        }
        // Serialises writers, so the binary flag and the async_write of one message are never
        // interleaved with another. Beast allows one write in flight.
        std::lock_guard lk(write_mu_);
        // The completion handler holds this copy, so the bytes stay alive for the write on the I/O
        // thread.
        auto payload = std::make_shared<std::string>(data);
        const bool binary = type == ports::MessageType::Binary;
        auto st = await(&c, std::nullopt, [this, payload, binary](auto done) {
            ws_.binary(binary);
            ws_.async_write(net::buffer(*payload), [payload, done](beast::error_code ec, size_t) { done(ec); });
        });
        if (!st.ok()) return errs::wrap_prefix("write WebSocket message", st.error());
        return {};
    }

    // The reason is cut to 123 bytes: a close frame's payload is at most 125 bytes, and the status
    // code takes 2.
    errs::Status Close(int status_code, const std::string& reason) override {
        std::lock_guard lk(close_mu_);
        ws::close_reason cr(static_cast<ws::close_code>(status_code),
                            beast::string_view(reason.data(), std::min<size_t>(reason.size(), 123)));
        auto st = await(nullptr, Clock::now() + kCloseTimeout, [this, cr](auto done) {
            ws_.async_close(cr, [done](beast::error_code ec) { done(ec); });
        });
        // The socket is closed after the close handshake, whether it succeeded, failed or timed
        // out.
        net::post(ioc_, [this] { teardown(); });
        if (!st.ok()) return errs::wrap_prefix("close WebSocket", st.error());
        return {};
    }

private:
    static constexpr size_t kReadAhead = 64;

    // Reads the next message into the queue; on the I/O thread only. Pauses
    // while the queue is full; the first failure ends reading for good.
    void read_ahead() {
        {
            // Checked under the lock before each read. A stored error stops reading for good; a
            // full queue sets rd_paused_ so Read restarts it.
            std::lock_guard lk(rd_mu_);
            if (rd_error_) return;
            if (rd_queue_.size() >= kReadAhead) {
                rd_paused_ = true;
                return;
            }
        }
        ws_.async_read(rd_buf_, [this](beast::error_code ec, size_t) {
            std::lock_guard lk(rd_mu_);
            if (ec) {
                errs::Error cause = from_ec(ec);
                // The peer's close frame, when that is how the read ended.
                if (ec == ws::error::closed && ws_.reason().code != ws::close_code::none) {
                    cause = std::make_shared<CloseError>(static_cast<int>(ws_.reason().code),
                                                         std::string(ws_.reason().reason.data(),
                                                                     ws_.reason().reason.size()));
                }
                rd_error_ = std::move(cause);
            } else {
                const auto data = rd_buf_.data();
                rd_queue_.emplace_back(ws_.got_binary() ? ports::MessageType::Binary : ports::MessageType::Text,
                                       std::string(static_cast<const char*>(data.data()), data.size()));
                // The whole buffer is consumed so the next message starts empty.
                rd_buf_.consume(rd_buf_.size());
            }
            rd_cv_.notify_all();
            // Posted, not called: this handler still holds rd_mu_, and read_ahead locks it again.
            if (!ec) net::post(ioc_, [this] { read_ahead(); });
        });
    }

    // Closes the network connection; runs on the I/O thread only.
    void teardown() {
        // Errors from shutdown and close are ignored. Closing the socket makes every pending
        // operation complete with an error, and that is how await and Read are released.
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

    net::io_context ioc_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    ws::stream<Stream> ws_;
    std::mutex write_mu_;
    std::mutex close_mu_;
    // Read-ahead state, shared between the I/O thread and readers.
    std::mutex rd_mu_;
    std::condition_variable rd_cv_;
    std::deque<std::pair<ports::MessageType, std::string>> rd_queue_;
    errs::Error rd_error_;
    bool rd_started_ = false;
    bool rd_paused_ = false;
    // Touched only from read_ahead and its handler, both on the I/O thread.
    beast::flat_buffer rd_buf_;  // the I/O thread's only
    std::thread io_;
};

using PlainSocket = Socket<beast::tcp_stream>;
using TlsSocket = Socket<beast::ssl_stream<beast::tcp_stream>>;

// The TLS settings of every wss connection: the system's roots verify the peer.
ssl::context& tls_context() {
    // Built on the first wss dial and never destroyed. verify_peer fails the handshake on a chain
    // the system roots do not trust; connect adds the host name check for each connection.
    static ssl::context* ctx = [] {
        auto* c = new ssl::context(ssl::context::tls_client);
        c->set_default_verify_paths();
        c->set_verify_mode(ssl::verify_peer);
        return c;
    }();
    return *ctx;
}

// res starts at status unknown, numeric 0. A non-zero status afterwards means an answer was
// parsed, a refused one included. Network failures leave handshake empty. On failure the socket is
// destroyed here, which joins its I/O thread.
template <class S, class... Args>
ports::DialResult dial_with(const ctx::Context& c, const Target& t, const ports::Headers& headers, Args&&... args) {
    ports::DialResult out;
    auto sock = std::make_unique<S>(std::forward<Args>(args)...);
    http::response<http::string_body> res;
    res.result(http::status::unknown);  // stays so unless an answer arrives
    auto st = sock->connect(c, t, headers, res);
    if (res.result_int() != 0) out.handshake = to_response(res);
    if (!st.ok()) {
        out.error = errs::wrap_prefix("dial WebSocket", st.error());
        return out;
    }
    out.socket = std::move(sock);
    return out;
}

}  // namespace

// The test shows this finding the CloseError below the "read WebSocket message" prefix. Any other
// error gives nullopt.
std::optional<int> close_status(const errs::Error& err) {
    if (const auto* ce = errs::as<CloseError>(err)) return ce->code();
    return std::nullopt;
}

// Everything here is checked before any network use: an ended context, header names that must be
// tokens, and values that must have no CR, LF or NUL. A value like "v\r\nInjected: 1" therefore
// cannot add a header line. Every failure is prefixed "dial WebSocket".
ports::DialResult Dialer::Dial(const ctx::Context& c, const std::string& url, const ports::Headers& headers) {
    ports::DialResult out;
    auto fail = [&](errs::Error cause) {
        out.error = errs::wrap_prefix("dial WebSocket", std::move(cause));
        return std::move(out);
    };
    if (c.done()) return fail(c.err());
    for (const auto& [name, value] : headers.fields()) {
        bool token = !name.empty();
        for (unsigned char ch : name) {
            // A name is refused if it has a byte at or below space, DEL, or one of the separators
            // listed here.
            token = token && ch > 0x20 && ch < 0x7f && std::string_view("\"(),/:;<=>?@[\\]{}").find(ch) == std::string_view::npos;
        }
        if (!token) return fail(errs::make("invalid header field name " + errs::outside(text::quote(name))));
        // The explicit length 3 keeps the NUL in the set.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return fail(errs::make("invalid header field value for " + errs::outside(text::quote(name))));
        }
    }
    auto target = parse_target(url);
    if (!target.ok()) return fail(target.error());
    if (target->tls) return dial_with<TlsSocket>(c, *target, headers, tls_context());
    return dial_with<PlainSocket>(c, *target, headers);
}

}  // namespace vexamoor::websocket
