// Routes HTTP requests to handlers by method and path pattern. A pattern is
// "[METHOD ]PATH": "{name}" matches one path segment, a final "{name...}"
// the rest of the path, a trailing "/" every path below it and "{$}" after
// it only the path itself. The most specific matching pattern wins; a GET
// pattern also answers HEAD. The router's own answers: 301 to the cleaned
// path ("." and ".." elements, repeated slashes), 301 to the path with a
// trailing slash when only that is routed, 405 with "Allow" when the path
// is routed for other methods only, and 404 "404 page not found".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "ports/http_server.h"

namespace vexamoor::httprouter {

class Router {
public:
    // Fails for a malformed pattern or one registered already.
    errs::Status Handle(std::string_view pattern, ports::HTTPHandler handler);
    // Answers one request; sets the request's path values.
    void Serve(const ctx::Context& c, ports::ServerRequest& req, ports::ResponseWriter& w) const;

    struct Route;

private:
    std::vector<std::shared_ptr<const Route>> routes_;
};

// The path with "." and ".." resolved and repeated slashes collapsed,
// starting with "/" and keeping a trailing slash.
std::string clean_path(std::string_view path);

// The plain-text answer a handler gives with a status and a message.
void write_text(ports::ResponseWriter& w, int status, std::string_view text);

}  // namespace vexamoor::httprouter
