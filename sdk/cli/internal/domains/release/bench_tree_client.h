// The HTTP client of the cache benchmarks: answers GET
// https://bench.invalid/<path> with the file <root>/<path> (404 when it is
// missing) and counts the requests.
#pragma once

#include <fstream>
#include <string>

#include "ports/http.h"

namespace vexamoor::release::bench {

inline constexpr const char* kOrigin = "https://bench.invalid/";

class TreeClient final : public ports::HTTPClient {
public:
    explicit TreeClient(std::string root) : root_(std::move(root)) {}
    errs::Result<ports::HTTPResponse> Do(const ctx::Context&, const ports::HTTPRequest& req) override {
        ++requests;
        std::ifstream in(root_ + "/" + req.URL.substr(std::string(kOrigin).size()), std::ios::binary | std::ios::ate);
        ports::HTTPResponse r;
        if (!in) {
            r.StatusCode = 404;
            return r;
        }
        // Read once into a body of the file's size: the peak memory of an
        // acquisition is then the body and what is made of it, not copies.
        r.Body.resize(size_t(in.tellg()));
        in.seekg(0);
        in.read(r.Body.data(), std::streamsize(r.Body.size()));
        r.StatusCode = in ? 200 : 500;
        return r;
    }
    int requests = 0;

private:
    std::string root_;
};

}  // namespace vexamoor::release::bench
