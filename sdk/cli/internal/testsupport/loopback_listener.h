// The listening side of the loopback servers (http_server.h, tls_websocket_server.h):
// accepts on 127.0.0.1 at a free port, serves each connection on a thread of
// its own, and on stop() cuts the open connections and waits for their
// threads. Only the servers' sources include it.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "testsupport/http_server.h"

namespace vexamoor::testsupport {

class LoopbackListener {
public:
    using tcp = boost::asio::ip::tcp;
    // Runs on the connection's own thread with the connection's number (1 for
    // the first); the socket is shut down and closed when it returns.
    using Serve = std::function<void(tcp::socket& sock, int number)>;

    // Starts accepting at once: whatever serve reads must be set up before.
    explicit LoopbackListener(Serve serve);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    void stop();

private:
    void accept_loop();
    void serve(tcp::socket sock, int number);

    Serve serve_;
    boost::asio::io_context ioc_;
    tcp::acceptor acceptor_{ioc_};
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::mutex mu_;
    std::map<int, int> open_fds_;  // connection number -> fd
    std::vector<std::thread> threads_;
    bool stopped_ = false;
    std::thread accept_thread_;
};

// The record of a request read on connection number.
RecordedRequest record_request(const boost::beast::http::request<boost::beast::http::string_body>& req,
                               int number);

}  // namespace vexamoor::testsupport
