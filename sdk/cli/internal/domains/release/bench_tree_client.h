// The HTTP client of the cache benchmarks: answers GET
// https://bench.invalid/<path> with the file <root>/<path> (404 when it is
// missing) and counts the requests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "ports/http.h"

namespace vexamoor::release::bench {

inline constexpr const char* kOrigin = "https://bench.invalid/";

class TreeClient final : public ports::HTTPClient {
public:
    explicit TreeClient(std::string root) : root_(std::move(root)) {}
    errs::Result<ports::HTTPResponse> Do(const ctx::Context&, const ports::HTTPRequest& req) override {
        ++requests;
        std::ifstream in(root_ + "/" + req.URL.substr(std::string(kOrigin).size()), std::ios::binary);
        ports::HTTPResponse r;
        if (!in) {
            r.StatusCode = 404;
            return r;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        r.StatusCode = 200;
        r.Body = ss.str();
        return r;
    }
    int requests = 0;

private:
    std::string root_;
};

}  // namespace vexamoor::release::bench
