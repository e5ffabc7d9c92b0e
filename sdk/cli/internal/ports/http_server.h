// The local HTTP server port: listen on a TCP address, then serve every
// request to one handler, each connection on a task of its own, bodies
// streamed both ways.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/http.h"

namespace vexamoor::ports {

// The body of a request as it arrives on the connection.
class RequestBody {
public:
    virtual ~RequestBody() = default;
    // Up to n bytes; 0 at the end of the body.
    virtual errs::Result<size_t> Read(char* buf, size_t n) = 0;
};

struct ServerRequest {
    std::string Method;
    std::string Target;    // the request target as sent, query included
    std::string Path;      // the target up to "?", still percent-encoded
    std::string RawQuery;  // after "?", without it
    std::string Host;      // the Host header
    std::string RemoteAddr;
    Headers Header;
    RequestBody* Body = nullptr;  // never null while a handler runs
    // Wildcard values of the route that matched, decoded.
    std::vector<std::pair<std::string, std::string>> PathValues;

    std::string PathValue(std::string_view name) const {
        for (const auto& [k, v] : PathValues) {
            if (k == name) return v;
        }
        return {};
    }
};

// The answer. Header() may change until the status line goes out: at the
// first WriteHeader, Write or Flush (Write without WriteHeader sends 200).
// A body the handler finishes while it is small goes out with its length;
// a larger or flushed one is sent in chunks as it is written.
class ResponseWriter {
public:
    virtual ~ResponseWriter() = default;
    virtual Headers& Header() = 0;
    // Later calls are ignored.
    virtual void WriteHeader(int status) = 0;
    virtual errs::Status Write(std::string_view data) = 0;
    // Sends what is buffered now.
    virtual errs::Status Flush() = 0;
    // Ends the connection without completing the answer, so that the client
    // sees a cut answer as cut rather than as whole; later writes fail.
    virtual void Abort() = 0;
};

// Called on the connection's task; the context ends when the server closes.
using HTTPHandler = std::function<void(const ctx::Context&, ServerRequest&, ResponseWriter&)>;

class TCPListener {
public:
    virtual ~TCPListener() = default;
    // The bound port.
    virtual int Port() const = 0;
    virtual void Close() = 0;
};

struct HTTPServeOptions {
    // How long a client may take to send a request's header; nothing else
    // is timed.
    std::chrono::milliseconds HeaderTimeout{10000};
};

class ServingHTTP {
public:
    virtual ~ServingHTTP() = default;
    // Closes the listener and every open connection at once, ends the
    // contexts of running handlers and waits for their tasks.
    virtual void Close() = 0;
};

class HTTPServerFactory {
public:
    virtual ~HTTPServerFactory() = default;
    // Listens on host and port (0: the system picks one). Failures are the
    // system's, such as "address already in use".
    virtual errs::Result<std::unique_ptr<TCPListener>> Listen(const std::string& host, int port) = 0;
    // Serves on the listener until Close; base is the parent of every
    // request's context.
    virtual errs::Result<std::unique_ptr<ServingHTTP>> Serve(const ctx::Context& base,
                                                             std::unique_ptr<TCPListener> listener,
                                                             HTTPHandler handler, HTTPServeOptions options) = 0;
};

}  // namespace vexamoor::ports
