/*
 * Builds a per-run test certificate authority and a TLS front that terminates connections on a
 * loopback port and relays the decrypted bytes to a plain backend on another loopback port.
 * TestCertificateAuthority makes an EC CA and a server certificate with make_certificate, keeps
 * both as PEM, and writes the CA to a temp file; TlsFront loads the server PEMs into an SSL_CTX.
 * An accept thread starts one thread per connection, each running serve, and every live socket is
 * held in a mutex-guarded set so stop can shut them all down. stop must finish before the SSL_CTX
 * is freed, which the destructor ensures.
 */
#include "testsupport/tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vexamoor::testsupport {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

[[noreturn]] void die(const char* what) { throw std::runtime_error(std::string("test TLS: ") + what); }

// Takes a context already prepared by the caller, so all extensions of one certificate share the
// same issuer/subject pair.
void add_extension(X509* cert, X509V3_CTX* v3, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, v3, nid, value);
    if (ext == nullptr) die("extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for key, signed by signer (itself when issuer is null).
CertPtr make_certificate(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* common_name, bool ca) {
    CertPtr cert(X509_new(), &X509_free);
    X509_set_version(cert.get(), 2);
    // Eight random bytes give a random serial; clearing the top bit keeps the DER integer
    // positive.
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // Valid from one hour back to seven days ahead.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vexamoor tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    // With no issuer the issuer name is the certificate's own subject, so it is self-signed.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    add_extension(cert.get(), &v3, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    add_extension(cert.get(), &v3, NID_key_usage,
                  ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), &v3, NID_subject_key_identifier, "hash");
    // The authority key id is added only for an issued certificate, not for the self-signed CA.
    if (issuer) add_extension(cert.get(), &v3, NID_authority_key_identifier, "keyid:always");
    if (!ca) {
        add_extension(cert.get(), &v3, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), &v3, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    if (X509_sign(cert.get(), signer, EVP_sha256()) == 0) die("sign certificate");
    return cert;
}

// Copies the BIO's memory into a string and frees the BIO, taking ownership of it.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, size_t(n));
    BIO_free(bio);
    return out;
}

std::string cert_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    return bio_text(bio);
}

std::string key_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    return bio_text(bio);
}

// Loops because send may accept fewer bytes than asked; MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE, and any error or zero-byte send returns false.
bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority() {
    char tmpl[] = "/tmp/vexamoor-test-ca-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) die("temporary directory");
    dir_ = tmpl;
    KeyPtr ca_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    KeyPtr server_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!ca_key || !server_key) die("key generation");
    CertPtr ca = make_certificate(ca_key.get(), ca_key.get(), nullptr, "vexamoor test CA", true);
    CertPtr server = make_certificate(server_key.get(), ca_key.get(), ca.get(), "127.0.0.1", false);
    ca_pem_ = cert_pem(ca.get());
    server_cert_pem_ = cert_pem(server.get());
    server_key_pem_ = key_pem(server_key.get());
    ca_file_ = dir_ + "/ca.pem";
    std::ofstream(ca_file_) << ca_pem_;
}

TestCertificateAuthority::~TestCertificateAuthority() {
    ::unlink(ca_file_.c_str());
    ::rmdir(dir_.c_str());
}

struct TlsFront::Impl {
    SSL_CTX* ctx = nullptr;
    int listener = -1;
    int port = 0;
    int backend_port = 0;
    std::thread accept_thread;
    std::mutex mu;
    std::set<int> open;  // every connected socket, to cut them on stop
    std::vector<std::thread> threads;
    bool stopped = false;

    // Refuses new sockets once stopped, because stop's sweep over open has already run; the caller
    // must then close the socket itself.
    bool track(int fd) {
        std::lock_guard lk(mu);
        if (stopped) return false;
        open.insert(fd);
        return true;
    }
    // Erased under the lock before close, so stop never shuts down a descriptor number that has
    // already been reused elsewhere.
    void untrack_close(int fd) {
        if (fd < 0) return;
        {
            std::lock_guard lk(mu);
            open.erase(fd);
        }
        ::close(fd);
    }

    // Returns -1 when the backend refuses the connection.
    int connect_backend() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(backend_port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Copies bytes both ways until either side closes.
    void serve(int client) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, client);
        int backend = -1;
        // A failed handshake skips forwarding; the client is still freed and closed below.
        if (SSL_accept(ssl) == 1) {
            backend = connect_backend();
            if (backend >= 0 && track(backend)) {
                char buf[16 * 1024];
                pollfd fds[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
                while (true) {
                    fds[0].revents = fds[1].revents = 0;
                    // Bytes OpenSSL has already decrypted do not show on the socket, so poll only
                    // when nothing is pending, or it could block with data waiting.
                    if (SSL_pending(ssl) == 0 && ::poll(fds, 2, -1) < 0) break;
                    if (SSL_pending(ssl) > 0 || fds[0].revents) {
                        const int n = SSL_read(ssl, buf, sizeof buf);
                        if (n <= 0 || !write_all(backend, buf, size_t(n))) break;
                    }
                    if (fds[1].revents) {
                        // A backend hang-up shows as a zero-byte read and ends the relay.
                        const ssize_t n = ::read(backend, buf, sizeof buf);
                        if (n <= 0 || SSL_write(ssl, buf, int(n)) <= 0) break;
                    }
                }
                // Sends the TLS close_notify before the sockets are closed.
                SSL_shutdown(ssl);
            } else if (backend >= 0) {
                ::close(backend);
                backend = -1;
            }
        }
        SSL_free(ssl);
        // Both sockets leave the open set before closing; untrack_close ignores a backend of -1.
        untrack_close(backend);
        untrack_close(client);
    }

    void accept_loop() {
        while (true) {
            // Once stop shuts the listener down, accept fails and the loop exits; other failures
            // are retried.
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                std::lock_guard lk(mu);
                if (stopped) return;
                continue;
            }
            if (!track(fd)) {
                ::close(fd);
                return;
            }
            std::lock_guard lk(mu);
            // Threads are appended under the lock so stop can swap the list out safely.
            threads.emplace_back([this, fd] { serve(fd); });
        }
    }
};

TlsFront::TlsFront(const TestCertificateAuthority& ca, int backend_port) : impl_(std::make_unique<Impl>()) {
    // A peer that hangs up mid-write must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    impl_->backend_port = backend_port;
    impl_->ctx = SSL_CTX_new(TLS_server_method());
    BIO* cert_bio = BIO_new_mem_buf(ca.server_cert_pem().data(), int(ca.server_cert_pem().size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(ca.server_key_pem().data(), int(ca.server_key_pem().size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    // Any failure to parse or install the server certificate or key throws before a socket is
    // opened.
    if (!cert || !key || SSL_CTX_use_certificate(impl_->ctx, cert) != 1 || SSL_CTX_use_PrivateKey(impl_->ctx, key) != 1) {
        die("server certificate");
    }
    X509_free(cert);
    EVP_PKEY_free(key);

    impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding port 0 lets the kernel choose; getsockname then reads the chosen port back.
    socklen_t len = sizeof addr;
    if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listener, 64) != 0 ||
        ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        die("listen");
    }
    impl_->port = ntohs(addr.sin_port);
    // The accept thread starts last, after the port and context are fully set.
    impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

TlsFront::~TlsFront() {
    // Stopping first joins every thread that uses ctx before it is freed.
    stop();
    SSL_CTX_free(impl_->ctx);
}

void TlsFront::stop() {
    {
        std::lock_guard lk(impl_->mu);
        // A second stop returns at once.
        if (impl_->stopped) return;
        impl_->stopped = true;
        ::shutdown(impl_->listener, SHUT_RDWR);
        for (int fd : impl_->open) ::shutdown(fd, SHUT_RDWR);
    }
    // The accept thread is joined before the swap so no thread is added after the list is taken.
    if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lk(impl_->mu);
        threads.swap(impl_->threads);
    }
    for (auto& t : threads) t.join();
    ::close(impl_->listener);
}

int TlsFront::port() const { return impl_->port; }

std::string TlsFront::url(std::string_view target) const {
    // Uses the IP literal; the certificate's IP entry makes it verify.
    return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(target);
}

std::string TlsFront::wss_url(std::string_view target) const {
    return "wss://127.0.0.1:" + std::to_string(impl_->port) + std::string(target);
}

}  // namespace vexamoor::testsupport
