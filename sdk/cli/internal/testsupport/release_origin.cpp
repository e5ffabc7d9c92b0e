// Publishing the test releases once and serving them over TLS.
#include "testsupport/release_origin.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vexamoor::testsupport {
namespace {

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, since
// nothing is copied from its buffer.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the generator; removes its output at exit, in the process that made it only.
class Publication {
public:
    explicit Publication(bool with_runtimes) {
        const char* t = std::getenv("TMPDIR");
        // TMPDIR is used only when set and non-empty, otherwise /tmp; mkdtemp overwrites the six
        // X's inside tmpl's own buffer, so tmpl then names the created directory.
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/vx-releases-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            releases.error = "no temporary directory for the test releases";
            return;
        }
        releases.dir = tmpl;
        const char* src = std::getenv("VX_SOURCE_DIR");
        const std::string script = std::string(src ? src : ".") + "/sdk/cli/cmd/vexamoor/testdata/make_releases.py";
        const std::string out = tmpl + "/.key";
        // The generator's standard output goes to DIR/.key and only its first line becomes the
        // key: output "abc\nxyz" gives "abc", and output with no newline is kept whole because
        // find returns npos.
        const std::string cmd = "python3 '" + script + "' '" + tmpl + "'" + (with_runtimes ? " --runtimes" : "") +
                                " > '" + out + "'";
        // On failure the key stays empty but dir stays set, so the destructor still removes
        // whatever was created.
        if (std::system(cmd.c_str()) != 0) {
            releases.error = "make_releases.py failed";
            return;
        }
        const std::string key = slurp(out);
        releases.key = key.substr(0, key.find('\n'));
    }
    ~Publication() {
        std::error_code ec;
        // A forked child inherits this static but has another pid, so only the creating process
        // deletes the directory.
        if (::getpid() == owner_ && !releases.dir.empty()) std::filesystem::remove_all(releases.dir, ec);
    }
    Publication(const Publication&) = delete;
    Publication& operator=(const Publication&) = delete;

    PublishedReleases releases;

private:
    pid_t owner_ = ::getpid();
};

}  // namespace

const PublishedReleases& published_releases(bool with_runtimes) {
    // A function-local static, so the generator runs on the first call only and later
    // with_runtimes values are ignored.
    static Publication p(with_runtimes);
    return p.releases;
}

// Members are initialised in declaration order (root_, server_, front_), so server_.port() is
// ready when front_ is built.
ReleaseOrigin::ReleaseOrigin(std::string root) : root_(std::move(root)), front_(ca(), server_.port()) {
    server_.fallback([this](Exchange& ex) {
        const std::string path = ex.request().path;
        // "/redirect/" is 10 characters, so "/redirect/a/b" answers with Location "/good/a/b".
        if (path.rfind("/redirect/", 0) == 0) {
            ex.respond(302, {{"Location", "/good/" + path.substr(10)}});
            return;
        }
        // Any ".." anywhere in the path is refused before the path is joined to root_.
        if (path.find("..") != std::string::npos) {
            ex.respond(400);
            return;
        }
        const std::string file = root_ + path;
        std::error_code ec;
        // Directories and other non-regular entries get the same 404 as absent files.
        if (!std::filesystem::is_regular_file(file, ec)) {
            ex.respond(404, {{"Content-Type", "text/plain"}}, "not found");
            return;
        }
        ex.respond(200, {{"Content-Type", "application/octet-stream"}}, slurp(file));
    });
}

ReleaseOrigin::~ReleaseOrigin() {
    // The front stops first, so its forwarding threads end before the backend they connect to.
    front_.stop();
    server_.stop();
}

TestCertificateAuthority& ReleaseOrigin::ca() {
    // Allocated once and never deleted, so the authority and its CA file outlive static
    // destruction.
    static auto* authority = new TestCertificateAuthority();
    return *authority;
}

std::string ReleaseOrigin::url(const std::string& variant) const { return front_.url("/" + variant + "/"); }

size_t ReleaseOrigin::requests() const { return server_.request_count(); }

}  // namespace vexamoor::testsupport
