/*
 * Runs HTTP exchanges over libcurl's multi interface, each on an easy/multi handle pair that a
 * per-client pool lends out; every return after the pair is taken hands it back. Exchange checks
 * the method, headers and URL, then loops once per request. Each pass builds the header list and
 * options, runs the transfer while polling the context and the deadline, and lets libcurl
 * callbacks fill a Hop with the status, the headers, body pieces for the Sink and any failures.
 * Same-origin redirects are chosen in the header callback and followed by the loop. Do and Stream
 * turn port requests into Exchange calls through BodySink, which collects the body under a limit,
 * and PortSink, which forwards to the port's sink.
 */
#include "adapters/httpclient/client.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "adapters/httpclient/curl_api.h"
#include "adapters/httpclient/gzip_decoder.h"
#include "errs/syserr.h"
#include "ports/failure.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::httpclient {
namespace {

using Clock = std::chrono::steady_clock;

// A body of a redirect that is followed is read and dropped up to this size;
// beyond it the hop is cut short (the redirect is still followed).
constexpr int64_t kMaxDiscardedRedirectBody = 64 * 1024;

// Both checks defer to the ports rules, so names and values are judged the same way here as in the
// ports layer.
bool is_token(std::string_view s) { return ports::valid_header_name(s); }

bool valid_header_value(std::string_view v) { return ports::valid_header_value(v); }

// Strips only space, tab, CR and LF from both ends and keeps inner whitespace: "  gzip\r\n" gives
// "gzip", and an all-whitespace input gives "".
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

// The parts of a URL that the redirect rule and the proxy choice look at.
struct UrlParts {
    std::string url;  // normalised full URL
    std::string scheme;
    std::string host;
    std::string port;  // explicit port only
};

// Returns "" when the part is absent or libcurl fails, so a caller cannot tell the two apart; the
// libcurl-allocated text is copied and then freed.
std::string url_part(const CurlApi& api, CURLU* u, CURLUPart part) {
    char* out = nullptr;
    if (api.url_get(u, part, &out, 0) != CURLUE_OK || !out) return {};
    std::string s(out);
    api.free(out);
    return s;
}

// Parses url; when base is given, url may be relative to it.
std::optional<UrlParts> parse_url(const CurlApi& api, const std::string& url, const std::string* base) {
    // Each call makes and frees its own CURLU handle, so parsing shares no state between calls.
    CURLU* u = api.url();
    if (!u) return std::nullopt;
    std::optional<UrlParts> out;
    // A URL given by the caller is sent as written: its path keeps any "."
    // and ".." segments. A redirect target is resolved against its base.
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | (base ? 0u : unsigned(CURLU_PATH_AS_IS));
    bool ok = true;
    if (base) ok = api.url_set(u, CURLUPART_URL, base->c_str(), flags) == CURLUE_OK;
    if (ok) ok = api.url_set(u, CURLUPART_URL, url.c_str(), flags) == CURLUE_OK;
    if (ok) {
        UrlParts p;
        p.url = url_part(api, u, CURLUPART_URL);
        p.scheme = text::ascii_lower(url_part(api, u, CURLUPART_SCHEME));
        p.host = url_part(api, u, CURLUPART_HOST);
        p.port = url_part(api, u, CURLUPART_PORT);
        out = std::move(p);
    }
    // Reached on success and failure alike; on failure out stays empty.
    api.url_cleanup(u);
    return out;
}

bool same_origin(const UrlParts& a, const UrlParts& b) {
    return text::ascii_lower(a.scheme) == text::ascii_lower(b.scheme) &&
           text::ascii_lower(a.host) == text::ascii_lower(b.host) && a.port == b.port;
}

// An unset variable and an empty one both give "".
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool is_loopback_host(std::string_view host) {
    std::string h = text::ascii_lower(host);
    if (!h.empty() && h.front() == '[') h = h.substr(1, h.size() - 2);
    return h == "localhost" || h.ends_with(".localhost") || h == "::1" || h.starts_with("127.");
}

// The pair stays together for its whole life and is reused as a unit through Pool.
struct Handle {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
};

// Everything one request of an exchange (one hop) needs and collects.
struct Hop {
    const CurlApi* api = nullptr;
    CURL* easy = nullptr;
    Sink* sink = nullptr;
    RedirectPolicy policy = RedirectPolicy::Never;
    int request_number = 1;  // 1 for the first request of the exchange
    const UrlParts* url = nullptr;

    // Answer.
    int status = 0;
    ports::Headers headers;
    bool headers_done = false;
    // Set by on_headers_complete when a redirect is taken; from then on write_cb drops the body
    // instead of passing it to the sink.
    bool follow = false;
    std::string next_url;
    bool gzip = false;
    GzipDecoder decoder;
    // Bytes of a redirect body dropped so far, checked against kMaxDiscardedRedirectBody.
    int64_t discarded = 0;

    // Failures noticed inside callbacks.
    errs::Error sink_error;
    errs::Error decode_error;
    errs::Error read_error;
    errs::Error upload_error;

    // Upload from a file.
    const FileBody* file = nullptr;
    // Bytes handed to libcurl so far; for a file it is compared with the declared size to find the
    // end.
    int64_t sent = 0;
    // Upload from a reader.
    iox::Reader* reader = nullptr;
};

// 300 and 304 are not in the set, so such answers reach the sink as final answers.
bool is_redirect_status(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// Called once the final header block of an answer is complete.
bool on_headers_complete(Hop& h) {
    if (h.policy == RedirectPolicy::SameHost && is_redirect_status(h.status) &&
        h.request_number < kMaxRequestsPerExchange) {
        std::string loc = h.headers.get("Location");
        if (!loc.empty()) {
            auto next = parse_url(*h.api, loc, &h.url->url);
            if (next && same_origin(*next, *h.url)) {
                h.follow = true;
                h.next_url = next->url;
                return true;
            }
        }
    }
    // Only an exact "gzip", after trimming and lowercasing, is decoded; "gzip, br" or "x-gzip"
    // pass through undecoded with their headers kept. Content-Length goes too, since it counts the
    // compressed bytes.
    std::string enc = text::ascii_lower(trim(h.headers.get("Content-Encoding")));
    if (enc == "gzip") {
        h.gzip = true;
        h.headers.del("Content-Encoding");
        h.headers.del("Content-Length");
    }
    auto st = h.sink->begin(h.status, h.headers);
    if (!st.ok()) {
        h.sink_error = st.error();
        return false;
    }
    return true;
}

// libcurl calls this once per header line, including every status line; returning anything other
// than len aborts the transfer.
size_t header_cb(char* data, size_t size, size_t n, void* userp) {
    Hop& h = *static_cast<Hop*>(userp);
    const size_t len = size * n;
    std::string_view line(data, len);
    // "HTTP/1.1 204 No Content" has its space at 8 and digits "204", giving 204; "HTTP/2 200"
    // parses the same way. A line with no space leaves status 0.
    if (line.starts_with("HTTP/")) {
        // A new answer begins (an interim 1xx answer may have come first).
        h.headers = ports::Headers{};
        h.status = 0;
        size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            int code = 0;
            size_t i = sp + 1;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9') code = code * 10 + (line[i++] - '0');
            h.status = code;
        }
        return len;
    }
    std::string_view t = line;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
    if (t.empty()) {
        // A blank line ends a header block. A 1xx other than 101 is interim, so the next status
        // line resets the headers; 101 counts as final.
        if (h.status >= 100 && h.status < 200 && h.status != 101) return len;  // interim answer
        if (h.headers_done) return len;  // trailers
        h.headers_done = true;
        return on_headers_complete(h) ? len : 0;
    }
    if (h.headers_done) return len;  // trailer fields are not returned
    // Headers has no in-place edit, so every field of the last name is deleted, the earlier ones
    // of that name are added back in order, and the last is added back with the continuation
    // joined by a space: "X: a" then " b" gives "X: a b".
    if ((t.front() == ' ' || t.front() == '\t') && !h.headers.fields().empty()) {
        // A folded continuation line.
        auto fields = h.headers.fields();
        auto last = fields.back();
        h.headers.del(last.first);
        for (size_t i = 0; i + 1 < fields.size(); ++i) {
            if (ports::header_name_equal(fields[i].first, last.first)) h.headers.add(fields[i].first, fields[i].second);
        }
        h.headers.add(last.first, last.second + " " + trim(t));
        return len;
    }
    size_t colon = t.find(':');
    // A line with no colon is dropped without failing the transfer.
    if (colon == std::string_view::npos) return len;
    h.headers.add(std::string(t.substr(0, colon)), trim(t.substr(colon + 1)));
    return len;
}

size_t write_cb(char* data, size_t size, size_t n, void* userp) {
    Hop& h = *static_cast<Hop*>(userp);
    const size_t len = size * n;
    std::string_view bytes(data, len);
    // Bytes that come before the final header block are accepted and dropped.
    if (!h.headers_done) return len;
    if (h.follow) {
        h.discarded += static_cast<int64_t>(len);
        // Once the total passes the cap, returning 0 aborts the transfer; Exchange treats that
        // abort as cut_redirect and still follows. For example, 40 KiB and then a 30 KiB piece
        // makes 70 KiB, which is over 64 KiB.
        return h.discarded > kMaxDiscardedRedirectBody ? 0 : len;
    }
    if (h.gzip) {
        // The decoder calls the lambda for each decoded piece; recording the sink's error there
        // separates a sink refusal from a decoding failure.
        auto st = h.decoder.feed(bytes, [&](std::string_view out) {
            auto s = h.sink->data(out);
            if (!s.ok()) h.sink_error = s.error();
            return s;
        });
        if (!st.ok()) {
            // A sink error wins. Otherwise header_failed tells a bad gzip header, reported as a
            // decode error, from a failure later in the stream, reported as a read error.
            if (h.sink_error) return 0;
            if (h.decoder.header_failed()) {
                h.decode_error = st.error();
            } else {
                h.read_error = st.error();
            }
            return 0;
        }
        return len;
    }
    auto st = h.sink->data(bytes);
    if (!st.ok()) {
        h.sink_error = st.error();
        return 0;
    }
    return len;
}

// Reads from the file's current offset and never asks for more than the declared size leaves;
// returning 0 once size bytes are sent tells libcurl the body has ended. EINTR is retried.
size_t read_cb(char* buf, size_t size, size_t n, void* userp) {
    Hop& h = *static_cast<Hop*>(userp);
    const FileBody& f = *h.file;
    int64_t want = std::min<int64_t>(static_cast<int64_t>(size * n), f.size - h.sent);
    if (want <= 0) return 0;
    ssize_t got;
    do {
        got = ::read(f.fd, buf, static_cast<size_t>(want));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        h.upload_error = errs::wrap_prefix("read request body", errs::last_sys());
        return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
        h.upload_error = errs::make("request body is shorter than its declared length");
        return CURL_READFUNC_ABORT;
    }
    h.sent += got;
    // After the last declared byte, one more byte is probed; if the file has more, the upload
    // aborts rather than sending a truncated body. The probe moves the offset, which the next hop
    // rewinds.
    if (h.sent == f.size) {
        char extra;
        ssize_t more;
        do {
            more = ::read(f.fd, &extra, 1);
        } while (more < 0 && errno == EINTR);
        if (more > 0) {
            h.upload_error = errs::make("request body is longer than its declared length");
            return CURL_READFUNC_ABORT;
        }
    }
    return static_cast<size_t>(got);
}

// The reader's count is returned as is, so a read of 0 ends the body for libcurl.
size_t reader_cb(char* buf, size_t size, size_t n, void* userp) {
    Hop& h = *static_cast<Hop*>(userp);
    auto got = h.reader->read(buf, size * n);
    if (!got.ok()) {
        h.upload_error = errs::wrap_prefix("read request body", got.error());
        return CURL_READFUNC_ABORT;
    }
    h.sent += static_cast<int64_t>(*got);
    return *got;
}

// Marks failures found before anything was sent; is_build_error detects them by type through
// errs::as.
class BuildError final : public errs::ErrorBase {
public:
    explicit BuildError(errs::Error cause) : cause_(std::move(cause)) {}
    std::string message() const override { return "build HTTP request: " + errs::text(cause_); }
    std::vector<errs::Error> causes() const override { return {cause_}; }

private:
    errs::Error cause_;
};

errs::Error build_error(std::string why) { return std::make_shared<BuildError>(errs::make(std::move(why))); }

// Exchange uses "perform" for failures before the final headers arrive and "read" for failures
// after.
errs::Error perform_error(errs::Error cause) { return errs::wrap_prefix("perform HTTP request", std::move(cause)); }
errs::Error read_error(errs::Error cause) { return errs::wrap_prefix("read HTTP response", std::move(cause)); }

}  // namespace

// Shares handles across a client's exchanges; mu guards idle and api. take records the api last
// passed in, so the destructor can free idle handles with it.
struct Client::Pool {
    const CurlApi* api = nullptr;
    std::mutex mu;
    std::vector<Handle> idle;

    errs::Result<Handle> take(const CurlApi& loaded) {
        std::lock_guard lk(mu);
        api = &loaded;
        // Reuse is last in, first out: the pair returned most recently is lent first.
        if (!idle.empty()) {
            Handle h = idle.back();
            idle.pop_back();
            return h;
        }
        Handle h;
        h.multi = api->multi_init();
        h.easy = api->easy_init();
        // A half-made pair is freed, so take yields both handles or neither.
        if (!h.multi || !h.easy) {
            if (h.multi) api->multi_cleanup(h.multi);
            if (h.easy) api->easy_cleanup(h.easy);
            return errs::make("libcurl could not create a transfer");
        }
        return h;
    }

    // The idle list has no cap; it grows to the most pairs lent out at one time.
    void give_back(Handle h) {
        std::lock_guard lk(mu);
        idle.push_back(h);
    }

    // Takes no lock; only the destructor calls it.
    void discard(Handle h) {
        api->easy_cleanup(h.easy);
        api->multi_cleanup(h.multi);
    }

    ~Pool() {
        for (auto& h : idle) discard(h);
    }
};

bool is_build_error(const errs::Error& err) { return errs::as<BuildError>(err) != nullptr; }

// A 257-byte value, a tab (0x09) and any byte above 0x7E, seen through the unsigned cast, are all
// rejected.
bool valid_user_agent(std::string_view value) {
    if (value.empty() || value.size() > 256) return false;
    return std::all_of(value.begin(), value.end(), [](char ch) {
        unsigned char c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c <= 0x7E;
    });
}

// The path is not checked here; libcurl reads it when a request is made.
Option WithCAFile(std::string path) {
    return [path = std::move(path)](Config& cfg) { cfg.ca_file = path; };
}

// An invalid value leaves user_agent as it was and records an error that Exchange returns before
// doing anything; a later valid WithUserAgent does not clear it.
Option WithUserAgent(std::string value) {
    return [value = std::move(value)](Config& cfg) {
        if (valid_user_agent(value)) {
            cfg.user_agent = value;
        } else {
            cfg.initialization_error = errs::make("configured User-Agent is invalid");
        }
    };
}

namespace {

// The preload's thread, kept joinable until WaitForPreload. Never destroyed:
// a joinable thread's destructor would end the process.
struct Preload {
    std::mutex mu;
    bool started = false;
    std::thread thread;
};

Preload& preload() {
    static Preload* p = new Preload;
    return *p;
}

}  // namespace

// Only the first call starts the thread, under the mutex so concurrent callers cannot both start
// one. If the thread cannot be created, started stays true and no retry is made.
void PreloadLibrary() {
    Preload& p = preload();
    std::lock_guard lk(p.mu);
    if (p.started) return;
    p.started = true;
    try {
        p.thread = std::thread([] {
            ::pthread_setname_np(::pthread_self(), kPreloadThreadName);
            (void)curl_api();
        });
    } catch (const std::system_error&) {
        // No thread: the first request loads the library itself.
    }
}

// The lock is held through the join, so a concurrent PreloadLibrary waits for it; once joined the
// thread is no longer joinable, so later calls return at once.
void WaitForPreload() {
    Preload& p = preload();
    std::lock_guard lk(p.mu);
    if (p.thread.joinable()) p.thread.join();
}

// " 1.2.3\n" gives "vexamoor/1.2.3" and "" gives "vexamoor/dev".
std::string user_agent_for(std::string_view release_version) {
    std::string v = trim(release_version);
    return "vexamoor/" + (v.empty() ? std::string("dev") : v);
}

// Options apply in order, so a later one overwrites an earlier one; an empty std::function is
// skipped.
Client::Client(std::chrono::milliseconds timeout, RedirectPolicy policy, std::vector<Option> options)
    : timeout_(timeout), policy_(policy), pool_(std::make_unique<Pool>()) {
    for (auto& o : options) {
        if (o) o(config_);
    }
}

Client::~Client() = default;

std::unique_ptr<Client> New(std::chrono::milliseconds timeout, std::vector<Option> options) {
    return std::make_unique<Client>(timeout, RedirectPolicy::SameHost, std::move(options));
}

std::unique_ptr<Client> NewNoRedirect(std::chrono::milliseconds timeout, std::vector<Option> options) {
    return std::make_unique<Client>(timeout, RedirectPolicy::Never, std::move(options));
}

// Each client gets its own pool; a query timeout of 60 s, for example, gives a 65 s bound on the
// query client.
PlatformClients NewPlatformClients(const std::string& user_agent, std::chrono::milliseconds query_timeout,
                                   std::chrono::milliseconds ask_timeout) {
    using std::chrono::seconds;
    PlatformClients out;
    out.api = New(seconds(30), {WithUserAgent(user_agent)});
    out.query = New(query_timeout + seconds(5), {WithUserAgent(user_agent)});
    out.ask = New(ask_timeout + seconds(5), {WithUserAgent(user_agent)});
    return out;
}

errs::Status Client::Exchange(const ctx::Context& c, const StreamRequest& req, Sink& sink) {
    // Returned before validation and before the library is loaded.
    if (config_.initialization_error) return config_.initialization_error;

    // Check what can be checked before anything is sent.
    std::string method = req.method.empty() ? std::string("GET") : req.method;
    // The method must be a token, so "GE T" or "" cannot occur, since empty becomes "GET".
    if (!is_token(method)) {
        return build_error("invalid method " + text::quote(method));
    }
    // The caller's headers are checked before the library is loaded, so bad input fails even where
    // libcurl cannot be loaded.
    for (const auto& [name, value] : req.headers.fields()) {
        if (!is_token(name)) {
            return build_error("invalid header field name " + text::quote(name));
        }
        if (!valid_header_value(value)) {
            return build_error("invalid header field value for " + text::quote(name));
        }
    }
    // A failure to load libcurl is a perform error, not a build error.
    auto loaded = curl_api();
    if (!loaded.ok()) return perform_error(loaded.error());
    const CurlApi& api = *loaded.value();

    auto first = parse_url(api, req.url, nullptr);
    if (!first) {
        return build_error("parse " + text::quote(urlx::redacted(req.url)) + ": invalid URL");
    }
    // An unsupported scheme or a missing host is a perform error, so Stream does not turn it into
    // a request-build error.
    if (first->scheme != "http" && first->scheme != "https") {
        return perform_error(errs::make("unsupported protocol scheme " + errs::outside(text::quote(first->scheme))));
    }
    if (first->host.empty()) return perform_error(errs::make("no Host in request URL"));

    // A timeout of zero or below means no deadline; otherwise one deadline covers every hop of the
    // exchange.
    const bool bounded = timeout_.count() > 0;
    const Clock::time_point deadline = bounded ? Clock::now() + timeout_ : Clock::time_point::max();

    // Taken only after every check; each return below hands the pair back.
    VX_ASSIGN_OR_RETURN(Handle handle, pool_->take(api));

    UrlParts url = *first;
    bool with_body = true;
    std::string current_method = method;
    const std::string caller_ua = req.headers.get("User-Agent");

    // One pass per request; only a followed redirect continues, and on_headers_complete keeps the
    // count within kMaxRequestsPerExchange.
    for (int request_number = 1;; ++request_number) {
        Hop hop;
        hop.api = &api;
        hop.easy = handle.easy;
        hop.sink = &sink;
        hop.policy = policy_;
        hop.request_number = request_number;
        hop.url = &url;
        // A reader cannot be rewound, so a second hop that still carries the body fails; after a
        // 303 that turns POST into GET, with_body is false and the redirect is followed.
        if (req.reader && with_body) {
            if (request_number > 1) {
                pool_->give_back(handle);
                return perform_error(errs::make("a streamed request body cannot be sent again after a redirect"));
            }
            hop.reader = req.reader;
        } else if (req.file && with_body) {
            hop.file = req.file;
            // Rewinding on every hop lets a 307 or 308 resend the file from its start and undoes
            // the offset moved by read_cb's probe.
            if (::lseek(req.file->fd, 0, SEEK_SET) < 0) {
                pool_->give_back(handle);
                return perform_error(errs::wrap_prefix("rewind request body", errs::last_sys()));
            }
        }

        // Request headers: the caller's, then what this client adds.
        curl_slist* list = nullptr;
        auto add = [&](const std::string& line) { list = api.slist_append(list, line.c_str()); };
        for (const auto& [name, value] : req.headers.fields()) {
            // libcurl builds Host from the current URL, so it stays right after a redirect;
            // User-Agent is added below.
            if (ports::header_name_equal(name, "Host") || ports::header_name_equal(name, "User-Agent")) continue;
            // After a redirect turns the method into GET, the body's framing headers are not
            // resent.
            if (!with_body && (ports::header_name_equal(name, "Content-Length") ||
                               ports::header_name_equal(name, "Content-Type"))) {
                continue;
            }
            // "Name;" is libcurl's form for a header with an empty value; "Name:" would remove the
            // header instead.
            add(value.empty() ? name + ";" : name + ": " + value);
        }
        if (!caller_ua.empty()) {
            add("User-Agent: " + caller_ua);
        } else if (!config_.user_agent.empty()) {
            add("User-Agent: " + config_.user_agent);
        }
        // A caller's own Accept-Encoding is sent unchanged instead.
        if (!req.headers.has("Accept-Encoding")) add("Accept-Encoding: gzip");
        // A bare "Name:" removes libcurl's default for that header: Accept, Expect's 100-continue
        // wait on uploads, and the form Content-Type on POST.
        if (!req.headers.has("Accept")) add("Accept:");
        if (!req.headers.has("Expect")) add("Expect:");
        // POST, PUT and PATCH count as sending a body even when it is empty, so an empty POST goes
        // through POSTFIELDS with size 0.
        const bool sends_body = with_body && (req.file || req.reader || !req.body.empty() || current_method == "POST" ||
                                              current_method == "PUT" || current_method == "PATCH");
        if (sends_body && !req.headers.has("Content-Type")) add("Content-Type:");

        CURL* e = handle.easy;
        // Clears the options set by the previous hop or exchange on this handle.
        api.easy_reset(e);
        // libcurl writes a detailed failure message here, which is preferred over easy_strerror
        // below.
        char errbuf[CURL_ERROR_SIZE] = {0};
        api.easy_setopt(e, CURLOPT_URL, url.url.c_str());
        api.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        api.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Redirects are followed by this loop, not by libcurl, so the origin rule and the method
        // rewrite stay here.
        api.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // Matches the parsing of the first URL, so "." and ".." segments reach the server as
        // written.
        api.easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
        // Proxy CONNECT headers are kept out of header_cb, so the first status line it sees is the
        // origin's.
        api.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        api.easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
        api.easy_setopt(e, CURLOPT_HTTPHEADER, list);
        api.easy_setopt(e, CURLOPT_HEADERFUNCTION, &header_cb);
        api.easy_setopt(e, CURLOPT_HEADERDATA, &hop);
        api.easy_setopt(e, CURLOPT_WRITEFUNCTION, &write_cb);
        api.easy_setopt(e, CURLOPT_WRITEDATA, &hop);
        api.easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        if (!config_.ca_file.empty()) api.easy_setopt(e, CURLOPT_CAINFO, config_.ca_file.c_str());
        // An empty proxy turns proxying off even when the proxy variables are set.
        if (is_loopback_host(url.host)) {
            api.easy_setopt(e, CURLOPT_PROXY, "");
        } else {
            // The lowercase variables win and the uppercase ones are the fallback; when both are
            // empty, no proxy is used.
            std::string proxy = url.scheme == "https" ? env("https_proxy") : env("http_proxy");
            if (proxy.empty()) proxy = url.scheme == "https" ? env("HTTPS_PROXY") : env("HTTP_PROXY");
            std::string no_proxy = env("no_proxy");
            if (no_proxy.empty()) no_proxy = env("NO_PROXY");
            api.easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
            api.easy_setopt(e, CURLOPT_NOPROXY, no_proxy.c_str());
        }
        // HEAD uses NOBODY. A bodyless request uses HTTPGET, and any method other than GET, such
        // as DELETE, replaces the verb through CUSTOMREQUEST.
        if (current_method == "HEAD") {
            api.easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (!sends_body) {
            api.easy_setopt(e, CURLOPT_HTTPGET, 1L);
            if (current_method != "GET") api.easy_setopt(e, CURLOPT_CUSTOMREQUEST, current_method.c_str());
        } else if (hop.reader) {
            api.easy_setopt(e, CURLOPT_UPLOAD, 1L);
            api.easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.reader_length));
            api.easy_setopt(e, CURLOPT_READFUNCTION, &reader_cb);
            api.easy_setopt(e, CURLOPT_READDATA, &hop);
            api.easy_setopt(e, CURLOPT_CUSTOMREQUEST, current_method.c_str());
        } else if (hop.file) {
            api.easy_setopt(e, CURLOPT_UPLOAD, 1L);
            api.easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(hop.file->size));
            api.easy_setopt(e, CURLOPT_READFUNCTION, &read_cb);
            api.easy_setopt(e, CURLOPT_READDATA, &hop);
            api.easy_setopt(e, CURLOPT_CUSTOMREQUEST, current_method.c_str());
        } else {
            // The size is set first, so libcurl sends the bytes whole, zero bytes included, rather
            // than measuring a C string.
            api.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
            api.easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
            if (current_method != "POST") api.easy_setopt(e, CURLOPT_CUSTOMREQUEST, current_method.c_str());
        }

        // Run the transfer, looking at the context and the deadline between polls.
        api.multi_add_handle(handle.multi, e);
        CURLcode result = CURLE_OK;
        bool finished = false;
        errs::Error stopped;  // cancellation or timeout
        // Each round performs, then drains the finished-transfer messages, then checks the context
        // and the deadline before waiting.
        while (true) {
            int running = 0;
            CURLMcode mc = api.multi_perform(handle.multi, &running);
            int left = 0;
            while (CURLMsg* m = api.multi_info_read(handle.multi, &left)) {
                if (m->msg == CURLMSG_DONE && m->easy_handle == e) {
                    result = m->data.result;
                    finished = true;
                }
            }
            if (finished) break;
            // A multi error becomes CURLE_FAILED_INIT so the message code below has a result to
            // describe.
            if (mc != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            if (c.done()) {
                stopped = c.err();
                break;
            }
            if (bounded && Clock::now() >= deadline) {
                stopped = errs::make("timeout of " + errs::outside(text::format_duration(timeout_)) + " exceeded");
                break;
            }
            int wait_ms = 20;
            if (bounded) {
                auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                // With 7 ms left the wait is 7, with 500 ms left it is 20, and past the deadline
                // it is 0, so the deadline is overshot by at most one perform call.
                wait_ms = static_cast<int>(std::clamp<long long>(left_ms, 0, 20));
            }
            api.multi_wait(handle.multi, nullptr, 0, wait_ms, nullptr);
        }
        // The header list pointer is cleared on the handle before the list is freed, so the pooled
        // handle keeps no pointer to freed memory.
        api.multi_remove_handle(handle.multi, e);
        api.easy_setopt(e, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        api.slist_free_all(list);

        // Hands the pair back and turns the error into a Status.
        auto fail = [&](errs::Error err) {
            pool_->give_back(handle);
            return errs::Status(std::move(err));
        };

        // Sink errors come back unchanged, as Sink promises; next come decoding, reading,
        // cancellation or timeout, and upload. A stop before the final headers is a perform error,
        // one after them a read error.
        if (hop.sink_error) return fail(hop.sink_error);
        if (hop.decode_error) return fail(errs::wrap_prefix("decode gzip HTTP response", hop.decode_error));
        if (hop.read_error) return fail(read_error(hop.read_error));
        if (stopped) return fail(hop.headers_done ? read_error(stopped) : perform_error(stopped));
        if (hop.upload_error) return fail(perform_error(hop.upload_error));
        // write_cb's own abort of a long redirect body shows up as a libcurl error, which is
        // ignored so the redirect is still followed.
        const bool cut_redirect = hop.follow && hop.discarded > kMaxDiscardedRedirectBody;
        if (result != CURLE_OK && !cut_redirect) {
            std::string why = errbuf[0] ? std::string(errbuf) : std::string(api.easy_strerror(result));
            while (!why.empty() && why.back() == '\n') why.pop_back();
            auto cause = errs::make(why);
            return fail(hop.headers_done ? read_error(cause) : perform_error(cause));
        }
        // The transfer ended without error but no final header block arrived.
        if (!hop.headers_done) return fail(perform_error(errs::make("no answer")));
        if (hop.follow) {
            // next_url is already resolved against its base, so it is parsed again without one,
            // keeping its path as written.
            auto next = parse_url(api, hop.next_url, nullptr);
            if (!next) return fail(perform_error(errs::make("invalid redirect location")));
            url = *next;
            // 301, 302 and 303 turn any method but GET and HEAD into a bodyless GET for this and
            // every later hop; 307 and 308 keep the method and the body.
            if ((hop.status == 301 || hop.status == 302 || hop.status == 303) && current_method != "GET" &&
                current_method != "HEAD") {
                current_method = "GET";
                with_body = false;
            }
            continue;
        }
        if (hop.gzip) {
            // finish fails when the gzip stream stopped before its end, such as a truncated body.
            auto st = hop.decoder.finish();
            if (!st.ok()) {
                return fail(hop.decoder.header_failed() ? errs::wrap_prefix("decode gzip HTTP response", st.error())
                                                        : read_error(st.error()));
            }
        }
        pool_->give_back(handle);
        return {};
    }
}

namespace {

// From this size on, a body held whole is backed by huge pages where the
// kernel allows it.
constexpr int64_t kHugeBodyBytes = 4 << 20;

// Asks the kernel for huge pages under the whole 2 MiB stretches of a large
// buffer about to be filled. Filled 4 KiB page by 4 KiB page, a body of ten
// mebibytes takes some 2,500 page faults, which cost more than receiving it
// (most of all in a virtual machine). Only advice: where it is refused or
// huge pages are off, nothing changes.
void prefer_huge_pages(char* data, size_t size) {
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    // lo rounds the start up and hi rounds the end down to 2 MiB; for a start of 0x200100 and size
    // 0x600000, lo is 0x400000 and hi 0x800000, so 4 MiB, two huge pages, are advised.
    const uintptr_t lo = (begin + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t hi = (begin + size) & ~(kHuge - 1);
    if (hi > lo) (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

// Collects the decoded body under the limit.
class BodySink final : public Sink {
public:
    // With header_only, begin fails on purpose to stop the transfer after the headers, and Do then
    // returns them anyway.
    BodySink(int64_t limit, bool header_only) : limit_(limit), header_only_(header_only) {}
    errs::Status begin(int status, const ports::Headers& headers) override {
        resp.StatusCode = status;
        resp.Header = headers;
        if (header_only_) {
            header_taken = true;
            return errs::make("the answer's body is not read");
        }
        // A body of announced length within the limit is held in one block,
        // not grown by doubling (large downloads would otherwise peak near
        // twice their size).
        const std::string length = headers.get("Content-Length");
        // At most 18 plain digits keeps stoll from overflowing, since 10^18−1 is below 2^63; "+5"
        // or " 5" is skipped. A gzip answer has lost its Content-Length, so nothing is reserved
        // for it.
        if (!length.empty() && length.size() <= 18 &&
            length.find_first_not_of("0123456789") == std::string::npos) {
            const int64_t n = std::stoll(length);
            // An announced length above the limit reserves nothing; data still reads until the
            // limit is hit.
            if (n > 0 && n <= limit_) {
                resp.Body.reserve(size_t(n));
                if (n >= kHugeBodyBytes) prefer_huge_pages(resp.Body.data(), resp.Body.capacity());
            }
        }
        return {};
    }
    errs::Status data(std::string_view bytes) override {
        // With a limit of 100, 90 bytes held and a 20-byte piece, 20 > 10 fails and none of the
        // piece is kept; reaching the limit exactly is allowed.
        const int64_t room = limit_ - static_cast<int64_t>(resp.Body.size());
        if (static_cast<int64_t>(bytes.size()) > room) {
            too_large = true;
            return ports::ErrResponseTooLarge();
        }
        resp.Body.append(bytes);
        return {};
    }
    ports::HTTPResponse resp;
    bool too_large = false;
    bool header_taken = false;  // stopped on purpose after the header

private:
    int64_t limit_;
    bool header_only_;
};

}  // namespace

// A MaxResponseBytes of zero or below means the 16 MiB default.
errs::Result<ports::HTTPResponse> Client::Do(const ctx::Context& c, const ports::HTTPRequest& req) {
    const int64_t limit = req.MaxResponseBytes > 0 ? req.MaxResponseBytes : kDefaultMaxResponseBytes;
    BodySink sink(limit, req.HeaderOnly);
    StreamRequest sr;
    sr.method = req.Method;
    sr.url = req.URL;
    sr.headers = req.Header;
    sr.body = req.Body;
    auto st = Exchange(c, sr, sink);
    // The size error is returned first. A header-only stop returns the headers despite the error
    // begin raised on purpose; other failures follow.
    if (sink.too_large) return ports::ErrResponseTooLarge();
    if (sink.header_taken) return std::move(sink.resp);
    if (!st.ok()) return st.error();
    return std::move(sink.resp);
}

namespace {

// Forwards both calls unchanged, so the port sink's own errors come back from Exchange as they
// were.
class PortSink final : public Sink {
public:
    explicit PortSink(ports::ResponseSink& to) : to_(to) {}
    errs::Status begin(int status, const ports::Headers& headers) override { return to_.Begin(status, headers); }
    errs::Status data(std::string_view bytes) override { return to_.Data(bytes); }

private:
    ports::ResponseSink& to_;
};

}  // namespace

errs::Status Client::Stream(const ctx::Context& c, const ports::StreamedRequest& req, ports::ResponseSink& sink) {
    StreamRequest sr;
    sr.method = req.Method;
    sr.url = req.URL;
    sr.headers = req.Header;
    sr.reader = req.Body;
    sr.reader_length = req.ContentLength;
    PortSink to(sink);
    auto st = Exchange(c, sr, to);
    // Only build errors are rewrapped; every other status comes back as Exchange made it.
    if (!st.ok() && is_build_error(st.error())) return ports::NewRequestBuildError(st.error());
    return st;
}

}  // namespace vexamoor::httpclient
