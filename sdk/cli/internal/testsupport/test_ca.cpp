#include "testsupport/test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace vexamoor::testsupport {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for key, named cn, signed by issuer_key (issuer null: self-signed).
Cert make_cert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // Version value 2 means X.509 v3, which is what allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one hour back, so a client whose clock is slightly behind still accepts it, until
    // one day ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // With no issuer the certificate signs itself: its issuer name is its own subject and its
    // authority key id points at its own key.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    }
    // Signed with issuer_key, or with the certificate's own key when no issuer key is given.
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
    return cert;
}

template <class Write>
std::string pem(Write&& write) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr && write(bio), "PEM");
    char* data = nullptr;
    // The pointer refers into the BIO's buffer, so the string copies it before the BIO is freed.
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, size_t(n));
    BIO_free(bio);
    return out;
}

}  // namespace

TestCA::TestCA() {
    Key ca_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    check(ca_key && server_key, "keys");
    // The serials are fixed: 1 for the CA, 2 for the server certificate.
    Cert ca = make_cert(ca_key.get(), "vexamoor test CA", 1, nullptr, nullptr, true);
    Cert server = make_cert(server_key.get(), "localhost", 2, ca.get(), ca_key.get(), false);
    const std::string ca_pem = pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()) == 1; });
    server_cert_ = pem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()) == 1; });
    server_key_ = pem([&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    // mkdtemp replaces the X's in this array in place; the result is both the directory kept for
    // removal and the base of ca.pem.
    char tmpl[] = "/tmp/vexamoor-test-ca-XXXXXX";
    check(::mkdtemp(tmpl) != nullptr, "temporary directory");
    dir_ = tmpl;
    ca_file_ = dir_ + "/ca.pem";
    std::ofstream(ca_file_) << ca_pem;
}

// The file goes first because rmdir only removes an empty directory.
TestCA::~TestCA() {
    std::remove(ca_file_.c_str());
    ::rmdir(dir_.c_str());
}

}  // namespace vexamoor::testsupport
