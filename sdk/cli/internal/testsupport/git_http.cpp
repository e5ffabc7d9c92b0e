/*
 * Bridges HTTP requests to git's http-backend CGI program. The GitHttpServer constructor installs
 * a fallback handler on its HttpServer; the handler checks the optional Basic credential and
 * passes every request to serve_git_backend. That function turns the recorded request into CGI
 * environment variables and stdin, runs git once per request, and parses the CGI header block into
 * a status and headers before relaying the body. The expected Authorization value lives in a
 * mutex-guarded Auth shared by the server object and its handler, so require_basic can change it
 * while connection threads read it.
 */
#include "testsupport/git_http.h"

#include <mutex>

#include "adapters/process/process.h"

extern char** environ;

namespace vexamoor::testsupport {

// Held through a shared_ptr so the handler lambda, which runs on connection threads, keeps its own
// reference to the credential.
struct GitHttpServer::Auth {
    std::mutex mu;
    std::string expected;  // the whole Authorization value; empty: none needed
};

namespace {

// Maps a header name to its CGI variable name, e.g. "Git-Protocol" becomes "HTTP_GIT_PROTOCOL".
std::string upper_cgi(std::string_view header) {
    std::string out = "HTTP_";
    for (char ch : header) out += ch == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

}  // namespace

// Runs git http-backend for one request and relays its CGI answer.
void serve_git_backend(Exchange& ex, const std::string& root, const std::string& path_info,
                       const std::string& remote_user) {
    const RecordedRequest& req = ex.request();
    ports::ProcessRequest p;
    p.Executable = "git";
    p.Args = {"http-backend"};
    // Starts from this process's own environment, and the CGI variables are appended after it.
    p.Env = process_environment();
    const size_t q = req.target.find('?');
    p.Env.push_back("GIT_PROJECT_ROOT=" + root);
    p.Env.push_back("GIT_HTTP_EXPORT_ALL=1");
    p.Env.push_back("REQUEST_METHOD=" + req.method);
    p.Env.push_back("PATH_INFO=" + path_info);
    if (!remote_user.empty()) p.Env.push_back("REMOTE_USER=" + remote_user);
    // Everything after the first "?" of the raw target, e.g.
    // "/x.git/info/refs?service=git-upload-pack" gives "service=git-upload-pack"; no "?" gives an
    // empty query.
    p.Env.push_back("QUERY_STRING=" + (q == std::string::npos ? std::string() : req.target.substr(q + 1)));
    p.Env.push_back("CONTENT_LENGTH=" + std::to_string(req.body.size()));
    p.Env.push_back("REMOTE_ADDR=127.0.0.1");
    for (const auto& [name, value] : req.headers) {
        std::string lower;
        for (char ch : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Content type and length have their own CGI variables rather than HTTP_ ones. The length
        // comes from the body actually read, and Authorization is never passed on to git.
        if (lower == "content-type") {
            p.Env.push_back("CONTENT_TYPE=" + value);
        } else if (lower != "authorization" && lower != "content-length") {
            p.Env.push_back(upper_cgi(name) + "=" + value);
        }
    }
    p.Stdin = req.body;
    process::OS os;
    auto r = os.Run(ctx::Context::background(), p);
    // A failed launch or a nonzero exit becomes a 500 whose body is git's stderr or the launch
    // error.
    if (!r.ok() || r->ExitCode != 0) {
        ex.respond(500, {}, r.ok() ? r->Stderr : errs::text(r.error()));
        return;
    }
    const std::string& out = r->Stdout;
    // The CGI header block ends at the first blank line. CRLF framing is tried first, then bare
    // LF, and sep is the length of the separator that is skipped before the body.
    size_t end = out.find("\r\n\r\n");
    size_t sep = 4;
    if (end == std::string::npos) {
        end = out.find("\n\n");
        sep = 2;
    }
    if (end == std::string::npos) {
        ex.respond(502, {}, "malformed CGI answer");
        return;
    }
    int status = 200;
    HeaderList headers;
    size_t i = 0;
    while (i < end) {
        size_t j = out.find('\n', i);
        // A line's end is clipped to the end of the header block, so the last header before the
        // blank line is still read.
        if (j == std::string::npos || j > end) j = end;
        std::string line = out.substr(i, j - i);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        i = j + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        // CGI's "Status: 404 Not Found" sets the HTTP status from its leading number, because stoi
        // stops at the space; every other header line is relayed, and lines without a colon are
        // skipped.
        if (name == "Status") {
            status = std::stoi(value);
        } else {
            headers.emplace_back(std::move(name), std::move(value));
        }
    }
    ex.respond(status, headers, std::string_view(out).substr(end + sep));
}

GitHttpServer::GitHttpServer(std::string project_root)
    : auth_(std::make_shared<Auth>()), root_(std::move(project_root)) {
    // The lambda captures copies of the Auth pointer and the root, not this.
    server_.fallback([auth = auth_, root = root_](Exchange& ex) {
        std::string expected;
        {
            std::lock_guard lock(auth->mu);
            expected = auth->expected;
        }
        // With no credential required, every request passes; otherwise the header must equal the
        // whole "Basic ..." value byte for byte.
        if (!expected.empty() && ex.request().header("Authorization") != expected) {
            ex.respond(401, {{"WWW-Authenticate", "Basic realm=\"vexamoor test\""}}, "authentication required\n");
            return;
        }
        // No remote_user is given here, so git sees no authenticated user.
        serve_git_backend(ex, root, ex.request().path);
    });
}

std::string GitHttpServer::url(std::string_view repository) const { return server_.url("/" + std::string(repository)); }

std::string GitHttpServer::origin() const { return server_.url(); }

void GitHttpServer::require_basic(std::string user, std::string password) {
    std::lock_guard lock(auth_->mu);
    // For example, user "u" and password "p" give "Basic dTpw".
    auth_->expected = "Basic " + base64(user + ":" + password);
}

std::vector<std::string> process_environment() {
    std::vector<std::string> out;
    // Copies each environ entry as it is, up to the terminating null; a null environ gives an
    // empty list.
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

}  // namespace vexamoor::testsupport
