/*
 * Shared request plumbing for the dev loop's HTTP routes. `sessionStore` issues and checks
 * dev-session tokens under its mutex, with a sliding expiry. `requireCapabilityAuth` takes the
 * bearer token that `bearerToken` extracts and accepts either the loop's studio token or a live
 * session bound to the request's Origin. `corsMiddleware` wraps a handler and admits only the
 * origins that `allowedBrowserOrigin` matches against the ports of supervised Apps. Every error
 * answer goes through the `brokerformat` printf-like formatter and then `writeJSON`. Record
 * answers reuse a per-thread buffer that `releaseAnswerBuffer` shrinks after an unusually large
 * answer.
 */
#include "domains/dev/access.h"

#include "domains/dev/addressing.h"
#include "domains/dev/loop.h"
#include "domains/dev/runs.h"
#include "text/text.h"

namespace vexamoor::dev {

namespace {

// The six ASCII white-space characters, independent of locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Returns a view into `s` without copying, so the caller must keep `s` alive while the view is
// used.
std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// The token is built before the lock is taken, so random generation does not hold the mutex. A
// session expires at now plus `ttl`.
std::pair<std::string, std::chrono::nanoseconds> sessionStore::Mint(const std::string& origin,
                                                                    const std::string& app) {
    std::string token = std::string(kDevSessionTokenPrefix) + randomHex(24);
    std::lock_guard lk(mutex);
    const timeutil::Time at = now();
    sessions[token] = devSession{app, origin, at.add_nanos(ttl.count())};
    return {std::move(token), ttl};
}

// Expiry is checked before origin, so an expired session is removed even when the origin differs.
// The comparison is strict, so a use exactly at the expiry instant is still valid. An accepted use
// restarts the lifetime: minted at T, a use at T+14m moves the expiry to T+29m. A refused origin
// does not extend it.
bool sessionStore::Authorize(const std::string& token, const std::string& origin) {
    std::lock_guard lk(mutex);
    auto it = sessions.find(token);
    if (it == sessions.end()) return false;
    const timeutil::Time at = now();
    if (at > it->second.expires) {
        sessions.erase(it);
        return false;
    }
    // An empty origin skips the comparison; a mismatching origin fails without extending the
    // session.
    if (!origin.empty() && origin != it->second.origin) return false;
    it->second.expires = at.add_nanos(ttl.count());
    return true;
}

// The prefix must be exactly "Bearer" followed by one space, in that case; "bearer", a tab, or a
// bare "Bearer" gives nothing. Inner spaces in the token are kept.
std::optional<std::string> bearerToken(const ports::ServerRequest& r) {
    const std::string value = r.Header.get("Authorization");
    if (value.size() < 7 || std::string_view(value).substr(0, 7) != "Bearer ") return std::nullopt;
    const std::string_view rest = trimSpace(std::string_view(value).substr(7));
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

// When the lengths differ, `diff` starts at 1 and the loop runs zero times, so the time depends
// only on length.
bool constantTimeEqual(std::string_view a, std::string_view b) {
    // The length of the studio token is no secret; its bytes are.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const size_t n = a.size() == b.size() ? a.size() : 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// A missing or malformed bearer header gives "dev_session_required". A token that matches neither
// the studio token nor a live session gives "dev_session_expired".
bool requireCapabilityAuth(loop& l, ports::ResponseWriter& w, const ports::ServerRequest& r) {
    const auto token = bearerToken(r);
    if (!token) {
        writeBrokerError(w, 401, "dev_session_required",
                         "send the dev-session token as a bearer credential; obtain one from POST /v1/session");
        return false;
    }
    // The studio token is accepted whatever the request's Origin.
    if (!l.studioToken.empty() && constantTimeEqual(*token, l.studioToken)) return true;
    if (l.devSessions.Authorize(*token, r.Header.get("Origin"))) return true;
    writeBrokerError(w, 401, "dev_session_expired",
                     "the dev-session token is unknown, expired, or bound to a different App origin; request a new "
                     "one from POST /v1/session");
    return false;
}

bool allowedBrowserOrigin(loop& l, std::string_view origin) {
    const auto u = plainDevOrigin(origin);
    if (!u) return false;
    if (!allowedAppHostname(l.options, u->hostname())) return false;
    std::string port = u->port();
    if (port.empty()) port = "80";
    std::lock_guard lk(l.mu);
    for (const auto& [slug, app] : l.apps) {
        if (std::to_string(app.port) == port) return true;
    }
    return false;
}

// Captures `l` by reference, so the loop must outlive the returned handler. The CORS headers are
// set before `next` runs, so the route's own error answers carry them. `Vary` is added rather than
// set, to keep any existing values.
ports::HTTPHandler corsMiddleware(loop& l, ports::HTTPHandler next) {
    return [&l, next = std::move(next)](const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w) {
        const std::string origin = r.Header.get("Origin");
        if (origin.empty()) return next(c, r, w);
        if (!allowedBrowserOrigin(l, origin)) {
            return writeBrokerError(w, 403, "origin_not_allowed", "origin %s is not a launched App dev server",
                                    origin);
        }
        auto& h = w.Header();
        h.set("Access-Control-Allow-Origin", origin);
        h.add("Vary", "Origin");
        h.set("Access-Control-Allow-Headers", "authorization, content-type");
        h.set("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
        // A preflight from an admitted origin is answered 204 here, without reaching `next`.
        if (r.Method == "OPTIONS") {
            w.WriteHeader(204);
            return;
        }
        next(c, r, w);
    };
}

namespace brokerformat {

// Errors are formatted through their text.
arg make(const errs::Error& e) { return {arg::Kind::Text, errs::text(e), 0}; }

// A '%' at the very end is copied as is. "%%" writes one '%'. A verb with no argument left writes
// "%!<verb>(MISSING)". Extra arguments are never consumed. Every verb except 'q', unknown ones
// included, writes the argument's text; integers were already turned into text by `make`. For
// example, "<%d%%>" with 7 gives "<7%>".
std::string format(std::string_view f, const arg* args, size_t n) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        const char c = f[i];
        if (c != '%' || i + 1 == f.size()) {
            out += c;
            continue;
        }
        const char verb = f[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        if (next >= n) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        const arg& a = args[next++];
        switch (verb) {
            case 'q': out += text::quote(a.text); break;
            case 'd':
            case 's':
            case 'v':
            default: out += a.text; break;
        }
    }
    return out;
}

}  // namespace brokerformat

void writeJSON(ports::ResponseWriter& w, int status, const json::Value& value) {
    // Compact JSON with HTML characters escaped and no indentation, then a newline.
    std::string body = json::write(value, {.escape_html = true, .indent = {}});
    body += '\n';
    writeJSONText(w, status, body);
}

void writeJSONText(ports::ResponseWriter& w, int status, std::string_view body) {
    w.Header().set("Content-Type", "application/json");
    // Content-Length is set from the body before the status is written; the result of `Write` is
    // not checked.
    w.Header().set("Content-Length", std::to_string(body.size()));
    w.WriteHeader(status);
    (void)w.Write(body);
}

namespace {

// What an answer buffer keeps between answers; a rare larger answer gives
// its memory back.
constexpr size_t kKeptAnswerBytes = 1 << 20;

// One buffer per serving thread, so answers on different threads need no locking.
thread_local std::string answer_buffer;

}  // namespace

std::string& answerBuffer() { return answer_buffer; }

void releaseAnswerBuffer() {
    // Swapping with an empty string frees a buffer grown past 1 MiB; a smaller buffer keeps its
    // capacity for the next answer.
    if (answer_buffer.capacity() > kKeptAnswerBytes) std::string().swap(answer_buffer);
}

void writeBrokerErrorText(ports::ResponseWriter& w, int status, std::string_view code, std::string message) {
    writeJSON(w, status, brokerError{std::string(code), std::move(message)});
}

void writeInvalidBody(ports::ResponseWriter& w, const errs::Error& e) {
    writeBrokerError(w, 400, "invalid_body", "decode the JSON request body: %v", e);
}

// Reads in 16 KiB chunks and checks the limit before appending, so a body of exactly 4 MiB is
// accepted and one byte more is refused. A request with no body reads as empty. A read failure is
// answered like a decode failure.
std::optional<json::Value> readJSONBody(ports::ResponseWriter& w, ports::ServerRequest& r) {
    std::string body;
    if (r.Body) {
        char buf[16 * 1024];
        for (;;) {
            auto got = r.Body->Read(buf, sizeof buf);
            if (!got.ok()) {
                writeInvalidBody(w, got.error());
                return std::nullopt;
            }
            if (*got == 0) break;
            if (int64_t(body.size() + *got) > kMaxJSONBodyBytes) {
                writeInvalidBody(w, errs::make("http: request body too large"));
                return std::nullopt;
            }
            body.append(buf, *got);
        }
    }
    // Empty or white-space-only bodies give a default `json::Value`, which `decodeJSONBody` treats
    // as null and so leaves its target unchanged.
    if (trimSpace(body).empty()) return std::optional<json::Value>(std::in_place);
    // Only the first JSON value is parsed; text after it is ignored.
    auto first = json::parse_first(body);
    if (!first.ok()) {
        writeInvalidBody(w, first.error());
        return std::nullopt;
    }
    return std::move(first->value);
}

}  // namespace vexamoor::dev
