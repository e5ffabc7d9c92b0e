/*
 * Accepts loopback connections on a blocking acceptor in a thread of its own and starts one thread
 * per connection, numbering connections from 1. The mutex guards the stopped flag, the map from
 * connection number to descriptor, and the thread list. stop shuts those descriptors down so that
 * a blocked accept and blocked reads return, then joins the accept thread and the serving threads.
 */
#include "testsupport/loopback_listener.h"

#include <sys/socket.h>

namespace vexamoor::testsupport {

namespace net = boost::asio;

LoopbackListener::LoopbackListener(Serve serve) : serve_(std::move(serve)) {
    // Port 0 lets the system pick a free port, which is read back after bind.
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
}

LoopbackListener::~LoopbackListener() { stop(); }

void LoopbackListener::stop() {
    {
        std::lock_guard lk(mu_);
        if (stopped_) return;
        stopped_ = true;
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        for (auto& [n, fd] : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // The accept thread is joined first, so no new serving thread is added after the list is
    // swapped out below.
    if (accept_thread_.joinable()) accept_thread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lk(mu_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    boost::system::error_code ec;
    acceptor_.close(ec);
}

void LoopbackListener::accept_loop() {
    while (true) {
        boost::system::error_code ec;
        tcp::socket sock(ioc_);
        acceptor_.accept(sock, ec);
        std::lock_guard lk(mu_);
        // The stopped check runs under the lock before registration, so a connection accepted
        // during stop is dropped instead of escaping the shutdown loop.
        if (stopped_) break;
        if (ec) continue;
        const int number = ++accepted_;
        // Recorded so that stop can shut this connection down while serve is blocked on it.
        open_fds_[number] = sock.native_handle();
        threads_.emplace_back([this, s = std::move(sock), number]() mutable { serve(std::move(s), number); });
    }
}

void LoopbackListener::serve(tcp::socket sock, int number) {
    serve_(sock, number);
    std::lock_guard lk(mu_);
    // Removed under the lock before closing, so stop never shuts down a descriptor number that has
    // already been closed and reused.
    open_fds_.erase(number);
    boost::system::error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
}

RecordedRequest record_request(const boost::beast::http::request<boost::beast::http::string_body>& req,
                               int number) {
    RecordedRequest rec;
    rec.method = std::string(req.method_string());
    rec.target = std::string(req.target());
    // The path is the target before the first "?", or the whole target when there is no "?".
    rec.path = rec.target.substr(0, rec.target.find('?'));
    for (const auto& f : req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    rec.body = req.body();
    rec.connection = number;
    return rec;
}

}  // namespace vexamoor::testsupport
