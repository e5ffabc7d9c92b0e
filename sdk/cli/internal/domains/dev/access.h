// What the routes of the loop's HTTP server share: the dev sessions App pages
// mint (tokens bound to the App origin, with a sliding lifetime), the
// authentication of capability routes, the cross-origin gate that admits only
// the origins of supervised App dev servers, and the readers and writers of
// JSON bodies and of the broker's error body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "errs/error.h"
#include "json/record.h"
#include "json/value.h"
#include "json/write_encoded.h"
#include "ports/http_server.h"
#include "timeutil/time.h"

namespace vexamoor::dev {

struct loop;

// How long a dev session minted by an App page lives, and each extension.
inline constexpr std::chrono::minutes kDevSessionTTL{15};
// The fixed start of every dev-session token.
inline constexpr std::string_view kDevSessionTokenPrefix = "vxdev_";
// The largest JSON request body the routes read.
inline constexpr int64_t kMaxJSONBodyBytes = 4 * 1024 * 1024;

struct devSession {
    std::string app;     // the slug the page named; not used for access
    std::string origin;  // the Origin of the mint request, exactly
    timeutil::Time expires;  // valid up to and including this instant
};

// The dev sessions of one loop, in memory only.
struct sessionStore {
    std::mutex mutex;  // guards sessions and every session's expiry
    std::chrono::nanoseconds ttl{kDevSessionTTL};
    std::map<std::string, devSession> sessions;
    std::function<timeutil::Time()> now = timeutil::Time::now;

    // A new session's token and the lifetime it starts with.
    std::pair<std::string, std::chrono::nanoseconds> Mint(const std::string& origin, const std::string& app);
    // Whether the token names a live session usable from origin (an empty
    // origin is not compared); an accepted use restarts the lifetime, an
    // expired session is removed.
    bool Authorize(const std::string& token, const std::string& origin);
};

// The body of every error answer of the broker and the Studio Protocol.
struct brokerError {
    std::string Code;
    std::string Message;
    VX_FIELDS(brokerError, VX_F(Code, "code"), VX_F(Message, "message"))
};

// The bearer credential of the request: the first Authorization value
// beginning with exactly "Bearer ", the rest trimmed, when not empty.
std::optional<std::string> bearerToken(const ports::ServerRequest& r);

// Whether the request may use a capability route (the studio token, or a
// dev-session token usable from its Origin); false after writing the 401.
bool requireCapabilityAuth(loop& l, ports::ResponseWriter& w, const ports::ServerRequest& r);

// Whether a browser Origin is the plain http origin of an App dev server the
// loop supervises now, on a host name the dev host admits.
bool allowedBrowserOrigin(loop& l, std::string_view origin);

// The cross-origin gate around next: requests without an Origin pass as they
// are; a refused Origin gets 403; an admitted one gets the CORS headers, and
// an OPTIONS request is then answered 204.
ports::HTTPHandler corsMiddleware(loop& l, ports::HTTPHandler next);

// A printf-like message: %s and %v write a text (an error's text), %q the
// text double-quoted with escapes, %d an integer, %% a percent sign.
namespace brokerformat {
struct arg {
    enum class Kind { Text, Int } kind = Kind::Text;
    std::string text;
    int64_t number = 0;
};
inline arg make(std::string_view s) { return {arg::Kind::Text, std::string(s), 0}; }
inline arg make(const std::string& s) { return {arg::Kind::Text, s, 0}; }
inline arg make(const char* s) { return {arg::Kind::Text, s, 0}; }
arg make(const errs::Error& e);
template <class I>
    requires std::is_integral_v<I>
arg make(I n) {
    return {arg::Kind::Int, std::to_string(n), static_cast<int64_t>(n)};
}
std::string format(std::string_view format, const arg* args, size_t n);
}  // namespace brokerformat

template <class... Args>
std::string brokerMessage(std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return brokerformat::format(format, nullptr, 0);
    } else {
        const brokerformat::arg list[] = {brokerformat::make(args)...};
        return brokerformat::format(format, list, sizeof...(Args));
    }
}

// Writes value as compact JSON with <, > and & escaped, and a newline.
void writeJSON(ports::ResponseWriter& w, int status, const json::Value& value);
// The same for a record, written straight from it (no JSON tree is built:
// answers such as the Studio status are asked for many times a second) into
// the serving thread's answer buffer, which keeps its memory from one answer
// to the next instead of allocating, touching and freeing it every time.
// body is the whole answer without its newline.
void writeJSONText(ports::ResponseWriter& w, int status, std::string_view body);
std::string& answerBuffer();
void releaseAnswerBuffer();
template <class T>
    requires json::Record<T>
void writeJSON(ports::ResponseWriter& w, int status, const T& value) {
    std::string& body = answerBuffer();
    body.clear();
    json::write_encoded(body, value, {.escape_html = true, .indent = {}});
    body += '\n';
    writeJSONText(w, status, body);
    releaseAnswerBuffer();
}

// Writes {"code", "message"} with the message formatted as by brokerMessage.
void writeBrokerErrorText(ports::ResponseWriter& w, int status, std::string_view code, std::string message);
template <class... Args>
void writeBrokerError(ports::ResponseWriter& w, int status, std::string_view code, std::string_view format,
                      const Args&... args) {
    writeBrokerErrorText(w, status, code, brokerMessage(format, args...));
}

// Reads at most 4 MiB of the body and its first JSON value. An empty body
// gives null. Failures answer 400 "invalid_body" and give nothing.
std::optional<json::Value> readJSONBody(ports::ResponseWriter& w, ports::ServerRequest& r);
// The decoder's failure answered as readJSONBody does.
void writeInvalidBody(ports::ResponseWriter& w, const errs::Error& e);

// Reads the body into target: undeclared keys are ignored, an empty body
// leaves target as it is; false after writing the 400 answer.
template <class T>
bool decodeJSONBody(ports::ResponseWriter& w, ports::ServerRequest& r, T& target) {
    auto v = readJSONBody(w, r);
    if (!v) return false;
    if (v->is_null()) return true;
    if (auto e = json::from_json(*v, target)) {
        writeInvalidBody(w, e);
        return false;
    }
    return true;
}

// Compares two texts in time that does not depend on where they differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace vexamoor::dev
