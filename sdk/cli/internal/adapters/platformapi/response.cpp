// Typed responses: the answer's body is taken whole, the declared JSON record
// of its status decoded when the answer says it is JSON, and the polling
// headers of a 202 bound.
#include <charconv>

#include "adapters/platformapi/wire.h"

namespace vexamoor::platformapi {

namespace {

std::string_view reason_phrase(int code) {
    switch (code) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Request Entity Too Large";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

}  // namespace

std::string OperationResponse::Status() const {
    if (!HTTPResponse) return "";
    std::string s = std::to_string(HTTPResponse->StatusCode);
    auto reason = reason_phrase(HTTPResponse->StatusCode);
    if (!reason.empty()) s += " " + std::string(reason);
    return s;
}

namespace detail {

errs::Error parse_response(ports::HTTPResponse rsp, OperationResponse& out, std::span<const Slot> slots) {
    out.Body = std::move(rsp.Body);
    rsp.Body.clear();
    const int status = rsp.StatusCode;
    const std::string content_type = rsp.Header.get("Content-Type");
    out.HTTPResponse = std::move(rsp);
    const bool is_json = content_type.find("json") != std::string::npos;
    for (const auto& s : slots) {
        if (s.status != status) continue;
        if (!s.decode || !is_json) return nullptr;
        auto v = json::parse(out.Body, {.max_depth = kMaxJSONDepth, .reject_invalid_utf8 = false});
        errs::Error e = v.ok() ? s.decode(*v, s.target) : v.error();
        // A refusal stays a refusal when its detail does not decode: the
        // caller keeps the status and the raw body, and the record is left
        // out. Only a success answer that does not decode fails the parse.
        if (e && (status < 200 || status > 299)) return nullptr;
        return e;
    }
    return nullptr;
}

errs::Error parse_headers202(const OperationResponse& r, std::optional<OperationResponse202Headers>& out) {
    if (r.StatusCode() != 202) return nullptr;
    OperationResponse202Headers h;
    const auto& headers = r.HTTPResponse->Header;
    if (auto loc = headers.values("Location"); !loc.empty()) h.Location = loc.front();
    if (auto ra = headers.values("Retry-After"); !ra.empty()) {
        const std::string& t = ra.front();
        std::string_view digits = t;
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        int64_t n = 0;
        auto res = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (digits.empty() || (digits[0] == '-' && t[0] == '+') || res.ec != std::errc() ||
            res.ptr != digits.data() + digits.size()) {
            return errs::make("error binding header Retry-After: invalid integer \"" + errs::outside(t) + "\"");
        }
        h.RetryAfter = n;
    }
    out = std::move(h);
    return nullptr;
}

}  // namespace detail
}  // namespace vexamoor::platformapi
