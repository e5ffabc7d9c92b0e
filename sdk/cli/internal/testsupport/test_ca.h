// A certificate authority made fresh for one test run, with a server
// certificate it signed for "localhost" and 127.0.0.1, and a loopback wss://
// server that presents that certificate. A client trusts the CA through
// SSL_CERT_FILE=ca_file(); nothing is installed on the machine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/http_server.h"

namespace vexamoor::testsupport {

class TestCA {
public:
    // Generates the keys and certificates (P-256, valid for a day) and writes
    // the CA certificate to a private temporary directory.
    TestCA();
    ~TestCA();
    TestCA(const TestCA&) = delete;
    TestCA& operator=(const TestCA&) = delete;

    // The CA certificate (PEM) as a file, for SSL_CERT_FILE.
    const std::string& ca_file() const { return ca_file_; }
    // The server's certificate and private key, PEM.
    const std::string& server_cert_pem() const { return server_cert_; }
    const std::string& server_key_pem() const { return server_key_; }

private:
    std::string dir_;
    std::string ca_file_;
    std::string server_cert_;
    std::string server_key_;
};

// Serves WebSocket connections over TLS on 127.0.0.1 (port 0): each
// connection's handshake request is recorded, then fn runs on it.
class TlsWebSocketServer {
public:
    using Handler = std::function<void(const RecordedRequest& upgrade, WebSocketPeer& peer)>;
    TlsWebSocketServer(const TestCA& ca, Handler fn);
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
