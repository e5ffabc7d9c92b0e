// Fuzz target for the router: path cleaning, pattern registration and
// request matching. Nothing may crash, and:
// - clean_path agrees with the shared lexical cleaning of the rooted path
//   (the trailing slash kept), and is a fixed point;
// - a pattern accepted once is refused the second time;
// - the router's redirects end: after at most one cleaning and one added
//   slash a request is answered, by a handler or with 400, 404 or 405;
// - a request for exactly the path of a plain literal pattern reaches that
//   pattern's handler, and every wildcard's value is present.
//
// Input lines: the method, the request target, then patterns to register
// (without a method) beside the development loop's own routes.
// fuzz-sources: sdk/cli/internal/httprouter/router.cpp sdk/cli/internal/urlx/url.cpp sdk/cli/internal/ports/http.cpp sdk/cli/internal/ctx/context.cpp sdk/cli/internal/errs/syserr.cpp sdk/cli/internal/errs/error.cpp sdk/cli/internal/text/text.cpp
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "httprouter/router.h"
#include "text/text.h"

namespace {

namespace hr = vexamoor::httprouter;
namespace ports = vexamoor::ports;

class Recorder final : public ports::ResponseWriter {
public:
    ports::Headers& Header() override { return header; }
    void WriteHeader(int s) override {
        if (status == 0) status = s;
    }
    vexamoor::errs::Status Write(std::string_view) override {
        WriteHeader(200);
        return vexamoor::errs::ok();
    }
    vexamoor::errs::Status Flush() override { return vexamoor::errs::ok(); }
    void Abort() override {}

    ports::Headers header;
    int status = 0;
};

void checkClean(std::string_view p) {
    const std::string got = hr::clean_path(p);
    std::string want = vexamoor::text::clean_path(!p.empty() && p[0] == '/' ? std::string(p) : "/" + std::string(p));
    if (!p.empty() && p.back() == '/' && want != "/") want += '/';
    if (got != want || hr::clean_path(got) != got) std::abort();
}

// What reached a handler: its pattern and the path values it was given.
struct Reached {
    std::string pattern;
    std::vector<std::pair<std::string, std::string>> values;
};

ports::HTTPHandler recordTo(Reached& reached, std::string pattern) {
    return [&reached, pattern](const vexamoor::ctx::Context&, ports::ServerRequest& req, ports::ResponseWriter& w) {
        reached.pattern = pattern;
        reached.values = req.PathValues;
        w.WriteHeader(200);
    };
}

// The names of a pattern's wildcards.
std::vector<std::string> wildcards(std::string_view pattern) {
    std::vector<std::string> out;
    for (size_t open; (open = pattern.find('{')) != std::string_view::npos;) {
        const size_t close = pattern.find('}', open);
        if (close == std::string_view::npos) break;
        std::string name(pattern.substr(open + 1, close - open - 1));
        if (name.ends_with("...")) name.resize(name.size() - 3);
        if (name != "$") out.push_back(name);
        pattern.remove_prefix(close + 1);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto pieces = vexamoor::text::split(std::string_view(reinterpret_cast<const char*>(data), size), '\n');
    const std::vector<std::string> in(pieces.begin(), pieces.end());
    const std::string method = in[0];
    const std::string target = in.size() > 1 ? in[1] : "/";
    checkClean(target);

    Reached reached;
    hr::Router router;
    for (const char* p : {"GET /studio", "GET /studio/local/v1/sessions", "POST /studio/local/v1/sessions",
                          "GET /studio/", "POST /v1/session", "POST /v1/capability/query",
                          "POST /v1/capability/functions/run", "GET /v1/capability/functions/runs/{id}",
                          "/v1/functions/{slug}/routes/{rest...}", "POST /studio/v1/handshake",
                          "GET /studio/v1/status", "GET /exact/{$}"}) {
        if (!router.Handle(p, recordTo(reached, p)).ok()) std::abort();
    }
    std::vector<std::string> plain;  // accepted patterns of literal segments only
    for (size_t i = 2; i < in.size() && i < 10; ++i) {
        const std::string& p = in[i];
        checkClean(p);
        if (!router.Handle(p, recordTo(reached, p)).ok()) continue;
        if (router.Handle(p, recordTo(reached, p)).ok()) std::abort();
        if (!p.empty() && p[0] == '/' && p.find_first_of("{}% ") == std::string::npos && p.back() != '/' &&
            hr::clean_path(p) == p) {
            plain.push_back(p);
        }
    }

    const auto ctx = vexamoor::ctx::Context::background();
    ports::ServerRequest req;
    req.Method = method;
    req.Target = target;
    const size_t q = target.find('?');
    req.Path = target.substr(0, q);
    req.RawQuery = q == std::string::npos ? "" : target.substr(q + 1);
    for (int hop = 0;; ++hop) {
        Recorder w;
        reached = {};
        router.Serve(ctx, req, w);
        if (w.status == 301) {
            const std::string location = w.header.get("Location");
            const std::string query = req.RawQuery.empty() ? "" : "?" + req.RawQuery;
            if (hop == 2 || !location.ends_with(query)) std::abort();
            req.Path = location.substr(0, location.size() - query.size());
            continue;
        }
        if (w.status == 200) {
            if (reached.pattern.empty()) std::abort();
            for (const auto& name : wildcards(reached.pattern)) {
                bool found = false;
                for (const auto& [k, v] : reached.values) found = found || k == name;
                if (!found) std::abort();
            }
        } else if (w.status != 400 && w.status != 404 && w.status != 405) {
            std::abort();
        }
        if (w.status == 405 && w.header.get("Allow").empty()) std::abort();
        break;
    }

    for (const auto& p : plain) {
        ports::ServerRequest exact;
        exact.Method = "FUZZ";
        exact.Path = p;
        Recorder w;
        reached = {};
        router.Serve(ctx, exact, w);
        if (reached.pattern != p) std::abort();
    }
    return 0;
}
