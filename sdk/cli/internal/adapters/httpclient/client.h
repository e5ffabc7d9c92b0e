// HTTP client over libcurl (loaded on first use): one whole-body exchange per
// call with the user agent, same-host redirects, gzip decoding and a byte
// limit on the decoded body. The streaming exchange underneath also serves
// file transfers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ctx/context.h"
#include "errs/result.h"
#include "iox/io.h"
#include "ports/http.h"

namespace vexamoor::httpclient {

// The answer limit when a request gives none (16 MiB).
inline constexpr int64_t kDefaultMaxResponseBytes = 16 * 1024 * 1024;
// At most this many requests make up one exchange (so at most 9 redirects).
inline constexpr int kMaxRequestsPerExchange = 10;

enum class RedirectPolicy { SameHost, Never };

struct Config {
    std::string user_agent;
    std::string ca_file;  // an extra CA certificate file to trust for https
    errs::Error initialization_error;
};

using Option = std::function<void(Config&)>;

// Sets the user agent; an unusable value makes every Do fail before sending.
Option WithUserAgent(std::string value);
// Trusts the CA certificates in a PEM file as well as the system's (used by
// test builds that talk to a loopback origin with a per-run CA).
Option WithCAFile(std::string path);
// 1 to 256 bytes, each printable ASCII (0x20 to 0x7E).
bool valid_user_agent(std::string_view value);

// Whether err says the request could not be built (its URL, method or a
// header field): nothing was sent.
bool is_build_error(const errs::Error& err);

// The user agent text of a release version ("dev" when empty).
std::string user_agent_for(std::string_view release_version);

// Starts loading the HTTP library on a thread of its own, for a caller that
// knows a request follows a slow step (a keyring read): the load overlaps that
// step instead of following it. The first request waits for it as usual.
void PreloadLibrary();
// Waits until the preload's thread has ended (at once when none was started).
// The process calls it before it exits: a thread still inside the libraries'
// initialisation, or holding their per-thread state, would race their
// exit-time cleanup.
void WaitForPreload();
// The preload thread's name, as /proc shows it.
inline constexpr const char* kPreloadThreadName = "vx-http-preload";

// Receives the final answer of a streaming exchange. Returning an error from
// either call stops the exchange; Exchange then returns that error unchanged.
class Sink {
public:
    virtual ~Sink() = default;
    // The status and headers of the answer that is returned (after redirects;
    // gzip framing headers removed when the body is decoded).
    virtual errs::Status begin(int status, const ports::Headers& headers) = 0;
    // A piece of the decoded body.
    virtual errs::Status data(std::string_view bytes) = 0;
};

// A request body read from an open file, for uploads.
struct FileBody {
    int fd = -1;
    int64_t size = 0;
};

struct StreamRequest {
    std::string method = "GET";
    std::string url;
    ports::Headers headers;
    std::string_view body;  // must outlive the exchange
    const FileBody* file = nullptr;  // used in place of body when set
    // Read as the request is sent, in place of body when set; with a
    // length below 0 it goes out in chunks. Such a body cannot be sent
    // again, so an exchange with it follows no redirect.
    iox::Reader* reader = nullptr;
    int64_t reader_length = -1;
};

class Client final : public ports::HTTPClient, public ports::StreamingHTTPClient {
public:
    // timeout bounds the whole exchange (zero: no bound of its own).
    Client(std::chrono::milliseconds timeout, RedirectPolicy policy, std::vector<Option> options = {});
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    errs::Result<ports::HTTPResponse> Do(const ctx::Context& c, const ports::HTTPRequest& req) override;

    // The streaming exchange: errors are the same texts as Do's; an error
    // returned by the sink comes back unchanged.
    errs::Status Exchange(const ctx::Context& c, const StreamRequest& req, Sink& sink);
    // The exchange through the port; a request that cannot be built fails
    // with ports::NewRequestBuildError.
    errs::Status Stream(const ctx::Context& c, const ports::StreamedRequest& req, ports::ResponseSink& sink) override;

    const std::string& user_agent() const { return config_.user_agent; }
    std::chrono::milliseconds timeout() const { return timeout_; }

    struct Pool;

private:
    std::chrono::milliseconds timeout_;
    RedirectPolicy policy_;
    Config config_;
    std::unique_ptr<Pool> pool_;
};

// A client that follows same-host redirects.
std::unique_ptr<Client> New(std::chrono::milliseconds timeout, std::vector<Option> options = {});
// A client that never follows a redirect.
std::unique_ptr<Client> NewNoRedirect(std::chrono::milliseconds timeout, std::vector<Option> options = {});

// The three clients of the platform: the REST API (30 s), lake queries (query
// timeout + 5 s) and ask (ask timeout + 5 s), all with same-host redirects and
// the user agent.
struct PlatformClients {
    std::unique_ptr<Client> api;
    std::unique_ptr<Client> query;
    std::unique_ptr<Client> ask;
};
PlatformClients NewPlatformClients(const std::string& user_agent, std::chrono::milliseconds query_timeout,
                                   std::chrono::milliseconds ask_timeout);

}  // namespace vexamoor::httpclient
