// Test support for HTTP handlers: a response writer that records what a
// handler answered.
#pragma once

#include <string>
#include <string_view>

#include "errs/result.h"
#include "ports/http_server.h"

namespace vexamoor::ports::testing {

// The first status written (200 once a body is), the headers and the body;
// whether the handler aborted the response.
class ResponseRecorder : public ResponseWriter {
public:
    Headers& Header() override { return header; }
    void WriteHeader(int s) override {
        if (status == 0) status = s;
    }
    errs::Status Write(std::string_view d) override {
        WriteHeader(200);
        body.append(d);
        return errs::ok();
    }
    errs::Status Flush() override { return errs::ok(); }
    void Abort() override { aborted = true; }

    Headers header;
    int status = 0;
    std::string body;
    bool aborted = false;
};

}  // namespace vexamoor::ports::testing
