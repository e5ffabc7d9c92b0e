// Framing, strict decoding and the status rule of the keyring helper protocol.
#include "adapters/keyring/protocol.h"

#include "json/record.h"
#include "json/value.h"

namespace vexamoor::keyring {
namespace {

// The wire shape of a request. "secret" and "timeout_ms" are left out when empty or zero, so a
// "get" frame has neither key.
struct RequestRecord {
    int version = 0;
    std::string operation;
    std::string service;
    std::string account;
    std::string secret;
    uint32_t timeout_ms = 0;
    VX_FIELDS(RequestRecord, VX_F(version, "version"), VX_F(operation, "operation"), VX_F(service, "service"),
              VX_F(account, "account"), VX_F(secret, "secret", json::kOmitEmpty),
              VX_F(timeout_ms, "timeout_ms", json::kOmitEmpty))
};

// The wire shape of a response. "value" is left out when empty, as in every mutation answer.
struct ResponseRecord {
    int version = 0;
    std::string status;
    std::string value;
    VX_FIELDS(ResponseRecord, VX_F(version, "version"), VX_F(status, "status"),
              VX_F(value, "value", json::kOmitEmpty))
};

// The ASCII whitespace set, checked only at the payload's two edges.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The length of the leading JSON object of s (through its closing brace), or
// 0 when s does not hold a complete one.
size_t object_extent(std::string_view s) {
    if (s.empty() || s[0] != '{') return 0;
    int depth = 0;
    bool in_string = false, escaped = false;
    // Braces and brackets inside strings, escaped quotes included, do not count. For `{"a":"}"}x`
    // the result is 9, leaving "x" as trailing bytes. Brackets share the brace depth without
    // matching kinds.
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
        }
    }
    return 0;
}

template <class T>
errs::Result<T> decode_strict(std::string_view payload) {
    // Strict decoding rejects unknown keys such as "x". Nesting is capped at 16 and invalid UTF-8
    // is refused.
    return json::decode_text<T>(payload, {.strict = true}, {.max_depth = 16, .reject_invalid_utf8 = true});
}

}  // namespace

errs::Result<std::string_view> StrictFrame(std::string_view frame) {
    // At least one payload byte plus the newline is required, and the final newline must be the
    // only one, so "{}\n{}\n" is refused.
    if (frame.size() < 2 || frame.back() != '\n' || frame.find('\n') != frame.size() - 1) {
        return errs::make("native keyring helper frame must end in exactly one newline");
    }
    std::string_view payload = frame.substr(0, frame.size() - 1);
    // " {}" is refused even though a JSON parser would accept it, so each message has a single
    // byte form.
    if (is_space(payload.front()) || is_space(payload.back())) {
        return errs::make("native keyring helper frame has surrounding whitespace");
    }
    return payload;
}

std::string EncodeRequestFrame(const HelperRequest& req) {
    RequestRecord r{req.version, req.operation, req.service, req.account, req.secret, req.timeout_ms};
    // The JSON text holds no raw newline, since JSON escapes newlines inside strings, so the
    // appended newline is the frame's only one.
    return json::html_safe(json::to_json(r)) + "\n";
}

std::string EncodeResponseFrame(const HelperResponse& resp) {
    ResponseRecord r{resp.version, resp.status, resp.value};
    return json::html_safe(json::to_json(r)) + "\n";
}

errs::Result<HelperRequest> DecodeRequestFrame(std::string_view frame) {
    // The size limit applies to the whole frame, newline included, before any parsing.
    if (frame.size() > kFrameLimit) return errs::make("native keyring helper request is too large");
    auto payload = StrictFrame(frame);
    if (!payload.ok()) return payload.error();
    auto rec = decode_strict<RequestRecord>(*payload);
    if (!rec.ok()) {
        // When strict decoding fails, a valid complete object followed by more bytes, as in
        // `{...}x`, is reported as trailing data rather than as plain invalid input.
        const size_t end = object_extent(*payload);
        if (end != 0 && end < payload->size() && decode_strict<RequestRecord>(payload->substr(0, end)).ok()) {
            return errs::make("native keyring helper request has trailing data");
        }
        return errs::make("native keyring helper request is invalid");
    }
    if (rec->version != kProtocolVersion) return errs::make("native keyring helper request version is unsupported");
    // Emptiness is checked before the operation name, so an empty service with operation "wipe"
    // reports "incomplete".
    if (rec->service.empty() || rec->account.empty()) return errs::make("native keyring helper request is incomplete");
    if (rec->operation == "get" || rec->operation == "delete") {
        if (!rec->secret.empty()) return errs::make("native keyring helper request has an unexpected secret");
    } else if (rec->operation != "set") {
        return errs::make("native keyring helper operation is invalid");
    }
    return HelperRequest{rec->version, rec->operation, rec->service, rec->account, rec->secret, rec->timeout_ms};
}

errs::Result<HelperResponse> DecodeResponseFrame(std::string_view frame) {
    auto payload = StrictFrame(frame);
    // Every framing or decoding failure gets one fixed message, so no detail drawn from the
    // helper's bytes reaches the error text.
    if (!payload.ok()) return errs::make("native keyring helper returned an invalid response");
    auto rec = decode_strict<ResponseRecord>(*payload);
    if (!rec.ok()) return errs::make("native keyring helper returned an invalid response");
    // Neither version nor status is checked here; the status rule is CheckStatus's.
    return HelperResponse{rec->version, rec->status, rec->value};
}

errs::Status CheckStatus(const std::string& operation, const HelperResponse& resp) {
    // "ok" may carry a value only for "get". "not_found" is never valid for "set" and never
    // carries a value. "unavailable" never carries a value, and any other status is unknown. For
    // example, "delete" answered with "ok" and value "leak" fails as a mutation value.
    const bool has_value = !resp.value.empty();
    if (resp.status == "ok") {
        if (has_value && operation != "get") return errs::make("native keyring helper returned a value for a mutation");
        return {};
    }
    if (resp.status == "not_found") {
        if (operation == "set" || has_value) {
            return errs::make("native keyring helper returned an invalid not-found response");
        }
        return {};
    }
    if (resp.status == "unavailable") {
        if (has_value) return errs::make("native keyring helper returned a value with an error");
        return {};
    }
    return errs::make("native keyring helper returned an unknown status");
}

}  // namespace vexamoor::keyring
