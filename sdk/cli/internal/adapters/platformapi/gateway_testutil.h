// Helpers shared by the gateway tests.
#pragma once

#include <atomic>

#include "ports/http.h"

namespace vexamoor::platformapi::testutil {

// An HTTP client that counts the requests it passes on.
struct CountingClient : ports::HTTPClient {
    ports::HTTPClient& inner;
    std::atomic<int> calls{0};
    explicit CountingClient(ports::HTTPClient& i) : inner(i) {}
    errs::Result<ports::HTTPResponse> Do(const ctx::Context& c, const ports::HTTPRequest& req) override {
        ++calls;
        return inner.Do(c, req);
    }
};

}  // namespace vexamoor::platformapi::testutil
