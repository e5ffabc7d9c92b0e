// The proxy from the broker to the HTTP routes of supervised Functions.
#include <cstring>

#include "domains/dev/access.h"
#include "domains/dev/broker.h"
#include "domains/dev/loop.h"

namespace vexamoor::dev {

namespace {

// What is read of a request body before deciding whether it is sent whole,
// with its length, or streamed in chunks.
constexpr size_t kRouteBodyPeek = 64 * 1024;

bool bodylessMethod(const std::string& m) {
    return m == "GET" || m == "HEAD" || m == "DELETE" || m == "OPTIONS" || m == "TRACE";
}

// The incoming body under the limit: what was peeked, then the rest.
class routeBody final : public iox::Reader {
public:
    routeBody(ports::RequestBody& body, std::string head, bool ended)
        : body_(body), head_(std::move(head)), ended_(ended), total_(int64_t(head_.size())) {}

    errs::Result<size_t> read(char* buf, size_t n) override {
        if (n == 0) return size_t(0);
        if (offset_ < head_.size()) {
            const size_t k = std::min(n, head_.size() - offset_);
            std::memcpy(buf, head_.data() + offset_, k);
            offset_ += k;
            return k;
        }
        if (ended_) return size_t(0);
        VX_ASSIGN_OR_RETURN(size_t got, body_.Read(buf, n));
        if (got == 0) {
            ended_ = true;
            return size_t(0);
        }
        total_ += int64_t(got);
        if (total_ > kFunctionRouteBodyLimit) return errs::make("http: request body too large");
        return got;
    }

private:
    ports::RequestBody& body_;
    std::string head_;
    size_t offset_ = 0;
    bool ended_;
    int64_t total_;
};

// Hands the Function's answer to the page: its status, its Content-Type
// and at most 32 MiB of its body.
class routeAnswer final : public ports::ResponseSink {
public:
    explicit routeAnswer(ports::ResponseWriter& w) : w_(w) {}

    errs::Status Begin(int status, const ports::Headers& header) override {
        const std::string type = header.get("Content-Type");
        if (!type.empty()) w_.Header().set("Content-Type", type);
        w_.WriteHeader(status);
        started = true;
        return {};
    }

    errs::Status Data(std::string_view bytes) override {
        const int64_t room = kFunctionRouteBodyLimit - written_;
        if (int64_t(bytes.size()) > room) {
            if (room > 0) (void)w_.Write(bytes.substr(0, size_t(room)));
            written_ = kFunctionRouteBodyLimit;
            cut = true;
            return errs::make("the answer is longer than 32 MiB");
        }
        written_ += int64_t(bytes.size());
        return w_.Write(bytes);
    }

    bool started = false;
    bool cut = false;

private:
    ports::ResponseWriter& w_;
    int64_t written_ = 0;
};

}  // namespace

void handleFunctionRoute(loop& l, const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w) {
    if (!requireCapabilityAuth(l, w, r)) return;
    const std::string slug = r.PathValue("slug");
    const auto port = functionPort(l, slug);
    if (!port) return writeBrokerError(w, 404, "unknown_function", "function %q has no supervised HTTP process", slug);
    if (!l.routeClient) {
        return writeBrokerError(w, 503, "function_unreachable", "function %q did not answer on 127.0.0.1:%d: %v", slug,
                                *port, errs::make("no route client in this build"));
    }

    // The rest of the path goes on as the page escaped it, so that an
    // escaped "?", "#" or "/" stays part of its segment.
    ports::StreamedRequest out;
    out.Method = r.Method;
    out.URL = "http://127.0.0.1:" + std::to_string(*port) + "/" + rawRouteRest(r.Path);
    if (!r.RawQuery.empty()) out.URL += "?" + r.RawQuery;
    for (const char* name : {"Content-Type", "Accept"}) {
        const std::string value = r.Header.get(name);
        if (!value.empty()) out.Header.set(name, value);
    }

    // A body that ends within the first piece goes out whole with its
    // length; a longer one is streamed.
    std::string head(kRouteBodyPeek, '\0');
    bool ended = false;
    size_t have = 0;
    while (have < head.size()) {
        auto got = r.Body->Read(head.data() + have, head.size() - have);
        if (!got.ok()) return writeBrokerError(w, 400, "route_request_invalid", "%v", got.error());
        if (*got == 0) {
            ended = true;
            break;
        }
        have += *got;
    }
    head.resize(have);
    const int64_t length = ended ? int64_t(head.size()) : -1;
    routeBody body(*r.Body, std::move(head), ended);
    if (!(ended && length == 0 && bodylessMethod(r.Method))) {
        out.Body = &body;
        out.ContentLength = length;
    }

    routeAnswer answer(w);
    const auto sent = l.routeClient->Stream(c, out, answer);
    if (sent.ok()) return;
    if (answer.started) {
        // Cut short (too long, or broken off): the page must not take what
        // arrived for the whole answer.
        w.Abort();
        return;
    }
    if (ports::IsRequestBuildError(sent.error())) {
        return writeBrokerError(w, 400, "route_request_invalid", "%v", sent.error());
    }
    writeBrokerError(w, 503, "function_unreachable", "function %q did not answer on 127.0.0.1:%d: %v", slug, *port,
                     sent.error());
}

}  // namespace vexamoor::dev
