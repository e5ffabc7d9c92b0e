// The signed test releases that sdk/cli/cmd/vexamoor/testdata/make_releases.py
// publishes, made once per test program, and an origin serving them over TLS
// on 127.0.0.1: /<variant>/<release path>; paths under /redirect/ answer with
// a redirect to the same file of the good release.
#pragma once

#include <string>

#include "testsupport/http_server.h"
#include "testsupport/tls.h"

namespace vexamoor::testsupport {

struct PublishedReleases {
    std::string dir;  // the generator's output directory
    std::string key;  // the public key in base64; empty when the generator failed
    std::string error;
};

// Runs the generator on first use (with_runtimes adds the Function execution
// runtime and its hostile variants; the first call decides) and removes its
// output when the program that made it exits.
const PublishedReleases& published_releases(bool with_runtimes);

class ReleaseOrigin {
public:
    explicit ReleaseOrigin(std::string root);
    ~ReleaseOrigin();
    ReleaseOrigin(const ReleaseOrigin&) = delete;
    ReleaseOrigin& operator=(const ReleaseOrigin&) = delete;

    // The authority of every origin of the program; its CA file stays.
    static TestCertificateAuthority& ca();
    std::string url(const std::string& variant) const;
    size_t requests() const;

private:
    std::string root_;
    HttpServer server_;
    TlsFront front_;
};

}  // namespace vexamoor::testsupport
