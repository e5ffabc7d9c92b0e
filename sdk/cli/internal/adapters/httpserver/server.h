// The local HTTP server over Boost.Beast: plain HTTP/1.1 on a TCP listener,
// one thread per connection, a time limit on reading each request's header
// and none on anything else.
#pragma once

#include "ports/http_server.h"

namespace vexamoor::httpserver {

class Factory final : public ports::HTTPServerFactory {
public:
    errs::Result<std::unique_ptr<ports::TCPListener>> Listen(const std::string& host, int port) override;
    errs::Result<std::unique_ptr<ports::ServingHTTP>> Serve(const ctx::Context& base,
                                                            std::unique_ptr<ports::TCPListener> listener,
                                                            ports::HTTPHandler handler,
                                                            ports::HTTPServeOptions options) override;
};

}  // namespace vexamoor::httpserver
