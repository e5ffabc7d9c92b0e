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

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Removes the output at exit, in the process that made it only.
struct Publication {
    PublishedReleases releases;
    pid_t owner = ::getpid();
    ~Publication() {
        std::error_code ec;
        if (::getpid() == owner && !releases.dir.empty()) std::filesystem::remove_all(releases.dir, ec);
    }
};

}  // namespace

const PublishedReleases& published_releases(bool with_runtimes) {
    static Publication p = [with_runtimes] {
        Publication made;
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/vx-releases-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            made.releases.error = "no temporary directory for the test releases";
            return made;
        }
        made.releases.dir = tmpl;
        const char* src = std::getenv("VX_SOURCE_DIR");
        const std::string script = std::string(src ? src : ".") + "/sdk/cli/cmd/vexamoor/testdata/make_releases.py";
        const std::string out = tmpl + "/.key";
        const std::string cmd = "python3 '" + script + "' '" + tmpl + "'" + (with_runtimes ? " --runtimes" : "") +
                                " > '" + out + "'";
        if (std::system(cmd.c_str()) != 0) {
            made.releases.error = "make_releases.py failed";
            return made;
        }
        const std::string key = slurp(out);
        made.releases.key = key.substr(0, key.find('\n'));
        return made;
    }();
    return p.releases;
}

ReleaseOrigin::ReleaseOrigin(std::string root) : root_(std::move(root)), front_(ca(), server_.port()) {
    server_.fallback([this](Exchange& ex) {
        const std::string path = ex.request().path;
        if (path.rfind("/redirect/", 0) == 0) {
            ex.respond(302, {{"Location", "/good/" + path.substr(10)}});
            return;
        }
        if (path.find("..") != std::string::npos) {
            ex.respond(400);
            return;
        }
        const std::string file = root_ + path;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) {
            ex.respond(404, {{"Content-Type", "text/plain"}}, "not found");
            return;
        }
        ex.respond(200, {{"Content-Type", "application/octet-stream"}}, slurp(file));
    });
}

ReleaseOrigin::~ReleaseOrigin() {
    front_.stop();
    server_.stop();
}

TestCertificateAuthority& ReleaseOrigin::ca() {
    static auto* authority = new TestCertificateAuthority();
    return *authority;
}

std::string ReleaseOrigin::url(const std::string& variant) const { return front_.url("/" + variant + "/"); }

size_t ReleaseOrigin::requests() const { return server_.request_count(); }

}  // namespace vexamoor::testsupport
