// A scripted HTTP and WebSocket server on 127.0.0.1 (port 0) for tests. Each
// connection is served on its own thread; handlers see the raw request target
// and answer through an Exchange: a whole answer, raw bytes (broken framing,
// slow or cut-off bodies), a dropped connection, or a WebSocket upgrade.
// Every request is recorded, with the number of the connection it came on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexamoor::testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;  // raw request target, query included
    std::string path;    // target up to "?"
    HeaderList headers;  // in the order received
    std::string body;
    int connection = 0;  // 1 for the first accepted connection

    // The first value of a header (names compared ignoring case), or "".
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

// The server side of an upgraded WebSocket connection.
class WebSocketPeer {
public:
    virtual ~WebSocketPeer() = default;
    virtual bool send_text(std::string_view data) = 0;
    virtual bool send_binary(std::string_view data) = 0;
    virtual bool send_ping(std::string_view data) = 0;
    struct Message {
        bool binary = false;
        std::string data;
    };
    // The next data message; empty once the connection closed or failed.
    virtual std::optional<Message> read() = 0;
    virtual bool close(int code, std::string_view reason) = 0;
    // The status code of the close frame received from the client (0 when none).
    virtual int received_close_code() const = 0;
    // The reason text of that close frame.
    virtual std::string received_close_reason() const = 0;
};

class Exchange {
public:
    virtual ~Exchange() = default;
    virtual const RecordedRequest& request() const = 0;
    // A whole answer. Content-Length is added unless the headers name a length
    // or a transfer coding; a "Connection: close" header closes afterwards.
    virtual void respond(int status, const HeaderList& headers = {}, std::string_view body = {}) = 0;
    // Raw bytes on the connection; the connection is closed after the handler.
    virtual void write_raw(std::string_view bytes) = 0;
    // Drops the connection after the handler returns.
    virtual void close() = 0;
    virtual bool is_websocket_upgrade() const = 0;
    // Completes the WebSocket handshake and runs fn on the connection; false
    // when the handshake failed.
    virtual bool accept_websocket(const std::function<void(WebSocketPeer&)>& fn) = 0;
};

using Handler = std::function<void(Exchange&)>;

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>" followed by target.
    std::string url(std::string_view target = "") const;
    // "ws://127.0.0.1:<port>" followed by target.
    std::string ws_url(std::string_view target = "") const;

    // Serves requests whose path (target without query) equals path; an empty
    // method matches every method. Later routes for the same key replace
    // earlier ones.
    void route(std::string method, std::string path, Handler h);
    // Serves requests that match no route (default: 404 "not found").
    void fallback(Handler h);

    std::vector<RecordedRequest> requests() const;
    size_t request_count() const;
    // Connections accepted so far.
    int connections() const;

    // Stops accepting, cuts open connections and waits for handlers.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// data compressed as one gzip member.
std::string gzip(std::string_view data);
// The standard base64 form of data, with "=" padding.
std::string base64(std::string_view data);

}  // namespace vexamoor::testsupport
