// A loopback wss:// server that presents the server certificate of a test
// certificate authority (testsupport/tls.h). A client trusts the CA through
// SSL_CERT_FILE=ca_file(); nothing is installed on the machine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/http_server.h"
#include "testsupport/tls.h"

namespace vexamoor::testsupport {

// Serves WebSocket connections over TLS on 127.0.0.1 (port 0): each
// connection's handshake request is recorded, then fn runs on it.
class TlsWebSocketServer {
public:
    using Handler = std::function<void(const RecordedRequest& upgrade, WebSocketPeer& peer)>;
    TlsWebSocketServer(const TestCertificateAuthority& ca, Handler fn);
    ~TlsWebSocketServer();
    TlsWebSocketServer(const TlsWebSocketServer&) = delete;
    TlsWebSocketServer& operator=(const TlsWebSocketServer&) = delete;

    int port() const;
    // "wss://localhost:<port>" followed by target.
    std::string wss_url(std::string_view target = "") const;
    std::vector<RecordedRequest> requests() const;
    // Stops accepting, cuts open connections and waits for handlers.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexamoor::testsupport
