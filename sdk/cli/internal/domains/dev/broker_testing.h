// Test support of the broker routes: a recorded answer, a request with a
// body held in memory, and a loop record that supervises App dev servers on
// given ports.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "domains/dev/loop.h"
#include "json/value.h"
#include "ports/http_server.h"
#include "ports/http_server_testing.h"

namespace vexamoor::dev::testing {

// The studio token of the tests' loops, and the origin of their first App.
inline constexpr const char* kStudio = "0123456789abcdef0123456789abcdef0123456789abcdef";
inline constexpr const char* kAppOrigin = "http://127.0.0.1:5173";

class Recorder final : public ports::testing::ResponseRecorder {
public:
    json::Value json() const {
        auto v = json::parse(body);
        return v.ok() ? *v : json::Value();
    }
    std::string code() const {
        const auto v = json();
        const auto* c = v.find("code");
        return c && c->is_string() ? c->as_string() : std::string();
    }
};

class StringBody final : public ports::RequestBody {
public:
    explicit StringBody(std::string s) : s_(std::move(s)) {}
    errs::Result<size_t> Read(char* buf, size_t n) override {
        const size_t k = std::min(n, s_.size() - at_);
        std::memcpy(buf, s_.data() + at_, k);
        at_ += k;
        return k;
    }

private:
    std::string s_;
    size_t at_ = 0;
};

// A request with its body; headers as name, value pairs.
struct Request {
    StringBody body;
    ports::ServerRequest req;
    Request(std::string method, std::string target, std::string bodyText = "",
            std::initializer_list<std::pair<std::string, std::string>> headers = {})
        : body(std::move(bodyText)) {
        req.Method = std::move(method);
        req.Target = std::move(target);
        const size_t q = req.Target.find('?');
        req.Path = req.Target.substr(0, q);
        if (q != std::string::npos) req.RawQuery = req.Target.substr(q + 1);
        for (const auto& [k, v] : headers) req.Header.add(k, v);
        req.Host = req.Header.get("Host");
        req.Body = &body;
    }
};

// Supervises (in the loop record only) App dev servers on the given ports.
inline void superviseApps(loop& l, std::initializer_list<std::pair<std::string, int>> apps) {
    std::lock_guard lk(l.mu);
    for (const auto& [slug, port] : apps) l.apps[slug] = managedResource{nullptr, port};
}

}  // namespace vexamoor::dev::testing
