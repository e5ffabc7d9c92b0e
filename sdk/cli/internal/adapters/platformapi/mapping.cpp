// Mapping of unsuccessful platform answers to failures: structured refusals
// that the platform vouches for, idempotency conflicts, and the status classes.
#include <string>

#include "adapters/platformapi/call_helpers.h"
#include "adapters/platformapi/gateway.h"
#include "clierr/clierr.h"
#include "json/value.h"
#include "ports/failure.h"
#include "text/text.h"
#include "workspace-model/rejection/rejection.h"

namespace vexamoor::platformapi {
namespace {

// A member that must be a string when present; nullopt when the envelope does
// not decode because of it.
bool text_member(const json::Value& obj, std::string_view key, std::string& out) {
    // An absent or null member leaves out untouched and still counts as decoded. Only a present
    // member that is not a string makes the envelope fail.
    const json::Value* v = obj.find(key);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->as_string();
    return true;
}

// Suffix test used by valid_rejection_message to check the fixed tail.
bool ends_with(std::string_view s, std::string_view t) {
    return s.size() >= t.size() && s.substr(s.size() - t.size()) == t;
}

}  // namespace

// Maps an HTTP status to an exit class. For example, 422 gives 2 and 504 gives 6. A status not
// listed, such as 409 or 500, falls to class 1.
int status_class(int status) {
    switch (status) {
        case 400:
        case 422: return 2;
        case 401: return 3;
        case 403: return 5;
        case 404: return 4;
        case 502:
        case 503:
        case 504: return 6;
        default: return 1;
    }
}

// User-facing text per status, using the same groups as status_class. A status not listed gets its
// number, for example 418 gives "the server returned HTTP 418".
std::string failure_message(int status) {
    switch (status) {
        case 400:
        case 422: return "the server rejected the request";
        case 401: return "not authenticated -- run `vexamoor auth login`";
        case 403: return "permission denied for this operation";
        case 404: return "resource not found";
        case 502:
        case 503:
        case 504: return "the VexaMoor platform is temporarily unavailable";
        default: return "the server returned HTTP " + std::to_string(status);
    }
}

// Gives error.code only when error is an object and code is a string. Any other shape, including
// an unparsable body, gives an empty string, so callers can compare it to a code directly.
std::string safe_code(std::string_view body) {
    auto v = body_object(body);
    if (!v) return {};
    const json::Value* err = v->find("error");
    if (!err || !err->is_object()) return {};
    const json::Value* code = err->find("code");
    return code && code->is_string() ? code->as_string() : std::string();
}

// Takes the first string it finds, in this order: top-level message, then top-level detail, then
// error.message. A detail that is a list (a validation answer) yields nothing.
std::string safe_detail(std::string_view body) {
    auto v = body_object(body);
    if (!v) return {};
    if (const json::Value* m = v->find("message"); m && m->is_string()) return m->as_string();
    if (const json::Value* d = v->find("detail"); d && d->is_string()) return d->as_string();
    if (const json::Value* err = v->find("error"); err && err->is_object()) {
        if (const json::Value* m = err->find("message"); m && m->is_string()) return m->as_string();
    }
    return {};
}

bool valid_rejection_message(std::string_view message, std::string_view code, std::string_view correlation) {
    // Size bounds are checked before any scan. The message may be at most 8192 bytes, the code 1
    // to 96 bytes, and the correlation 1 to 128 bytes.
    if (message.size() > 8192 || code.empty() || code.size() > 96 || correlation.empty() || correlation.size() > 128) {
        return false;
    }
    // The code must start with a lower-case letter and use only lower-case letters, digits and
    // underscores.
    if (!(code[0] >= 'a' && code[0] <= 'z')) return false;
    for (char ch : code) {
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
    }
    // Walks the message rune by rune. Every rune must decode, and each must be a plain space or
    // accepted by text::is_printable.
    for (size_t i = 0; i < message.size();) {
        auto r = text::decode_rune(message, i);
        if (!r.valid) return false;
        if (r.cp != ' ' && !text::is_printable(r.cp)) return false;
        i += size_t(r.len);
    }
    for (char ch : correlation) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                        ch == '.' || ch == '_' || ch == ':' || ch == '-';
        if (!ok) return false;
    }
    // The message must read "rejected: " + head + dash + "fix: " + fix + tail, where the tail
    // repeats both code and correlation. For code x and correlation c1, the tail ends in
    // "correlation: c1 [code=x]".
    const std::string dash = " \xE2\x80\x94 ";
    const std::string prefix = "rejected: ";
    const std::string tail = dash + "more: vexamoor explain " + std::string(code) + dash + "correlation: " +
                             std::string(correlation) + " [code=" + std::string(code) + "]";
    // The length check makes sure the prefix and tail do not overlap, so the subtraction for
    // middle below cannot wrap.
    if (message.rfind(prefix, 0) != 0 || !ends_with(message, tail) || message.size() < prefix.size() + tail.size()) {
        return false;
    }
    std::string_view middle = message.substr(prefix.size(), message.size() - prefix.size() - tail.size());
    const std::string fix_sep = dash + "fix: ";
    // find takes the first fix separator, so the fix text may itself contain the separator. The
    // where separator is then sought only in the head before it.
    const size_t f = middle.find(fix_sep);
    if (f == std::string_view::npos) return false;
    std::string_view head = middle.substr(0, f);
    std::string_view fix = middle.substr(f + fix_sep.size());
    const std::string where_sep = dash + "where: ";
    const size_t w = head.find(where_sep);
    if (w == std::string_view::npos) return false;
    // The text before "where:", the where text and the fix text must each be non-blank after
    // trimming.
    return !text::trim_space(head.substr(0, w)).empty() && !text::trim_space(head.substr(w + where_sep.size())).empty() &&
           !text::trim_space(fix).empty();
}

errs::Error rejection_failure(int status, std::string_view body) {
    // Answers a null error, meaning no structured rejection, whenever anything is off, so
    // api_error falls back to status handling. Bodies over 65536 bytes are not parsed at all.
    if (body.size() > 65536) return nullptr;
    auto v = body_object(body);
    if (!v) return nullptr;
    std::string code, message, kind, correlation, details_kind, details_correlation;
    if (const json::Value* err = v->find("error"); err && !err->is_null()) {
        if (!err->is_object()) return nullptr;
        if (!text_member(*err, "code", code) || !text_member(*err, "message", message) ||
            !text_member(*err, "kind", kind) || !text_member(*err, "correlation_id", correlation)) {
            return nullptr;
        }
    }
    if (const json::Value* det = v->find("details"); det && !det->is_null()) {
        if (!det->is_object()) return nullptr;
        if (!text_member(*det, "kind", details_kind) || !text_member(*det, "correlation_id", details_correlation)) {
            return nullptr;
        }
    }
    // A non-empty details.kind replaces the error's kind and correlation together. It does so even
    // when details.correlation_id is absent, which then fails the correlation check.
    if (!details_kind.empty()) {
        kind = details_kind;
        correlation = details_correlation;
    }
    // A code known to rejection::Explain must carry its listed kind. A code it does not know
    // passes this check.
    if (auto entry = rejection::Explain(code); entry && entry->Kind != kind) return nullptr;
    if (kind == "conflict" && code != "git_conflict" && code != "git_non_fast_forward") return nullptr;
    if (!valid_rejection_message(message, code, correlation)) return nullptr;
    int cls;
    // Class per kind: limit and source_admission give 2, and conflict gives 1. internal follows
    // the status, so 503 gives 6. authorization gives 3 for 401 and 5 otherwise. Any other kind,
    // including an empty one, is not a rejection.
    if (kind == "limit" || kind == "source_admission") {
        cls = 2;
    } else if (kind == "conflict") {
        cls = 1;
    } else if (kind == "internal") {
        cls = status_class(status);
    } else if (kind == "authorization") {
        cls = status == 401 ? 3 : 5;
    } else {
        return nullptr;
    }
    return ports::NewPublicFailure(cls, message);
}

errs::Error api_error(int status, std::string_view body) {
    // A valid structured rejection wins over all status handling, 409 included.
    if (auto r = rejection_failure(status, body)) return r;
    if (status == 409) {
        // A 409 gets the fixed idempotency text only for the IDEMPOTENCY_KEY_REUSED code. Every
        // other 409 gets the generic retry message.
        if (safe_code(body) == "IDEMPOTENCY_KEY_REUSED") {
            return ports::NewPublicFailure(
                1,
                "idempotency key conflict: this key was already used for a different request; retry the original "
                "request unchanged, or use a new --idempotency-key for the new request [code=IDEMPOTENCY_KEY_REUSED]");
        }
        return ports::NewPublicFailure(clierr::kFailure,
                                       "the server returned HTTP 409 without a usable rejection; retry once, then "
                                       "contact VexaMoor support if it persists");
    }
    // The platform's detail is the outside text in the program's words.
    errs::Message msg = errs::Message::own(failure_message(status));
    const std::string detail = safe_detail(body);
    // The platform's detail is appended through errs::outside after the program's own status text.
    // For example, 404 with {"detail":"gone"} reads "resource not found: gone".
    if (!detail.empty()) msg += ": " + errs::outside(detail);
    return ports::NewFailure(status_class(status), std::move(msg));
}

// Uses no body. 400/422 and 409 get fixed texts. Any other status goes to api_error with an empty
// body, so only the status text remains.
errs::Error redacted_api_error(int status) {
    if (status == 400 || status == 422) return ports::NewPublicFailure(clierr::kInvalidArgument, "the server rejected the request");
    if (status == 409) {
        return ports::NewPublicFailure(clierr::kNotFound, "the requested resource conflicts with an existing resource");
    }
    return api_error(status, {});
}

}  // namespace vexamoor::platformapi
