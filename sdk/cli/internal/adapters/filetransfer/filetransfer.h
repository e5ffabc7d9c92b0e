// File transfers to and from the short-lived URLs the platform issues for
// lake files: upload source checks, PUT uploads streamed from the file, and
// downloads streamed to disk under a byte limit, either replacing a local
// file atomically or staged on disk before reaching a writer.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "adapters/httpclient/client.h"
#include "ports/http.h"

namespace vexamoor::filetransfer {

class Client final : public ports::FileTransfer {
public:
    // timeout bounds each transfer; redirects stay on the same scheme and host.
    explicit Client(std::chrono::milliseconds timeout);

    errs::Result<int64_t> Download(const ctx::Context& c, const std::string& url, const std::string& destination,
                                   int64_t limit) override;
    errs::Result<int64_t> DownloadTo(const ctx::Context& c, const std::string& url, iox::Writer& out,
                                     int64_t limit) override;
    errs::Result<int64_t> SourceSize(const std::string& path, int64_t limit) override;
    errs::Result<int64_t> Upload(const ctx::Context& c, const std::string& url, const std::string& content_type,
                                 const std::string& source, int64_t limit) override;

private:
    errs::Result<int64_t> fetch(const ctx::Context& c, const std::string& url, iox::Writer& out, int64_t limit);

    std::unique_ptr<httpclient::Client> http_;
};

std::unique_ptr<Client> New(std::chrono::milliseconds timeout);

// The failure for a URL that is not an absolute http(s) URL with a host and
// without user information or fragment; null when the URL is acceptable.
errs::Error validate_url(const std::string& url);

}  // namespace vexamoor::filetransfer
