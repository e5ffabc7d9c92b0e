// TLS for loopback test servers: a certificate authority made fresh for each
// run (its certificate written to a PEM file that clients trust as an extra
// CA) with a server certificate for 127.0.0.1 and localhost, and a TLS front
// that terminates https:// and wss:// connections and hands the plain bytes
// to a scripted HttpServer on its own port.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vexamoor::testsupport {

class TestCertificateAuthority {
public:
    TestCertificateAuthority();
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The CA certificate as PEM, and a file holding it (removed with this value).
    const std::string& ca_pem() const { return ca_pem_; }
    const std::string& ca_file() const { return ca_file_; }
    // The server's certificate (signed by the CA) and its private key, as PEM.
    const std::string& server_cert_pem() const { return server_cert_pem_; }
    const std::string& server_key_pem() const { return server_key_pem_; }

private:
    std::string dir_;
    std::string ca_pem_, ca_file_, server_cert_pem_, server_key_pem_;
};

class TlsFront {
public:
    // Listens on 127.0.0.1 (port 0) and forwards every accepted connection,
    // once its TLS handshake completes, to 127.0.0.1:backend_port.
    TlsFront(const TestCertificateAuthority& ca, int backend_port);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    int port() const;
    // "https://127.0.0.1:<port>" followed by target.
    std::string url(std::string_view target = "") const;
    // "wss://127.0.0.1:<port>" followed by target.
    std::string wss_url(std::string_view target = "") const;

    // Stops accepting, cuts open connections and waits for their threads.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexamoor::testsupport
