// Incremental gzip decoding of an answer body, so that the byte limit applies
// to decoded bytes as they come (a small body that inflates hugely stops at
// the limit instead of filling memory).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "errs/result.h"

namespace vexamoor::httpclient {

class GzipDecoder {
public:
    // Decoded bytes go to emit; an error from emit stops decoding and is returned.
    using Emit = std::function<errs::Status(std::string_view)>;

    GzipDecoder();
    ~GzipDecoder();
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    // Feeds wire bytes. A failure is either a header failure (header_failed()
    // then holds) or a failure of the compressed stream, or emit's own error.
    errs::Status feed(std::string_view wire, const Emit& emit);
    // Called at the end of the wire body: fails when the stream is incomplete.
    errs::Status finish();

    // Whether the last failure was in a gzip header (before any data).
    bool header_failed() const { return header_failed_; }
    // Whether any wire byte was fed.
    bool started() const { return started_; }

private:
    struct State;
    std::unique_ptr<State> s_;
    bool started_ = false;
    bool header_failed_ = false;
};

}  // namespace vexamoor::httpclient
