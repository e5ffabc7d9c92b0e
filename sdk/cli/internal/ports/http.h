// HTTP ports: one whole-body exchange, and file transfers under byte limits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "iox/io.h"

namespace vexamoor::ports {

// A multi-valued header map. Names compare case-insensitively; the order in
// which fields were added is kept.
class Headers {
public:
    void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
    // Replaces every field of that name with one.
    void set(const std::string& name, std::string value);
    void del(std::string_view name);
    // The first value, or "".
    std::string get(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;
    bool has(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

bool header_name_equal(std::string_view a, std::string_view b);
// Whether a header field can be sent as given: the name an HTTP token, the
// value free of carriage return, line feed and NUL.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

struct HTTPRequest {
    std::string Method = "GET";
    std::string URL;
    Headers Header;
    std::string Body;
    // Upper bound on the answer's body; the client's default applies below 1.
    int64_t MaxResponseBytes = 0;
    // The answer's body is not read: Do returns once the status line and the
    // header have arrived, with an empty Body, and drops the connection.
    bool HeaderOnly = false;
};

struct HTTPResponse {
    int StatusCode = 0;
    Headers Header;
    std::string Body;
};

class HTTPClient {
public:
    virtual ~HTTPClient() = default;
    virtual errs::Result<HTTPResponse> Do(const ctx::Context& c, const HTTPRequest& req) = 0;
};

// Receives the answer of a streamed exchange as it arrives. An error returned
// by either call stops the exchange, which then fails with it.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    virtual errs::Status Begin(int status, const Headers& header) = 0;
    virtual errs::Status Data(std::string_view bytes) = 0;
};

struct StreamedRequest {
    std::string Method = "GET";
    std::string URL;
    Headers Header;
    // Read while the request is sent, to its end; none sends no body.
    iox::Reader* Body = nullptr;
    // The body's length when known; -1 sends it in chunks.
    int64_t ContentLength = -1;
};

// The failure of a request that could not be built (its URL, method or a
// header field): nothing was sent. Its text is the cause's.
errs::Error NewRequestBuildError(errs::Error cause);
bool IsRequestBuildError(const errs::Error& err);

// One exchange with the request body and the answer streamed, so that
// neither is held whole.
class StreamingHTTPClient {
public:
    virtual ~StreamingHTTPClient() = default;
    virtual errs::Status Stream(const ctx::Context& c, const StreamedRequest& req, ResponseSink& sink) = 0;
};

class FileTransfer {
public:
    virtual ~FileTransfer() = default;
    virtual errs::Result<int64_t> Download(const ctx::Context& c, const std::string& url,
                                           const std::string& destination, int64_t limit) = 0;
    virtual errs::Result<int64_t> DownloadTo(const ctx::Context& c, const std::string& url, iox::Writer& out,
                                             int64_t limit) = 0;
    virtual errs::Result<int64_t> SourceSize(const std::string& path, int64_t limit) = 0;
    virtual errs::Result<int64_t> Upload(const ctx::Context& c, const std::string& url,
                                         const std::string& content_type, const std::string& source,
                                         int64_t limit) = 0;
};

}  // namespace vexamoor::ports
