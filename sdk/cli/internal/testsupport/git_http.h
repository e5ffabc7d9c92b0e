// Git repositories served over loopback HTTP by git's own http-backend (a
// small CGI bridge on the scripted HTTP server), optionally behind Basic
// authentication, for tests that clone and probe remotes with a real git.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/http_server.h"

namespace vexamoor::testsupport {

class GitHttpServer {
public:
    // Serves every repository below project_root (as "<url>/<name>").
    explicit GitHttpServer(std::string project_root);

    // "http://127.0.0.1:<port>/" followed by the repository's path.
    std::string url(std::string_view repository) const;
    // "http://127.0.0.1:<port>".
    std::string origin() const;
    // From now on every request needs these Basic credentials; a request
    // without them is answered 401.
    void require_basic(std::string user, std::string password);
    // Requests seen so far, with their Authorization headers.
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    void stop() { server_.stop(); }

private:
    struct Auth;
    std::shared_ptr<Auth> auth_;
    std::string root_;
    HttpServer server_;
};

// Answers one request with git's http-backend for the repositories below
// project_root, path_info naming the repository path below it ("/x.git/info/
// refs"). A non-empty remote_user is the authenticated user, which also lets
// git accept pushes.
void serve_git_backend(Exchange& ex, const std::string& project_root, const std::string& path_info,
                       const std::string& remote_user = "");

// The whole environment of this process as "NAME=value" texts.
std::vector<std::string> process_environment();

}  // namespace vexamoor::testsupport
